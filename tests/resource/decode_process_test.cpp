// The player run headless on a game folder whose script shows a PNG, a JPEG
// and a BMP in three layers: the captured window image holds each picture.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <sys/wait.h>

#include "platform/host.h"
#include "support/image_makers.h"
#include "support/pack_builder.h"
#include "support/script_assembler.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// The w x h block of the capture at (x, y), alpha dropped (the window image
// has no meaningful alpha).
support::Bytes Block(const support::Bytes& image, int imageWidth, int x, int y, int w, int h) {
    // Nothing here checks bounds: the caller must make sure that the block lies inside the image.
    // Rows are imageWidth * 4 bytes apart, and three of each pixel's four bytes are kept, in blue,
    // green, red order.
    support::Bytes out;
    for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
            const uint8_t* p = image.data() + (static_cast<size_t>(y + row) * imageWidth + (x + col)) * 4;
            out.insert(out.end(), p, p + 3);
        }
    }
    return out;
}
// Drops the alpha of a whole image, giving the same three-byte layout as Block so that the two can
// be compared directly.
support::Bytes Colours(const support::Bytes& bgra) {
    support::Bytes out;
    for (size_t i = 0; i + 3 < bgra.size(); i += 4) out.insert(out.end(), bgra.begin() + i, bgra.begin() + i + 3);
    return out;
}

// Gives each test its own temporary folder, which holds the game, the player's runtime folder, its
// captures and its output, and removes it afterwards.
class DecodeProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        mRoot = support::MakeTempFolder("talvek-decode-process-").string();
        // Stops here on an empty name, since the paths below would otherwise start at the root of
        // the file system.
        ASSERT_FALSE(mRoot.empty());
        fs::create_directories(mRoot + "/run");
        fs::create_directories(mRoot + "/capture");
    }
    void TearDown() override {
        // With an error code passed in, a failed removal neither throws nor fails the test.
        std::error_code ec;
        fs::remove_all(mRoot, ec);
    }
    // Takes a path relative to the test's folder and makes the missing parents. A failed ASSERT
    // leaves only this helper; the test is marked failed but its body goes on.
    void WriteFile(const std::string& rel, const support::Bytes& bytes) {
        fs::path p = fs::path(mRoot) / rel;
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(packbuild::WriteHostFile(p.string(), bytes));
    }
    int Run(const std::string& game, const std::string& env, std::string& output) {
        const std::string out = mRoot + "/out.txt";
        // Paths stand in single quotes and so must not contain one. The env text is pasted in as
        // it is, which lets a caller pass several assignments but leaves the quoting of their
        // values to the caller. A player that hangs is stopped after 60 seconds, and timeout then
        // exits with 124, which fails the checks for 0.
        const std::string command = "cd '" + mRoot + "' && env XDG_RUNTIME_DIR='" + mRoot +
                                    "/run' TALVEK_VIDEO=headless TALVEK_AUDIO=null " + env + " timeout 60 '" +
                                    std::string(TALVEK_BINARY_DIR) + "/talvek' '" + game + "' > '" + out + "' 2>&1";
        const int status = std::system(command.c_str());
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        // Both output streams land in one file, so warnings can be searched and shown when a check
        // fails.
        output = text.str();
        return WEXITSTATUS(status);
    }
    std::string LastCapture() const {
        std::string last;
        for (const auto& entry : fs::directory_iterator(mRoot + "/capture")) {
            const std::string name = entry.path().filename().string();
            // A directory is listed in no fixed order, so the scan keeps the greatest name in text
            // order among those starting with "w0_". The result is empty if none does.
            if (name.rfind("w0_", 0) == 0 && name > fs::path(last).filename().string()) last = entry.path().string();
        }
        return last;
    }

    std::string mRoot;
};

}  // namespace

