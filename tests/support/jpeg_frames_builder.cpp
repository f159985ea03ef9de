/*
 * Lays out a multi-frame JPEG container in memory. The header and three tables are reserved first,
 * then each frame's parts are scrambled, appended and recorded in the tables. The solid-colour
 * helpers fill a pixel buffer and encode it, which gives JPEGs fit to be used as frames.
 */
#include "support/jpeg_frames_builder.h"

#include <cstring>

#include "media/jpeg_frames.h"

namespace support {

namespace {

void PutI32(Bytes& out, size_t at, int32_t v) { std::memcpy(out.data() + at, &v, 4); }

// The colour is split lowest byte first, so 0xFF8000 is stored as 00 80 FF and then 255 for
// opaque.
Bytes SolidPixels(int32_t width, int32_t height, uint32_t rgb) {
    Bytes bgra(static_cast<size_t>(width) * static_cast<size_t>(height) * 4u);
    for (size_t i = 0; i < bgra.size(); i += 4) {
        bgra[i] = static_cast<uint8_t>(rgb);
        bgra[i + 1] = static_cast<uint8_t>(rgb >> 8);
        bgra[i + 2] = static_cast<uint8_t>(rgb >> 16);
        bgra[i + 3] = 255;
    }
    return bgra;
}

}  // namespace

Bytes BuildJpegFrames(const JpegFramesSpec& spec) {
    const size_t n = spec.frames.size();
    Bytes out(kJpegFrameHeaderBytes + 12 * n, 0);
    PutI32(out, 8, static_cast<int32_t>(n));
    PutI32(out, 12, spec.alphaFlag);
    for (int i = 0; i < 3; ++i) PutI32(out, 16 + 4 * static_cast<size_t>(i), spec.header[i]);
    for (size_t i = 0; i < n; ++i) {
        const JpegFrameSpec& f = spec.frames[i];
        // The size is read before the frame is appended, so it is the colour part's offset. Alpha
        // follows directly and has no offset of its own.
        PutI32(out, kJpegFrameHeaderBytes + 4 * i, static_cast<int32_t>(out.size()));
        PutI32(out, kJpegFrameHeaderBytes + 4 * (n + i), static_cast<int32_t>(f.colour.size()));
        PutI32(out, kJpegFrameHeaderBytes + 4 * (2 * n + i), static_cast<int32_t>(f.alpha.size()));
        for (const Bytes* part : {&f.colour, &f.alpha}) {
            // Scrambling changes its argument, so it gets a copy and the spec stays as given.
            Bytes stored = *part;
            ScrambleJpegFrameBytes(stored);
            out.insert(out.end(), stored.begin(), stored.end());
        }
    }
    return out;
}

Bytes SolidColourJpeg(int32_t width, int32_t height, uint32_t rgb) {
    return EncodeJpeg(SolidPixels(width, height, rgb), width, height, false, 95);
}

Bytes SolidGreyJpeg(int32_t width, int32_t height, uint8_t value) {
    const uint32_t v = value;
    return EncodeJpeg(SolidPixels(width, height, v | v << 8 | v << 16), width, height, true, 95);
}

}  // namespace support
