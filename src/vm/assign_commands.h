// Command 53: assignment to a variable element, a whole variable or an
// assignable system variable.
#pragma once
#include <cstdint>

uint8_t CmdLet();
