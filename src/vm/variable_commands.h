// The declaration commands: re-create a variable with new dimensions and
// every element set to one initial value.
#pragma once
#include <cstdint>

uint8_t CmdVarDeclareReal();    // 25
uint8_t CmdVarDeclareInt();     // 50
uint8_t CmdVarDeclareString();  // 92
