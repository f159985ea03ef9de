// TCG files for tests (the player only reads them): the 56-byte header and
// the image's rows in two parts, each raw, zlib, Snappy or lossless WebP.
#pragma once
#include <cstdint>

#include "support/image_makers.h"

namespace support {

enum TcgCompression : int32_t { kTcgRaw = 0, kTcgZlib = 1, kTcgSnappy = 2, kTcgWebp = 3 };

// Header offsets of the fields a test may patch.
constexpr size_t kTcgWidthAt = 4, kTcgHeightAt = 8, kTcgCompressionAt = 16;
constexpr size_t kTcgPart1UnpackedAt = 32, kTcgPart1PackedAt = 36, kTcgPart2UnpackedAt = 48, kTcgPart2PackedAt = 52;
constexpr size_t kTcgHeaderBytes = 56;

// Part 1 holds rows [0, splitRow), part 2 the rest; splitRow < 0 splits in
// the middle. Another compression number stores raw parts under that number.
Bytes MakeTcg(const Bytes& bgra, int32_t width, int32_t height, int32_t compression, int32_t splitRow = -1);

// Writes a little-endian 32-bit value at the offset.
void PatchTcgField(Bytes& file, size_t offset, int32_t value);
int32_t TcgField(const Bytes& file, size_t offset);

}  // namespace support
