// WebP reading over libwebp, shaped like the engine's WebP companion library:
// an information call that reports the size of a file and a decode call that
// writes B, G, R, A rows top-down.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// Whether the library is there; the engine's WebP flag is set from it at start-up.
bool WebpLibraryAvailable();
// Width and height of the WebP file data[0..size); 1 when they could be read, else 0.
int WebpGetInfo(const uint8_t* data, size_t size, int32_t* width, int32_t* height);
// Decodes data[0..size) into pixels (height rows of width * 4 bytes, no gap)
// as B, G, R, A. The image must have exactly the given size. 1 on success,
// else 0 (the buffer may then be partly written).
int WebpDecodeBgra(const uint8_t* data, uint8_t* pixels, size_t size, int32_t width, int32_t height);

// Encodes width x height B, G, R, A pixels (rows top-down, no gap) into
// output (capacity bytes) with the given effort (0-6) and quality (0-100, or
// -1 for lossless). The number of bytes written; 0 when the library failed
// or the file would not fit.
size_t WebpEncodeBgra(const uint8_t* pixels, uint8_t* output, size_t capacity, int32_t width, int32_t height,
                      int method, int quality);

}  // namespace plat
