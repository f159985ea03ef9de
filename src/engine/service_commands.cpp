/*
 * Carries out numbered system services for a script command. CmdSystemService fetches the
 * arguments, reads the service code and both texts up front, then switches on the code; further
 * numbers are read only by the cases that use them. Small helpers do the longer jobs, and results
 * return to the script through StoreNumber and StoreText, which write to the variable given by
 * parameter 1. The debug-log budget lasts across calls here, while the name list, the drawing and
 * pause switches and the edit dialog are globals shared with the rest of the engine.
 */
#include "engine/service_commands.h"

#include <string>
#include <string_view>
#include <vector>

#include "core/clock_pause.h"
#include "core/debug_log.h"
#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "core/settings.h"
#include "core/sjis_literal.h"
#include "core/utilities.h"
#include "layer/layer_hooks.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/window_host.h"
#include "resource/pack_index.h"
#include "resource/pack_listing.h"
#include "resource/resource_file.h"
#include "vm/command_args.h"
#include "vm/dialog_commands.h"
#include "vm/file_commands.h"
#include "vm/registry_store.h"
#include "vm/save_data.h"
#include "vm/script_tokeniser.h"
#include "vm/variables.h"
#include "window/window.h"
#include "window/window_proc.h"

namespace {

// N1 starts a run of up to four numbers: the edit box takes x, y, width and height from parameters
// 2, 3, 4 and 5.
constexpr uint8_t kParamCode = 0, kParamResult = 1, kParamN1 = 2, kParamTextA = 22, kParamTextB = 23;
// Texts A and B are copied into buffers of this size, terminator included.
constexpr size_t kServiceTextBytes = 1024;
constexpr int64_t kVersion = 502;

// What the remaining appends of this run may still write to the debug log.
int64_t g_serviceLogBudget = kDebugLogBudget;

// A parameter without a variable target, or a variable that gives no text, reads as an empty
// string, so the cases need no check of their own. Longer text keeps its first 1023 bytes.
std::string ServiceText(uint8_t param) {
    ArgTarget t;
    if (!ArgVarTarget(param, &t)) return std::string();
    const char* text = GetVarElementText(t.mId, t.mElement);
    if (!text) return std::string();
    std::string_view v(text);
    return std::string(v.substr(0, kServiceTextBytes - 1));
}

// A missing target reads as 0, so a case cannot tell an omitted number from a stored zero.
int64_t ServiceNumber(uint8_t param) {
    ArgTarget t;
    return ArgVarTarget(param, &t) ? GetVarElementInt(t.mId, t.mElement) : 0;
}

// The stores report 101140 themselves; true when the command goes on.
bool StoreNumber(int64_t value) {
    // False needs three things together: a target exists, the store fails and a quit is requested.
    // Without a result variable the value is dropped and the command goes on.
    ArgTarget t;
    return !ArgVarTarget(kParamResult, &t) || SetVarElementNumber(t.mId, t.mElement, value) == 0 || !QuitRequested();
}
bool StoreText(const std::string& value) {
    ArgTarget t;
    return !ArgVarTarget(kParamResult, &t) || SetVarElementString(t.mId, t.mElement, value.c_str()) == 0 ||
           !QuitRequested();
}

void ShowDeleted(int code) {
    ShowMessageBox(nullptr, "COM:%d Deleted.", code);
}

// The new listing replaces the shared name list.
void ReplaceNameList(std::vector<std::string> names) {
    // The names and their count change under one lock, so a reader holding it never sees a count
    // that belongs to the previous list.
    std::lock_guard<std::mutex> guard(g_droppedFilesLock);
    g_droppedFiles = std::move(names);
    g_droppedFileCount = static_cast<uint32_t>(g_droppedFiles.size());
}

// Copies a resource out to a file. Only the source name is lower-cased; the target keeps the case
// the script gave.
void ExportResource(std::string from, std::string to) {
    ToFolderForm(from);
    LowerCasePath(from);
    ToFolderForm(to);
    ResourceFile file{};
    // The target is written only after a successful read, so a failed one leaves an existing file
    // as it was. The release below runs on both paths, and the zeroed ResourceFile gives it
    // defined fields either way.
    if (ReadResource(file, from, 0, 1) == 0) {
        plat::WriteFileAtomic(to, std::span<const uint8_t>(file.mData, file.mSize));
    }
    ReleaseResourceData(file);
}

// The text and its CR LF become the whole content of the file; nothing is appended to earlier
// lines.
void WriteTextLine(std::string path, const std::string& text) {
    ToFolderForm(path);
    std::string bytes = text + "\r\n";
    plat::WriteFileAtomic(path, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The drive root of a Windows path ("D:\") has no meaning here: the free
// space of the file system holding the path is asked, or of the game's
// folder for a bare drive root.
uint64_t FreeSpaceOf(std::string path) {
    ToFolderForm(path);
    // The test looks only at the second byte, so a longer path such as "D:\save" is also answered
    // for the game's folder, as is an empty path on the next line.
    if (path.size() >= 2 && path[1] == ':') return plat::FreeDiskBytes(g_exeFolder);
    return plat::FreeDiskBytes(path.empty() ? g_exeFolder : path);
}

// Gives kNoWindow while the main window has no record, so the dialogs can be requested before it
// exists and ShowMainWindow does nothing.
plat::WindowId MainHost() {
    const WindowRecord* main = g_windows[0];
    return main ? main->mHwnd : plat::kNoWindow;
}

void ShowMainWindow(bool shown) {
    if (MainHost() != plat::kNoWindow) plat::Windows().Show(MainHost(), shown);
}

// The save-file dialog's file buffer and what the edit box hands back, each
// with its terminator.
constexpr size_t kFileNameBytes = 521;
// Two separate limits: the box accepts 256 characters of typing, while the text handed to the
// script is cut to 259 bytes plus a terminator.
constexpr size_t kEditBoxTextBytes = 260;
constexpr int kEditBoxChars = 256;

// The save-file dialog for one image type; the chosen path, or none when
// cancelled. A path too long for the file buffer is not taken.
bool ChooseSaveFile(bool png, const std::string& initial, std::string& path) {
    plat::SaveFileRequest request;
    request.owner = MainHost();
    request.title = Sj(u8"保存する場所を指定してください。");
    request.filterName = png ? "PNG File(*.png)" : "BMP File(*.bmp)";
    request.extension = png ? "png" : "bmp";
    request.initial = initial.substr(0, kFileNameBytes - 1);
    if (plat::Dialogs().SaveFileDialog(request, path) != plat::DialogEnd::Accepted) return false;
    // The longest path taken is 520 bytes. On false, path may still hold the refused text, so
    // callers must look at the result first.
    return path.size() < kFileNameBytes;
}

// Cancelling and choosing a path of 521 bytes or more both give an empty string, so the caller
// sees one "nothing chosen" case.
std::string ChooseFolder(std::string start, const std::string& title) {
    ToFolderForm(start);
    plat::FolderRequest request;
    request.owner = MainHost();
    request.title = title;
    request.start = start;
    std::string path;
    if (plat::Dialogs().FolderDialog(request, path) != plat::DialogEnd::Accepted || path.size() >= kFileNameBytes) {
        return std::string();
    }
    return path;
}

void CreateEditBox(const std::string& text, int64_t x, int64_t y, int64_t w, int64_t h) {
    // Clamping happens in 64 bits before the narrowing to int, so a huge script value ends at the
    // edge instead of wrapping: 40000 becomes 32767.
    auto clamp = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, -32768, 32767)); };
    plat::EditBoxRequest request;
    request.owner = MainHost();
    request.rect = plat::RectI{clamp(x), clamp(y), clamp(w), clamp(h)};
    request.text = text;
    request.maxChars = kEditBoxChars;
    // One box at a time: a second one closes the first.
    plat::Dialogs().EditBoxCreate(request);
}

}  // namespace

