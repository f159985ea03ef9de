// The dialogs of the video back end in use, and the text cuts they share.
#include "platform/dialogs.h"

#include "platform/headless/video_headless_test_controls.h"
#include "platform/lead_byte.h"
#include "platform/video.h"

namespace plat {

const DialogBackend& Dialogs() {
    const VideoBackend& video = Video();
    return video.dialogs ? *video.dialogs : HeadlessDialogs();
}

// With maxBytes 2, a single byte followed by a double-byte character gives 1, then 1 + 2 > 2 stops
// the loop, so one byte is kept. A lead byte that ends the text counts as one byte.
std::string CutCp932(const std::string& text, size_t maxBytes) {
    size_t end = 0;
    while (end < text.size()) {
        const size_t width = IsCp932LeadByte(static_cast<uint8_t>(text[end])) && end + 1 < text.size() ? 2 : 1;
        if (end + width > maxBytes) break;
        end += width;
    }
    return text.substr(0, end);
}

std::string ToCrLf(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // Looks back in the input, not the output, so an existing CR LF passes unchanged and both
        // LFs of "\n\n" gain a CR.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) out += '\r';
        out += text[i];
    }
    return out;
}

std::string KeepUtf8Chars(const std::string& text, int maxChars) {
    if (maxChars <= 0) return text;
    int chars = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) are not counted, so the cut falls just before the first
        // byte of character maxChars + 1.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (++chars > maxChars) return text.substr(0, i);
    }
    return text;
}

}  // namespace plat
