// Numbered error reports, the error dialog, the plain message box and the
// trace sink.
//
// A report looks the code's text up, optionally prefixes the running script's
// file and line, formats it with the given arguments (bounded, typed: a
// conversion without an argument is printed as written), stores the fatal
// flag into g_quitFlag and shows the first report of the process in the error
// dialog.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/format.h"

// Where the running script stands, for the location prefix. The script VM
// sets this hook; while it is null, reports carry no location.
// Returns true and fills file (CP932, relative to the game folder) and line.
using ErrorLocationHook = bool (*)(std::string& file, int& line);
extern ErrorLocationHook g_errorLocationHook;

// Asks the cursor to be shown before the dialog opens (set by the cursor code).
using ShowCursorHook = void (*)();
extern ShowCursorHook g_showCursorHook;

extern const char* g_errorDialogCaption;
// The debug switch of the engine configuration (enables the Edit button).
extern uint8_t g_devMode;

const char* LookupErrorText(int code);
// Loads "tkbin\tke.tbn"; 0, or -1 when it could not be read.
int LoadErrorTexts();

// The untemplated cores of the four reporters.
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

// The last report's message (CP932) and location, for tests and the dialog.
std::string LastErrorMessage();
int LastErrorCode();

// The plain message box: system-modal, the text formatted into 1024 bytes.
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

// LF to CR LF, into at most 2048 bytes.
std::string SetDialogTextCrLf(std::string_view text);

// Test support: forget the dialog-shown flag and the last report.
void ResetErrorStateForTests();
