// The load command's side of the save data: finding one record in a ".sd"
// file or a memory row, and restoring variables, groups, layer images and
// the memory rows from it. Every size, count and slot number is checked
// against the bytes actually there before anything is changed.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/byte_reader.h"
#include "core/companion_libraries.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "platform/files.h"
#include "platform/host.h"
#include "vm/command_ids.h"
#include "vm/save_data.h"
#include "vm/script_data.h"
#include "vm/variables.h"

namespace {

// Most a stored body can unpack to per stored byte (deflate's own limit is
// about 1032; Snappy's far lower): an unpacked length beyond it is a lie, and
// no buffer is made for it.
constexpr uint64_t kMaxExpansion = 1100;
// Lets a very small body pass the ratio test: 10 stored bytes may claim up to 10 * 1100 + 4096 =
// 15096.
constexpr uint64_t kExpansionSlack = 4096;

// Must be asked before a buffer of the claimed length is made. The 64-bit parameters keep the
// product from wrapping, even for a stored length near the 32-bit limit.
bool PlausibleUnpacked(uint64_t stored, uint64_t unpacked) {
    return unpacked <= stored * kMaxExpansion + kExpansionSlack;
}

void ShowLoadOutOfMemory() { ShowMessageBox("", Sj(u8"[Load]メモリ不足エラーです。")); }

void ShowDamagedFile(const char* filePath) {
    ShowMessageBox("",
                   Sj(u8"※不正セーブファイルの可能性※\r\n\r\n[%s]\r\n\r\n"
                      u8"このままこのセーブファイルを読み込むと、予期せぬ動作をおこなう恐れがあります。\r\n"
                      u8"読み込みを強制的に中断します。"),
                   filePath ? filePath : "");
}

// The command that declares variables of a type, named in 102120.
const char* DeclaringCommandName(uint8_t type) {
    switch (type) {
        case kVarInt: return CommandName(kCmdVarDeclareInt);
        case kVarReal: return CommandName(kCmdVarDeclareReal);
        case kVarText: return CommandName(kCmdVarDeclareString);
        // Reached when the target variable does not exist, so the 102120 report then carries an
        // empty command name.
        default: return "";
    }
}

// Checks a variable payload against variable id (and stores it when apply).
// Nothing is stored unless the whole payload has been checked.
int RestoreVar(uint32_t id, bool whole, std::span<const uint8_t> payload, int64_t element, const char* commandName,
               const char* filePath, bool apply) {
    // The payload is read in the order type, dimension count, one size per dimension, byte count
    // of the values, then the values. Each group of reads is followed by an ok() test before its
    // results are used.
    core::ByteReader r(payload);
    const uint32_t type = r.U32();
    const uint32_t dims = r.U32();
    if (!r.ok()) {
        ShowDamagedFile(filePath);
        return -1;
    }
    const VarRecord* v = FindVar(id);
    // A missing variable takes the type kVarUndefined. The range test and the type comparison
    // below turn that case away, and v is dereferenced after them without a null test, so both
    // must stay ahead of the size checks.
    const uint8_t targetType = v ? v->mType : kVarUndefined;
    if (type < kVarInt || type > kVarText) {
        ReportErrorCodeAt(900000, 1);
        return -1;
    }
    if (type != targetType) {
        ReportErrorAt(102120, 1, commandName, DeclaringCommandName(targetType));
        return -1;
    }
    // Has to come before the loop below, which writes one entry of sizes per stored dimension and
    // has room for kMaxVarDims of them.
    if (dims > kMaxVarDims) {
        ReportErrorCodeAt(900000, 1);
        return -1;
    }
    uint32_t sizes[kMaxVarDims] = {};
    for (uint32_t d = 0; d < dims; ++d) sizes[d] = r.U32();
    const uint32_t valueBytes = r.U32();
    if (!r.ok()) {
        ShowDamagedFile(filePath);
        return -1;
    }
    if (valueBytes > kMaxSavedValueBytes) {
        ReportErrorCodeAt(108070, 1);
        return -1;
    }
    // A whole array needs the same number of dimensions as the variable. A single element must
    // have been saved with none, so a saved array cannot be loaded into one element.
    if ((whole && dims != v->mDimCount) || (!whole && dims > 0)) {
        ReportErrorCodeAt(108080, 1);
        return -1;
    }
    int64_t count = 1, first = element;
    if (whole) {
        // Every extent must agree, not just the total: a saved 3 x 4 array is refused by a 4 x 3
        // variable although both hold 12 elements.
        for (uint32_t d = 0; d < dims; ++d) {
            if (sizes[d] != v->mSizes[d]) {
                ReportErrorCodeAt(108090, 1);
                return -1;
            }
        }
        count = v->mCount;
        first = 0;
    }
    // The reference's own evaluation has reported an element outside the variable.
    if (count <= 0 || !IsValidVarIndex(v, first) || !IsValidVarIndex(v, first + count - 1)) return -1;
    // Tested before the values are cut out of the payload, so the second reader below covers
    // exactly valueBytes bytes.
    if (valueBytes > r.remaining()) {
        ShowDamagedFile(filePath);
        return -1;
    }
    core::ByteReader values(r.Bytes(valueBytes));
    if (type != kVarText) {
        // Integers and reals both take 8 bytes each, so 12 elements need exactly 96 bytes; a
        // shorter or longer block is refused.
        if (static_cast<uint64_t>(valueBytes) != static_cast<uint64_t>(count) * 8) {
            ReportErrorCodeAt(108070, 1);
            return -1;
        }
        // For numbers the checking call ends here, when everything that could be refused has been
        // tested.
        if (!apply) return 0;
        for (int64_t i = 0; i < count; ++i) {
            if (type == kVarInt) {
                SetVarElementNumber(id, first + i, values.I64());
            } else {
                SetVarElementReal(id, first + i, values.F64());
            }
        }
        return 0;
    }
    // Texts are stored as a u32 length and that many bytes, so "abc" takes 7. Their lengths are
    // known only by walking them, hence two passes: the first checks every entry, the second walks
    // again and stores. A checking call returns after the first.
    for (int pass = 0; pass < 2; ++pass) {
        values.Seek(0);
        for (int64_t i = 0; i < count; ++i) {
            const uint32_t length = values.U32();
            if (!values.ok() || length > kMaxSavedText || length > values.remaining()) {
                ShowDamagedFile(filePath);
                return -1;
            }
            std::span<const uint8_t> text = values.Bytes(length);
            if (pass == 1) StoreLoadedText(id, first + i, reinterpret_cast<const char*>(text.data()), length);
        }
        if (!apply) return 0;
    }
    return 0;
}

// A file record's position after its table entry, or 0 after the report.
bool CheckHeader(uint32_t magic, uint32_t version, bool complete) {
    // An incomplete header gets the same report as a wrong magic, 108030. 108040 is left for a
    // file that has the right magic but another version than 480.
    if (!complete || magic != kSaveMagic) {
        ReportErrorCodeAt(108030, 1);
        return false;
    }
    if (version != kSaveVersion) {
        ReportErrorCodeAt(108040, 1);
        return false;
    }
    return true;
}

// Puts the word together from its lowest byte up, so it depends neither on alignment nor on the
// machine's byte order: 54 4B 53 44 gives 0x44534B54.
uint32_t Word(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

int DecompressSaveRecord(std::span<const uint8_t> in, uint32_t room, std::vector<uint8_t>& out, bool zlib) {
    // This may throw std::bad_alloc, which is not caught here; RestoreGroupFromSave calls from
    // inside its own try block. Callers should test the length for plausibility first.
    out.resize(room);
    // Goes in as the room available and comes back as the number of bytes written.
    size_t produced = room;
    int result;
    if (zlib) {
        // A library function that is not there counts as a failed decompression and ends in the
        // same message.
        result = g_zlibLibrary.uncompress ? g_zlibLibrary.uncompress(out.data(), &produced, in.data(), in.size()) : -1;
    } else {
        result = g_snappyLibrary.uncompress
                     ? g_snappyLibrary.uncompress(reinterpret_cast<const char*>(in.data()), in.size(),
                                                  reinterpret_cast<char*>(out.data()), &produced)
                     : -1;
    }
    if (result != 0 || produced > room) {
        out.clear();
        ShowMessageBox("", zlib ? "Uncompress Error." : "Snp Uncompress Error.");
        return -1;
    }
    // Fewer bytes than the record claimed are accepted here. The code that parses the payload then
    // finds it too short if something is missing.
    out.resize(produced);
    return 0;
}

int RestoreVarFromSave(uint32_t v, bool whole, std::span<const uint8_t> payload, int64_t element,
                       const char* commandName, const char* filePath) {
    // The first call only checks and makes any report; the second stores. A refused payload
    // therefore leaves the variable as it was.
    if (RestoreVar(v, whole, payload, element, commandName, filePath, false) != 0) return -1;
    return RestoreVar(v, whole, payload, element, commandName, filePath, true);
}

int RestoreGroupFromSave(std::span<const uint8_t> body, const char* commandName, const char* filePath) {
    struct Member {
        uint16_t id;
        std::vector<uint8_t> payload;
    };
    std::vector<Member> members;
    core::ByteReader r(body);
    try {
        // Members follow one another without a count, each a 12-byte header and its Snappy body,
        // until the bytes run out. An empty body restores nothing and succeeds.
        while (r.remaining() > 0) {
            // Passes over the kind byte and the byte after it; neither is examined for a member.
            r.Skip(2);
            const uint16_t id = r.U16();
            const uint32_t stored = r.U32();
            const uint32_t unpacked = r.U32();
            if (!r.ok() || stored > r.remaining()) {
                ShowDamagedFile(filePath);
                return -1;
            }
            std::span<const uint8_t> in = r.Bytes(stored);
            if (!PlausibleUnpacked(stored, unpacked)) {
                ShowLoadOutOfMemory();
                return -1;
            }
            Member m{id, {}};
            if (DecompressSaveRecord(in, unpacked, m.payload, false) != 0) return -1;
            // Each member is checked against its variable while none has been stored yet, so a bad
            // last member still leaves the earlier ones unchanged. The price is that all unpacked
            // payloads are held in memory together.
            if (RestoreVar(id, true, m.payload, 0, commandName, filePath, false) != 0) return -1;
            members.push_back(std::move(m));
        }
    } catch (const std::bad_alloc&) {
        ShowLoadOutOfMemory();
        return -1;
    }
    // Runs only when every member has passed. If a variable id occurs twice, the later member is
    // stored last and wins.
    for (const Member& m : members) RestoreVar(m.id, true, m.payload, 0, commandName, filePath, true);
    return 0;
}

int RestoreCGFromSave(ObjectNode* existing, const std::string& path, std::span<const uint8_t> payload) {
    core::ByteReader r(payload);
    // The payload is the u32 block size, the u32 pixel byte count, the 1680-byte block and then
    // the pixels, which so begin at offset 1688.
    if (r.U32() != kCgBlockBytes || !r.ok()) {
        ReportErrorCodeAt(108110, 1);
        return -1;
    }
    const uint32_t pixelBytes = r.U32();
    std::span<const uint8_t> block = r.Bytes(kCgBlockBytes);
    if (!r.ok()) {
        ReportErrorCodeAt(108110, 1);
        return -1;
    }
    const uint32_t width = Word(block.data() + kCgBlockWidthAt);
    const uint32_t height = Word(block.data() + kCgBlockHeightAt);
    // The comparison is unsigned, so a stored width that would be negative as a signed number is
    // also too large.
    if (width > static_cast<uint32_t>(CG_MAX_WIDTH)) {
        ShowMessageBox("", Sj(u8"ＣＧサイズが大きすぎます。X=%d, Y=%d"), static_cast<int32_t>(width),
                       static_cast<int32_t>(height));
        ReportErrorCode(100010, 1);
        return -1;
    }
    // The pixels must be exactly the stored size and all there.
    size_t bufferBytes = 0;
    // The product is computed in 64 bits and cannot wrap with the width limited above. A 640 x 480
    // image must state 1228800 bytes.
    if (static_cast<uint64_t>(width) * 4u * height != pixelBytes || pixelBytes > r.remaining() ||
        !CgBufferBytes(width, height, bufferBytes)) {
        ReportErrorCodeAt(108110, 1);
        return -1;
    }
    // The old layer is given up only at this point, after all checks. The pixel pointer leads into
    // the caller's payload, which must stay alive during the call.
    if (g_replaceLoadedLayer(existing, path.c_str(), static_cast<int32_t>(width), static_cast<int32_t>(height),
                             r.Bytes(pixelBytes).data()) != 0) {
        return -1;
    }
    g_lastFrameBase = plat::TimeMs();
    return 0;
}

int RestoreMemoryRows(std::span<const uint8_t> body) {
    // Rows are unpacked into this local copy first; the global rows are touched only after the
    // last one has decoded.
    std::vector<std::vector<uint8_t>> rows(kCollectedRowCount);
    core::ByteReader r(body);
    try {
        for (int i = 0; i < kCollectedRowCount; ++i) {
            const uint32_t length = r.U32();
            const uint32_t stored = r.U32();
            // Both lengths must be zero or neither. An empty row is thus just 8 zero bytes, and
            // 500 empty rows make a body of 4000 bytes.
            if (!r.ok() || stored > r.remaining() || (length == 0) != (stored == 0) ||
                !PlausibleUnpacked(stored, length)) {
                ShowMessageBox("", "Load Error.");
                return -1;
            }
            if (length == 0) continue;
            std::span<const uint8_t> in = r.Bytes(stored);
            rows[i].resize(length);
            size_t produced = length;
            if (!g_zlibLibrary.uncompress ||
                g_zlibLibrary.uncompress(rows[i].data(), &produced, in.data(), in.size()) != 0 || produced == 0) {
                ShowMessageBox("", "Load Error.");
                return -1;
            }
            rows[i].resize(produced);
        }
    } catch (const std::bad_alloc&) {
        ShowMessageBox("", "Load Error.");
        return -1;
    }
    // Row 500 is not part of the collection and keeps its contents.
    for (int i = 0; i < kCollectedRowCount; ++i) {
        MemorySaveRow& row = g_memorySaveRows[i];
        row.mReadPos = 0;
        row.mLength = rows[i].size();
        // An empty row still had its length and read position reset above; its buffer stays for
        // later use.
        if (row.mLength == 0) continue;
        if (row.mBuffer.size() < row.mLength) row.mBuffer.resize(row.mLength);
        std::memcpy(row.mBuffer.data(), rows[i].data(), row.mLength);
    }
    return 0;
}

int ReadSaveFileRecord(const std::string& path, const std::string& fileName, uint32_t s, LoadedRecord& rec,
                       bool& rowsRestored, const char* commandName, const char* fileParamName,
                       const char* slotParamName) {
    // Tells the caller which result it got: when this becomes true, rec has not been filled. It is
    // set before the rows are decoded, so it can be true along with a result of -1.
    rowsRestored = false;
    plat::File file;
    if (!file.Open(path, plat::OpenMode::Read)) {
        ReportErrorAt(102100, 1, commandName, fileParamName, fileName.c_str());
        return -1;
    }
    const int64_t size = file.Size();
    uint8_t head[16] = {};
    const bool complete = size >= static_cast<int64_t>(kSaveHeaderBytes) && file.ReadAt(0, head, sizeof head);
    if (!CheckHeader(Word(head), Word(head + 4), complete)) return -1;
    uint8_t word[4] = {};
    // The slot range is tested before the offset is used. Slot 1 has its entry at 16 and slot 1024
    // at 4108, the last word before the records.
    if (s < 1 || s > kSaveSlotCount || !file.ReadAt(12 + 4 * s, word, 4) || Word(word) == 0) {
        ReportErrorAt(102110, 1, commandName, slotParamName);
        return -1;
    }
    const uint64_t at = Word(word);
    uint8_t header[kSaveRecordHeader] = {};
    // The position is held in 64 bits, so a huge table entry cannot wrap past this test. A record
    // at 4112 needs a file of at least 4128 bytes; the extra 4 skip the slot number.
    if (at + 4 + kSaveRecordHeader > static_cast<uint64_t>(size) || !file.ReadAt(at + 4, header, sizeof header)) {
        ReportErrorCodeAt(108030, 1);
        return -1;
    }
    const uint32_t stored = Word(header + 4);
    const uint32_t unpacked = Word(header + 8);
    const uint64_t bodyAt = at + 4 + kSaveRecordHeader;
    // Cannot go below zero, because the test above has shown that the whole record header lies
    // inside the file.
    const uint64_t available = static_cast<uint64_t>(size) - bodyAt;
    if (s == kSaveSlotCount) {
        // A short or damaged collection is refused by the row walk.
        rowsRestored = true;
        std::vector<uint8_t> body;
        try {
            // Takes no more than the file still holds, so a false stored length cannot ask for a
            // larger buffer.
            body.resize(static_cast<size_t>(std::min<uint64_t>(stored, available)));
        } catch (const std::bad_alloc&) {
            ShowMessageBox("", "Load Error.");
            return -1;
        }
        // After a failed read the body is emptied, and the row walk then fails at the first row
        // with its usual message.
        if (!body.empty() && !file.ReadAt(bodyAt, body.data(), body.size())) body.clear();
        return RestoreMemoryRows(body);
    }
    if (stored > available) {
        ReportErrorCodeAt(108030, 1);
        return -1;
    }
    if (!PlausibleUnpacked(stored, unpacked)) {
        ShowLoadOutOfMemory();
        return -1;
    }
    // The fields are set before the body is read, so rec is meaningful only when the result is 0.
    rec.mKind = header[0];
    rec.mVarId = static_cast<uint16_t>(header[2] | (header[3] << 8));
    rec.mUnpacked = unpacked;
    try {
        rec.mBody.resize(stored);
    } catch (const std::bad_alloc&) {
        ShowLoadOutOfMemory();
        return -1;
    }
    if (stored && !file.ReadAt(bodyAt, rec.mBody.data(), stored)) {
        ReportErrorCodeAt(108030, 1);
        return -1;
    }
    return 0;
}

int ReadSaveRowRecord(int r, uint32_t s, LoadedRecord& rec, const char* commandName, const char* slotParamName) {
    // Unlike the file reader, this one has no special case for slot 1024, so the memory rows are
    // never restored from here.
    if (r < 0 || r >= kMemorySaveRowCount) {
        ReportErrorCodeAt(900000, 1);
        return -1;
    }
    MemorySaveRow& row = g_memorySaveRows[r];
    core::ByteReader reader(row.mBuffer.data(), std::min(row.mLength, row.mBuffer.size()));
    const uint32_t magic = reader.U32();
    const uint32_t version = reader.U32();
    // A row never written has no magic.
    if (!CheckHeader(magic, version, reader.ok() && reader.size() >= kSaveHeaderBytes)) return -1;
    // A slot number out of range is replaced by 0, which keeps the seek inside the header. The
    // word read there is not used, as the test below refuses the slot.
    reader.Seek(12 + 4 * static_cast<size_t>(s < 1 || s > kSaveSlotCount ? 0 : s));
    const uint32_t at = reader.U32();
    if (s < 1 || s > kSaveSlotCount || at == 0) {
        ReportErrorAt(102110, 1, commandName, slotParamName);
        return -1;
    }
    reader.Seek(at);
    reader.Skip(4);
    rec.mKind = reader.U8();
    reader.Skip(1);
    rec.mVarId = reader.U16();
    const uint32_t stored = reader.U32();
    const uint32_t unpacked = reader.U32();
    // One test covers the seek to the table's position and all header reads, so nothing read since
    // then may be relied on before it.
    if (!reader.ok() || stored > reader.remaining()) {
        ReportErrorCodeAt(108030, 1);
        return -1;
    }
    if (!PlausibleUnpacked(stored, unpacked)) {
        ShowMessageBox("", Sj(u8"[Load]メモリ不足エラーです。VAL_ID=%d :%u, %u"), static_cast<int32_t>(s), stored,
                       unpacked);
        return -1;
    }
    rec.mUnpacked = unpacked;
    std::span<const uint8_t> body = reader.Bytes(stored);
    // The body is copied, so rec stays valid when the row is rewritten later.
    rec.mBody.assign(body.begin(), body.end());
    row.mReadPos = reader.pos();
    return 0;
}
