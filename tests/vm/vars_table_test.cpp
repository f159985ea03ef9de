// The variable table: definitions, limits, element routines and system
// variables.
#include <cstring>

#include "core/clock_pause.h"
#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "core/locks.h"
#include "core/settings.h"
#include "core/errors.h"
#include "exec_fixture.h"
#include "platform/host.h"
#include "vm/expression.h"
#include "vm/scheduler.h"
#include "vm/script_data.h"
#include "vm/system_variables.h"
#include "vm/task_frames.h"
#include "vm/variables.h"

namespace {

// Defines variables, stores into and reads back their elements, and reads system variables by id
// and element number. SetDims writes the sizes into a record and a DefineVar call then builds the
// arrays from them, so the two belong together in that order. The system variable tests stand on a
// prepared task with one call frame, a virtual clock starting at 5000 and stub input sources whose
// answers contain the slot asked for. Error code, quit flag, clock and timers are global, so a
// test clears or restores them where its later checks depend on it.
struct Vars : vmtest::VmTest {
    void SetDims(uint32_t id, std::initializer_list<uint32_t> sizes) {
        VarRecord* v = FindVar(id);
        v->mDimCount = static_cast<uint8_t>(sizes.size());
        // A shorter list after a longer one would otherwise leave old sizes behind the new ones.
        // The copy below has no bound of its own, so the list must fit mSizes; the longest used
        // here has eight entries.
        std::memset(v->mSizes, 0, sizeof v->mSizes);
        int d = 0;
        for (uint32_t s : sizes) v->mSizes[d++] = s;
    }
};

TEST_F(Vars, ElementCountLimits) {
    struct Case {
        std::initializer_list<uint32_t> sizes;
        int64_t count;  // -1: refused
        int error;
    };
    // The limit is on the product: 2000 * 2000 = 4000000 is accepted, 2001 * 2000 = 4002000 is
    // refused. No dimensions at all means a single element, and a zero in any place is an error
    // with its own code.
    const Case cases[] = {
        {{}, 1, 0},
        {{2000, 2000}, 4000000, 0},
        {{2001, 2000}, -1, 101100},
        {{4000000}, 4000000, 0},
        {{4000001}, -1, 101100},
        {{0}, -1, 101110},
        {{5, 0, 7}, -1, 101110},
        // The product of these wraps to 0 in 64 bits; it must be refused before.
        {{65536, 65536, 65536, 65536}, -1, 101100},
        {{2, 2, 2, 2, 2, 2, 2, 2}, 256, 0},
    };
    for (const Case& c : cases) {
        g_quitFlag.store(0);
        // The code is compared after each definition, so a refusal in one round must not show up
        // in the next.
        ResetErrorStateForTests();
        SetDims(1000, c.sizes);
        const int r = DefineVarInt(1000, 7);
        EXPECT_EQ(r, c.count < 0 ? -1 : 0);
        EXPECT_EQ(LastErrorCode(), c.error);
        if (c.count > 0) {
            EXPECT_EQ(FindVar(1000)->mCount, c.count);
            // Reading the last element shows that the fill value reached the end of the array, not
            // just its start.
            EXPECT_EQ(GetVarElementInt(1000, c.count - 1), 7);
        }
    }
}

TEST_F(Vars, FailedDefinitionKeepsTheVariable) {
    SetDims(1001, {4});
    ASSERT_EQ(DefineVarInt(1001, 3), 0);
    // 4001 * 1000 = 4001000 is over the limit. The sizes in the record are already overwritten
    // here, so the checks below look at type, count and contents, which the refused definition
    // must leave alone.
    SetDims(1001, {4001, 1000});
    EXPECT_EQ(DefineVarReal(1001, 1.0), -1);
    const VarRecord* v = FindVar(1001);
    EXPECT_EQ(v->mType, kVarInt);
    EXPECT_EQ(v->mCount, 4);
    EXPECT_EQ(GetVarElementInt(1001, 3), 3);
}

TEST_F(Vars, ElementRoutines) {
    vmtest::DefineTestVar(1000, kVarInt, {3});
    vmtest::DefineTestVar(1001, kVarReal, {2});
    vmtest::DefineTestVar(1002, kVarText, {2});
    EXPECT_EQ(SetVarElementReal(1000, 0, 2.9), 0);
    EXPECT_EQ(SetVarElementReal(1000, 1, -2.9), 0);
    EXPECT_EQ(GetVarElementInt(1000, 0), 2);
    // Reals are cut toward zero: -2.9 becomes -2, where rounding down would give -3.
    EXPECT_EQ(GetVarElementInt(1000, 1), -2);
    EXPECT_EQ(SetVarElementNumber(1001, 1, 5), 0);
    EXPECT_DOUBLE_EQ(GetVarElementReal(1001, 1), 5.0);
    EXPECT_DOUBLE_EQ(GetVarElementReal(1000, 0), 2.0);
    // Invalid indices and ids: reads give 0, stores fail without a report.
    EXPECT_EQ(SetVarElementNumber(1000, 3, 1), -1);
    EXPECT_EQ(SetVarElementNumber(1000, -1, 1), -1);
    EXPECT_EQ(GetVarElementInt(1000, 3), 0);
    EXPECT_EQ(GetVarElementInt(5000, 0), 0);
    EXPECT_EQ(GetVarElementInt(1003, 0), 0);  // never defined
    EXPECT_EQ(LastErrorCode(), 0);
    // A number into a text and a text into a number are refused.
    EXPECT_EQ(SetVarElementNumber(1002, 0, 1), -1);
    EXPECT_EQ(LastErrorCode(), 101140);
    // Both refusals give the same code, so the first must be cleared for the second check to prove
    // anything.
    g_quitFlag.store(0);
    ResetErrorStateForTests();
    EXPECT_EQ(SetVarElementString(1000, 0, "x"), -1);
    EXPECT_EQ(LastErrorCode(), 101140);
}

TEST_F(Vars, TextBuffersGrowAndKeepTheirSize) {
    vmtest::DefineTestVar(1002, kVarText, {2});
    const VarRecord* v = FindVar(1002);
    // Capacity counts the terminating NUL, so an empty text has 1 and the 13 characters stored
    // next need 14.
    EXPECT_EQ(v->mCapacities[0], 1);
    ASSERT_EQ(SetVarElementString(1002, 0, "a longer text"), 0);
    EXPECT_EQ(v->mCapacities[0], 14);
    ASSERT_EQ(SetVarElementString(1002, 0, "ab"), 0);
    EXPECT_EQ(v->mCapacities[0], 14);
    EXPECT_STREQ(PeekVarElementText(1002, 0), "ab");
    // Exactly the given bytes, a NUL inside included.
    ASSERT_EQ(SetVarElementText(1002, 1, "x\0y", 3), 0);
    // Four bytes are compared for a text of three: the last one is the terminator added behind the
    // given bytes.
    EXPECT_EQ(std::memcmp(v->mTexts[1], "x\0y", 4), 0);
}

TEST_F(Vars, RedefinitionFreesByTheOldCount) {
    // Run under the address sanitizer: each step frees what the last one made.
    for (uint32_t n : {10u, 3u, 20u, 1u}) {
        // The new size is in the record before the old texts are freed. Going from 10 to 3,
        // freeing by the new size would leak seven texts; going from 3 to 20 it would run past the
        // old array. The count to free by is therefore mTextCount.
        SetDims(1005, {n});
        ASSERT_EQ(DefineVarString(1005, "abc", 3), 0);
        EXPECT_EQ(FindVar(1005)->mTextCount, n);
        EXPECT_STREQ(PeekVarElementText(1005, n - 1), "abc");
    }
    // A type change keeps the other arrays apart.
    SetDims(1005, {4});
    ASSERT_EQ(DefineVarInt(1005, 9), 0);
    EXPECT_EQ(PeekVarElementText(1005, 0), nullptr);
    EXPECT_EQ(GetVarElementInt(1005, 3), 9);
}

// Catches what the setHoldCount stub receives. It lives at namespace scope because the stubs
// capture nothing, and a lastSlot of -1 means that no store has arrived.
struct Input {
    int32_t lastSlot = -1;
    int64_t lastValue = 0;
    uint8_t state = 0;
};
Input g_input;

struct SysVars : Vars {
    TaskRecord task{};
    CallFrame frame{};
    void SetUp() override {
        Vars::SetUp();
        g_input = Input{};
        plat::UseVirtualClock(true, 5000);
        g_sysVarSources.keyState = [](int32_t) -> uint8_t { return g_input.state; };
        // Hold counts start at 1000 and press counts at 2000, so a result tells which source was
        // asked and for which slot.
        g_sysVarSources.holdCount = [](int32_t slot) -> int64_t { return 1000 + slot; };
        g_sysVarSources.pressCount = [](int32_t slot) -> int64_t { return 2000 + slot; };
        g_sysVarSources.setHoldCount = [](int32_t slot, int64_t v) {
            g_input.lastSlot = slot;
            g_input.lastValue = v;
        };
        // Slot and index differ by one, so a read that skips the map gives a visibly wrong number.
        // Index 255 wraps to slot 0 in the cast.
        for (int k = 0; k < 256; ++k) g_keyMap[k] = static_cast<uint8_t>(k + 1);
        // The task is zeroed, so its call depth is 0 and this frame is the current one.
        task.mCallFrames[0] = &frame;
        frame.mIntArgCount = 2;
        frame.mIntArgs[0] = 11;
        frame.mIntArgs[1] = 22;
        frame.mIntArgGiven[0] = frame.mIntArgGiven[1] = 1;
        task.mIntParams[2] = 33;
        task.mRealParams[0] = 0.5;
        g_curTask = &task;
    }
    void TearDown() override {
        plat::UseVirtualClock(false);
        // The key map and the clock are global and outlive the fixture, so both are put back.
        for (uint8_t& k : g_keyMap) k = 0;
        Vars::TearDown();
    }
};

TEST_F(SysVars, IntegerReads) {
    struct Case {
        uint32_t id;
        int64_t e;
        int64_t want;
    };
    // Joystick slots start at 384 with 36 per joystick, directions first and buttons from offset
    // 4. Button ids take joystick * 32 + button as element: 33 is joystick 1, button 1, which
    // gives slot 384 + 36 + 4 + 1 = 425 and a hold count of 1425.
    const Case cases[] = {
        {1, 0, 5000},              // the clock
        {1, 5, 0},                 // no timer 5
        {0, 16, 0},                // beyond the time fields
        {49, 0, 999},
        {108, 0, 555},
        {53, 1, 11},
        {53, 2, 22},
        {53, 3, 0},                // beyond the frame's count
        {53, 0, 0},                // arguments count from 1
        {57, 2, 1},
        {57, 3, 0},
        {56, 1, 1},
        {67, 3, 33},
        {67, 17, 0},
        {147, 0, 1000 + 1},        // hold counter of g_keyMap[0]
        {275, 0, 1000 + 129},      // g_keyMap[128]
        {281, 0, 2000 + 1},        // press count of g_keyMap[0]
        {409, 0, 0},
        {415, 0, 1},               // the slot number itself
        {542, 0, 128},
        {276, 1, 1000 + 384 + 36},                 // joystick 1, direction 0
        {279, 0, 1000 + 384 + 3},
        {276, 15, 1000 + 384 + 36 * 15},           // the last joystick of the table
        {276, 16, 0},                              // no joystick 16: not the unused slots past the table
        {280, 16 * 32, 0},
        {410, 16, 0},
        {280, 33, 1000 + 384 + 36 + 4 + 1},        // joystick 1, button 1
        {410, 2, 2000 + 384 + 72},
        {543, 2, 384 + 72},
        {547, 65, 384 + 72 + 4 + 1},
        {144, 0, 0},               // slot 0 is not a key
        {144, 7, 1007},
        {144, 5000, 0},            // beyond the slots
        {8, 0, 0},
        {999, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetSysVarInt(c.id, c.e), c.want) << c.id << "[" << c.e << "]";
    }
    // Unknown ids and elements out of range read as 0 without raising an error.
    EXPECT_EQ(LastErrorCode(), 0);
}

// Day of the week from the calendar date alone (0 = Sunday), independent of
// the host's time routines.
int WeekdayOf(int64_t year, int64_t month, int64_t day) {
    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    // January and February count as the end of the year before, which puts the leap day last. For
    // 2000-01-01 the year becomes 1999 and the sum is 1999 + 499 - 19 + 4 + 0 + 1 = 2484, which
    // leaves 6, a Saturday.
    if (month < 3) year -= 1;
    return static_cast<int>((year + year / 4 - year / 100 + year / 400 + offsets[month - 1] + day) % 7);
}

TEST_F(SysVars, DateFieldsNowAndAtStartUp) {
    ASSERT_EQ(WeekdayOf(2000, 1, 1), 6);  // the formula itself
    ASSERT_EQ(WeekdayOf(2024, 2, 29), 4);
    int64_t now[8];
    // The fields are fetched by separate calls, so the day is read once more afterwards and the
    // set is taken again if it changed.
    for (int tries = 0; tries < 3; ++tries) {
        for (int e = 0; e < 8; ++e) now[e] = GetSysVarInt(0, e);
        if (GetSysVarInt(0, 2) == now[2]) break;  // not read across midnight
    }
    EXPECT_GE(now[0], 2000);
    EXPECT_GE(now[1], 1);
    EXPECT_LE(now[1], 12);
    EXPECT_GE(now[2], 1);
    EXPECT_LE(now[2], 31);
    EXPECT_EQ(now[3], WeekdayOf(now[0], now[1], now[2]));
    EXPECT_LE(now[4], 23);
    EXPECT_LE(now[5], 59);
    // 60 is allowed for a leap second.
    EXPECT_LE(now[6], 60);
    EXPECT_LE(now[7], 999);

    // 8-15 are the same fields of the time taken at start-up, not of now.
    const plat::LocalTime saved = g_startTime;
    // The weekday is the last member of the struct but the fourth field read by scripts, so the 5
    // here appears at element 11.
    g_startTime = plat::LocalTime{1999, 12, 31, 23, 58, 57, 456, 5};
    const int64_t start[] = {1999, 12, 31, 5, 23, 58, 57, 456};
    for (int e = 0; e < 8; ++e) EXPECT_EQ(GetSysVarInt(0, 8 + e), start[e]) << "0[" << 8 + e << "]";
    EXPECT_EQ(GetSysVarInt(0, -1), 0);
    g_startTime = saved;
}

TEST_F(SysVars, TimersFollowPausesAndStops) {
    // Element 0 of variable 1 is the clock and element n is timer n, kept at index n - 1 of the
    // timer arrays.
    ResetTimerBases();
    plat::AdvanceVirtualClock(100);
    EXPECT_EQ(GetSysVarInt(1, 1), 100);
    EXPECT_EQ(GetSysVarInt(111, 0), 100);  // timer 1 again
    EXPECT_EQ(GetSysVarInt(1, 4), 100);
    // A script pause: the paused time is taken from the running timers.
    BeginScriptPause();
    plat::AdvanceVirtualClock(50);
    EndScriptPause();
    plat::AdvanceVirtualClock(10);
    // 160 ms have passed since the reset and 50 of them were paused, which leaves 110.
    EXPECT_EQ(GetSysVarInt(1, 1), 110);
    EXPECT_EQ(GetSysVarInt(1, 0), plat::TimeMs());  // the clock itself does not pause
    // Overlapping pauses lose their joint span once.
    BeginScriptPause();
    plat::AdvanceVirtualClock(20);
    BeginInactivePause();
    plat::AdvanceVirtualClock(20);
    EndScriptPause();
    plat::AdvanceVirtualClock(20);
    EndInactivePause();
    // The script pause covers the first 40 ms and the inactive pause the last 40, together 60 ms.
    // Taking off both lengths in full would remove 80 and give 90 instead of 110.
    EXPECT_EQ(GetSysVarInt(1, 2), 110);
    // A stopped timer reads its stop time minus its base and keeps it over a pause.
    {
        EngineLockGuard guard(g_globalLock);
        g_timerPausable[2] = 0;
        // Timer 3 stood at 110, so a stop time 7 ms back makes it read 103.
        g_timerStopTime[2] = plat::TimeMs() - 7;
    }
    plat::AdvanceVirtualClock(30);
    BeginScriptPause();
    plat::AdvanceVirtualClock(30);
    EndScriptPause();
    // If the pause had moved this timer's base by 30 as it does for running ones, the result would
    // be 73.
    EXPECT_EQ(GetSysVarInt(1, 3), 103);
    EXPECT_EQ(GetSysVarInt(1, 1), 140);
    ResetTimerBases();
}

TEST_F(SysVars, CommandLineArguments) {
    const int32_t savedCount = g_cmdLineArgCount;
    g_cmdLineArgs[0] = "/games/a/Game.exe";
    g_cmdLineArgs[1] = "first";
    g_cmdLineArgs[2] = "second arg";
    // The count leaves out the program path at index 0, so element 2 is still valid with a count
    // of 2.
    g_cmdLineArgCount = 2;
    char buf[kTextBufferSize];
    EXPECT_EQ(GetSysVarInt(13, 0), 2);
    struct Case {
        int64_t e;
        const char* want;
    };
    const Case cases[] = {{0, "/games/a/Game.exe"}, {1, "first"}, {2, "second arg"}, {3, ""}, {-1, ""}, {9, ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(GetSysVarString(12, buf, c.e), std::strlen(c.want)) << c.e;
        EXPECT_STREQ(buf, c.want) << c.e;
    }
    EXPECT_EQ(LastErrorCode(), 0);
    for (std::string& a : g_cmdLineArgs) a.clear();
    g_cmdLineArgCount = savedCount;
}

TEST_F(SysVars, ReturnValuesOfTheCurrentFrame) {
    frame.mIntReturnCount = 2;
    frame.mIntReturns[0] = -4;
    frame.mIntReturns[1] = 9;
    // The given flags are set at a different index for each type: integer 1, real 2, text 3.
    // Variable 63 reports a value of any type at that position, while 64, 65 and 66 look at one
    // type each.
    frame.mIntReturnGiven[0] = 1;
    frame.mRealReturnCount = 1;
    frame.mRealReturns[0] = 2.5;
    frame.mRealReturnGiven[1] = 1;
    char text[] = "back";
    frame.mTextReturnCount = 1;
    frame.mTextReturns[0] = OwnedText{text, sizeof text};
    frame.mTextReturnGiven[2] = 1;
    struct Case {
        uint32_t id;
        int64_t e;
        int64_t want;
    };
    const Case cases[] = {
        {60, 1, -4}, {60, 2, 9}, {60, 3, 0}, {60, 0, 0},
        {63, 1, 1}, {63, 2, 1}, {63, 3, 1}, {63, 4, 0}, {63, 0, 0}, {63, 17, 0},
        {64, 1, 1}, {64, 2, 0},
        {65, 1, 0}, {65, 2, 1},
        {66, 2, 0}, {66, 3, 1},
        {56, 1, 1}, {56, 3, 0},  // arguments stay apart from the returns
    };
    for (const Case& c : cases) EXPECT_EQ(GetSysVarInt(c.id, c.e), c.want) << c.id << "[" << c.e << "]";
    EXPECT_DOUBLE_EQ(GetSysVarReal(61, 1), 2.5);
    EXPECT_DOUBLE_EQ(GetSysVarReal(61, 2), 0.0);
    char buf[kTextBufferSize];
    EXPECT_EQ(GetSysVarString(62, buf, 1), 4u);
    EXPECT_STREQ(buf, "back");
    EXPECT_EQ(GetSysVarString(62, buf, 2), 0u);
    // Inside a deeper call the values are that frame's.
    CallFrame inner{};
    task.mCallFrames[1] = &inner;
    // The depth picks the frame, so the zeroed inner frame hides the values set above.
    task.mCallDepth = 1;
    EXPECT_EQ(GetSysVarInt(60, 1), 0);
    EXPECT_EQ(GetSysVarInt(63, 1), 0);
    task.mCallDepth = 0;
    task.mCallFrames[1] = nullptr;
    // The frame outlives the local array, so the pointer into it is taken out before the test
    // ends.
    frame.mTextReturns[0] = OwnedText{nullptr, 0};
}

TEST_F(SysVars, MousePositionsByWindow) {
    g_sysVarSources.mouseX = [](int w) -> int64_t { return 100 + w; };
    g_sysVarSources.mouseY = [](int w) -> int64_t { return 200 + w; };
    // Each run of five ids starts at window -1: 133 asks mouseX for -1 and gets 99, 137 asks for 3
    // and gets 103, and 138 starts over with mouseY.
    const int64_t want[] = {99, 100, 101, 102, 103, 199, 200, 201, 202, 203};
    for (uint32_t id = 133; id <= 142; ++id) EXPECT_EQ(GetSysVarInt(id, 0), want[id - 133]) << id;
    EXPECT_EQ(GetSysVarInt(143, 0), 0);
}

TEST_F(SysVars, RealAndTextReads) {
    EXPECT_DOUBLE_EQ(GetSysVarReal(10, 0), 3.141592653589793);
    EXPECT_DOUBLE_EQ(GetSysVarReal(68, 1), 0.5);
    EXPECT_DOUBLE_EQ(GetSysVarReal(54, 1), 0.0);
    char buf[kTextBufferSize];
    // The low byte alone makes the character: 0x141 gives 0x41, which is "A".
    EXPECT_EQ(GetSysVarString(127, buf, 0x141), 1u);
    EXPECT_STREQ(buf, "A");
    EXPECT_EQ(GetSysVarString(55, buf, 1), 0u);
    EXPECT_EQ(GetSysVarString(12, buf, 3), 0u);  // no arguments kept
    EXPECT_EQ(LastErrorCode(), 0);
    EXPECT_EQ(GetSysVarString(14, buf, 0), 0u);  // no dropped files
    // Unlike a missing command line argument, a missing dropped file is reported as an error.
    EXPECT_EQ(LastErrorCode(), 107010);
}

TEST_F(SysVars, IndirectReadsCheckIdIndexAndType) {
    vmtest::DefineTestVar(1500, kVarInt, {4});
    SetVarElementNumber(1500, 2, 77);
    vmtest::DefineTestVar(1501, kVarText, {1});
    SetVarElementString(1501, 0, "t");
    // A reference holds the variable id in the upper 32 bits and the element in the lower 32.
    const int64_t r = (int64_t{1500} << 32) + 2;
    EXPECT_EQ(GetSysVarInt(50, r), 77);
    EXPECT_EQ(g_lastVarRef.mId, 1500u);
    EXPECT_EQ(g_lastVarRef.mElement, 2);
    EXPECT_DOUBLE_EQ(GetSysVarReal(51, r), 77.0);
    // r + 2 names element 4, the first one past an array of four.
    EXPECT_EQ(GetSysVarInt(50, r + 2), 0);                    // beyond the elements
    EXPECT_EQ(GetSysVarInt(50, (int64_t{60000} << 32)), 0);   // no such variable
    // Read directly, element 1 of variable 53 would be 11; through a reference it gives 0.
    EXPECT_EQ(GetSysVarInt(50, (int64_t{53} << 32) + 1), 0);  // a system variable
    char buf[kTextBufferSize];
    EXPECT_EQ(GetSysVarString(52, buf, r), 0u);               // not a text variable
    EXPECT_EQ(GetSysVarString(52, buf, int64_t{1501} << 32), 1u);
    EXPECT_EQ(GetSysVarInt(70, int64_t{1501} << 32), kVarText);
    EXPECT_EQ(GetSysVarInt(70, int64_t{60000} << 32), 0);
}

TEST_F(SysVars, KeyHoldCountSigns) {
    struct Case {
        uint8_t held;
        int64_t value, stored;
    };
    // A held key takes counts above zero and a released one counts below zero. A value of the
    // wrong sign is stored as 0, so 5 on a released key becomes 0.
    const Case cases[] = {{0, -3, -3}, {0, 5, 0}, {0, 0, 0}, {1, 5, 5}, {1, -3, 0}};
    for (const Case& c : cases) {
        g_input.state = c.held;
        SetKeyHoldCount(9, c.value);
        // The number is used as a slot directly; through g_keyMap, 9 would have become 10.
        EXPECT_EQ(g_input.lastSlot, 9);
        EXPECT_EQ(g_input.lastValue, c.stored) << int(c.held) << " " << c.value;
    }
    g_input.lastSlot = -1;
    SetKeyHoldCount(1024, 1);
    SetKeyHoldCount(-1, 1);
    // Slots outside the table are dropped before the setter is called, so the marker stays.
    EXPECT_EQ(g_input.lastSlot, -1);
}

}  // namespace
