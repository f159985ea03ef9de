/*
 * Derives the presented frame from the game size, the output size and the scale mode, and keeps
 * the CPU scaling buffer matched to it. InitDisplaySizes sets the starting sizes; ComputeFrameSize
 * replaces the presented size later.
 */
#include "window/display_state.h"

#include <cstdlib>

#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"

uint8_t g_scaleType = 0;
MonitorRect g_monitorRect = {0, 0, 1920, 1080};
int32_t g_monitorWidth = 1920, g_monitorHeight = 1080;
int32_t g_displayIndex = 0;

// Layered windows are off: the settings file has no word for them.
uint8_t g_layeredWindows = 0;

void ComputeFrameSize(int32_t gw, int32_t gh, int32_t ow, int32_t oh) {
    int32_t oldW = g_presentWidth, oldH = g_presentHeight;
    // A maximised window is fitted whatever the scale mode says.
    bool fit = g_scaleMode == 1 || (g_maximised && !g_fullscreen);
    double d = gw == 0 ? 1.0 : gw;
    // Height of the game at full output width. For 1280x720 in 1920x1200 it is 1080; 1200 is
    // larger, so fitting by width gives 1920x1080.
    double t = static_cast<double>(gh) * ow / d;
    auto widthFit = [&] {
        g_scaleType = 1;
        g_presentWidth = ow;
        g_presentHeight = gw == 0 ? ow : static_cast<int32_t>(static_cast<int64_t>(gh) * ow / gw);
    };
    auto heightFit = [&] {
        g_scaleType = 2;
        g_presentWidth = gh == 0 ? oh : static_cast<int32_t>(static_cast<int64_t>(gw) * oh / gh);
        g_presentHeight = oh;
    };
    bool cover = false;
    if (fit) {
        if (oh > t) widthFit(); else heightFit();
    } else if (g_scaleMode == 2) {
        cover = true;
        // The opposite choice to fitting: the same sizes give 2133x1200, which fills the output
        // and overflows its width.
        if (oh > t) heightFit(); else widthFit();
    } else if (g_scaleMode == 3) {
        g_scaleType = 3;
        g_presentWidth = ow;
        g_presentHeight = oh;
    } else if (g_scaleMode == 0) {
        g_scaleType = 0;
        g_presentWidth = gw;
        g_presentHeight = gh;
    }
    // Covering frames are exempt because they may exceed the output on purpose.
    if (!cover && (g_presentWidth > g_monitorWidth || g_presentHeight > g_monitorHeight)) {
        g_presentWidth = g_monitorWidth;
        g_presentHeight = g_monitorHeight;
    }
    if (g_presentWidth != oldW || g_presentHeight != oldH || !g_scaledFrameBuffer) ReallocScaledFrameBuffer();
}

int InitDisplaySizes(int32_t gameWidth, int32_t gameHeight) {
    g_outputWidth = gameWidth;
    g_outputHeight = gameHeight;
    g_presentWidth = gameWidth;
    g_presentHeight = gameHeight;
    if (gameWidth > g_monitorWidth || gameHeight > g_monitorHeight) {
        g_presentWidth = g_monitorWidth / 2;
        g_presentHeight = g_monitorHeight / 2;
    }
    return ReallocScaledFrameBuffer();
}
