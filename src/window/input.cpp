/*
 * Turns the host's keyboard, mouse and joystick state into per-slot states, hold counts and press
 * counts. SnapshotInput fills g_keyRaw and the mouse fields of each window record; UpdateInput
 * then adjusts the mouse slots and passes the slots of each enabled device through
 * RunKeyTransition, which compares the raw bit with the stored state. Both hold g_inputLock, a
 * non-recursive mutex, so nothing called under it may call SnapshotInput, UpdateInput or
 * ResetInput. Deferred cursor, pause and drag requests are carried out after the lock is released.
 */
#include "window/input.h"

#include <cstring>
#include <mutex>

#include "core/clock_pause.h"
#include "core/engine_state.h"
#include "platform/host.h"
#include "platform/window_host.h"
#include "window/cursor.h"
#include "window/display_state.h"
#include "window/window.h"
#include "window/window_proc.h"

uint8_t g_keyRaw[kKeySlots];
uint8_t g_keyState[kKeySlots];
// A key down for three updates and then let go reads 1, 2, 3, -1, -2. A slot not pressed since a
// reset also counts down from 0, so a negative value alone does not prove an earlier press.
int64_t g_keyHold[kKeySlots];
int64_t g_keyPresses[kKeySlots];

// 08, 09, 0D, 10-13, 1B, 20-28, 2C-39, 41-5A, 60-87, 90, 91, A0-A5, BA-C0, DB-DE, E2.
constexpr uint8_t kAnyKeyRanges[][2] = {
    {0x08, 0x09}, {0x0D, 0x0D}, {0x10, 0x13}, {0x1B, 0x1B}, {0x20, 0x28}, {0x2C, 0x39}, {0x41, 0x5A},
    {0x60, 0x87}, {0x90, 0x91}, {0xA0, 0xA5}, {0xBA, 0xC0}, {0xDB, 0xDE}, {0xE2, 0xE2},
};
// Expands the inclusive ranges into single key numbers at compile time, in table order.
struct AnyKeyList {
    uint8_t keys[kAnyKeyCount];
    constexpr AnyKeyList() : keys{} {
        int n = 0;
        for (const auto& r : kAnyKeyRanges)
            for (int k = r[0]; k <= r[1]; ++k) keys[n++] = static_cast<uint8_t>(k);
    }
};
constexpr AnyKeyList kAnyKeys;
// With too few keys the tail of the list would stay 0, and UpdateInput would run slot 0 several
// times in one update.
static_assert([] {
    int n = 0;
    for (const auto& r : kAnyKeyRanges) n += r[1] - r[0] + 1;
    return n;
}() == kAnyKeyCount, "the any-key list has 117 keys");
// K10(100) covers entries 100 to 109, and the seven single K entries finish the list at 116.
const uint8_t g_anyKeyList[kAnyKeyCount] = {
#define K(i) kAnyKeys.keys[i]
#define K10(i) K(i), K(i + 1), K(i + 2), K(i + 3), K(i + 4), K(i + 5), K(i + 6), K(i + 7), K(i + 8), K(i + 9)
    K10(0), K10(10), K10(20), K10(30), K10(40), K10(50), K10(60), K10(70), K10(80), K10(90), K10(100),
    K(110), K(111), K(112), K(113), K(114), K(115), K(116),
#undef K10
#undef K
};

// Indexed by stored state times two plus raw state, so the order of the four entries is fixed.
// Entry 0 being null marks the table as not yet installed.
KeyTransition g_keyTransitions[4] = {};
int32_t g_activeWindow = -1;
uint8_t g_keyboardInput = 1, g_joystickInput = 0, g_mouseInput = 1;
uint8_t g_joysticksPresent = 0;
int32_t g_joystickCount = 0;
uint8_t g_joystickConnected[kMaxJoysticks];

