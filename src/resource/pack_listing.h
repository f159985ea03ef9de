// The names of the registered packs' entries, for the system services'
// pack listing.
#pragma once
#include <string>
#include <string_view>
#include <vector>

// Every entry name of every registered pack (in registration and index
// order) whose first nine characters are those of `prefix` (without regard
// to case; a shorter prefix must be the whole name), each name once
// (without regard to case). At 8192 names the listing shows its message and
// ends. 0, or -1 after error 901040 (fatal) for a pack that cannot be opened.
int ListPackEntryNames(std::string_view prefix, std::vector<std::string>& names);
