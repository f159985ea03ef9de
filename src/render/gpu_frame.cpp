// The GPU frame: the device check with its rebuild after a loss or a size
// change, window 0's layer tree drawn into the back buffer and read back
// into the read-back layer; the re-upload of layer tiles, the paste into
// existing tiles and the capture of one layer into another's image.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/settings.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "core/types/window_record.h"
#include "layer/dirty_rect.h"
#include "layer/layer_buffer.h"
#include "layer/layer_hooks.h"
#include "render/gpu_device.h"

using namespace plat;

namespace {

// A device that keeps asking for a reset right after being made again ends
// the frame instead of holding it for ever.
constexpr int kResetsPerFrame = 4;

// Null when no window hook is installed or the hook answers null, so callers test the result
// before use.
const WindowRecord* MainWindow() { return g_windowRecord ? g_windowRecord(0) : nullptr; }
CGRecord* RecordOf(ObjectNode* node) { return node ? static_cast<CGRecord*>(node->mPayload) : nullptr; }

// Translates a filter setting into a sampler state. For the mip filter -1 means no mip levels,
// while for the other two it leaves the device's state alone, as does any value outside -1 to 2.
void SetFilter(uint32_t sampler, GpuSamplerState state, int32_t setting, bool mip) {
    uint32_t value;
    switch (setting) {
        case -1:
            if (!mip) return;
            value = kGpuFilterNone;
            break;
        case 0: value = kGpuFilterPoint; break;
        case 1: value = kGpuFilterLinear; break;
        case 2: value = kGpuFilterAnisotropic; break;
        default: return;
    }
    GpuSetSamplerState(g_lpD3DDevice, sampler, state, value);
}

void ApplySamplerFilters() {
    // Samplers 0 and 1 are the ones that read the layer's tile and its partner's. A new device
    // starts with default filters, so the settings are applied again for each frame that is read
    // back and each capture.
    for (uint32_t sampler = 0; sampler < 2; ++sampler) {
        SetFilter(sampler, GpuSamplerState::MagFilter, g_samplerMagFilter, false);
        SetFilter(sampler, GpuSamplerState::MinFilter, g_samplerMinFilter, false);
        SetFilter(sampler, GpuSamplerState::MipFilter, g_samplerMipFilter, true);
    }
}

// A missing effect or a failed Begin is only traced, and drawing goes on. EndEffect is the
// matching close.
void BeginEffect() {
    if (!g_lpEffect || GpuEffectBegin(g_lpEffect, nullptr, 0) != GpuResult::Ok) DebugTrace("D3D", "Effect Begin Error.");
}

// The children of `node` in list order: groups first by their own walk,
// then textured records released (mode 1) or uploaded again (mode 2).
int WalkTreeTextures(ObjectNode* node, int mode) {
    for (ObjectNode* child = node->mFirstChild; child; child = child->mNext) {
        // The group goes through ReuploadTreeTextures, which first checks that its record has
        // pixels. A failure inside the group is not passed up, so the siblings are still handled.
        if (child->mIsGroup) ReuploadTreeTextures(child, mode);
        CGRecord* cg = RecordOf(child);
        // A missing record, or a textured one without pixels, ends this list with 0, and the
        // children after it keep their tiles as they are.
        if (!cg) return 0;
        if (cg->mTexState == 0) continue;
        if (!cg->mPixels) return 0;
        // The upload reuses the mode and size limits stored in the record, so the tiles are made
        // with the same settings as before. A mode other than 1 or 2 walks the tree without
        // changing anything.
        if (mode == 1) {
            ReleaseCgTextures(cg);
        } else if (mode == 2 && UploadCgTextures(cg, cg->mTexMode, cg->mTexMaxWidth, cg->mTexMaxHeight) != 0) {
            DebugTrace("D3D", "[ID:%s] 読み込みエラー..", child->mName ? child->mName : "");
            return -1;
        }
    }
    return 0;
}

}  // namespace

// The guarded way into the walk: a node without a record or pixels counts as done. RecreateDevice
// calls the walk directly, so the window's top node is not tested there.
int ReuploadTreeTextures(ObjectNode* node, int mode) {
    CGRecord* cg = RecordOf(node);
    if (!cg || !cg->mPixels) return 0;
    return WalkTreeTextures(node, mode);
}

