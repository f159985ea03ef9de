// Commands 105-107 through assembled scripts on the headless back end:
// sub-windows made and configured, every property read back, the errors,
// the hidden-window quirk, the drag layer and the fullscreen toggle.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "core/engine_config.h"
#include "core/settings.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/window_host.h"
#include "render/presented_frame.h"
#include "support/report_state.h"
#include "vm/flow_fixture.h"
#include "vm/layer_maker.h"
#include "window/display_state.h"
#include "window/fullscreen.h"
#include "window/input.h"
#include "window/main_window_fixture.h"
#include "window/window.h"
#include "window/window_proc.h"

namespace {

// Start loads an assembled script, and Frames(1) runs it up to its next "wait frames=1". Commands
// before that wait have taken effect when the checks read the window records, the display globals
// and the headless log. Scripts end in an idle loop so that further frames change nothing.
class WindowCommandsTest : public scriptfiles::FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        // The headless host has to be in place before MakeMainWindow, which makes its window
        // there.
        windowtest::UseHeadlessHost();
        // These globals are shared with other tests, so they are set before the window is made and
        // do not depend on test order.
        g_windowCaption = 1;
        g_resizableWindow = 0;
        g_fullscreen = g_maximised = 0;
        g_scaleMode = 1;
        g_bestDisplayMode = 0;
        main = windowtest::MakeMainWindow("main");
        ASSERT_NE(main, nullptr);
        // Marks slot 0 as made, so scripts can address window 0 without creating it. A slot whose
        // window was not made holds -1.
        g_windowCreated[0] = 1;
        // Later expectations start from this size: 640 x 480 for the game and for the output.
        ASSERT_EQ(InitDisplaySizes(640, 480), 0);
    }
    // Also called in the middle of the error test, followed by SetUp, so the pair must stay
    // repeatable within one test. The drag layer pointers are cleared to keep the next set-up from
    // starting with this one's layer.
    void TearDown() override {
        FreeWindowRecords();
        g_fullscreen = g_maximised = 0;
        g_dragLayerNode = nullptr;
        g_dragLayerCG = nullptr;
        g_dragLayerOn = 0;
        FlowTest::TearDown();
    }
    // Compares whole lines, so "minimize 1" does not match "minimize 11". It tells that a line is
    // present, not where it stands or how often.
    bool LogHas(const std::string& line) {
        const auto log = plat::HeadlessWindowLog();
        return std::find(log.begin(), log.end(), line) != log.end();
    }
    WindowRecord* main = nullptr;
};

// The first three reads come before the window exists and still store a value, which is why their
// targets start at -1 and "x". After creation, size and alpha come from the defaults, 128 x 128
// and 256, since the command gives only title and position.
TEST_F(WindowCommandsTest, SubWindowIsCreatedWithItsDefaultsAndReadsBack) {
    auto r = Start(R"(
.var int exists
.var real existsReal
.var int alpha
.var int visible
.var string title
.var int width
.var int height
.var int clientWidth
.var int left
.var int top
.var int before = -1
.var real beforeReal = -1
.var string beforeText = "x"
.var int nothing = 7
*SYSTEM_START
windowinfo number=2, target=before, alpha=1
windowinfo number=2, target=beforeReal, alpha=1
windowinfo number=2, target=beforeText, title=1
window number=2, title="Second", x=30, y=40
windowinfo number=2, target=exists, exists=1
windowinfo number=2, target=existsReal, exists=1
windowinfo number=2, target=alpha, alpha=1
windowinfo number=2, target=visible, visible=1
windowinfo number=2, target=title, title=1
windowinfo number=2, target=width, width=1
windowinfo number=2, target=height, height=1
windowinfo number=2, target=clientWidth, clientwidth=1
windowinfo number=2, target=left, x=1
windowinfo number=2, target=top, y=1
windowinfo number=2, target=nothing
*IDLE
wait frames=1
goto IDLE
)");
    Frames(1);
    ExpectClean();
    EXPECT_EQ(Var(r, "before"), 0);
    EXPECT_EQ(Real(r, "beforeReal"), 0.0);
    EXPECT_EQ(Text(r, "beforeText"), "");
    EXPECT_EQ(Var(r, "exists"), 1);
    EXPECT_EQ(Real(r, "existsReal"), 1.0);
    EXPECT_EQ(Var(r, "alpha"), 256);
    EXPECT_EQ(Var(r, "visible"), 1);
    EXPECT_EQ(Text(r, "title"), "Second");
    // Outer and client width agree on the headless back end, although g_windowCaption is 1.
    EXPECT_EQ(Var(r, "width"), 128);
    EXPECT_EQ(Var(r, "height"), 128);
    EXPECT_EQ(Var(r, "clientWidth"), 128);
    EXPECT_EQ(Var(r, "left"), 30);
    EXPECT_EQ(Var(r, "top"), 40);
    EXPECT_EQ(Var(r, "nothing"), 7) << "no selector stores nothing";
    EXPECT_EQ(g_windowCreated[2], 1);
    EXPECT_TRUE(plat::HeadlessWindowShown(g_windows[2]->mHwnd));
}