TEST_F(DecodeProcessTest, ScriptShowsPngJpegAndBmpInTheWindow) {
    const std::string game = mRoot + "/game";
    WriteFile("game/Game.exe", {});
    WriteFile("game/tkcfg.dat", support::Bytes(128, 0));

    // Stored without alpha, so the layer is opaque and its colours can be expected unchanged in
    // the window.
    const support::Bytes png = support::PatternPixels(10, 6, 255, 3);
    WriteFile("game/cg/title.png", support::EncodePng(png, 10, 6, support::PngKind::Rgb));
    const support::Bytes jpeg = support::EncodeJpeg(support::PatternPixels(8, 8, 255, 4), 8, 8, false);
    WriteFile("game/cg/photo.jpg", jpeg);
    support::BmpSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.bitCount = 24;
    const std::vector<uint32_t> bmpValues = {0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x0F1E2D};
    WriteFile("game/cg/icon.bmp", support::MakeBmp(spec, bmpValues));

    // The layers do not overlap: they cover x 2 to 11, 20 to 27 and 40 to 42, so each can be read
    // back whole. The images are named without extension, which leaves finding the file to the
    // player. The IDLE loop never ends by itself, so the run relies on the frame count passed
    // below.
    tkasm::AssembleResult set = tkasm::Assemble(R"(
.width 160
.height 120
*SYSTEM_START
cg name="back", priority=1, x=2, y=3, image="cg/title"
cg name="photo", priority=2, x=20, y=10, image="cg/photo"
cg name="icon", priority=3, x=40, y=30, image="cg/icon"
*IDLE
wait frames=1
goto IDLE
)");
    ASSERT_TRUE(set.ok) << set.error;
    std::string error;
    ASSERT_TRUE(tkasm::WritePack(set.files, game + "/data.tpf", true, error)) << error;

    std::string output;
    ASSERT_EQ(Run(game, "TALVEK_FRAMES=20 TALVEK_CLOCK=virtual TALVEK_CAPTURE='" + mRoot + "/capture'", output), 0)
        << output;
    // An exit code of 0 does not rule out that the player reported something on the way.
    EXPECT_EQ(output.find("[dialog]"), std::string::npos) << output;
    EXPECT_EQ(output.find("[message]"), std::string::npos) << output;

    const std::string capture = LastCapture();
    ASSERT_FALSE(capture.empty()) << "no window image was captured\n" << output;
    support::Bytes image;
    int w = 0, h = 0;
    ASSERT_TRUE(support::ReadPngFile(capture, image, w, h));
    // Block reads without bounds checks, so the capture must be at least as large as the script's
    // window.
    ASSERT_GE(w, 160);
    ASSERT_GE(h, 120);

    EXPECT_EQ(Block(image, w, 2, 3, 10, 6), Colours(png));
    support::Bytes reference;
    int32_t rw = 0, rh = 0;
    // JPEG loses detail, so the layer is compared with a reference decode of the same file, not
    // with the pixels that were encoded.
    ASSERT_TRUE(support::ReferenceDecodeJpeg(jpeg, reference, rw, rh));
    EXPECT_EQ(Block(image, w, 20, 10, rw, rh), Colours(reference));
    EXPECT_EQ(Block(image, w, 40, 30, 3, 2), Colours(support::ExpectedBmpPixels(spec, bmpValues)));
}

// A missing image is no error (the layer gets the empty image), but the
// player says which file it looked for and the names it tried, once; an
// image that fails to decode without a report of its own is said too.
TEST_F(DecodeProcessTest, MissingAndUndecodableImagesAreSaidOnce) {
    const std::string game = mRoot + "/game";
    WriteFile("game/Game.exe", {});
    WriteFile("game/tkcfg.dat", support::Bytes(128, 0));
    WriteFile("game/cg/broken.jpg", support::Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0x00});  // a JPEG cut after its start
    // Two layers ask for the same missing file to show that the warning is not repeated. The third
    // leaves out the extension, so several names are tried for it.
    tkasm::AssembleResult set = tkasm::Assemble(R"(
*SYSTEM_START
cg name="ball", priority=1, image="missing.png"
cg name="again", priority=2, image="missing.png"
cg name="bare", priority=3, image="cg/nothing"
cg name="broken", priority=4, image="cg/broken.jpg"
*IDLE
wait frames=1
goto IDLE
)");
    ASSERT_TRUE(set.ok) << set.error;
    std::string error;
    ASSERT_TRUE(tkasm::WritePack(set.files, game + "/data.tpf", true, error)) << error;
    std::string output;
    ASSERT_EQ(Run(game, "TALVEK_FRAMES=5 TALVEK_CLOCK=virtual", output), 0) << output;
    const std::string missing = "talvek: warning: image \"missing.png\" not found (tried missing.png); the layer stays empty";
    size_t first = output.find(missing);
    EXPECT_NE(first, std::string::npos) << output;
    // Searches on from just behind the first hit. If there was none, npos + 1 wraps to 0 and the
    // search simply fails again, so only the check above reports it.
    EXPECT_EQ(output.find(missing, first + 1), std::string::npos) << output;
    // The comma after the first name shows that the list goes on. The message has a backslash
    // where the script wrote a slash.
    EXPECT_NE(output.find("image \"cg/nothing\" not found (tried cg\\nothing.png, "), std::string::npos) << output;
    EXPECT_NE(output.find("image \"cg\\broken.jpg\" could not be decoded"), std::string::npos) << output;
}
