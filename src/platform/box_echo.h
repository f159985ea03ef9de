// Every message box and dialog is also written as one line on stderr, so a
// box that the host could not show, or a run without a screen, still tells
// the user what it said and what answer was taken.
#pragma once
#include <string>
#include <vector>

namespace plat {

struct BoxEcho {
    std::string kind;     // "message" or "dialog"
    int errorCode = 0;    // the reported error's number, 0 for none
    std::string caption;  // UTF-8
    std::string text;     // UTF-8; line breaks are flattened on output
    std::vector<std::string> buttons;
    std::string answer;
    std::string notShown;  // why the host could not show it; empty when shown
};

// The line, without its line feed: "[kind] error N: caption: text [b] ... -> answer".
std::string BoxEchoLine(const BoxEcho& echo);
// Writes the line to stderr and hands it to the sink, if one is set.
void EchoBox(const BoxEcho& echo);
using BoxEchoSink = void (*)(const std::string& line);
void SetBoxEchoSink(BoxEchoSink sink);

}  // namespace plat
