#include "vm/system_commands.h"

#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "vm/command_args.h"

uint8_t CmdQuit() {
    if (!FetchCommandArgs(kCmdQuit)) return kHandlerStop;
    // Only the low 8 bits count: 256 quits without a relaunch.
    if (ArgGiven(0)) g_restartFlag = static_cast<uint8_t>(ArgInt(0));
    SetQuitFlag();
    return kHandlerContinue;
}
