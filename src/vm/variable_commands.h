// The declaration commands (re-create a variable with new dimensions and
// every element set to one initial value), text and array operations on
// variables, variable queries and the engine option bytes.
#pragma once
#include <cstdint>

uint8_t CmdVarDeclareReal();    // 25
uint8_t CmdVarDeclareInt();     // 50
uint8_t CmdVarDeclareString();  // 92
uint8_t CmdSetOptionFlags();    // 14
uint8_t CmdIgnored15();         // 15
uint8_t CmdStringArrayOp();     // 102
uint8_t CmdVarInfo();           // 103
