/*
 * Moves the main window into and out of fullscreen while keeping the output size, presented size,
 * menu bar and window style in step. Entering saves the windowed sizes, chooses an output size,
 * computes the frame and then asks the host to switch; if the host declines, the saved windowed
 * state is put back. Leaving restores the saved sizes before the window itself. g_fullscreen and
 * g_maximised are read by the size calculation and the restore, so the moment they change matters.
 */
#include "window/fullscreen.h"

#include "core/engine_config.h"
#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "render/presented_frame.h"
#include "window/display_state.h"
#include "window/menus.h"
#include "window/window.h"
#include "window/window_proc.h"

WindowedSaved g_windowedSaved = {0, 0, 0, 0};
int32_t g_desktopBitsPerPel = 32;

void (*g_detachMenuBarHook)(WindowRecord*) = DetachMenuBarOfWindow;
void (*g_rebuildMenuBarHook)(WindowRecord*) = RebuildMenuBarOfWindow;

namespace {

// Bounds the listing in case the host keeps returning modes.
constexpr int kMaxModesListed = 10000;

// Uses up the saved sizes: they are zeroed afterwards, so each call needs an earlier save by
// EnterFullscreen.
void RestoreSavedSizes() {
    g_outputWidth = g_windowedSaved.outputWidth;
    g_outputHeight = g_windowedSaved.outputHeight;
    g_presentWidth = g_windowedSaved.presentWidth;
    g_presentHeight = g_windowedSaved.presentHeight;
    g_windowedSaved = WindowedSaved{0, 0, 0, 0};
}

// The cursor goes to the middle of the monitor, given in the window's client
// coordinates.
void CursorToMonitorCentre(WindowRecord* r) {
    int wx = 0, wy = 0;
    if (!WindowAlive(r) || !plat::Windows().GetPosition(r->mHwnd, wx, wy)) return;
    // The window position is subtracted to get client coordinates: for a 1920-wide monitor
    // starting at x 1920 and a window at 1920, the result is 960.
    plat::Windows().WarpMouse(r->mHwnd, g_monitorRect.x + g_monitorRect.width / 2 - wx,
                              g_monitorRect.y + g_monitorRect.height / 2 - wy);
}

}  // namespace

bool PickBestDisplayMode(const std::vector<plat::DisplayMode>& modes, int32_t mw, int32_t mh, int32_t gw, int32_t gh,
                         int32_t bits, plat::DisplayMode& best) {
    // Aspect ratios are compared as whole thousandths: 1920x1080 gives 1777, so 1366x768, which
    // gives 1778, does not match it.
    const int64_t ratio = mh > 0 ? static_cast<int64_t>(mw) * 1000 / mh : 0;
    if (ratio <= 0) return false;
    int32_t bestW = 2147483647, bestH = 2147483647;
    bool found = false;
    for (const plat::DisplayMode& m : modes) {
        if (m.height <= 0) continue;
        const uint64_t r = static_cast<uint64_t>(static_cast<uint32_t>(m.width)) * 1000 / static_cast<uint32_t>(m.height);
        if (r != static_cast<uint64_t>(ratio) || m.width < gw || m.height < gh || m.bitsPerPixel != bits) continue;
        // A candidate must be smaller in both directions, so of two equal modes the first listed
        // stays.
        if (m.width < bestW && m.height < bestH) {
            bestW = m.width;
            bestH = m.height;
            best = m;
            found = true;
        }
    }
    return found;
}

std::vector<plat::DisplayMode> ListDisplayModes(int display) {
    std::vector<plat::DisplayMode> modes;
    const plat::WindowBackend& host = plat::Windows();
    if (!host.GetDisplayMode) return modes;
    plat::DisplayMode m;
    for (int i = 0; i < kMaxModesListed && host.GetDisplayMode(display, i, m); ++i) modes.push_back(m);
    return modes;
}

// On failure it returns display 0 and leaves g_monitorRect as it was.
int FindMonitorDevice(WindowRecord* r) {
    if (!WindowAlive(r)) return 0;
    const int display = plat::Windows().DisplayOf(r->mHwnd);
    plat::RectI bounds;
    if (!plat::Windows().GetDisplayBounds(display, bounds) || bounds.w <= 0 || bounds.h <= 0) return 0;
    g_monitorRect = MonitorRect{bounds.x, bounds.y, bounds.w, bounds.h};
    return display;
}

// Returns 1 only when the switch was carried out; 0 means the mode was already set, there is no
// main window, or entering failed.
int SetFullscreen(uint8_t mode) {
    // Any mode but 1 is windowed: a stray value must not read as fullscreen.
    const uint8_t want = mode == 1 ? 1 : 0;
    WindowRecord* main = g_windows[0];
    if (want == g_fullscreen || !main) return 0;
    if (want) {
        // Set before entering because ComputeFrameSize reads it: otherwise a maximised window
        // would force fitting in fullscreen too. A failed switch clears it again.
        g_fullscreen = 1;
        return EnterFullscreen(main) == 0 ? 1 : 0;
    }
    LeaveFullscreen(main);
    g_fullscreen = 0;
    // Cleared only after LeaveFullscreen, whose restore step needs it to undo the maximised state.
    g_maximised = 0;
    ApplyMainWindowTrackSizes(main);
    return 1;
}

