// Test-only controls of the shared blocks.
#pragma once
#include <string>

namespace plat {

// Appended to every block's host name from now on, so that tests running at
// the same time (and their stand-in programs) keep to their own blocks.
void SetSharedBlockNameSuffix(const std::string& suffix);

}  // namespace plat
