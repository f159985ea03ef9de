// Reading one pack entry: stored or zlib, checked, and repaired from its
// parity trailer when one block is damaged.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "core/errors.h"
#include "core/object_tree.h"
#include "core/sjis_literal.h"
#include "platform/codecs/zlib_codec.h"
#include "resource/crc32.h"
#include "resource/pack_index.h"

namespace {

// The buffers come from malloc, so they must go back through free and not delete.
struct FreeDeleter {
    void operator()(uint8_t* p) const { std::free(p); }
};
using HeapBytes = std::unique_ptr<uint8_t, FreeDeleter>;

// The largest expansion a zlib stream can reach, with room for headers.
bool PlausibleInflation(uint32_t unpacked, uint32_t packed) {
    // Applied before the output buffer is allocated, so a damaged size field cannot ask for
    // gigabytes. Ten packed bytes allow at most 10 * 1032 + 1024 = 11344 unpacked ones.
    return uint64_t(unpacked) <= uint64_t(packed) * 1032 + 1024;
}

int Inflate(uint8_t* out, uint32_t unpacked, const uint8_t* in, uint32_t packed) {
    size_t produced = unpacked;
    int r = plat::ZlibUncompress(out, &produced, in, packed);
    // A short result would hand uninitialised bytes on: it is a data error.
    if (r == plat::kZlibOk && produced != unpacked) r = plat::kZlibDataError;
    return r;
}

}  // namespace

// Returns 0 when the bytes match their check, 1 after a repair and -1 when they stay damaged. The
// stream must stand directly behind the entry's data, because the trailer is read from there:
// block length, block count, two check bytes per block, then one parity block.
int VerifyRepairPackData(PackFileStream& stream, uint8_t* bytes, size_t n, uint32_t check,
                         std::string_view path) {
    if (MurmurHash2(bytes, n, 0) == check) return 0;
    uint32_t parityLength = 0, blockCount = 0;
    if (!ReadFileWord32(stream, parityLength) || parityLength != kRepairBlockBytes) return -1;
    // Rounded up, so one byte more than a full block counts as two blocks. Empty data gives 0 and
    // is refused below.
    uint64_t expectedBlocks = (uint64_t(n) + kRepairBlockBytes - 1) / kRepairBlockBytes;
    if (!ReadFileWord32(stream, blockCount) || blockCount == 0 || blockCount != expectedBlocks) return -1;
    std::vector<uint8_t> checks(size_t(blockCount) * 2);
    uint8_t parity[kRepairBlockBytes];
    if (!ReadPackBytes(stream, checks.data(), checks.size()) || !ReadPackBytes(stream, parity, sizeof parity)) {
        return -1;
    }
    std::string name(path);
    DebugTrace("", Sj(u8"[%s] ファイルに破損が見つかりました。修復を試みます。"), name);

    // XOR of all blocks as they are now, kept current while bytes are rebuilt.
    uint8_t all[kRepairBlockBytes] = {};
    uint8_t before[kRepairBlockBytes];
    // Folds all blocks onto one; a short last block acts as if it were filled up with zeros.
    for (size_t i = 0; i < n; ++i) all[i % kRepairBlockBytes] ^= bytes[i];
    std::memcpy(before, all, sizeof all);
    for (uint32_t j = 0; j < blockCount; ++j) {
        size_t start = size_t(j) * kRepairBlockBytes;
        size_t length = std::min<size_t>(kRepairBlockBytes, n - start);
        uint16_t stored = static_cast<uint16_t>(checks[2 * j] | checks[2 * j + 1] << 8);
        // Two stored bytes hold just the low half of the CRC, so a damaged block can match by
        // chance. The hash over the whole data after the loop has the last word.
        if ((Crc32(bytes + start, length) & 0xFFFF) == stored) continue;
        for (size_t k = 0; k < length; ++k) {
            if (parity[k] == before[k]) continue;
            uint8_t old = bytes[start + k];
            // all ^ old is the XOR of the other blocks, and parity turns that into the lost byte.
            // With blocks 5 and 3 the parity is 6; if the 5 was damaged to 4, all is 7 and 6 ^ 7 ^
            // 4 gives 5 again. Afterwards all[k] equals parity[k], so a second damaged block gets
            // its own byte back in this column: the parity restores one byte per column.
            uint8_t rebuilt = static_cast<uint8_t>(parity[k] ^ all[k] ^ old);
            bytes[start + k] = rebuilt;
            all[k] ^= static_cast<uint8_t>(old ^ rebuilt);
        }
    }
    if (MurmurHash2(bytes, n, 0) != check) return -1;
    DebugTrace("", Sj(u8"[%s] ファイルの修復に成功しました。"), name);
    return 1;
}

