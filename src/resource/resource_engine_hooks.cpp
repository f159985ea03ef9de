/*
 * Fills the engine's hook table with the resource layer's functions, so that code holding the
 * table reaches packs, loader threads and codecs through pointers. Small adapters turn mode
 * globals into bools and fold the threads' idle states into one answer.
 */
#include "resource/resource_engine_hooks.h"

#include "core/engine_hooks.h"
#include "pixel/worker_pool.h"
#include "resource/appended_pack.h"
#include "resource/decode_thread.h"
#include "resource/file_read_thread.h"
#include "resource/image_decoders.h"
#include "resource/pack_index.h"
#include "resource/preload_cache.h"

namespace {

bool ScreenSaverBuild() { return g_screenSaverMode != 0; }
bool PacksInsideExecutable() { return g_packsInExe != 0; }
bool PackedMode() { return g_packedMode != 0; }
void LoadWebpLibrary() { LoadWebpDll(); }

// Threads that never started do not hold the pump back.
bool LoaderThreadsIdle() {
    // A running thread counts as idle only while its flag reads exactly 1.
    bool fileIdle = !FileReadThreadRunning() || g_fileThreadIdle.load() == 1;
    bool decodeIdle = !DecodeThreadRunning() || g_decodeThreadIdle.load() == 1;
    // The workers are asked last, only once both loaders are idle, and WorkersIdle is skipped when
    // no worker runs.
    return fileIdle && decodeIdle && (!WorkerThreadsRunning() || WorkersIdle());
}

}  // namespace

void InstallResourceHooks(EngineHooks& h) {
    h.CheckAppendedPayload = CheckAppendedPayload;
    h.IsScreenSaverBuild = ScreenSaverBuild;
    h.LoaderThreadsIdle = LoaderThreadsIdle;
    h.InitPackNameTableAndCodeKey = InitPackNameTableAndCodeKey;
    h.LoadPackIndex = LoadPackIndex;
    h.PacksInsideExecutable = PacksInsideExecutable;
    h.IsPackedMode = PackedMode;
    h.StartFileReadThread = StartFileReadThread;
    h.StartPreloadThread = StartPreloadThread;
    h.LoadWebpLibrary = LoadWebpLibrary;
    h.PreloadThreadState = PreloadThreadState;
    h.WakePreloadThread = WakePreloadThread;
    h.StopFileReadThread = EndFileReadThread;
    h.StopDecodeThread = StopDecodeThread;
}
