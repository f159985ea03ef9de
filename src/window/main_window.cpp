#include "window/main_window.h"

#include "core/engine_config.h"
#include "core/engine_globals.h"
#include "core/object_tree.h"
#include "core/types/window_record.h"
#include "layer/compose.h"
#include "platform/video.h"
#include "platform/window_host.h"
#include "resource/appended_pack.h"
#include "vm/engine_config_load.h"
#include "window/display_state.h"
#include "window/input.h"
#include "window/window.h"
#include "window/window_proc.h"

void ConfigureMainWindow() {
    WindowRecord* r = g_windows[0];
    if (!r) return;
    r->mGameWidth = g_configGameWidth;
    r->mGameHeight = g_configGameHeight;
    // A screen saver covers the desktop: its window is the desktop's size,
    // not the configured one, as its display sizes are.
    if (g_screenSaverMode != 0 && g_monitorWidth > 0 && g_monitorHeight > 0) {
        r->mGameWidth = g_monitorWidth;
        r->mGameHeight = g_monitorHeight;
    }
    r->mVisible = static_cast<int8_t>(g_configWindowVisible);
}

void MainGameSize(int& width, int& height) {
    width = g_windows[0] ? g_windows[0]->mGameWidth : g_configGameWidth;
    height = g_windows[0] ? g_windows[0]->mGameHeight : g_configGameHeight;
}

int CreateMainWindow() {
    WindowRecord* r = g_windows[0];
    if (!r) return 1;
    InitWindowRecord(r, g_gameTitle);
    g_windowCreated[0] = 1;
    if (CreateGameWindow(r, g_instanceName, g_gameTitle) != 1) return 1;
    // Another copy of the game finds this one by the class name.
    plat::PublishWindowClass(g_instanceName);
    ApplyScreenSaverBlock();
    ApplyMainWindowTrackSizes(r);
    return 0;
}

void SetMainWindowCloseMode(int mode) {
    if (g_windows[0]) g_windows[0]->mCloseMode = static_cast<int8_t>(mode);
}

bool MainWindowVisible() { return g_windows[0] && g_windows[0]->mVisible == 1; }

// Showing a top-level window of the running program activates it; the host's
// focus events correct this later when it does not.
void ShowMainWindow() {
    if (!WindowAlive(g_windows[0])) return;
    plat::Windows().Show(g_windows[0]->mHwnd, true);
    SetWindowActive(g_windows[0], 1);
}

uint8_t PaintWindowAt(int index) { return PaintWindowStep(g_windows[index]); }

// -1 (failed) or a set quit flag end the frame.
uint8_t ComposeWindowAt(int index) { return ComposeWindow(g_windows[index]) != 0 ? 1 : 0; }

bool CreateWindowObjectRoots(int width, int height) {
    if (!CreateObjectRoots(width, height)) return false;
    // The "W0" group of the layer tree is what the main window shows.
    if (g_windows[0]) g_windows[0]->mLayerSet = FindNodeByPath(g_layerRoot, "W0", 1);
    return true;
}

bool HostDesktopMode(int& width, int& height, int& bits, int& hz) {
    plat::RectI bounds;
    if (!plat::Windows().GetDisplayBounds(0, bounds) || bounds.w <= 0 || bounds.h <= 0) return false;
    width = bounds.w;
    height = bounds.h;
    bits = 32;  // hosts present 32-bit images
    hz = 60;
    return true;
}

namespace {

void MonitorSize(int32_t& width, int32_t& height) {
    width = g_monitorWidth;
    height = g_monitorHeight;
}

}  // namespace

int LoadEngineConfigForDisplay() {
    g_monitorSizeHook = MonitorSize;
    return LoadEngineConfig();
}

uint8_t JoysticksPresent() { return static_cast<uint8_t>(InitJoysticks() != 0); }

void ShowCursorAgain() { plat::Windows().ShowCursor(true); }

void HandleCloseRequest(int index) {
    WindowRecord* r = index >= 0 && index < kWindowCount ? g_windows[index] : nullptr;
    if (WindowAlive(r)) {
        g_inWndProc++;
        OnCloseRequest(r);
        g_inWndProc--;
    } else if (index == 0) {
        // No main window to destroy: the close ends the run at once.
        SetQuitFlag();
        g_quitPosted = 1;
    }
}
