#include "engine/engine_services.h"

#include "core/clock_pause.h"
#include "core/engine_state.h"
#include "engine/process_entry.h"
#include "vm/scheduler.h"
#include "window/display_state.h"
#include "window/input.h"

namespace {

bool MessageLoopRuns() { return g_messageLoopRunning.load() != 0; }
int32_t MonitorWidth() { return g_monitorWidth; }
int32_t MonitorHeight() { return g_monitorHeight; }

}  // namespace

void InstallEngineServices() {
    // The input update follows the main window's active state every frame
    // (the window code tells the clock pauses that state).
    g_updateInactivePauseHook = UpdateInactivePause;
    // The scheduler's inactive wait pumps messages the way the main loop does.
    g_schedulerHooks.updateInactivePause = UpdateInactivePause;
    g_schedulerHooks.pumpOneMessage = PumpOneMessage;
    g_schedulerHooks.messageLoopRunning = MessageLoopRuns;
    g_schedulerHooks.monitorWidth = MonitorWidth;
    g_schedulerHooks.monitorHeight = MonitorHeight;
}
