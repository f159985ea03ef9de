// The GPU device: creation with its fallbacks and capability check, the
// fixed states and objects (render textures, white and black textures, the
// vertex declaration, the effect), and their release.
#include "render/gpu_device.h"

#include <cstdlib>
#include <cstring>
#include <span>

#include "core/errors.h"
#include "core/settings.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "core/types/window_record.h"
#include "layer/layer_hooks.h"

using namespace plat;

// Brings the drawing device up in a fixed order and takes it down again, keeping its handles in
// globals. InitDirect3D creates the instance, device and surfaces, checks the shader level, sets
// the states, then builds the vertex declaration and the effect; a fatal failure is unwound
// through ReleaseDirect3D. The game size stored by FillPresentParameters sizes the surfaces and
// textures made after it, so device creation has to come first. A null handle means the object
// does not exist, which is what lets the release run on a half-built device.
GpuInstance* g_lpD3D = nullptr;
GpuDevice* g_lpD3DDevice = nullptr;
GpuSurface* g_lpBackBuffer = nullptr;
GpuSurface* g_readbackSurface = nullptr;
GpuTexture* g_renderTexture = nullptr;
GpuSurface* g_renderSurface = nullptr;
GpuTexture* g_captureTexture = nullptr;
GpuSurface* g_captureSurface = nullptr;
GpuTexture* g_whiteTexture = nullptr;
GpuTexture* g_blackTexture = nullptr;
GpuVertexDecl* g_layerVertexDecl = nullptr;
GpuEffect* g_lpEffect = nullptr;
uint32_t g_effectTechnique = 0;
int32_t g_deviceWidth = 0, g_deviceHeight = 0;
// 256 holds until CheckDeviceCaps stores the limits the device reports.
int32_t g_maxTextureWidth = 256, g_maxTextureHeight = 256;
uint8_t g_deviceResetRequest = 0;

namespace {

void NoEmote() {}
int NoEmoteDriver(GpuDevice*) { return 1; }
void NoRecordXY(CGRecord*, float, float) {}
void NoRecordValue(CGRecord*, float) {}
void NoTransforms(float, float, float, float, float) {}
float NoPendingTime(CGRecord*) { return 0; }
void NoRecord(CGRecord*) {}

}  // namespace

// Defaults that do nothing, so a hook can be called before a real one is installed. The two that
// return a value answer 1 for the driver start and 0 for the pending time.
GpuEmoteHooks g_gpuEmoteHooks = {
    .ResetEmoteTransforms = NoEmote,
    .InitEmoteDriver = NoEmoteDriver,
    .ReleaseEmotePlayers = NoEmote,
    .SetEmotePlayerCoord = NoRecordXY,
    .SetEmotePlayerScale = NoRecordValue,
    .SetEmotePlayerRotation = NoRecordValue,
    .SetEmoteTransforms = NoTransforms,
    .TakeEmotePendingMs = NoPendingTime,
    .AdvanceEmotePlayer = NoRecordValue,
    .DrawEmotePlayer = NoRecord,
};

namespace {

// Once per process: the mode listing and the capability check.
bool g_adapterModesListed = false;
bool g_deviceCapsChecked = false;

constexpr uint32_t kSdkVersion = 32;

// Accepts a null handle and leaves null behind, so a second release of the same handle does
// nothing.
template <class T>
void ReleaseAndClear(T*& object) {
    if (object) GpuRelease(object);
    object = nullptr;
}

GpuFormat TextureFormat() {
    return g_textureFormat == kTextureFormatA4R4G4B4 ? GpuFormat::A4R4G4B4 : GpuFormat::A8R8G8B8;
}

// Null while the lookup g_windowRecord is not installed, so callers test the result before using
// it.
const WindowRecord* MainWindow() { return g_windowRecord ? g_windowRecord(0) : nullptr; }

// The two passes of the effect and the names its parameters go by.
constexpr GpuPassProgram kEffectPasses[] = {GpuPassProgram::CrossFade, GpuPassProgram::RuleTransition};
// The first string is the technique name. CreateEffect looks the technique up by the same text, so
// the two have to change together.
constexpr GpuEffectDesc kLayerEffect{"TK_ShaderTest1", "TK_Texture1", "TK_Texture2", "TK_AlphaVal",
                                     "TK_FadeVal",     "TK_FadeVal2", kEffectPasses};

}  // namespace

