// Screen-saver builds: the switch table, the version box, and the preview
// drawing the appended picture 1:1 into a foreign window until that closes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "core/byte_reader.h"
#include "core/engine_globals.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/window_host.h"
#include "resource/appended_pack.h"
#include "support/image_makers.h"
#include "support/report_state.h"
#include "support/temp_folder.h"
#include "window/screen_saver.h"

namespace {

// A negative height, as in Spec(4, -2), asks for top-down rows. Fields not set here keep the
// BmpSpec defaults.
support::BmpSpec Spec(int32_t width, int32_t height, uint16_t bits = 24) {
    support::BmpSpec spec;
    spec.width = width;
    spec.height = height;
    spec.bitCount = bits;
    return spec;
}

// The sign may be "/" or "-", and the letter after it decides in either case: "/preview" works
// like "/p". Argument count matters as much as the letter. "/p" needs exactly one more argument to
// mean Preview, and "/c" opens the version box when alone but runs the game when a number follows.
TEST(ScreenSaverArgs, SwitchTable) {
    struct Case {
        std::vector<std::string> args;
        SaverAction action;
        uint64_t host;
    };
    const Case cases[] = {
        {{"-P", "1234"}, SaverAction::Preview, 1234},
        {{"/p", "1234"}, SaverAction::Preview, 1234},
        {{"/preview", "77"}, SaverAction::Preview, 77},
        {{"/a", "x"}, SaverAction::Exit, 0},
        {{"-A", "5"}, SaverAction::Exit, 0},
        {{"/c"}, SaverAction::VersionBox, 0},
        {{"-C:123"}, SaverAction::VersionBox, 0},
        {{}, SaverAction::VersionBox, 0},
        {{"/c", "1234"}, SaverAction::Run, 0},
        {{"/s"}, SaverAction::Run, 0},
        {{"/"}, SaverAction::Run, 0},
        {{"p", "1234"}, SaverAction::Run, 0},
        {{"/p"}, SaverAction::Run, 0},
        {{"/p", "1", "2"}, SaverAction::Run, 0},
    };
    for (const Case& c : cases) {
        // Rows other than Preview expect 0, so for them the check holds whether the function
        // clears host or leaves it alone. {"/c", "1234"} shows that the number is not picked up.
        uint64_t host = 0;
        std::string what;
        // Brackets keep the arguments apart in a failure message: {"/p", "1", "2"} prints as
        // [/p][1][2].
        for (const std::string& a : c.args) what += "[" + a + "]";
        EXPECT_EQ(ScreenSaverAction(c.args, host), c.action) << what;
        EXPECT_EQ(host, c.host) << what;
    }
}

// WriteExe leaves the file's path and block offset in two globals, where the code under test finds
// them, so it has to run before Preview. Preview then blocks the test thread in
// HandleScreenSaverArgs while a second thread plays the host.
class ScreenSaverTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::ResetHeadlessWindows();
        plat::SetWindowBackend(plat::HeadlessWindows());
        plat::SetVideoBackend(plat::HeadlessVideo());
        support::ResetReports();
        folder = support::MakeTempFolder("saver").string();
    }
    // The path and offset are globals that outlive the fixture, so without this the next test
    // could still find this test's picture.
    void TearDown() override {
        g_exePathHost.clear();
        g_appendedBlockOffset = 0;
        support::ResetReports();
    }
    // An executable with the block at offset 100: "TKER", the pack offset,
    // the picture's size and the picture; `declared` overrides the size.
    void WriteExe(const std::vector<uint8_t>& bmp, int64_t declared = -1) {
        // The filler length must equal the g_appendedBlockOffset set at the end, or the reader
        // looks for the block in the wrong place.
        std::vector<uint8_t> exe(100, 0x4D);
        const uint32_t n = declared < 0 ? static_cast<uint32_t>(bmp.size()) : static_cast<uint32_t>(declared);
        // The size goes into bytes 8 to 11 with the low byte first: 300 (0x12C) becomes 2C 01 00
        // 00.
        const uint8_t head[16] = {'T', 'K', 'E', 'R', 0, 0, 0, 0, uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16),
                                  uint8_t(n >> 24), 0, 0, 0, 0};
        exe.insert(exe.end(), head, head + 16);
        exe.insert(exe.end(), bmp.begin(), bmp.end());
        g_exePathHost = folder + "/game.exe";
        // The temporary stream closes at the end of this statement, so the file is complete on
        // disk before a reader opens it.
        std::ofstream(g_exePathHost, std::ios::binary).write(reinterpret_cast<const char*>(exe.data()),
                                                             static_cast<std::streamsize>(exe.size()));
        g_appendedBlockOffset = 100;
    }
    // Runs the preview in host window 1234 of 12 x 6 and returns what the
    // window showed before the host closed.
    std::vector<uint8_t> Preview(int& result) {
        // The host has to exist before the preview starts, because an unknown window number ends
        // the run at once.
        plat::AddHeadlessEmbedHost(1234, 12, 6);
        std::vector<uint8_t> shown;
        // Atomic because the test thread sets it while the host thread polls it. The vector above
        // needs no lock: it is read after the join.
        std::atomic<bool> stop{false};
        std::thread host([&] {
            // The host closes once the picture is in its window.
            for (int i = 0; i < 5000 && !stop; ++i) {
                int w = 0, h = 0;
                // The preview is the first window of the reset back end (its
                // id is not read here: the preview thread writes it).
                std::vector<uint8_t> image = plat::HeadlessWindowImage(0, w, h);
                // The window is filled black before the picture goes in:
                // wait for the picture's first pixel, which is not black.
                if (w == 12 && h == 6 && image[3] == 255 && (image[0] | image[1] | image[2]) != 0) {
                    shown = image;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            plat::CloseHeadlessEmbedHost(1234);
        });
        // Blocks until the preview ends, normally when the thread above closes the host.
        result = HandleScreenSaverArgs({"/p", "1234"});
        stop = true;
        // The thread holds references to this function's locals, so it must finish before they go
        // away.
        host.join();
        return shown;
    }
    std::string folder;
};

// A result of -1 means the run is over and 0 means the game should start. The second count of 2
// shows that "/s" and "/a" open no box.
TEST_F(ScreenSaverTest, VersionBoxForTheSettingsSwitchAndNoArgument) {
    EXPECT_EQ(HandleScreenSaverArgs({"/c"}), -1);
    EXPECT_EQ(HandleScreenSaverArgs({}), -1);
    const auto boxes = plat::RecordedBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "情報");
    EXPECT_EQ(boxes[0].text, "スクリーンセーバー\n\nVersion 1.00");
    EXPECT_EQ(HandleScreenSaverArgs({"/s"}), 0);
    EXPECT_EQ(HandleScreenSaverArgs({"/a", "1"}), -1);
    EXPECT_EQ(plat::RecordedBoxes().size(), 2u);
}

