/*
 * Reads the version, length, frame rate and frame count from a SWF header, and offers two
 * interchangeable tables of playback functions. One table refuses every movie; the other parses a
 * file's header and then derives the current frame from the clock alone. One pointer picks the
 * table, the refusing one at first, and one global record holds the movie being timed: starting
 * fills it, the frame queries read it and stopping clears it.
 */
#include "platform/flash.h"

#include <lzma.h>
#include <zlib.h>

#include <cstring>
#include <vector>

#include "platform/files.h"
#include "platform/headless/flash_headless_test_controls.h"
#include "platform/host.h"

namespace plat {

namespace {

// Enough of the body for the largest frame rectangle (17 bytes), the rate
// and the count.
constexpr size_t kSwfBodyBytes = 21;

uint32_t Le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

// The first bytes of a zlib stream; as many as it gives up to `want`.
size_t InflateStart(std::span<const uint8_t> in, uint8_t* out, size_t want) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return 0;
    z.next_in = const_cast<Bytef*>(in.data());
    // zlib counts input in 32 bits, so a larger span is capped; the few bytes wanted come from its
    // front.
    z.avail_in = static_cast<uInt>(in.size() < 0xFFFFFFFFu ? in.size() : 0xFFFFFFFFu);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(want);
    int r = Z_OK;
    while (z.avail_out > 0 && r == Z_OK) r = inflate(&z, Z_SYNC_FLUSH);
    // Counted whatever ended the loop, so a stream cut short still yields what it unpacked.
    const size_t got = want - z.avail_out;
    inflateEnd(&z);
    return got;
}

// The first bytes of the LZMA body of a "ZWS" file: its 5 property bytes at
// 12, the data from 17; the unpacked size is the file length less 8.
size_t LzmaStart(std::span<const uint8_t> file, uint32_t fileLength, uint8_t* out, size_t want) {
    if (file.size() < 17) return 0;
    uint8_t header[13];
    std::memcpy(header, file.data() + 12, 5);
    // The stored length includes the 8 header bytes that precede the body, so 1008 becomes 1000.
    const uint64_t unpacked = fileLength >= 8 ? fileLength - 8u : 0u;
    for (int i = 0; i < 8; ++i) header[5 + i] = static_cast<uint8_t>(unpacked >> (8 * i));
    lzma_stream s = LZMA_STREAM_INIT;
    if (lzma_alone_decoder(&s, UINT64_MAX) != LZMA_OK) return 0;
    s.next_out = out;
    s.avail_out = want;
    // The decoder expects a 13-byte header that the file does not hold in that form, so the
    // rebuilt one goes in first and the file's data follows as a second input.
    s.next_in = header;
    s.avail_in = sizeof header;
    lzma_ret r = LZMA_OK;
    while (r == LZMA_OK && s.avail_in > 0 && s.avail_out > 0) r = lzma_code(&s, LZMA_RUN);
    if (r == LZMA_OK && s.avail_out > 0) {
        s.next_in = file.data() + 17;
        s.avail_in = file.size() - 17;
        while (r == LZMA_OK && s.avail_out > 0 && s.avail_in > 0) r = lzma_code(&s, LZMA_RUN);
    }
    const size_t got = want - s.avail_out;
    lzma_end(&s);
    return got;
}

// --- the missing runtime ------------------------------------------------------
bool MissingLoad() { return false; }
int32_t MissingStart(std::string_view) { return 0; }
int32_t NoFrame() { return 0; }
bool NotPlaying() { return false; }
bool NoVariable(const char*, int64_t*) { return false; }
void NoStop() {}

const FlashRuntime kMissingFlashRuntime = {"none", MissingLoad, MissingStart, NoFrame, NotPlaying, NoVariable, NoStop};

// --- the SWF header reader -----------------------------------------------------
struct HeaderMovie {
    bool mActive;
    uint32_t mStartMs;
    double mFrameRate;
    int32_t mFrameCount;
};
HeaderMovie g_headerMovie{};

bool HeaderLoad() { return true; }

int32_t HeaderStart(std::string_view enginePath) {
    // Cleared first, so a failed start leaves no earlier movie running.
    g_headerMovie = HeaderMovie{};
    std::vector<uint8_t> file;
    SwfHeader header{};
    if (!ReadWholeFile(enginePath, file) || !ReadSwfHeader(file, header)) return 0;
    g_headerMovie = HeaderMovie{true, TimeMs(), header.mFrameRate, header.mFrameCount};
    return header.mFrameCount;
}

// Frames since the start at the movie's rate, stopping on the last one.
int64_t HeaderElapsedFrames() {
    // Unsigned subtraction keeps the span right when the millisecond count wraps.
    const uint32_t elapsed = TimeMs() - g_headerMovie.mStartMs;
    return static_cast<int64_t>(static_cast<double>(elapsed) * g_headerMovie.mFrameRate / 1000.0);
}

int32_t HeaderCurrentFrame() {
    // Without the count check, an empty movie would give frame -1.
    if (!g_headerMovie.mActive || g_headerMovie.mFrameCount <= 0) return 0;
    const int64_t frame = HeaderElapsedFrames();
    return static_cast<int32_t>(frame < g_headerMovie.mFrameCount - 1 ? frame : g_headerMovie.mFrameCount - 1);
}

bool HeaderPlaying() {
    // With 10 frames at 24 a second this turns false at 375 ms, when the elapsed count reaches 9:
    // playing ends as the last frame appears, not after it.
    return g_headerMovie.mActive && HeaderElapsedFrames() < g_headerMovie.mFrameCount - 1;
}

void HeaderStop() { g_headerMovie = HeaderMovie{}; }

const FlashRuntime kSwfHeaderFlashRuntime = {"swf-header", HeaderLoad,    HeaderStart, HeaderCurrentFrame,
                                             HeaderPlaying, NoVariable, HeaderStop};

const FlashRuntime* g_flashRuntime = &kMissingFlashRuntime;

}  // namespace

