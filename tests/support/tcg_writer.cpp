/*
 * Packs the rows of a BGRA image as two separate parts and puts them behind a fixed-size header.
 * MakeTcg packs both parts before it fills the header, because the packed sizes recorded there are
 * known only then. PatchTcgField and TcgField write and read the same little-endian form, so a
 * test can also alter or check single fields of a finished file.
 */
#include "support/tcg_writer.h"

#include <zlib.h>

#include <cstring>

#include "platform/codecs/snappy_codec.h"

namespace support {

namespace {

Bytes PackPart(const uint8_t* rows, size_t bytes, int32_t width, int32_t compression) {
    switch (compression) {
        case kTcgZlib: {
            // `room` goes in as the worst-case size and comes back as the real one, to which the
            // buffer is then cut.
            uLongf room = compressBound(static_cast<uLong>(bytes));
            Bytes out(room);
            compress2(out.data(), &room, rows, static_cast<uLong>(bytes), 6);
            out.resize(room);
            return out;
        }
        case kTcgSnappy: {
            size_t room = plat::SnappyCompressedLength(bytes);
            Bytes out(room);
            plat::SnappyCompress(reinterpret_cast<const char*>(rows), bytes, reinterpret_cast<char*>(out.data()), &room);
            out.resize(room);
            return out;
        }
        case kTcgWebp: {
            // WebP needs the part's own height, which follows from 4 bytes a pixel: 200 bytes at
            // width 10 are 5 rows. A width of 0 gives 0 instead of dividing by it.
            const int32_t h = width > 0 ? static_cast<int32_t>(bytes / (static_cast<size_t>(width) * 4)) : 0;
            return EncodeWebp(Bytes(rows, rows + bytes), width, h, true);
        }
        default:
            return Bytes(rows, rows + bytes);
    }
}

}  // namespace

// The four bytes from `offset` on must already exist, as the file is never grown here.
void PatchTcgField(Bytes& file, size_t offset, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

int32_t TcgField(const Bytes& file, size_t offset) {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(file[offset + i]) << (8 * i);
    return static_cast<int32_t>(v);
}

Bytes MakeTcg(const Bytes& bgra, int32_t width, int32_t height, int32_t compression, int32_t splitRow) {
    // An odd height gives the extra row to part 2: 5 rows split into 2 and 3.
    if (splitRow < 0) splitRow = height / 2;
    const size_t stride = static_cast<size_t>(width) * 4;
    const size_t split = stride * static_cast<size_t>(splitRow);
    const size_t total = stride * static_cast<size_t>(height);
    const Bytes part1 = PackPart(bgra.data(), split, width, compression);
    const Bytes part2 = PackPart(bgra.data() + split, total - split, width, compression);
    Bytes file(kTcgHeaderBytes, 0);
    // The fourth byte copied is the string's terminator, which fills the header up to the width at
    // offset 4.
    std::memcpy(file.data(), "TCG", 4);
    PatchTcgField(file, kTcgWidthAt, width);
    PatchTcgField(file, kTcgHeightAt, height);
    PatchTcgField(file, kTcgCompressionAt, compression);
    PatchTcgField(file, kTcgPart1UnpackedAt, static_cast<int32_t>(split));
    PatchTcgField(file, kTcgPart1PackedAt, static_cast<int32_t>(part1.size()));
    PatchTcgField(file, kTcgPart2UnpackedAt, static_cast<int32_t>(total - split));
    PatchTcgField(file, kTcgPart2PackedAt, static_cast<int32_t>(part2.size()));
    file.insert(file.end(), part1.begin(), part1.end());
    file.insert(file.end(), part2.begin(), part2.end());
    return file;
}

}  // namespace support
