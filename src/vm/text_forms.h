// Character width and case conversions of code page 932 texts, with the
// project's own tables (the host's converters do no width or case mapping).
//
// These walk texts by true code page 932 (lead bytes 0x81-0x9F and
// 0xE0-0xFC): the engine's own lead-byte table counts the half-width
// katakana as lead bytes, and a conversion that must replace them cannot use it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The full-width form of a single-byte character (ASCII 0x20-0x7E and the
// half-width katakana 0xA1-0xDF), or 0 when it has none.
uint16_t FullWidthOf(uint8_t c);

// Single-byte characters to their full-width forms; a half-width katakana
// with a following voiced or semi-voiced mark becomes the one voiced
// katakana. The result is cut on a character boundary to `capacity` bytes.
std::string ToFullWidth(std::string_view text, size_t capacity);
// Double-byte characters that have a half-width form to it (a voiced
// katakana becomes two half-width characters); cut as ToFullWidth.
std::string ToHalfWidth(std::string_view text, size_t capacity);

// Case conversions in place. The Ascii forms change a-z / A-Z only; the
// Multibyte forms also the full-width Latin letters. Double-byte characters
// are passed over whole.
void UpperCaseAscii(std::string& text);
void LowerCaseAscii(std::string& text);
void UpperCaseMultibyte(std::string& text);
void LowerCaseMultibyte(std::string& text);
