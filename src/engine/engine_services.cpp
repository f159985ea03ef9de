#include "engine/engine_services.h"

#include "core/clock_pause.h"
#include "engine/command_table.h"
#include "engine/process_entry.h"
#include "core/debug_log.h"
#include "core/errors.h"
#include "platform/box_echo.h"
#include "resource/resource_file.h"
#include "layer/layer_save.h"
#include "layer/layer_hooks.h"
#include "engine/system_info.h"
#include "vm/compiler_link.h"
#include "vm/scheduler.h"
#include "vm/task_commands.h"
#include "vm/script_data.h"

#include <cstdlib>
#include <vector>

namespace {

// The error texts come through the resource lookup: packs first, as every file.
bool ReadThroughResources(const char* path, std::vector<uint8_t>& bytes) {
    ResourceFile record{};
    int result = ReadResource(record, path, 1, 1);
    if (result == 0 && record.mData) bytes.assign(record.mData, record.mData + record.mSize);
    std::free(record.mData);
    return result == 0;
}

}  // namespace

void InstallEngineServices() {
    g_readResourceHook = ReadThroughResources;
    // The command table takes its handlers from every subsystem.
    g_commandHandlerInstaller = InstallCommandHandlers;
    // The scheduler's inactive wait pumps messages the way the main loop does.
    g_schedulerHooks.updateInactivePause = UpdateInactivePause;
    g_schedulerHooks.pumpOneMessage = PumpOneMessage;
    g_schedulerHooks.busyTurn = BusyTurn;
    plat::SetBoxEchoSink(LogBoxEcho);
    InstallLayerSaveHooks();
    // Command 94 asks whether the animation driver loaded.
    g_emoteAvailableHook = [] { return g_emoteAvailable; };
    // The compiler link builds the tables while the compiler works.
    g_initEngineTablesHook = InitEngineTables;
}
