// A pack file of arbitrary bytes in a game folder: the index build and the
// reads of what it finds must refuse or succeed, never read or write outside
// their buffers, never hang.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/files.h"
#include "platform/video.h"
#include "resource/resource_file.h"
#include "support/pack_builder.h"

namespace {

std::string GameFolder() {
    static std::string folder = [] {
        std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("fuzz-pack-" + std::to_string(std::random_device()()));
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) std::abort();
        std::string host = dir.string();
        plat::SetEngineRoot("c:\\fuzzgame", host);
        g_exeFolder = "c:\\fuzzgame\\";
        g_exePath = "c:\\fuzzgame\\game.exe";
        g_exePathHost = host + "/game.exe";
        return host;
    }();
    return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string folder = GameFolder();
    packbuild::WriteHostFile(folder + "/data.tpf", std::vector<uint8_t>(data, data + size));
    plat::InvalidateListingCache();
    g_packedMode = 0;
    g_packsInExe = 0;
    if (LoadPackIndex() == 0) {
        for (int32_t i = 0; i < g_packEntryCount && i < 64; ++i) {
            std::string name(PackEntryName(g_packEntries[i]));
            ResourceFile rec;
            if (FindInPackIndex(rec, name) == 2 && ReadPackEntry(rec, name) == 0) ReleaseResourceData(rec);
        }
    }
    ResetPackIndex();
    g_quitFlag.store(0);
    ResetErrorStateForTests();
    plat::ClearRecordedBoxes();
    return 0;
}
