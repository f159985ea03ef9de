// Command 69 through assembled scripts: show modes keep the host's show and
// hide calls balanced, the shape table, cursors made from layers, and the
// cursor moved to a game position of a letterboxed frame reads back as it.
#include <algorithm>
#include <string>
#include <vector>

#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/window_host.h"
#include "render/presented_frame.h"
#include "support/report_state.h"
#include "vm/flow_fixture.h"
#include "vm/layer_maker.h"
#include "window/cursor.h"
#include "window/cursor_commands.h"
#include "window/input.h"
#include "window/main_window_fixture.h"
#include "window/window.h"
#include "window/window_proc.h"

namespace {

// Runs small scripts against a headless window and compares the cursor state and the host's call
// log with what the script asked for. Frame does one round as the engine would: a scheduler pass
// first, then the frame time, the input snapshot and the input update, which is where idle hiding
// and mouse movement take effect. Tests that need no idle timing call the scheduler directly. The
// cursor settings are globals, so SetUp gives them known values before a script starts.
class CursorCommandTest : public scriptfiles::FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        windowtest::UseHeadlessHost();
        ResetInput();
        InstallKeyTransitions();
        main = windowtest::MakeMainWindow();
        ASSERT_NE(main, nullptr);
        windowtest::PresentUnscaled(main);
        g_cursorShown = 1;
        g_cursorRequest = 0;
        g_cursorAutoHide = 1;
        g_cursorIdleMs = 2500;
        g_mouseMoved = 0;
        plat::SetHeadlessMouse(main->mHwnd, 10, 10, 0);
    }
    void TearDown() override {
        FreeWindowRecords();
        ResetInput();
        // The readback test leaves its letterbox offsets in these globals, which would shift mouse
        // positions in later tests.
        g_presentOffsetX = g_presentOffsetY = 0;
        FlowTest::TearDown();
    }
    // A frame: the scripts, then the input update at the frame's time.
    void Frame(uint32_t now) {
        // Scripts run before the input update, so a mode set in this pass already governs the idle
        // timer at the time given.
        RunSchedulerPasses(g_taskRoot);
        g_frameTime = now;
        SnapshotInput();
        UpdateInput();
    }
    std::vector<std::string> CursorLog() {
        std::vector<std::string> out;
        for (const std::string& line : plat::HeadlessWindowLog()) {
            // Keeps lines that begin with "cursor"; other entries, such as the warp lines, would
            // upset the exact comparisons.
            if (line.rfind("cursor", 0) == 0) out.push_back(line);
        }
        return out;
    }
    WindowRecord* main = nullptr;
};

TEST_F(CursorCommandTest, ModeTransitionsKeepShowsAndHidesBalanced) {
    Start(R"(
*SYSTEM_START
cursor mode=0
wait frames=1
cursor mode=1
wait frames=1
wait frames=1
cursor mode=0
cursor mode=0
wait frames=1
cursor mode=2
cursor mode=2
wait frames=1
*IDLE
wait frames=1
goto IDLE
)");
    // Each call runs the script up to its next wait, so the passes below correspond to the waits
    // one by one.
    Frame(100);
    EXPECT_EQ(g_cursorShown, 0) << "mode 0 hides";
    EXPECT_EQ(main->mIdleArmed, 0) << "and stops the timer";
    Frame(200);
    EXPECT_EQ(g_cursorShown, 1) << "mode 1 right after 0 shows at once";
    EXPECT_EQ(main->mIdleArmed, 1) << "and starts the timer";
    Frame(300);
    Frame(400);
    // The script sets mode 0 twice in this pass, yet the log checked at the end holds a single
    // hide for it. The same goes for the repeated mode 2.
    EXPECT_EQ(g_cursorShown, 0);
    EXPECT_EQ(g_cursorAutoHide, 0);
    Frame(500);
    EXPECT_EQ(g_cursorShown, 1);
    EXPECT_EQ(g_cursorAutoHide, 0) << "mode 2 shows for good";
    // 4500 ms after the previous frame is well past the idle time of 2500 set in SetUp, so
    // auto-hide would have struck by now.
    Frame(5000);
    EXPECT_EQ(g_cursorShown, 1) << "no auto-hide in mode 2";
    const std::vector<std::string> want = {"cursor hide", "cursor show", "cursor hide", "cursor show"};
    EXPECT_EQ(CursorLog(), want) << "every show balances one hide";
}

