/*
 * Carries out file work for scripts: saving layer images, copying, deleting, creating and listing
 * files and folders, answering questions about them, and loading text into arrays. Each command
 * handler first fetches its arguments; the ArgGiven, ArgInt, ArgText and ArgVarTarget calls after
 * that refer to the fetched set, so the fetch must come first. Paths are double-byte text, so the
 * scanning loops step over a lead byte and its partner together. A handler returns kHandlerStop
 * when the fetch or a required step fails, or when a quit is requested, and otherwise
 * kHandlerContinue.
 */
#include "vm/file_commands.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "core/settings.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "core/utilities.h"
#include "platform/files.h"
#include "resource/image_encoders.h"
#include "resource/preload_cache.h"
#include "resource/resource_file.h"
#include "vm/command_args.h"
#include "vm/save_data.h"
#include "vm/scheduler.h"
#include "vm/script_data.h"
#include "vm/variables.h"

namespace {

// Parameters of command 20.
enum : uint8_t {
    kFirstPath = 0,
    kSecondPath = 1,
    kFolder = 2,
    kMakeFolder = 3,
    kCopy = 4,
    kDelete = 5,
    kRun = 6,
    kRunAndWait = 7,
    kRunParameters = 8,
    kEncoderSetting = 9,
    kLayer = 10,
    kLayerNumber = 11,
    kBmp = 12,
    kPng = 13,
    kJpeg = 14,
    kWebp = 15,
    kPreload = 16,
};

// Parameters of command 21: name kinds 1-4 are parameters 0-3.
enum : uint8_t { kExists = 4, kSize = 5, kProgram = 6, kQueryTarget = 7 };

// Bytes the engine's fixed buffers hold, terminator excluded.
constexpr size_t kFolderPathBytes = 523;
constexpr size_t kQueryNameBytes = 267;
constexpr size_t kLineBytes = 4095;

enum class ImageFormat : uint8_t { kBmp, kPng, kJpeg, kWebp };

struct FormatInfo {
    // Index of the command 20 parameter that selects this row, one of kBmp to kWebp.
    uint8_t mSwitch;
    ImageFormat mFormat;
    const char* mExtension;
    int mMin, mMax, mDefault;  // the encoder setting
};
// Tested in this order: the last switch with the value 1 wins.
constexpr FormatInfo kFormats[] = {
    {kBmp, ImageFormat::kBmp, ".bmp", 0, 0, 0},
    {kPng, ImageFormat::kPng, ".png", 0, 9, 5},
    {kJpeg, ImageFormat::kJpeg, ".jpg", 1, 100, 90},
    {kWebp, ImageFormat::kWebp, ".webp", 0, 101, 90},
};

bool EndsWithSeparator(std::string_view path) {
    // The last character, walked from the start: a "\" that is the second
    // byte of a double-byte character does not count.
    bool last = false;
    for (size_t i = 0; i < path.size();) {
        const uint8_t b = static_cast<uint8_t>(path[i]);
        // In Shift-JIS the bytes 95 5C form one character, so the 5C must not count as a
        // separator. A lead byte with nothing after it is handled as a single byte, which keeps i
        // within the path.
        if (IsLeadByte(b) && i + 1 < path.size()) {
            last = false;
            i += 2;
            continue;
        }
        last = b == '\\';
        ++i;
    }
    return last;
}

int SaveLayerImage(const FormatInfo& f, const CGRecord* cg, const std::string& path) {
    int setting = f.mDefault;
    // Clamped as 64-bit before narrowing, so a huge script value cannot wrap into the range. For
    // PNG 12 becomes 9, for JPEG 0 becomes 1; without the argument the row's default is used.
    if (ArgGiven(kEncoderSetting)) setting = static_cast<int>(std::clamp<int64_t>(ArgInt(kEncoderSetting), f.mMin, f.mMax));
    switch (f.mFormat) {
        case ImageFormat::kBmp: return SaveBMP(cg, path.c_str());
        case ImageFormat::kPng: return SavePNG(cg, path.c_str(), setting);
        case ImageFormat::kJpeg: return SaveJPEG(cg, path.c_str(), setting);
        case ImageFormat::kWebp: return SaveWEBP(cg, path.c_str(), setting);
    }
    // Reached only by a value outside the enum; the caller takes any result but 0 as failure.
    return -1;
}

// Command 20's image save: false when the command ends with -1.
bool SaveImageStep(const std::string& firstPath) {
    // PNG is the format when no switch is 1.
    const FormatInfo* format = &kFormats[1];
    for (const FormatInfo& f : kFormats) {
        // The value decides here, not mere presence: a switch given as 0 selects nothing. With
        // kBmp and kJpeg both 1, the later row, JPEG, is used.
        if (ArgInt(f.mSwitch) == 1) format = &f;
    }
    std::string name = ArgText(kLayer);
    // Layer "a" with number 3 becomes "a.3", which is then resolved against the layer base path.
    if (ArgGiven(kLayerNumber)) name += "." + std::to_string(ArgInt(kLayerNumber));
    std::string layerPath;
    if (ResolveNodePath(layerPath, name.c_str(), g_layerBasePath, false) < 0) return false;
    // The layer is looked up before the file name is tested, so a missing layer is reported even
    // when no name was given.
    ObjectNode* node = FindNodeByPath(g_layerRoot, layerPath.c_str(), 0);
    if (!node) {
        ReportErrorAt(101250, 1, CommandName(kCmdFile), layerPath.c_str());
        return false;
    }
    // Without a file name nothing is written: it would make a file named
    // only by its extension.
    if (firstPath.empty()) return false;
    std::string path = firstPath;
    // Only the chosen format's extension counts: "shot.jpg" saved as PNG becomes "shot.jpg.png",
    // while "shot.png" stays as it is.
    if (!EndsWithNoCase(path, format->mExtension)) path += format->mExtension;
    return SaveLayerImage(*format, static_cast<const CGRecord*>(node->mPayload), path) == 0;
}

// Stores a text, or 0 into a number variable; nothing outside the variable.
void StoreTextOrZero(const ArgTarget& t, const char* text) {
    const VarRecord* v = FindVar(t.mId);
    if (!IsValidVarIndex(v, t.mElement)) return;
    if (v->mType == kVarText) SetVarElementString(t.mId, t.mElement, text);
    else SetVarElementNumber(t.mId, t.mElement, 0);
}

// The program the host would open a file with. The host has no such
// association table to ask: a file that is itself a program answers its own
// name, anything else no program.
std::string AssociatedProgram(const std::string& name) {
    if (name.empty() || !plat::PathExists(name) || plat::IsFolder(name)) return std::string();
    return IsHostProgram(name) ? name : std::string();
}

// A line into element i, with the CR the lines carry; false after 101140.
bool StoreLine(uint32_t id, int64_t i, const std::string& line) {
    const VarRecord* v = FindVar(id);
    // An index outside the array is skipped and counts as success, so the caller may store past
    // the last element without ending the command.
    if (!IsValidVarIndex(v, i)) return true;
    if (v->mType != kVarText) {
        ReportErrorCodeAt(101140, 1);
        return false;
    }
    // A failed store ends the command only if a quit has also been requested; otherwise reading
    // goes on with the next line.
    return SetVarElementText(id, i, line.data(), line.size()) == 0 || !QuitRequested();
}

}  // namespace

