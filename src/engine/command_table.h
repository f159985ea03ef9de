// The command table: the handler of each of the 121 command ids.
#pragma once
#include <cstdint>

#include "core/types/code_file_record.h"

// Id -> handler, readable like an opcode list.
extern const CommandHandler kCommandTable[kCommandCount];

// Fills g_cmdHandlers from kCommandTable.
void InstallCommandHandlers();

// The shared handler of commands whose subsystem is not built yet: reports
// the command (900050, fatal) so nothing runs silently.
uint8_t CmdNotBuilt();