namespace {

// The snapshot (main thread) and the update (frame thread) never overlap.
std::mutex g_inputLock;

void KeyStayUp(int slot) { g_keyHold[slot]--; }
// Sets the count to 1 rather than adding to it, since the slot held a zero or negative count while
// it was up.
void KeyPressed(int slot) {
    g_keyHold[slot] = 1;
    g_keyState[slot] = 2;
    g_keyPresses[slot]++;
}
void KeyReleased(int slot) {
    g_keyHold[slot] = -1;
    g_keyState[slot] = 0;
}
void KeyStayDown(int slot) { g_keyHold[slot]++; }

struct JoystickRecord {
    uint32_t x = kAxisCentre, y = kAxisCentre, buttons = 0;
};
JoystickRecord g_joystickInfo[kMaxJoysticks];

}  // namespace

void InstallKeyTransitions() {
    g_keyTransitions[0] = KeyStayUp;
    g_keyTransitions[1] = KeyPressed;
    g_keyTransitions[2] = KeyReleased;
    g_keyTransitions[3] = KeyStayDown;
    // The script's view of the slots is connected at the same start-up step.
    InstallInputSysVars();
}

// The index is 2 for a stored down state plus 1 for raw bit 7. A slot stored as up with raw 0x80
// gives 1, KeyPressed; the next update with the same raw value gives 3, KeyStayDown. Each call
// advances the hold count, so a slot must run once per update.
void RunKeyTransition(int slot) {
    if (!g_keyTransitions[0]) InstallKeyTransitions();
    int index = (g_keyState[slot] ? 2 : 0) + ((g_keyRaw[slot] & 0x80) ? 1 : 0);
    g_keyTransitions[index](slot);
}

// Leaves the transition table installed. The defaults match the initialisers above: keyboard and
// mouse on, joysticks off.
void ResetInput() {
    std::lock_guard<std::mutex> guard(g_inputLock);
    std::memset(g_keyRaw, 0, sizeof g_keyRaw);
    std::memset(g_keyState, 0, sizeof g_keyState);
    std::memset(g_keyHold, 0, sizeof g_keyHold);
    std::memset(g_keyPresses, 0, sizeof g_keyPresses);
    std::memset(g_joystickConnected, 0, sizeof g_joystickConnected);
    for (JoystickRecord& j : g_joystickInfo) j = JoystickRecord{};
    g_activeWindow = -1;
    g_keyboardInput = 1;
    g_joystickInput = 0;
    g_mouseInput = 1;
    g_joysticksPresent = 0;
    g_joystickCount = 0;
}

// A missing host function counts as no joysticks, a negative count becomes 0, and a count above
// kMaxJoysticks is cut so that it stays within the record array. It does not turn g_joystickInput
// on, so UpdateInput polls nothing until that option is set.
int InitJoysticks() {
    int count = plat::Windows().JoystickCount ? plat::Windows().JoystickCount() : 0;
    if (count <= 0) {
        g_joystickCount = count < 0 ? 0 : count;
        g_joysticksPresent = 0;
        return 0;
    }
    g_joystickCount = count > kMaxJoysticks ? kMaxJoysticks : count;
    for (JoystickRecord& j : g_joystickInfo) j = JoystickRecord{};
    g_joysticksPresent = 1;
    return 1;
}