int EnterFullscreen(WindowRecord* r) {
    const int display = FindMonitorDevice(r);
    // Must precede ComputeFrameSize, which limits the frame to these sizes.
    g_monitorWidth = g_monitorRect.width;
    g_monitorHeight = g_monitorRect.height;
    // Other programs' windows are the window manager's to arrange.
    g_windowedSaved = WindowedSaved{g_outputWidth, g_outputHeight, g_presentWidth, g_presentHeight};
    g_detachMenuBarHook(r);
    plat::DisplayMode best;
    if (g_bestDisplayMode &&
        PickBestDisplayMode(ListDisplayModes(display), g_monitorWidth, g_monitorHeight, r->mGameWidth, r->mGameHeight,
                            g_desktopBitsPerPel, best)) {
        g_outputWidth = best.width;
        g_outputHeight = best.height;
    } else {
        g_outputWidth = g_monitorWidth;
        g_outputHeight = g_monitorHeight;
    }
    ComputeFrameSize(r->mGameWidth, r->mGameHeight, g_outputWidth, g_outputHeight);
    ApplyMainWindowTrackSizes(r);
    if (WindowAlive(r)) {
        plat::Windows().SetDecorated(r->mHwnd, false);
        plat::Windows().SetResizable(r->mHwnd, false);
    }
    // On failure the callee has already restored the window and reported, so nothing is undone
    // here.
    if (SetFullscreenDisplayMode(r, display) != 0) return -1;
    // Outside windowed mode the background is erased black: the margins
    // around the frame keep nothing of the window's earlier image.
    plat::Windows().FillBlack(r->mHwnd, plat::RectI{0, 0, g_outputWidth, g_outputHeight});
    CursorToMonitorCentre(r);
    g_rebuildMenuBarHook(r);
    return 0;
}

int SetFullscreenDisplayMode(WindowRecord* r, int display) {
    const plat::DisplayMode mode{g_outputWidth, g_outputHeight, g_desktopBitsPerPel};
    int gotW = 0, gotH = 0;
    plat::FullscreenResult result = plat::FullscreenResult::Refused;
    if (WindowAlive(r)) result = plat::Windows().EnterFullscreen(r->mHwnd, display, mode, gotW, gotH);
    if (result == plat::FullscreenResult::Switched) {
        // A host that covers the display at its own mode gives the client
        // another size: the frame is fitted into that one.
        if (gotW > 0 && gotH > 0 && (gotW != g_outputWidth || gotH != g_outputHeight)) {
            g_outputWidth = gotW;
            g_outputHeight = gotH;
            ComputeFrameSize(r->mGameWidth, r->mGameHeight, g_outputWidth, g_outputHeight);
        }
        return 0;
    }
    g_fullscreen = 0;
    // Copied before the saved sizes overwrite them, so the message names the resolution that was
    // asked for.
    const int32_t w = g_outputWidth, h = g_outputHeight;
    RestoreSavedSizes();
    ReallocScaledFrameBuffer();
    RestoreWindowedMode(r);
    if (WindowAlive(r)) plat::Windows().SetClientSize(r->mHwnd, g_outputWidth, g_outputHeight);
    ApplyMainWindowTrackSizes(r);
    if (result == plat::FullscreenResult::NoMode) {
        ShowMessageBox("", Sj(u8"PC環境が %d x %d 解像度でのフルスクリーンに対応していません。"), w, h);
    } else {
        ReportErrorCode(105210, 0);
    }
    return -1;
}

void RestoreWindowedMode(WindowRecord* r) {
    if (!WindowAlive(r)) return;
    const plat::WindowBackend& host = plat::Windows();
    host.LeaveFullscreen(r->mHwnd);
    // While quitting, the host still leaves fullscreen, but style and menu bar are not rebuilt.
    if (!QuitRequested()) {
        // The style the window was created with, caption or not.
        const bool main = r->mIndex == 0;
        host.SetDecorated(r->mHwnd, !main || g_windowCaption);
        host.SetResizable(r->mHwnd, main && g_windowCaption && g_resizableWindow);
    }
    if (g_maximised) {
        plat::RectI work;
        int x = 0, y = 0;
        if (host.GetWorkArea(g_displayIndex, work)) {
            // Centres the game size in the work area: 1280 in a width of 1920 starting at 0 gives
            // x 320. Without a work area the window goes to 0, 0.
            x = work.x + work.w / 2 - r->mGameWidth / 2;
            y = work.y + work.h / 2 - r->mGameHeight / 2;
        }
        MoveWindowTo(r, x, y);
        host.Restore(r->mHwnd);
        // The restore brings back the sizes the maximise saved.
        LeaveMaximisedState(r);
    }
    if (!QuitRequested()) g_rebuildMenuBarHook(r);
}

int LeaveFullscreen(WindowRecord* r) {
    g_detachMenuBarHook(r);
    RestoreSavedSizes();
    RestoreWindowedMode(r);
    ReallocScaledFrameBuffer();
    // Applied after RestoreWindowedMode, since undoing a maximise can change the output size.
    if (WindowAlive(r)) plat::Windows().SetClientSize(r->mHwnd, g_outputWidth, g_outputHeight);
    // Refreshes the monitor rectangle first, as the restored window may be on another display.
    FindMonitorDevice(r);
    CursorToMonitorCentre(r);
    return 0;
}

// Takes effect at the next entry, both in choosing a mode and in the request to the host.
void SetFullscreenBitDepth(int bitsPerPixel) { g_desktopBitsPerPel = bitsPerPixel; }

// Unlike SetFullscreen(0), this keeps g_maximised and does not reapply the track sizes.
void LeaveFullscreenIfNeeded() {
    if (g_fullscreen != 1 || !g_windows[0]) return;
    LeaveFullscreen(g_windows[0]);
    g_fullscreen = 0;
}

// The host has no desktop composition to switch off.
void DisableDwmComposition() {}