// The second window command finds window 1 already made, so it needs no title and changes only
// what it names: width goes from 200 to 300 while the height stays 100.
TEST_F(WindowCommandsTest, PropertiesApplyToAnExistingWindow) {
    auto r = Start(R"(
.var string title
.var int width
.var int clientHeight
.var int closeMode
*SYSTEM_START
window number=1, title="One", width=200, height=100
window number=1, width=300, allowmax=1, closemode=3, zorder=1
window number=1, title=""
windowinfo number=1, target=title, title=1
windowinfo number=1, target=width, width=1
windowinfo number=1, target=clientHeight, clientheight=1
window number=1, zorder=3
*IDLE
wait frames=1
goto IDLE
)");
    Frames(1);
    ExpectClean();
    WindowRecord* w = g_windows[1];
    EXPECT_EQ(Text(r, "title"), " ") << "an empty title becomes a space";
    EXPECT_EQ(Var(r, "width"), 300);
    EXPECT_EQ(Var(r, "clientHeight"), 100);
    EXPECT_EQ(w->mAllowMaximize, 1);
    EXPECT_EQ(w->mCloseMode, 3);
    const std::string id = std::to_string(w->mHwnd);
    // The first line comes from zorder=1 and the other two from zorder=3, which places the window
    // below the main one. A topmost window has to give up that state to get there.
    EXPECT_TRUE(LogHas("zorder " + id + " topmost"));
    EXPECT_TRUE(LogHas("zorder " + id + " below " + std::to_string(main->mHwnd)));
    EXPECT_TRUE(LogHas("topmost " + id + " off")) << "leaving the topmost band first";
}

TEST_F(WindowCommandsTest, ErrorsAreFatalWithTheirCodes) {
    struct Case {
        const char* what;
        const char* line;
        int code;
    };
    // Each line depends on the fresh fixture: window 3 does not exist, window 0 does, and no layer
    // has been made.
    const Case cases[] = {
        {"a new window without a title", "window number=3, x=5", 101320},
        {"the main window below itself", "window number=0, zorder=3", 101310},
        {"the main window closing alone", "window number=0, closemode=3", 101310},
        {"a layer set that is not there", "window number=0, layerset=\"nothere/\"", 101250},
        {"a drag layer that is not there", "window number=0, draglayer=\"nothere\"", 101250},
        {"hiding the main window", "windowhide number=0", 101330},
        {"exists into a text", "windowinfo number=0, target=text, exists=1", 101140},
    };
    bool first = true;
    for (const Case& c : cases) {
        // Each script runs in a fresh set-up.
        if (!first) {
            TearDown();
            SetUp();
        }
        first = false;
        support::ResetReports();
        // The text variable is declared for every case, though only the last one uses it, so that
        // one script frame serves the whole table.
        Start(std::string(".var string text\n*SYSTEM_START\n") + c.line + "\n*IDLE\nwait frames=1\ngoto IDLE\n");
        Frames(1);
        // The code identifies the error; the quit request below shows that it was fatal and not
        // just reported.
        EXPECT_EQ(LastErrorCode(), c.code) << c.what;
        EXPECT_TRUE(QuitRequested()) << c.what;
    }
}

// windowhide takes the window off the screen but leaves mVisible at 1. A later visible=1 then
// compares equal and does nothing, so a script has to set 0 first to bring the window back. The
// three waits let the checks look between these steps.
TEST_F(WindowCommandsTest, HiddenWindowKeepsItsVisibleFlag) {
    Start(R"(
.var int step = 0
*SYSTEM_START
window number=1, title="One"
windowhide number=1
windowhide number=2
step = 1
wait frames=1
window number=1, visible=1
step = 2
wait frames=1
window number=1, visible=0
window number=1, visible=1
step = 3
*IDLE
wait frames=1
goto IDLE
)");
    Frames(1);
    ExpectClean();
    const plat::WindowId id = g_windows[1]->mHwnd;
    EXPECT_FALSE(plat::HeadlessWindowShown(id));
    EXPECT_EQ(g_windows[1]->mVisible, 1);
    EXPECT_EQ(g_windowCreated[2], -1) << "hiding a window never made makes none";
    // Runs the lone visible=1, up to the second wait.
    Frames(1);
    EXPECT_FALSE(plat::HeadlessWindowShown(id)) << "visible=1 is no change";
    // Runs visible=0 and visible=1 within one frame. The flag really changes this time, so the
    // window is shown.
    Frames(1);
    EXPECT_TRUE(plat::HeadlessWindowShown(id)) << "0 then 1 shows it";
}

