/*
 * Applies the frame rate and skip setting from a command's arguments; an omitted argument leaves
 * its setting unchanged, and a failed fetch changes neither.
 */
#include "engine/frame_commands.h"

#include "core/engine_state.h"
#include "engine/frame_pacing.h"
#include "vm/command_args.h"

uint8_t CmdFrameRate() {
    if (!FetchCommandArgs(kCmdFrameRate)) return kHandlerStop;
    return RunFrameRate();
}

uint8_t RunFrameRate() {
    if (ArgGiven(0)) SetFrameRate(static_cast<int32_t>(static_cast<uint32_t>(ArgInt(0))));
    if (ArgGiven(1)) g_frameSkipEnabled = static_cast<uint32_t>(ArgInt(1));
    return kHandlerContinue;
}
