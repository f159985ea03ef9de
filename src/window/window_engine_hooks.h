// The windows' entries of the engine's hook table: the main window, display
// sizes, fullscreen, input and menus.
#pragma once
#include <cstdint>

struct EngineHooks;

void InstallWindowHooks(EngineHooks& h);
