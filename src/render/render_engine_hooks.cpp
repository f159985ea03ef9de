/*
 * Connects the renderer to the engine through function pointers. InstallRenderHooks fills the
 * engine's table; its EnableGpuLayerPath entry later sets the GPU settings and swaps in the layer
 * functions. RemoveGpuLayerHooks clears the texture and frame hooks and puts back the default
 * image operations, but leaves g_gpuLayers as it is.
 */
#include "render/render_engine_hooks.h"

#include "core/engine_hooks.h"
#include "core/settings.h"
#include "layer/image_operations.h"
#include "layer/layer_hooks.h"
#include "render/gpu_device.h"

namespace {

bool GpuLayersOn() { return g_gpuLayers != 0; }

// The animation-player driver loaded: layers may be drawn on the GPU.
void EnableGpuLayerPath() {
    g_gpuLayers = 1;
    // Values above 1 come down to 1, while 0 and 1 stay as chosen.
    if (g_cpuBilinear > 1) g_cpuBilinear = 1;
    g_bestDisplayMode = 0;
    InstallGpuLayerHooks();
}

void SetGpuRedraw() { g_gpuRedraw = 1; }

}  // namespace

void InstallGpuLayerHooks() {
    g_uploadCgTextures = UploadCgTextures;
    g_releaseCgTextures = ReleaseCgTextures;
    g_drawFrameGpu = DrawFrameGpu;
    g_imageOps.mPasteSprite = PasteSprite;
    g_imageOps.mCaptureLayerToCg = CaptureLayerToCg;
}

void RemoveGpuLayerHooks() {
    g_uploadCgTextures = nullptr;
    g_releaseCgTextures = nullptr;
    g_drawFrameGpu = nullptr;
    g_imageOps.mPasteSprite = kImageOperations.mPasteSprite;
    g_imageOps.mCaptureLayerToCg = kImageOperations.mCaptureLayerToCg;
}

void InstallRenderHooks(EngineHooks& h) {
    h.EnableGpuLayerPath = EnableGpuLayerPath;
    h.GpuLayersOn = GpuLayersOn;
    h.InitDirect3D = InitDirect3D;
    h.FallBackToCpuDrawing = FallBackToCpuDrawing;
    h.ReleaseDirect3D = ReleaseDirect3D;
    h.SetGpuRedraw = SetGpuRedraw;
}
