// PNG reading over libpng, shaped like the engine's PNG companion library:
// a pre-load that reads the header of an in-memory file and reports its size
// and whether it carries alpha, a load that writes the rows, and an end that
// releases what the pre-load made. One pre-load/load/end sequence runs at a
// time per thread; the state between the calls is the calling thread's own.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// Results of VAZOR_PRELOAD and VAZOR_LOAD.
constexpr int kVazorOk = 0;
constexpr int kVazorLibraryError = 101;  // not a PNG, damaged, truncated or out of memory
constexpr int kVazorTooLarge = 102;      // wider or taller than kVazorMaxSide
constexpr int32_t kVazorMaxSide = 8192;

// Reads the signature and the header chunks of `data` (size bytes; the file
// is never read beyond them). On 0, width, height and noAlpha (1 when the
// image has neither an alpha channel nor a transparency chunk) are set and a
// load may follow. Any earlier sequence of this thread is ended first.
int VAZOR_PRELOAD(const char* path, const uint8_t* data, size_t size, int32_t* width, int32_t* height,
                  uint8_t* noAlpha);
// Writes `height` rows top-down as B, G, R, A, `stride` bytes apart, into
// pixels. Height must be the pre-loaded height and stride at least width * 4.
int VAZOR_LOAD(uint8_t* pixels, int32_t height, int32_t stride);
// Releases the state of the pre-load; harmless when there is none.
void VAZOR_END();

// Results of VAZOR_SAVE.
constexpr int kVazorSaveCannotCreate = 1;
constexpr int kVazorSaveNoMemory = 2;
constexpr int kVazorSaveFailed = 4;
// Writes width x height B, G, R, A pixels (rows top-down, width * 4 bytes
// apart) as a PNG file at the engine path: RGBA when alpha is nonzero, else
// RGB; zlib level 0-9. The file is written whole to a temporary file and
// renamed, so a failure leaves no file and an older file of that name whole.
// Independent of the pre-load state.
int VAZOR_SAVE(const char* path, const uint8_t* pixels, int32_t width, int32_t height, int8_t alpha, int level);

}  // namespace plat