// Also refreshes g_deviceWidth and g_deviceHeight, from which the readback surface, the render
// textures and the solid textures take their size. Without a main window both become 0.
void FillPresentParameters(GpuPresentParams& p) {
    const WindowRecord* w = MainWindow();
    g_deviceWidth = w ? w->mGameWidth : 0;
    g_deviceHeight = w ? w->mGameHeight : 0;
    p = GpuPresentParams{};
    p.mBackBufferWidth = static_cast<uint32_t>(g_deviceWidth > 0 ? g_deviceWidth : 0);
    p.mBackBufferHeight = static_cast<uint32_t>(g_deviceHeight > 0 ? g_deviceHeight : 0);
    p.mBackBufferFormat = GpuFormat::A8R8G8B8;
    p.mBackBufferCount = 0;
    p.mSwapCopy = true;
    p.mDeviceWindow = nullptr;
    p.mWindowed = true;
    p.mAutoDepthStencil = false;
    p.mPresentImmediate = true;
}

// Tries hardware, mixed and software vertex processing in that order and keeps the first that
// works; with g_noHardwareVertexProcessing set, the first attempt is Mixed. When all fail, the
// instance is released here, so g_lpD3D is null after a -1.
int CreateDeviceWithFallback(uint32_t adapter) {
    GpuPresentParams params;
    FillPresentParameters(params);
    const GpuVertexProcessing tries[] = {GpuVertexProcessing::Hardware, GpuVertexProcessing::Mixed,
                                         GpuVertexProcessing::Software};
    for (GpuVertexProcessing vp : tries) {
        if (vp == GpuVertexProcessing::Hardware && g_noHardwareVertexProcessing) continue;
        if (GpuCreateDevice(g_lpD3D, adapter, vp, params, &g_lpD3DDevice) == GpuResult::Ok) return 0;
    }
    ShowMessageBox(nullptr, Sj(u8"[Direct3D初期化エラー]Direct3Dの初期化に失敗しました。"));
    ReleaseAndClear(g_lpD3D);
    return -1;
}

// Only writes to the trace. A mode that cannot be read is left out, and nothing found here affects
// the device creation that follows.
void TraceAdapterModes(uint32_t adapter) {
    const GpuFormat formats[] = {GpuFormat::X8R8G8B8, GpuFormat::A8R8G8B8};
    for (GpuFormat f : formats) {
        const uint32_t n = GpuAdapterModeCount(g_lpD3D, adapter, f);
        for (uint32_t i = 0; i < n; ++i) {
            GpuDisplayMode m;
            if (GpuEnumAdapterMode(g_lpD3D, adapter, f, i, m) == GpuResult::Ok) {
                DebugTrace("D3D", "%d x %d %dHz", m.mWidth, m.mHeight, m.mRefreshRate);
            }
        }
    }
}

