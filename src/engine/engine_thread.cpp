#include "engine/engine_thread.h"

#include <atomic>
#include <thread>

#include "core/engine_config.h"
#include "core/engine_state.h"
#include "engine/frame_step.h"
#include "engine/process_entry.h"
#include "platform/host.h"
#include "window/window_proc.h"

namespace {
std::mutex g_frameLock;
thread_local bool t_holdsFrameLock = false;
std::thread g_engineThread;
// Set by the main loop while it has messages it could not dispatch because a
// frame held the lock. A frame that runs late lets go of the lock only for an
// instant, which the main loop's try would almost never meet: the close of a
// loaded game could wait forever.
std::atomic<bool> g_turnWanted{false};
// How long the frame thread waits for a turn it was asked for; the main loop
// asks again on its next pass, so a request nobody follows up costs one wait.
constexpr int kTurnWaitMs = 100;
}  // namespace

void AskForTurn(bool wanted) { g_turnWanted = wanted; }

FrameLockTry::~FrameLockTry() {
    if (mHeld) g_frameLock.unlock();
}

bool FrameLockTry::Take() {
    if (!mHeld) mHeld = g_frameLock.try_lock();
    if (mHeld) g_turnWanted = false;
    return mHeld;
}

void BeginPacingWait() {
    if (t_holdsFrameLock) g_frameLock.unlock();
}

void EndPacingWait() {
    if (!t_holdsFrameLock) return;
    for (int waited = 0; waited < kTurnWaitMs && g_turnWanted.load(); ++waited) plat::SleepMs(1);
    // Holding the lock, no message is being handled; a window procedure that
    // runs outside the main loop's dispatch (a modal box) is waited for too.
    for (;;) {
        g_frameLock.lock();
        if (g_inWndProc.load() <= 0) return;
        g_frameLock.unlock();
        plat::SleepMs(0);
    }
}

bool EngineThreadRunsFrames() { return g_engineThreadMode != 0 && g_engineThreadState.load() != 255; }

void EngineThreadLoop() {
    g_frameLock.lock();
    t_holdsFrameLock = true;
    while (RunFrame() == 0 && !FrameLimitReached()) {
    }
    t_holdsFrameLock = false;
    g_frameLock.unlock();
    RequestClose();
}

void EngineThreadProc() {
    g_engineThreadState = 0;
    EngineThreadLoop();
    g_frameThreadIdle = 1;
    g_engineThreadState = 9;
}

int StartEngineThread() {
    if (g_engineThreadMode == 0) return 0;
    // Written before the thread exists, so a shutdown right after start-up
    // waits for it instead of taking it for never started.
    g_engineThreadState = 0;
    try {
        g_engineThread = std::thread(EngineThreadProc);
    } catch (...) {
        g_engineThreadState = 255;
        return -1;
    }
    return 0;
}

void JoinEngineThread() {
    if (g_engineThread.joinable()) g_engineThread.join();
}
