// The four reporters and the plain message box.
#include "core/errors.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "core/debug_log.h"
#include "core/engine_globals.h"
#include "core/error_dialog.h"
#include "core/sjis_literal.h"
#include "core/utilities.h"
#include "platform/text.h"
#include "platform/video.h"

ErrorLocationHook g_errorLocationHook = nullptr;
ShowCursorHook g_showCursorHook = nullptr;
const char* g_errorDialogCaption = "TALVEK Debug Info.";
uint8_t g_devMode = 0;

// Defined beside the error table and declared here rather than in the header, for the use of
// ResetErrorStateForTests alone.
void ForgetErrorTextsForTests();

namespace {

constexpr size_t kMessageBytes = 1024;
// Must equal the code of the licence row in the built-in table, as it selects the larger capacity
// in FormatErrorMessage.
constexpr int kLicenceCode = 100000;
constexpr const char8_t* kLocationPrefix = u8"[対象ファイル]\n%s\n\n[場所]\n%d 行目\n\n[内容]\n\n";

// Guards the last report's record; formatting itself uses per-call buffers.
std::mutex g_reportLock;
std::string g_lastMessage;
int g_lastCode = 0;
std::string g_errorFile;  // empty: the last report had no location
int g_errorLine = 1;

}  // namespace

std::string FormatErrorMessage(int code, bool withLocation, std::span<const core::FormatArg> args,
                               std::string* fileOut, int* lineOut) {
    std::string file;
    int line = 1;
    // The hook is asked only when the caller wants a location, and its results count only when it
    // returns true.
    bool located = withLocation && g_errorLocationHook && g_errorLocationHook(file, line);
    const char* text = LookupErrorText(code);
    // The licence notice is shown whole; every other message keeps the
    // 1024-byte cut.
    size_t capacity = code == kLicenceCode ? std::strlen(text) + kMessageBytes : kMessageBytes;
    std::string body = core::FormatToString(text, args, capacity);
    std::string message;
    if (located) {
        // The prefix is formatted on its own: the file name is an argument and
        // never becomes part of a format.
        message = core::FormatString(Sj(kLocationPrefix), file, line);
    }
    message += body;
    // The body was limited on its own, so the prefix can push the total over. A 60-byte prefix and
    // a 1000-byte body make 1060 bytes, which is cut to 1023, or to 1022 if byte 1023 would split
    // a double-byte character.
    if (message.size() >= capacity) message.resize(core::CharBoundaryBefore(message.c_str(), capacity - 1));
    if (fileOut) *fileOut = located ? file : std::string();
    if (lineOut) *lineOut = located ? line : 1;
    return message;
}

namespace {
// Kept apart from the quit flag, which SetQuitFlag can also raise without any error.
std::atomic<bool> g_fatalReported{false};
std::atomic<uint64_t> g_userNotices{0};
std::mutex g_warnLock;
std::set<std::string> g_warned;
}  // namespace

void WarnUser(const std::string& cp932Text) {
    {
        // The lock covers only the set. Conversion and output happen after it is released, so a
        // slow stderr does not hold up other warning threads.
        std::lock_guard<std::mutex> guard(g_warnLock);
        if (!g_warned.insert(cp932Text).second) return;
    }
    std::string line = "talvek: warning: " + plat::Cp932ToUtf8(cp932Text);
    std::fprintf(stderr, "%s\n", line.c_str());
    if (g_devMode) LogBoxEcho(line);
}

uint64_t UserNoticeCount() { return g_userNotices.load(); }

// Formats, counts, records, raises the flags and only then shows the dialog. Later reports open no
// dialog but still go through the earlier steps.
void ReportErrorArgs(int code, uint8_t fatal, bool withLocation, std::span<const core::FormatArg> args) {
    std::string file;
    int line = 1;
    std::string message = FormatErrorMessage(code, withLocation, args, &file, &line);
    ++g_userNotices;
    {
        // The record must be stored before ShowErrorDialog, which reads the code back through
        // LastErrorCode. That getter takes this same non-recursive mutex, so the lock has to end
        // before the dialog call.
        std::lock_guard<std::mutex> guard(g_reportLock);
        g_lastMessage = message;
        g_lastCode = code;
        g_errorFile = file;
        g_errorLine = line;
    }
    // A non-fatal report leaves a pending quit pending.
    if (fatal) {
        // Both flags are raised before the blocking dialog, so threads that poll for quit can stop
        // while it is still open.
        g_fatalReported = true;
        SetQuitFlag();
    }
    ShowErrorDialog(message, file, line);
}

bool FatalErrorReported() { return g_fatalReported.load(); }
void ClearFatalErrorReported() { g_fatalReported = false; }

// Each getter locks for itself and returns a copy, so values from two calls may belong to
// different reports.
std::string LastErrorMessage() {
    std::lock_guard<std::mutex> guard(g_reportLock);
    return g_lastMessage;
}

int LastErrorCode() {
    std::lock_guard<std::mutex> guard(g_reportLock);
    return g_lastCode;
}

std::string LastErrorFile() {
    std::lock_guard<std::mutex> guard(g_reportLock);
    return g_errorFile;
}

int LastErrorLine() {
    std::lock_guard<std::mutex> guard(g_reportLock);
    return g_errorLine;
}

// Counts as a user notice, but does not touch the last report's record or the quit flag.
int ShowMessageBoxArgs(const char* caption, std::string_view format, std::span<const core::FormatArg> args) {
    char text[kMessageBytes];
    core::FormatBounded(text, sizeof text, format, args);
    ++g_userNotices;
    plat::MessageBoxRequest request;
    // A null caption is the system's default caption.
    request.caption = caption ? caption : Sj(u8"エラー");
    request.text = text;
    request.systemModal = true;
    return plat::Video().MessageBox(request);
}

std::string SetDialogTextCrLf(std::string_view text, size_t capacity) {
    std::string out;
    // Without this, capacity - 1 would wrap around to a huge limit.
    if (capacity == 0) return out;
    size_t limit = capacity - 1;
    for (size_t i = 0; i < text.size() && text[i] != '\0';) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            // CR LF goes in as a pair or not at all. With capacity 5 the limit is 4: "ab\ncd"
            // gives "ab", then CR LF, and stops before "c".
            if (out.size() + 2 > limit) break;
            out += "\r\n";
            ++i;
            continue;
        }
        // A double-byte character is copied whole or not at all.
        size_t step =
            (IsLeadByte(c) && i + 1 < text.size() && text[i + 1] != '\0' && text[i + 1] != '\n') ? 2 : 1;
        // A lead byte with no usable second byte counts as one byte, so a newline right after it
        // is still converted.
        if (out.size() + step > limit) break;
        out.append(text.substr(i, step));
        i += step;
    }
    return out;
}

// Leaves the notice count, the warnings already given and the fatal flag as they are; the last has
// its own clearing function.
void ResetErrorStateForTests() {
    {
        std::lock_guard<std::mutex> guard(g_reportLock);
        g_lastMessage.clear();
        g_lastCode = 0;
        g_errorFile.clear();
        g_errorLine = 1;
    }
    ResetErrorDialogForTests();
    ForgetErrorTextsForTests();
}
