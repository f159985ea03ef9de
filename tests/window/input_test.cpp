/*
 * Drives the input update frame by frame with scripted keys, mouse, touch and joysticks on the
 * headless window host, and checks the per-slot counters that result. Each frame takes a snapshot
 * of the devices and then updates the slots from it; a hold counter rises from 1 while its slot is
 * down and falls from -1 while it is up. The slots, the wheel and movement notes and the cursor
 * state are globals, so the fixtures reset them before each test. The cursor tests add a
 * controlled clock to the same frames to check hiding after idle time.
 */
#include <gtest/gtest.h>

#include "core/engine_state.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/headless/video_headless_test_controls.h"
#include "platform/host.h"
#include "platform/window_host.h"
#include "window/main_window_fixture.h"
#include "window/display_state.h"
#include "window/cursor.h"
#include "window/input.h"
#include "window/window.h"
#include "window/window_proc.h"

namespace {

// A main window presented 1:1, with all counters at their start, so window and game coordinates
// agree unless a test changes the frame.
class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::ResetHeadlessWindows();
        plat::SetHeadlessWindowLog(true);
        plat::SetWindowBackend(plat::HeadlessWindows());
        ResetInput();
        InstallKeyTransitions();
        main = windowtest::MakeMainWindow();
        ASSERT_NE(main, nullptr);
        windowtest::PresentUnscaled(main);
        g_wheelDelta = 0;
        g_mouseMoved = 0;
        g_clickCountdown = 0;
    }
    void TearDown() override { FreeWindowRecords(); }
    // The order matters: the update works on what the snapshot captured, so a device change made
    // by a test shows in the next Frame.
    void Frame() {
        SnapshotInput();
        UpdateInput();
    }
    WindowRecord* main = nullptr;
};

// A change of direction restarts the hold count at 1 or -1, while the press count rises just on
// the change to down. Held for three frames, the key counts 1, 2, 3 with one press; two frames
// released give -1, -2, and the next press makes it 2.
TEST_F(InputTest, PressHoldReleaseAndPressCount) {
    const int space = 0x20;
    struct Step {
        bool down;
        int64_t hold;
        int state;
        int64_t presses;
    } steps[] = {
        {false, -1, 0, 0}, {true, 1, 2, 1}, {true, 2, 2, 1}, {true, 3, 2, 1},
        {false, -1, 0, 1}, {false, -2, 0, 1}, {true, 1, 2, 2},
    };
    for (size_t i = 0; i < std::size(steps); ++i) {
        plat::SetHeadlessKey(space, steps[i].down);
        Frame();
        EXPECT_EQ(g_keyHold[space], steps[i].hold) << "frame " << i;
        EXPECT_EQ(g_keyState[space], steps[i].state) << "frame " << i;
        EXPECT_EQ(g_keyPresses[space], steps[i].presses) << "frame " << i;
        // Slot 0 follows any listed key.
        EXPECT_EQ(g_keyHold[0], steps[i].hold) << "frame " << i;
    }
}

TEST_F(InputTest, InactiveWindowReleasesEverything) {
    constexpr int kKeyA = 'A';
    plat::SetHeadlessKey(kKeyA, true);
    Frame();
    EXPECT_EQ(g_keyHold[kKeyA], 1);
    // The key is still down on the host, so the release must come from the window no longer being
    // active.
    main->mActive = 0;
    Frame();
    EXPECT_EQ(g_keyHold[kKeyA], -1);
    EXPECT_EQ(g_activeWindow, -1);
}

// Slot 0 stands for the listed keyboard keys; a mouse button counts in its own slot and leaves
// slot 0 released.
TEST_F(InputTest, MouseButtonsDoNotFeedSlotZero) {
    plat::SetHeadlessMouse(main->mHwnd, 10, 10, plat::kMouseLeft);
    Frame();
    EXPECT_EQ(g_keyHold[1], 1);
    EXPECT_EQ(g_keyHold[0], -1);
}

