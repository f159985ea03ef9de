// Multi-frame JPEG containers for tests, fuzz seeds and the frames tool:
// frames encoded with libjpeg, scrambled with the player's rule, laid out
// with their tables.
#pragma once
#include <cstdint>
#include <vector>

#include "support/image_makers.h"

namespace support {

struct JpegFrameSpec {
    Bytes colour;  // a JPEG file (not scrambled)
    Bytes alpha;   // a JPEG file, or empty for none
};

struct JpegFramesSpec {
    std::vector<JpegFrameSpec> frames;
    int32_t alphaFlag = 0;
    int32_t header[3] = {0, 0, 0};
};

// The container file: header, offset, colour-length and alpha-length
// tables, then each frame's colour and alpha JPEG, scrambled.
Bytes BuildJpegFrames(const JpegFramesSpec& spec);

// A w x h colour JPEG filled with one 0xRRGGBB colour, and a grey one of one
// value (for alpha frames).
Bytes SolidColourJpeg(int32_t width, int32_t height, uint32_t rgb);
Bytes SolidGreyJpeg(int32_t width, int32_t height, uint8_t value);

}  // namespace support
