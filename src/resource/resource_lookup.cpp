// Which source answers a name, and in which order the sources are asked.
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/object_tree.h"
#include "core/utilities.h"
#include "platform/files.h"
#include "resource/resource_file.h"

RegisteredFile* g_registeredFiles = nullptr;
int32_t g_registeredFileCount = 0;

PreloadLookupHook g_preloadLookupHook = nullptr;

namespace {

// Adds 32 to A-Z only ('A' 65 becomes 'a' 97) and passes other bytes through, whatever the locale.
// It sees one byte at a time, so callers have to keep double-byte characters away from it where
// that matters.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Extensions by position code of the two order tables; index 0 unused.
constexpr const char* kImageExtensions[] = {nullptr, ".png", ".bmp", ".jpg", ".gif", ".psb", ".webp"};
// Code 1 tries .ogg and code 2 .wav; BaseNameLookupPlan skips 0 and codes past the end.
constexpr const char* kSoundExtensions[] = {nullptr, ".ogg", ".wav"};

// Extensions that need no trial in image mode (".tcg" and ".psd" are not among them).
constexpr const char* kKnownImageExtensions[] = {".bmp", ".png", ".jpg", ".gif", ".psb", ".webp"};
// A name already ending in one of these is looked up as it stands, so "a.wav" is not tried as
// "a.wav.ogg".
constexpr const char* kKnownSoundExtensions[] = {".wav", ".ogg"};

// One row of the extension table. No extension in it is the tail of another, so at most one row
// matches a path.
struct TypeByExtension {
    const char* extension;
    uint8_t type;
};
// Tested in this order.
constexpr TypeByExtension kTypeByExtension[] = {
    {".bmp", kFileBmp}, {".png", kFilePng}, {".jpg", kFileJpg}, {".gif", kFileGif}, {".psd", kFilePsd},
    {".tcg", kFileTcg}, {".psb", kFilePsb}, {".webp", kFileWebp}, {".wav", kFileWav}, {".ogg", kFileOgg},
};

// Replaces single-byte `from` characters by `to`, passing over double-byte characters.
void ReplaceSeparator(std::string& text, char from, char to) {
    // The second byte of a CP932 character can be 5C, the code of "\" (as in 95 5C). Stepping by
    // whole characters keeps such a byte from being taken for a separator.
    for (size_t i = 0; i < text.size();) {
        size_t step = CharLength(text.c_str(), i);
        // A zero length would leave i standing still and the loop endless.
        if (step == 0) break;
        if (step == 1 && text[i] == from) text[i] = to;
        i += step;
    }
}

// Gives the hook the shape of a SourceFinder; with no hook set the answer is a miss and the search
// goes on to the next source.
int FindInPreloadCache(ResourceFile& record, std::string_view path) {
    return g_preloadLookupHook ? g_preloadLookupHook(record, path) : 0;
}

// Leaves mType alone: LocateResource fills it in when its caller asks for it.
int FindLooseFile(ResourceFile& record, std::string_view path) {
    if (!IsLooseFile(path)) return 0;
    record.mSource = kSourceLoose;
    return kSourceLoose;
}

using SourceFinder = int (*)(ResourceFile& record, std::string_view path);
// Both orders ask the preload cache and the registered files first and differ only in the last two
// places. LocateResource walks exactly four entries, so a new source needs that loop bound changed
// too.
constexpr SourceFinder SOURCE_ORDER_LOOSE_FIRST[] = {FindInPreloadCache, FindRegisteredFile, FindLooseFile,
                                                     FindInPackIndex};
constexpr SourceFinder SOURCE_ORDER_PACK_FIRST[] = {FindInPreloadCache, FindRegisteredFile, FindInPackIndex,
                                                    FindLooseFile};

// Packs inside the executable always come before loose files; otherwise the packed mode picks
// which of the two configured flags decides.
bool LooseFilesFirst() {
    if (g_packsInExe) return false;
    return (g_packedMode ? g_looseFirstPacked : g_looseFirstUnpacked) != 0;
}

bool EndsWithAny(std::string_view text, const char* const* suffixes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        if (EndsWithNoCase(text, suffixes[i])) return true;
    }
    return false;
}