TEST_F(CursorCommandTest, IdleTimeAndTriggersAreTheScripts) {
    Start(R"(
*SYSTEM_START
cursor idle=1000, onmove=0, onbutton=0, onwheel=0
*IDLE
wait frames=1
goto IDLE
)");
    Frame(100);  // arms the timer
    // 1001 ms after arming, just past the script's 1000 and far short of the default 2500.
    Frame(1101);
    EXPECT_EQ(g_cursorShown, 0) << "hidden after the script's idle time";
    g_mouseMoved = 0x80;
    Frame(1200);
    EXPECT_EQ(g_cursorShown, 0) << "movement no longer shows it";
    EXPECT_EQ(main->mShowCursorOnButton, 0);
    EXPECT_EQ(main->mShowCursorOnWheel, 0);
}

TEST(CursorShapes, NumbersOutsideTheTableGiveTheArrow) {
    using plat::CursorShape;
    // The last number has 1 in its low 32 bits. Cut to 32 bits it would select the I-beam, so the
    // arrow shows that the full value is compared.
    const std::pair<int64_t, CursorShape> cases[] = {
        {0, CursorShape::Arrow},     {1, CursorShape::IBeam},     {2, CursorShape::Wait},
        {3, CursorShape::Cross},     {4, CursorShape::UpArrow},   {5, CursorShape::SizeNwse},
        {6, CursorShape::SizeNesw},  {7, CursorShape::SizeWe},    {8, CursorShape::SizeNs},
        {9, CursorShape::SizeAll},   {10, CursorShape::No},       {11, CursorShape::Hand},
        {12, CursorShape::AppStarting}, {13, CursorShape::Help},  {14, CursorShape::Arrow},
        {-1, CursorShape::Arrow},    {0x100000001LL, CursorShape::Arrow},
    };
    for (const auto& [number, shape] : cases) EXPECT_EQ(CursorShapeOfNumber(number), shape) << number;
}

TEST_F(CursorCommandTest, ShapeAndLayerCursors) {
    CGRecord* arrow = vmtest::MakeLayer("arrow", 4, 3);
    ASSERT_NE(arrow, nullptr);
    CGRecord* huge = vmtest::MakeLayer("huge", 300, 2);
    ASSERT_NE(huge, nullptr);
    // The group gets a CG record but no image of its own, and the script reaches it as "set/".
    ObjectNode* group = CreateNode(g_layerRoot, "W0/set", 1, 1);
    ASSERT_NE(CreateNodeCG(group), nullptr);
    Start(R"(
*SYSTEM_START
cursor shape=11
cursor shape=99
cursor layer="arrow", hotx=65537, hoty=2
cursor layer="nothing"
wait frames=1
cursor layer="set/"
wait frames=1
cursor layer="huge"
*IDLE
wait frames=1
goto IDLE
)");
    RunSchedulerPasses(g_taskRoot);
    ExpectClean();
    // Shape 99 is outside the table and gives shape 0. The hotspot x of 65537 is 0x10001, whose
    // low 16 bits are 1.
    const std::vector<std::string> want = {"cursor shape 11", "cursor shape 0",
                                           "cursor image 4x3 hot 1,2 first 160f0801"};
    EXPECT_EQ(CursorLog(), want) << "the hotspot takes the low 16 bits; a missing layer does nothing";
    EXPECT_TRUE(plat::RecordedBoxes().empty());
    RunSchedulerPasses(g_taskRoot);
    ASSERT_EQ(plat::RecordedBoxes().size(), 1u) << "a group has no pixels for a cursor";
    // Each failing layer has a pass to itself, so its message box can be told apart from the other
    // one.
    EXPECT_NE(plat::RecordedBoxes().back().text.find("CURSOR ERR."), std::string::npos);
    RunSchedulerPasses(g_taskRoot);
    ASSERT_EQ(plat::RecordedBoxes().size(), 2u) << "too large a cursor";
    EXPECT_NE(plat::RecordedBoxes().back().text.find("300x2"), std::string::npos);
    // Neither failure reached the host: the log still has the three entries from the first pass.
    EXPECT_EQ(CursorLog().size(), 3u);
    ExpectClean();
}

