// Commands of the Flash movie: start, close and query.
#pragma once
#include <cstdint>

uint8_t CmdFlashPlay();
uint8_t CmdFlashClose();
uint8_t CmdFlashQuery();
