// The frame-rate command: frames per second and frame skipping.
#pragma once
#include <cstdint>

uint8_t CmdFrameRate();
// The command on arguments already fetched (tests fill them by hand).
uint8_t RunFrameRate();
