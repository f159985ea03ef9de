// The input command: keyboard, joystick and mouse switches.
#pragma once
#include <cstdint>

uint8_t CmdInputOptions();
