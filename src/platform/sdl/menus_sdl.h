// Menus drawn by the player on SDL windows, between the window back end and
// the drawing code. Main thread only unless said otherwise.
#pragma once
#include <cstdint>

#include "platform/menu_model.h"
#include "platform/window_host.h"

namespace plat {

// --- in menus_sdl.cpp (the window back end's entries; any thread) -------------
int SdlMenuBarHeight();
bool SdlSetMenuBar(WindowId window, const MenuSet* set, bool overlay);
void SdlShowMenuBarOverlay(WindowId window, bool shown);
// Pop-ups are not drawn yet: nothing is chosen.
uint32_t SdlTrackPopupMenu(WindowId owner, const MenuSet& set, int root, int screenX, int screenY);
// Before a window is painted: its bar is a client of the dialog toolkit
// again if the toolkit dropped it (another window had the toolkit).
void SdlKeepMenuBarClient(WindowId window);
void SdlMenuWindowDestroyed(WindowId window);

// --- in windows_sdl.cpp ------------------------------------------------------
// Room above the client area for a window's bar: the host window grows by
// `top`, and the picture, sizes and mouse positions keep to the client area.
void SdlSetMenuInset(WindowId window, int top);
// Queues a window event for the engine, as the event pump does.
void SdlQueueEvent(const WindowEvent& event);

}  // namespace plat
