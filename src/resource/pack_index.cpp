// Finding the packs, registering them and building the index.
#include "resource/pack_index.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <thread>
#include <cstring>
#include <memory>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "core/sjis_literal.h"
#include "core/utilities.h"
#include "platform/host.h"
#include "resource/appended_pack.h"
#include "resource/resource_file.h"

uint8_t g_packedMode = 0;
uint8_t g_packsInExe = 0;
std::vector<std::string> g_packNames;
int32_t g_packCount = 0;
std::string g_updatePackPaths[9];
int32_t g_packEntryCount = 0;
std::vector<PackIndexEntry> g_packEntries;
PackNameBytes g_packEntryNames;
PackHashTable g_packHashTable;

namespace {

constexpr int kMaxFolders = 1000;
constexpr int kMaxFolderDepth = 32;

// Entry counts as read at registration; the build fills at most these.
std::array<uint32_t, kMaxPacks> g_packRegisteredCounts;
// Each registered pack stays open until the build has read its index, so the
// build does not open every pack a second time.
std::array<PackFileStream, kMaxPacks> g_packRegisteredStreams;
uint64_t g_registeredEntryTotal = 0;

// A folder of the walk in game-folder form (".", ".\pac") as a host-facing engine path.
std::string GameRelative(std::string_view folder) {
    if (folder == ".") return g_exeFolder.empty() ? std::string(".") : g_exeFolder;
    if (folder.size() >= 2 && folder[0] == '.' && (folder[1] == '\\' || folder[1] == '/')) folder.remove_prefix(2);
    return g_exeFolder + std::string(folder);
}

// "update1" .. "update9" as the file name without folder and extension: 1..9, else 0.
int UpdatePackNumber(std::string_view path) {
    size_t slash = path.find_last_of("\\/");
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    if (name.size() != 7 || !EqualsNoCaseSjis(name.substr(0, 6), "update")) return 0;
    char d = name[6];
    return (d >= '1' && d <= '9') ? d - '0' : 0;
}

void PackSurveyFailed() { ShowMessageBox("", Sj(u8"パックファイルの調査に失敗しました。")); }

// An index entry is at most this long (the name length is one byte), so a
// pack's index needs no more than its count of them.
constexpr uint64_t kMaxIndexEntryBytes = kPackEntryFixedBytes + 255;
// Threads besides the caller that read and walk the packs' indexes.
constexpr unsigned kMaxIndexHelpers = 3;

// Decodes n name bytes eight at a time: reads and writes up to seven bytes
// past the name. The entry's fixed part follows the name in the index, and
// the names of a pack take 27 bytes an entry less than its index, which is
// the room reserved for them.
inline void DecodeNameWords(const uint8_t* in, char* out, size_t n) {
    constexpr uint64_t kMask = 0x0101010101010101ull * kPackNameMask;
    for (size_t i = 0; i < n; i += 8) {
        uint64_t w;
        std::memcpy(&w, in + i, 8);
        w = ~(w ^ kMask);
        std::memcpy(out + i, &w, 8);
    }
}

// One pack's share of the build: where its index lies and where its entries
// and names go.
struct PackIndexJob {
    uint64_t mIndexSize = 0;   // bytes to read after the header
    size_t mFirstEntry = 0;    // into g_packEntries
    size_t mNamesStart = 0;    // into g_packEntryNames, room for mIndexSize bytes
    uint32_t mCount = 0;       // entries to walk
    uint32_t mWalked = 0;
    enum class Result : uint8_t { Ok, OpenFailed, SurveyFailed } mResult = Result::Ok;
    bool mHasConfig = false;   // "tkbin\tkcfg.tbn" among the entries walked
};

// Opens the pack if registration left it closed and reads its header.
void PreparePackIndexJob(int32_t packNo, PackIndexJob& job) {
    PackFileStream& stream = g_packRegisteredStreams[packNo];
    if (!stream.mOpen && OpenPackFile(stream, PackOpenPath(packNo)) != 0) {
        job.mResult = PackIndexJob::Result::OpenFailed;
        return;
    }
    uint8_t header[kPackHeaderBytes];
    if (stream.mLength - stream.mBase < kPackHeaderBytes || !stream.mFile.ReadAt(stream.mBase, header, sizeof header)) {
        job.mResult = PackIndexJob::Result::SurveyFailed;
        return;
    }
    core::ByteReader head(header, sizeof header);
    head.Seek(8);
    job.mCount = std::min(head.U32(), g_packRegisteredCounts[packNo]);
    uint32_t indexSize = head.U32();
    if (uint64_t(indexSize) + kPackHeaderBytes > stream.mLength - stream.mBase ||
        uint64_t(indexSize) + kPackHeaderBytes > 0x7FFFFFFFu) {
        job.mResult = PackIndexJob::Result::SurveyFailed;
        return;
    }
    // Bytes past what `count` entries can fill are never walked.
    job.mIndexSize = std::min<uint64_t>(indexSize, job.mCount * kMaxIndexEntryBytes);
}

// Reads one pack's index and fills its entries and names; runs on any of
// the build's threads and touches only its own pack's share.
void RunPackIndexJob(int32_t packNo, PackIndexJob& job, std::vector<uint8_t>& scratch) {
    PackFileStream& stream = g_packRegisteredStreams[packNo];
    size_t size = static_cast<size_t>(job.mIndexSize);
    if (scratch.size() < size) scratch.resize(size);
    const uint8_t* bytes = scratch.data();
    if (size != 0 && !stream.mFile.ReadAt(stream.mBase + kPackHeaderBytes, scratch.data(), size)) {
        job.mResult = PackIndexJob::Result::SurveyFailed;
        return;
    }
    static constexpr std::string_view kConfigName = "tkbin\\tkcfg.tbn";
    char* const names = g_packEntryNames.mData.get() + job.mNamesStart;
    const uint32_t namesStart = static_cast<uint32_t>(job.mNamesStart);
    PackIndexEntry* const out = g_packEntries.data() + job.mFirstEntry;
    uint32_t used = 0, walked = 0;
    bool config = false;
    bool ok = WalkPackIndex(bytes, size, job.mCount, [&](const PackIndexEntryView& e) {
        const uint8_t* stored = reinterpret_cast<const uint8_t*>(e.storedName.data());
        const size_t n = e.storedName.size();
        char* name = names + used;
        DecodeNameWords(stored, name, n);
        if (n == kConfigName.size()) config |= EqualsNoCaseSjis(std::string_view(name, n), kConfigName);
        out[walked++] = PackIndexEntry{e.hash, static_cast<int32_t>(e.lengthBytePos), namesStart + used,
                                       static_cast<uint8_t>(packNo), e.type, static_cast<uint8_t>(n), 0};
        used += static_cast<uint32_t>(n);
        return true;
    });
    job.mHasConfig = config;
    job.mWalked = walked;
    if (!ok) job.mResult = PackIndexJob::Result::SurveyFailed;
}

// Runs the prepared jobs on the calling thread and up to kMaxIndexHelpers
// more; a thread the host refuses leaves its share to the others.
void RunPackIndexJobs(std::vector<PackIndexJob>& jobs) {
    std::atomic<size_t> next{0};
    auto work = [&] {
        std::vector<uint8_t> scratch;
        for (size_t p; (p = next.fetch_add(1)) < jobs.size();) {
            if (jobs[p].mResult == PackIndexJob::Result::Ok) RunPackIndexJob(static_cast<int32_t>(p), jobs[p], scratch);
        }
    };
    unsigned processors = std::max(1u, plat::ProcessorCount());
    size_t helpers = std::min<size_t>({size_t(kMaxIndexHelpers), size_t(processors - 1),
                                       jobs.empty() ? size_t(0) : jobs.size() - 1});
    std::vector<std::thread> threads;
    for (size_t h = 0; h < helpers; ++h) {
        try {
            threads.emplace_back(work);
        } catch (...) {
            break;
        }
    }
    work();
    for (std::thread& t : threads) t.join();
}

// Room for `size` name bytes; the storage is kept from one build to the next.
void ReserveNames(size_t size) {
    PackNameBytes& names = g_packEntryNames;
    if (size > names.mCapacity || !names.mData) {
        names.mData.reset(new char[std::max<size_t>(size, 1)]);
        names.mCapacity = size;
    }
}

bool SameName(const PackIndexEntry& a, const PackIndexEntry& b) {
    return a.mNameLength == b.mNameLength &&
           std::memcmp(g_packEntryNames.mData.get() + a.mNameStart, g_packEntryNames.mData.get() + b.mNameStart,
                       a.mNameLength) == 0;
}

// A table for `count` entries, every slot empty. The storage is kept from
// one build to the next.
void ClearHashTable(size_t count) {
    PackHashTable& table = g_packHashTable;
    unsigned bits = 1;
    while ((size_t(kPackGroupSlots) << bits) < count * 2) ++bits;
    size_t slots = size_t(kPackGroupSlots) << bits;
    if (slots > table.mCapacity || !table.mControl) {
        table.mControl.reset(new uint8_t[slots]);
        table.mEntry.reset(new uint32_t[slots]);
        table.mCapacity = slots;
    }
    std::memset(table.mControl.get(), kPackSlotEmpty, slots);
    table.mGroupMask = (uint32_t(1) << bits) - 1;
    table.mShift = 32 - bits;
    table.mReady = true;
}

// Slots of one group as bits: those whose tag is `tag`, and the empty ones.
struct GroupMasks {
    uint32_t mTagged = 0;
    uint32_t mEmpty = 0;
};
inline GroupMasks ScanGroup(const uint8_t* control, uint8_t tag) {
    GroupMasks m;
    for (uint32_t j = 0; j < kPackGroupSlots; ++j) {
        m.mTagged |= uint32_t(control[j] == tag) << j;
        m.mEmpty |= uint32_t(control[j] == kPackSlotEmpty) << j;
    }
    return m;
}

// Puts entries [from, to) into the table, in registration order. An entry
// whose exact name an earlier entry already has replaces it when it comes
// from an update pack; otherwise it is a duplicate, and its index is
// returned (-1 when there is none). Replaced entries are marked hidden;
// `hidden` counts them.
int64_t InsertEntries(size_t from, size_t to, const uint8_t* fromUpdatePack, size_t& hidden) {
    std::vector<PackIndexEntry>& entries = g_packEntries;
    PackHashTable& table = g_packHashTable;
    uint8_t* const control = table.mControl.get();
    uint32_t* const slotEntry = table.mEntry.get();
    constexpr size_t kAhead = 8;
    for (size_t k = from; k < to; ++k) {
        if (k + kAhead < to) {
            __builtin_prefetch(control + size_t(entries[k + kAhead].mHash >> table.mShift) * kPackGroupSlots);
        }
        PackIndexEntry& cur = entries[k];
        if (cur.mHidden) continue;  // left out of the index (see LoadPackIndex)
        const uint8_t tag = PackSlotTag(cur.mHash);
        for (uint32_t g = cur.mHash >> table.mShift;; g = (g + 1) & table.mGroupMask) {
            const size_t base = size_t(g) * kPackGroupSlots;
            GroupMasks m = ScanGroup(control + base, tag);
            for (uint32_t tagged = m.mTagged; tagged != 0; tagged &= tagged - 1) {
                const size_t slot = base + static_cast<size_t>(std::countr_zero(tagged));
                PackIndexEntry& earlier = entries[slotEntry[slot]];
                if (earlier.mHash != cur.mHash || !SameName(earlier, cur)) continue;
                if (!fromUpdatePack[cur.mPackNo]) return static_cast<int64_t>(k);
                earlier.mHidden = 1;
                control[slot] = kPackSlotReplaced;
                ++hidden;
            }
            if (m.mEmpty != 0) {
                const size_t slot = base + static_cast<size_t>(std::countr_zero(m.mEmpty));
                control[slot] = tag;
                slotEntry[slot] = static_cast<uint32_t>(k);
                break;
            }
        }
    }
    return -1;
}

// Drops the hidden entries and renumbers the slots.
void RemoveHiddenEntries() {
    std::vector<PackIndexEntry>& entries = g_packEntries;
    std::vector<uint32_t> renumbered(entries.size());
    size_t kept = 0;
    for (size_t k = 0; k < entries.size(); ++k) {
        renumbered[k] = static_cast<uint32_t>(kept);
        if (!entries[k].mHidden) entries[kept++] = entries[k];
    }
    entries.resize(kept);
    PackHashTable& table = g_packHashTable;
    const size_t slots = (size_t(table.mGroupMask) + 1) * kPackGroupSlots;
    for (size_t i = 0; i < slots; ++i) {
        if (table.mControl[i] & 0x80) table.mEntry[i] = renumbered[table.mEntry[i]];
    }
}

// A failed build leaves nothing a lookup could find.
void DropIndex() {
    g_packEntries.clear();
    g_packHashTable.mReady = false;
    g_packEntryCount = 0;
}

}  // namespace

