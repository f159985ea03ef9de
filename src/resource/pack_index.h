// Pack files (".tpf") and the one in-memory index of all their entries.
//
// Packs lie in the game folder, in its "pac" sub-folder, as update packs
// "update1.tpf".."update9.tpf" that replace files of earlier packs, or as one
// pack appended to the executable. The index is built once at start-up;
// lookups hash into it, reads open the pack, check the bytes and repair one
// damaged 1024-byte block from the parity trailer.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/byte_reader.h"
#include "core/types/pack_entry.h"
#include "core/types/resource_file.h"
#include "platform/files.h"

constexpr int kMaxPacks = 100;
constexpr int kMaxPackEntries = 200000;
constexpr uint32_t kPackVersionMin = 234;
constexpr uint32_t kPackVersionCurrent = 555;
constexpr uint32_t kPackHeaderBytes = 32;
constexpr uint32_t kRepairBlockBytes = 1024;

// 1 when "tkbin\tkcfg.tbn" is inside a pack or the packs are in the executable.
extern uint8_t g_packedMode;
// 1 when the packs are appended to the executable.
extern uint8_t g_packsInExe;

// Key of the compiled code files: CRC-32 of g_codeKeyTitle, most significant
// byte first. The script compiler and the assembler use the same title.
extern uint8_t g_codeKey[4];
extern std::string g_codeKeyTitle;

// Stored name bytes are ~byte ^ kPackNameMask; the length byte b encodes the
// length g_packNameLengthTable[255 - b].
constexpr uint8_t kPackNameMask = 0x6B;
extern uint8_t g_packNameLengthTable[256];

// Registered packs: paths relative to the game folder as found (".\x.tpf",
// ".\pac\x.tpf", lower case); the appended pack is the one-byte name "\x01".
extern std::vector<std::string> g_packNames;
extern int32_t g_packCount;
extern std::string g_updatePackPaths[9];

// The index: one record per entry in registration order (entries hidden by
// update packs removed). Besides hash, pack and name position each record
// keeps the entry's type and where its decoded name lies in its pack's
// g_packEntryNames, so that a lookup needs no file access.
struct PackIndexEntry {
    // Left unset: the build writes every record it keeps, so that sizing the
    // storage costs nothing.
    PackIndexEntry() {}
    PackIndexEntry(uint32_t hash, int32_t offset, uint32_t nameStart, uint8_t packNo, uint8_t type,
                   uint8_t nameLength)
        : mHash(hash), mOffset(offset), mNameStart(nameStart), mPackNo(packNo), mType(type),
          mNameLength(nameLength), mHidden(0) {}
    uint32_t mHash;
    int32_t mOffset;  // position of the name-length byte, from the pack base
    uint32_t mNameStart;  // into g_packEntryNames[mPackNo]
    uint8_t mPackNo;  // index into g_packNames (at most kMaxPacks)
    uint8_t mType;
    uint8_t mNameLength;
    uint8_t mHidden;  // replaced by an update pack, or left out; only while the index is built
};
static_assert(sizeof(PackIndexEntry) == 16);
static_assert(kMaxPacks <= 256);
extern int32_t g_packEntryCount;
extern std::vector<PackIndexEntry> g_packEntries;

// The decoded names of each pack's entries. The storage is kept (not
// cleared) from one build to the next.
struct PackNameBytes {
    std::unique_ptr<char[]> mData;
    size_t mCapacity = 0;
};
extern std::array<PackNameBytes, kMaxPacks> g_packEntryNames;

// Open-addressing table over g_packEntries in four parts, one for each
// value of a hash's top two bits, so that the parts can be filled side by
// side. Each part is a power of two of groups of eight slots, at most half
// of its slots used. Each slot has a control byte (0 empty, 1 an entry an
// update pack replaced, 0x80 | low seven hash bits an entry) and the
// entry's hash and index. A hash starts at the group of its part that its next bits
// name; a group fills from its first slot on, and a full group passes on to
// the next one of the part. So entries of one hash lie along the way in
// registration order; a replaced entry's slot stays taken so that this
// order holds.
constexpr uint8_t kPackSlotEmpty = 0;
constexpr uint8_t kPackSlotReplaced = 1;
constexpr uint32_t kPackGroupSlots = 7;
constexpr uint32_t kPackTableParts = 4;
struct PackTablePart {
    uint32_t mFirstGroup = 0;  // in the whole table
    uint32_t mGroupMask = 0;   // groups of the part - 1
    uint32_t mShift = 63;      // first group of a hash: (hash << 34) >> mShift, 64-bit
    uint32_t FirstGroup(uint32_t hash) const { return static_cast<uint32_t>((uint64_t(hash) << 34) >> mShift); }
};
inline uint32_t PackTablePartOf(uint32_t hash) { return hash >> 30; }
// The entry's hash beside its index, so that a tag that matches by chance
// is told apart without reading the entry.
struct PackSlot {
    uint32_t mHash;
    uint32_t mEntry;  // into g_packEntries
};
// A group's control bytes and its slots in one cache line, so that a
// lookup's scan and its slot cost one miss; the eighth control byte is
// always kPackSlotReplaced, which no scan takes for empty or for a tag.
struct alignas(64) PackGroup {
    uint8_t mControl[kPackGroupSlots + 1];
    PackSlot mSlot[kPackGroupSlots];  // where the control byte says so
};
static_assert(sizeof(PackGroup) == 64);
struct PackHashTable {
    std::unique_ptr<PackGroup[]> mGroups;
    size_t mCapacity = 0;                 // groups the storage holds
    size_t mGroupCount = 0;               // groups of all parts
    std::array<PackTablePart, kPackTableParts> mParts{};
    bool mReady = false;                  // false while there is no index
};
extern PackHashTable g_packHashTable;
inline uint8_t PackSlotTag(uint32_t hash) { return static_cast<uint8_t>(0x80 | (hash & 0x7F)); }

