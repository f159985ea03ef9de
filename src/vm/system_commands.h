// Command 13: end the program, optionally asking for a relaunch.
#pragma once
#include <cstdint>

uint8_t CmdQuit();
