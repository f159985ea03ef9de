/*
 * Appends formatted lines to a text file in the program folder, opening the file anew for each
 * append. A script line passes through AppendDebugLogArgs, which puts the dated header before the
 * run's first line and adds a warning when the caller's budget is spent. Both go through
 * AppendLogLine, which does the locked write. Box echoes call AppendLogLine directly and so skip
 * header and budget.
 */
#include "core/debug_log.h"

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/locks.h"
#include "core/sjis_literal.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/text.h"

// One flag serves every file name, so only the first file logged to in a run gets the header and
// the optional deletion.
uint8_t g_logFirstWrite = 1;

namespace {

constexpr const char8_t* kHeader =
    u8"//----------------------------------------------------------------------------\n"
    u8"//■%02d/%02d/%02d time=%02d:%02d:%02d\n"
    u8"//----------------------------------------------------------------------------";
constexpr const char8_t* kBudgetWarning =
    u8"log が 10MB を超えました。\n\nこのまま続けていくと動作が遅くなっていく可能性があります。\n\n"
    u8"\t\t\t\t\t\t\t\t\t%s を削除していただくか、\n別の場所に待避させてください。";

// The log's engine path, or empty when it would be too long.
std::string LogPath(const char* fileName) {
    std::string path = g_exeFolder + (fileName ? fileName : "");
    // The limit covers folder and name together: 543 bytes pass, 544 give an empty path, which
    // callers treat as failure.
    if (path.size() > kLogPathBytes) return std::string();
    return path;
}

std::string FormatLine(std::string_view format, std::span<const core::FormatArg> args) {
    return core::FormatToString(format, args, kLogLineBytes + 1);
}

}  // namespace

size_t AppendLogLine(const std::string& path, std::string_view text) {
    EngineLockGuard guard(g_globalLock);
    plat::File file;
    if (path.empty() || !file.Open(path, plat::OpenMode::Append)) return 0;
    // One write of the text with its LF, so a line is never split by another writer.
    std::string line(text);
    line += '\n';
    int64_t written = file.Write(line.data(), line.size());
    return written > 0 ? static_cast<size_t>(written) : 0;
}

size_t AppendDebugLogArgs(const char* fileName, uint8_t deleteFirst, int64_t budgetLeft, std::string_view format,
                          std::span<const core::FormatArg> args) {
    std::string path = LogPath(fileName);
    if (path.empty()) return 0;
    size_t appended = 0;
    if (g_logFirstWrite) {
        {
            // Deleting under the lock keeps a concurrent append from writing into the file being removed.
            EngineLockGuard guard(g_globalLock);
            if (deleteFirst) plat::DeleteFile(path);
        }
        plat::LocalTime t = plat::GetLocalTime();
        const core::FormatArg parts[] = {
            core::FormatArg::From(t.year % 100), core::FormatArg::From(t.month), core::FormatArg::From(t.day),
            core::FormatArg::From(t.hour),       core::FormatArg::From(t.minute), core::FormatArg::From(t.second),
        };
        appended += AppendLogLine(path, FormatLine(Sj(kHeader), parts));
        // Cleared even if the header could not be written, so neither header nor deletion is tried
        // again.
        g_logFirstWrite = 0;
    }
    appended += AppendLogLine(path, FormatLine(format, args));
    // Tested after the line is written, so a spent budget warns but drops nothing. The warning and
    // its box repeat on each call while budgetLeft stays at or below 0.
    if (budgetLeft <= 0) {
        const core::FormatArg name[] = {core::FormatArg::From(fileName ? fileName : "")};
        std::string warning = FormatLine(Sj(kBudgetWarning), name);
        appended += AppendLogLine(path, warning);
        ShowMessageBox("", "%s", warning);
    }
    return appended;
}

bool DeleteDebugLog(const char* fileName) {
    std::string path = LogPath(fileName);
    if (path.empty()) return false;
    EngineLockGuard guard(g_globalLock);
    return plat::DeleteFile(path);
}

void LogBoxEcho(const std::string& utf8Line) {
    // The echo arrives as UTF-8 and is stored as CP932.
    if (!g_devMode) return;
    AppendLogLine(LogPath("debuglog.txt"), plat::Utf8ToCp932(utf8Line));
}
