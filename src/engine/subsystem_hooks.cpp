/*
 * Passes one table of function pointers through each subsystem's installer in turn, then keeps it
 * twice: a constant default and a live copy that callers go through. Both are filled during static
 * initialization.
 */
#include "engine/subsystem_hooks.h"

#include "core/core_engine_hooks.h"
#include "engine/message_queue.h"
#include "engine/process_entry.h"
#include "engine/settings_adapters.h"
#include "engine/system_info.h"
#include "layer/layer_engine_hooks.h"
#include "media/media_engine_hooks.h"
#include "pixel/pixel_engine_hooks.h"
#include "platform/main_thread.h"
#include "render/render_engine_hooks.h"
#include "resource/resource_engine_hooks.h"
#include "sound/sound_engine_hooks.h"
#include "vm/vm_engine_hooks.h"
#include "window/window_engine_hooks.h"

namespace {

// The engine's own entries: the message loop, settings and host facts.
void InstallEngineOwnHooks(EngineHooks& h) {
    h.PollHostEvents = PollHostWindowEvents;
    h.ServeMainThreadCalls = plat::ServeMainThreadCalls;
    h.WindowProcedure = WindowProcedure;
    h.CopyCommandLineArgs = CopyScriptArguments;
    h.LoadSettingsFile = LoadSettings;
    h.LoadSaveLocation = LoadSaveFolder;
    h.FirstCommandLineArg = FirstScriptArgument;
    // QuerySystemInfo narrows this result to uint8_t: 255 just fits, while 256 would become 0.
    h.OsCode = GetOsCode;
    h.DwmOffRequested = DwmOffRequested;
    h.HandleScreenSaverArgs = ScreenSaverArguments;
}

EngineHooks AssembleEngineHooks() {
    // The braces keep an entry that no installer sets from holding garbage.
    EngineHooks h{};
    InstallCoreHooks(h);
    InstallPixelHooks(h);
    InstallResourceHooks(h);
    InstallVmHooks(h);
    InstallLayerHooks(h);
    InstallRenderHooks(h);
    InstallWindowHooks(h);
    InstallSoundHooks(h);
    InstallMediaHooks(h);
    // Runs last, so its entries win over the same ones set earlier.
    InstallEngineOwnHooks(h);
    return h;
}

}  // namespace

const EngineHooks kDefaultEngineHooks = AssembleEngineHooks();

// Must stay below the default: initialization follows definition order within a source file, so
// placed above, this would copy a still zeroed table.
EngineHooks g_engineHooks = kDefaultEngineHooks;
