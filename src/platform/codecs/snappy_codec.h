// Snappy with the entry points and result codes of the engine's companion
// library: 0 success, 1 invalid input, 2 buffer too small.
#pragma once
#include <cstddef>

namespace plat {

constexpr int kSnappyOk = 0;
constexpr int kSnappyInvalidInput = 1;
constexpr int kSnappyBufferTooSmall = 2;

// Largest compressed size of `sourceLength` bytes.
size_t SnappyCompressedLength(size_t sourceLength);
// Compresses into destination; *destinationLength holds its room on entry
// and the compressed size on return.
int SnappyCompress(const char* source, size_t sourceLength, char* destination, size_t* destinationLength);
// The uncompressed size recorded in a compressed block.
int SnappyUncompressedLength(const char* source, size_t sourceLength, size_t* result);
// Uncompresses into destination; *destinationLength holds its room on entry
// and the uncompressed size on return.
int SnappyUncompress(const char* source, size_t sourceLength, char* destination, size_t* destinationLength);

}  // namespace plat
