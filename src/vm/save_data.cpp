// The save command's side of the save data: preparing slots, collecting the
// memory rows, and writing rows and ".sd" files.
#include "vm/save_data.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "core/companion_libraries.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "core/utilities.h"
#include "platform/files.h"
#include "vm/script_data.h"
#include "vm/system_variables.h"
#include "vm/variables.h"

// Slot number s, counted from 1, lives at index s - 1, and empty data means not prepared. The last
// slot also receives the collected memory rows.
SaveSlot g_saveSlots[kSaveSlotCount];
// Each used row holds a complete file image in memory. mLength counts its valid bytes, 0 marks an
// unused row, and the buffer may be longer than mLength.
MemorySaveRow g_memorySaveRows[kMemorySaveRowCount];
// Shared by the payload builders, each of which overwrites it, so a payload must be compressed
// before the next one is built.
std::vector<uint8_t> g_saveScratch;

namespace {

constexpr size_t kScratchMinimum = 1u << 20;
constexpr uint8_t kRecordFormat = 1;

// Little-endian whatever the machine: 0x01020304 is stored as 04 03 02 01. The four bytes must
// already exist, as nothing is grown here.
void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
    out[at + 2] = static_cast<uint8_t>(v >> 16);
    out[at + 3] = static_cast<uint8_t>(v >> 24);
}
void Append32(std::vector<uint8_t>& out, uint32_t v) {
    out.resize(out.size() + 4);
    Put32(out, out.size() - 4, v);
}
void Append64(std::vector<uint8_t>& out, uint64_t v) {
    Append32(out, static_cast<uint32_t>(v));
    Append32(out, static_cast<uint32_t>(v >> 32));
}
void AppendBytes(std::vector<uint8_t>& out, const void* bytes, size_t n) {
    // The test for 0 lets AppendText pass a null pointer together with length 0.
    if (n) out.insert(out.end(), static_cast<const uint8_t*>(bytes), static_cast<const uint8_t*>(bytes) + n);
}
// The caller checks that four bytes are there. The casts come before the shifts because a byte of
// 0x80 or more shifted by 24 would not fit a signed int.
uint32_t Get32(std::span<const uint8_t> in, size_t at) {
    return static_cast<uint32_t>(in[at]) | (static_cast<uint32_t>(in[at + 1]) << 8) |
           (static_cast<uint32_t>(in[at + 2]) << 16) | (static_cast<uint32_t>(in[at + 3]) << 24);
}

void ShowOutOfMemory() { ShowMessageBox("", Sj(u8"メモリ不足です.")); }
void ShowCompressError() { ShowMessageBox("", Sj(u8"圧縮エラー.")); }

// The scratch buffer holds a payload of n bytes; it never shrinks below 1 MiB.
void ResetScratch(size_t expected) {
    g_saveScratch.clear();
    g_saveScratch.reserve(std::max(expected, kScratchMinimum));
}

// --- payloads -------------------------------------------------------------------

void AppendText(std::vector<uint8_t>& out, const char* text) {
    // A null text is stored like an empty one, as a length word of 0.
    size_t len = text ? std::strlen(text) : 0;
    Append32(out, static_cast<uint32_t>(len));
    AppendBytes(out, text, len);
}

// Reals are stored by bit pattern, not converted: 1.0 becomes 0x3FF0000000000000. Any other
// numeric type, or a missing variable, goes through the integer reader.
uint64_t NumberBits(const VarRecord* v, uint32_t id, int64_t index) {
    if (v && v->mType == kVarReal) {
        double d = GetVarElementReal(id, index);
        uint64_t bits;
        std::memcpy(&bits, &d, sizeof bits);
        return bits;
    }
    return static_cast<uint64_t>(GetVarElementInt(id, index));
}

