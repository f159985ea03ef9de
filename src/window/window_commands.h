// The window commands: 105 creates a sub-window and sets any property of any
// window, 106 hides a sub-window, 107 reads one property into a variable.
#pragma once
#include <cstdint>

struct WindowRecord;

uint8_t CmdWindowSet();
uint8_t CmdWindowHide();
uint8_t CmdWindowInfo();

// The menu bar of parameter 22: built from the window's mMenuPath (empty: no
// bar); nonzero on failure. The menu code's by default.
extern int (*g_buildMenuBarHook)(WindowRecord* record);
