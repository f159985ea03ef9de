// The process entry and the main loop: single-instance locks, the path
// globals, the message loop with its idle turns, teardown and relaunch.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host.h"

// Mutex slots: 0 the start lock "talvek1", 1 the per-game lock, 2 the folder lock.
extern plat::NamedLockHandle g_mutexSlots[3];
extern int g_showCommand;
// Longest engine path the path globals hold, in bytes.
constexpr size_t kMaxEnginePath = 260;

// Fills the path globals from the game executable's host path; -1 (after a
// message) when the path is too long for the engine.
int InitPaths(const std::string& exeHostPath);
// 1 after the "already running" message when a copy's main window exists, else 0.
int ActivateRunningInstance(const std::string& className);
// 1: the name already exists (nothing held); 0: created into the slot; -1: failed.
int CreateMutexSlot(int slot, const std::string& name);
void CloseStartupMutexes();

// Ends the run: sets the quit flag and asks the main window to close.
void RequestClose();
// True once RequestClose ran in this run.
bool CloseRequested();
// Starts a program with an argument vector (argv[0] is the program); the
// result is not examined.
void RunCommandLine(const std::vector<std::string>& argv);
// The program the relaunch starts (this player, by default).
extern std::string g_relaunchProgram;

// The game's own arguments (CP932) as the command line gave them.
extern std::vector<std::string> g_gameArguments;
const char* FirstGameArgument();

// Quit after this many frames (TALVEK_FRAMES); 0 runs without limit.
extern int64_t g_frameLimit;
bool FrameLimitReached();

// The message loop; returns the exit code (the last message's wParam).
int RunMessageLoop();
// One pump of the message queue, as the loop does it.
void PumpMessages();
void DispatchEngineMessage(const struct EngineMessage& message);
// One message for a wait outside the main loop; false when none waited. On
// the engine thread it only steps aside for the main loop's dispatch.
bool PumpOneMessage();
// The scheduler's turn while one task runs without yielding: at most every
// frame period of wall time it pumps the window messages, shows the main
// window, and counts the period toward a headless run's frame limit.
void BusyTurn();
// The end of a run: shutdown, locks, mutexes, the relaunch.
void TearDownProcess();
// A whole run, from the first checks to the relaunch, of the game whose
// executable is at this host path.
int RunProcess(const std::string& exeHostPath);
void ResetMessageLoopForTests();
// Back to the state at load (tests).
void ResetProcessStateForTests();