// The whole sequence runs in one frame, so the values are read by the script itself while
// fullscreen is on. The checks after it see the state once fullscreen has been left again.
TEST_F(WindowCommandsTest, FullscreenToggleAndSizesIgnoredMeanwhile) {
    auto r = Start(R"(
.var int full
.var int width
.var int sub
*SYSTEM_START
window number=0, fullscreen=1
windowinfo number=0, target=full, fullscreen=1
window number=0, width=320, height=240, scalewidth=500
window number=1, title="Sub", width=50
windowinfo number=1, target=sub, width=1
window number=0, fullscreen=0
windowinfo number=0, target=width, clientwidth=1
*IDLE
wait frames=1
goto IDLE
)");
    Frames(1);
    ExpectClean();
    EXPECT_EQ(Var(r, "full"), 1);
    EXPECT_EQ(Var(r, "sub"), 128) << "the sizes are not taken while fullscreen";
    // The width of 320 was dropped, not kept for later: leaving fullscreen does not apply it.
    EXPECT_EQ(main->mGameWidth, 640);
    EXPECT_EQ(Var(r, "width"), 640);
    EXPECT_EQ(g_fullscreen, 0);
    // Likewise scalewidth=500 had no effect on the output size.
    EXPECT_EQ(g_outputWidth, 640);
}

// Setting width and height changes the game size and the output together. Setting one scale value
// changes the output alone, with the other side following the game's 4:3 shape.
TEST_F(WindowCommandsTest, MainWindowGameSizeAndScaling) {
    Start(R"(
*SYSTEM_START
window number=0, width=800, height=600
wait frames=1
window number=0, scalewidth=400
wait frames=1
window number=0, scaleheight=5000
*IDLE
wait frames=1
goto IDLE
)");
    Frames(1);
    ExpectClean();
    EXPECT_EQ(main->mGameWidth, 800);
    EXPECT_EQ(g_outputWidth, 800);
    EXPECT_EQ(g_presentHeight, 600);
    Frames(1);
    EXPECT_EQ(g_outputWidth, 400);
    // The height follows the width: 400 * 600 / 800 = 300.
    EXPECT_EQ(g_outputHeight, 300);
    Frames(1);
    // Within the monitor: the height is capped at 1080 and the width follows.
    EXPECT_EQ(g_outputHeight, 1080);
    // 1080 * 800 / 600 = 1440, so the shape is kept from the capped height, not from the 5000
    // asked for.
    EXPECT_EQ(g_outputWidth, 1440);
}

// The layer exists and has a picture record, so the name lookup succeeds and the zero size is what
// stops the run.
TEST_F(WindowCommandsTest, LayerSetOfSizeZeroEndsTheRun) {
    ObjectNode* group = CreateNode(g_layerRoot, "W1", 1, 1);
    ASSERT_NE(group, nullptr);
    CGRecord* cg = CreateNodeCG(group);
    ASSERT_NE(cg, nullptr);
    cg->mWidth = cg->mHeight = 0;
    Start(R"(
*SYSTEM_START
window number=1, title="Sub", layerset=":W1/"
*IDLE
wait frames=1
goto IDLE
)");
    Frames(1);
    EXPECT_TRUE(QuitRequested());
    // The window itself was made, but the refused layer set was not stored in its record.
    EXPECT_EQ(g_windows[1]->mLayerSet, nullptr);
    ASSERT_FALSE(plat::RecordedBoxes().empty());
}

// Attaching a layer set marks its picture as belonging to a window and schedules a complete
// redraw.
TEST_F(WindowCommandsTest, LayerSetIsShownAndFlaggedForAFullRedraw) {
    ObjectNode* group = CreateNode(g_layerRoot, "W1", 1, 1);
    CGRecord* cg = CreateNodeCG(group);
    ASSERT_NE(cg, nullptr);
    // The picture and its buffer get the same size, equal to the window's 64 x 32.
    cg->mWidth = cg->mBufWidth = 64;
    cg->mHeight = cg->mBufHeight = 32;
    Start(R"(
*SYSTEM_START
window number=1, title="Sub", width=64, height=32, layerset=":W1/"
*IDLE
wait frames=1
goto IDLE
)");
    Frames(1);
    ExpectClean();
    EXPECT_EQ(g_windows[1]->mLayerSet, group);
    EXPECT_EQ(cg->mWindowSet, 1);
    EXPECT_EQ(cg->mFullRedraw, 1);
    // The dirty rectangle includes its last column and row: 64 x 32 ends at 63 and 31.
    EXPECT_EQ(cg->mDirtyRect.x1, 63);
    EXPECT_EQ(cg->mDirtyRect.y1, 31);
}

