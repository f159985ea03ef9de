#include "pixel/pixel_engine_hooks.h"

#include "core/engine_hooks.h"
#include "pixel/blend_modes.h"
#include "pixel/pixel_tables.h"
#include "pixel/row_kernels.h"
#include "pixel/worker_pool.h"

void InstallPixelHooks(EngineHooks& h) {
    h.InstallRowKernels = InstallRowKernels;
    h.BuildOpacityTables = BuildProductTables;
    h.BuildBlendTables = BuildBlendTables;
    h.StartWorkerThreads = StartWorkerThreads;
    h.StopWorkerThreads = StopWorkerThreads;
}