void ResetPackIndex() {
    g_packNames.clear();
    g_packCount = 0;
    for (std::string& s : g_updatePackPaths) s.clear();
    g_packRegisteredCounts.fill(0);
    for (PackFileStream& stream : g_packRegisteredStreams) ClosePackFile(stream);
    g_registeredEntryTotal = 0;
    g_packEntryNames.mSize = 0;
    DropIndex();
}

std::string_view PackEntryName(const PackIndexEntry& entry) {
    return std::string_view(g_packEntryNames.mData.get() + entry.mNameStart, entry.mNameLength);
}

int RegisterPackFile(std::string_view path) {
    if (g_packCount >= kMaxPacks) {
        ReportError(104130, 1, kMaxPacks);
        return -1;
    }
    // A skipped file leaves its slot to the next registration.
    g_packNames.resize(g_packCount + 1);
    g_packNames[g_packCount] = std::string(path);
    PackFileStream& stream = g_packRegisteredStreams[g_packCount];
    if (OpenPackFile(stream, PackOpenPath(g_packCount)) != 0) {
        ReportError(901040, 1, std::string(path));
        return -2;
    }
    uint8_t header[12];
    if (!ReadPackBytes(stream, header, sizeof header) || std::memcmp(header, "TPF\0", 4) != 0) {
        g_packNames.resize(g_packCount);
        ClosePackFile(stream);
        return 0;
    }
    core::ByteReader head(header, sizeof header);
    head.Seek(4);
    uint32_t version = head.U32();
    uint32_t count = head.U32();
    if (version < kPackVersionMin) {
        ClosePackFile(stream);
        ReportError(104120, 1, std::string(path));
        return -1;
    }
    g_registeredEntryTotal += count;
    if (g_registeredEntryTotal > static_cast<uint64_t>(kMaxPackEntries)) {
        ClosePackFile(stream);
        ReportError(104140, 1, kMaxPackEntries);
        return -1;
    }
    g_packRegisteredCounts[g_packCount] = count;
    ++g_packCount;
    return 0;
}

