// One frame: the order of its steps, the early returns, the scheduler
// passes, the draw gate, the first showing and the pop-up menu.
#include <set>
#include <string>

#include "engine/frame_step.h"
#include "engine_test_support.h"
#include "window/window_proc.h"

namespace {

using namespace enginetest;

// Each frame hook records its name; a few can be made to misbehave.
int s_composeFailsAt = -1;
// Window number whose paint step reports failure; -1 matches none of the windows 0 to 3, so
// nothing fails.
int s_paintFailsAt = -1;
// How many more script passes will ask for another pass; each request uses one up.
int s_rerunPasses = 0;
bool s_visible = false;
int s_popup = 0;
bool s_theora = false;
int32_t s_theoraFrames = 0;
int32_t s_theoraFrame = -1;

// Points the frame's hooks at lambdas that log their names in call order. They capture nothing and
// read the statics above when called, so a test can change a setting after installation.
void InstallRecorders() {
    EngineHooks& h = g_engineHooks;
    h.TheoraPlaying = [] { return s_theora; };
    // Taken from the current time on every call, so the elapsed time stays 1000 ms however far
    // pacing moves the clock.
    h.TheoraStartTime = [] { return plat::TimeMs() - 1000; };  // one second in
    h.TheoraFrameCount = [] { return s_theoraFrames; };
    h.SetTheoraFrame = [](int32_t f) { s_theoraFrame = f; };
    h.ShowTheoraFrame = [] { Record("ShowTheoraFrame"); };
    h.CloseTheoraMovie = [] { Record("CloseTheoraMovie"); };
    h.WakeImageWorkers = [] { Record("WakeImageWorkers"); };
    h.UpdateInput = [] { Record("UpdateInput"); };
    h.RunScriptTasks = [] {
        Record("RunScriptTasks");
        if (s_rerunPasses > 0) {
            --s_rerunPasses;
            g_taskRerun = 1;
        }
    };
    h.ComposeWindow = [](int w) {
        Record(("ComposeWindow" + std::to_string(w)).c_str());
        return uint8_t(w == s_composeFailsAt ? 1 : 0);
    };
    h.MainWindowVisible = [] { return s_visible; };
    h.ShowMainWindow = [] { Record("ShowMainWindow"); };
    h.EmoteAvailable = [] { return true; };
    h.AnyEmotePlayerBusy = [] {
        Record("AnyEmotePlayerBusy");
        return true;
    };
    h.SetGpuRedraw = [] { Record("SetGpuRedraw"); };
    h.UpdateMenuBarWindow = [] { Record("UpdateMenuBarWindow"); };
    h.PaintWindowStep = [](int w) {
        Record(("PaintWindowStep" + std::to_string(w)).c_str());
        return uint8_t(w == s_paintFailsAt ? 1 : 0);
    };
    h.ResetDirtyRects = [] { Record("ResetDirtyRects"); };
    h.PopupMenuRequest = [] { return s_popup; };
    // Set 2 acts as a menu from which command 4242 was picked; any other set reports that nothing
    // was shown.
    h.TrackPopupMenu = [](int set, uint64_t& command) {
        Record("TrackPopupMenu");
        command = set == 2 ? 4242 : 0;
        return set == 2;  // set 1 has no menu to show
    };
    // Drops the request as well as logging the call, so a test can tell from s_popup whether the
    // frame consumed it.
    h.ClearPopupMenuRequest = [] {
        Record("ClearPopupMenuRequest");
        s_popup = 0;
    };
}

class FrameTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        // On the virtual clock only waiting moves time, so a base set to TimeMs() - 100 gives an
        // exact lateness.
        plat::UseVirtualClock(true, 5000000);
        s_composeFailsAt = s_paintFailsAt = -1;
        s_rerunPasses = 0;
        s_visible = false;
        s_popup = 0;
        s_theora = false;
        s_theoraFrames = 0;
        s_theoraFrame = -1;
        g_quitConfirmOpen = 0;
        InstallRecorders();
    }
    void TearDown() override {
        // Left set, this flag would turn every later frame into one that does nothing.
        g_quitConfirmOpen = 0;
        EngineTest::TearDown();
    }
};

