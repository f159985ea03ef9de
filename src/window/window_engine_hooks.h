// The windows' entries of the engine's hook table: the main window, display
// sizes, fullscreen, input, and the stand-ins of menus.
#pragma once
#include <cstdint>

struct EngineHooks;

void InstallWindowHooks(EngineHooks& h);

// A menu command taken from the message queue; reached only from a menu,
// which nothing builds yet.
void MenuCommandNotBuilt(uint64_t command);