// Takes down everything bound to the device, makes a new one and uploads the layer tiles again
// from the pixels in memory. It returns -1 once CPU drawing has taken over; a failed upload of a
// tile does not change the 0.
int RecreateDevice() {
    // The players draw with the device: they go before it, whoever asks.
    if (g_emoteAvailable) g_gpuEmoteHooks.ReleaseEmotePlayers();
    // Each surface is released before the texture it belongs to, and all of them before the
    // device.
    if (g_captureSurface) GpuRelease(g_captureSurface);
    if (g_captureTexture) GpuRelease(g_captureTexture);
    if (g_renderSurface) GpuRelease(g_renderSurface);
    if (g_renderTexture) GpuRelease(g_renderTexture);
    if (g_lpBackBuffer) GpuRelease(g_lpBackBuffer);
    // Other functions test these pointers before use, so they must not keep the released
    // addresses.
    g_captureSurface = g_renderSurface = g_lpBackBuffer = nullptr;
    g_captureTexture = g_renderTexture = nullptr;
    ReleaseDirect3D();
    // Both the fallback answer 1 and the fatal -1 end here. What was built so far is released
    // before the settings switch, and clearing g_gpuLayers keeps DrawFrameGpu from trying another
    // rebuild.
    if (InitDirect3D() != 0) {
        ReleaseDirect3D();
        g_presentFilter = 0;
        g_cpuBilinear = 1;
        g_gpuLayers = 0;
        g_gpuPresent = 0;
        ShowMessageBox("", Sj(u8"GPU描画が出来ませんでした。CPU描画に移行します。"));
        return -1;
    }
    const WindowRecord* w = MainWindow();
    if (w && w->mLayerSet) WalkTreeTextures(w->mLayerSet, 2);
    return 0;
}

// Copies a render target into rows of 32-bit pixels by way of the read-back surface. It returns 0
// on failure too, so a caller cannot tell from the result whether the pixels were written.
int TransOffscreen(GpuSurface* surface, uint8_t* pixels, int32_t width, int32_t height) {
    if (!g_lpD3DDevice || !surface || !g_readbackSurface || !pixels) {
        DebugTrace("D3D", !g_lpD3DDevice ? "TK_D3DDevice Error." : !surface ? "TK_BACKBUFFER Error." : "TK_OffSuf_LAYER Error.");
        return 0;
    }
    // The data is first brought into a surface the CPU can lock. Direct3D requires that surface to
    // match the render target in size and format.
    if (GpuGetRenderTargetData(g_lpD3DDevice, surface, g_readbackSurface) != GpuResult::Ok) {
        DebugTrace("D3D", "GetRenderTargetData Error.");
        return 0;
    }
    GpuLockedRect locked;
    if (GpuLockRect(g_readbackSurface, locked, kGpuLockDiscard) != GpuResult::Ok) {
        DebugTrace("D3D", "LockRect Error.");
        return 0;
    }
    // Only what both the surface and the pixel rows hold is copied.
    const int32_t rows = std::min(height, g_deviceHeight);
    // A negative width is clamped to 0 before the conversion to size_t, where it would become
    // huge. With rows of 1280 pixels and a device 1024 wide, 4096 bytes are copied per row.
    const size_t take = static_cast<size_t>(std::clamp(std::min(width, g_deviceWidth), 0, INT32_MAX)) * 4;
    for (int32_t y = 0; y < rows; ++y) {
        // The two sides step differently: the pixel rows are width * 4 bytes apart, while the
        // surface uses its pitch, which may include padding.
        std::memcpy(pixels + static_cast<size_t>(y) * static_cast<size_t>(width) * 4,
                    locked.mBits + static_cast<size_t>(y) * static_cast<size_t>(locked.mPitch), take);
    }
    if (GpuUnlockRect(g_readbackSurface) != GpuResult::Ok) DebugTrace("D3D", "UnlockRect Error.");
    return 0;
}

// First brings the device into a usable state, then draws the tree into one of two targets. Only
// the back buffer is followed by a read-back; every path returns 0.
int DrawFrameGpu() {
    if (!g_readbackLayer && !g_renderToPresentTexture) return 0;
    if (!g_lpD3DDevice) return 0;
    // A rebuilt device is tested again before it is drawn with, so the loop ends only when no
    // reset is due or the frame is given up.
    for (int resets = 0;; ++resets) {
        const GpuResult r = GpuTestCooperativeLevel(g_lpD3DDevice);
        const bool due = r == GpuResult::DeviceNotReset || g_deviceResetRequest;
        // The request is cleared before the rebuild, so one raised while rebuilding is seen on the
        // next turn and not lost.
        g_deviceResetRequest = 0;
        if (!due) break;
        // The count starts at 0, so four rebuilds can happen in a frame and a fifth demand ends it
        // without drawing.
        if (g_gpuLayers != 1 || resets == kResetsPerFrame) return 0;
        if (g_emoteAvailable) g_gpuEmoteHooks.ReleaseEmotePlayers();
        if (RecreateDevice() != 0) return 0;
        // The transforms are reset only after the new device exists, and before the tree walk
        // draws any player.
        if (g_emoteAvailable) g_gpuEmoteHooks.ResetEmoteTransforms();
        g_gpuRedraw = 1;
    }
    // Frames meant for the present texture go to the render texture and are
    // never read back.
    const bool present = g_renderToPresentTexture != 0;
    GpuSurface* target = present ? g_renderSurface : g_lpBackBuffer;
    if (GpuSetRenderTarget(g_lpD3DDevice, 0, target) != GpuResult::Ok) DebugTrace("D3D", "SetRenderTarget Error.");
    ClearRenderTarget();
    if (GpuBeginScene(g_lpD3DDevice) != GpuResult::Ok) DebugTrace("D3D", "D3D BeginScene Error.");
    // The effect and the sampler settings are used only for frames that are read back; the same
    // condition guards EndEffect, so Begin and End stay paired.
    if (!present) {
        BeginEffect();
        ApplySamplerFilters();
    }
    const WindowRecord* w = MainWindow();
    // Without a window or layer set the walk gets null and draws nothing, which leaves the cleared
    // target as the frame.
    DrawLayerTreeGpu(w ? w->mLayerSet : nullptr);
    if (!present) EndEffect();
    if (GpuEndScene(g_lpD3DDevice) != GpuResult::Ok) DebugTrace("D3D", "D3D EndScene Error.");
    if (present) {
        // The back buffer becomes the target again, so later drawing does not land in the render
        // texture.
        GpuSetRenderTarget(g_lpD3DDevice, 0, g_lpBackBuffer);
        return 0;
    }
    CGRecord* readback = RecordOf(g_readbackLayer);
    // The read-back layer must have exactly the game's size; otherwise its old pixels stay. The
    // copy comes after EndScene, when the frame's drawing is complete.
    if (w && readback && readback->mPixels && readback->mWidth == w->mGameWidth && readback->mHeight == w->mGameHeight) {
        TransOffscreen(g_lpBackBuffer, readback->mPixels, readback->mWidth, readback->mHeight);
    }
    return 0;
}