TEST_F(WindowCommandsTest, DragLayerDragsOnLitPixelsAndSwitchesOff) {
    CGRecord* cg = vmtest::MakeLayer("grip", 4, 2);
    ASSERT_NE(cg, nullptr);
    cg->mX = 10;
    // Clears the 4 x 2 picture at four bytes a pixel, 32 bytes in all, so the one pixel set next
    // is the only lit one.
    std::fill(cg->mImage, cg->mImage + 4 * 4 * 2, 0);
    // Byte (1 * 4 + 2) * 4 + 2 = 26 is the red one of that pixel. Its alpha stays 0, so a hit
    // depends on colour, not on opacity.
    cg->mImage[(1 * 4 + 2) * 4 + 2] = 0x80;  // one red pixel at (2, 1)
    Start(R"(
*SYSTEM_START
window number=0, draglayer="grip"
wait frames=1
window number=0, draglayer=""
*IDLE
wait frames=1
goto IDLE
)");
    Frames(1);
    ExpectClean();
    ASSERT_EQ(g_dragLayerOn, 1);
    struct Click {
        int x, y;
        bool drags;
    };
    // Window positions: the layer stands at x 10.
    const Click clicks[] = {{12, 1, true}, {11, 1, false}, {2, 1, false}, {12, 5, false}};
    for (const Click& c : clicks) {
        // Without this, the drag line of the first click would still be found for the later ones.
        plat::ClearHeadlessWindowLog();
        // The position is put into the window record because the event built below sets only type,
        // window and button.
        main->mMouseX = c.x;
        main->mMouseY = c.y;
        plat::WindowEvent e;
        e.type = plat::WindowEventType::MouseDown;
        e.window = main->mHwnd;
        e.button = 1;
        DispatchWindowEvent(e);
        // The check follows both steps: the press is dispatched first, then the input update runs.
        UpdateInput();
        EXPECT_EQ(LogHas("drag " + std::to_string(main->mHwnd)), c.drags) << c.x << "," << c.y;
    }
    // Runs the second draglayer command. Both the switch and the node pointer must be reset, so
    // that no layer stays referenced.
    Frames(1);
    EXPECT_EQ(g_dragLayerOn, 0);
    EXPECT_EQ(g_dragLayerNode, nullptr);
}

// On a sub-window, showstate 1 minimises and 0 restores. togglemax maximises the main window,
// which starts out not maximised.
TEST_F(WindowCommandsTest, ShowStatesAndMaximiseToggle) {
    Start(R"(
.var int iconic
*SYSTEM_START
window number=1, title="Sub"
window number=1, showstate=1
windowinfo number=1, target=iconic, iconic=1
window number=1, showstate=0
window number=0, togglemax=1
*IDLE
wait frames=1
goto IDLE
)");
    Frames(1);
    ExpectClean();
    const std::string id = std::to_string(g_windows[1]->mHwnd);
    EXPECT_TRUE(LogHas("minimize " + id));
    EXPECT_TRUE(LogHas("restore " + id));
    EXPECT_TRUE(LogHas("maximize " + std::to_string(main->mHwnd)));
}

// The state is set directly before the script starts, so the script does nothing but read.
TEST_F(WindowCommandsTest, EveryInfoSelectorOfTheMainWindow) {
    // Differs from the 256 that a new sub-window gets, so a default cannot pass for the stored
    // value.
    main->mAlpha = 200;
    SetWindowActive(main, 1);
    g_displayIndex = 0;
    g_maximised = 0;
    // Gives the iconic selector a 1 to report in v[10].
    plat::Windows().Minimize(main->mHwnd);
    auto r = Start(R"(
.var int v[12]
.var real real
*SYSTEM_START
windowinfo number=0, target=v[0], alpha=1
windowinfo number=0, target=v[1], visible=1
windowinfo number=0, target=v[2], active=1
windowinfo number=0, target=v[3], width=1
windowinfo number=0, target=v[4], height=1
windowinfo number=0, target=v[5], clientwidth=1
windowinfo number=0, target=v[6], clientheight=1
windowinfo number=0, target=v[7], display=1
windowinfo number=0, target=v[8], fullscreen=1
windowinfo number=0, target=v[9], maximised=1
windowinfo number=0, target=v[10], iconic=1
windowinfo number=0, target=v[11], alpha=1, visible=1
windowinfo number=0, target=real, width=1
*IDLE
wait frames=1
goto IDLE
)");
    Frames(1);
    ExpectClean();
    // Listed in the order of v. The last entry asks for alpha and visible together and gets 200,
    // so alpha takes precedence over visible, which reads 0 in v[1].
    const int64_t want[] = {200, 0, 1, 640, 480, 640, 480, 0, 0, 0, 1, 200};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(Var(r, "v", i), want[i]) << "element " << i;
    // A whole-number property is converted when the target is a real.
    EXPECT_EQ(Real(r, "real"), 640.0);
}

}  // namespace