// The first active window in index order becomes g_activeWindow. Without one the function returns
// early, so mouse positions and the click countdown keep their values.
void SnapshotInput() {
    std::lock_guard<std::mutex> guard(g_inputLock);
    const plat::WindowBackend& host = plat::Windows();
    int active = -1;
    for (int i = 0; i < kWindowCount; ++i) {
        if (g_windows[i] && WindowActive(g_windows[i])) {
            active = i;
            break;
        }
    }
    g_activeWindow = active;
    if (active < 0) {
        // No active window: everything reads released from the next update.
        std::memset(g_keyRaw, 0, sizeof g_keyRaw);
        return;
    }
    host.GetKeyboardState(g_keyRaw);
    // The host's keyboard state carries no mouse buttons; take them from the mouse.
    int cx = 0, cy = 0;
    uint32_t buttons = 0;
    WindowRecord* aw = g_windows[active];
    if (host.GetMouseState(aw->mHwnd, cx, cy, buttons)) {
        g_keyRaw[1] = (buttons & plat::kMouseLeft) ? 0x80 : 0;
        g_keyRaw[2] = (buttons & plat::kMouseRight) ? 0x80 : 0;
        g_keyRaw[4] = (buttons & plat::kMouseMiddle) ? 0x80 : 0;
        g_keyRaw[5] = (buttons & plat::kMouseX1) ? 0x80 : 0;
        g_keyRaw[6] = (buttons & plat::kMouseX2) ? 0x80 : 0;
    }
    // A scripted click lands when the countdown reaches 1: starting from 3, two snapshots pass and
    // the third forces the left button down, whatever the real button does.
    if (g_clickCountdown > 0) {
        if (g_clickCountdown == 1) g_keyRaw[1] = 0x80;
        g_clickCountdown--;
    }

    for (int i = 0; i < kWindowCount; ++i) {
        WindowRecord* r = g_windows[i];
        if (!r) continue;
        r->mMouseOutside = 0;
        r->mMouseOutsideMargin = 0;
        uint32_t b = 0;
        int x = 0, y = 0;
        // A window without a readable mouse gets position 0, 0 with both outside flags set, so
        // that the position is not taken for a real one in the corner.
        if (!WindowAlive(r) || !host.GetMouseState(r->mHwnd, x, y, b)) {
            r->mMouseX = r->mMouseY = 0;
            r->mMouseOutside = r->mMouseOutsideMargin = 1;
            continue;
        }
        // Widened to 64 bits so that position times game size cannot overflow before the division.
        int64_t gx = x, gy = y;
        int64_t mx = 0, my = 0;
        // Only the main window is scaled. With offset 160, present width 960 and game width 640,
        // client x 640 becomes (640 - 160) * 640 / 960 = 320. The margin mx is 160 * 640 / 960 =
        // 106, so x from -106 to 745 is within the margin though partly outside the game area.
        if (i == 0) {
            gx -= g_presentOffsetX;
            gy -= g_presentOffsetY;
            if (g_presentWidth > 0) {
                gx = gx * r->mGameWidth / g_presentWidth;
                mx = static_cast<int64_t>(g_presentOffsetX) * r->mGameWidth / g_presentWidth;
            } else {
                mx = g_presentOffsetX;
            }
            if (g_presentHeight > 0) {
                gy = gy * r->mGameHeight / g_presentHeight;
                my = static_cast<int64_t>(g_presentOffsetY) * r->mGameHeight / g_presentHeight;
            } else {
                my = g_presentOffsetY;
            }
        }
        r->mMouseX = static_cast<int32_t>(gx);
        r->mMouseY = static_cast<int32_t>(gy);
        if (gx < 0 || gx >= r->mGameWidth || gy < 0 || gy >= r->mGameHeight) {
            r->mMouseOutside = 1;
            if (gx < -mx || gx >= r->mGameWidth + mx || gy < -my || gy >= r->mGameHeight + my) {
                r->mMouseOutsideMargin = 1;
            }
        }
    }
}

