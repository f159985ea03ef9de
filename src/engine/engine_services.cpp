#include "engine/engine_services.h"

#include "core/clock_pause.h"
#include "core/engine_state.h"
#include "engine/process_entry.h"
#include "vm/scheduler.h"
#include "window/input.h"

namespace {


}  // namespace

void InstallEngineServices() {
    // The input update follows the main window's active state every frame
    // (the window code tells the clock pauses that state).
    g_updateInactivePauseHook = UpdateInactivePause;
    // The scheduler's inactive wait pumps messages the way the main loop does.
    g_schedulerHooks.updateInactivePause = UpdateInactivePause;
    g_schedulerHooks.pumpOneMessage = PumpOneMessage;
}
