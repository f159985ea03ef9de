/*
 * Applies the script's three optional input switches; one left out keeps its value, and the mouse
 * switch also requests the cursor change.
 */
#include "window/input_commands.h"

#include "vm/command_args.h"
#include "window/input.h"

uint8_t CmdInputOptions() {
    if (!FetchCommandArgs(kCmdInputOptions)) return kHandlerStop;
    if (ArgGiven(0)) g_keyboardInput = static_cast<uint8_t>(ArgInt(0));
    if (ArgGiven(1)) g_joystickInput = static_cast<uint8_t>(ArgInt(1));
    if (ArgGiven(2)) SetMouseInputOption(static_cast<uint8_t>(ArgInt(2)));
    return kHandlerContinue;
}
