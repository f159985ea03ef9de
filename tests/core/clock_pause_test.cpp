#include <gtest/gtest.h>

#include "core/clock_pause.h"
#include "core/locks.h"
#include "platform/host.h"

namespace {

int g_windowActive = 1;
int WindowActive() { return g_windowActive; }

class ClockPauseTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::UseVirtualClock(true, 100000);
        InitLocks();
        // Undo any pause a previous test left.
        g_runInBackground = 0;
        g_mainWindowActiveHook = nullptr;
        EndScriptPause();
        EndInactivePause();
        ResetTimerBases();
        g_windowActive = 1;
    }
    void TearDown() override {
        EndScriptPause();
        EndInactivePause();
        g_mainWindowActiveHook = nullptr;
        g_runInBackground = 0;
        plat::UseVirtualClock(false);
    }
    static void Wait(uint32_t ms) { plat::AdvanceVirtualClock(ms); }
};

}  // namespace

TEST_F(ClockPauseTest, ScriptPauseMovesRunningTimersOnly) {
    g_timerPausable[2] = 0;  // a stopped timer is frozen already
    uint32_t stoppedBase = g_timerBase[2];
    Wait(1000);
    BeginScriptPause();
    Wait(5000);
    EndScriptPause();
    Wait(250);
    EXPECT_EQ(TimerElapsed(0), 1250u);
    EXPECT_EQ(TimerElapsed(3), 1250u);
    EXPECT_EQ(g_timerBase[2], stoppedBase);
    EXPECT_EQ(g_scriptPaused.load(), 0);
    EXPECT_EQ(g_scriptPauseStart, 0u);
}

TEST_F(ClockPauseTest, BeginAndEndAreIdempotent) {
    EndScriptPause();  // without a Begin: nothing
    EXPECT_EQ(TimerElapsed(0), 0u);
    BeginScriptPause();
    Wait(300);
    BeginScriptPause();  // a second Begin keeps the first start
    Wait(700);
    EndScriptPause();
    EndScriptPause();
    EXPECT_EQ(TimerElapsed(0), 0u);
}

TEST_F(ClockPauseTest, OverlappingPausesSubtractTheirUnionOnce) {
    struct Case {
        const char* name;
        // Times (ms after the start) of script begin/end and inactive begin/end.
        uint32_t sb, se, ib, ie, end;
        uint32_t elapsed;  // timer 0 at `end`
    } cases[] = {
        {"same span", 100, 10000, 100, 10000, 12000, 2100},
        {"script inside inactive", 2000, 3000, 1000, 5000, 6000, 2000},
        {"staggered", 1000, 4000, 3000, 6000, 7000, 2000},
        {"apart", 1000, 2000, 3000, 4000, 5000, 3000},
    };
    for (const Case& c : cases) {
        SetUp();
        uint32_t start = plat::TimeMs();
        struct Step {
            uint32_t at;
            void (*fn)();
        } steps[] = {{c.sb, BeginScriptPause}, {c.se, EndScriptPause}, {c.ib, BeginInactivePause},
                     {c.ie, EndInactivePause}};
        std::sort(std::begin(steps), std::end(steps), [](const Step& a, const Step& b) { return a.at < b.at; });
        for (const Step& s : steps) {
            plat::SetVirtualClock(start + s.at);
            s.fn();
        }
        plat::SetVirtualClock(start + c.end);
        EXPECT_EQ(TimerElapsed(0), c.elapsed) << c.name;
        // A base never passes the clock, so a timer never wraps to 49 days.
        EXPECT_LT(TimerElapsed(1), 0x80000000u) << c.name;
    }
}

TEST_F(ClockPauseTest, InactiveWindowStopsTimersUnlessRunningInBackground) {
    g_mainWindowActiveHook = WindowActive;
    g_windowActive = 0;
    UpdateInactivePause();
    EXPECT_EQ(g_inactivePaused.load(), 1);
    EXPECT_EQ(g_mainWindowActiveSeen.load(), 0) << "published for the sound thread";
    Wait(4000);
    g_windowActive = 1;
    UpdateInactivePause();
    EXPECT_EQ(g_inactivePaused.load(), 0);
    EXPECT_EQ(TimerElapsed(0), 0u);

    // Switching run-in-background on while inactive drops the pause without
    // giving its time back: the timers jump forward.
    g_windowActive = 0;
    UpdateInactivePause();
    Wait(3000);
    g_runInBackground = 1;
    UpdateInactivePause();
    EXPECT_EQ(g_inactivePaused.load(), 0);
    EXPECT_EQ(TimerElapsed(0), 3000u);
    Wait(100);
    UpdateInactivePause();  // still inactive, but running in the background
    EXPECT_EQ(g_inactivePaused.load(), 0);
    EXPECT_EQ(TimerElapsed(0), 3100u);

    // No window record yet (-1) changes nothing.
    g_runInBackground = 0;
    g_mainWindowActiveHook = [] { return -1; };
    UpdateInactivePause();
    EXPECT_EQ(g_inactivePaused.load(), 0);
    EXPECT_EQ(g_mainWindowActiveSeen.load(), -1);
    // Even while running in the background the frame publishes what it saw.
    g_runInBackground = 1;
    g_mainWindowActiveHook = WindowActive;
    UpdateInactivePause();
    EXPECT_EQ(g_mainWindowActiveSeen.load(), 0);
    g_runInBackground = 0;
    g_mainWindowActiveSeen = 1;
}

TEST_F(ClockPauseTest, BackgroundSwitchKeepsARunningScriptPause) {
    g_mainWindowActiveHook = WindowActive;
    BeginScriptPause();
    Wait(1000);
    g_windowActive = 0;
    UpdateInactivePause();
    Wait(1000);
    g_runInBackground = 1;
    UpdateInactivePause();
    Wait(1000);
    EndScriptPause();
    // The script pause covered all 3000 ms.
    EXPECT_EQ(TimerElapsed(0), 0u);
}

TEST(Locks, GuardEntersOnlyWhileReady) {
    DeleteLocks();
    EXPECT_EQ(g_locksReady.load(), 0u);
    DeleteLocks();  // twice: nothing
    {
        EngineLockGuard unlocked(g_globalLock);  // runs unlocked before InitLocks
        // Another thread can take the lock meanwhile.
        bool taken = false;
        std::thread([&] {
            taken = g_globalLock.try_lock();
            if (taken) g_globalLock.unlock();
        }).join();
        EXPECT_TRUE(taken);
    }
    InitLocks();
    InitLocks();
    EXPECT_EQ(g_locksReady.load(), 1u);
    {
        EngineLockGuard outer(g_globalLock);
        EngineLockGuard inner(g_globalLock);  // recursive
        bool taken = true;
        std::thread([&] {
            taken = g_globalLock.try_lock();
            if (taken) g_globalLock.unlock();
        }).join();
        EXPECT_FALSE(taken);
    }
}

// A stopped timer reads its stop time minus its base, however long it stays stopped.
TEST_F(ClockPauseTest, StoppedTimerReadsItsStopTime) {
    Wait(400);
    g_timerPausable[1] = 0;
    g_timerStopTime[1] = plat::TimeMs();
    Wait(10000);
    EXPECT_EQ(TimerElapsed(1), 400u);
    EXPECT_EQ(TimerElapsed(0), 10400u);
    g_timerPausable[1] = 1;
}
