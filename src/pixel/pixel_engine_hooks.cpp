#include "pixel/pixel_engine_hooks.h"

#include "core/engine_hooks.h"
#include "core/utilities.h"
#include "pixel/blend_modes.h"
#include "pixel/pixel_tables.h"
#include "pixel/row_kernels.h"
#include "pixel/worker_pool.h"

namespace {

// The player takes the processor's features right before choosing its set,
// so a started engine composes with the fastest kernels the host has.
void DetectAndInstallRowKernels() {
    DetectCpuFeatures();
    InstallRowKernels();
}

}  // namespace

void InstallPixelHooks(EngineHooks& h) {
    h.InstallRowKernels = DetectAndInstallRowKernels;
    h.BuildOpacityTables = BuildProductTables;
    h.BuildBlendTables = BuildBlendTables;
    h.StartWorkerThreads = StartWorkerThreads;
    h.StopWorkerThreads = StopWorkerThreads;
    h.WakeImageWorkers = WakeWorkersEarly;
}
