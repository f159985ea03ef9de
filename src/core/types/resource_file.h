// One located data file and, after a read, its bytes. Caller-owned, usually
// on the caller's stack.
#pragma once
#include <cstdint>

// Where a name was found.
enum ResourceSource : int8_t {
    kSourceNone = 0,
    kSourceLoose = 1,
    kSourcePack = 2,
    kSourceRegistered = 3,
    kSourcePreload = 4,
};

struct ResourceFile {
    uint32_t mSize = 0;        // bytes in mData after a read
    uint8_t* mData = nullptr;  // whole file after a read (std::malloc); the caller frees it
    int8_t mSource = 0;        // ResourceSource
    uint8_t mType = 0;         // file type code; 0 for other kinds of file
    int32_t mEntryIndex = 0;   // pack index entry (source 2)
    int32_t mPackNo = 0;       // pack holding the entry (source 2)
    uint64_t mEntryPos = 0;    // position of the entry's compression byte, from the pack base (source 2)
    int32_t mRegIndex = 0;     // registered-file index (source 3)
    int32_t mCacheCategory = 0;  // preload cache category 0..3 (source 4)
    int32_t mCacheSlot = 0;      // slot in that category (source 4)
};
