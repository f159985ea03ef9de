// Text and array operations on script variables, variable queries and the
// engine option bytes.
#pragma once
#include <cstdint>

uint8_t CmdSetOptionFlags();  // 14
uint8_t CmdIgnored15();       // 15
uint8_t CmdStringArrayOp();   // 102
uint8_t CmdVarInfo();         // 103
