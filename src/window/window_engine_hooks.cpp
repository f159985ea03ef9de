#include "window/window_engine_hooks.h"

#include "core/engine_hooks.h"
#include "core/errors.h"
#include "window/display_state.h"
#include "window/fullscreen.h"
#include "window/input.h"
#include "window/main_window.h"
#include "window/window.h"

namespace {

// Silent: start-up, every frame and shutdown call these; the answers mean
// "no menus, no menu-bar window, no touch, no pop-up waiting".
void DisableInputMethodNotBuilt() {}
void CreateMenuBarWindowNotBuilt() {}
bool RegisterTouchWindowNotBuilt() { return false; }
void UnregisterTouchWindowNotBuilt() {}
void DestroyMenusNotBuilt() {}
void UpdateMenuBarWindowNotBuilt() {}
int PopupMenuRequestNotBuilt() { return 0; }

// Reached only by a pop-up request, which nothing makes yet.
uint64_t TrackPopupMenuNotBuilt(int) {
    ReportStandIn("TrackPopupMenu");
    return 0;
}
void ClearPopupMenuRequestNotBuilt() { ReportStandIn("ClearPopupMenuRequest"); }

}  // namespace

void MenuCommandNotBuilt(uint64_t) { ReportStandIn("MenuCommand"); }

void InstallWindowHooks(EngineHooks& h) {
    h.SnapshotInput = SnapshotInput;
    h.SetMainWindowCloseMode = SetMainWindowCloseMode;
    h.DesktopMode = HostDesktopMode;
    h.InstallKeyTransitions = InstallKeyTransitions;
    h.AllocWindowRecords = AllocWindowRecords;
    h.LoadEngineConfig = LoadEngineConfigForDisplay;
    h.DisableDwmComposition = DisableDwmComposition;
    h.ConfigureMainWindow = ConfigureMainWindow;
    h.MainGameSize = MainGameSize;
    h.InitDisplaySizes = InitDisplaySizes;
    h.CreateMainWindow = CreateMainWindow;
    h.DisableInputMethod = DisableInputMethodNotBuilt;
    h.SetFullscreenBitDepth = SetFullscreenBitDepth;
    h.CreateMenuBarWindow = CreateMenuBarWindowNotBuilt;
    h.CreateObjectRoots = CreateWindowObjectRoots;
    h.InitJoysticks = JoysticksPresent;
    h.RegisterTouchWindow = RegisterTouchWindowNotBuilt;
    h.DestroyMenus = DestroyMenusNotBuilt;
    h.LeaveFullscreenIfNeeded = LeaveFullscreenIfNeeded;
    h.ShowCursor = ShowCursorAgain;
    h.UnregisterTouchWindow = UnregisterTouchWindowNotBuilt;
    h.UpdateInput = UpdateInput;
    h.ComposeWindow = ComposeWindowAt;
    h.MainWindowVisible = MainWindowVisible;
    h.ShowMainWindow = ShowMainWindow;
    h.UpdateMenuBarWindow = UpdateMenuBarWindowNotBuilt;
    h.PaintWindowStep = PaintWindowAt;
    h.PopupMenuRequest = PopupMenuRequestNotBuilt;
    h.TrackPopupMenu = TrackPopupMenuNotBuilt;
    h.ClearPopupMenuRequest = ClearPopupMenuRequestNotBuilt;
}