std::string PrepareScriptPath(std::string_view text) {
    // The text is cut at its first NUL; without one, find gives npos and min turns that into the
    // full length.
    std::string out(text.substr(0, std::min(text.find('\0'), text.size())));
    LowerCasePath(out);
    for (size_t i = 0; i < out.size();) {
        const uint8_t b = static_cast<uint8_t>(out[i]);
        if (IsLeadByte(b) && i + 1 < out.size()) {
            i += 2;
            continue;
        }
        if (b == '/') out[i] = '\\';
        ++i;
    }
    return out;
}

bool CreateFolderPath(std::string_view path) {
    if (path.size() > kFolderPathBytes) return false;
    for (size_t i = 0; i < path.size();) {
        const uint8_t b = static_cast<uint8_t>(path[i]);
        if (IsLeadByte(b) && i + 1 < path.size()) {
            i += 2;
            continue;
        }
        // Only the part before a separator is created, so "a\b\" makes "a" and then "a\b", while
        // "a\b" makes just "a". CmdFile therefore appends the trailing "\" first. A "\" at
        // position 0 has no name before it and is skipped.
        if (b == '\\' && i > 0) plat::CreateFolder(path.substr(0, i));
        ++i;
    }
    return true;
}

uint8_t CmdFile() {
    if (!FetchCommandArgs(kCmdFile)) return kHandlerStop;
    const std::string first = PrepareScriptPath(ArgText(kFirstPath));
    const std::string second = PrepareScriptPath(ArgText(kSecondPath));
    std::string folder = PrepareScriptPath(ArgText(kFolder));
    if (!EndsWithSeparator(folder)) folder += '\\';

    const int64_t preload = ArgInt(kPreload);
    // Categories 1-4 only; a name that does not fit a ring slot is dropped
    // by the queue rather than cut into another name.
    if (preload != 0 && g_allowSse2 && preload >= 1 && preload <= kPreloadCategories && !first.empty()) {
        // Script categories count from 1, the queue's from 0: category 4 is passed as 3.
        QueuePreloadRequest(first, static_cast<int32_t>(preload - 1));
    }
    // A failed save ends the command before any folder, copy, delete or run step, but a preload
    // queued above stays queued.
    if (ArgGiven(kLayer) && !SaveImageStep(first)) return kHandlerStop;

    // The separator added above makes folder non-empty even for an empty text, so only the
    // argument's presence tells whether a folder was named.
    const bool hasFolder = ArgGiven(kFolder);
    if (ArgGiven(kMakeFolder) && hasFolder) CreateFolderPath(folder);
    // Copying precedes deleting, so a command that gives both still finds its source file.
    if (ArgGiven(kCopy) && !first.empty() && !second.empty()) plat::CopyFile(first, second, false);
    if (ArgGiven(kDelete)) {
        if (!first.empty()) plat::DeleteFile(first);
        if (hasFolder) plat::DeleteFolder(folder);
    }
    if ((ArgGiven(kRun) || ArgGiven(kRunAndWait)) && !first.empty()) {
        // The last argument is true only when kRunAndWait is given without kRun; with both, kRun
        // decides.
        OpenWithHost(first, ArgText(kRunParameters), !ArgGiven(kRun));
    }
    return QuitRequested() ? kHandlerStop : kHandlerContinue;
}

