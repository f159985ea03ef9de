// Test control of the PNG reader: images it can read whole (inflated in one
// call) may be sent through libpng's row-by-row reading instead, so tests
// compare the two.
#pragma once

namespace plat {

// On by default.
void SetPngWholeStreamReads(bool on);

}  // namespace plat
