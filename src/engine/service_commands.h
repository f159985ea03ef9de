// Command 116: numbered system services (listings, files, the registry,
// switches of the frame step and the clock, the debug log, the script
// setting and the main window).
#pragma once
#include <cstdint>

uint8_t CmdSystemService();
