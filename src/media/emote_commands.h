// Command 12: a script drives the player of an E-mote host layer.
#pragma once
#include <cstdint>

uint8_t CmdEmoteControl();
