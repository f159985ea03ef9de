#include "render/render_engine_hooks.h"

#include "core/engine_hooks.h"
#include "core/errors.h"

namespace {

// Silent: every start-up asks for the GPU path; the CPU composition draws
// everything, as when no device can be made.
bool GpuLayersOnNotBuilt() { return false; }
int InitDirect3DNotBuilt() { return 1; }
void FallBackToCpuDrawingNotBuilt() {}
void ReleaseDirect3DNotBuilt() {}
// Reached only with a GPU path, which nothing turns on yet.
void EnableGpuLayerPathNotBuilt() { ReportStandIn("EnableGpuLayerPath"); }
void SetGpuRedrawNotBuilt() { ReportStandIn("SetGpuRedraw"); }

}  // namespace

void InstallRenderHooks(EngineHooks& h) {
    h.EnableGpuLayerPath = EnableGpuLayerPathNotBuilt;
    h.GpuLayersOn = GpuLayersOnNotBuilt;
    h.InitDirect3D = InitDirect3DNotBuilt;
    h.FallBackToCpuDrawing = FallBackToCpuDrawingNotBuilt;
    h.ReleaseDirect3D = ReleaseDirect3DNotBuilt;
    h.SetGpuRedraw = SetGpuRedrawNotBuilt;
}
