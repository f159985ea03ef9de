// Finding the packs, registering them and building the index.
#include "resource/pack_index.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>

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
std::array<PackNameBytes, kMaxPacks> g_packEntryNames;
PackHashTable g_packHashTable;

namespace {

constexpr int kMaxFolders = 1000;
constexpr int kMaxFolderDepth = 32;

// Where a pack's header left its index, as read at registration.
struct PackHeaderFields {
    uint32_t mVersion = 0;
    uint32_t mCount = 0;
    uint32_t mIndexSize = 0;
    bool mWhole = false;  // false when the file ends inside the header
};

// Counts and index sizes as read at registration; the build fills at most
// these counts.
std::array<PackHeaderFields, kMaxPacks> g_packRegisteredHeaders;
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
// Threads besides the caller that read and walk the packs' indexes and
// then fill the table's parts.
constexpr unsigned kMaxIndexHelpers = kPackTableParts - 1;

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

// An entry as the table's fill sees it: its hash and its index.
struct PackPartItem {
    uint32_t mHash;
    uint32_t mEntry;
};
// Storage for one item per entry, each pack's in its range of entries, by
// table part; kept from one build to the next and never cleared, since the
// walk writes every item the fill reads.
struct PackPartItems {
    std::unique_ptr<PackPartItem[]> mData;
    size_t mCapacity = 0;
};
PackPartItems g_packPartItems;

// One pack's share of the build: where its index lies and where its entries
// and names go.
struct PackIndexJob {
    uint64_t mIndexSize = 0;   // bytes to read after the header
    size_t mFirstEntry = 0;    // into g_packEntries and g_packPartItems
    uint32_t mCount = 0;       // entries to walk
    enum class Result : uint8_t { Ok, SurveyFailed } mResult = Result::Ok;
    bool mHasConfig = false;   // "tkbin\tkcfg.tbn" among the entries walked
    // The walked entries' items lie in the pack's range by table part:
    // mPartCounts[t] of them from mPartStarts[t] on, in pack order.
    std::array<uint32_t, kPackTableParts> mPartCounts{};
    std::array<uint32_t, kPackTableParts> mPartStarts{};
};

// Reads the header of an open pack: false when it is not a pack (shorter
// than the count or without the signature).
bool ReadPackHeader(PackFileStream& stream, PackHeaderFields& out) {
    uint8_t header[kPackHeaderBytes];
    const size_t size = static_cast<size_t>(std::min<uint64_t>(stream.mLength - stream.mBase, sizeof header));
    if (size < 12 || !stream.mFile.ReadAt(stream.mBase, header, size) || std::memcmp(header, "TPF\0", 4) != 0) {
        return false;
    }
    core::ByteReader head(header, size);
    head.Seek(4);
    out.mVersion = head.U32();
    out.mCount = head.U32();
    out.mWhole = size == kPackHeaderBytes;
    out.mIndexSize = out.mWhole ? head.U32() : 0;
    return true;
}

// Checks where the index of a pack registration left open lies.
void PreparePackIndexJob(int32_t packNo, PackIndexJob& job) {
    const PackFileStream& stream = g_packRegisteredStreams[packNo];
    const PackHeaderFields& header = g_packRegisteredHeaders[packNo];
    if (!header.mWhole) {
        job.mResult = PackIndexJob::Result::SurveyFailed;
        return;
    }
    job.mCount = header.mCount;
    const uint64_t indexSize = header.mIndexSize;
    if (indexSize + kPackHeaderBytes > stream.mLength - stream.mBase || indexSize + kPackHeaderBytes > 0x7FFFFFFFu) {
        job.mResult = PackIndexJob::Result::SurveyFailed;
        return;
    }
    // Bytes past what `count` entries can fill are never walked.
    job.mIndexSize = std::min<uint64_t>(indexSize, job.mCount * kMaxIndexEntryBytes);
}

// Reads one pack's index, fills its entries, names and items and closes
// the pack; runs on any of the build's threads and touches only its own
// pack's share.
void RunPackIndexJob(int32_t packNo, PackIndexJob& job, std::vector<uint8_t>& scratch) {
    PackFileStream& stream = g_packRegisteredStreams[packNo];
    size_t size = static_cast<size_t>(job.mIndexSize);
    if (scratch.size() < size) scratch.resize(size);
    const uint8_t* bytes = scratch.data();
    const bool read = size == 0 || stream.mFile.ReadAt(stream.mBase + kPackHeaderBytes, scratch.data(), size);
    ClosePackFile(stream);
    if (!read) {
        job.mResult = PackIndexJob::Result::SurveyFailed;
        return;
    }
    static constexpr std::string_view kConfigName = "tkbin\\tkcfg.tbn";
    char* const names = g_packEntryNames[packNo].mData.get();
    PackIndexEntry* const out = g_packEntries.data() + job.mFirstEntry;
    uint32_t used = 0, walked = 0;
    bool config = false;
    std::array<uint32_t, kPackTableParts> parts{};
    bool ok = WalkPackIndex(bytes, size, job.mCount, [&](const PackIndexEntryView& e) {
        const uint8_t* stored = reinterpret_cast<const uint8_t*>(e.storedName.data());
        const size_t n = e.storedName.size();
        char* name = names + used;
        DecodeNameWords(stored, name, n);
        if (n == kConfigName.size()) config |= EqualsNoCaseSjis(std::string_view(name, n), kConfigName);
        out[walked++] = PackIndexEntry(e.hash, static_cast<int32_t>(e.lengthBytePos), used,
                                       static_cast<uint8_t>(packNo), e.type, static_cast<uint8_t>(n));
        ++parts[PackTablePartOf(e.hash)];
        used += static_cast<uint32_t>(n);
        return true;
    });
    job.mHasConfig = config;
    if (!ok) job.mResult = PackIndexJob::Result::SurveyFailed;
    uint32_t at = static_cast<uint32_t>(job.mFirstEntry);
    std::array<uint32_t, kPackTableParts> put;
    for (uint32_t t = 0; t < kPackTableParts; ++t) {
        job.mPartCounts[t] = parts[t];
        job.mPartStarts[t] = put[t] = at;
        at += parts[t];
    }
    PackPartItem* const items = g_packPartItems.mData.get();
    for (uint32_t i = 0; i < walked; ++i) {
        const uint32_t hash = out[i].mHash;
        items[put[PackTablePartOf(hash)]++] = PackPartItem{hash, static_cast<uint32_t>(job.mFirstEntry) + i};
    }
}

// Room for `size` name bytes of a pack; the storage is kept from one build
// to the next.
void ReserveNames(int32_t packNo, size_t size) {
    PackNameBytes& names = g_packEntryNames[packNo];
    if (size > names.mCapacity || !names.mData) {
        names.mData.reset(new char[std::max<size_t>(size, 1)]);
        names.mCapacity = size;
    }
}

// Room for `count` items, kept from one build to the next.
void ReservePartItems(size_t count) {
    PackPartItems& items = g_packPartItems;
    if (count > items.mCapacity || !items.mData) {
        items.mData.reset(new PackPartItem[std::max<size_t>(count, 1)]);
        items.mCapacity = count;
    }
}

bool SameName(const PackIndexEntry& a, const PackIndexEntry& b) {
    return a.mNameLength == b.mNameLength &&
           std::memcmp(g_packEntryNames[a.mPackNo].mData.get() + a.mNameStart,
                       g_packEntryNames[b.mPackNo].mData.get() + b.mNameStart, a.mNameLength) == 0;
}

// Lays out a table whose parts hold the walked entries of `jobs`, with
// storage for all slots; each part's slots are emptied by whoever fills
// it. The storage is kept from one build to the next.
void LayOutHashTable(std::span<const PackIndexJob> jobs) {
    PackHashTable& table = g_packHashTable;
    uint32_t groups = 0;
    for (uint32_t t = 0; t < kPackTableParts; ++t) {
        size_t count = 0;
        for (const PackIndexJob& job : jobs) count += job.mPartCounts[t];
        unsigned bits = 1;
        while ((size_t(kPackGroupSlots) << bits) < count * 2) ++bits;
        table.mParts[t] = PackTablePart{groups, (uint32_t(1) << bits) - 1, 64 - bits};
        groups += uint32_t(1) << bits;
    }
    table.mGroupCount = groups;
    if (table.mGroupCount > table.mCapacity || !table.mGroups) {
        table.mGroups.reset(new PackGroup[table.mGroupCount]);
        table.mCapacity = table.mGroupCount;
    }
}

// Slots of one group, as the top bit of byte j for slot j: those whose tag
// is `tag`, and the empty ones. All eight control bytes are tested at once.
struct GroupMasks {
    uint64_t mTagged = 0;
    uint64_t mEmpty = 0;
};
// The top bit of each byte of w that is zero.
constexpr uint64_t ZeroBytes(uint64_t w) {
    constexpr uint64_t kLow = 0x7F7F7F7F7F7F7F7Full;
    return ~(((w & kLow) + kLow) | w | kLow);
}
static_assert(ZeroBytes(0) == 0x8080808080808080ull);
static_assert(ZeroBytes(0x0180FF0000000001ull) == 0x0000008080808000ull);
inline GroupMasks ScanGroup(const uint8_t* control, uint8_t tag) {
    GroupMasks m;
    if constexpr (std::endian::native == std::endian::little) {
        uint64_t w;
        std::memcpy(&w, control, 8);
        m.mTagged = ZeroBytes(w ^ (0x0101010101010101ull * tag));
        m.mEmpty = ZeroBytes(w);
    } else {
        for (uint32_t j = 0; j < kPackGroupSlots; ++j) {
            m.mTagged |= uint64_t(control[j] == tag) << (8 * j + 7);
            m.mEmpty |= uint64_t(control[j] == kPackSlotEmpty) << (8 * j + 7);
        }
    }
    return m;
}
inline size_t FirstSlot(uint64_t mask) { return static_cast<size_t>(std::countr_zero(mask)) / 8; }

// What filling one part found: the index of its first duplicate (-1 when
// there is none) and how many entries update packs replaced in it.
struct PartFill {
    int64_t mDuplicate = -1;
    size_t mHidden = 0;
};

// Empties table part `part` and puts its entries into it in registration
// order: pack by pack, each pack's in pack order. An entry whose exact name
// an earlier entry already has replaces it when it comes from an update
// pack; otherwise it is a duplicate and the fill stops. Equal names have
// equal hashes and so meet in one part: the parts can be filled side by
// side, each touching only its own entries, and the first duplicate in
// registration order is the earliest any part finds. Replaced entries are
// marked hidden.
PartFill FillTablePart(uint32_t part, std::span<const PackIndexJob> jobs, const uint8_t* fromUpdatePack) {
    PartFill result;
    PackIndexEntry* const entries = g_packEntries.data();
    const PackTablePart tp = g_packHashTable.mParts[part];
    PackGroup* const groups = g_packHashTable.mGroups.get() + tp.mFirstGroup;
    for (size_t g = 0; g <= tp.mGroupMask; ++g) {
        std::memset(groups[g].mControl, kPackSlotEmpty, kPackGroupSlots);
        groups[g].mControl[kPackGroupSlots] = kPackSlotReplaced;
    }
    constexpr size_t kAhead = 8;
    for (const PackIndexJob& job : jobs) {
        const PackPartItem* const items = g_packPartItems.mData.get() + job.mPartStarts[part];
        const size_t count = job.mPartCounts[part];
        for (size_t i = 0; i < count; ++i) {
            if (i + kAhead < count) {
                __builtin_prefetch(groups + tp.FirstGroup(items[i + kAhead].mHash), 1);
            }
            if ((i & 7) == 0 && i + 8 * kAhead < count) __builtin_prefetch(items + i + 8 * kAhead);
            const uint32_t hash = items[i].mHash;
            const uint32_t k = items[i].mEntry;
            const uint8_t tag = PackSlotTag(hash);
            for (uint32_t g = tp.FirstGroup(hash);; g = (g + 1) & tp.mGroupMask) {
                uint8_t* const control = groups[g].mControl;
                PackSlot* const slots = groups[g].mSlot;
                GroupMasks m = ScanGroup(control, tag);
                for (uint64_t tagged = m.mTagged; tagged != 0; tagged &= tagged - 1) {
                    const size_t slot = FirstSlot(tagged);
                    if (slots[slot].mHash != hash) continue;
                    PackIndexEntry& earlier = entries[slots[slot].mEntry];
                    const PackIndexEntry& cur = entries[k];
                    if (!SameName(earlier, cur)) continue;
                    if (!fromUpdatePack[cur.mPackNo]) {
                        result.mDuplicate = k;
                        return result;
                    }
                    earlier.mHidden = 1;
                    control[slot] = kPackSlotReplaced;
                    ++result.mHidden;
                }
                if (m.mEmpty != 0) {
                    const size_t slot = FirstSlot(m.mEmpty);
                    control[slot] = tag;
                    slots[slot] = PackSlot{hash, k};
                    break;
                }
            }
        }
    }
    return result;
}

// The build's threads start before the packs are found. Each pack is
// read and walked as soon as it is registered; once registration is over
// and the last pack walked, the caller lays out the table and each thread
// fills table parts until none is left.
struct PackIndexBuild {
    std::array<PackIndexJob, kMaxPacks> mJobs;
    std::array<uint8_t, kMaxPacks> mFromUpdatePack{};
    std::atomic<int32_t> mPublished{0};       // jobs 0 .. mPublished - 1 may run
    std::atomic<bool> mRegistered{false};     // no job is published after this
    std::atomic<bool> mAbandoned{false};      // registration failed: run no more jobs
    std::atomic<int32_t> mNextJob{0};
    std::atomic<int32_t> mJobsDone{0};
    std::atomic<bool> mLaidOut{false};
    bool mWalkFailed = false;  // written before mLaidOut is set
    std::atomic<uint32_t> mNextPart{0};
    std::array<PartFill, kPackTableParts> mFills;
};
// The build registration publishes its packs to, while one runs.
PackIndexBuild* g_packIndexBuild = nullptr;

// One turn of a wait for another thread of the build: a yield at first, as
// the waits are short when the packs' headers come from the page cache; a
// short sleep once the wait has gone on, so threads waiting for a slow
// disk's registration do not keep processors busy.
void PauseInWait(uint32_t& turns) {
    if (++turns < 256) {
        std::this_thread::yield();
    } else {
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

// Makes registered pack `packNo` (the last one) ready to be walked.
void PublishPackIndexJob(PackIndexBuild& build, int32_t packNo) {
    PackIndexJob& job = build.mJobs[packNo];
    job = PackIndexJob{};
    PreparePackIndexJob(packNo, job);
    job.mFirstEntry = static_cast<size_t>(g_registeredEntryTotal - g_packRegisteredHeaders[packNo].mCount);
    ReserveNames(packNo, static_cast<size_t>(job.mIndexSize));
    build.mFromUpdatePack[packNo] = UpdatePackNumber(g_packNames[packNo]) != 0;
    build.mPublished.store(packNo + 1, std::memory_order_release);
}

// The walk's jobs, which only registration ends.
std::span<const PackIndexJob> PublishedJobs(const PackIndexBuild& build) {
    return std::span<const PackIndexJob>(build.mJobs.data(),
                                         static_cast<size_t>(build.mPublished.load(std::memory_order_acquire)));
}

void LayOutOrStop(PackIndexBuild& build, bool stop) {
    std::span<const PackIndexJob> jobs = PublishedJobs(build);
    build.mWalkFailed = stop || std::any_of(jobs.begin(), jobs.end(), [](const PackIndexJob& job) {
                            return job.mResult != PackIndexJob::Result::Ok;
                        });
    if (!build.mWalkFailed) LayOutHashTable(jobs);
    build.mLaidOut.store(true, std::memory_order_release);
}

void RunPackIndexWorker(PackIndexBuild& build) {
    std::vector<uint8_t> scratch;
    for (;;) {
        const int32_t p = build.mNextJob.fetch_add(1);
        if (p >= kMaxPacks) break;
        // Waits for pack p to be registered, or for registration to end without it.
        for (uint32_t turns = 0; p >= build.mPublished.load(std::memory_order_acquire);) {
            if (build.mRegistered.load(std::memory_order_acquire) &&
                p >= build.mPublished.load(std::memory_order_acquire)) {
                break;
            }
            PauseInWait(turns);
        }
        if (p >= build.mPublished.load(std::memory_order_acquire)) break;
        PackIndexJob& job = build.mJobs[p];
        if (job.mResult == PackIndexJob::Result::Ok && !build.mAbandoned.load(std::memory_order_relaxed)) {
            RunPackIndexJob(p, job, scratch);
        }
        build.mJobsDone.fetch_add(1, std::memory_order_acq_rel);
    }
    for (uint32_t turns = 0; !build.mLaidOut.load(std::memory_order_acquire);) PauseInWait(turns);
    if (build.mWalkFailed) return;
    for (uint32_t t; (t = build.mNextPart.fetch_add(1)) < kPackTableParts;) {
        build.mFills[t] = FillTablePart(t, PublishedJobs(build), build.mFromUpdatePack.data());
    }
}

// The caller and up to kMaxIndexHelpers more threads; a thread the host
// refuses leaves its share to the others. However LoadPackIndex returns,
// the helpers are stopped and joined and no pack is published any more.
class PackIndexThreads {
public:
    explicit PackIndexThreads(PackIndexBuild& build) : mBuild(build) {
        g_packIndexBuild = &build;
        const unsigned processors = std::max(1u, plat::ProcessorCount());
        const size_t helpers = std::min<size_t>(kMaxIndexHelpers, processors - 1);
        mThreads.reserve(helpers);
        for (size_t h = 0; h < helpers; ++h) {
            try {
                mThreads.emplace_back([&build] { RunPackIndexWorker(build); });
            } catch (...) {
                break;
            }
        }
    }
    ~PackIndexThreads() { Stop(); }
    // Registration failed: the helpers run no more jobs and end.
    void Stop() {
        if (mJoined) return;
        mBuild.mAbandoned.store(true);
        EndRegistration();
        LayOutOrStop(mBuild, true);
        Join();
    }
    // Registration is over: the caller walks with the helpers, lays out
    // the table when the last pack is walked and fills with them.
    void Run() {
        EndRegistration();
        RunWalkAndFill();
        Join();
    }

private:
    void EndRegistration() {
        g_packIndexBuild = nullptr;
        mBuild.mRegistered.store(true, std::memory_order_release);
    }
    void RunWalkAndFill() {
        // The caller's walk loop ends only when every job is claimed; the
        // helpers may still be walking the last ones.
        PackIndexBuild& b = mBuild;
        std::vector<uint8_t> scratch;
        for (int32_t p; (p = b.mNextJob.fetch_add(1)) < b.mPublished.load(std::memory_order_acquire);) {
            PackIndexJob& job = b.mJobs[p];
            if (job.mResult == PackIndexJob::Result::Ok) RunPackIndexJob(p, job, scratch);
            b.mJobsDone.fetch_add(1, std::memory_order_acq_rel);
        }
        for (uint32_t turns = 0;
             b.mJobsDone.load(std::memory_order_acquire) < b.mPublished.load(std::memory_order_acquire);) {
            PauseInWait(turns);
        }
        LayOutOrStop(b, false);
        RunPackIndexWorker(b);
    }
    void Join() {
        for (std::thread& t : mThreads) t.join();
        mJoined = true;
    }
    PackIndexBuild& mBuild;
    std::vector<std::thread> mThreads;
    bool mJoined = false;
};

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
    for (size_t g = 0; g < table.mGroupCount; ++g) {
        PackGroup& group = table.mGroups[g];
        for (uint32_t j = 0; j < kPackGroupSlots; ++j) {
            if (group.mControl[j] & 0x80) group.mSlot[j].mEntry = renumbered[group.mSlot[j].mEntry];
        }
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
    g_packRegisteredHeaders.fill(PackHeaderFields{});
    for (PackFileStream& stream : g_packRegisteredStreams) ClosePackFile(stream);
    g_registeredEntryTotal = 0;
    DropIndex();
}

std::string_view PackEntryName(const PackIndexEntry& entry) {
    return std::string_view(g_packEntryNames[entry.mPackNo].mData.get() + entry.mNameStart, entry.mNameLength);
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
    PackHeaderFields header;
    if (!ReadPackHeader(stream, header)) {
        g_packNames.resize(g_packCount);
        ClosePackFile(stream);
        return 0;
    }
    const uint32_t count = header.mCount;
    if (header.mVersion < kPackVersionMin) {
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
    g_packRegisteredHeaders[g_packCount] = header;
    ++g_packCount;
    if (g_packIndexBuild) PublishPackIndexJob(*g_packIndexBuild, g_packCount - 1);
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
        if (!plat::ListFolder(GameRelative(folder), listing, false)) continue;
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
    // Room for the most entries registration lets in, so that each pack can
    // be walked as soon as it is registered; sizing sets no record.
    g_packEntries.resize(kMaxPackEntries);
    ReservePartItems(kMaxPackEntries);
    PackIndexBuild build;
    PackIndexThreads threads(build);
    auto registrationFailed = [&] {
        threads.Stop();
        for (PackFileStream& stream : g_packRegisteredStreams) ClosePackFile(stream);
        DropIndex();
        return -1;
    };
    if (g_packsInExe) {
        if (RegisterPackFile(kAppendedPackName) < 0) return registrationFailed();
    } else if (FindPackFiles(1, ".") < 0) {
        return registrationFailed();
    }
    if (!g_packsInExe) {
        for (const std::string& update : g_updatePackPaths) {
            if (!update.empty() && RegisterPackFile(update) < 0) return registrationFailed();
        }
    }
    threads.Run();
    for (PackFileStream& stream : g_packRegisteredStreams) ClosePackFile(stream);
    g_packEntries.resize(static_cast<size_t>(g_registeredEntryTotal));
    std::span<const PackIndexJob> jobs(build.mJobs.data(), static_cast<size_t>(g_packCount));

    // The results in registration order: the first failing pack is
    // reported, and only what was walked before it counts.
    for (int32_t p = 0; p < g_packCount; ++p) {
        const PackIndexJob& job = jobs[p];
        if (job.mHasConfig) g_packedMode = 1;
        if (job.mResult == PackIndexJob::Result::Ok) continue;
        DropIndex();
        PackSurveyFailed();
        return -1;
    }

    // Each part holds its entries in registration order, so the first
    // duplicate in that order is the earliest of the parts' first ones.
    int64_t duplicate = -1;
    size_t hidden = 0;
    for (const PartFill& fill : build.mFills) {
        if (fill.mDuplicate >= 0 && (duplicate < 0 || fill.mDuplicate < duplicate)) duplicate = fill.mDuplicate;
        hidden += fill.mHidden;
    }
    if (duplicate >= 0) {
        std::string name(PackEntryName(g_packEntries[static_cast<size_t>(duplicate)]));
        DropIndex();
        ReportError(104150, 0, name);
        return -1;
    }
    g_packHashTable.mReady = true;
    if (hidden != 0) RemoveHiddenEntries();
    g_packEntryCount = static_cast<int32_t>(g_packEntries.size());
    return 0;
}

int FindInPackIndex(ResourceFile& record, std::string_view path) {
    const PackHashTable& table = g_packHashTable;
    if (!table.mReady) return 0;
    uint32_t hash = MurmurHash2(path.data(), path.size(), 0);
    const uint8_t tag = PackSlotTag(hash);
    const PackTablePart& part = table.mParts[PackTablePartOf(hash)];
    const PackGroup* const groups = table.mGroups.get() + part.mFirstGroup;
    for (uint32_t g = part.FirstGroup(hash);; g = (g + 1) & part.mGroupMask) {
        const PackGroup& group = groups[g];
        GroupMasks m = ScanGroup(group.mControl, tag);
        for (uint64_t tagged = m.mTagged; tagged != 0; tagged &= tagged - 1) {
            const PackSlot& slot = group.mSlot[FirstSlot(tagged)];
            if (slot.mHash != hash) continue;
            const uint32_t entry = slot.mEntry;
            const PackIndexEntry& e = g_packEntries[entry];
            if (!EqualsNoCaseSjis(PackEntryName(e), path)) continue;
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
