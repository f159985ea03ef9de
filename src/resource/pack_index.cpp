// Finding the packs, registering them and building the index.
#include "resource/pack_index.h"

#include <algorithm>
#include <cstring>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "core/sjis_literal.h"
#include "core/utilities.h"
#include "resource/appended_pack.h"
#include "resource/resource_file.h"

uint8_t g_packedMode = 0;
uint8_t g_packsInExe = 0;
std::vector<std::string> g_packNames;
int32_t g_packCount = 0;
std::string g_updatePackPaths[9];
int32_t g_packEntryCount = 0;
std::vector<PackIndexEntry> g_packEntries;
std::vector<char> g_packEntryNames;
std::vector<uint32_t> g_packHashBucketStart;

namespace {

constexpr int kMaxFolders = 1000;
constexpr int kMaxFolderDepth = 32;

// Entry counts as read at registration; the build fills at most these.
std::vector<uint32_t> g_packRegisteredCounts;
// Each registered pack stays open until the build has read its index, so the
// build does not open every pack a second time.
std::vector<PackFileStream> g_packRegisteredStreams;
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

// Registration order: pack number, then position in the pack.
bool RegisteredBefore(const PackIndexEntry& a, const PackIndexEntry& b) {
    return a.mPackNo != b.mPackNo ? a.mPackNo < b.mPackNo : a.mOffset < b.mOffset;
}

// Moves the entries (in registration order) into g_packEntries, stably
// sorted by hash, and fills g_packHashBucketStart with the start of each
// top-16-bit hash range. Two counting passes, by the low then by the top 16
// bits of the hash: each keeps the order of equal keys, so equal hashes stay
// in registration order, and no input makes it slower.
void SortIntoIndex(std::vector<PackIndexEntry>& entries) {
    std::vector<uint32_t> lowStart(65537, 0);
    std::vector<uint32_t>& highStart = g_packHashBucketStart;
    highStart.assign(65537, 0);
    for (const PackIndexEntry& e : entries) {
        ++lowStart[(e.mHash & 0xFFFF) + 1];
        ++highStart[(e.mHash >> 16) + 1];
    }
    for (size_t k = 1; k < 65537; ++k) {
        lowStart[k] += lowStart[k - 1];
        highStart[k] += highStart[k - 1];
    }
    g_packEntries.resize(entries.size());
    for (const PackIndexEntry& e : entries) g_packEntries[lowStart[e.mHash & 0xFFFF]++] = e;
    std::vector<uint32_t> next(highStart.begin(), highStart.end() - 1);
    for (const PackIndexEntry& e : g_packEntries) entries[next[e.mHash >> 16]++] = e;
    g_packEntries.swap(entries);
}

// Reads one pack's index into the build list; false after a report.
bool ReadPackIndexInto(int32_t packNo, std::vector<uint8_t>& buffer, std::vector<PackIndexEntry>& entries) {
    PackFileStream stream = std::move(g_packRegisteredStreams[packNo]);
    if ((!stream.mOpen || !SeekPackRelative(stream, 0)) && OpenPackFile(stream, PackOpenPath(packNo)) != 0) {
        ReportError(901040, 1, g_packNames[packNo]);
        return false;
    }
    uint8_t header[kPackHeaderBytes];
    if (!ReadPackBytes(stream, header, sizeof header)) {
        PackSurveyFailed();
        return false;
    }
    core::ByteReader head(header, sizeof header);
    head.Seek(8);
    uint32_t count = std::min(head.U32(), g_packRegisteredCounts[packNo]);
    uint32_t indexSize = head.U32();
    if (uint64_t(indexSize) + kPackHeaderBytes > stream.mLength - stream.mBase ||
        uint64_t(indexSize) + kPackHeaderBytes > 0x7FFFFFFFu) {
        PackSurveyFailed();
        return false;
    }
    buffer.resize(indexSize);
    if (!ReadPackBytes(stream, buffer.data(), indexSize)) {
        PackSurveyFailed();
        return false;
    }
    static const std::string_view kConfigName = "tkbin\\tkcfg.tbn";
    bool ok = WalkPackIndex(buffer.data(), buffer.size(), count, [&](const PackIndexEntryView& e) {
        PackIndexEntry b{e.hash, static_cast<int32_t>(e.lengthBytePos), static_cast<uint32_t>(g_packEntryNames.size()),
                         static_cast<uint8_t>(packNo), e.type, static_cast<uint8_t>(e.storedName.size()), 0};
        // Decoded in the (cache-warm) index buffer, then appended in one
        // copy: the name table is neither zero-filled nor read back.
        uint8_t* name = buffer.data() + (reinterpret_cast<const uint8_t*>(e.storedName.data()) - buffer.data());
        for (size_t i = 0; i < b.mNameLength; ++i) name[i] = DecodePackNameByte(name[i]);
        g_packEntryNames.insert(g_packEntryNames.end(), name, name + b.mNameLength);
        if (b.mNameLength == kConfigName.size() && EqualsNoCaseSjis(PackEntryName(b), kConfigName)) {
            g_packedMode = 1;
        }
        entries.push_back(b);
        return true;
    });
    if (!ok) PackSurveyFailed();
    return ok;
}

}  // namespace

