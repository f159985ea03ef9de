// A pack file of arbitrary bytes in a game folder: the index build and the
// reads of what it finds must refuse or succeed, never read or write outside
// their buffers, never hang.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_game.h"
#include "support/pack_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string folder = fuzzgame::GameFolder();
    packbuild::WriteHostFile(folder + "/data.tpf", std::vector<uint8_t>(data, data + size));
    plat::InvalidateListingCache();
    g_packedMode = 0;
    g_packsInExe = 0;
    fuzzgame::ReadIndexAndReset(LoadPackIndex() == 0);
    return 0;
}