// The variable payload of one element or the whole array into the scratch buffer.
void BuildVarPayload(uint32_t id, int64_t element, bool whole) {
    const VarRecord* v = FindVar(id);
    const uint8_t type = v ? v->mType : 0;
    const bool text = type == kVarText;
    // A missing variable still gives one element, with type 0 and no dimensions.
    const int64_t count = whole && v ? v->mCount : 1;
    const int64_t first = whole ? 0 : element;
    // Just a reservation: texts may need more than 8 bytes an element, and the buffer then grows
    // by itself.
    ResetScratch(static_cast<size_t>(count) * 8 + 48);
    std::vector<uint8_t>& out = g_saveScratch;
    Append32(out, type);
    const uint32_t dims = whole && v ? v->mDimCount : 0;
    Append32(out, dims);
    for (uint32_t d = 0; d < dims; ++d) Append32(out, v->mSizes[d]);
    // The length of the element data is not known yet for texts, so a zero word holds its place
    // and is filled in at the end.
    const size_t lengthAt = out.size();
    Append32(out, 0);
    for (int64_t i = first; i < first + count; ++i) {
        if (text) {
            AppendText(out, GetVarElementText(id, i));
        } else {
            Append64(out, NumberBits(v, id, i));
        }
    }
    // The word counts the bytes behind itself. For a one-dimensional array of 3 integers it sits
    // at 12, the data ends at 40, and 40 - 12 - 4 = 24 is stored.
    Put32(out, lengthAt, static_cast<uint32_t>(out.size() - lengthAt - 4));
}

// The image payload: 1680, the pixel byte count, the stored record block and
// the pixels without the spare row.
bool BuildImagePayload(const CGRecord* cg) {
    // Computed in 64 bits so a large image cannot wrap before the limit test; 640 x 480 gives
    // 1228800 bytes.
    const uint64_t pixelBytes = static_cast<uint64_t>(cg->mWidth) * 4u * static_cast<uint64_t>(cg->mHeight);
    // Leaves room for the record block and the size words, so the whole payload still fits a
    // 32-bit length.
    if (pixelBytes > UINT32_MAX - 2 * kCgBlockBytes) return false;
    ResetScratch(static_cast<size_t>(pixelBytes) + kCgBlockBytes + 8);
    std::vector<uint8_t>& out = g_saveScratch;
    Append32(out, static_cast<uint32_t>(kCgBlockBytes));
    Append32(out, static_cast<uint32_t>(pixelBytes));
    // Only the size is read back; the rest of the block stays zero.
    const size_t block = out.size();
    out.resize(block + kCgBlockBytes, 0);
    Put32(out, block + kCgBlockWidthAt, static_cast<uint32_t>(cg->mWidth));
    Put32(out, block + kCgBlockHeightAt, static_cast<uint32_t>(cg->mHeight));
    AppendBytes(out, cg->mImage, static_cast<size_t>(pixelBytes));
    return true;
}

// Appends {kind, 1, id, L, U, compressed scratch} to a slot. False after the
// compression message.
bool AppendCompressedRecord(std::vector<uint8_t>& slot, SaveKind kind, uint16_t id) {
    const std::vector<uint8_t>& in = g_saveScratch;
    if (in.size() > UINT32_MAX) {
        ShowOutOfMemory();
        return false;
    }
    // Remembers where the record starts, so a failure can cut the slot back to what it held
    // before.
    const size_t at = slot.size();
    size_t room;
    if (kind == SaveKind::Image) {
        // zlib gets a fifth more than the input as room for data that does not shrink; for the
        // other kinds the library states its own bound.
        room = in.size() * 12 / 10;
    } else {
        if (!g_snappyLibrary.compressedLength || !g_snappyLibrary.compress) {
            ShowCompressError();
            return false;
        }
        room = g_snappyLibrary.compressedLength(in.size());
    }
    slot.resize(at + kSaveRecordHeader + room);
    slot[at] = static_cast<uint8_t>(kind);
    slot[at + 1] = kRecordFormat;
    slot[at + 2] = static_cast<uint8_t>(id);
    slot[at + 3] = static_cast<uint8_t>(id >> 8);
    // Taken after the resize, which may have moved the buffer.
    uint8_t* dest = slot.data() + at + kSaveRecordHeader;
    // Passed in as the room available; the compressor overwrites it with the bytes it produced.
    size_t stored = room;
    bool ok;
    if (kind == SaveKind::Image) {
        // A missing zlib function counts as a failed compression and ends in the same message.
        ok = g_zlibLibrary.compress2 && g_zlibLibrary.compress2(dest, &stored, in.data(), in.size(), 9) == 0;
    } else {
        ok = g_snappyLibrary.compress(reinterpret_cast<const char*>(in.data()), in.size(),
                                      reinterpret_cast<char*>(dest), &stored) == 0;
    }
    if (!ok || stored > room || stored > UINT32_MAX) {
        slot.resize(at);
        ShowCompressError();
        return false;
    }
    Put32(slot, at + 4, static_cast<uint32_t>(stored));
    Put32(slot, at + 8, static_cast<uint32_t>(in.size()));
    // Gives up the unused room, so the next record of a group follows directly.
    slot.resize(at + kSaveRecordHeader + stored);
    return true;
}

