// The file commands: write a layer's image, make, copy and delete files and
// folders, start programs and queue preloads (20); questions about a file,
// folder or resource (21); a text file read line by line into a string array
// (98); and 99, which only fetches its arguments.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

uint8_t CmdFile();               // 20
uint8_t CmdFileQuery();          // 21
uint8_t CmdTextFileReadLines();  // 98
uint8_t CmdIgnored99();          // 99

// A script path as the file commands use it: ASCII letters lower-cased and
// every "/" outside a double-byte character turned into "\".
std::string PrepareScriptPath(std::string_view text);

// Creates every folder of the path up to each "\" that is not the second
// byte of a double-byte character; existing folders do not matter. A path
// longer than the engine's 523-byte folder buffer is refused whole (false).
bool CreateFolderPath(std::string_view path);

// The folder listing of the system services: the names in folder (files;
// folders too, with "/" appended, when includeFolders), files only when
// their name ends in "." + extension (without regard to case; an empty
// extension takes every file). At 8192 names the listing stops with its
// message. A folder that cannot be read gives no names.
constexpr size_t kListingNames = 8192;
std::vector<std::string> ListFolderNames(std::string_view folder, bool includeFolders, std::string_view extension);
