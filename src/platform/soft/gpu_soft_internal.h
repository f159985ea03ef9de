// The software device's objects, shared by its object code, its rasteriser
// and its helpers.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/gpu.h"
#include "platform/soft/gpu_soft_test_controls.h"

namespace plat {

struct GpuInstance {
    int mRefs = 1;
};

struct GpuSurface {
    int mRefs = 1;             // unused for a texture's level: its texture counts
    GpuDevice* mDevice = nullptr;
    GpuTexture* mOwner = nullptr;  // the texture this is the level of, or null
    uint32_t mWidth = 0, mHeight = 0;
    GpuFormat mFormat = GpuFormat::A8R8G8B8;
    GpuPool mPool = GpuPool::Default;
    bool mRenderTarget = false;
    bool mLocked = false;
    uint32_t mPitch = 0;
    std::vector<uint8_t> mBits;
};

struct GpuTexture {
    int mRefs = 1;
    GpuSurface mLevel;
};

struct GpuVertexDecl {
    int mRefs = 1;
    GpuDevice* mDevice = nullptr;
};

// Parameter values of an effect; the committed copy is what draws see.
struct SoftEffectParams {
    GpuTexture* mTexture[2] = {nullptr, nullptr};  // each holds a reference
    float mAlphaValue = 0, mFade = 0, mFade2 = 0;
};

struct GpuEffect {
    int mRefs = 1;
    GpuDevice* mDevice = nullptr;
    GpuEffectDesc mDesc{};
    std::vector<GpuPassProgram> mPasses;
    uint32_t mTechnique = 0;
    bool mBegun = false;
    int mPass = -1;
    SoftEffectParams mParams;
};

constexpr int kRenderStates = 11;
constexpr int kSamplerStates = 5;
constexpr int kStageStates = 6;

struct GpuDevice {
    int mRefs = 1;
    int mHolders = 0;     // resources made by this device still alive
    bool mGone = false;   // its last reference was released
    GpuResult mLevel = GpuResult::Ok;
    GpuCaps mCaps;
    GpuSurface* mBackBuffer = nullptr;
    GpuSurface* mTarget = nullptr;
    GpuTexture* mTextures[kGpuStages] = {};
    GpuVertexDecl* mDecl = nullptr;
    bool mInScene = false;
    uint32_t mRender[kRenderStates] = {};
    uint32_t mSampler[kGpuSamplers][kSamplerStates] = {};
    uint32_t mStage[kGpuStages][kStageStates] = {};
    GpuMatrix mTransforms[3] = {};
    uint32_t mFvf = 0;
    // The effect pass being drawn with, or null; its committed parameters.
    GpuEffect* mPassEffect = nullptr;
    GpuPassProgram mPassProgram = GpuPassProgram::CrossFade;
    SoftEffectParams mPassParams;
};

// One failure point: true when this call is to fail.
bool SoftGpuFails(SoftGpuFault fault);
// A device is usable for drawing and read-back: alive and not lost.
bool SoftGpuDrawable(const GpuDevice* device);

// Channels of one pixel in 0..255, in memory order of A8R8G8B8: B, G, R, A.
struct SoftPixel {
    int32_t c[4];
};
SoftPixel SoftReadPixel(const GpuSurface& s, uint32_t x, uint32_t y);
void SoftWritePixel(GpuSurface& s, uint32_t x, uint32_t y, const SoftPixel& p);
// 0xAARRGGBB to channels and back.
SoftPixel SoftUnpackColour(uint32_t argb);
uint32_t SoftBytesPerPixel(GpuFormat format);
// The 4-bit level nearest to an 8-bit value, and back.
constexpr int32_t SoftTo4(int32_t v) { return (v * 15 + 127) / 255; }
constexpr int32_t SoftFrom4(int32_t n) { return n * 17; }
// a * b / 255 rounded to nearest, for a and b in 0..255.
constexpr int32_t SoftMul255(int32_t a, int32_t b) {
    const int32_t t = a * b + 128;
    return (t + (t >> 8)) >> 8;
}

void SoftGpuHold(GpuDevice* device);
void SoftGpuLetGo(GpuDevice* device);
void SoftGpuCountObject(int delta);

// Draws `primitives` triangles of a strip with the device's states.
GpuResult SoftDrawStrip(GpuDevice* device, uint32_t primitives, const uint8_t* vertices, uint32_t stride);

}  // namespace plat