uint8_t CmdFileQuery() {
    if (!FetchCommandArgs(kCmdFileQuery)) return kHandlerStop;
    ArgTarget target{};
    if (!ArgVarTarget(kQueryTarget, &target)) return kHandlerContinue;
    int kind = 0;  // no name: every answer is "nothing there"
    for (uint8_t p = 0; p < 4; ++p) {
        // The last name given wins: with parameters 0 and 2 both present, kind is 3.
        if (ArgGiven(p)) kind = p + 1;
    }
    std::string name = kind ? ArgText(static_cast<uint8_t>(kind - 1)) : "";
    LowerCasePath(name);
    // A name longer than the engine's name buffer names nothing: cutting it
    // would ask about another file.
    if (name.size() > kQueryNameBytes) kind = 0;

    // One answer per command: existence goes before size, and size before program.
    if (ArgGiven(kExists)) {
        int exists = 0;
        if (kind == 1) {
            exists = IsDirectory(name);
        } else if (kind >= 2) {
            // Kinds 2, 3 and 4 index this table as 0, 1 and 2; kind 1 is the folder test above,
            // and kind 0 leaves the answer 0.
            constexpr uint8_t kModes[] = {LOOKUP_ANY, LOOKUP_IMAGE, LOOKUP_SOUND};
            ResourceFile record{};
            std::string resolved;
            exists = LocateResourceByBaseName(record, resolved, name, kModes[kind - 2]) == 0 ? 1 : 0;
        }
        SetVarElementNumber(target.mId, target.mElement, exists);
    } else if (ArgGiven(kSize)) {
        // The exact name: "*" and "?" are characters of it, not patterns.
        const int64_t size = kind == 2 ? plat::FileSize(name) : 0;
        // A negative size is stored as 0, the same answer as for a kind other than 2.
        SetVarElementNumber(target.mId, target.mElement, size < 0 ? 0 : size);
    } else if (ArgGiven(kProgram)) {
        StoreTextOrZero(target, kind >= 2 ? AssociatedProgram(name).c_str() : "");
    }
    return QuitRequested() ? kHandlerStop : kHandlerContinue;
}