bool ReadSwfHeader(std::span<const uint8_t> file, SwfHeader& out) {
    out = SwfHeader{};
    if (file.size() < 8 || file[1] != 'W' || file[2] != 'S') return false;
    uint8_t body[kSwfBodyBytes] = {};
    size_t got = 0;
    const uint32_t length = Le32(file.data() + 4);
    switch (file[0]) {
        case 'F':
            got = file.size() - 8 < kSwfBodyBytes ? file.size() - 8 : kSwfBodyBytes;
            std::memcpy(body, file.data() + 8, got);
            break;
        case 'C': got = InflateStart(file.subspan(8), body, kSwfBodyBytes); break;
        case 'Z': got = LzmaStart(file, length, body, kSwfBodyBytes); break;
        default: return false;
    }
    if (got < 1) return false;
    // The first byte's top 5 bits give the width of the four fields after them. Width 15 makes 65
    // bits, rounded up to 9 bytes, so the rate starts at byte 9; the widest, 31, takes 17 bytes
    // and leaves just the 4 needed.
    const size_t rectBits = 5 + 4 * static_cast<size_t>(body[0] >> 3);
    const size_t at = (rectBits + 7) / 8;
    // The buffer starts zeroed, so without this check a short body would pass as zero values.
    if (got < at + 4) return false;
    out.mVersion = file[3];
    out.mFileLength = length;
    // 8.8 fixed point: the fraction first.
    out.mFrameRate = body[at + 1] + body[at] / 256.0;
    out.mFrameCount = static_cast<uint16_t>(body[at + 2] | body[at + 3] << 8);
    return true;
}

const FlashRuntime& CurrentFlashRuntime() { return *g_flashRuntime; }

void UseSwfHeaderFlashRuntime(bool on) {
    // Stopped through the outgoing table, before the switch, so a running header movie does not
    // linger in the global record.
    g_flashRuntime->stop();
    g_flashRuntime = on ? &kSwfHeaderFlashRuntime : &kMissingFlashRuntime;
}

}  // namespace plat
