/*
 * Show and hide requests change g_cursorShown at once but leave the host call to
 * ApplyCursorRequest, so a newer request replaces a pending one. CursorAutoHide issues the same
 * requests from the main window's idle time and activity.
 */
#include "window/cursor.h"

#include "platform/window_host.h"
#include "window/input.h"
#include "window/window.h"

uint8_t g_cursorShown = 1;
uint8_t g_cursorRequest = 0;
uint8_t g_cursorAutoHide = 1;
int32_t g_cursorIdleMs = 2500;

void RequestShowCursor() {
    if (g_cursorShown) return;
    // Disarming makes the next CursorAutoHide start a fresh idle period; otherwise the old start
    // time could hide the cursor again immediately.
    if (g_windows[0]) g_windows[0]->mIdleArmed = 0;
    g_cursorRequest = 1;
    g_cursorShown = 1;
}

void RequestHideCursor() {
    if (!g_cursorShown) return;
    g_cursorRequest = 2;
    g_cursorShown = 0;
}

void ApplyCursorRequest() {
    if (g_cursorRequest == 1) plat::Windows().ShowCursor(true);
    if (g_cursorRequest == 2) plat::Windows().ShowCursor(false);
    g_cursorRequest = 0;
}

void CursorAutoHide(uint32_t nowMs) {
    WindowRecord* r = g_windows[0];
    if (!r || !g_cursorAutoHide) return;
    if (!r->mIdleArmed) {
        r->mIdleArmed = 1;
        r->mIdleStartMs = nowMs;
    } else if (g_cursorShown && static_cast<int32_t>(nowMs - r->mIdleStartMs) > g_cursorIdleMs) {
        // A wrapping difference: the 32-bit clock passing zero starts no early hide.
        RequestHideCursor();
    }
    // Tested after the hide, so activity in the same pass wins: its show request overwrites the
    // hide.
    bool active = r->mMouseOutsideMargin || (g_keyHold[7] > 0 && r->mShowCursorOnMove) ||
                  ((g_keyHold[1] > 0 || g_keyHold[2] > 0 || g_keyHold[4] > 0) && r->mShowCursorOnButton) ||
                  ((g_keyHold[5] > 0 || g_keyHold[6] > 0) && r->mShowCursorOnWheel);
    if (active) {
        r->mIdleArmed = 0;
        RequestShowCursor();
    }
}
