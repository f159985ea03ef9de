// Command 13: end the program, optionally asking for a relaunch. Command 78:
// read a registry value into a variable.
#pragma once
#include <cstdint>

uint8_t CmdQuit();
uint8_t CmdRegistryRead();