// Returns 0, or -1 after a message box. Each step needs the one before: the mode query needs the
// instance, the surfaces need the device, and the readback surface uses the size stored while the
// device was created. If a surface fails, the device is left in its global for InitDirect3D to
// release.
int CreateDirect3DDevice() {
    // One adapter here: every monitor's window draws through adapter 0.
    const uint32_t adapter = 0;
    if (GpuCreateInstance(kSdkVersion, &g_lpD3D) != GpuResult::Ok) {
        ShowMessageBox(nullptr, Sj(u8"[DX]オブジェクトを生成できませんでした。"));
        return -1;
    }
    GpuDisplayMode mode;
    if (GpuGetAdapterDisplayMode(g_lpD3D, adapter, mode) != GpuResult::Ok) {
        ReleaseAndClear(g_lpD3D);
        ShowMessageBox(nullptr, Sj(u8"[DX]現在のディスプレイモードを取得できませんでした。(DispNo.%d)"),
                       static_cast<int>(adapter));
        return -1;
    }
    if (!g_adapterModesListed) {
        g_adapterModesListed = true;
        TraceAdapterModes(adapter);
    }
    if (CreateDeviceWithFallback(adapter) != 0) return -1;
    if (GpuGetBackBuffer(g_lpD3DDevice, &g_lpBackBuffer) != GpuResult::Ok) {
        ShowMessageBox(Sj(u8"エラー"), Sj(u8"バックバッファサーフェス取得に失敗しました。"));
        return -1;
    }
    if (GpuCreateOffscreenPlainSurface(g_lpD3DDevice, static_cast<uint32_t>(g_deviceWidth),
                                       static_cast<uint32_t>(g_deviceHeight), GpuFormat::A8R8G8B8,
                                       GpuPool::SystemMem, &g_readbackSurface) != GpuResult::Ok) {
        ShowMessageBox(Sj(u8"エラー"), Sj(u8"オフスクリーンサーフェスを生成できませんでした。"));
        return -1;
    }
    return 0;
}

int CheckDeviceCaps() {
    if (g_deviceCapsChecked) return 0;
    // Set before the result is known, so only the first call can return 1. Later calls return 0 at
    // once until ResetGpuOnceChecks clears the flag.
    g_deviceCapsChecked = true;
    DebugTrace("D3D", "texture memory %u", GpuAvailableTextureMem(g_lpD3DDevice));
    GpuCaps caps;
    // A failed query is judged by a default-built GpuCaps, not by whatever the call may have left
    // in the structure.
    if (GpuGetDeviceCaps(g_lpD3DDevice, caps) != GpuResult::Ok) caps = GpuCaps{};
    g_maxTextureWidth = static_cast<int32_t>(caps.mMaxTextureWidth);
    g_maxTextureHeight = static_cast<int32_t>(caps.mMaxTextureHeight);
    // The high byte is the major version and the low byte the minor one: 0x0200 gives 20 and
    // 0x0104 gives 14. Values between two steps round down, so 0x0201 also gives 20, and anything
    // below 0x0100 gives 0.
    const uint32_t v = caps.mPixelShaderVersion;
    const int shader = v >= 0x0300 ? 30 : v >= 0x0200 ? 20 : v >= 0x0104 ? 14 : v >= 0x0103 ? 13
                       : v >= 0x0102 ? 12 : v >= 0x0101 ? 11 : v >= 0x0100 ? 10 : 0;
    DebugTrace("D3D", "pixel shader %d", shader);
    if (shader < 20) {
        ShowMessageBox(
            Sj(u8"環境チェック"),
            Sj(u8"ビデオカードにピクセルシェーダ 2.0以降 が実装されていません。\r\n"
               u8"ビデオカードが推奨スペック(※DirectX9.0 に対応したAGP/PCI-E接続ビデオカード、もしくはチップセット)を\r\n"
               u8"満たしていない可能性があります。\r\n\r\n"
               u8"[エンジン設定.exe]を起動して頂き、ゲーム画面の描画方法の項目を【 CPU(バイリニア) 】にセットして\r\n"
               u8"起動し直していただければ動作いたします。"));
        return 1;
    }
    return 0;
}