int FindPackFiles(int maxDepth, std::string_view startFolder) {
    struct Folder {
        std::string path;
        int depth;
    };
    std::vector<Folder> folders;
    folders.push_back({std::string(startFolder), 1});
    std::vector<plat::FolderEntry> listing;
    for (size_t i = 0; i < folders.size(); ++i) {
        std::string folder = folders[i].path;
        int depth = folders[i].depth;
        if (!plat::ListFolder(GameRelative(folder), listing)) continue;
        for (const plat::FolderEntry& entry : listing) {
            if (entry.isFolder) {
                if (!EqualsNoCaseSjis(entry.name, "pac") || depth > maxDepth) continue;
                if (folders.size() >= kMaxFolders) {
                    ReportError(104110, 1);
                    return -1;
                }
                if (depth >= kMaxFolderDepth) {
                    ReportError(104111, 1);
                    return -1;
                }
                folders.push_back({folder + "\\" + entry.name, depth + 1});
            } else if (EndsWithNoCase(entry.name, ".tpf")) {
                std::string path = folder + "\\" + entry.name;
                LowerCasePath(path);
                if (int n = UpdatePackNumber(path)) {
                    g_updatePackPaths[n - 1] = path;
                } else if (RegisterPackFile(path) < 0) {
                    return -1;
                }
            }
        }
    }
    return 0;
}

