// Commands 86 (SAVE), 87 (discard the prepared slots), 88 (arguments only)
// and 54 (LOAD).
#pragma once
#include <cstdint>

uint8_t CmdSave();
uint8_t CmdSaveDiscard();
uint8_t CmdIgnored88();
uint8_t CmdLoad();
