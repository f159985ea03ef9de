// The companion libraries' entry tables, filled by start-up. The libraries
// are linked directly; a table keeps the argument orders and result codes its
// users expect, and an entry that is null is unavailable and never called.
#pragma once
#include <cstddef>
#include <cstdint>

// zlib: uncompress (destination, in/out destination length, source, source
// length) and compress2 (the same and a level); zlib result codes.
struct ZlibTable {
    bool loaded;
    int (*uncompress)(uint8_t* destination, size_t* destinationLength, const uint8_t* source, size_t sourceLength);
    int (*compress2)(uint8_t* destination, size_t* destinationLength, const uint8_t* source, size_t sourceLength,
                     int level);
};

// PNG: pre-load (path, file data, file size, width, height, no-alpha byte),
// load (B,G,R,A rows top-down: pixels, height, row stride), save (path, pixels,
// width, height, alpha, level) and end.
struct PngTable {
    bool loaded;
    int (*preload)(const char* path, const uint8_t* data, size_t size, int32_t* width, int32_t* height,
                   uint8_t* noAlpha);
    int (*load)(uint8_t* pixels, int32_t height, int32_t stride);
    int (*save)(const char* path, const uint8_t* pixels, int32_t width, int32_t height, int8_t alpha, int level);
    void (*end)();
};

// Snappy: 0 success, 1 invalid input, 2 buffer too small.
struct SnappyTable {
    bool loaded;
    size_t (*compressedLength)(size_t sourceLength);
    int (*compress)(const char* source, size_t sourceLength, char* destination, size_t* destinationLength);
    int (*uncompressedLength)(const char* source, size_t sourceLength, size_t* result);
    int (*uncompress)(const char* source, size_t sourceLength, char* destination, size_t* destinationLength);
};

extern ZlibTable g_zlibLibrary;
extern PngTable g_pngLibrary;
extern SnappyTable g_snappyLibrary;
