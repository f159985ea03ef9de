// Sizes of the main window's output and of the frame presented inside it,
// the scaling settings, and the buffer the CPU scalers fill.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/settings.h"
#include "render/presented_frame.h"
#include "resource/appended_pack.h"

extern uint8_t g_scaleType;  // 0 unscaled, 1 width fit, 2 height fit, 3 stretch
struct MonitorRect {
    int32_t x, y, width, height;
};
extern MonitorRect g_monitorRect;
extern int32_t g_monitorWidth, g_monitorHeight;
extern int32_t g_displayIndex;

// Window layering; the scale and filter settings come from the settings file
// (core/settings.h) and the screen-saver mode from the appended-pack check.
extern uint8_t g_layeredWindows;

// Sets the presented size from the game and output sizes by g_scaleMode and
// reallocates the frame buffer when it changed.
void ComputeFrameSize(int32_t gameWidth, int32_t gameHeight, int32_t outputWidth, int32_t outputHeight);
// Start-up: output = game size; presented = game size, or half the monitor
// in each direction when the game does not fit the monitor.
int InitDisplaySizes(int32_t gameWidth, int32_t gameHeight);
