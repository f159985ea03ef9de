/*
 * Keeps a message as two strings in g_textState that grow side by side: the bytes of the text, and
 * a code for each character, '1' or '2' by its byte count, with 'E' at an end. Both appends check
 * their limits before they write, so a refused piece leaves the strings untouched. Without a text
 * state the appends succeed and do nothing, reads give an empty string and stores are ignored.
 */
#include "layer/message_text.h"

#include <cstring>

#include "core/errors.h"
#include "core/format.h"
#include "core/utilities.h"
#include "layer/text_slots.h"

namespace {

void AppendCode(TextState& t, char code) {
    // Several ends before a clear must not run the codes off the buffer.
    if (static_cast<size_t>(t.mCodeLength) + 1 >= kMessageBufferSize) return;
    t.mCodes[t.mCodeLength++] = code;
    // The test above keeps this byte free; a code that finds no room is dropped.
    t.mCodes[t.mCodeLength] = 0;
}

}  // namespace

int AppendMessageLiteral(const uint8_t* bytes, size_t length) {
    TextState* t = g_textState;
    if (!t) return 0;
    // The -1 lets a literal fill the text to exactly 8190 bytes: 8000 + 190 passes, 8000 + 191
    // does not.
    if (static_cast<int64_t>(t->mTextLength) + static_cast<int64_t>(length) - 1 >= kMessageTextMax) {
        ReportErrorCodeAt(102000, 1);
        return -1;
    }
    if (length == 0) return 0;
    std::memcpy(t->mText + t->mTextLength, bytes, length);
    t->mTextLength += static_cast<int32_t>(length);
    t->mText[t->mTextLength] = 0;
    for (size_t i = 0; i < length; ++i) {
        // A lead byte at the literal's end still counts as a double-byte
        // character; the byte after it is never read.
        if (IsLeadByte(bytes[i])) {
            AppendCode(*t, '2');
            ++i;
        } else {
            AppendCode(*t, '1');
        }
    }
    return 0;
}

int AppendMessageValue(std::string_view text) {
    TextState* t = g_textState;
    if (!t) return 0;
    // One byte stricter than for a literal: 8000 + 190 is refused, 8000 + 189 passes.
    if (static_cast<int64_t>(t->mTextLength) + static_cast<int64_t>(text.size()) >= kMessageTextMax) {
        ReportErrorCodeAt(102000, 1);
        return -1;
    }
    if (text.size() > kMessageValueMax) {
        ReportErrorCodeAt(102030, 1);
        return -1;
    }
    for (size_t i = 0; i < text.size(); ++i) {
        const uint8_t b = static_cast<uint8_t>(text[i]);
        // A lead byte without a byte after it is no character: a space.
        if (IsLeadByte(b) && i + 1 < text.size()) {
            t->mText[t->mTextLength++] = static_cast<char>(b);
            t->mText[t->mTextLength++] = text[++i];
            AppendCode(*t, '2');
        } else {
            t->mText[t->mTextLength++] = b >= 32 && b <= 126 ? static_cast<char>(b) : ' ';
            AppendCode(*t, '1');
        }
    }
    t->mText[t->mTextLength] = 0;
    t->mCodes[t->mCodeLength] = 0;
    return 0;
}

void EndMessage() {
    TextState* t = g_textState;
    if (!t) return;
    t->mDirty = 1;
    AppendCode(*t, 'E');
}

const char* MessageBuffer(int which) {
    const TextState* t = g_textState;
    if (!t) return "";
    return which == 0 ? t->mText : t->mCodes;
}

void StoreMessageBuffer(int which, const char* text, size_t length) {
    TextState* t = g_textState;
    if (!t || !text) return;
    char* buffer = which == 0 ? t->mText : t->mCodes;
    if (length > kMessageBufferSize - 1) length = core::CharBoundaryBefore(text, kMessageBufferSize - 1);
    // memmove, because the text may lie in the very buffer it is stored to: MessageBuffer hands
    // that buffer out.
    std::memmove(buffer, text, length);
    buffer[length] = 0;
}
