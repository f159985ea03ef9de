// The scripts' debug log: lines appended to a text file in the program
// folder, a dated header before the first line of each run, and a warning
// once the run's budget is used up.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/format.h"

extern uint8_t g_logFirstWrite;

// The run's budget the caller starts from (10 MB).
constexpr int64_t kDebugLogBudget = 10485760;
// A formatted line (and the header or warning) holds at most this many bytes.
constexpr size_t kLogLineBytes = 2047;
// Longest log path accepted.
constexpr size_t kLogPathBytes = 543;

// Appends text and one LF under g_globalLock; nothing when the file cannot
// be opened. Returns the bytes appended (0 on failure).
size_t AppendLogLine(const std::string& path, std::string_view text);

size_t AppendDebugLogArgs(const char* fileName, uint8_t deleteFirst, int64_t budgetLeft, std::string_view format,
                          std::span<const core::FormatArg> args);
// Returns the bytes appended to the file by this call: header, line and
// warning, each with its LF.
template <class... Args>
size_t AppendDebugLog(const char* fileName, uint8_t deleteFirst, int64_t budgetLeft, std::string_view format,
                      const Args&... args) {
    if constexpr (sizeof...(Args) == 0) {
        return AppendDebugLogArgs(fileName, deleteFirst, budgetLeft, format, {});
    } else {
        const core::FormatArg packed[] = {core::FormatArg::From(args)...};
        return AppendDebugLogArgs(fileName, deleteFirst, budgetLeft, format, packed);
    }
}

// Deletes the log under g_globalLock (the script command's deletion).
bool DeleteDebugLog(const char* fileName);

// The echo line of every message box and dialog goes to "debuglog.txt" too
// while the game's debug switch is on (installed as the boxes' echo sink).
void LogBoxEcho(const std::string& utf8Line);
