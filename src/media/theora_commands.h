// Commands of the movie played into a layer: play, stop, query, and the one
// that only fetches its arguments.
#pragma once
#include <cstdint>

uint8_t CmdTheoraPlay();
uint8_t CmdTheoraStop();
uint8_t CmdTheoraQuery();
uint8_t CmdMovieNop();
