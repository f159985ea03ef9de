// Test-only controls of the software GPU device: failures on demand, device
// loss, the capabilities it reports, and a count of the objects still alive.
#pragma once
#include <cstdint>

#include "platform/gpu.h"

namespace plat {

enum class SoftGpuFault : uint8_t {
    CreateInstance,   // no device on this host
    DisplayMode,
    CreateDevice,     // each attempt counts, whatever its vertex processing
    GetBackBuffer,
    CreateSurface,    // off-screen plain surfaces
    CreateTexture,
    CreateEffect,
    EffectTechnique,  // the technique is not found by name
    CreateVertexDecl,
    SetRenderState,
    SetTexture,
    Draw,
    kCount,
};
// The next `times` calls of that kind after `skip` successful ones fail
// (times < 0: every one after them).
void SetSoftGpuFault(SoftGpuFault fault, int skip, int times = 1);
// Reported by the capabilities; 0x0300 (3.0) unless set.
void SetSoftGpuPixelShaderVersion(uint32_t version);
// Largest texture sides the capabilities report; 8192 unless set.
void SetSoftGpuMaxTextureSize(uint32_t width, uint32_t height);
// Every live device reports `level` (DeviceLost or DeviceNotReset) from now
// on; devices made later start healthy.
void LoseSoftGpuDevices(GpuResult level);
// Every draw through the general per-pixel path, never the fast one for
// plain source over (false again after the reset).
void SetSoftGpuPlainDrawing(bool plain);
// Back to no failures, the default capabilities and healthy devices.
void ResetSoftGpuControls();
// Instances, devices, textures, surfaces, effects and declarations not yet
// freed (a device's memory stays while one of its resources lives).
int SoftGpuLiveObjects();
// Devices made since the controls were last reset.
int SoftGpuDevicesMade();

}  // namespace plat