// The log of an ordinary drawn frame. ShowMainWindow, the movie hooks and the pop-up hooks are
// absent because SetUp switches off what triggers them.
const std::vector<std::string> kFullFrame = {
    "WakeImageWorkers", "UpdateInput",      "RunScriptTasks",   "ComposeWindow0",      "ComposeWindow1",
    "ComposeWindow2",   "ComposeWindow3",   "AnyEmotePlayerBusy", "SetGpuRedraw",      "UpdateMenuBarWindow",
    "PaintWindowStep0", "PaintWindowStep1", "PaintWindowStep2", "PaintWindowStep3",    "ResetDirtyRects",
};

TEST_F(FrameTest, StepsRunInTheirOrder) {
    std::set<std::string> names;
    // insert().second is false for a name already in the set, so two steps sharing a name fail
    // here.
    for (const FrameStep& step : kFrameSteps) EXPECT_TRUE(names.insert(step.name).second) << step.name;
    EXPECT_EQ(RunFrame(), 0);
    EXPECT_EQ(Calls(), kFullFrame);
    EXPECT_EQ(g_frameCount, 1);
    EXPECT_EQ(g_passCount, 1);
}

// The quit flag is set as well, to show which check wins: the frame returns 0, not the 1 that a
// quit gives, and is still counted.
TEST_F(FrameTest, QuitConfirmationFrameDoesNothing) {
    g_quitConfirmOpen = 1;
    SetQuitFlag();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(RunFrame(), 0);
    EXPECT_EQ(g_frameCount, 3);
    EXPECT_TRUE(Calls().empty());
    EXPECT_EQ(g_passCount, 0);
}

TEST_F(FrameTest, QuitFlagEndsTheFrameBeforeInput) {
    SetQuitFlag();
    EXPECT_EQ(RunFrame(), 1);
    EXPECT_TRUE(Calls().empty());
}

TEST_F(FrameTest, RerunRequestsRunMorePasses) {
    // The first pass plus 40 requested ones make 41. The last pass finds the counter at 0 and asks
    // for nothing, which ends the repetition.
    s_rerunPasses = 40;
    EXPECT_EQ(RunFrame(), 0);
    auto calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "RunScriptTasks"), 41);
    EXPECT_EQ(g_passCount, 41);
    EXPECT_EQ(g_taskRerun, 0);
}

TEST_F(FrameTest, QuitDuringAPassEndsTheFrame) {
    g_engineHooks.RunScriptTasks = [] {
        Record("RunScriptTasks");
        g_taskRerun = 1;  // never honoured: the quit comes first
        SetQuitFlag();
    };
    EXPECT_EQ(RunFrame(), 1);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"WakeImageWorkers", "UpdateInput", "RunScriptTasks"}));
}

