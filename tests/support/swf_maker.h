// Small SWF files for the Flash tests: a header with a frame rectangle, a
// frame rate and a frame count, then an end tag, in the plain, zlib or LZMA
// form.
#pragma once
#include <cstdint>

#include "support/image_makers.h"

namespace support {

enum class SwfForm { Plain, Zlib, Lzma };

// rate88: frames a second in 8.8 fixed point (24 fps = 0x1800); rectBits:
// bits of each rectangle field (0-31).
Bytes MakeSwf(SwfForm form, uint16_t rate88, uint16_t frameCount, uint8_t rectBits = 15);

}  // namespace support
