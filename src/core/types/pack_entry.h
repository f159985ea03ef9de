// One entry of a pack's index as stored on disk (27 bytes plus the name).
// In memory the index keeps only what a lookup needs (see resource/pack_index.h).
#pragma once
#include <cstdint>
#include <string>

struct PackEntry {
    uint32_t mHash = 0;          // MurmurHash2 (seed 0) of the engine path
    std::string mName;           // decoded engine path (CP932, lower case, "\")
    uint8_t mType = 0;           // file type code
    uint8_t mCompression = 0;    // 0 stored, 1 zlib
    uint32_t mUnpackedSize = 0;
    uint32_t mPackedSize = 0;    // compressed entries only
    uint64_t mDataOffset = 0;    // from the pack base
    uint32_t mCheck = 0;         // MurmurHash2 (seed 0) of the stored bytes
};

// Fixed part of an index entry: hash, length byte, type, compression,
// unpacked, packed, data offset, check.
constexpr uint32_t kPackEntryFixedBytes = 27;
