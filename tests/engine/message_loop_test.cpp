// The main loop: frames on idle turns, the close of a quit raised anywhere,
// the exit code, engine-thread mode, and teardown.
#include <atomic>
#include <thread>

#include "engine/entry.h"
#include "engine/frame_step.h"
#include "engine/message_queue.h"
#include "engine/startup_sequence.h"
#include "engine_test_support.h"
#include "platform/main_thread.h"
#include "window/window.h"
#include "support/temp_folder.h"
#include "vm/scheduler.h"

namespace {

using namespace enginetest;

std::atomic<int> s_closes{0};

void CountingWindowProcedure(const EngineMessage& m) {
    if (m.kind == MessageKind::Close && m.window == 0) {
        ++s_closes;
        PostQuitMessage(0);
    }
}

class LoopTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        s_closes = 0;
        g_engineHooks.WindowProcedure = CountingWindowProcedure;
        plat::UseVirtualClock(true, 5000000);
    }
};

TEST_F(LoopTest, FrameLimitEndsTheRunWithExitCodeZero) {
    g_frameLimit = 5;
    WithinSeconds(10, [] { EXPECT_EQ(RunMessageLoop(), 0); });
    EXPECT_EQ(g_frameCount, 5);
    EXPECT_EQ(g_messageLoopRunning.load(), 0);
    EXPECT_EQ(s_closes.load(), 1);
}

TEST_F(LoopTest, QuitRaisedOutsideAFrameStillClosesTheWindow) {
    static std::atomic<int> passes{0};
    passes = 0;
    g_engineHooks.RunScriptTasks = [] { ++passes; };
    // As a fatal report on another thread would.
    SetQuitFlag();
    WithinSeconds(10, [] { EXPECT_EQ(RunMessageLoop(), 0); });
    EXPECT_EQ(passes.load(), 0);
    EXPECT_EQ(s_closes.load(), 1);
}

TEST_F(LoopTest, ExitCodeIsTheQuitMessageParameter) {
    g_engineHooks.WindowProcedure = [](const EngineMessage& m) {
        if (m.kind == MessageKind::Close) PostQuitMessage(7);
    };
    g_frameLimit = 2;
    WithinSeconds(10, [] { EXPECT_EQ(RunMessageLoop(), 7); });
}

TEST_F(LoopTest, FrameResultRequestsTheClose) {
    static int frames = 0;
    frames = 0;
    g_engineHooks.RunScriptTasks = [] {
        if (++frames == 3) SetQuitFlag();
    };
    WithinSeconds(10, [] { EXPECT_EQ(RunMessageLoop(), 0); });
    EXPECT_EQ(frames, 3);
    EXPECT_EQ(s_closes.load(), 1);
}

// Engine-thread mode: frames on their own thread, never while a message is
// dispatched, and the run always ends.
std::atomic<int> s_inFrame{0};
std::atomic<int> s_overlaps{0};
std::atomic<int> s_dispatched{0};

TEST_F(LoopTest, EngineThreadFramesNeverOverlapDispatch) {
    plat::UseVirtualClock(false);
    s_inFrame = s_overlaps = s_dispatched = 0;
    g_engineThreadMode = 1;
    g_frameLimit = 300;
    // Frames back to back: the limiter's wait is only a moment, so a
    // dispatch that trusted the idle flag alone would run into frames.
    g_framesPerSecond = 1000;
    g_engineHooks.RunScriptTasks = [] {
        s_inFrame = 1;
        plat::SleepMs(1);
        s_inFrame = 0;
    };
    g_engineHooks.WindowProcedure = [](const EngineMessage& m) {
        if (s_inFrame.load()) ++s_overlaps;
        ++s_dispatched;
        CountingWindowProcedure(m);
    };
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) {
            PostEngineMessage(EngineMessage{});
            plat::SleepMs(0);
        }
    });
    WithinSeconds(30, [] {
        ASSERT_EQ(StartEngineThread(), 0);
        EXPECT_EQ(RunMessageLoop(), 0);
        ShutdownEngine();
    });
    stop = true;
    poster.join();
    EXPECT_GE(g_frameCount, 300);
    EXPECT_EQ(g_engineThreadState.load(), 9);
    EXPECT_GT(s_dispatched.load(), 10);
    EXPECT_EQ(s_overlaps.load(), 0);
    EXPECT_EQ(s_closes.load(), 1);
}

TEST_F(LoopTest, EngineThreadModeEndsOnAQuitFromOutside) {
    g_engineThreadMode = 1;
    g_engineHooks.LoaderThreadsIdle = [] { return false; };  // a loader that never idles
    WithinSeconds(30, [] {
        ASSERT_EQ(StartEngineThread(), 0);
        std::thread quitter([] {
            plat::SleepMs(20);
            SetQuitFlag();
        });
        EXPECT_EQ(RunMessageLoop(), 0);
        quitter.join();
        ShutdownEngine();
    });
    EXPECT_EQ(g_engineThreadState.load(), 9);
}

