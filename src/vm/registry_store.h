// The player's own registry: keys and values that scripts read (command 78)
// and delete (the system services), kept in a text file in the per-user data
// folder. Key paths and value names compare without ASCII case, as the
// desktop's registry did; a game may ship a seed file with values its
// installer would have written.
//
// File form, one entry a line:
//   [HKEY_CURRENT_USER\Software\Maker\Game]
//   name=value          (an empty name is the key's default value)
// Bytes below 0x20, "%" and 0x7F are written as "%" and two hex digits, and
// so is "=" inside a name.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Longest value a read hands back, in bytes.
constexpr size_t kRegistryValueLimit = 1024;

// Where the store lives and the seed it starts from. Empty paths use the
// defaults: "<per-user data>\talvek\registry.txt" and the game folder's
// "talvek-registry.txt". The next access loads the files again.
void SetRegistryFiles(std::string userFile, std::string seedFile);

// The value of name ("" the default value) under a full key path such as
// "HKEY_CURRENT_USER\Software\Game"; none when the key or the value is
// missing. At most kRegistryValueLimit bytes.
std::optional<std::string> RegReadValue(std::string_view keyPath, std::string_view name);
// Creates the key when missing; false when the store could not be saved.
bool RegWriteValue(std::string_view keyPath, std::string_view name, std::string_view value);
// True when the value existed and the store was saved without it.
bool RegDeleteValue(std::string_view keyPath, std::string_view name);
// Deletes a key with its values; false when it is missing or has subkeys.
bool RegDeleteKey(std::string_view keyPath);

// Text and file form of one store, for tests: parse and print.
std::string RegistryStoreText();