// Moving the cursor to a game position of a fullscreen frame: the snapshot
// reads the same game position back.
TEST_F(CursorCommandTest, WarpToAGamePositionReadsBack) {
    struct Case {
        const char* what;
        int32_t gw, gh, pw, ph, offX, offY;
    };
    // The offsets centre the scaled picture: (1920 - 1440) / 2 = 240 in the first case. In the
    // second the picture is taller than the screen, and (1080 - 1440) / 2 = -180 puts its top
    // above the client area.
    const Case cases[] = {
        {"4:3 pillarboxed on 1920x1080", 640, 480, 1440, 1080, 240, 0},
        {"800 wide on 1920", 800, 600, 1920, 1440, 0, -180},
        {"unscaled", 640, 480, 640, 480, 0, 0},
    };
    const int32_t positions[][2] = {{0, 0}, {3, 5}, {639, 479}, {321, 17}};
    for (const Case& c : cases) {
        main->mGameWidth = c.gw;
        main->mGameHeight = c.gh;
        g_presentWidth = c.pw;
        g_presentHeight = c.ph;
        g_presentOffsetX = c.offX;
        g_presentOffsetY = c.offY;
        for (const auto& p : positions) {
            // The mapping must round up. At a scale of 2.25, game x 3 lies at 6.75; client offset
            // 7 divides back to 3.11 and reads 3, while 6 would give 2.67 and read 2.
            int32_t cx = ClientOfGameX(p[0]), cy = ClientOfGameY(p[1]);
            plat::SetHeadlessMouse(main->mHwnd, cx, cy, 0);
            SnapshotInput();
            EXPECT_EQ(main->mMouseX, p[0]) << c.what << " x " << p[0] << " at client " << cx;
            EXPECT_EQ(main->mMouseY, p[1]) << c.what << " y " << p[1] << " at client " << cy;
        }
    }
    // Through the command: the position warped to is the mapped one.
    main->mGameWidth = 640;
    // The same 2.25 scale as in the first case, set again because the loop ended on the unscaled
    // one.
    main->mGameHeight = 480;
    g_presentWidth = 1440;
    g_presentHeight = 1080;
    g_presentOffsetX = 240;
    g_presentOffsetY = 0;
    Start(R"(
*SYSTEM_START
cursor x=3, y=5
*IDLE
wait frames=1
goto IDLE
)");
    RunSchedulerPasses(g_taskRoot);
    ExpectClean();
    const auto log = plat::HeadlessWindowLog();
    // x is 3 * 2.25 = 6.75, rounded up to 7 and moved by the offset of 240; y is 5 * 2.25 = 11.25,
    // rounded up to 12.
    const std::string warp = "warp " + std::to_string(main->mHwnd) + " " + std::to_string(240 + 7) + ",12";
    EXPECT_NE(std::find(log.begin(), log.end(), warp), log.end()) << warp;
    // No mouse position is set by hand here, so the snapshot sees where the command put the
    // cursor.
    SnapshotInput();
    EXPECT_EQ(main->mMouseX, 3);
    EXPECT_EQ(main->mMouseY, 5);
}

}  // namespace