// One lookup of a candidate path; -1 error, 0 found, 1 not found.
int TryCandidate(ResourceFile& record, std::string& resolvedPath, std::string candidate) {
    // Stored before the length test, so the caller sees the last path tried even when it was too
    // long to look up.
    resolvedPath = std::move(candidate);
    // 1023 bytes is the longest path looked up, which leaves room for a terminator. A longer one
    // is a plain miss, and the next candidate still gets its turn.
    if (resolvedPath.size() >= kResolvedPathCapacity) return 1;
    int r = LocateResource(record, resolvedPath, 1);
    // Turns LocateResource's codes round: a positive source becomes 0 and its 0 becomes 1.
    if (r < 0) return -1;
    return r > 0 ? 0 : 1;
}

}  // namespace

bool EqualsNoCaseSjis(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The trail byte may lie in A-Z: 83 41 and 83 61 are different characters, yet folding
        // would make them equal. A lead byte at the very end has no partner and is compared as a
        // single byte.
        if (IsLeadByte(static_cast<uint8_t>(a[i])) && i + 1 < a.size()) {
            if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
            ++i;
        } else if (FoldAscii(a[i]) != FoldAscii(b[i])) {
            return false;
        }
    }
    return true;
}

int EndsWithNoCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return 0;
    // Compares bytes without regard to character bounds. For suffixes starting with "." that is
    // enough, since a CP932 trail byte is never 2E and the match cannot begin inside a character.
    std::string_view tail = text.substr(text.size() - suffix.size());
    for (size_t i = 0; i < suffix.size(); ++i) {
        if (FoldAscii(tail[i]) != FoldAscii(suffix[i])) return 0;
    }
    return 1;
}

uint8_t FileTypeFromExtension(std::string_view path) {
    for (const TypeByExtension& t : kTypeByExtension) {
        if (EndsWithNoCase(path, t.extension)) return t.type;
    }
    return kFileOther;
}

int IsLooseFile(std::string_view path) {
    if (path.empty()) return 0;
    return (plat::PathExists(path) && !plat::IsFolder(path)) ? 1 : 0;
}

int IsDirectory(std::string_view path) {
    if (path.empty()) return 0;
    return plat::IsFolder(path) ? 1 : 0;
}

int FindRegisteredFile(ResourceFile& record, std::string_view path) {
    if (!g_registeredFiles) return 0;
    // With duplicate names the first entry wins. The index kept in the record is what
    // CopyRegisteredFile uses later, so the table must stay as it is between lookup and copy.
    for (int32_t i = 0; i < g_registeredFileCount; ++i) {
        const char* name = g_registeredFiles[i].mName;
        if (name && EqualsNoCaseSjis(name, path)) {
            record.mSource = kSourceRegistered;
            record.mRegIndex = i;
            return kSourceRegistered;
        }
    }
    return 0;
}

int CopyRegisteredFile(ResourceFile& record, std::string_view path) {
    // The index is checked again because the table is global and may have been replaced or
    // shortened since the lookup.
    if (!g_registeredFiles || record.mRegIndex < 0 || record.mRegIndex >= g_registeredFileCount) return -2;
    const RegisteredFile& file = g_registeredFiles[record.mRegIndex];
    // malloc(0) may return null, so an empty file gets one byte and null can only mean that memory
    // ran out.
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(file.mSize ? file.mSize : 1));
    if (!copy) {
        ReportError(104030, 1, std::string(path));
        return -3;
    }
    if (file.mSize) std::memcpy(copy, file.mData, file.mSize);
    // The record owns this copy until ReleaseResourceData frees it; the table's bytes stay with
    // their filler.
    record.mData = copy;
    record.mSize = file.mSize;
    return 0;
}

void ReleaseResourceData(ResourceFile& record) {
    // free accepts null and the pointer is cleared afterwards, so a second release does nothing.
    std::free(record.mData);
    record.mData = nullptr;
    record.mSize = 0;
}