// Slot 5 answers a positive wheel delta, slot 6 a negative one and slot 7 movement. The mouse
// position decides whether they count, so the same kind of notification is given once inside and
// once far outside.
TEST_F(InputTest, WheelAndMovementOnlyWithinTheMargins) {
    plat::SetHeadlessMouse(main->mHwnd, 10, 10, 0);
    g_wheelDelta = 120;
    g_mouseMoved = 0x80;
    Frame();
    EXPECT_EQ(g_keyHold[5], 1);
    EXPECT_EQ(g_keyHold[6], -1);
    EXPECT_EQ(g_keyHold[7], 1);
    Frame();  // one frame of down per notification
    EXPECT_EQ(g_keyHold[5], -1);
    plat::SetHeadlessMouse(main->mHwnd, 5000, 10, plat::kMouseLeft);
    g_wheelDelta = -120;
    Frame();
    EXPECT_TRUE(main->mMouseOutsideMargin);
    EXPECT_LT(g_keyHold[6], 0) << "the wheel outside the margins is ignored";
    EXPECT_LT(g_keyHold[1], 0) << "a press outside never registers";
}

// Being outside the margins blocks a new press but not one already running: the count goes on to 3
// and the release is still seen. Otherwise a button let go outside would stay down.
TEST_F(InputTest, HeldButtonStillReleasesOutside) {
    plat::SetHeadlessMouse(main->mHwnd, 10, 10, plat::kMouseLeft);
    Frame();
    Frame();
    EXPECT_EQ(g_keyHold[1], 2);
    plat::SetHeadlessMouse(main->mHwnd, -5000, 10, plat::kMouseLeft);
    Frame();
    EXPECT_EQ(g_keyHold[1], 3) << "held while outside";
    plat::SetHeadlessMouse(main->mHwnd, -5000, 10, 0);
    Frame();
    EXPECT_EQ(g_keyHold[1], -1);
}

// The host's mouse button is never set here, so the press in slot 1 comes from the click countdown
// alone. It is down for one frame and then released by itself.
TEST_F(InputTest, TouchClicksOnTheSecondTurn) {
    plat::WindowEvent touch;
    touch.type = plat::WindowEventType::FingerDown;
    touch.window = main->mHwnd;
    DispatchWindowEvent(touch);
    EXPECT_EQ(g_lastMouseButton, 1);
    Frame();
    EXPECT_LT(g_keyHold[1], 0) << "first turn: countdown 2 -> 1";
    Frame();
    EXPECT_EQ(g_keyHold[1], 1) << "second turn: forced down";
    Frame();
    EXPECT_EQ(g_keyHold[1], -1);
}

// The offset is taken off first and the rest scaled to the 640x480 game: (740 - 100) * 640 / 1280
// = 320 and 480 * 480 / 960 = 240. At x = 20 the result is (20 - 100) / 2 = -40, outside the frame
// but within the 50 pixel margin.
TEST_F(InputTest, MouseMapsToGameCoordinatesWithLetterbox) {
    g_presentWidth = 1280;
    g_presentHeight = 960;
    g_presentOffsetX = 100;
    g_presentOffsetY = 0;
    plat::SetHeadlessMouse(main->mHwnd, 100 + 640, 480, 0);
    Frame();
    EXPECT_EQ(main->mMouseX, 320);
    EXPECT_EQ(main->mMouseY, 240);
    EXPECT_FALSE(main->mMouseOutside);
    // Left of the frame but inside the letterbox margin (100 px -> 50 game px).
    plat::SetHeadlessMouse(main->mHwnd, 20, 480, 0);
    Frame();
    EXPECT_TRUE(main->mMouseOutside);
    EXPECT_FALSE(main->mMouseOutsideMargin);
}