void ResetPackIndex() {
    g_packNames.clear();
    g_packCount = 0;
    for (std::string& s : g_updatePackPaths) s.clear();
    g_packRegisteredCounts.clear();
    g_packRegisteredStreams.clear();
    g_registeredEntryTotal = 0;
    g_packEntryCount = 0;
    g_packEntries.clear();
    g_packEntryNames.clear();
    g_packHashBucketStart.clear();
}

std::string_view PackEntryName(const PackIndexEntry& entry) {
    return std::string_view(g_packEntryNames.data() + entry.mNameStart, entry.mNameLength);
}

int RegisterPackFile(std::string_view path) {
    if (g_packCount >= kMaxPacks) {
        ReportError(104130, 1, kMaxPacks);
        return -1;
    }
    // A skipped file leaves its slot to the next registration.
    g_packNames.resize(g_packCount + 1);
    g_packNames[g_packCount] = std::string(path);
    g_packRegisteredCounts.resize(g_packCount + 1);
    g_packRegisteredStreams.resize(g_packCount + 1);
    PackFileStream& stream = g_packRegisteredStreams[g_packCount];
    if (OpenPackFile(stream, PackOpenPath(g_packCount)) != 0) {
        ReportError(901040, 1, std::string(path));
        return -2;
    }
    uint8_t header[12];
    if (!ReadPackBytes(stream, header, sizeof header) || std::memcmp(header, "TPF\0", 4) != 0) {
        g_packNames.resize(g_packCount);
        g_packRegisteredCounts.resize(g_packCount);
        g_packRegisteredStreams.resize(g_packCount);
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

    std::vector<PackIndexEntry> registered;
    registered.reserve(static_cast<size_t>(g_registeredEntryTotal));
    g_packEntryNames.reserve(static_cast<size_t>(g_registeredEntryTotal) * 24);
    std::vector<uint8_t> buffer;
    for (int32_t p = 0; p < g_packCount; ++p) {
        if (!ReadPackIndexInto(p, buffer, registered)) return -1;
    }

    // Sorted once; equal hashes keep registration order, so the duplicate
    // rule sees each group in the order the packs were registered.
    SortIntoIndex(registered);
    std::vector<PackIndexEntry>& entries = g_packEntries;
    const PackIndexEntry* firstDuplicate = nullptr;
    size_t hiddenCount = 0;
    for (size_t g = 0; g < entries.size();) {
        size_t end = g + 1;
        while (end < entries.size() && entries[end].mHash == entries[g].mHash) ++end;
        for (size_t a = g + 1; a < end; ++a) {
            PackIndexEntry& cur = entries[a];
            if (firstDuplicate && !RegisteredBefore(cur, *firstDuplicate)) break;
            bool update = UpdatePackNumber(g_packNames[cur.mPackNo]) != 0;
            std::string_view name = PackEntryName(cur);
            for (size_t b = g; b < a; ++b) {
                PackIndexEntry& earlier = entries[b];
                if (earlier.mHidden || PackEntryName(earlier) != name) continue;
                if (!update) {
                    firstDuplicate = &cur;
                    break;
                }
                earlier.mHidden = 1;
                ++hiddenCount;
            }
        }
        g = end;
    }
    if (firstDuplicate) {
        std::string name(PackEntryName(*firstDuplicate));
        // A failed build leaves nothing a lookup could find.
        g_packEntries.clear();
        g_packHashBucketStart.clear();
        ReportError(104150, 0, name);
        return -1;
    }

    // Entries hidden by update packs leave the index; the ranges are counted again.
    if (hiddenCount != 0) {
        std::erase_if(entries, [](const PackIndexEntry& e) { return e.mHidden != 0; });
        std::fill(g_packHashBucketStart.begin(), g_packHashBucketStart.end(), 0);
        for (const PackIndexEntry& e : entries) ++g_packHashBucketStart[(e.mHash >> 16) + 1];
        for (size_t k = 1; k < g_packHashBucketStart.size(); ++k) {
            g_packHashBucketStart[k] += g_packHashBucketStart[k - 1];
        }
    }
    g_packEntryCount = static_cast<int32_t>(entries.size());
    return 0;
}

int FindInPackIndex(ResourceFile& record, std::string_view path) {
    uint32_t hash = MurmurHash2(path.data(), path.size(), 0);
    if (g_packHashBucketStart.size() != 65537) return 0;
    auto first = g_packEntries.begin() + g_packHashBucketStart[hash >> 16];
    auto last = g_packEntries.begin() + g_packHashBucketStart[(hash >> 16) + 1];
    auto it = std::lower_bound(first, last, hash, [](const PackIndexEntry& e, uint32_t h) { return e.mHash < h; });
    for (; it != g_packEntries.end() && it->mHash == hash; ++it) {
        if (!EqualsNoCaseSjis(PackEntryName(*it), path)) continue;
        record.mSource = kSourcePack;
        record.mEntryIndex = static_cast<int32_t>(it - g_packEntries.begin());
        record.mPackNo = it->mPackNo;
        record.mType = it->mType;
        record.mEntryPos = uint64_t(it->mOffset) + 1 + it->mNameLength + 1;
        return kSourcePack;
    }
    return 0;
}
