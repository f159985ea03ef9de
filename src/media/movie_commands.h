// Commands of the window movie: play, stop and volume; close; query.
#pragma once
#include <cstdint>

uint8_t CmdMoviePlay();
uint8_t CmdMovieClose();
uint8_t CmdMovieQuery();