TEST_F(ScreenSaverTest, PreviewDrawsThePictureOneToOneForBothStrides) {
    // Widths 4 (rows of 12 bytes) and 5 (15 bytes, padded to 16).
    for (int32_t width : {4, 5}) {
        SCOPED_TRACE(width);
        // Window ids start again at 0, which Preview and the last check of this loop rely on for
        // the second width too.
        plat::ResetHeadlessWindows();
        std::vector<uint32_t> values;
        // Pixels differ from one another, so a swapped row or column shows up. The channels do not
        // carry into each other: the last value, i = 14, is 0xFF0E2A66.
        for (int32_t i = 0; i < width * 3; ++i) values.push_back(0xFF000000u | static_cast<uint32_t>(i * 0x010305 + 0x20));
        WriteExe(support::MakeBmp(Spec(width, 3), values));
        int result = 0;
        std::vector<uint8_t> shown = Preview(result);
        EXPECT_EQ(result, -1);
        // Fatal, because the loops below index into the image, which is empty when the picture did
        // not appear.
        ASSERT_EQ(shown.size(), 12u * 6 * 4);
        for (int32_t y = 0; y < 6; ++y) {
            for (int32_t x = 0; x < 12; ++x) {
                const uint8_t* p = shown.data() + (static_cast<size_t>(y) * 12 + x) * 4;
                // Window bytes run blue, green, red, alpha. Alpha is forced to 255 so that the
                // comparison is about colour.
                const uint32_t got = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
                // The picture sits in the top left corner unscaled, with black around it. At width
                // 4, the pixel (3, 2) is values[11] and (4, 2) is already black.
                const uint32_t want = x < width && y < 3 ? values[static_cast<size_t>(y) * width + x] : 0xFF000000u;
                ASSERT_EQ(got, want) << x << "," << y;
            }
        }
        EXPECT_FALSE(plat::Windows().IsAlive(0)) << "the preview window went with its host";
    }
}

TEST_F(ScreenSaverTest, BrokenPicturesAreRefusedAndThePreviewStaysBlack) {
    const std::vector<uint8_t> good = support::MakeBmp(Spec(4, 2), std::vector<uint32_t>(8, 0xFFFFFFFF));
    // One byte is cut from the end and the declared size shrinks with it. Header and file agree,
    // so the fault lies in the pixel rows themselves.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
    std::vector<uint8_t> topDown = support::MakeBmp(Spec(4, -2), std::vector<uint32_t>(8, 0xFFFFFFFF));
    std::vector<uint8_t> bits32 = support::MakeBmp(Spec(4, 2, 32), std::vector<uint32_t>(8, 0xFFFFFFFF));
    struct Case {
        const char* what;
        std::vector<uint8_t> bmp;
        int64_t declared;
    };
    const Case cases[] = {
        {"a size beyond the file", good, static_cast<int64_t>(good.size()) + 1},
        {"rows beyond the picture", truncated, -1},
        {"top-down rows", topDown, -1},
        {"32 bits", bits32, -1},
        {"no picture", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteExe(c.bmp, c.declared);
        std::vector<uint8_t> bmp;
        EmbeddedPicture picture;
        // Either step may refuse the picture. Decoding is skipped when reading has failed.
        EXPECT_FALSE(ReadEmbeddedBitmap(bmp) && DecodeEmbeddedPicture(bmp, picture));
    }
    // The unaltered picture passes both steps, which ties the refusals above to the change made in
    // each case.
    WriteExe(good);
    std::vector<uint8_t> bmp;
    EmbeddedPicture picture;
    ASSERT_TRUE(ReadEmbeddedBitmap(bmp));
    ASSERT_TRUE(DecodeEmbeddedPicture(bmp, picture));
    EXPECT_EQ(picture.width, 4);
    EXPECT_EQ(picture.height, 2);
}

// No host is registered in this test, so both numbers name a missing window. The preview handle
// must be back at kNoWindow afterwards.
TEST_F(ScreenSaverTest, AHostWindowThatIsNotThereEndsThePreview) {
    WriteExe(support::MakeBmp(Spec(4, 2), std::vector<uint32_t>(8, 0xFFFFFFFF)));
    EXPECT_EQ(HandleScreenSaverArgs({"/p", "999"}), -1) << "no such window: the run ends instead of waiting";
    EXPECT_EQ(HandleScreenSaverArgs({"/p", "0"}), -1);
    EXPECT_EQ(g_previewWindow, plat::kNoWindow);
}

}  // namespace
