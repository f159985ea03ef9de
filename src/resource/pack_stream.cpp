// Opening packs and reading from them relative to the pack base.
#include <cstring>

#include "core/engine_globals.h"
#include "resource/appended_pack.h"
#include "resource/pack_index.h"

// A number out of range gives an empty path. Otherwise ".\data.pak" becomes g_exeFolder followed
// by "data.pak", with no separator added in between.
std::string PackOpenPath(int32_t packNo) {
    if (packNo < 0 || packNo >= static_cast<int32_t>(g_packNames.size())) return std::string();
    std::string_view stored = g_packNames[packNo];
    // Always from the game folder: a script may change the current folder.
    if (stored.size() >= 2 && stored[0] == '.' && (stored[1] == '\\' || stored[1] == '/')) stored.remove_prefix(2);
    return g_exeFolder + std::string(stored);
}

// Closes whatever the stream held before, so a stream can be reused. With g_packsInExe set the
// path is ignored and the executable itself is opened. After a failure the stream stays closed,
// with base and length 0.
int OpenPackFile(PackFileStream& stream, std::string_view path) {
    ClosePackFile(stream);
    uint64_t base = 0;
    bool opened;
    int64_t length = -1;
    if (g_packsInExe) {
        opened = g_exePathHost.empty() ? stream.mFile.Open(g_exePath, plat::OpenMode::Read, &length)
                                       : stream.mFile.OpenHost(g_exePathHost, plat::OpenMode::Read, &length);
        base = uint64_t(g_appendedBlockOffset) + g_appendedPackOffset;
    } else {
        opened = stream.mFile.Open(path, plat::OpenMode::Read, &length);
    }
    if (!opened) return -1;
    // A file opens at its start, so only a base past it needs a seek.
    if (length < 0 || base > static_cast<uint64_t>(length) ||
        (base != 0 && !stream.mFile.Seek(static_cast<int64_t>(base)))) {
        stream.mFile.Close();
        return -1;
    }
    stream.mBase = base;
    stream.mLength = static_cast<uint64_t>(length);
    stream.mOpen = 1;
    return 0;
}

// OpenPackFile guarantees mBase <= mLength, so the subtraction cannot wrap. An offset exactly at
// the end is allowed.
bool SeekPackRelative(PackFileStream& stream, uint64_t offset) {
    if (!stream.mOpen || offset > stream.mLength - stream.mBase) return false;
    return stream.mFile.Seek(static_cast<int64_t>(stream.mBase + offset));
}

// Gives 0 also when the position is unknown or lies before the base, so 0 alone does not prove
// that the stream is at the pack's start.
uint64_t TellPackRelative(PackFileStream& stream) {
    int64_t at = stream.mFile.Tell();
    return at < 0 || static_cast<uint64_t>(at) < stream.mBase ? 0 : static_cast<uint64_t>(at) - stream.mBase;
}

// One Read may deliver less than asked, hence the loop. On failure part of `out` may be filled and
// the file position has moved on; zero bytes always succeed on an open stream.
bool ReadPackBytes(PackFileStream& stream, void* out, size_t n) {
    if (!stream.mOpen) return false;
    uint8_t* p = static_cast<uint8_t*>(out);
    size_t done = 0;
    while (done < n) {
        int64_t got = stream.mFile.Read(p + done, n - done);
        if (got <= 0) return false;
        done += static_cast<size_t>(got);
    }
    return true;
}

// The int result keeps byte 0xFF (255) apart from the failure value -1.
int ReadPackByte(PackFileStream& stream) {
    uint8_t b;
    return ReadPackBytes(stream, &b, 1) ? b : -1;
}

// Lowest byte first, whatever the machine's own order: 78 56 34 12 gives 0x12345678. `out` stays
// untouched on failure.
bool ReadFileWord32(PackFileStream& stream, uint32_t& out) {
    uint8_t b[4];
    if (!ReadPackBytes(stream, b, 4)) return false;
    out = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    return true;
}

// The low word comes first in the file.
bool ReadFileWord64(PackFileStream& stream, uint64_t& out) {
    uint32_t lo, hi;
    if (!ReadFileWord32(stream, lo) || !ReadFileWord32(stream, hi)) return false;
    out = uint64_t(hi) << 32 | lo;
    return true;
}

void ClosePackFile(PackFileStream& stream) {
    stream.mFile.Close();
    stream.mOpen = 0;
    stream.mBase = 0;
    stream.mLength = 0;
}