int LoadPackIndex() {
    ResetPackIndex();
    g_packNames.reserve(kMaxPacks);
    if (g_packsInExe) {
        if (RegisterPackFile(kAppendedPackName) < 0) return -1;
    } else if (FindPackFiles(1, ".") < 0) {
        return -1;
    }
    if (!g_packsInExe) {
        for (const std::string& update : g_updatePackPaths) {
            if (!update.empty() && RegisterPackFile(update) < 0) return -1;
        }
    }

    // Each pack gets its range of entries and room for its names; the
    // packs are then read and walked side by side.
    std::vector<PackIndexJob> jobs(static_cast<size_t>(g_packCount));
    size_t entryTotal = 0, nameTotal = 0;
    for (int32_t p = 0; p < g_packCount; ++p) {
        PackIndexJob& job = jobs[p];
        PreparePackIndexJob(p, job);
        job.mFirstEntry = entryTotal;
        job.mNamesStart = nameTotal;
        entryTotal += g_packRegisteredCounts[p];
        nameTotal += static_cast<size_t>(job.mIndexSize);
    }
    ReserveNames(nameTotal);
    g_packEntryNames.mSize = nameTotal;
    g_packEntries.resize(entryTotal);
    RunPackIndexJobs(jobs);
    for (PackFileStream& stream : g_packRegisteredStreams) ClosePackFile(stream);

    // The results in registration order: the first failing pack is
    // reported, and only what was walked before it counts.
    for (int32_t p = 0; p < g_packCount; ++p) {
        const PackIndexJob& job = jobs[p];
        if (job.mHasConfig) g_packedMode = 1;
        if (job.mResult == PackIndexJob::Result::Ok) continue;
        DropIndex();
        if (job.mResult == PackIndexJob::Result::OpenFailed) {
            ReportError(901040, 1, g_packNames[p]);
        } else {
            PackSurveyFailed();
        }
        return -1;
    }

    // The entries go into the table pack by pack; those of later packs are
    // not in yet, so the first duplicate found is the first in registration
    // order. A pack that holds fewer entries than registered (the file
    // changed since) leaves the rest of its range out.
    uint8_t fromUpdatePack[kMaxPacks] = {};
    for (int32_t p = 0; p < g_packCount; ++p) fromUpdatePack[p] = UpdatePackNumber(g_packNames[p]) != 0;
    ClearHashTable(g_packEntries.size());
    size_t hidden = 0;
    for (int32_t p = 0; p < g_packCount; ++p) {
        const PackIndexJob& job = jobs[p];
        size_t end = job.mFirstEntry + g_packRegisteredCounts[p];
        for (size_t k = job.mFirstEntry + job.mWalked; k < end; ++k) g_packEntries[k].mHidden = 1;
        hidden += end - job.mFirstEntry - job.mWalked;
        int64_t duplicate = InsertEntries(job.mFirstEntry, end, fromUpdatePack, hidden);
        if (duplicate >= 0) {
            std::string name(PackEntryName(g_packEntries[static_cast<size_t>(duplicate)]));
            DropIndex();
            ReportError(104150, 0, name);
            return -1;
        }
    }
    if (hidden != 0) RemoveHiddenEntries();
    g_packEntryCount = static_cast<int32_t>(g_packEntries.size());
    return 0;
}

int FindInPackIndex(ResourceFile& record, std::string_view path) {
    const PackHashTable& table = g_packHashTable;
    if (!table.mReady) return 0;
    uint32_t hash = MurmurHash2(path.data(), path.size(), 0);
    const uint8_t tag = PackSlotTag(hash);
    for (uint32_t g = hash >> table.mShift;; g = (g + 1) & table.mGroupMask) {
        const size_t base = size_t(g) * kPackGroupSlots;
        GroupMasks m = ScanGroup(table.mControl.get() + base, tag);
        for (uint32_t tagged = m.mTagged; tagged != 0; tagged &= tagged - 1) {
            uint32_t entry = table.mEntry[base + static_cast<size_t>(std::countr_zero(tagged))];
            const PackIndexEntry& e = g_packEntries[entry];
            if (e.mHash != hash || !EqualsNoCaseSjis(PackEntryName(e), path)) continue;
            record.mSource = kSourcePack;
            record.mEntryIndex = static_cast<int32_t>(entry);
            record.mPackNo = e.mPackNo;
            record.mType = e.mType;
            record.mEntryPos = uint64_t(e.mOffset) + 1 + e.mNameLength + 1;
            return kSourcePack;
        }
        if (m.mEmpty != 0) return 0;
    }
}
