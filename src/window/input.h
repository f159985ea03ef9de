// Input as 1024 numbered key slots: keyboard keys by virtual-key number, the
// mouse buttons, wheel and movement as pseudo keys, and up to 16 joysticks.
// The snapshot (main thread, before a frame) fixes the raw state; the frame's
// input update runs every slot through the same four-state machine.
#pragma once
#include <cstdint>

constexpr int kKeySlots = 1024;
constexpr int kAnyKeyCount = 117;
constexpr int kMaxJoysticks = 16;
constexpr int kJoystickSlotBase = 384;
constexpr int kJoystickSlotStride = 36;
constexpr uint32_t kAxisCentre = 0x7FFF;

extern uint8_t g_keyRaw[kKeySlots];    // bit 7: down in the current snapshot
extern uint8_t g_keyState[kKeySlots];  // 0 up, 2 down
extern int64_t g_keyHold[kKeySlots];   // > 0 frames held, < 0 frames since release
extern int64_t g_keyPresses[kKeySlots];
extern const uint8_t g_anyKeyList[kAnyKeyCount];

using KeyTransition = void (*)(int slot);
extern KeyTransition g_keyTransitions[4];
void InstallKeyTransitions();
// Runs the machine on one slot.
void RunKeyTransition(int slot);

extern int32_t g_activeWindow;
extern uint8_t g_keyboardInput, g_joystickInput, g_mouseInput;
extern uint8_t g_joysticksPresent;
extern int32_t g_joystickCount;
extern uint8_t g_joystickConnected[kMaxJoysticks];

// 1 when joysticks exist.
int InitJoysticks();
void SnapshotInput();
void UpdateInput();
void PollJoysticks();
// Puts every slot and option back to its start (tests, relaunch).
void ResetInput();

// Sets the mouse option as command 49 does, with its cursor request.
void SetMouseInputOption(uint8_t on);

// Fills the input entries of the system-variable sources.
void InstallInputSysVars();