// Appends the prepared slots a..b (that hold data) to a file image as
// {slot, data}, each table entry pointing at its slot word. Returns the count.
uint32_t AppendSlots(std::vector<uint8_t>& image, uint32_t a, uint32_t b, const std::vector<bool>* skip) {
    uint32_t written = 0;
    for (uint32_t s = a; s <= b; ++s) {
        const std::vector<uint8_t>& data = g_saveSlots[s - 1].mData;
        if (data.empty() || (skip && (*skip)[s - 1])) continue;
        // The entry is set before the append, when the image size is still the position of the
        // slot word. Slot 1's entry is at byte 16, slot 2's at 20.
        Put32(image, 12 + 4 * s, static_cast<uint32_t>(image.size()));
        Append32(image, s);
        AppendBytes(image, data.data(), data.size());
        ++written;
    }
    return written;
}

// The header is magic, version, record count and slot count, then the table from byte 16. Zero
// entries mean that the slot has no record.
std::vector<uint8_t> NewFileImage() {
    std::vector<uint8_t> image(kSaveHeaderBytes, 0);
    Put32(image, 0, kSaveMagic);
    Put32(image, 4, kSaveVersion);
    Put32(image, 12, kSaveSlotCount);
    return image;
}

void ReportCreateFailure(const char* commandName, const std::string& name, int error) {
    // Numbers past the table have no text of their own.
    const char* text = error >= 0 && error < kErrnoTextCount && g_errnoTexts[error] ? g_errnoTexts[error] : "";
    ReportErrorAt(102140, 1, commandName, name.c_str(), static_cast<int32_t>(error), text);
}

// The rewrite of an existing file: each old record whose slot is prepared is
// replaced in place, every other copied, the new slots appended. The old
// image is checked whole before anything is written. -1 after the report.
int RewriteImage(std::span<const uint8_t> old, std::vector<uint8_t>& image) {
    // The old count and table come along with the header, so entries not touched below keep their
    // values. The caller has checked that the old image is at least this long.
    image.assign(old.begin(), old.begin() + kSaveHeaderBytes);
    std::vector<bool> done(kSaveSlotCount, false);
    size_t pos = kSaveHeaderBytes;
    while (pos < old.size()) {
        // 16 bytes are the slot word plus the start of the record up to the end of its two length
        // words; less cannot be read as a record.
        if (old.size() - pos < 16) {
            ReportErrorCodeAt(108030, 1);
            return -1;
        }
        const uint32_t s = Get32(old, pos);
        if (s < 1 || s > kSaveSlotCount) {
            ShowMessageBox("", Sj(u8"( DNO = %d ) 不正なDNO番号を検出しました。"), static_cast<int32_t>(s));
            return -1;
        }
        // The stored length lies 4 bytes into the record, thus 8 after pos. A value of 100 makes a
        // step of 116 bytes. The 64-bit sum cannot wrap for lengths near the 32-bit limit.
        const uint64_t length = 16ull + Get32(old, pos + 8);
        if (length > old.size() - pos) {
            ReportErrorCodeAt(108030, 1);
            return -1;
        }
        // Copied records need a new entry as well, because a replacement of another size shifts
        // everything behind it.
        Put32(image, 12 + 4 * s, static_cast<uint32_t>(image.size()));
        const std::vector<uint8_t>& data = g_saveSlots[s - 1].mData;
        if (!data.empty() && !done[s - 1]) {
            Append32(image, s);
            AppendBytes(image, data.data(), data.size());
            done[s - 1] = true;
        } else {
            AppendBytes(image, old.data() + pos, static_cast<size_t>(length));
        }
        pos += static_cast<size_t>(length);
    }
    const uint32_t added = AppendSlots(image, 1, kSaveSlotCount, &done);
    // Replaced records were already in the old count, so it grows by the appended ones alone.
    if (added) Put32(image, 8, Get32(image, 8) + added);
    return 0;
}

}  // namespace

