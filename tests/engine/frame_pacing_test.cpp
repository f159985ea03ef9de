// The frame limiter on the virtual clock: periods, lateness, skipping, and
// command 28.
#include "engine/frame_pacing.h"
#include "engine/frame_commands.h"
#include "support/hand_args.h"
#include "support/report_state.h"
#include "vm/command_ids.h"
#include "vm/scheduler.h"
#include "core/types/task_record.h"
#include "core/engine_state.h"
#include "engine_test_support.h"
#include "media/emote_players.h"

namespace {

using namespace enginetest;

class PacingTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        plat::UseVirtualClock(true, 5000000);
    }
};

TEST_F(PacingTest, SixtyFramesASecondCarryTheFraction) {
    uint32_t start = plat::TimeMs();
    g_lastFrameBase = start;
    const uint32_t expected[] = {16, 17, 16, 17, 17, 16, 17, 17, 16};
    for (uint32_t period : expected) {
        uint32_t before = g_lastFrameBase;
        EXPECT_EQ(PaceFrame(), 0);
        EXPECT_EQ(g_lastFrameBase - before, period);
        // Waiting moved the clock to the new base: nothing else took time.
        EXPECT_EQ(plat::TimeMs(), g_lastFrameBase);
        EXPECT_EQ(g_frameTime, g_lastFrameBase);
    }
    // 1092266 / 65536 ms a frame on average, the fraction never lost.
    EXPECT_EQ(plat::TimeMs() - start, 9u * 1092266u / 65536u);
}

TEST_F(PacingTest, FirstCallOnlySetsTheBase) {
    uint32_t now = plat::TimeMs();
    EXPECT_EQ(PaceFrame(), 0);
    EXPECT_EQ(g_lastFrameBase, now);
    EXPECT_EQ(plat::TimeMs(), now);
}

struct LateCase {
    const char* name;
    uint32_t elapsed;
    uint32_t skipSwitch;
    uint8_t skip;
    uint32_t baseAfter;  // relative to now
};

TEST_F(PacingTest, LatenessDecidesTheSkip) {
    // The accumulator is set so this frame's period is 17 ms (3 x 17 = 51).
    const LateCase cases[] = {
        {"on time", 10, 1, 0, 7},  // sleeps 7, base = old base + 17
        {"late 43", 60, 1, 0, 43},
        {"late 53 skips", 70, 1, 1, 53},
        {"late 53, switch 2 has bit 0 clear", 70, 2, 0, 53},
        {"late 53, switch 3", 70, 3, 1, 53},
        {"late 250 resets", 267, 1, 0, 0},
        {"late 249 stays", 266, 1, 1, 249},
    };
    for (const LateCase& c : cases) {
        SCOPED_TRACE(c.name);
        g_frameStepAccumulator = 0xAAAA;  // + 1092266 gives 17 in the high bits
        g_frameSkipEnabled = c.skipSwitch;
        uint32_t now = plat::TimeMs();
        g_lastFrameBase = now - c.elapsed;
        EXPECT_EQ(PaceFrame(), c.skip);
        // A late frame's base is put after now by its lateness.
        EXPECT_EQ(g_lastFrameBase, now + c.baseAfter);
        EXPECT_EQ(g_frameTime, now + c.baseAfter);
        EXPECT_EQ(g_frameThreadIdle.load(), 0u);
    }
}

TEST_F(PacingTest, RateBelowOneIsRefused) {
    SetFrameRate(30);
    EXPECT_EQ(g_framesPerSecond, 30);
    SetFrameRate(0);
    SetFrameRate(-5);
    EXPECT_EQ(g_framesPerSecond, 30);
    // Set behind the setter's back: paced as one frame a second, no division by 0.
    g_framesPerSecond = 0;
    g_frameStepAccumulator = 0;
    uint32_t now = plat::TimeMs();
    g_lastFrameBase = now;
    EXPECT_EQ(PaceFrame(), 0);
    EXPECT_EQ(g_lastFrameBase, now + 1000);
    EXPECT_EQ(plat::TimeMs(), now + 1000);
}

using FrameRateArgs = support::HandArgs<RunFrameRate>;

TEST_F(PacingTest, FrameRateCommand) {
    EXPECT_EQ(FrameRateArgs().Int(0, 30).Int(1, 0).Run(), kHandlerContinue);
    EXPECT_EQ(g_framesPerSecond, 30);
    EXPECT_EQ(g_frameSkipEnabled, 0u);

    // Only the skip switch: the rate stays.
    EXPECT_EQ(FrameRateArgs().Int(1, 2).Run(), kHandlerContinue);
    EXPECT_EQ(g_framesPerSecond, 30);
    EXPECT_EQ(g_frameSkipEnabled, 2u);

    // A rate of 0 is refused, the low 32 bits of a rate are taken.
    EXPECT_EQ(FrameRateArgs().Int(0, 0).Run(), kHandlerContinue);
    EXPECT_EQ(g_framesPerSecond, 30);
    EXPECT_EQ(FrameRateArgs().Int(0, (int64_t{1} << 32) + 50).Run(), kHandlerContinue);
    EXPECT_EQ(g_framesPerSecond, 50);
}

TEST_F(PacingTest, FrameRateCommandStopsWhenItsArgumentsCannotBeFetched) {
    // An instruction with more argument records than there are slots.
    ArgumentRecord record{};
    ArgumentRecord* records[1] = {&record};
    uint8_t counts[1] = {kArgSlots};
    TaskRecord task{};
    task.mInstrCount = 1;
    task.mArgCounts = counts;
    task.mArgRecords = records;
    TaskRecord* const saved = g_curTask;
    g_curTask = &task;
    g_curInstr = 0;
    SetFrameRate(50);
    EXPECT_EQ(CmdFrameRate(), kHandlerStop);
    EXPECT_EQ(g_framesPerSecond, 50);
    g_curTask = saved;
    support::ResetReports();
}

TEST_F(PacingTest, EmotePlayersGetThePendingTime) {
    static std::vector<float> fed;
    fed.clear();
    g_engineHooks.EmoteAvailable = [] { return true; };
    g_engineHooks.AdvanceEmotePlayer = [](CGRecord*, float ms) { fed.push_back(ms); };
    CGRecord* player = reinterpret_cast<CGRecord*>(&fed);  // only its address is used
    g_emotePlayers[3] = player;
    g_emotePendingMs[3] = 0.0f;
    uint32_t now = plat::TimeMs();
    g_lastFrameBase = now - 12;
    PaceFrame();
    EXPECT_TRUE(fed.empty());
    EXPECT_EQ(g_emotePendingMs[3], 12.0f);
    g_lastFrameBase = plat::TimeMs() - 20000;
    PaceFrame();
    ASSERT_EQ(fed.size(), 1u);
    EXPECT_EQ(fed[0], 12.0f);
    EXPECT_EQ(g_emotePendingMs[3], 16.0f);  // a long pause feeds one frame
    g_emotePlayers[3] = nullptr;
    g_emotePendingMs[3] = 0.0f;
}

}  // namespace
