// The Flash runtime that hosts script movies. No runtime exists for this
// host, so the table in use is the missing one: loading it fails and the
// engine shows its one box. The SWF header reader stands in for tests: it
// reads a movie's frame count and rate from its header and plays it on the
// clock; it draws nothing and knows no variables.
#pragma once
#include <cstdint>
#include <span>
#include <string_view>

namespace plat {

struct FlashRuntime {
    const char* name;
    // Makes the runtime usable; false when it is not there.
    bool (*load)();
    // Starts the movie in the file at enginePath; its total frames, 0 when it
    // cannot be played.
    int32_t (*start)(std::string_view enginePath);
    // The frame shown (from 0) and whether it still plays; 0 / false without
    // a movie.
    int32_t (*currentFrame)();
    bool (*playing)();
    // A root variable holding an integer; false when there is none.
    bool (*getVariable)(const char* name, int64_t* value);
    // Ends the movie.
    void (*stop)();
};

const FlashRuntime& CurrentFlashRuntime();

// What a SWF file's header says: its version, frame rate (frames a second)
// and frame count. The body after "FWS" is plain, after "CWS" zlib and after
// "ZWS" LZMA; only the first bytes are unpacked.
struct SwfHeader {
    uint8_t mVersion;
    uint32_t mFileLength;  // unpacked length, header included
    double mFrameRate;
    uint16_t mFrameCount;
};
bool ReadSwfHeader(std::span<const uint8_t> file, SwfHeader& out);

}  // namespace plat
