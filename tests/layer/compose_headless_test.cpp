// The whole program composes the demo game's title scene headless (virtual
// clock, fixed frame count) and the captured window image of the last frame
// equals the golden image beside this file (a PNG, so that a difference can
// be looked at).
//
// The golden belongs to one version of the demo: the sum file beside it
// holds the CRC-32 of the demo's script and of its image maker. When either
// changes the test fails until the golden is written again with
// TALVEK_UPDATE_GOLDEN=1 (after looking at the new image).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "compose_fixture.h"
#include "platform/host.h"
#include "resource/crc32.h"
#include "resource/image_decoders.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 30;

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

uint32_t DemoSum() {
    uint32_t crc = 0;
    for (const char* file : {"/games/demo/main.tks", "/tools/mkdemo/main.cpp"}) {
        const std::vector<uint8_t> bytes = ReadFile(std::string(TALVEK_SOURCE_DIR) + file);
        crc = Crc32(bytes.data(), bytes.size(), crc);
    }
    return crc;
}

// Decodes a PNG file into B, G, R, A rows.
bool DecodeFile(const fs::path& path, std::vector<uint8_t>& pixels, int32_t& width, int32_t& height) {
    const std::vector<uint8_t> bytes = ReadFile(path);
    if (bytes.empty()) return false;
    CGRecord record{};
    if (DecodePng(bytes, record, path.string().c_str()) != 0 || !record.mImage) return false;
    width = record.mWidth;
    height = record.mHeight;
    pixels.assign(record.mImage, record.mImage + static_cast<size_t>(width) * height * 4);
    FreeCGPixels(&record);
    return true;
}

TEST(ComposeHeadless, DemoTitleSceneMatchesTheGolden) {
    EnsureComposeTables();
    if (g_rowKernelLevel < 2) GTEST_SKIP() << "the golden image is of the SSE kernel set";
    const fs::path binary = fs::path(TALVEK_BINARY_DIR) / "talvek";
    const fs::path game = fs::path(TALVEK_BINARY_DIR) / "games/demo/game";
    if (!fs::exists(binary) || !fs::exists(game)) GTEST_SKIP() << "the program or the demo game is not built";
    const fs::path golden = fs::path(TALVEK_SOURCE_DIR) / "tests/layer/compose_demo_frame.png";
    const fs::path sumFile = fs::path(TALVEK_SOURCE_DIR) / "tests/layer/compose_demo_frame.sum";
    const bool update = !plat::GetEnv("TALVEK_UPDATE_GOLDEN").empty();
    const uint32_t sum = DemoSum();
    if (!update) {
        std::ifstream in(sumFile);
        uint32_t recorded = 0;
        ASSERT_TRUE(in >> std::hex >> recorded && recorded == sum)
            << "the demo changed since the golden was made: look at the new frame, then regenerate with "
               "TALVEK_UPDATE_GOLDEN=1";
    }

    const fs::path capture = fs::path(TALVEK_BINARY_DIR) / "compose_headless_capture";
    std::error_code ec;
    fs::remove_all(capture, ec);
    fs::create_directories(capture);
    // Its own lock folder: another player starting on the machine cannot make this one end at once.
    const fs::path locks = support::MakeTempFolder("talvek-compose-locks-");
    ASSERT_FALSE(locks.empty());
    const plat::SpawnResult run = plat::SpawnProcess(
        {"timeout", "120", "env", "XDG_RUNTIME_DIR=" + locks.string(), "TALVEK_VIDEO=headless", "TALVEK_AUDIO=null",
         "TALVEK_CLOCK=virtual",
         "TALVEK_FRAMES=" + std::to_string(kFrames), "TALVEK_CAPTURE=" + capture.string(),
         binary.string(), game.string()},
        true);
    fs::remove_all(locks, ec);
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.exitCode, 0);
    // A frame that shows nothing new is not presented again: the last capture
    // is the last frame's image.
    std::string name;
    for (const fs::directory_entry& entry : fs::directory_iterator(capture)) {
        const std::string file = entry.path().filename().string();
        if (file.rfind("w0_", 0) == 0 && file > name) name = file;
    }
    std::vector<uint8_t> shown, expected;
    int32_t w = 0, h = 0, gw = 0, gh = 0;
    ASSERT_TRUE(DecodeFile(capture / name, shown, w, h)) << "no capture " << name;
    if (update) {
        fs::copy_file(capture / name, golden, fs::copy_options::overwrite_existing);
        std::ofstream(sumFile) << std::hex << sum << "\n";
        GTEST_SKIP() << "wrote " << golden;
    }
    ASSERT_TRUE(DecodeFile(golden, expected, gw, gh)) << "no golden image; regenerate with TALVEK_UPDATE_GOLDEN=1";
    ASSERT_EQ(w, gw) << "regenerate with TALVEK_UPDATE_GOLDEN=1";
    ASSERT_EQ(h, gh) << "regenerate with TALVEK_UPDATE_GOLDEN=1";
    size_t differing = 0;
    for (size_t i = 0; i < shown.size(); ++i) differing += shown[i] != expected[i];
    EXPECT_EQ(differing, 0u) << "of " << shown.size() << " bytes differ from " << golden
                             << "; if the change is intended, regenerate with TALVEK_UPDATE_GOLDEN=1";
}

}  // namespace