int PasteSprite(ObjectNode* source, ObjectNode* target) {
    CGRecord* s = RecordOf(source);
    CGRecord* t = RecordOf(target);
    if (!s || !t || !t->mTiles[0]) {
        DebugTrace("D3D", "TK_PASTESPRITE Error.");
        return -1;
    }
    // The size, pivot and tile limits come from the target and only the pixels from the source, so
    // the existing tile layout still fits. CreateCgTextureTiles takes no record and works from
    // this shared set, which must be filled first.
    g_uploadParams = TextureUploadParams{t->mWidth, t->mHeight, t->mPivotX, t->mPivotY,
                                         t->mTexMaxWidth, t->mTexMaxHeight, s, t};
    if (CreateCgTextureTiles(1) != 0) {
        DebugTrace("D3D", "TK_PASTESPRITE Error.");
        return -1;
    }
    return 0;
}

// The effect is closed while the scene is still open, the reverse of the order in which the
// capture opened them.
int EndCaptureScene() {
    EndEffect();
    if (GpuEndScene(g_lpD3DDevice) != GpuResult::Ok) DebugTrace("D3D", "D3D EndScene Error.");
    return 0;
}

// Draws one layer alone into the capture surface and makes the result the target's new image, at
// the game's size and not the source's.
int CaptureLayerToCg(ObjectNode* source, ObjectNode* target) {
    if (!g_lpD3DDevice || !g_lpBackBuffer) {
        DebugTrace("D3D", "TK_D3DDevice Error.");
        return 0;
    }
    CGRecord* s = RecordOf(source);
    CGRecord* t = RecordOf(target);
    if (!s || !t) return 0;
    if (GpuSetRenderTarget(g_lpD3DDevice, 0, g_captureSurface) != GpuResult::Ok) {
        DebugTrace("D3D", "GETSS SetRenderTarget Error 1.");
        return 0;
    }
    ClearRenderTarget();
    if (GpuBeginScene(g_lpD3DDevice) != GpuResult::Ok) DebugTrace("D3D", "D3D BeginScene Error.");
    BeginEffect();
    ApplySamplerFilters();
    // With no rule or second layer no effect pass is used, so the layer shows its plain blend
    // mode. A player is not drawn anew here; its tile is taken as it stands.
    DrawImageLayerGpu(s, nullptr, nullptr, s->mBlend);
    EndCaptureScene();
    const WindowRecord* w = MainWindow();
    const int32_t width = w ? w->mGameWidth : 0, height = w ? w->mGameHeight : 0;
    if (width > CG_MAX_WIDTH) {
        ShowMessageBox("", Sj(u8"ＣＧサイズが大きすぎます。X=%d, Y=%d"), width, height);
        ReportErrorCode(100010, 1);
        return 0;
    }
    size_t bytes = 0;
    uint8_t* pixels = nullptr;
    // A missing window gives size 0, which leaves the pointer null, as does a size CgBufferBytes
    // turns down or a failed allocation. All of them end in the error report below, with the
    // target's old image still in place.
    if (width > 0 && height > 0 && CgBufferBytes(width, height, bytes)) {
        pixels = static_cast<uint8_t*>(std::malloc(bytes));
    }
    if (!pixels) {
        DebugTrace("D3D", "メモリ確保エラーです。[%s](%d, %d)", target->mName ? target->mName : "", width, height);
        ReportError(104030, 1, target->mName ? target->mName : "");
        return 0;
    }
    // The copy may cover less than the buffer, or nothing if it fails; the parts it leaves out are
    // then zero and not random memory.
    std::memset(pixels, 0, bytes);
    // The record takes over the buffer, which is why it is not freed here and the copy below
    // writes through t->mPixels.
    ReplaceCGPixels(t, pixels, width, height);
    MarkLayerDirty(target);
    TransOffscreen(g_captureSurface, t->mPixels, width, height);
    return 0;
}
