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
std::vector<uint32_t> g_packEntryHashes;
std::vector<int32_t> g_packEntryPackNo;
std::vector<int32_t> g_packEntryOffsets;
std::vector<uint8_t> g_packEntryTypes;
std::vector<uint32_t> g_packEntryNameStart;
std::vector<uint8_t> g_packEntryNameLength;
std::vector<char> g_packEntryNames;
std::vector<uint32_t> g_packHashBucketStart;

namespace {

constexpr int kMaxFolders = 1000;
constexpr int kMaxFolderDepth = 32;

// Entry counts as read at registration; the build fills at most these.
std::vector<uint32_t> g_packRegisteredCounts;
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

// One entry while the index is built; 16 bytes so the sort moves it whole.
struct BuildEntry {
    uint32_t hash;
    int32_t offset;
    uint32_t nameStart;
    uint8_t packNo;
    uint8_t type;
    uint8_t nameLength;
    uint8_t hidden;
};
static_assert(sizeof(BuildEntry) == 16);

// Registration order: pack number, then position in the pack.
bool RegisteredBefore(const BuildEntry& a, const BuildEntry& b) {
    return a.packNo != b.packNo ? a.packNo < b.packNo : a.offset < b.offset;
}

// Stable sort by hash: four 8-bit radix passes, whose 256 output streams
// stay in cache.
void SortByHash(std::vector<BuildEntry>& entries) {
    std::vector<BuildEntry> tmp(entries.size());
    std::vector<uint32_t> count(256);
    for (int pass = 0; pass < 4; ++pass) {
        int shift = pass * 8;
        std::fill(count.begin(), count.end(), 0);
        for (const BuildEntry& e : entries) ++count[(e.hash >> shift) & 0xFF];
        uint32_t sum = 0;
        for (uint32_t& c : count) {
            uint32_t v = c;
            c = sum;
            sum += v;
        }
        for (const BuildEntry& e : entries) tmp[count[(e.hash >> shift) & 0xFF]++] = e;
        entries.swap(tmp);
    }
}

std::string_view NameOf(const std::vector<char>& names, uint32_t start, uint8_t length) {
    return std::string_view(names.data() + start, length);
}

// Reads one pack's index into the build list; false after a report.
bool ReadPackIndexInto(int32_t packNo, std::vector<uint8_t>& buffer, std::vector<BuildEntry>& entries) {
    PackFileStream stream;
    if (OpenPackFile(stream, PackOpenPath(packNo)) != 0) {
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
        BuildEntry b{e.hash, static_cast<int32_t>(e.lengthBytePos), static_cast<uint32_t>(g_packEntryNames.size()),
                     static_cast<uint8_t>(packNo), e.type, static_cast<uint8_t>(e.storedName.size()), 0};
        g_packEntryNames.resize(b.nameStart + e.storedName.size());
        char* out = g_packEntryNames.data() + b.nameStart;
        for (size_t i = 0; i < e.storedName.size(); ++i) {
            out[i] = static_cast<char>(DecodePackNameByte(static_cast<uint8_t>(e.storedName[i])));
        }
        if (b.nameLength == kConfigName.size() &&
            EqualsNoCaseSjis(NameOf(g_packEntryNames, b.nameStart, b.nameLength), kConfigName)) {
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
    g_registeredEntryTotal = 0;
    g_packEntryCount = 0;
    g_packEntryHashes.clear();
    g_packEntryPackNo.clear();
    g_packEntryOffsets.clear();
    g_packEntryTypes.clear();
    g_packEntryNameStart.clear();
    g_packEntryNameLength.clear();
    g_packEntryNames.clear();
    g_packHashBucketStart.clear();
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
    PackFileStream stream;
    if (OpenPackFile(stream, PackOpenPath(g_packCount)) != 0) {
        ReportError(901040, 1, std::string(path));
        return -2;
    }
    uint8_t header[12];
    if (!ReadPackBytes(stream, header, sizeof header) || std::memcmp(header, "TPF\0", 4) != 0) {
        g_packNames.resize(g_packCount);
        g_packRegisteredCounts.resize(g_packCount);
        return 0;
    }
    core::ByteReader head(header, sizeof header);
    head.Seek(4);
    uint32_t version = head.U32();
    uint32_t count = head.U32();
    if (version < kPackVersionMin) {
        ReportError(104120, 1, std::string(path));
        return -1;
    }
    g_registeredEntryTotal += count;
    if (g_registeredEntryTotal > static_cast<uint64_t>(kMaxPackEntries)) {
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

    std::vector<BuildEntry> entries;
    entries.reserve(static_cast<size_t>(g_registeredEntryTotal));
    g_packEntryNames.reserve(static_cast<size_t>(g_registeredEntryTotal) * 24);
    std::vector<uint8_t> buffer;
    for (int32_t p = 0; p < g_packCount; ++p) {
        if (!ReadPackIndexInto(p, buffer, entries)) return -1;
    }

    // Sorted once; equal hashes keep registration order, so the duplicate
    // rule sees each group in the order the packs were registered.
    SortByHash(entries);
    const BuildEntry* firstDuplicate = nullptr;
    for (size_t g = 0; g < entries.size();) {
        size_t end = g + 1;
        while (end < entries.size() && entries[end].hash == entries[g].hash) ++end;
        for (size_t a = g + 1; a < end; ++a) {
            BuildEntry& cur = entries[a];
            if (firstDuplicate && !RegisteredBefore(cur, *firstDuplicate)) break;
            bool update = UpdatePackNumber(g_packNames[cur.packNo]) != 0;
            std::string_view name = NameOf(g_packEntryNames, cur.nameStart, cur.nameLength);
            for (size_t b = g; b < a; ++b) {
                BuildEntry& earlier = entries[b];
                if (earlier.hidden || NameOf(g_packEntryNames, earlier.nameStart, earlier.nameLength) != name) continue;
                if (!update) {
                    firstDuplicate = &cur;
                    break;
                }
                earlier.hidden = 1;
            }
        }
        g = end;
    }
    if (firstDuplicate) {
        ReportError(104150, 0, std::string(NameOf(g_packEntryNames, firstDuplicate->nameStart,
                                                  firstDuplicate->nameLength)));
        return -1;
    }

    size_t live = 0;
    for (const BuildEntry& e : entries) live += e.hidden ? 0 : 1;
    g_packEntryHashes.resize(live);
    g_packEntryPackNo.resize(live);
    g_packEntryOffsets.resize(live);
    g_packEntryTypes.resize(live);
    g_packEntryNameStart.resize(live);
    g_packEntryNameLength.resize(live);
    size_t n = 0;
    for (const BuildEntry& e : entries) {
        if (e.hidden) continue;
        g_packEntryHashes[n] = e.hash;
        g_packEntryPackNo[n] = e.packNo;
        g_packEntryOffsets[n] = e.offset;
        g_packEntryTypes[n] = e.type;
        g_packEntryNameStart[n] = e.nameStart;
        g_packEntryNameLength[n] = e.nameLength;
        ++n;
    }
    g_packEntryCount = static_cast<int32_t>(live);
    // Where each top-16-bit hash range starts, so a lookup bisects a few entries.
    g_packHashBucketStart.assign(65537, 0);
    for (uint32_t h : g_packEntryHashes) ++g_packHashBucketStart[(h >> 16) + 1];
    for (size_t k = 1; k < g_packHashBucketStart.size(); ++k) g_packHashBucketStart[k] += g_packHashBucketStart[k - 1];
    return 0;
}

int FindInPackIndex(ResourceFile& record, std::string_view path) {
    uint32_t hash = MurmurHash2(path.data(), path.size(), 0);
    if (g_packHashBucketStart.size() != 65537) return 0;
    auto first = g_packEntryHashes.begin() + g_packHashBucketStart[hash >> 16];
    auto last = g_packEntryHashes.begin() + g_packHashBucketStart[(hash >> 16) + 1];
    auto it = std::lower_bound(first, last, hash);
    for (size_t i = static_cast<size_t>(it - g_packEntryHashes.begin());
         i < g_packEntryHashes.size() && g_packEntryHashes[i] == hash; ++i) {
        std::string_view name = NameOf(g_packEntryNames, g_packEntryNameStart[i], g_packEntryNameLength[i]);
        if (!EqualsNoCaseSjis(name, path)) continue;
        record.mSource = kSourcePack;
        record.mEntryIndex = static_cast<int32_t>(i);
        record.mPackNo = g_packEntryPackNo[i];
        record.mType = g_packEntryTypes[i];
        record.mEntryPos = uint64_t(g_packEntryOffsets[i]) + 1 + g_packEntryNameLength[i] + 1;
        return kSourcePack;
    }
    return 0;
}
