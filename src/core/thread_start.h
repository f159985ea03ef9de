// Start-up of the background threads: the shared state values, and helpers
// that start a thread or create its events and report a failure the way the
// image workers do, so a missing thread always ends start-up.
//
// The state bytes and idle flags themselves live with the thread that writes
// them (preload, sound and engine thread; worker, file-read and decode idle
// flags); they are read under g_globalLock.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/sync.h"

// Values of a thread state byte.
constexpr uint8_t kThreadNeverStarted = 255;
constexpr uint8_t kThreadRunning = 0;
constexpr uint8_t kThreadEnded = 9;       // preload and engine threads
constexpr uint8_t kSoundThreadEnded = 1;  // the sound thread

// Shows "[エラー]\n\nイベントが作成できませんでした。" (caption NULL); returns -1.
int ReportEventCreationFailure();
// Shows "[エラー]\n\nスレッドが起動できませんでした。" (caption NULL); returns -1.
int ReportThreadStartFailure();

// The sleep between two reads of another thread's state byte while waiting
// for it to change, `round` counting the reads so far: a tenth of a
// millisecond for the first ten, since most such waits (a thread starting,
// a woken thread ending) are over within one, then a millisecond.
void SleepBetweenPolls(uint32_t round);

// Starts `body` on `thread`; 0, or -1 after ReportThreadStartFailure.
int StartThreadOrReport(plat::Thread& thread, std::function<void(const std::atomic<bool>& stop)> body);

// Test support: the next `count` thread starts through StartThreadOrReport
// fail as if the host had refused them.
void FailNextThreadStartsForTests(int count);