int LocateResource(ResourceFile& record, std::string_view path, uint8_t setLooseType) {
    // Cleared first, so a miss does not leave the source of an earlier lookup behind.
    record.mSource = kSourceNone;
    record.mType = 0;
    const SourceFinder* order = LooseFilesFirst() ? SOURCE_ORDER_LOOSE_FIRST : SOURCE_ORDER_PACK_FIRST;
    for (size_t i = 0; i < 4; ++i) {
        int r = order[i](record, path);
        // Only 0 moves on. A negative result ends the search as a hit does, so a failing pack is
        // not hidden by a loose file of the same name.
        if (r == 0) continue;
        if (r == kSourceLoose && setLooseType) record.mType = FileTypeFromExtension(path);
        return r;
    }
    return 0;
}

namespace {

// The normalised name and the paths a base-name lookup tries, in order.
// False when the name does not resolve.
bool BaseNameLookupPlan(std::string_view name, uint8_t mode, std::string& normal, std::vector<std::string>& candidates) {
    candidates.clear();
    if (mode != LOOKUP_IMAGE && mode != LOOKUP_SOUND && mode != LOOKUP_ANY) return false;
    // Work on a copy: callers may reuse the name they pass.
    std::string work(name.substr(0, name.find('\0')));
    // ResolveNodePath is given "/" separators; the result is turned back to "\" below, the form
    // that lookups compare.
    ReplaceSeparator(work, '\\', '/');
    normal.clear();
    if (ResolveNodePath(normal, work.c_str(), "", true, false) < 0) return false;
    LowerCasePath(normal);
    ReplaceSeparator(normal, '/', '\\');

    // LOOKUP_ANY never tries extensions. In image mode "a.psd" is not known, so it is tried as
    // "a.psd.png" and the like, but not as "a.psd" itself.
    bool known = mode == LOOKUP_ANY ||
                 (mode == LOOKUP_IMAGE && EndsWithAny(normal, kKnownImageExtensions, std::size(kKnownImageExtensions))) ||
                 (mode == LOOKUP_SOUND && EndsWithAny(normal, kKnownSoundExtensions, std::size(kKnownSoundExtensions)));
    if (known) {
        candidates.push_back(normal);
        return true;
    }
    const uint8_t* order = mode == LOOKUP_IMAGE ? g_imageExtOrder : g_soundExtOrder;
    size_t positions = mode == LOOKUP_IMAGE ? 7 : 2;
    const char* const* extensions = mode == LOOKUP_IMAGE ? kImageExtensions : kSoundExtensions;
    size_t codes = mode == LOOKUP_IMAGE ? std::size(kImageExtensions) : std::size(kSoundExtensions);
    for (size_t i = 0; i < positions; ++i) {
        // The order table holds codes, not extensions: a sound order of 2, 1 turns "bgm" into
        // "bgm.wav", then "bgm.ogg". Unused positions hold 0 and are skipped; if all are, the list
        // stays empty and the lookup ends as not found.
        uint8_t code = order[i];
        if (code == 0 || code >= codes) continue;
        candidates.push_back(normal + extensions[code]);
    }
    return true;
}

}  // namespace

int LocateResourceByBaseName(ResourceFile& record, std::string& resolvedPath, std::string_view name,
                             uint8_t mode) {
    std::string normal;
    std::vector<std::string> candidates;
    if (!BaseNameLookupPlan(name, mode, normal, candidates)) return -1;
    if (candidates.size() == 1 && candidates[0] == normal) return TryCandidate(record, resolvedPath, normal);
    // Gives the caller a path to show even when there is no candidate to try.
    resolvedPath = normal;
    for (const std::string& candidate : candidates) {
        int r = TryCandidate(record, resolvedPath, candidate);
        // Stops at a hit or an error; only a miss goes on to the next extension.
        if (r <= 0) return r;
    }
    return 1;
}

std::vector<std::string> BaseNameCandidates(std::string_view name, uint8_t mode) {
    std::string normal;
    std::vector<std::string> candidates;
    // The result can be ignored because every failing path leaves the list empty.
    BaseNameLookupPlan(name, mode, normal, candidates);
    return candidates;
}
