// Clock pauses: while the game is paused by a script, while the main window
// is inactive or its caption is dragged, the four script timers stop. A timer
// k reads as now - g_timerBase[k] while g_timerPausable[k] is 1 (running).
//
// The two pauses may overlap. Running timers lose only the time during which
// at least one pause was active: the paused span starts with the first active
// pause and is added to the bases when the last one ends, so a base never
// passes the current time.
#pragma once
#include <atomic>
#include <cstdint>

constexpr int kTimerCount = 4;

// All under g_globalLock.
extern uint32_t g_timerBase[kTimerCount];
extern uint8_t g_timerPausable[kTimerCount];
// The time a stopped timer (g_timerPausable 0) was stopped: it reads as its
// stop time minus its base until it runs again.
extern uint32_t g_timerStopTime[kTimerCount];
extern std::atomic<uint8_t> g_scriptPaused;
extern uint32_t g_scriptPauseStart;
extern std::atomic<uint8_t> g_inactivePaused;
extern uint32_t g_inactivePauseStart;

// Run in the background (set by the run-time settings command): no inactive pause.
extern uint8_t g_runInBackground;

// The main window's active byte for UpdateInactivePause: 1 active, 0
// inactive, -1 no window record yet. Set by the window code; while it is
// null the window counts as active.
using MainWindowActiveHook = int (*)();
extern MainWindowActiveHook g_mainWindowActiveHook;
// What the hook said at the last UpdateInactivePause (1 before any), for
// threads other than the frame thread, which must not read the window record.
extern std::atomic<int8_t> g_mainWindowActiveSeen;

void BeginScriptPause();
void EndScriptPause();
void BeginInactivePause();
void EndInactivePause();
// Once a frame: follows the main window's active state.
void UpdateInactivePause();

// Sets every timer base to now and every timer running (start-up).
void ResetTimerBases();
// Stops a running timer k (0-3) at the current time, or starts a stopped one
// again so that it does not count the time it stood; otherwise nothing.
void SetTimerRunning(int k, bool running);
// Milliseconds timer k shows now (wrapping 32-bit difference).
uint32_t TimerElapsed(int k);
