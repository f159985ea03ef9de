// Fresh folders for tests that need files on disk.
#pragma once

#include <filesystem>
#include <string>

namespace support {

// Makes a new, empty folder in the system's temporary folder, named
// <prefix><random>; the name is unique even when several test runs share the
// machine. Returns an empty path when no folder could be made.
std::filesystem::path MakeTempFolder(const std::string& prefix);

}  // namespace support