// Called with g_inputLock already held. It runs the transitions itself, as joystick slots are not
// part of the any-key list.
void PollJoysticks() {
    if (!g_joysticksPresent) return;
    std::memset(g_joystickConnected, 0, sizeof g_joystickConnected);
    const plat::WindowBackend& host = plat::Windows();
    for (int j = 0; j < g_joystickCount; ++j) {
        JoystickRecord& rec = g_joystickInfo[j];
        uint32_t x = kAxisCentre, y = kAxisCentre, buttons = 0;
        if (host.PollJoystick && host.PollJoystick(j, x, y, buttons)) {
            g_joystickConnected[j] = 1;
            rec = JoystickRecord{x, y, buttons};
        } else {
            // A joystick that cannot be read is centred and released.
            rec = JoystickRecord{};
        }
        // Joystick 2 starts at 384 + 36 * 2 = 456: four directions at 456 to 459, then 32 buttons
        // at 460 to 491. Sixteen joysticks end before slot 960, inside the 1024 slots.
        int base = kJoystickSlotBase + kJoystickSlotStride * j;
        // The comparison is exact, so any offset from kAxisCentre presses a direction; at the
        // centre both directions of an axis are up.
        g_keyRaw[base + 0] = rec.y < kAxisCentre ? 0x80 : 0;
        g_keyRaw[base + 1] = rec.y > kAxisCentre ? 0x80 : 0;
        g_keyRaw[base + 2] = rec.x < kAxisCentre ? 0x80 : 0;
        g_keyRaw[base + 3] = rec.x > kAxisCentre ? 0x80 : 0;
        for (int b = 0; b < 32; ++b) g_keyRaw[base + 4 + b] = (rec.buttons & (1u << b)) ? 0x80 : 0;
        for (int s = 0; s < kJoystickSlotStride; ++s) RunKeyTransition(base + s);
    }
}

void UpdateInput() {
    {
        std::lock_guard<std::mutex> guard(g_inputLock);
        if (g_mouseInput) {
            if (g_activeWindow >= 0 && g_windows[g_activeWindow]) {
                if (g_windows[g_activeWindow]->mMouseOutsideMargin) {
                    // Outside the margins a press never registers; a held button still releases.
                    for (int slot : {1, 2, 4, 5, 6, 7}) {
                        // A positive hold count means the button went down earlier, so its raw bit
                        // is kept and the release is seen when it really happens.
                        if (g_keyHold[slot] <= 0) g_keyRaw[slot] = 0;
                    }
                } else {
                    // Wheel steps share slots 5 and 6 with the two extra mouse buttons, so either
                    // source presses them.
                    if (g_wheelDelta > 0) g_keyRaw[5] = 0x80;
                    if (g_wheelDelta < 0) g_keyRaw[6] = 0x80;
                    g_keyRaw[7] = g_mouseMoved;
                }
            }
            for (int slot = 1; slot <= 7; ++slot) RunKeyTransition(slot);
        }
        // Cleared even with the mouse option off, so that old movement does not show up once the
        // option is turned on.
        g_mouseMoved = 0;
        g_wheelDelta = 0;
        if (g_keyboardInput) {
            // Slot 0 is down while any listed key is down. It runs after the loop because its raw
            // bit is gathered there; mouse slots 1 to 7 are not in the list and do not count.
            uint8_t any = 0;
            for (uint8_t key : g_anyKeyList) {
                RunKeyTransition(key);
                any |= g_keyRaw[key] & 0x80;
            }
            g_keyRaw[0] = any;
            RunKeyTransition(0);
        }
        if (g_joystickInput) PollJoysticks();
        // Reads the mouse flags the snapshot writes on the main thread; timed
        // by the frame clock, so it follows the virtual clock and the pauses.
        CursorAutoHide(g_frameTime);
    }
    ApplyCursorRequest();
    UpdateInactivePause();
    // A click on the drag layer drags its window as its caption would.
    if (g_dragRequest > 0 && g_dragRequest <= kWindowCount) {
        WindowRecord* r = g_windows[g_dragRequest - 1];
        if (WindowAlive(r) && plat::Windows().BeginWindowDrag) plat::Windows().BeginWindowDrag(r->mHwnd);
    }
    g_dragRequest = 0;
}

// Only a change between zero and nonzero asks for the cursor; going from 1 to 2 asks for nothing.
void SetMouseInputOption(uint8_t on) {
    uint8_t was = g_mouseInput;
    g_mouseInput = on;
    if (was && !g_mouseInput) RequestHideCursor();
    if (!was && g_mouseInput) RequestShowCursor();
}
