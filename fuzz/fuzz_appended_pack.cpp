// An executable of arbitrary bytes: the walk of its resources for the
// appended block, the block itself and the pack inside it must refuse or
// succeed without reading outside the file.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_game.h"
#include "resource/appended_pack.h"
#include "support/pack_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string folder = fuzzgame::GameFolder();
    packbuild::WriteHostFile(folder + "/game.exe", std::vector<uint8_t>(data, data + size));
    plat::InvalidateListingCache();
    g_packedMode = 0;
    g_packsInExe = 0;
    g_screenSaverMode = 0;
    bool built = CheckAppendedPayload() == 1 && LoadPackIndex() == 0;
    fuzzgame::ReadIndexAndReset(built);
    g_packsInExe = 0;
    g_packedMode = 0;
    return 0;
}
