// SDL scancodes to the virtual-key numbers the engine's key slots use.
#pragma once
#include <SDL.h>

namespace plat {

// The virtual-key number of a scancode, or 0 for keys the engine ignores.
int VirtualKeyOfScancode(SDL_Scancode code);

}  // namespace plat