// Builds a BMP file in memory: 54 header bytes, then 4 bytes per pixel, so 2 x 2 takes 54 + 16 =
// 70 bytes. The caller owns the block and frees it with std::free. Returns null for a size of zero
// or less, a total past 32 bits, or a failed allocation; outSize is then left untouched.
uint8_t* BuildSolidBmp(int32_t width, int32_t height, uint32_t colour, uint32_t* outSize) {
    if (width <= 0 || height <= 0) return nullptr;
    // Worked out in 64 bits, so a huge size meets the limit below instead of wrapping: 40000 x
    // 40000 x 4 is 6,400,000,000, above the 4,294,967,295 that the header's size field can hold.
    const uint64_t pixels = uint64_t{static_cast<uint32_t>(width)} * static_cast<uint32_t>(height) * 4;
    const uint64_t total = 54 + pixels;
    if (total > UINT32_MAX) return nullptr;
    auto* bmp = static_cast<uint8_t*>(std::calloc(1, static_cast<size_t>(total)));
    if (!bmp) return nullptr;
    // Writes the low n bytes of v, lowest first, as BMP requires. The colour 0xFF000000 is stored
    // as 00 00 00 FF, which is B, G, R, A.
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bmp[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put(2, static_cast<uint32_t>(total), 4);
    // Pixels start at byte 54, after a 14-byte file header and a 40-byte info header. Fields not
    // written stay zero from calloc, and a zero compression field means plain uncompressed rows.
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, static_cast<uint32_t>(width), 4);
    put(22, static_cast<uint32_t>(height), 4);
    put(26, 1, 2);
    put(28, 32, 2);
    // Colour 0 needs no pass, because calloc has already zeroed the pixels.
    if (colour != 0) {
        for (uint64_t i = 0; i < pixels / 4; ++i) put(54 + static_cast<size_t>(i) * 4, colour, 4);
    }
    if (outSize) *outSize = static_cast<uint32_t>(total);
    return bmp;
}

namespace {

// A game-size texture of one colour, or null after its box.
GpuTexture* SolidTexture(uint32_t colour, const char* failure) {
    uint32_t size = 0;
    uint8_t* bmp = BuildSolidBmp(g_deviceWidth, g_deviceHeight, colour, &size);
    GpuTexture* t = nullptr;
    // A null image ends the test before the texture call, so both kinds of failure share the one
    // message box.
    if (!bmp || GpuCreateTextureFromBmp(g_lpD3DDevice, std::span<const uint8_t>(bmp, size), TextureFormat(),
                                        GpuPool::Default, &t) != GpuResult::Ok) {
        t = nullptr;
        ShowMessageBox("", failure);
    }
    // std::free accepts null, so this line also serves a failed build.
    std::free(bmp);
    return t;
}

// Makes a one-level render target of the game's size and fetches its surface. Only a failed
// texture gives false; when just the surface fails, the result is true and the surface is null.
bool RenderTexture(GpuTexture*& texture, GpuSurface*& surface) {
    if (GpuCreateTexture(g_lpD3DDevice, static_cast<uint32_t>(g_deviceWidth), static_cast<uint32_t>(g_deviceHeight),
                         1, kGpuUsageRenderTarget, TextureFormat(), GpuPool::Default, &texture) != GpuResult::Ok) {
        texture = nullptr;
        return false;
    }
    if (GpuGetSurfaceLevel(texture, 0, &surface) != GpuResult::Ok) surface = nullptr;
    return true;
}

}  // namespace

