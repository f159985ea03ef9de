// The main loop: pump the message queue, then one idle turn (an input
// snapshot and a frame), until the quit message arrives.
#include <atomic>

#include "core/engine_config.h"
#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "engine/engine_thread.h"
#include "engine/frame_step.h"
#include "engine/message_queue.h"
#include "engine/process_entry.h"
#include "engine/subsystem_hooks.h"
#include "platform/main_thread.h"

namespace {
// The last message taken; the exit code is its wParam.
EngineMessage s_loopMessage;
std::atomic<bool> s_closeRequested{false};
}  // namespace

int64_t g_frameLimit = 0;

bool FrameLimitReached() { return g_frameLimit > 0 && g_frameCount >= g_frameLimit; }

void RequestClose() {
    SetQuitFlag();
    s_closeRequested = true;
    g_engineHooks.SetMainWindowCloseMode(2);
    EngineMessage close;
    close.kind = MessageKind::Close;
    close.window = 0;
    PostEngineMessage(close);
}

bool CloseRequested() { return s_closeRequested; }

void DispatchEngineMessage(const EngineMessage& message) { g_engineHooks.WindowProcedure(message); }

namespace {

// In engine-thread mode messages are dispatched only while the frame thread
// and the loader threads wait, and never while a frame runs (the frame lock).
// Once the run ends the pump always runs, so the close and quit messages are
// taken.
bool MayDispatchBesideFrames() {
    if (QuitRequested() || g_engineThreadState.load() == 9) return true;
    return g_frameThreadIdle.load() == 1 && g_engineHooks.LoaderThreadsIdle();
}

}  // namespace

void PumpMessages() {
    g_engineHooks.ServeMainThreadCalls();
    while (PeekEngineMessage(nullptr)) {
        FrameLockTry frameLock;
        if (EngineThreadRunsFrames()) {
            if (!MayDispatchBesideFrames() || !frameLock.Take()) break;
        }
        if (!GetEngineMessage(s_loopMessage)) {
            g_messageLoopRunning = 0;
            break;
        }
        DispatchEngineMessage(s_loopMessage);
    }
}

bool PumpOneMessage() {
    if (!plat::IsMainThread()) {
        // The engine thread waits here instead: it steps out of the way, as in
        // the frame limiter, so the main loop can hand it its messages.
        g_frameThreadIdle = 1;
        BeginPacingWait();
        plat::SleepMs(1);
        EndPacingWait();
        g_frameThreadIdle = 0;
        return false;
    }
    g_engineHooks.ServeMainThreadCalls();
    if (!PeekEngineMessage(nullptr)) return false;
    if (!GetEngineMessage(s_loopMessage)) {
        g_messageLoopRunning = 0;
        return true;
    }
    DispatchEngineMessage(s_loopMessage);
    return true;
}

namespace {

void IdleTurn() {
    if (QuitRequested()) {
        // A quit raised outside a frame (a fatal report on another thread, a
        // start-up report) still has to close the window, or nothing ends.
        if (!CloseRequested()) RequestClose();
        plat::SleepMs(1);
        return;
    }
    g_engineHooks.SnapshotInput();
    if (EngineThreadRunsFrames()) {
        plat::SleepMs(1);
        return;
    }
    if (RunFrame() != 0 || FrameLimitReached()) RequestClose();
}

}  // namespace

int RunMessageLoop() {
    for (;;) {
        PumpMessages();
        if (!g_messageLoopRunning) break;
        IdleTurn();
    }
    return static_cast<int>(s_loopMessage.wParam);
}

void ResetMessageLoopForTests() {
    s_loopMessage = EngineMessage{};
    s_closeRequested = false;
    ClearEngineMessages();
}
