/*
 * Flattens a box's fields into one line of text, prints it to stderr, then passes the same string
 * to an optional process-wide sink.
 */
#include "platform/box_echo.h"

#include <atomic>
#include <cstdio>

namespace plat {

namespace {
std::atomic<BoxEchoSink> g_sink{nullptr};

// A run of line breaks becomes one " / " with the spaces before it trimmed, and breaks at either
// end leave nothing: "a \r\n\r\nb\n" gives "a / b".
std::string OneLine(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        if (c == '\n' || c == '\r') {
            while (!out.empty() && out.back() == ' ') out.pop_back();
            if (!out.empty()) out += " / ";
            while (i + 1 < text.size() && (text[i + 1] == '\n' || text[i + 1] == '\r')) ++i;
            continue;
        }
        out += c;
    }
    while (out.size() >= 3 && out.compare(out.size() - 3, 3, " / ") == 0) out.resize(out.size() - 3);
    return out;
}
}  // namespace

std::string BoxEchoLine(const BoxEcho& echo) {
    std::string line = "[" + echo.kind + "] ";
    if (echo.errorCode != 0) line += "error " + std::to_string(echo.errorCode) + ": ";
    line += OneLine(echo.caption) + ": " + OneLine(echo.text);
    for (const std::string& b : echo.buttons) line += " [" + b + "]";
    line += " -> " + echo.answer;
    if (!echo.notShown.empty()) line += " (not shown: " + OneLine(echo.notShown) + "; the default answer was taken)";
    return line;
}

void EchoBox(const BoxEcho& echo) {
    std::string line = BoxEchoLine(echo);
    std::fprintf(stderr, "%s\n", line.c_str());
    std::fflush(stderr);
    // One load serves both the test and the call, so a sink cleared meanwhile by another thread is
    // never called as null.
    if (BoxEchoSink sink = g_sink.load()) sink(line);
}

// An EchoBox that already loaded the old sink may still call it after this returns.
void SetBoxEchoSink(BoxEchoSink sink) { g_sink = sink; }

}  // namespace plat