// Every frame runs past its period (as on a loaded machine), so the frame
// limiter never sleeps and lets go of the frame lock only for an instant; a
// close posted meanwhile is still dispatched, and the run ends.
TEST_F(LoopTest, EngineThreadDispatchesACloseWhileEveryFrameRunsLate) {
    plat::UseVirtualClock(false);
    g_engineThreadMode = 1;
    g_framesPerSecond = 60;
    g_engineHooks.RunScriptTasks = [] { plat::SleepMs(20); };
    WithinSeconds(30, [] {
        ASSERT_EQ(StartEngineThread(), 0);
        std::thread closer([] {
            plat::SleepMs(50);
            EngineMessage close;
            close.kind = MessageKind::Close;
            close.window = 0;
            PostEngineMessage(close);
        });
        EXPECT_EQ(RunMessageLoop(), 0);
        closer.join();
        ShutdownEngine();
    });
    EXPECT_EQ(s_closes.load(), 1);
    EXPECT_EQ(g_engineThreadState.load(), 9);
}

// What counts as a close still waiting (a pop-up asked for then ends at
// once): the main window's close, a quit, the host's close of that window
// or its quit; nothing else.
TEST_F(LoopTest, ACloseStillWaitingIsFoundInTheQueue) {
    const plat::WindowId owner = 5;
    struct Case {
        const char* name;
        MessageKind kind;
        int32_t window;
        plat::WindowEventType host;
        plat::WindowId hostWindow;
        bool queued;
    };
    const Case cases[] = {
        {"main window close", MessageKind::Close, 0, plat::WindowEventType::Close, 0, true},
        {"sub-window close", MessageKind::Close, 2, plat::WindowEventType::Close, 0, false},
        {"quit", MessageKind::Quit, 0, plat::WindowEventType::Close, 0, true},
        {"menu command", MessageKind::Command, 0, plat::WindowEventType::Close, 0, false},
        {"host close of the owner", MessageKind::Host, 0, plat::WindowEventType::Close, owner, true},
        {"host close of another window", MessageKind::Host, 0, plat::WindowEventType::Close, owner + 1, false},
        {"host quit", MessageKind::Host, 0, plat::WindowEventType::Quit, 0, true},
        {"host key press", MessageKind::Host, 0, plat::WindowEventType::KeyDown, owner, false},
    };
    for (const Case& c : cases) {
        ClearEngineMessages();
        EXPECT_FALSE(CloseMessageQueued(owner)) << c.name;
        PostEngineMessage(EngineMessage{});  // an earlier message hides nothing
        EngineMessage m;
        m.kind = c.kind;
        m.window = c.window;
        m.event.type = c.host;
        m.event.window = c.hostWindow;
        PostEngineMessage(m);
        EXPECT_EQ(CloseMessageQueued(owner), c.queued) << c.name;
    }
    ClearEngineMessages();
}

TEST_F(LoopTest, WaitOutsideTheLoopPumpsOneMessageAtATime) {
    static int handled = 0;
    handled = 0;
    g_engineHooks.WindowProcedure = [](const EngineMessage&) { ++handled; };
    plat::SetMainThread();
    EXPECT_FALSE(PumpOneMessage());
    PostEngineMessage(EngineMessage{});
    PostQuitMessage(0);
    EXPECT_TRUE(PumpOneMessage());
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(g_messageLoopRunning.load(), 1);
    // The quit message ends the message loop for whoever waits.
    EXPECT_TRUE(PumpOneMessage());
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(g_messageLoopRunning.load(), 0);
    EXPECT_FALSE(PumpOneMessage());
}

// A task that never yields (as the scheduler runs it, calling the busy turn
// every few thousand instructions): a close that arrives meanwhile is
// dispatched, and its quit ends the walk and the run.
TEST_F(LoopTest, CloseReachesAScriptThatNeverWaits) {
    static std::atomic<int> turns{0};
    turns = 0;
    g_schedulerHooks.busyTurn = BusyTurn;
    g_engineHooks.RunScriptTasks = [] {
        while (!QuitRequested()) {
            if (turns++ == 0) {
                EngineMessage close;
                close.kind = MessageKind::Close;
                PostEngineMessage(close);
            }
            g_schedulerHooks.busyTurn();
            plat::SleepMs(1);
        }
    };
    WithinSeconds(10, [] {
        plat::SetMainThread();  // the loop's thread dispatches, as in the player
        EXPECT_EQ(RunMessageLoop(), 0);
    });
    plat::SetMainThread();
    EXPECT_EQ(s_closes.load(), 1);
    EXPECT_EQ(g_frameCount, 1);  // the first frame never ended before the close
}

TEST_F(LoopTest, FailedStartUpStillTearsDownAndReleasesTheLocks) {
    static std::atomic<int> lockDeletes{0};
    lockDeletes = 0;
    g_engineHooks.DeleteLocks = [] { ++lockDeletes; };
    g_engineHooks.LoadSettingsFile = [] { return -1; };
    const std::string folder = support::MakeTempFolder("talvek-loop-test-").string();
    ASSERT_FALSE(folder.empty());
    std::string cwd = plat::CurrentDirectory();
    WithinSeconds(10, [&] { EXPECT_EQ(RunProcess(folder + "/game.exe"), kExitStartupFailed); });
    plat::SetCurrentDirectory(cwd);
    EXPECT_EQ(lockDeletes.load(), 1);
    EXPECT_EQ(g_frameCount, 0);
    // The per-game lock is free again.
    EXPECT_EQ(CreateMutexSlot(1, g_instanceName), 0);
    CloseStartupMutexes();
    std::system(("rm -rf " + folder).c_str());
}

}  // namespace
