// Fullscreen: the switch of the main window to a display mode of its own and
// back, the choice of that mode, and the windowed sizes kept meanwhile.
#pragma once
#include <cstdint>
#include <vector>

#include "core/types/window_record.h"
#include "platform/window_host.h"

struct WindowedSaved {
    int32_t outputWidth, outputHeight, presentWidth, presentHeight;
};
extern WindowedSaved g_windowedSaved;
extern int32_t g_desktopBitsPerPel;

// The menu bar's part in the switch: taken off the window before, built
// again from mMenuPath after (in fullscreen onto the menu-bar window); the
// menu code's by default.
extern void (*g_detachMenuBarHook)(WindowRecord* record);
extern void (*g_rebuildMenuBarHook)(WindowRecord* record);

// 1 switched, 0 unchanged (already in that state, or entering failed). Only
// 1 enters; every other mode means windowed.
int SetFullscreen(uint8_t mode);
// 0 entered, -1 failed (reported; windowed mode restored).
int EnterFullscreen(WindowRecord* record);
int LeaveFullscreen(WindowRecord* record);
void RestoreWindowedMode(WindowRecord* record);
int SetFullscreenDisplayMode(WindowRecord* record, int display);
// The display that holds the window; sets g_monitorRect.
int FindMonitorDevice(WindowRecord* record);

// The smallest mode of the monitor's aspect ratio and the desktop's depth
// that holds the game; false when no mode qualifies.
bool PickBestDisplayMode(const std::vector<plat::DisplayMode>& modes, int32_t monitorWidth, int32_t monitorHeight,
                         int32_t gameWidth, int32_t gameHeight, int32_t bitsPerPixel, plat::DisplayMode& best);
// The display's modes as the host lists them (at most 10000).
std::vector<plat::DisplayMode> ListDisplayModes(int display);

// Start-up and shutdown.
void SetFullscreenBitDepth(int bitsPerPixel);
void LeaveFullscreenIfNeeded();
void DisableDwmComposition();
