// The engine's cursor state: show and hide requests that the input update
// carries out, and hiding the cursor after a while without mouse activity.
#pragma once
#include <cstdint>

extern uint8_t g_cursorShown;     // the engine shows the cursor now
extern uint8_t g_cursorRequest;   // 0 nothing, 1 show, 2 hide
extern uint8_t g_cursorAutoHide;  // hide after g_cursorIdleMs without activity
extern int32_t g_cursorIdleMs;

void RequestShowCursor();
void RequestHideCursor();
// Carries out the pending request and clears it.
void ApplyCursorRequest();
// The auto-hide step of the input update, at the frame's time.
void CursorAutoHide(uint32_t nowMs);