// Returns -1 only when a render texture cannot be made. A state that is refused is just traced,
// and a solid texture that fails shows its box and stays null while the start goes on.
int SetDeviceStates() {
    GpuDevice* d = g_lpD3DDevice;
    if (g_gpuLayers) {
        // Texture coordinate sets per vertex: 8 for filter 3, 4 for filter 2 and 1 for any other.
        // The vertex declaration made later has room for all 8.
        const uint32_t sets = g_presentFilter == 3 ? 8 : g_presentFilter == 2 ? 4 : 1;
        if (GpuSetFvf(d, kGpuFvfXyzRhw | kGpuFvfDiffuse | GpuFvfTexCount(sets)) != GpuResult::Ok) {
            DebugTrace("D3D", "SetFVF Error.");
        }
    }
    // With the depth test off and blending on, the order of drawing alone decides what covers
    // what. With culling off, the winding of a quad does not matter.
    const struct {
        GpuRenderState state;
        uint32_t value;
    } states[] = {
        {GpuRenderState::CullMode, kGpuCullNone},   {GpuRenderState::ZEnable, 0},
        {GpuRenderState::ZWriteEnable, 0},          {GpuRenderState::ZFunc, kGpuCmpNever},
        {GpuRenderState::Lighting, 0},              {GpuRenderState::AlphaBlendEnable, 1},
        {GpuRenderState::DitherEnable, 0},
    };
    for (const auto& s : states) {
        if (GpuSetRenderState(d, s.state, s.value) != GpuResult::Ok) DebugTrace("D3D", "SetRenderState Error.");
    }
    if (!RenderTexture(g_renderTexture, g_renderSurface)) {
        ShowMessageBox(nullptr, Sj(u8"Render テクスチャを生成できませんでした。"));
        return -1;
    }
    if (!RenderTexture(g_captureTexture, g_captureSurface)) {
        ShowMessageBox(nullptr, Sj(u8"GetSS テクスチャを生成できませんでした。"));
        return -1;
    }
    // Clamping keeps filtering at a texture's border from picking up texels of the opposite edge.
    // The two samplers match the two textures named in the effect.
    for (uint32_t sampler = 0; sampler < 2; ++sampler) {
        GpuSetSamplerState(d, sampler, GpuSamplerState::AddressU, kGpuAddressClamp);
        GpuSetSamplerState(d, sampler, GpuSamplerState::AddressV, kGpuAddressClamp);
    }
    if (g_gpuLayers) {
        g_whiteTexture = SolidTexture(0xFFFFFFFFu, "WHITETEXBUF ERROR.");
        g_blackTexture = SolidTexture(0xFF000000u, "BLACKTEXBUF ERROR.");
    }
    return 0;
}

int CreateLayerVertexDecl() {
    GpuVertexElement elements[10] = {{0, 0, GpuDeclType::Float4, GpuDeclUsage::PositionT, 0},
                                     {0, 16, GpuDeclType::Colour, GpuDeclUsage::Colour, 0}};
    for (uint8_t i = 0; i < 8; ++i) {
        // Position takes bytes 0-15 and colour 16-19, then each pair of floats takes 8 bytes: set
        // 0 starts at 20 and set 7 at 76, which makes a vertex of 84 bytes. Code that fills
        // vertices has to keep this layout.
        elements[2 + i] = {0, static_cast<uint16_t>(20 + 8 * i), GpuDeclType::Float2, GpuDeclUsage::TexCoord, i};
    }
    if (GpuCreateVertexDeclaration(g_lpD3DDevice, elements, &g_layerVertexDecl) != GpuResult::Ok) {
        g_layerVertexDecl = nullptr;
        ShowMessageBox("", Sj(u8"CreateVertexDeclaration エラー."));
        return 1;
    }
    if (GpuSetVertexDeclaration(g_lpD3DDevice, g_layerVertexDecl) != GpuResult::Ok) {
        DebugTrace("D3D", "SetVertexDeclaration Error.");
    }
    return 0;
}

// Creates the effect, finds its technique and selects it, each step using the result of the last.
// If a later step fails, g_lpEffect stays set and InitDirect3D releases it with the rest.
int CreateEffect() {
    if (GpuCreateEffect(g_lpD3DDevice, kLayerEffect, &g_lpEffect) != GpuResult::Ok) {
        g_lpEffect = nullptr;
        ShowMessageBox("", Sj(u8"[エラー] Shader Init Error."));
        return -1;
    }
    g_effectTechnique = GpuEffectTechniqueByName(g_lpEffect, "TK_ShaderTest1");
    if (g_effectTechnique == 0) {
        ShowMessageBox("", Sj(u8"指定されたテクニック名が見つかりませんでした。"));
        return -1;
    }
    if (GpuEffectSetTechnique(g_lpEffect, g_effectTechnique) != GpuResult::Ok) {
        ShowMessageBox("", Sj(u8"指定されたテクニックが設定できませんでした。"));
        return -1;
    }
    return 0;
}