uint8_t CmdTextFileReadLines() {
    if (!FetchCommandArgs(kCmdTextFileReadLines)) return kHandlerStop;
    ArgTarget target{};
    if (ArgGiven(0)) {
        const std::string path = PrepareScriptPath(ArgText(0));
        ResourceFile file{};
        if (ReadResource(file, path, 1, 1) != 0) {
            ReleaseResourceData(file);
            return kHandlerStop;
        }
        // The copy lets the resource be released at once and gives room for the line end added
        // below, which makes the loop store a last line that has none of its own.
        std::vector<uint8_t> bytes(file.mData, file.mData + file.mSize);
        ReleaseResourceData(file);
        bytes.push_back('\r');
        bytes.push_back('\n');
        if (ArgVarTarget(1, &target)) {
            const VarRecord* v = FindVar(target.mId);
            // Lines fill the array from element 0, whatever element the target names; an unknown
            // variable gives 0 rows, so the first line end leaves the loop.
            const int64_t rows = v ? v->mSizes[0] : 0;
            std::string line;
            bool full = false;  // the line buffer is full: the rest of the line is dropped
            int64_t i = 0;
            bool ok = true;
            for (size_t at = 0; at < bytes.size();) {
                const uint8_t b = bytes[at];
                if (b == '\r' || b == '\n') {
                    // CR LF counts as one line end, a lone CR or LF as one each.
                    at += (b == '\r' && at + 1 < bytes.size() && bytes[at + 1] == '\n') ? 2 : 1;
                    if (i >= rows) break;
                    line += '\r';
                    if (!(ok = StoreLine(target.mId, i, line))) break;
                    ++i;
                    line.clear();
                    full = false;
                    continue;
                }
                const size_t n = (IsLeadByte(b) && at + 1 < bytes.size()) ? 2 : 1;
                // A double-byte character is kept or dropped whole: at 4094 bytes it would make
                // 4096, so it is left out. The flag then also drops later single bytes that would
                // still fit, so nothing follows the gap.
                if (line.size() + n > kLineBytes) full = true;
                if (!full) line.append(reinterpret_cast<const char*>(&bytes[at]), n);
                at += n;
            }
            if (ok) {
                if (line.size() > kLineBytes) line.resize(kLineBytes);
                // Two more elements are stored after the text. A file "a", LF, "b" gives "a" and
                // "b", each with its CR, in elements 0 and 1, then empty texts in 2 and 3 where
                // the array has them.
                ok = StoreLine(target.mId, i, line) && StoreLine(target.mId, i + 1, std::string());
            }
            if (!ok) return kHandlerStop;
        }
    }
    // This step also runs when no file was given, but not after a failed read or store.
    if (ArgInt(2) == 1) g_schedulerHooks.clearTextBuffers();
    return QuitRequested() ? kHandlerStop : kHandlerContinue;
}

std::vector<std::string> ListFolderNames(std::string_view folder, bool includeFolders, std::string_view extension) {
    std::vector<std::string> names;
    std::vector<plat::FolderEntry> entries;
    if (!plat::ListFolder(folder, entries)) return names;
    const std::string filter = "." + std::string(extension);
    for (const plat::FolderEntry& e : entries) {
        if (e.isFolder) {
            if (!includeFolders) continue;
            names.push_back(e.name + "/");
        } else {
            // The extension filter applies to files only; folders are subject to includeFolders
            // alone.
            if (!extension.empty() && !EndsWithNoCase(e.name, filter)) continue;
            names.push_back(e.name);
        }
        // Tested after each single addition, so equality cannot be jumped over. The 8192nd name is
        // kept, and folders count towards the limit.
        if (names.size() == kListingNames) {
            ShowMessageBox("", Sj(u8"リストが %d 個に達しました. 取得を中断します。"), static_cast<int32_t>(kListingNames));
            break;
        }
    }
    return names;
}

uint8_t CmdIgnored99() {
    // A failed fetch still stops, although the arguments are not used.
    if (!FetchCommandArgs(kCmdIgnored99)) return kHandlerStop;
    return kHandlerContinue;
}