// Returns 0 on success, -2 for damaged data and -3 when the pack, its format or memory fails.
// mData and mSize are written only on success.
int ReadPackEntry(ResourceFile& record, std::string_view path) {
    std::string pathText(path);
    if (record.mPackNo < 0 || record.mPackNo >= g_packCount) {
        ReportError(901040, 1, pathText);
        return -3;
    }
    const std::string& packName = g_packNames[record.mPackNo];
    PackFileStream stream;
    if (OpenPackFile(stream, PackOpenPath(record.mPackNo)) != 0) {
        ReportError(901040, 1, packName);
        return -3;
    }
    auto damaged = [&] {
        ReportError(104100, 1, packName, pathText);
        return -2;
    };
    // The fixed part of an index entry: 1 + 4 + 4 + 8 + 4 bytes, read below in that order.
    uint8_t fields[21];
    if (!SeekPackRelative(stream, record.mEntryPos) || !ReadPackBytes(stream, fields, sizeof fields)) {
        return damaged();
    }
    core::ByteReader r(fields, sizeof fields);
    uint8_t compression = r.U8();
    uint32_t unpacked = r.U32();
    uint32_t packed = r.U32();
    uint64_t dataOffset = r.U64();
    uint32_t check = r.U32();
    if (compression > 1) {
        ReportError(901040, 1, packName);
        return -3;
    }
    uint32_t storedBytes = compression == 0 ? unpacked : packed;
    uint64_t room = stream.mLength - stream.mBase;
    // The offset is tested first, so room - dataOffset cannot wrap in the second test.
    if (dataOffset > room || storedBytes > room - dataOffset ||
        (compression == 1 && !PlausibleInflation(unpacked, packed)) || !SeekPackRelative(stream, dataOffset)) {
        return damaged();
    }
    // malloc(0) may return null, which would make an empty entry look like a lack of memory.
    HeapBytes data(static_cast<uint8_t*>(std::malloc(unpacked ? unpacked : 1)));
    if (!data) {
        ReportError(104030, 1, pathText);
        return -3;
    }
    if (compression == 0) {
        if (!ReadPackBytes(stream, data.get(), unpacked) ||
            VerifyRepairPackData(stream, data.get(), unpacked, check, path) < 0) {
            return damaged();
        }
    } else {
        HeapBytes source(static_cast<uint8_t*>(std::malloc(packed ? packed : 1)));
        if (!source) {
            ReportError(104030, 1, pathText);
            return -3;
        }
        if (!ReadPackBytes(stream, source.get(), packed)) return damaged();
        int z = Inflate(data.get(), unpacked, source.get(), packed);
        // For a compressed entry the check covers the packed bytes, and it is computed only after
        // zlib reports a data error. The read above left the stream at the trailer, where the
        // repair expects it.
        if (z == plat::kZlibDataError) {
            if (VerifyRepairPackData(stream, source.get(), packed, check, path) < 0) return damaged();
            z = Inflate(data.get(), unpacked, source.get(), packed);
            if (z == plat::kZlibDataError) return damaged();
        }
        if (z == plat::kZlibBufError) {
            ReportError(900040, 1, pathText);
            return -2;
        }
        if (z != plat::kZlibOk) {
            ReportError(106010, 1, pathText);
            return -2;
        }
    }
    // From here the record owns the buffer; every earlier return lets HeapBytes free it.
    record.mData = data.release();
    record.mSize = unpacked;
    return 0;
}
