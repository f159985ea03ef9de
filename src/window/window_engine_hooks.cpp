/*
 * Fills the engine's hook table with the functions that handle the main window, display, input,
 * painting and menus. Installing only stores pointers and runs none of them. The touch and input
 * method entries receive functions that do nothing, so the engine can call them without testing
 * for null.
 */
#include "window/window_engine_hooks.h"

#include "core/engine_hooks.h"
#include "core/errors.h"
#include "window/display_state.h"
#include "window/fullscreen.h"
#include "window/input.h"
#include "window/main_window.h"
#include "window/menus.h"
#include "window/window.h"

namespace {

// Silent: start-up, every frame and shutdown call these; the answers mean
// "no touch, no input method".
void DisableInputMethodNotBuilt() {}
bool RegisterTouchWindowNotBuilt() { return false; }
void UnregisterTouchWindowNotBuilt() {}

// Reads the global at each call, so a request raised after the table was filled is still seen.
int PopupMenuRequest() { return g_popupMenuRequest; }
// The request stays up until this runs; reading it does not clear it.
void ClearPopupMenuRequest() { g_popupMenuRequest = 0; }

}  // namespace

// Sets just the fields listed and leaves others in the table as they are, so a second call gives
// the same result.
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
    h.CreateMenuBarWindow = CreateMenuBarWindow;
    h.CreateObjectRoots = CreateWindowObjectRoots;
    h.InitJoysticks = JoysticksPresent;
    h.RegisterTouchWindow = RegisterTouchWindowNotBuilt;
    h.DestroyMenus = DestroyMenus;
    h.LeaveFullscreenIfNeeded = LeaveFullscreenIfNeeded;
    h.ShowCursor = ShowCursorAgain;
    h.UnregisterTouchWindow = UnregisterTouchWindowNotBuilt;
    h.UpdateInput = UpdateInput;
    h.ComposeWindow = ComposeWindowAt;
    h.MainWindowVisible = MainWindowVisible;
    h.ShowMainWindow = ShowMainWindow;
    h.UpdateMenuBarWindow = UpdateMenuBarWindow;
    h.PaintWindowStep = PaintWindowAt;
    h.PopupMenuRequest = PopupMenuRequest;
    h.TrackPopupMenu = TrackRequestedPopupMenu;
    h.ClearPopupMenuRequest = ClearPopupMenuRequest;
}
