// The standard reflected CRC-32 (polynomial 0xEDB88320, initial value all
// ones, final complement), the one of zlib and PNG.
#pragma once
#include <cstddef>
#include <cstdint>

// CRC-32 of the bytes; pass an earlier result as `crc` to continue it.
uint32_t Crc32(const void* data, size_t size, uint32_t crc = 0);
