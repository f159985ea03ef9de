/*
 * Lets mkdtemp choose the name and create the folder in one step, so parallel runs cannot collide.
 */
#include "support/temp_folder.h"

#include <stdlib.h>

#include <vector>

namespace support {

std::filesystem::path MakeTempFolder(const std::string& prefix) {
    const std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
    // mkdtemp replaces the X's in place, so it needs a writable, null-terminated copy.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (!mkdtemp(name.data())) return {};
    return std::filesystem::path(name.data());
}

}  // namespace support
