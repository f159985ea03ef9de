// The message text buffer: scripts build a message's text piece by piece
// with a parallel code string of one code a character ("1" one byte, "2" a
// double-byte character, "E" the end), and end it; the buffers are emptied
// when the scheduler next visits the task that ended the message.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

// Longest message text; a value appended at once is at most kMessageValueMax.
constexpr int32_t kMessageTextMax = 8190;
constexpr size_t kMessageValueMax = 1024;

// Appends bytes as they are (control bytes too). 0, or -1 after 102000
// (fatal) when the text would pass kMessageTextMax; nothing appended then.
int AppendMessageLiteral(const uint8_t* bytes, size_t length);
// Appends a value's text: printable ASCII and double-byte characters as they
// are, any other byte as a space. 0, or -1 after 102000 (the text would reach
// kMessageTextMax) or 102030 (the value is longer than kMessageValueMax).
int AppendMessageValue(std::string_view text);
// Flags the message as ended and appends "E" to the codes.
void EndMessage();

// The buffers as system variables 122 (which 0) and 123 (which 1) read and
// store them; stores are cut to the buffer and change no length.
const char* MessageBuffer(int which);
void StoreMessageBuffer(int which, const char* text, size_t length);
