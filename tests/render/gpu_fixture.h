// GPU layer path tests: the composition fixture (a 64 x 48 "W0" set shown by
// window 0) with the path switched on over the software device, and helpers
// to give layers textures, run frames and read them back.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/settings.h"
#include "layer/compose_fixture.h"
#include "layer/image_operations.h"
#include "platform/soft/gpu_soft_test_controls.h"
#include "render/gpu_device.h"

namespace gputest {

inline WindowRecord* g_testWindow = nullptr;

inline bool BoxShown(const std::string& text) {
    for (const plat::RecordedBox& b : plat::RecordedBoxes()) {
        if (b.text.find(text) != std::string::npos) return true;
    }
    return false;
}

class GpuTest : public ComposeTest {
protected:
    void SetUp() override {
        ComposeTest::SetUp();
        window.mGameWidth = 64;
        window.mGameHeight = 48;
        g_testWindow = &window;
        g_windowRecord = [](int index) -> const WindowRecord* { return index == 0 ? g_testWindow : nullptr; };
        plat::ResetSoftGpuControls();
        ResetGpuOnceChecks();
        g_gpuLayers = 1;
        g_emoteAvailable = 0;
        g_textureFormat = kTextureFormatA8R8G8B8;
        InstallGpuLayerHooks();
        mLiveBefore = plat::SoftGpuLiveObjects();
        if (mStartDevice) {
            ASSERT_EQ(InitDirect3D(), 0);
        }
        ClearState();
    }
    void TearDown() override {
        g_gpuLayers = 1;  // so the release takes the layer tiles too
        ReleaseDirect3D();
        // The tree goes with the tile hook still in, as in a run.
        ComposeTest::TearDown();
        EXPECT_EQ(plat::SoftGpuLiveObjects(), mLiveBefore) << "device objects outlived the layers";
        g_gpuLayers = 0;
        g_emoteAvailable = 0;
        g_deviceResetRequest = 0;
        g_renderToPresentTexture = 0;
        g_samplerMagFilter = g_samplerMinFilter = 1;
        g_samplerMipFilter = 0;
        g_textureFormat = kTextureFormatA8R8G8B8;
        g_gpuEmoteHooks = mEmoteHooks;
        RemoveGpuLayerHooks();
        plat::ResetSoftGpuControls();
        ResetGpuOnceChecks();
        g_windowRecord = nullptr;
        g_testWindow = nullptr;
    }

    // Gives a layer textures as command 1 does (tiles of at most 512 x 256)
    // and the GPU position that matches its CPU one.
    void Texture(ObjectNode* node) {
        CGRecord* cg = Cg(node);
        cg->mX100 = cg->mX * 100;
        cg->mY100 = cg->mY * 100;
        cg->mScaleX = cg->mScaleY = 10000;
        if (cg->mTexState == 0) cg->mTexState = 1;
        ASSERT_EQ(UploadCgTextures(cg, 0, 512, 256), 0);
    }
    // A hidden game-size layer that receives the frame.
    ObjectNode* Readback() {
        ObjectNode* rb = Solid("W0/zz_readback", 1000, 0, 0, 64, 48, 0x5A5A5A5Au);
        Cg(rb)->mVisible = 0;
        g_readbackLayer = rb;
        return rb;
    }
    // One frame, and what the read-back layer then holds.
    std::vector<uint32_t> FrameOf(ObjectNode* readback) {
        EXPECT_EQ(DrawFrameGpu(), 0);
        return Pixels(Cg(readback));
    }
    static std::vector<uint32_t> Pixels(const CGRecord* cg) {
        std::vector<uint32_t> out(static_cast<size_t>(cg->mWidth) * cg->mHeight);
        std::memcpy(out.data(), cg->mPixels, out.size() * 4);
        return out;
    }
    // The texels of one tile of a record, read back from its texture.
    static std::vector<uint32_t> TileTexels(const CGRecord* cg, int index) {
        auto* t = reinterpret_cast<plat::GpuTexture*>(cg->mTiles[index]);
        uint32_t w = 0, h = 0;
        plat::GpuTextureSize(t, w, h);
        plat::GpuSurface* level = nullptr;
        plat::GpuSurface* sys = nullptr;
        EXPECT_EQ(plat::GpuGetSurfaceLevel(t, 0, &level), plat::GpuResult::Ok);
        EXPECT_EQ(plat::GpuCreateOffscreenPlainSurface(g_lpD3DDevice, w, h, plat::GpuFormat::A8R8G8B8,
                                                       plat::GpuPool::SystemMem, &sys),
                  plat::GpuResult::Ok);
        EXPECT_EQ(plat::GpuGetRenderTargetData(g_lpD3DDevice, level, sys), plat::GpuResult::Ok);
        plat::GpuLockedRect l;
        plat::GpuLockRect(sys, l, 0);
        std::vector<uint32_t> out(static_cast<size_t>(w) * h);
        for (uint32_t y = 0; y < h; ++y) std::memcpy(&out[y * w], l.mBits + y * l.mPitch, w * 4);
        plat::GpuUnlockRect(sys);
        plat::GpuRelease(sys);
        plat::GpuRelease(level);
        return out;
    }

    bool mStartDevice = true;
    int mLiveBefore = 0;
    GpuEmoteHooks mEmoteHooks = g_gpuEmoteHooks;
};

inline int Channel(uint32_t p, int c) { return static_cast<int>((p >> (8 * c)) & 0xFF); }

// Colour channels (B, G, R) of two images within `tolerance`; the count of
// pixels that differ by more.
inline int ColourMismatches(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, int tolerance,
                            std::string* first = nullptr, int width = 64) {
    int bad = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        for (int c = 0; c < 3; ++c) {
            if (std::abs(Channel(a[i], c) - Channel(b[i], c)) > tolerance) {
                if (bad == 0 && first) {
                    char text[96];
                    std::snprintf(text, sizeof text, "(%d, %d): %08x against %08x", static_cast<int>(i % width),
                                  static_cast<int>(i / width), a[i], b[i]);
                    *first = text;
                }
                ++bad;
                break;
            }
        }
    }
    return bad;
}

}  // namespace gputest
