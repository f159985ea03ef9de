// Numbered error reports, the error dialog, the plain message box and the
// trace sink.
//
// A report looks the code's text up, formats it with the given arguments
// (bounded, typed: a conversion without an argument is printed as written),
// puts the running script's file and line in front when asked (formatted on
// its own, so a file name is never a format), stores the fatal flag into
// g_quitFlag and shows the first report of the process in the error dialog.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/format.h"

// Where the running script stands, for the location prefix. The script VM
// sets this hook; while it is null, reports carry no location.
// Returns true and fills file (CP932, relative to the game folder) and line
// when a task is running and the script file names are loaded. It is called
// on the reporting thread: reports from the sound or loader threads must get
// false.
using ErrorLocationHook = bool (*)(std::string& file, int& line);
extern ErrorLocationHook g_errorLocationHook;

// Asks the cursor to be shown before the dialog opens (set by the cursor code).
using ShowCursorHook = void (*)();
extern ShowCursorHook g_showCursorHook;

// Reads a resource whole by its engine path (lower case, "\" separators),
// reporting its own failure; false when it could not be read. The resource
// code sets it at start-up; while it is null, the loose file beside the
// executable is read and a failure is reported as 104010.
using ReadResourceHook = bool (*)(const char* path, std::vector<uint8_t>& bytes);
extern ReadResourceHook g_readResourceHook;

// "TALVEK Debug Info." at load; the licence paths set "License Information".
extern const char* g_errorDialogCaption;
// The debug switch of the engine configuration (enables the Edit button).
extern uint8_t g_devMode;

// Texts from "tke.tbn": codes and texts of the first 256 entries.
constexpr int kErrorTableSize = 256;
extern int32_t g_errorCodes[kErrorTableSize];
extern const char* g_errorTexts[kErrorTableSize];
extern int32_t g_errorCodeCount;

const char* LookupErrorText(int code);
// Loads "tkbin\tke.tbn"; 0, or -1 when it could not be read (already reported).
int LoadErrorTexts();
// Takes the error texts from a "tke.tbn" image (copied and kept for the life
// of the process). Reads at most 256 entries and stops at the first entry
// that does not lie whole inside the image. Returns the entries taken.
int ParseErrorTexts(std::span<const uint8_t> image);

// The untemplated core of the four reporters.
void ReportErrorArgs(int code, uint8_t fatal, bool withLocation, std::span<const core::FormatArg> args);

template <class... Args>
void ReportErrorAt(int code, uint8_t fatal, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        ReportErrorArgs(code, fatal, true, {});
    } else {
        const core::FormatArg packed[] = {core::FormatArg::From(args)...};
        ReportErrorArgs(code, fatal, true, packed);
    }
}
template <class... Args>
void ReportError(int code, uint8_t fatal, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        ReportErrorArgs(code, fatal, false, {});
    } else {
        const core::FormatArg packed[] = {core::FormatArg::From(args)...};
        ReportErrorArgs(code, fatal, false, packed);
    }
}
inline void ReportErrorCodeAt(int code, uint8_t fatal) { ReportErrorArgs(code, fatal, true, {}); }
inline void ReportErrorCode(int code, uint8_t fatal) { ReportErrorArgs(code, fatal, false, {}); }
// What a stand-in for a piece not built yet reports when a game reaches it:
// 900050 (fatal) with the stand-in's name, as a command not built does.
inline void ReportStandIn(const char* name) { ReportError(900050, 1, name, int64_t{-1}); }

// The final message of a report (CP932), before the dialog sees it. The
// message is cut at 1023 bytes on a character boundary, except the licence
// notice (100000), which is always whole.
std::string FormatErrorMessage(int code, bool withLocation, std::span<const core::FormatArg> args,
                               std::string* file = nullptr, int* line = nullptr);

// The last report's message (CP932), code and location, for tests and the dialog.
std::string LastErrorMessage();
// A warning that is no error of the game's (a missing image, say): one line
// "talvek: warning: ..." on stderr, and in the debug log while the debug
// switch is on. The text is CP932; each distinct text is said once a run.
void WarnUser(const std::string& cp932Text);
// Counts reports and message boxes, so a caller can tell whether a failure
// below it already told the user.
uint64_t UserNoticeCount();

// True once a fatal report was made in this run (the player then exits non-zero).
bool FatalErrorReported();
void ClearFatalErrorReported();
int LastErrorCode();
// The script file of the last report with a location; empty when it had none.
std::string LastErrorFile();
int LastErrorLine();

// The plain message box: system-modal, the text formatted into 1024 bytes.
// A null caption gives the system's default caption, an empty one none.
int ShowMessageBoxArgs(const char* caption, std::string_view format, std::span<const core::FormatArg> args);
template <class... Args>
int ShowMessageBox(const char* caption, std::string_view format, const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return ShowMessageBoxArgs(caption, format, {});
    } else {
        const core::FormatArg packed[] = {core::FormatArg::From(args)...};
        return ShowMessageBoxArgs(caption, format, packed);
    }
}

// The trace sink: diagnostic traces go here and are discarded.
template <class... Args>
inline void DebugTrace(const char*, std::string_view, const Args&...) {}

// LF to CR LF, cut on a character boundary to fit `capacity` bytes with the
// terminator (the dialog's 2048-byte text buffer by default).
std::string SetDialogTextCrLf(std::string_view text, size_t capacity = 2048);

// Test support: forget the dialog-shown flag, the last report and the texts
// loaded from "tke.tbn".
void ResetErrorStateForTests();
