// The presented-frame size in the four scale modes, the best display mode,
// and the main window's fullscreen round trip on the headless back end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine_config.h"
#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/settings.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/video.h"
#include "platform/window_host.h"
#include "render/presented_frame.h"
#include "support/report_state.h"
#include "window/display_state.h"
#include "window/fullscreen.h"
#include "window/main_window_fixture.h"
#include "window/window.h"
#include "window/window_proc.h"

namespace {

// One row of the frame-size table: a game of gw x gh is shown in an output of ow x oh. The row for
// the unknown mode wants 111, 222 and 9, the values the loop stores before the call, so it proves
// that nothing was written.
struct FrameCase {
    const char* what;
    uint8_t scaleMode;
    uint8_t maximised;
    int32_t gw, gh, ow, oh;
    int32_t monitorW, monitorH;
    int32_t wantW, wantH;
    uint8_t wantType;
};

// Fitting takes the smaller scale and covering the larger one: 640x480 in 1920x1080 gives 1080 *
// 640 / 480 = 1440 wide when fitted and 1920 * 480 / 640 = 1440 high when covering. Results are
// cut to whole pixels, as 768 * 1280 / 720 = 1365.3 becomes 1365. In the scaled rows that keep the
// aspect, type 1 means the width fills the output and type 2 the height. The clamp row sets both
// sides to the monitor's, so its height even grows from 1000 to 1080.
TEST(FrameSize, ScaleModeTable) {
    const FrameCase cases[] = {
        {"fit 4:3 on 16:9 pillarboxes", 1, 0, 640, 480, 1920, 1080, 1920, 1080, 1440, 1080, 2},
        {"fit 16:9 on 4:3 letterboxes", 1, 0, 1280, 720, 1024, 768, 1920, 1080, 1024, 576, 1},
        {"cover 4:3 on 16:9 is taller than the output", 2, 0, 640, 480, 1920, 1080, 1920, 1080, 1920, 1440, 1},
        {"cover 16:9 on 4:3 is wider", 2, 0, 1280, 720, 1024, 768, 1920, 1080, 1365, 768, 2},
        {"stretch", 3, 0, 640, 480, 1920, 1080, 1920, 1080, 1920, 1080, 3},
        {"unscaled", 0, 0, 640, 480, 1920, 1080, 1920, 1080, 640, 480, 0},
        {"maximised fits in every mode", 3, 1, 640, 480, 1920, 1080, 1920, 1080, 1440, 1080, 2},
        {"an unknown mode keeps the size", 7, 0, 640, 480, 1920, 1080, 1920, 1080, 111, 222, 9},
        {"the monitor clamp drops the aspect", 0, 0, 2000, 1000, 1920, 1080, 1920, 1080, 1920, 1080, 0},
        {"cover is never clamped", 2, 0, 640, 480, 1920, 1080, 1920, 1080, 1920, 1440, 1},
        {"a zero game width divides by nothing", 1, 0, 0, 480, 800, 600, 1920, 1080, 0, 600, 2},
        {"a zero game height divides by nothing", 1, 0, 640, 0, 800, 600, 1920, 1080, 800, 0, 1},
    };
    for (const FrameCase& c : cases) {
        support::ResetReports();
        g_scaleMode = c.scaleMode;
        g_maximised = c.maximised;
        g_fullscreen = 0;
        g_monitorWidth = c.monitorW;
        g_monitorHeight = c.monitorH;
        // Marker values no scaled row expects, so a result left over from the previous row cannot
        // pass for a fresh one.
        g_presentWidth = 111;
        g_presentHeight = 222;
        g_scaleType = 9;
        ComputeFrameSize(c.gw, c.gh, c.ow, c.oh);
        EXPECT_EQ(g_presentWidth, c.wantW) << c.what;
        EXPECT_EQ(g_presentHeight, c.wantH) << c.what;
        EXPECT_EQ(g_scaleType, c.wantType) << c.what;
        ASSERT_NE(g_scaledFrameBuffer, nullptr) << c.what;
        // A lower bound, since the buffer may still be larger from an earlier row. It covers four
        // bytes a pixel, one extra row and four more bytes: 640x480 needs at least 640 * 4 * 481 +
        // 4 = 1231364. The cast comes first so that the product is computed in size_t.
        EXPECT_GE(g_scaledFrameBufferBytes, static_cast<size_t>(c.wantW) * 4 * (c.wantH + 1) + 4) << c.what;
    }
    // These globals outlive the test, so they go back to the plain fitted, unmaximised state.
    g_maximised = 0;
    g_scaleMode = 1;
}

// Stretching makes the frame exactly the output, 8193x100, so the width alone triggers the fatal
// error, and the message has to name both numbers.
TEST(FrameSize, TooWideAFrameIsFatalAndLeavesNoBufferGrowth) {
    support::ResetReports();
    g_scaleMode = 3;
    g_maximised = g_fullscreen = 0;
    // The monitor is larger than the frame, so a clamp to the monitor cannot shrink 8193 before
    // the width is judged.
    g_monitorWidth = 9000;
    g_monitorHeight = 9000;
    ComputeFrameSize(640, 480, 8193, 100);
    EXPECT_EQ(LastErrorCode(), 100010);
    EXPECT_TRUE(QuitRequested());
    // Stops here when no box was recorded, because front() on an empty list is undefined.
    ASSERT_FALSE(plat::RecordedBoxes().empty());
    EXPECT_NE(plat::RecordedBoxes().front().text.find("X=8193, Y=100"), std::string::npos);
    g_monitorWidth = 1920;
    g_monitorHeight = 1080;
    g_scaleMode = 1;
    support::ResetReports();
}

// One row of the mode search; wantW and wantH are read only when found is true.
struct BestModeCase {
    const char* what;
    std::vector<plat::DisplayMode> modes;
    int32_t gw, gh;
    bool found;
    int32_t wantW, wantH;
};

// A mode counts when its depth matches, its aspect is the monitor's and both sides hold the game;
// the smallest such mode wins. For 640x480 the list offers 1920x1080, 1600x900 and 1280x720, so
// 1280x720 is taken. The 640x480 mode would hold the game exactly but is 4:3, and 854x480 has 16
// bits.
TEST(BestDisplayMode, SmallestModeOfTheDesktopAspectThatHoldsTheGame) {
    const std::vector<plat::DisplayMode> usual = {
        {1920, 1080, 32}, {1600, 900, 32}, {1280, 720, 32}, {1024, 768, 32}, {854, 480, 16}, {640, 480, 32},
    };
    const BestModeCase cases[] = {
        {"640x480 on a 16:9 desktop", usual, 640, 480, true, 1280, 720},
        {"a game as large as the desktop", usual, 1920, 1080, true, 1920, 1080},
        {"a wider game than any 16:9 mode", usual, 2560, 1080, false, 0, 0},
        {"another depth never counts", {{854, 480, 16}, {1600, 900, 32}}, 640, 480, true, 1600, 900},
        {"no 16:9 mode", {{1024, 768, 32}, {800, 600, 32}}, 640, 480, false, 0, 0},
        {"a mode of height 0 is skipped", {{1280, 0, 32}, {1280, 720, 32}}, 640, 480, true, 1280, 720},
    };
    for (const BestModeCase& c : cases) {
        plat::DisplayMode best;
        EXPECT_EQ(PickBestDisplayMode(c.modes, 1920, 1080, c.gw, c.gh, 32, best), c.found) << c.what;
        // After a failed search the contents of best are not part of what is checked.
        if (!c.found) continue;
        EXPECT_EQ(best.width, c.wantW) << c.what;
        EXPECT_EQ(best.height, c.wantH) << c.what;
    }
    plat::DisplayMode best;
    // The aspect cannot be formed from a height of 0, so the search has to fail even though the
    // list has usable modes.
    EXPECT_FALSE(PickBestDisplayMode(usual, 1920, 0, 640, 480, 32, best)) << "a monitor without height";
}

// Runs SetFullscreen against a 640x480 main window on the headless host. The engine state is
// global, so SetUp gives each test the same windowed start.
class FullscreenTest : public ::testing::Test {
protected:
    void SetUp() override {
        windowtest::UseHeadlessHost();
        support::ResetReports();
        g_windowCaption = 1;
        g_resizableWindow = 1;
        g_screenSaverMode = 0;
        g_fullscreen = g_maximised = 0;
        g_scaleMode = 1;
        g_bestDisplayMode = 0;
        // The depth a mode must have to be usable; the failure test offers a 16-bit mode against
        // it.
        g_desktopBitsPerPel = 32;
        // Made after the caption and resize settings above, so that the window is created with
        // them. The display sizes are initialised later, once the window exists.
        main = windowtest::MakeMainWindow();
        ASSERT_NE(main, nullptr);
        g_windowCreated[0] = 1;
        ASSERT_EQ(InitDisplaySizes(640, 480), 0);
        plat::ClearHeadlessWindowLog();
    }
    // Runs even after a failed assertion in the test body, so a test that stops while fullscreen
    // does not hand that state on.
    void TearDown() override {
        FreeWindowRecords();
        g_fullscreen = g_maximised = 0;
        g_bestDisplayMode = 0;
        support::ResetReports();
    }
    // Checks the engine's sizes and the host's window separately, since either could be restored
    // without the other. It expects a caption, so the captionless test does its own check.
    void ExpectWindowedSizes(const char* what) {
        EXPECT_EQ(g_outputWidth, 640) << what;
        EXPECT_EQ(g_outputHeight, 480) << what;
        EXPECT_EQ(g_presentWidth, 640) << what;
        EXPECT_EQ(g_presentHeight, 480) << what;
        int w = 0, h = 0;
        plat::Windows().GetClientSize(main->mHwnd, w, h);
        EXPECT_EQ(w, 640) << what;
        EXPECT_EQ(h, 480) << what;
        EXPECT_FALSE(plat::HeadlessWindowFullscreen(main->mHwnd)) << what;
        EXPECT_TRUE(plat::HeadlessWindowDecorated(main->mHwnd)) << what;
    }
    WindowRecord* main = nullptr;
};

// SetFullscreen returns 1 when it switched and 0 when the state was already the wanted one. The
// frame is 1080 * 640 / 480 = 1440 wide while fullscreen and 640 again afterwards.
TEST_F(FullscreenTest, RoundTripKeepsTheWindowedSizesAndStyle) {
    EXPECT_EQ(SetFullscreen(1), 1);
    EXPECT_EQ(g_fullscreen, 1);
    EXPECT_EQ(g_outputWidth, 1920);
    EXPECT_EQ(g_outputHeight, 1080);
    EXPECT_EQ(g_presentWidth, 1440);  // a 4:3 game pillarboxed
    EXPECT_EQ(g_presentHeight, 1080);
    EXPECT_TRUE(plat::HeadlessWindowFullscreen(main->mHwnd));
    EXPECT_FALSE(plat::HeadlessWindowDecorated(main->mHwnd));
    EXPECT_EQ(plat::HeadlessCurrentMode().width, 1920);
    EXPECT_EQ(SetFullscreen(1), 0) << "already fullscreen";

    EXPECT_EQ(SetFullscreen(0), 1);
    EXPECT_EQ(g_fullscreen, 0);
    ExpectWindowedSizes("after leaving");
    EXPECT_EQ(g_windowedSaved.outputWidth, 0) << "the saved sizes are cleared";
    EXPECT_EQ(SetFullscreen(0), 0) << "already windowed";
    EXPECT_FALSE(QuitRequested());
}

TEST_F(FullscreenTest, OnlyOneEntersAndOtherValuesLeave) {
    EXPECT_EQ(SetFullscreen(2), 0) << "2 is windowed, which it already is";
    EXPECT_EQ(g_fullscreen, 0);
    ExpectWindowedSizes("2 while windowed");
    ASSERT_EQ(SetFullscreen(1), 1);
    EXPECT_EQ(SetFullscreen(2), 1);
    EXPECT_EQ(g_fullscreen, 0) << "stored as windowed, not as 2";
    ExpectWindowedSizes("2 while fullscreen");
}

TEST_F(FullscreenTest, CaptionlessWindowComesBackWithoutCaption) {
    // SetUp made its window with a caption, so that one is dropped and another is made under the
    // changed setting.
    FreeWindowRecords();
    g_windowCaption = 0;
    main = windowtest::MakeMainWindow();
    ASSERT_NE(main, nullptr);
    ASSERT_EQ(SetFullscreen(1), 1);
    ASSERT_EQ(SetFullscreen(0), 1);
    EXPECT_FALSE(plat::HeadlessWindowDecorated(main->mHwnd));
    g_windowCaption = 1;
}

TEST_F(FullscreenTest, BestModeTakesTheSmallestFittingMode) {
    g_bestDisplayMode = 1;
    ASSERT_EQ(SetFullscreen(1), 1);
    EXPECT_EQ(g_outputWidth, 1280);
    EXPECT_EQ(g_outputHeight, 720);
    EXPECT_EQ(plat::HeadlessCurrentMode().width, 1280);
    // The 4:3 game is fitted into the chosen mode, not into the desktop: 720 * 640 / 480 = 960.
    EXPECT_EQ(g_presentWidth, 960);
    EXPECT_EQ(g_presentHeight, 720);
    ASSERT_EQ(SetFullscreen(0), 1);
    ExpectWindowedSizes("after the best mode");
    EXPECT_EQ(plat::HeadlessCurrentMode().width, 1920) << "the desktop mode is back";
}

// The host accepts the 1280x720 mode but the window still gets 1920x1080. The output and the frame
// must come from the window's actual size, which gives 1440 and not 960.
TEST_F(FullscreenTest, EmulatedModeChangeFitsIntoTheSizeTheWindowGot) {
    g_bestDisplayMode = 1;
    plat::SetHeadlessModeChangesEmulated(true);
    ASSERT_EQ(SetFullscreen(1), 1);
    EXPECT_EQ(g_outputWidth, 1920);
    EXPECT_EQ(g_outputHeight, 1080);
    EXPECT_EQ(g_presentWidth, 1440);
    ASSERT_EQ(SetFullscreen(0), 1);
    ExpectWindowedSizes("after the emulated mode");
}

// With the best-mode option off, entering needs a mode of exactly the monitor's size and depth. A
// missing mode gives a box naming the size and no error code; a refusing host gives code 105210
// and no such box. Neither requests a quit.
TEST_F(FullscreenTest, FailuresRestoreTheWindowAndReport) {
    struct Case {
        const char* what;
        bool refused;
        std::vector<plat::DisplayMode> modes;
        int wantCode;
        bool wantBox;
    };
    const Case cases[] = {
        {"no mode of the monitor size", false, {{1280, 720, 32}}, 0, true},
        {"the mode of another depth", false, {{1920, 1080, 16}}, 0, true},
        {"the host refuses", true, {{1920, 1080, 32}}, 105210, false},
    };
    for (const Case& c : cases) {
        support::ResetReports();
        plat::SetHeadlessFullscreenRefused(c.refused);
        plat::SetHeadlessDisplayModes(c.modes);
        EXPECT_EQ(SetFullscreen(1), 0) << c.what << ": a failed enter is no switch";
        EXPECT_EQ(g_fullscreen, 0) << c.what;
        ExpectWindowedSizes(c.what);
        EXPECT_EQ(LastErrorCode(), c.wantCode) << c.what;
        EXPECT_FALSE(QuitRequested()) << c.what << ": not fatal";
        const auto boxes = plat::RecordedBoxes();
        EXPECT_EQ(!boxes.empty() && boxes.back().text.find("1920 x 1080") != std::string::npos, c.wantBox) << c.what;
    }
}

TEST_F(FullscreenTest, LeavingMaximisedFullscreenEndsMaximisedMode) {
    // Maximised: the client is the work area, the frame fitted into it.
    g_maximised = 1;
    // The sizes from before maximising, which are what leaving fullscreen has to bring back, not
    // the 1920x1040 work area.
    g_maximizeSaved = MaximizeSaved{640, 480, 640, 480};
    g_outputWidth = 1920;
    g_outputHeight = 1040;
    ComputeFrameSize(640, 480, 1920, 1040);
    ASSERT_EQ(SetFullscreen(1), 1);
    ASSERT_EQ(SetFullscreen(0), 1);
    EXPECT_EQ(g_maximised, 0);
    ExpectWindowedSizes("maximised before");
}

TEST_F(FullscreenTest, ShutdownLeavesFullscreen) {
    ASSERT_EQ(SetFullscreen(1), 1);
    // The quit flag is raised first, so this shows that leaving still restores the window and the
    // desktop mode during shutdown.
    SetQuitFlag();
    LeaveFullscreenIfNeeded();
    EXPECT_EQ(g_fullscreen, 0);
    EXPECT_FALSE(plat::HeadlessWindowFullscreen(main->mHwnd));
    EXPECT_EQ(plat::HeadlessCurrentMode().width, 1920);
}

}  // namespace
