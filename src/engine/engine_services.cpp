#include "engine/engine_services.h"

#include "core/clock_pause.h"
#include "engine/process_entry.h"
#include "vm/scheduler.h"

namespace {


}  // namespace

void InstallEngineServices() {
    // The scheduler's inactive wait pumps messages the way the main loop does.
    g_schedulerHooks.updateInactivePause = UpdateInactivePause;
    g_schedulerHooks.pumpOneMessage = PumpOneMessage;
}
