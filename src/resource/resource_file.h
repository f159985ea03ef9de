// Finding data files by name and reading them whole.
//
// A name can be satisfied by four sources: the preload cache of decoded
// images, files registered by the script compiler, the pack index and loose
// files in the game folder. Paths are CP932, lower case, "\" separators;
// script-given names go through LocateResourceByBaseName first.
#pragma once
#include <cstdint>
#include <string>
#include <vector>
#include <string_view>

#include "core/engine_config.h"
#include "core/types/resource_file.h"
#include "resource/crc32.h"
#include "resource/pack_index.h"

// File type codes; for a pack entry the stored type byte, else from the extension.
enum FileType : uint8_t {
    kFileOther = 0,
    kFileBmp = 1,
    kFilePng = 2,
    kFileJpg = 3,
    kFileGif = 4,
    kFileWav = 5,
    kFileOgg = 6,
    kFilePsd = 7,
    kFileTcg = 8,
    kFilePsb = 9,
    kFileWebp = 10,
};

// Lookup modes of LocateResourceByBaseName.
constexpr uint8_t LOOKUP_IMAGE = 0;
constexpr uint8_t LOOKUP_SOUND = 1;
constexpr uint8_t LOOKUP_ANY = 9;

// Longest resolved path LocateResourceByBaseName hands back; a longer one
// counts as not found.
constexpr size_t kResolvedPathCapacity = 1024;

// The extension orders and the loose-first bytes (g_imageExtOrder,
// g_soundExtOrder, g_looseFirstUnpacked, g_looseFirstPacked) come from the
// engine configuration, core/engine_config.h.

// --- files handed over by the script compiler --------------------------------
// The table and the bytes it points at belong to its filler.
struct RegisteredFile {
    const char* mName;  // CP932
    uint32_t mSize;
    const uint8_t* mData;
};
extern RegisteredFile* g_registeredFiles;
extern int32_t g_registeredFileCount;

// --- the preload cache's part of the lookup -----------------------------------
// FindInPreloadCache (record, path) -> 4 on a hit (mSource, mType,
// mCacheCategory, mCacheSlot set), 0 on a miss. Set by the preload cache;
// while null the cache is empty.
using PreloadLookupHook = int (*)(ResourceFile& record, std::string_view path);
extern PreloadLookupHook g_preloadLookupHook;

// --- lookup and reading -------------------------------------------------------
// 0 on success, negative on failure. With lookUp the path is located first;
// otherwise the record must carry a source already. With reportErrors a
// failed lookup is reported (104060, or 901040 for a pack that cannot be
// opened).
int ReadResource(ResourceFile& record, std::string_view path, uint8_t reportErrors, uint8_t lookUp);

// Resolves a script-given name (separators, "." and "..", case, extension
// trial per mode) and locates it. 0 found, 1 not found, -1 error or unknown
// mode. resolvedPath receives the path found or the last one tried.
int LocateResourceByBaseName(ResourceFile& record, std::string& resolvedPath, std::string_view name,
                             uint8_t mode);
// The paths LocateResourceByBaseName tries for a name, in its order (for
// telling the user what was looked for); empty when the name does not resolve.
std::vector<std::string> BaseNameCandidates(std::string_view name, uint8_t mode);

// The source code of the hit (1..4), 0 when no source has the path, or the
// negative result of a failing source. setLooseType sets mType of a loose hit.
int LocateResource(ResourceFile& record, std::string_view path, uint8_t setLooseType);

// Per-source lookups: the source code on a hit, 0 on a miss.
int FindRegisteredFile(ResourceFile& record, std::string_view path);
// 1 when the path names an existing file that is not a folder.
int IsLooseFile(std::string_view path);

// Readers by source: 0 or negative.
int CopyRegisteredFile(ResourceFile& record, std::string_view path);

// --- small routines ------------------------------------------------------------
uint8_t FileTypeFromExtension(std::string_view path);
// 1 when text ends with suffix, ignoring ASCII case.
int EndsWithNoCase(std::string_view text, std::string_view suffix);
// 1 when the path names an existing folder.
int IsDirectory(std::string_view path);

// Equal ignoring case of single-byte A-Z; double-byte characters compare exactly.
bool EqualsNoCaseSjis(std::string_view a, std::string_view b);

// Frees a record's data and clears mData and mSize.
void ReleaseResourceData(ResourceFile& record);
