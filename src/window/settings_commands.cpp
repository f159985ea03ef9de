/*
 * Applies the settings of one script command in argument order: screen-saver block, background
 * running, game size, then timers. Failing to fetch the arguments or to remake the frame buffer
 * returns kHandlerStop, and the timers are then left untouched.
 */
#include "window/settings_commands.h"

#include "core/clock_pause.h"
#include "core/settings.h"
#include "core/types/window_record.h"
#include "layer/layer_hooks.h"
#include "render/gpu_device.h"
#include "render/presented_frame.h"
#include "vm/command_args.h"
#include "window/display_state.h"
#include "window/window.h"
#include "window/window_proc.h"

uint8_t CmdSystemSettings() {
    if (!FetchCommandArgs(kCmdSystemSettings)) return kHandlerStop;
    WindowRecord* main = g_windows[0];
    if (ArgGiven(0)) {
        g_blockScreenSaver = static_cast<uint8_t>(ArgInt(0));
        ApplyScreenSaverBlock();
    }
    // Only while the main window is active, so an inactive pause in progress
    // is not cut short by a script that runs in it.
    if (ArgGiven(1) && main && WindowActive(main)) g_runInBackground = static_cast<uint8_t>(ArgInt(1));

    const int64_t width = ArgInt(2), height = ArgInt(3);
    // A zero or negative width or height leaves the size as it was, whatever the other one is.
    if (main && width > 0 && height > 0) {
        main->mGameWidth = static_cast<int32_t>(width);
        main->mGameHeight = static_cast<int32_t>(height);
        if (g_fullscreen || g_maximised) {
            ComputeFrameSize(main->mGameWidth, main->mGameHeight, g_outputWidth, g_outputHeight);
            BlackenWindow(main);
        } else {
            // In an ordinary window the game is shown 1:1 without an offset; fullscreen or
            // maximised, ComputeFrameSize derives the output size instead.
            g_outputWidth = g_presentWidth = main->mGameWidth;
            g_outputHeight = g_presentHeight = main->mGameHeight;
            g_presentOffsetX = g_presentOffsetY = 0;
            if (ReallocScaledFrameBuffer() != 0) return kHandlerStop;
        }
        // The device is made for the game size.
        if (g_gpuLayers || g_gpuPresent) RecreateDevice();
    }

    for (int k = 0; k < kTimerCount; ++k) {
        if (!ArgGiven(static_cast<uint8_t>(4 + k))) continue;
        // Argument 4 belongs to timer 0, argument 5 to timer 1 and so on; a value other than 0 or
        // 1 leaves the timer alone.
        const int64_t v = ArgInt(static_cast<uint8_t>(4 + k));
        if (v == 0 || v == 1) SetTimerRunning(k, v == 1);
    }
    return kHandlerContinue;
}
