// Menus drawn by the player on SDL windows, between the window back end and
// the drawing code. Main thread only unless said otherwise.
#pragma once
#include <SDL.h>

#include <cstdint>

#include "platform/menu_model.h"
#include "platform/window_host.h"

namespace plat {

// --- in menus_sdl.cpp (the window back end's entries; any thread) -------------
int SdlMenuBarHeight();
bool SdlSetMenuBar(WindowId window, const MenuSet* set, bool overlay);
void SdlShowMenuBarOverlay(WindowId window, bool shown);
// A modal pop-up: frames of the owner window (the game's frame waits) until
// an item is chosen (its id) or the pop-up is dismissed, its window closed
// or the program told to quit (0).
uint32_t SdlTrackPopupMenu(WindowId owner, const MenuSet& set, int root, int screenX, int screenY);
// The event pump offers each event to the windows' bars first (main thread):
// true when a bar took it and the game must not see it.
bool SdlMenusTakeEvent(const SDL_Event& event);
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
