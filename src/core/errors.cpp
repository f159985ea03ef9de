#include "core/errors.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "core/engine_globals.h"
#include "core/sjis_literal.h"
#include "platform/video.h"

ErrorLocationHook g_errorLocationHook = nullptr;
ShowCursorHook g_showCursorHook = nullptr;
const char* g_errorDialogCaption = "TALVEK Debug Info.";
uint8_t g_devMode = 0;

namespace {

struct BuiltinText {
    int code;
    const char8_t* text;
};

constexpr BuiltinText kBuiltinTexts[] = {
    {100000, u8"■ライセンスについて\n\n"
             u8"This program uses the following libraries.\n\n"
             u8"Ogg Vorbis: Copyright (c) Xiph.Org Foundation. BSD-style licence.\n\n"
             u8"libpng: Copyright (c) the PNG Reference Library authors. PNG Reference Library License.\n\n"
             u8"zlib: Copyright (c) Jean-loup Gailly and Mark Adler. zlib licence."},
    {100010, u8"メモリ不足です。"},
    {104010, u8"[%s]ファイルを\n読み込めませんでした。"},
    {104030, u8"メモリ不足のため[%s]ファイルを\n読み込めませんでした。"},
    {104060, u8"[%s]ファイルが\n存在しません。"},
    {104100, u8"パックファイル中に破損ファイルが見つかりました。\n\nPacFile = %s\nFile = %s"},
    {104110, u8"フォルダの数が多すぎます。"},
    {104111, u8"フォルダの階層が深すぎます。"},
    {104120, u8"パックファイル仕様が現在の仕様と一致しません。\n\n[%s]"},
    {104130, u8"パックファイルを同時に扱えるのは %d 個までです。"},
    {104140, u8"パックファイル内に含まれるファイルが、合計 %d 個を超えました。"},
    {104150, u8"パックファイル内のファイル\n[%s]が\n重複しています。"},
    {106010, u8"メモリ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {900040, u8"[内部エラー]\n\nバッファ不足により\n[%s]ファイルを展開出来ませんでした。"},
    {901040, u8"[内部エラー]\n\nパックファイル[%s]が\nオープンできませんでした。"},
};
constexpr const char8_t* kInternalErrorText =
    u8"[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。";
constexpr const char8_t* kLocationPrefix = u8"[対象ファイル]\n%s\n\n[場所]\n%d 行目\n\n[内容]\n\n";

std::atomic<bool> g_errorDialogShown{false};
std::mutex g_reportLock;
std::string g_lastMessage;
int g_lastCode = 0;

}  // namespace

// Texts from "tke.tbn"; filled by LoadErrorTexts.
int g_errorCodes[256];
const char* g_errorTexts[256];
int g_errorCodeCount = 0;

const char* LookupErrorText(int code) {
    for (const BuiltinText& b : kBuiltinTexts) {
        if (b.code == code) return Sj(b.text);
    }
    for (int i = 0; i < g_errorCodeCount; ++i) {
        if (g_errorCodes[i] == code) return g_errorTexts[i];
    }
    return Sj(kInternalErrorText);
}

int LoadErrorTexts() { return 0; }

std::string SetDialogTextCrLf(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\0') break;
        if (c == '\n') {
            if (out.size() + 2 > 2047) break;
            out += "\r\n";
        } else {
            if (out.size() + 1 > 2047) break;
            out += c;
        }
    }
    return out;
}

namespace {

void ShowErrorDialog(const std::string& message) {
    // Only the first report of the process opens the dialog.
    if (g_errorDialogShown.exchange(true)) return;
    if (g_showCursorHook) g_showCursorHook();
    plat::ButtonDialogRequest request;
    request.caption = g_errorDialogCaption;
    request.text = SetDialogTextCrLf(message);
    request.buttons.push_back({1034, Sj(u8"終了(&X)"), plat::ButtonState::Enabled, true});
    plat::Video().ButtonDialog(request, nullptr, nullptr);
}

}  // namespace

void ReportErrorArgs(int code, uint8_t fatal, bool withLocation, std::span<const core::FormatArg> args) {
    std::string message;
    {
        std::lock_guard<std::mutex> guard(g_reportLock);
        std::string prefix;
        if (withLocation && g_errorLocationHook) {
            std::string file;
            int line = 1;
            if (g_errorLocationHook(file, line)) {
                // The file name is an argument of the prefix, never part of a format.
                prefix = core::FormatString(Sj(kLocationPrefix), file.c_str(), line);
            }
        }
        char body[1024];
        core::FormatBounded(body, sizeof body, LookupErrorText(code), args);
        char whole[1024];
        core::Format(whole, sizeof whole, "%s%s", prefix.c_str(), body);
        message = whole;
        g_lastMessage = message;
        g_lastCode = code;
        if (fatal) SetQuitFlag();
    }
    ShowErrorDialog(message);
}

std::string LastErrorMessage() {
    std::lock_guard<std::mutex> guard(g_reportLock);
    return g_lastMessage;
}

int LastErrorCode() {
    std::lock_guard<std::mutex> guard(g_reportLock);
    return g_lastCode;
}

int ShowMessageBoxArgs(const char* caption, std::string_view format, std::span<const core::FormatArg> args) {
    char text[1024];
    core::FormatBounded(text, sizeof text, format, args);
    plat::MessageBoxRequest request;
    request.caption = caption ? caption : "";
    request.text = text;
    request.systemModal = true;
    return plat::Video().MessageBox(request);
}

void ResetErrorStateForTests() {
    std::lock_guard<std::mutex> guard(g_reportLock);
    g_errorDialogShown = false;
    g_lastMessage.clear();
    g_lastCode = 0;
}