// Calls().back() must be the failing call itself: with compose 2, window 3 is never composed and
// no window is painted.
TEST_F(FrameTest, FailingComposeOrPaintEndsTheFrameAndKeepsTheSkipState) {
    struct Case {
        const char* name;
        int composeFails, paintFails;
        const char* last;
    };
    const Case cases[] = {
        {"compose 2", 2, -1, "ComposeWindow2"},
        {"paint 1", -1, 1, "PaintWindowStep1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearCalls();
        g_firstFrameShown = 1;
        s_composeFailsAt = c.composeFails;
        s_paintFailsAt = c.paintFails;
        g_skipDraw = 0;
        // A skip is already pending here, so g_skipDraw still being 0 afterwards shows that a
        // failed frame does not take it over.
        g_nextSkipDraw = 1;
        g_lastFrameBase = plat::TimeMs() - 100;  // this frame is late: the next would skip
        EXPECT_EQ(RunFrame(), 1);
        EXPECT_EQ(Calls().back(), c.last);
        EXPECT_EQ(g_skipDraw, 0);
    }
}

// The skip flag set by one frame acts on the following one. That frame still updates input and
// runs scripts, but leaves out composing, painting and the dirty rectangle reset, and the skip
// lasts for one frame.
TEST_F(FrameTest, LateFrameMakesTheNextSkipDrawingButNotScripts) {
    g_lastFrameBase = plat::TimeMs() - 100;  // late 84 >= 3 x 16
    EXPECT_EQ(RunFrame(), 0);
    EXPECT_EQ(g_skipDraw, 1);
    ClearCalls();
    // A frame that draws nothing wakes no workers.
    EXPECT_EQ(RunFrame(), 0);
    EXPECT_EQ(Calls(), (std::vector<std::string>{"UpdateInput", "RunScriptTasks", "AnyEmotePlayerBusy",
                                                  "SetGpuRedraw", "UpdateMenuBarWindow"}));
    EXPECT_EQ(g_skipDraw, 0);
}

TEST_F(FrameTest, WindowMovieClosesTheDrawGateUnlessForced) {
    g_engineHooks.MoviePlaying = [] { return true; };
    // Starting on time rules out lateness as the reason for the missing drawing calls.
    g_lastFrameBase = plat::TimeMs();
    RunFrame();
    auto calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "ComposeWindow0"), 0);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "WakeImageWorkers"), 0);
    ClearCalls();
    // The movie is still playing, so the full log that follows comes from the force flag alone.
    g_composeForce = 1;
    RunFrame();
    EXPECT_EQ(Calls(), kFullFrame);
}

TEST_F(FrameTest, FirstFrameShowsAVisibleMainWindowOnce) {
    for (bool visible : {false, true}) {
        SCOPED_TRACE(visible);
        // The previous round leaves g_firstFrameShown at 1, so each round needs fresh state before
        // its first frame.
        ResetEngineState();
        InstallRecorders();
        s_visible = visible;
        RunFrame();
        // The second frame proves that the window is shown once, and the flag ends at 1 even when
        // the window was not visible.
        RunFrame();
        auto calls = Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "ShowMainWindow"), visible ? 1 : 0);
        EXPECT_EQ(g_firstFrameShown, 1);
    }
}

TEST_F(FrameTest, DeferredPopupPostsItsCommand) {
    s_popup = 2;
    RunFrame();
    EXPECT_EQ(s_popup, 0);
    EngineMessage m;
    // Taking the message out also empties the queue, which the final check for no posted message
    // relies on.
    ASSERT_TRUE(GetEngineMessage(m));
    EXPECT_EQ(m.kind, MessageKind::Command);
    EXPECT_EQ(m.wParam, 4242u);
    s_popup = 5;  // not a pop-up request
    ClearCalls();
    RunFrame();
    auto calls = Calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "TrackPopupMenu"), 0);
    // A set with nothing to show: the request goes, and nothing is posted.
    s_popup = 1;
    RunFrame();
    EXPECT_EQ(s_popup, 0);
    EXPECT_FALSE(PeekEngineMessage(nullptr));
}

TEST_F(FrameTest, MovieIntoALayerShowsFramesUntilItsEnd) {
    EXPECT_EQ(TheoraFrameAt(0), 0);
    EXPECT_EQ(TheoraFrameAt(1000), 30);
    // 1033 x 30 / 1000 is 30.99 and is cut to 30; one millisecond later it is 31.02, giving 31.
    EXPECT_EQ(TheoraFrameAt(1033), 30);
    EXPECT_EQ(TheoraFrameAt(1034), 31);
    // The product wraps at 32 bits.
    EXPECT_EQ(TheoraFrameAt(0x10000000u), static_cast<int32_t>(uint32_t(0x10000000u * 30u) / 1000.0));
    s_theora = true;
    // One second in means frame 30, the last of 31 when counting from 0, so it is still shown.
    s_theoraFrames = 31;
    RunFrame();
    EXPECT_EQ(s_theoraFrame, 30);
    EXPECT_EQ(Calls().front(), "ShowTheoraFrame");
    ClearCalls();
    // With 30 frames the last is number 29, so the same elapsed time now lies past the end and the
    // movie is closed.
    s_theoraFrames = 30;
    RunFrame();
    EXPECT_EQ(Calls().front(), "CloseTheoraMovie");
}

}  // namespace
