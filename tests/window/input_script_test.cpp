// Input through scripts: command 49 switching the groups, and the hold and
// press counters as the system variables read and assign them, on the real
// key slots of the headless window back end.
#include <string>

#include "platform/headless/video_headless_test_controls.h"
#include "platform/window_host.h"
#include "vm/flow_fixture.h"
#include "window/main_window_fixture.h"
#include "window/cursor.h"
#include "window/display_state.h"
#include "window/input.h"
#include "vm/system_variables.h"
#include "window/window.h"
#include "window/window_proc.h"

namespace {

constexpr int kKeyA = 'A';

class InputScriptTest : public scriptfiles::FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        plat::ResetHeadlessWindows();
        plat::SetWindowBackend(plat::HeadlessWindows());
        ResetInput();
        InstallKeyTransitions();
        InstallInputSysVars();
        main = windowtest::MakeMainWindow();
        ASSERT_NE(main, nullptr);
        windowtest::PresentUnscaled(main);
        g_wheelDelta = 0;
        g_mouseMoved = 0;
        g_clickCountdown = 0;
        g_cursorRequest = 0;
        plat::SetHeadlessMouse(main->mHwnd, 10, 10, 0);
    }
    void TearDown() override {
        ResetSysVarSources();
        FreeWindowRecords();
        plat::SetHeadlessJoystickCount(0);
        ResetInput();
        FlowTest::TearDown();
    }
    // One input update, without running the scripts.
    void InputFrame() {
        SnapshotInput();
        UpdateInput();
    }
    WindowRecord* main = nullptr;
};

TEST_F(InputScriptTest, SwitchedOffGroupsFreezeAndOnlyGivenOptionsChange) {
    plat::SetHeadlessJoystickCount(1);
    ASSERT_EQ(InitJoysticks(), 1);
    plat::SetHeadlessJoystick(0, true, kAxisCentre, kAxisCentre, 0);
    Start(R"(
*SYSTEM_START
input keyboard=0, mouse=0, joystick=1
wait frames=1
input joystick=0
wait frames=1
input keyboard=1, mouse=1
*IDLE
wait frames=1
goto IDLE
)");
    plat::SetHeadlessKey(kKeyA, true);
    InputFrame();
    ASSERT_EQ(g_keyHold[kKeyA], 1);
    ASSERT_EQ(g_keyHold[1], -1);
    ASSERT_EQ(g_keyHold[kJoystickSlotBase + 4], 0);  // joysticks start switched off

    Frames(1);
    ExpectClean();
    EXPECT_EQ(g_keyboardInput, 0);
    EXPECT_EQ(g_mouseInput, 0);
    EXPECT_EQ(g_joystickInput, 1);
    EXPECT_EQ(g_cursorRequest, 2) << "switching the mouse off asks to hide the cursor";

    // Keyboard and mouse freeze where they are; the joystick counts.
    plat::SetHeadlessKey(kKeyA, false);
    plat::SetHeadlessMouse(main->mHwnd, 20, 10, plat::kMouseLeft);
    plat::SetHeadlessJoystick(0, true, kAxisCentre, kAxisCentre, 1u);
    g_wheelDelta = 120;
    g_mouseMoved = 0x80;
    for (int i = 0; i < 3; ++i) InputFrame();
    EXPECT_EQ(g_keyHold[kKeyA], 1);
    EXPECT_EQ(g_keyState[kKeyA], 2);
    EXPECT_EQ(g_keyHold[0], 1);
    EXPECT_EQ(g_keyHold[1], -1);
    EXPECT_EQ(g_keyHold[5], -1);
    EXPECT_EQ(g_keyHold[7], -1);
    EXPECT_EQ(g_wheelDelta, 0) << "cleared while the mouse is off too";
    EXPECT_EQ(g_mouseMoved, 0);
    EXPECT_EQ(g_keyHold[kJoystickSlotBase + 4], 3);

    // Only the joystick option is given: the others stay off.
    g_cursorRequest = 0;
    Frames(1);
    EXPECT_EQ(g_joystickInput, 0);
    EXPECT_EQ(g_keyboardInput, 0);
    EXPECT_EQ(g_mouseInput, 0);
    EXPECT_EQ(g_cursorRequest, 0);
    InputFrame();
    EXPECT_EQ(g_keyHold[kJoystickSlotBase + 4], 3) << "the joystick froze";

    Frames(1);
    EXPECT_EQ(g_keyboardInput, 1);
    EXPECT_EQ(g_mouseInput, 1);
    EXPECT_EQ(g_cursorRequest, 1) << "switching the mouse on asks to show the cursor";
    // Both groups go on from where they froze.
    InputFrame();
    EXPECT_EQ(g_keyHold[kKeyA], -1);
    EXPECT_EQ(g_keyHold[1], 1);
    EXPECT_EQ(g_keyPresses[1], 1);
}

TEST_F(InputScriptTest, AssignedCountersResetAndNeverCap) {
    // Three presses of A; A stays held, B was never pressed.
    for (bool down : {true, false, true, false, true}) {
        plat::SetHeadlessKey(kKeyA, down);
        InputFrame();
    }
    ASSERT_EQ(g_keyPresses[kKeyA], 3);
    ASSERT_EQ(g_keyHold[kKeyA], 1);
    ASSERT_EQ(g_keyHold[int{'B'}], -5);
    auto r = Start(R"(
.key 0 65
.key 1 66
.var int pressesBefore = -1
.var int pressesAfter = -1
.var int heldToNegative = -1
.var int heldBig = -1
.var int releasedBig = -1
*SYSTEM_START
pressesBefore = @281
@281 = 0
pressesAfter = @281
@147 = -4
heldToNegative = @147
@147 = 2147483647
heldBig = @147
@148 = -2147483648
releasedBig = @148
*IDLE
wait frames=1
goto IDLE
)");
    Frames(1);
    ExpectClean();
    EXPECT_EQ(Var(r, "pressesBefore"), 3);
    EXPECT_EQ(Var(r, "pressesAfter"), 0);
    EXPECT_EQ(Var(r, "heldToNegative"), 0) << "a held key takes no negative count";
    EXPECT_EQ(Var(r, "heldBig"), 2147483647);
    EXPECT_EQ(Var(r, "releasedBig"), -2147483648LL);
    // The counters run on past 32 bits, and the press count from its reset.
    InputFrame();
    EXPECT_EQ(g_keyHold[kKeyA], 2147483648LL);
    EXPECT_EQ(g_keyHold[int{'B'}], -2147483649LL);
    plat::SetHeadlessKey(kKeyA, false);
    InputFrame();
    plat::SetHeadlessKey(kKeyA, true);
    InputFrame();
    EXPECT_EQ(g_keyPresses[kKeyA], 1);
}

}  // namespace