// An open pack; seeks and tells are relative to the base.
struct PackFileStream {
    plat::File mFile;
    uint8_t mOpen = 0;
    uint64_t mBase = 0;
    uint64_t mLength = 0;  // file length, for range checks
};

int InitPackNameTableAndCodeKey();
// 0, or -1 when start-up must end (the reason was reported).
int LoadPackIndex();
// 0 registered or skipped, negative on error.
int RegisterPackFile(std::string_view path);
// 0, or -1 after an error.
int FindPackFiles(int maxDepth, std::string_view startFolder);
// 2 found (mSource, mEntryIndex, mPackNo, mType, mEntryPos set), 0 not found.
int FindInPackIndex(ResourceFile& record, std::string_view path);
// Reads the entry located by FindInPackIndex into mData / mSize: 0, or -2 /
// -3 after an error report.
int ReadPackEntry(ResourceFile& record, std::string_view path);
// Over n bytes with the stream right after them: 0 intact, 1 repaired, -1
// damaged beyond repair.
int VerifyRepairPackData(PackFileStream& stream, uint8_t* bytes, size_t n, uint32_t check,
                         std::string_view path);

int OpenPackFile(PackFileStream& stream, std::string_view path);
bool SeekPackRelative(PackFileStream& stream, uint64_t offset);
uint64_t TellPackRelative(PackFileStream& stream);
// The byte, or -1 at the end.
int ReadPackByte(PackFileStream& stream);
// True when exactly n bytes were read.
bool ReadPackBytes(PackFileStream& stream, void* out, size_t n);
void ClosePackFile(PackFileStream& stream);
bool ReadFileWord32(PackFileStream& stream, uint32_t& out);
bool ReadFileWord64(PackFileStream& stream, uint64_t& out);

// The path a pack is opened by: the game folder plus the stored path.
std::string PackOpenPath(int32_t packNo);

// Name encoding shared with the pack builder. The length permutation is
// here, not only in g_packNameLengthTable, so that the index walk decodes a
// length without a call and before start-up has filled the table.
namespace pack_detail {
// Twelve exchanged pairs; the table is its own inverse.
constexpr std::pair<uint8_t, uint8_t> kLengthSwaps[12] = {
    {3, 250}, {17, 66}, {29, 141}, {40, 7}, {52, 199}, {64, 111},
    {77, 230}, {85, 12}, {98, 173}, {120, 33}, {156, 211}, {188, 95},
};
constexpr std::array<uint8_t, 256> MakeLengthTable() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
    for (auto [a, b] : kLengthSwaps) {
        uint8_t x = t[a];
        t[a] = t[b];
        t[b] = x;
    }
    return t;
}
}  // namespace pack_detail
inline constexpr std::array<uint8_t, 256> kPackNameLengthPermutation = pack_detail::MakeLengthTable();
uint8_t EncodePackNameLength(size_t length);
inline size_t DecodePackNameLength(uint8_t encoded) { return kPackNameLengthPermutation[255 - encoded]; }
inline uint8_t EncodePackNameByte(uint8_t b) { return static_cast<uint8_t>(~b ^ kPackNameMask); }
inline uint8_t DecodePackNameByte(uint8_t b) { return static_cast<uint8_t>(~(b ^ kPackNameMask)); }

// Index parsing of one pack's index bytes, shared by LoadPackIndex and the
// fuzz target. Calls `entry` for each entry with its offset from the pack
// base; false when an entry does not lie wholly inside the index.
struct PackIndexEntryView {
    uint32_t hash;
    uint32_t lengthBytePos;  // from the pack base
    std::string_view storedName;
    uint8_t type;
};
template <class F>
bool WalkPackIndex(const uint8_t* index, size_t indexSize, uint32_t count, F&& entry);

// The decoded name of an index entry.
std::string_view PackEntryName(const PackIndexEntry& entry);

// Drops the index and the pack tables (tests and a second start-up).
void ResetPackIndex();

// ---------------------------------------------------------------------------
template <class F>
bool WalkPackIndex(const uint8_t* index, size_t indexSize, uint32_t count, F&& entry) {
    core::ByteReader r(index, indexSize);
    constexpr size_t kAfterName = kPackEntryFixedBytes - 5;  // type, compression, sizes, offset, check
    for (uint32_t i = 0; i < count; ++i) {
        size_t start = r.pos();
        uint32_t hash = r.U32();
        size_t n = DecodePackNameLength(r.U8());
        // The name and the rest of the entry (read with the entry) at once.
        std::span<const uint8_t> rest = r.Bytes(n + kAfterName);
        if (!r.ok()) return false;
        PackIndexEntryView view{hash, static_cast<uint32_t>(kPackHeaderBytes + start + 4),
                                std::string_view(reinterpret_cast<const char*>(rest.data()), n), rest[n]};
        if (!entry(view)) return false;
    }
    return true;
}
