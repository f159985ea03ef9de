// zlib behind the engine's companion-library contract: uncompress and
// compress2 with zlib's argument order and result codes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

// zlib result codes, as the callers test them.
constexpr int kZlibOk = 0;
constexpr int kZlibStreamError = -2;
constexpr int kZlibDataError = -3;
constexpr int kZlibMemError = -4;
constexpr int kZlibBufError = -5;

// Inflates a whole zlib stream. destLength: room on entry, bytes produced on return.
int ZlibUncompress(uint8_t* dest, size_t* destLength, const uint8_t* source, size_t sourceLength);
// Deflates at level 0-9 (-1 default). destLength: room on entry, bytes produced on return.
int ZlibCompress2(uint8_t* dest, size_t* destLength, const uint8_t* source, size_t sourceLength, int level);
// Room that ZlibCompress2 needs at most.
size_t ZlibCompressBound(size_t sourceLength);

}  // namespace plat
