// CP932 <-> UTF-8 at the host boundary (file names, window titles, dialogs).
// Uses iconv's "CP932", which keeps 0x5C as the backslash.
#pragma once
#include <string>
#include <string_view>

namespace plat {

// Invalid input bytes become '?' so a conversion always yields text; the
// result is false when anything had to be replaced.
bool Cp932ToUtf8(std::string_view cp932, std::string& out);
bool Utf8ToCp932(std::string_view utf8, std::string& out);

std::string Cp932ToUtf8(std::string_view cp932);
std::string Utf8ToCp932(std::string_view utf8);

}  // namespace plat