// Until another hook is installed, a call changes nothing and returns -1.
ReplaceLoadedLayerHook g_replaceLoadedLayer = [](ObjectNode*, const char*, int32_t, int32_t, const uint8_t*) {
    return -1;
};

// k is an index from 0, not a slot number, and values out of range are ignored. Swapping with an
// empty vector gives the memory back, which clear() would not promise.
void FreeSaveSlots(int k) {
    if (k == -1) {
        for (SaveSlot& slot : g_saveSlots) std::vector<uint8_t>().swap(slot.mData);
        return;
    }
    if (k >= 0 && k < static_cast<int>(kSaveSlotCount)) std::vector<uint8_t>().swap(g_saveSlots[k].mData);
}

void ClearMemorySaveRows() {
    for (MemorySaveRow& row : g_memorySaveRows) row = MemorySaveRow{};
}

void ResetSaveDataForTests() {
    FreeSaveSlots(-1);
    ClearMemorySaveRows();
    std::vector<uint8_t>().swap(g_saveScratch);
}

const char* GetVarElementText(uint32_t id, int64_t index) {
    const VarRecord* v = FindVar(id);
    if (!IsValidVarIndex(v, index) || v->mType != kVarText) return nullptr;
    // The value of a system variable is fetched when asked for and stored in its element first, so
    // the pointer returned below is into the variable's storage and not into the local buffer.
    if (id < kFirstUserVarId) {
        char buffer[4096];
        size_t length = GetSysVarString(id, buffer, index);
        // The length is limited to 4095, so the terminator stays inside the buffer even when a
        // longer length is returned.
        buffer[std::min(length, sizeof buffer - 1)] = 0;
        SetVarElementString(id, index, buffer);
    }
    return index < v->mTextCount && v->mTexts ? v->mTexts[index] : nullptr;
}

int StoreLoadedText(uint32_t id, int64_t element, const char* text, size_t length) {
    const VarRecord* v = FindVar(id);
    // A bad variable or index fails without a report from here; a wrong type is reported.
    if (!IsValidVarIndex(v, element)) return -1;
    if (v->mType != kVarText) {
        ReportErrorCodeAt(101140, 1);
        return -1;
    }
    return SetVarElementText(id, element, text, length);
}

int PrepareSaveSlot(uint32_t s, const SaveSource& source, const char* commandName, const char* slotParamName) {
    if (s < 1 || s > kSaveSlotCount) {
        ReportErrorCodeAt(900000, 1);
        return -1;
    }
    SaveSlot& slot = g_saveSlots[s - 1];
    // A prepared slot is never overwritten by this function: it must first be written out or
    // discarded.
    if (!slot.mData.empty()) {
        ReportErrorAt(102170, 1, commandName, slotParamName, static_cast<int64_t>(s));
        return -1;
    }
    try {
        // Built aside and moved into the slot at the very end, so every failure on the way leaves
        // the slot empty.
        std::vector<uint8_t> data;
        if (source.mGroupType) {
            // Space for the group's own header comes first; its lengths are filled in once all the
            // members are appended. A group without matching variables keeps just this header,
            // with both lengths 0.
            data.resize(kSaveRecordHeader, 0);
            data[0] = static_cast<uint8_t>(SaveKind::Group);
            data[1] = kRecordFormat;
            uint64_t unpacked = 0;
            for (int32_t id = 0; id < g_varCount; ++id) {
                const VarRecord& v = g_varTable[id];
                if (v.mType != source.mGroupType || v.mClass != source.mGroupClass) continue;
                BuildVarPayload(static_cast<uint32_t>(id), 0, true);
                if (!AppendCompressedRecord(data, SaveKind::Variable, static_cast<uint16_t>(id))) return -1;
                // Counts each member as it would stand uncompressed, header and payload. The
                // scratch buffer still holds that member's payload at this point.
                unpacked += kSaveRecordHeader + g_saveScratch.size();
            }
            if (data.size() - kSaveRecordHeader > UINT32_MAX || unpacked > UINT32_MAX) {
                ShowOutOfMemory();
                return -1;
            }
            Put32(data, 4, static_cast<uint32_t>(data.size() - kSaveRecordHeader));
            Put32(data, 8, static_cast<uint32_t>(unpacked));
        } else if (source.mImage) {
            if (!BuildImagePayload(source.mImage)) {
                ShowOutOfMemory();
                return -1;
            }
            if (!AppendCompressedRecord(data, SaveKind::Image, 0)) return -1;
        } else {
            BuildVarPayload(source.mVarId, source.mElement, source.mWhole);
            if (!AppendCompressedRecord(data, SaveKind::Variable, static_cast<uint16_t>(source.mVarId))) return -1;
        }
        slot.mData = std::move(data);
    } catch (const std::bad_alloc&) {
        ShowOutOfMemory();
        return -1;
    }
    return 0;
}