namespace {

// Nothing half-built stays behind a failed start: the players first (they
// draw with the device), then every device object.
int AbandonDevice(int result) {
    if (g_emoteAvailable) g_gpuEmoteHooks.ReleaseEmotePlayers();
    ReleaseDirect3D();
    return result;
}

}  // namespace

// Returns 0 on success. Failed render textures give -1, while a failed device, capability check or
// effect gives 1, so callers should test for nonzero and not for a sign.
int InitDirect3D() {
    if (CreateDirect3DDevice() != 0) return AbandonDevice(1);
    if (g_emoteAvailable) {
        g_gpuEmoteHooks.ResetEmoteTransforms();
        // Needs the finished device, so it comes after creation; the result is not looked at.
        g_gpuEmoteHooks.InitEmoteDriver(g_lpD3DDevice);
    }
    if (CheckDeviceCaps() == 1) return AbandonDevice(1);
    if (SetDeviceStates() != 0) return AbandonDevice(-1);
    // Not fatal: on failure g_layerVertexDecl stays null and the start goes on.
    CreateLayerVertexDecl();
    if (CreateEffect() != 0) return AbandonDevice(1);
    return 0;
}

// Drops the solid textures even without a main window, then walks the direct children of the
// window's layer set. Groups are handed to ReuploadTreeTextures, other nodes are handled here.
void ReleaseLayerTextures() {
    ReleaseAndClear(g_whiteTexture);
    ReleaseAndClear(g_blackTexture);
    const WindowRecord* w = MainWindow();
    if (!w || !w->mLayerSet) return;
    for (ObjectNode* child = w->mLayerSet->mFirstChild; child; child = child->mNext) {
        if (child->mIsGroup) {
            ReuploadTreeTextures(child, 1);
            continue;
        }
        auto* cg = static_cast<CGRecord*>(child->mPayload);
        // A node without a record, or with texture state 0, is passed over.
        if (!cg || cg->mTexState == 0) continue;
        if (!cg->mPixels) break;
        ReleaseCgTextures(cg);
    }
}

// Can be called at any stage of a start, since null handles are skipped. Whatever was made from
// the device goes before the device, and the device before the instance.
void ReleaseDirect3D() {
    if (g_gpuLayers) ReleaseLayerTextures();
    ReleaseAndClear(g_lpEffect);
    g_effectTechnique = 0;
    ReleaseAndClear(g_layerVertexDecl);
    // The render textures go too, so no object outlives its device.
    ReleaseAndClear(g_renderSurface);
    ReleaseAndClear(g_renderTexture);
    ReleaseAndClear(g_captureSurface);
    ReleaseAndClear(g_captureTexture);
    // Already null if ReleaseLayerTextures ran above. This covers textures made before g_gpuLayers
    // was switched off.
    ReleaseAndClear(g_whiteTexture);
    ReleaseAndClear(g_blackTexture);
    ReleaseAndClear(g_lpBackBuffer);
    ReleaseAndClear(g_readbackSurface);
    ReleaseAndClear(g_lpD3DDevice);
    ReleaseAndClear(g_lpD3D);
}

void ClearRenderTarget() {
    // Clears the colour target alone to 0, so the depth value 1.0 and stencil value 0 are not
    // used.
    if (GpuClear(g_lpD3DDevice, kGpuClearTarget, 0, 1.0f, 0) != GpuResult::Ok) DebugTrace("D3D", "Clear Error.");
}

// Only changes settings and frees nothing. ReleaseDirect3D visits the layer textures only while
// g_gpuLayers is set, so a release meant to include them has to come before this call.
void FallBackToCpuDrawing() {
    g_presentFilter = 0;
    g_cpuBilinear = 1;
    g_gpuLayers = 0;
}

// Returns the once-only flags and texture limits to their start values, so the next InitDirect3D
// lists the modes and checks the capabilities again.
void ResetGpuOnceChecks() {
    g_adapterModesListed = false;
    g_deviceCapsChecked = false;
    g_maxTextureWidth = g_maxTextureHeight = 256;
}
