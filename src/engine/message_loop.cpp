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
#include "platform/host.h"
#include "platform/main_thread.h"
#include "platform/video.h"
#include "window/main_window.h"
#include "window/menus.h"
#include "window/window.h"
#include "window/window_proc.h"

namespace {
// The last message taken; the exit code is its wParam.
EngineMessage g_loopMessage;
std::atomic<bool> g_closeRequested{false};
}  // namespace

int64_t g_frameLimit = 0;

namespace {
// Frame periods that passed while one script task ran without yielding; they
// count toward a headless run's frame limit, so a busy script cannot outlive it.
int64_t g_busyFrames = 0;
uint32_t g_lastBusyTurn = 0;
constexpr uint32_t kBusyTurnMs = 16;
}  // namespace

bool FrameLimitReached() { return g_frameLimit > 0 && g_frameCount + g_busyFrames >= g_frameLimit; }

void RequestClose() {
    SetQuitFlag();
    g_closeRequested = true;
    g_engineHooks.SetMainWindowCloseMode(2);
    EngineMessage close;
    close.kind = MessageKind::Close;
    close.window = 0;
    PostEngineMessage(close);
}

bool CloseRequested() { return g_closeRequested; }

void DispatchEngineMessage(const EngineMessage& message) { g_engineHooks.WindowProcedure(message); }

void WindowProcedure(const EngineMessage& message) {
    switch (message.kind) {
        case MessageKind::Host:
            DispatchWindowEvent(message.event);
            break;
        case MessageKind::Close:
            HandleCloseRequest(message.window);
            break;
        case MessageKind::Command:
            OnMenuCommand(message.wParam);
            break;
        case MessageKind::Null:
        case MessageKind::Quit:
            break;
    }
    if (g_quitPosted) {
        g_quitPosted = 0;
        plat::WithdrawWindowClass(g_instanceName);
        PostQuitMessage(0);
    }
}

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
    bool turnWanted = false;
    while (PeekEngineMessage(nullptr)) {
        FrameLockTry frameLock;
        if (EngineThreadRunsFrames()) {
            if (!MayDispatchBesideFrames() || !frameLock.Take()) {
                // Held back by a frame (not by a loader thread's work): ask
                // the frame thread for a turn at its next pacing wait.
                turnWanted = QuitRequested() || g_engineHooks.LoaderThreadsIdle();
                break;
            }
        }
        if (!GetEngineMessage(g_loopMessage)) {
            g_messageLoopRunning = 0;
            break;
        }
        DispatchEngineMessage(g_loopMessage);
    }
    AskForTurn(turnWanted);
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
    if (!GetEngineMessage(g_loopMessage)) {
        g_messageLoopRunning = 0;
        return true;
    }
    DispatchEngineMessage(g_loopMessage);
    return true;
}

void BusyTurn() {
    const uint32_t now = plat::HostTimeMs();
    if (static_cast<uint32_t>(now - g_lastBusyTurn) < kBusyTurnMs) return;
    g_lastBusyTurn = now;
    // The window maps even when the first frame never ends.
    if (!g_firstFrameShown) {
        g_firstFrameShown = 1;
        if (g_engineHooks.MainWindowVisible()) g_engineHooks.ShowMainWindow();
    }
    if (plat::IsMainThread()) {
        PumpMessages();
    } else {
        PumpOneMessage();  // steps aside so the main loop dispatches
    }
    if (g_frameLimit > 0) {
        ++g_busyFrames;
        if (FrameLimitReached() && !CloseRequested()) RequestClose();
    }
    if (!g_messageLoopRunning.load()) SetQuitFlag();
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
    // A quit message taken during the frame (a busy script's turn) has ended
    // the loop already; the window it closed gets no second close.
    if ((RunFrame() != 0 || FrameLimitReached()) && g_messageLoopRunning.load()) RequestClose();
}

}  // namespace

int RunMessageLoop() {
    for (;;) {
        PumpMessages();
        if (!g_messageLoopRunning) break;
        IdleTurn();
    }
    return static_cast<int>(g_loopMessage.wParam);
}

void ResetMessageLoopForTests() {
    g_loopMessage = EngineMessage{};
    g_closeRequested = false;
    g_busyFrames = 0;
    ClearEngineMessages();
}