// Packs the rows into the last slot, replacing what it held. On failure that slot is emptied, so
// an earlier collection does not survive a failed one.
int CollectMemoryRows() {
    std::vector<uint8_t>& slot = g_saveSlots[kSaveSlotCount - 1].mData;
    try {
        std::vector<uint8_t> data(kSaveRecordHeader, 0);
        data[1] = kRecordFormat;
        uint64_t stored = 0, unpacked = 0;
        for (int r = 0; r < kCollectedRowCount; ++r) {
            const MemorySaveRow& row = g_memorySaveRows[r];
            const size_t at = data.size();
            // An unused row still takes two zero words, its length and its stored length, so a
            // row's place in the sequence gives its number.
            if (row.mLength == 0) {
                data.resize(at + 8, 0);
                stored += 8;
                unpacked += 8;
                continue;
            }
            size_t room = row.mLength * 12 / 10;
            data.resize(at + 8 + room);
            size_t produced = room;
            // Level 1 favours speed over size, while images are packed with level 9.
            int z = g_zlibLibrary.compress2
                        ? g_zlibLibrary.compress2(data.data() + at + 8, &produced, row.mBuffer.data(), row.mLength, 1)
                        : -1;
            if (z != 0 || produced > room || row.mLength > UINT32_MAX) {
                // Nothing half-written stays behind to be saved later.
                std::vector<uint8_t>().swap(slot);
                ShowCompressError();
                return -1;
            }
            Put32(data, at, static_cast<uint32_t>(row.mLength));
            Put32(data, at + 4, static_cast<uint32_t>(produced));
            data.resize(at + 8 + produced);
            // Both totals include the two length words before each row; stored counts the
            // compressed bytes and unpacked the original ones.
            stored += 8 + produced;
            unpacked += 8 + row.mLength;
        }
        if (stored > UINT32_MAX || unpacked > UINT32_MAX) {
            std::vector<uint8_t>().swap(slot);
            ShowCompressError();
            return -1;
        }
        Put32(data, 4, static_cast<uint32_t>(stored));
        Put32(data, 8, static_cast<uint32_t>(unpacked));
        slot = std::move(data);
    } catch (const std::bad_alloc&) {
        std::vector<uint8_t>().swap(slot);
        ShowOutOfMemory();
        return -1;
    }
    return 0;
}

// r must be a valid row index; it is not checked here. The last slot is left out, so collected
// rows never end up inside a row.
int WriteSaveRow(int r) {
    MemorySaveRow& row = g_memorySaveRows[r];
    size_t room = kSaveHeaderBytes;
    for (uint32_t s = 1; s < kSaveSlotCount; ++s) {
        // The extra 4 bytes are the slot word AppendSlots puts before the data.
        if (!g_saveSlots[s - 1].mData.empty()) room += g_saveSlots[s - 1].mData.size() + 4;
    }
    room = std::max(room, kMinRowRoom);
    try {
        // The image is completed before the row is touched, so running out of memory leaves the
        // row's old content and length in place.
        std::vector<uint8_t> image = NewFileImage();
        image.reserve(room);
        Put32(image, 8, AppendSlots(image, 1, kSaveSlotCount - 1, nullptr));
        // The buffer grows but never shrinks here; mLength, set below, tells how much of it
        // counts.
        if (row.mBuffer.size() < room) row.mBuffer.resize(room);
        std::memcpy(row.mBuffer.data(), image.data(), image.size());
        row.mLength = image.size();
    } catch (const std::bad_alloc&) {
        ShowOutOfMemory();
        return -1;
    }
    FreeSaveSlots(-1);
    return 0;
}

