// The run-time settings command: screen-saver block, running in the
// background, the main window's game-screen size and the script timers.
#pragma once
#include <cstdint>

uint8_t CmdSystemSettings();
