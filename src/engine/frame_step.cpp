#include "engine/frame_step.h"

#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "engine/frame_pacing.h"
#include "engine/message_queue.h"
#include "engine/subsystem_hooks.h"
#include "platform/host.h"
#include "window/window_proc.h"

int32_t TheoraFrameAt(uint32_t elapsedMs) {
    uint32_t scaled = elapsedMs * 30u;  // wraps like the 32-bit product it is
    return static_cast<int32_t>(static_cast<double>(scaled) / 1000.0);
}

namespace {

const EngineHooks& H() { return g_engineHooks; }

// Drawing happens unless the last frame was late, or a window movie plays
// (unless a script forces drawing through it).
bool DrawGateOpen() { return g_skipDraw == 0 && (g_composeForce != 0 || !H().MoviePlaying()); }

int CountFrame() {
    ++g_frameCount;
    return kFrameGoOn;
}

int QuitConfirmIdle() { return g_quitConfirmOpen ? 0 : kFrameGoOn; }

int QuitCheck() { return QuitRequested() ? 1 : kFrameGoOn; }

// Workers asleep since the last frame's composition take long to wake (a
// tenth of a millisecond on a virtual machine); woken before the input and
// the scripts, they are up when this frame's composition posts.
int WakeImageWorkers() {
    if (DrawGateOpen()) H().WakeImageWorkers();
    return kFrameGoOn;
}

int TheoraMovie() {
    if (!H().TheoraPlaying()) return kFrameGoOn;
    int32_t frame = TheoraFrameAt(plat::TimeMs() - H().TheoraStartTime());
    H().SetTheoraFrame(frame);
    if (frame < H().TheoraFrameCount()) {
        H().ShowTheoraFrame();
    } else {
        H().CloseTheoraMovie();
    }
    return kFrameGoOn;
}

int Input() {
    H().UpdateInput();
    return kFrameGoOn;
}

int SchedulerPasses() {
    // A command may ask for another pass in the same frame; nothing limits them.
    do {
        g_taskRerun = 0;
        ++g_passCount;
        H().RunScriptTasks();
        if (QuitRequested()) return 1;
    } while (g_taskRerun != 0);
    return kFrameGoOn;
}

int Compose() {
    if (!DrawGateOpen()) return kFrameGoOn;
    for (int window = 0; window < 4; ++window) {
        if (H().ComposeWindow(window) != 0) return 1;
    }
    return kFrameGoOn;
}

int FirstFrameShow() {
    if (g_firstFrameShown) return kFrameGoOn;
    g_firstFrameShown = 1;
    if (H().MainWindowVisible()) H().ShowMainWindow();
    return kFrameGoOn;
}

int Pace() {
    g_nextSkipDraw = PaceFrame();
    return kFrameGoOn;
}

int EmoteRedraw() {
    if (H().EmoteAvailable() && H().AnyEmotePlayerBusy()) H().SetGpuRedraw();
    return kFrameGoOn;
}

int MenuBar() {
    H().UpdateMenuBarWindow();
    return kFrameGoOn;
}

int Paint() {
    if (!DrawGateOpen()) return kFrameGoOn;
    for (int window = 0; window < 4; ++window) {
        if (H().PaintWindowStep(window) != 0) return 1;
    }
    H().ResetDirtyRects();
    return kFrameGoOn;
}

int DeferredPopup() {
    int request = H().PopupMenuRequest();
    if (request != 1 && request != 2) return kFrameGoOn;
    uint64_t command = 0;
    const bool shown = H().TrackPopupMenu(request, command);
    H().ClearPopupMenuRequest();
    if (!shown) return kFrameGoOn;
    EngineMessage m;
    m.kind = MessageKind::Command;
    m.window = 0;
    m.wParam = command;
    PostEngineMessage(m);
    return kFrameGoOn;
}

int KeepSkipDecision() {
    g_skipDraw = g_nextSkipDraw;
    return kFrameGoOn;
}

int Result() { return g_quitFlag.load(); }

}  // namespace

const FrameStep kFrameSteps[kFrameStepCount] = {
    {"count the frame", CountFrame},
    {"quit confirmation open", QuitConfirmIdle},
    {"quit flag", QuitCheck},
    {"movie into a layer", TheoraMovie},
    {"wake the image workers", WakeImageWorkers},
    {"input", Input},
    {"scheduler passes", SchedulerPasses},
    {"compose windows", Compose},
    {"first frame shows the main window", FirstFrameShow},
    {"pace the frame", Pace},
    {"E-mote redraw", EmoteRedraw},
    {"menu bar", MenuBar},
    {"paint windows", Paint},
    {"deferred pop-up menu", DeferredPopup},
    {"keep the skip decision", KeepSkipDecision},
    {"result", Result},
};

uint8_t RunFrame() {
    for (const FrameStep& step : kFrameSteps) {
        int result = step.run();
        if (result != kFrameGoOn) return static_cast<uint8_t>(result);
    }
    return 0;
}