// Each joystick has a block of slots, with the directions first and the buttons from offset 4. An
// axis value of 0 means up or left, so a failed poll must not be taken as zeros.
TEST_F(InputTest, JoystickCentreReleasedAndDisconnectedReadsCentred) {
    plat::SetHeadlessJoystickCount(2);
    ASSERT_EQ(InitJoysticks(), 1);
    g_joystickInput = 1;
    const int j1 = kJoystickSlotBase + kJoystickSlotStride;
    plat::SetHeadlessJoystick(0, true, kAxisCentre, kAxisCentre, 0);
    // The horizontal axis is just past centre and the vertical one at its upper end, which gives
    // right and up together.
    plat::SetHeadlessJoystick(1, true, 0x8000, 0, 1u << 3);
    Frame();
    for (int s = 0; s < 4; ++s) EXPECT_LT(g_keyHold[kJoystickSlotBase + s], 0) << "centred: no direction " << s;
    EXPECT_EQ(g_keyHold[j1 + 0], 1) << "up";
    EXPECT_EQ(g_keyHold[j1 + 3], 1) << "0x8000 is already right";
    EXPECT_EQ(g_keyHold[j1 + 4 + 3], 1) << "button 3";
    // The zero axes and full button mask would press up, left and the buttons if they were used
    // although the poll fails.
    plat::SetHeadlessJoystick(1, false, 0, 0, 0xFFFFFFFF);
    Frame();
    EXPECT_EQ(g_joystickConnected[1], 0);
    EXPECT_EQ(g_keyHold[j1 + 0], -1) << "a failed poll releases";
    EXPECT_EQ(g_keyHold[j1 + 2], -2) << "and never reads up+left";
    // Joysticks beyond the count never change.
    const int j2 = kJoystickSlotBase + 2 * kJoystickSlotStride;
    // Still the 0 from the reset, not a negative count, which shows that the slot was not updated
    // as released.
    EXPECT_EQ(g_keyHold[j2], 0);
}

// The list as its ranges are written: 08, 09, 0D, 10-13, 1B, 20-28, 2C-39,
// 41-5A, 60-87, 90, 91, A0-A5, BA-C0, DB-DE, E2.
std::vector<uint8_t> ListedKeys() {
    const std::pair<int, int> ranges[] = {{0x08, 0x09}, {0x0D, 0x0D}, {0x10, 0x13}, {0x1B, 0x1B}, {0x20, 0x28},
                                          {0x2C, 0x39}, {0x41, 0x5A}, {0x60, 0x87}, {0x90, 0x91}, {0xA0, 0xA5},
                                          {0xBA, 0xC0}, {0xDB, 0xDE}, {0xE2, 0xE2}};
    std::vector<uint8_t> keys;
    for (const auto& [first, last] : ranges) {
        // The counter is an int, so the cast happens after the range test; the ranges give 117
        // keys.
        for (int k = first; k <= last; ++k) keys.push_back(static_cast<uint8_t>(k));
    }
    return keys;
}

TEST(InputTables, AnyKeyListHoldsTheListedKeys) {
    EXPECT_EQ(g_anyKeyList[0], 0x08);
    EXPECT_EQ(g_anyKeyList[kAnyKeyCount - 1], 0xE2);
    int letters = 0;
    for (uint8_t k : g_anyKeyList) letters += (k >= 'A' && k <= 'Z');
    EXPECT_EQ(letters, 26);
    const std::vector<uint8_t> listed = ListedKeys();
    ASSERT_EQ(listed.size(), static_cast<size_t>(kAnyKeyCount));
    // Compares order as well as content, since both lists run upwards by key code.
    EXPECT_EQ(std::vector<uint8_t>(g_anyKeyList, g_anyKeyList + kAnyKeyCount), listed);
}

