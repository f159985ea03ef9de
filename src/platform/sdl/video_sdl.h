// Entry points of the SDL2 video back end below its list entry, for the tests
// that drive it on SDL's dummy driver or under a virtual display.
#pragma once
#include "platform/window_host.h"

namespace plat {

// Opens SDL's video on the calling (main) thread; false when there is no display.
bool StartSdlVideo();
void StopSdlVideo();
bool SdlVideoStarted();
// The SDL2 window table, or null when SDL's video is not started.
const WindowBackend* SdlWindows();
// False on an X11 display that no window manager serves.
bool SdlWindowManagerPresent(struct SDL_Window* window);
// Ends the process at once when the X server goes away (see there why).
void HandleLostDisplay();

}  // namespace plat
