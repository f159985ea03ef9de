// Commands of multi-frame JPEG containers in image layers.
#pragma once
#include <cstdint>

uint8_t CmdJpegFramesShow();
uint8_t CmdJpegFramesFree();
uint8_t CmdJpegFramesQuery();