void CreateSaveFolder(const std::string& folder) { plat::CreateFolderPath(folder); }

// Creates a new file, appends to an existing one, or rewrites it when a prepared slot already has
// a record there. The image is completed in memory first, so a damaged old file is reported before
// the disk is touched.
int WriteSaveFile(const std::string& path, const std::string& name, const char* commandName) {
    std::vector<uint8_t> image;
    try {
        std::vector<uint8_t> old;
        const bool exists = plat::PathExists(path);
        if (exists && !plat::ReadWholeFile(path, old)) {
            // A file that is there but cannot be read is never replaced.
            ReportCreateFailure(commandName, name, EACCES);
            return -1;
        }
        if (!exists) {
            CreateSaveFolder(g_saveFolder);
            image = NewFileImage();
            Put32(image, 8, AppendSlots(image, 1, kSaveSlotCount, nullptr));
        } else {
            // A file too short for its table is no save file either.
            if (old.size() < kSaveHeaderBytes || Get32(old, 0) != kSaveMagic) {
                ReportErrorCodeAt(108030, 1);
                return -1;
            }
            if (Get32(old, 4) != kSaveVersion) {
                ReportErrorCodeAt(108040, 1);
                return -1;
            }
            bool present = false;
            for (uint32_t s = 1; s <= kSaveSlotCount && !present; ++s) {
                // A slot collides when it is prepared and its table entry in the file is not 0.
                // One collision is enough to need the rewrite.
                present = !g_saveSlots[s - 1].mData.empty() && Get32(old, 12 + 4 * s) != 0;
            }
            if (present) {
                if (RewriteImage(old, image) != 0) return -1;
            } else {
                // Without a collision the old bytes stay as they are, and just the table, the
                // count and the end of the image change.
                image = std::move(old);
                Put32(image, 8, Get32(image, 8) + AppendSlots(image, 1, kSaveSlotCount, nullptr));
            }
        }
    } catch (const std::bad_alloc&) {
        ReportErrorCode(100010, 1);
        return -1;
    }
    // Table entries are 32-bit positions, so a larger image could not be addressed.
    if (image.size() > UINT32_MAX) {
        ReportErrorCode(100010, 1);
        return -1;
    }
    if (int error = plat::WriteFileReplacing(path, image); error != 0) {
        ReportCreateFailure(commandName, name, error);
        return -1;
    }
    // Freed only after the write has succeeded; after a failure the slots remain prepared and the
    // save can be repeated.
    FreeSaveSlots(-1);
    return 0;
}

std::string NormalizeSaveName(const char* text) {
    std::string name = text ? text : "";
    LowerCasePath(name);
    for (size_t i = 0; i < name.size(); ++i) {
        // Skips both bytes of a double-byte character, so that its trail byte is not taken for a
        // separator.
        if (IsLeadByte(static_cast<uint8_t>(name[i])) && i + 1 < name.size()) {
            ++i;
        } else if (name[i] == '/') {
            name[i] = '\\';
        }
    }
    return name;
}

// An empty result means that the name was refused and reported. The 32-byte limit applies to the
// name as given, before ".sd" is added.
std::string SaveFilePath(const std::string& name, const char* commandName) {
    if (name.size() > 32) {
        ReportErrorAt(102160, 1, commandName, name.c_str());
        return {};
    }
    for (size_t i = 0; i < name.size(); ++i) {
        // In Shift-JIS a trail byte can be 0x5C, the code of the backslash; without the skip such
        // names would be refused as paths.
        if (IsLeadByte(static_cast<uint8_t>(name[i])) && i + 1 < name.size()) {
            ++i;
        } else if (name[i] == '\\') {
            ReportErrorAt(102150, 1, commandName, name.c_str());
            return {};
        }
    }
    std::string file = name;
    // "slot1" becomes "slot1.sd", and "slot1.sd" stays. The comparison is case-sensitive, which is
    // why the commands pass names through NormalizeSaveName first.
    if (file.size() < 3 || file.compare(file.size() - 3, 3, ".sd") != 0) file += ".sd";
    // No separator is inserted, so g_saveFolder has to bring its own at the end.
    return g_saveFolder + file;
}
