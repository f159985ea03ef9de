// SDL scancodes to the virtual-key numbers the engine's key slots use.
#pragma once
#include <SDL.h>

namespace plat {

// The virtual-key number of a scancode, or 0 for keys the engine ignores.
int VirtualKeyOfScancode(SDL_Scancode code);
// The left or right form (0xA0-0xA5) of a Shift, Ctrl or Alt key, else 0.
// The host's keyboard state holds both forms of these keys.
int SideVirtualKeyOfScancode(SDL_Scancode code);

}  // namespace plat
