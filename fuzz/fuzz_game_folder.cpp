// A game folder of several packs made from one input: the game's pack, two
// update packs (which hide entries of the earlier ones) and a pack in the
// "pac" folder. Each part is a 16-bit length and that many bytes. The index
// build over all of them, duplicates and hidden entries included, must
// refuse or succeed without reading or writing outside its buffers.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_game.h"
#include "support/pack_builder.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kPacks[] = {"/data.tpf", "/update1.tpf", "/update2.tpf", "/pac/more.tpf"};
    std::string folder = fuzzgame::GameFolder();
    size_t at = 0;
    for (const char* pack : kPacks) {
        std::error_code ec;
        std::filesystem::remove(folder + pack, ec);
        if (size - at < 2) continue;
        size_t length = data[at] | (data[at + 1] << 8);
        at += 2;
        if (length > size - at) length = size - at;
        packbuild::WriteHostFile(folder + pack, std::vector<uint8_t>(data + at, data + at + length));
        at += length;
    }
    plat::InvalidateListingCache();
    g_packedMode = 0;
    g_packsInExe = 0;
    fuzzgame::ReadIndexAndReset(LoadPackIndex() == 0);
    return 0;
}