// Returns kHandlerStop when the arguments cannot be fetched, when a result store fails during a
// quit, or when a case gives up by itself; otherwise the script goes on.
uint8_t CmdSystemService() {
    if (!FetchCommandArgs(kCmdSystemService)) return kHandlerStop;
    const int64_t code = ArgInt(kParamCode);
    const std::string a = ServiceText(kParamTextA);
    const std::string b = ServiceText(kParamTextB);
    bool ok = true;
    switch (code) {
        case 1: ok = StoreNumber(kVersion); break;
        case 2: ShowMessageBox("", "= %s", a.c_str()); break;
        case 10:
        case 30:
        case 31: ShowDeleted(static_cast<int>(code)); break;
        case 12: ExportResource(a, b); break;
        case 15: WriteTextLine(a, b); break;
        // The listing is built in full before ReplaceNameList takes the lock, so slow folder
        // access does not hold up other users of the list.
        case 21: ReplaceNameList(ListFolderNames(a, ServiceNumber(kParamN1) != 0, b)); break;
        case 22: {
            const int64_t count = TokenizeScriptLine(a.c_str(), ServiceNumber(kParamN1), ServiceNumber(kParamN1 + 1),
                                                     ServiceNumber(kParamN1 + 2));
            // A quit raised while tokenising stops the command before the count is stored.
            if (QuitRequested()) return kHandlerStop;
            ok = StoreNumber(count);
            break;
        }
        case 23: {
            const int64_t count = StoreTextLengths(ServiceNumber(kParamN1), ServiceNumber(kParamN1 + 1));
            if (QuitRequested()) return kHandlerStop;
            ok = StoreNumber(count);
            break;
        }
        case 27: g_composeForce = 1; break;
        case 28: g_composeForce = 0; break;
        case 29: ok = StoreNumber(g_packedMode ? 1 : 0); break;
        case 32: {
            std::string folder = a;
            ToFolderForm(folder);
            plat::SetCurrentDirectory(plat::HostPath(folder));
            break;
        }
        case 33: {
            std::string key = a;
            ToFolderForm(key);
            key = "HKEY_CURRENT_USER\\" + key;
            // The key goes only when RegDeleteValue returns true; services 36 and 37 keep these
            // two deletions apart for the machine-wide root.
            if (RegDeleteValue(key, b)) RegDeleteKey(key);
            break;
        }
        case 34: ok = StoreNumber(static_cast<int64_t>(FreeSpaceOf(a))); break;
        case 36: {
            std::string key = a;
            ToFolderForm(key);
            RegDeleteValue("HKEY_LOCAL_MACHINE\\" + key, b);
            break;
        }
        case 37: {
            std::string key = a;
            ToFolderForm(key);
            RegDeleteKey("HKEY_LOCAL_MACHINE\\" + key);
            break;
        }
        case 38: ok = StoreNumber(plat::IsAdministrator() ? 1 : 0); break;
        case 51: DeleteDebugLog("debuglog.txt"); break;
        case 52:
            // Each append is limited by what is left and its return value is taken off, so the
            // budget shrinks over the whole run and is not refilled by service 51.
            g_serviceLogBudget -= static_cast<int64_t>(
                AppendDebugLog("debuglog.txt", 1, g_serviceLogBudget, "%s", a.c_str()));
            break;
        case 56: ok = StoreNumber(g_scriptSetting); break;
        case 57:
            // Only the low eight bits are kept, so 258 is stored as 2. The global must be set
            // before the write that follows.
            g_scriptSetting = static_cast<uint8_t>(ServiceNumber(kParamN1));
            WriteScriptSettingWord();
            break;
        case 80: g_renderToPresentTexture = 1; break;
        case 81: g_renderToPresentTexture = 0; break;
        case 100: ShowMainWindow(false); break;
        case 110: ShowMainWindow(true); break;
        // The address goes to the desktop's opener as one argument.
        case 120: OpenWithHost(a, "", false); break;
        case 20011: g_pauseWhileDragging = 1; break;
        case 20012: g_pauseWhileDragging = 0; break;
        case 20013: BeginScriptPause(); break;
        case 20014: EndScriptPause(); break;
        case 20021: ok = StoreNumber(0); break;
        case 21031: ok = StoreText("C:\\WINDOWS"); break;
        case 24: {
            std::vector<std::string> names;
            // A failed listing stops the script and leaves the previous name list in place.
            if (ListPackEntryNames(a, names) != 0) return kHandlerStop;
            ReplaceNameList(std::move(names));
            break;
        }
        case 25:
        case 26: {
            std::string path;
            // 26 asks for PNG and 25 for BMP. After a cancel the result variable is not touched,
            // so a script has to clear it beforehand to notice one.
            if (ChooseSaveFile(code == 26, a, path)) ok = StoreText(path);
            break;
        }
        case 10102:
            CreateEditBox(a, ServiceNumber(kParamN1), ServiceNumber(kParamN1 + 1), ServiceNumber(kParamN1 + 2),
                          ServiceNumber(kParamN1 + 3));
            break;
        case 10103: plat::Dialogs().EditBoxClose(); break;
        case 10104: plat::Dialogs().EditBoxSetText(a); break;
        case 10105: ok = StoreText(plat::CutCp932(plat::Dialogs().EditBoxGetText(), kEditBoxTextBytes - 1)); break;
        case 10201: {
            // The dialog starts from this text and its outcome is a number; service 10205 fetches
            // the text itself afterwards.
            g_editDialog.mInitial = a;
            const int result = RunEditDialog();
            if (result < 0) return kHandlerStop;
            ok = StoreNumber(result);
            break;
        }
        case 10205: ok = StoreText(g_editDialog.mResult); break;
        case 20005: plat::Dialogs().EditBoxFocus(true); break;
        case 20006: plat::Dialogs().EditBoxFocus(false); break;
        // Unlike the save dialog, a cancel here does overwrite the result variable, with an empty
        // text.
        case 21000: ok = StoreText(ChooseFolder(a, b)); break;
        // An unknown code has no effect and the script continues.
        default: break;
    }
    return ok ? kHandlerContinue : kHandlerStop;
}