// Each listed key alone updates its slot and slot 0; any other key code
// (past the mouse slots 1-7) moves neither.
TEST_F(InputTest, ExactlyTheListedKeysAreUpdatedAndFeedSlotZero) {
    const std::vector<uint8_t> listed = ListedKeys();
    for (int key = 8; key < 256; ++key) {
        const bool isListed = std::find(listed.begin(), listed.end(), key) != listed.end();
        // Each key starts from zero counters, otherwise the counts of earlier keys would hide
        // whether this one was updated.
        ResetInput();
        plat::SetHeadlessKey(key, true);
        Frame();
        // Lets the key go for the next round, where a listed key still down would hold slot 0 for
        // an unlisted one.
        plat::SetHeadlessKey(key, false);
        // An unlisted key keeps 0 because its slot is never touched, while slot 0 is updated in
        // each frame and so reads -1.
        EXPECT_EQ(g_keyHold[key], isListed ? 1 : 0) << std::hex << key;
        EXPECT_EQ(g_keyPresses[key], isListed ? 1 : 0) << std::hex << key;
        EXPECT_EQ(g_keyHold[0], isListed ? 1 : -1) << std::hex << key;
    }
}

}  // namespace

namespace {

// Starts with a visible cursor, automatic hiding after 2500 ms and an unarmed idle timer, so the
// first frame of a test sets the start of the idle time.
class CursorTest : public InputTest {
protected:
    void SetUp() override {
        InputTest::SetUp();
        g_cursorShown = 1;
        g_cursorRequest = 0;
        g_cursorAutoHide = 1;
        g_cursorIdleMs = 2500;
        main->mIdleArmed = 0;
        plat::SetHeadlessMouse(main->mHwnd, 10, 10, 0);
    }
    // Moves the host clock and the frame clock together; the test that tells them apart sets them
    // by hand.
    void FrameAt(uint32_t now) {
        plat::UseVirtualClock(true, now);
        g_frameTime = now;
        Frame();
    }
    void TearDown() override {
        // The virtual clock is switched off again so that later tests do not run on a frozen time.
        plat::UseVirtualClock(false);
        InputTest::TearDown();
    }
};

// The limit has to be exceeded, not just reached: 3500 - 1000 = 2500 keeps the cursor, 3501 gives
// 2501 and hides it.
TEST_F(CursorTest, HidesAfterTheIdleTimeAndReappearsOnMovement) {
    FrameAt(1000);  // arms the timer
    FrameAt(3500);
    EXPECT_EQ(g_cursorShown, 1) << "2500 ms are not yet over";
    FrameAt(3501);
    EXPECT_EQ(g_cursorShown, 0);
    g_mouseMoved = 0x80;
    FrameAt(3600);
    EXPECT_EQ(g_cursorShown, 1);
    std::vector<std::string> log = plat::HeadlessWindowLog();
    EXPECT_NE(std::find(log.begin(), log.end(), "cursor hide"), log.end());
    EXPECT_EQ(log.back(), "cursor show");
}

// The idle time is the frame clock's: frames whose time moves hide the
// cursor even when the host clock stands still (a virtual clock, a pause).
TEST_F(CursorTest, IdleTimeFollowsTheFrameClock) {
    plat::UseVirtualClock(true, 1000);
    g_frameTime = 1000;
    Frame();
    g_frameTime = 3501;
    Frame();
    EXPECT_EQ(g_cursorShown, 0);
}

// The elapsed time is an unsigned 32-bit difference, so it survives the wrap: 0x10 - 0xFFFFFF00 is
// 272. The last frame's time wraps to 2245, yet the difference is 2501 and the cursor hides.
TEST_F(CursorTest, TheClockPassingZeroStartsNoEarlyHide) {
    FrameAt(0xFFFFFF00u);  // armed 256 ms before the 32-bit clock wraps
    FrameAt(0x00000010u);  // 272 ms later
    EXPECT_EQ(g_cursorShown, 1);
    FrameAt(0xFFFFFF00u + 2501u);
    EXPECT_EQ(g_cursorShown, 0);
}

}  // namespace
