// Script commands of the message text buffer: end a message (81), append a
// literal (108), append a value (112).
#pragma once
#include <cstdint>

uint8_t CmdMessageEnd();
uint8_t CmdMessageAppendLiteral();
uint8_t CmdMessageAppendValue();
