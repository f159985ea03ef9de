// A game folder for the fuzz targets that read packs: made once per process
// and registered as the engine's game folder; and the walk over what an index
// holds, reading the first entries as a game would.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "platform/files.h"
#include "platform/headless/video_headless_test_controls.h"
#include "resource/pack_index.h"
#include "resource/resource_file.h"

namespace fuzzgame {

inline std::string GameFolder() {
    static std::string folder = [] {
        std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("fuzz-game-" + std::to_string(std::random_device()()));
        std::error_code ec;
        std::filesystem::create_directories(dir / "pac", ec);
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

// Reads up to 64 entries of the built index, then resets everything a next
// input must not see.
inline void ReadIndexAndReset(bool built) {
    if (built) {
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
}

}  // namespace fuzzgame
