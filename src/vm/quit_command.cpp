#include "vm/quit_command.h"

#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "vm/command_args.h"

uint8_t CmdQuit() {
    if (FetchCommandArgs(13) != 0) return static_cast<uint8_t>(-1);
    // Only the low 8 bits count: 256 quits without a relaunch.
    if (ArgGiven(0)) g_restartFlag = static_cast<uint8_t>(ArgInt(0));
    SetQuitFlag();
    return 0;
}
