// The GPU interface: the small fixed-function 3D device the layer path draws
// with. One device draws pre-transformed triangle strips of textured quads
// into a render target through two texture stages (or one effect pass) and
// the frame-buffer blend, and reads the result back into system memory.
//
// The one back end is a software device (src/platform/soft/): plain C++,
// deterministic, the same bytes on every host. Its conventions:
// - pixel centres lie at integer coordinates, texel centres at (i + 0.5) / w,
//   so a quad from -0.5 to w - 0.5 with u from 0 to 1 maps texels 1:1;
// - a top-left fill rule: a pixel centre on a triangle's top or left edge is
//   inside, on its right or bottom edge outside, so two triangles sharing an
//   edge cover each pixel once;
// - colours are 8-bit; a product of two channels is rounded to nearest
//   (a * b / 255), bilinear weights are 1/256 steps rounded to nearest;
// - a stage 0 or effect texture that is not bound samples as opaque black; a
//   later stage whose operation reads its unbound texture passes the current
//   value on unchanged; every stage samples at the first coordinate set;
// - culling and depth are not drawn: every triangle is drawn in order.
//
// Objects are reference counted; every Create and Get hands out one
// reference that GpuRelease gives back. A resource keeps its device's memory
// alive, never the device itself: releasing the device's last reference
// unbinds everything and makes later calls on its resources fail.
//
// Calls come from one thread at a time (the thread that runs frames).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace plat {

enum class GpuResult {
    Ok,
    InvalidCall,     // bad argument or call in the wrong state
    OutOfMemory,
    DeviceLost,      // lost and cannot be reset yet
    DeviceNotReset,  // lost and may be made again now
    NotAvailable,    // no such device on this host
};

enum class GpuFormat : uint8_t { A8R8G8B8, A4R4G4B4, X8R8G8B8 };
enum class GpuPool : uint8_t { Default, SystemMem };
constexpr uint32_t kGpuUsageRenderTarget = 1;
constexpr uint32_t kGpuLockDiscard = 1;
constexpr uint32_t kGpuClearTarget = 1;

struct GpuInstance;
struct GpuDevice;
struct GpuTexture;
struct GpuSurface;
struct GpuEffect;
struct GpuVertexDecl;
struct GpuPixelShader;  // none are made; only "no pixel shader" is set

void GpuRelease(GpuInstance* object);
void GpuRelease(GpuDevice* object);
void GpuRelease(GpuTexture* object);
void GpuRelease(GpuSurface* object);
void GpuRelease(GpuEffect* object);
void GpuRelease(GpuVertexDecl* object);

// --- the instance: adapters, display modes, devices ---------------------------------
struct GpuDisplayMode {
    uint32_t mWidth = 0, mHeight = 0, mRefreshRate = 0;
    GpuFormat mFormat = GpuFormat::X8R8G8B8;
};
enum class GpuVertexProcessing : uint8_t { Hardware, Mixed, Software };
struct GpuPresentParams {
    uint32_t mBackBufferWidth = 0, mBackBufferHeight = 0;
    GpuFormat mBackBufferFormat = GpuFormat::A8R8G8B8;
    uint32_t mBackBufferCount = 0;
    uint32_t mMultiSampleType = 0, mMultiSampleQuality = 0;
    bool mSwapCopy = true;          // the back buffer keeps its content
    const void* mDeviceWindow = nullptr;
    bool mWindowed = true;
    bool mAutoDepthStencil = false;
    uint32_t mFlags = 0;
    uint32_t mRefreshRate = 0;
    bool mPresentImmediate = true;
};
struct GpuCaps {
    uint32_t mMaxTextureWidth = 0, mMaxTextureHeight = 0;
    uint32_t mPixelShaderVersion = 0;  // major * 256 + minor
};

// `sdkVersion` is the interface version the caller was built for.
GpuResult GpuCreateInstance(uint32_t sdkVersion, GpuInstance** out);
uint32_t GpuAdapterCount(GpuInstance* instance);
GpuResult GpuGetAdapterDisplayMode(GpuInstance* instance, uint32_t adapter, GpuDisplayMode& mode);
// The display modes of one format an adapter offers (the software device
// offers its desktop mode in X8R8G8B8 and A8R8G8B8 only).
uint32_t GpuAdapterModeCount(GpuInstance* instance, uint32_t adapter, GpuFormat format);
GpuResult GpuEnumAdapterMode(GpuInstance* instance, uint32_t adapter, GpuFormat format, uint32_t index,
                             GpuDisplayMode& mode);
GpuResult GpuCreateDevice(GpuInstance* instance, uint32_t adapter, GpuVertexProcessing processing,
                          const GpuPresentParams& params, GpuDevice** out);

// --- the device --------------------------------------------------------------------
GpuResult GpuGetDeviceCaps(GpuDevice* device, GpuCaps& caps);
uint32_t GpuAvailableTextureMem(GpuDevice* device);
// Ok, DeviceLost or DeviceNotReset.
GpuResult GpuTestCooperativeLevel(GpuDevice* device);
GpuResult GpuGetBackBuffer(GpuDevice* device, GpuSurface** out);
GpuResult GpuCreateOffscreenPlainSurface(GpuDevice* device, uint32_t width, uint32_t height, GpuFormat format,
                                         GpuPool pool, GpuSurface** out);
// One level only; render targets live in the default pool.
GpuResult GpuCreateTexture(GpuDevice* device, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                           GpuFormat format, GpuPool pool, GpuTexture** out);
GpuResult GpuGetSurfaceLevel(GpuTexture* texture, uint32_t level, GpuSurface** out);
void GpuTextureSize(const GpuTexture* texture, uint32_t& width, uint32_t& height);

struct GpuLockedRect {
    int32_t mPitch = 0;  // bytes from one row to the next
    uint8_t* mBits = nullptr;
};
// System-memory surfaces only, the whole surface, one lock at a time.
GpuResult GpuLockRect(GpuSurface* surface, GpuLockedRect& locked, uint32_t flags);
GpuResult GpuUnlockRect(GpuSurface* surface);
// A system-memory surface into a default-pool surface of the same size and
// format.
GpuResult GpuUpdateSurface(GpuDevice* device, GpuSurface* source, GpuSurface* destination);
// A render target into a system-memory surface of the same size; a target
// of another format is converted.
GpuResult GpuGetRenderTargetData(GpuDevice* device, GpuSurface* target, GpuSurface* destination);
GpuResult GpuSetRenderTarget(GpuDevice* device, uint32_t index, GpuSurface* target);
// The current render target only (kGpuClearTarget); colour as 0xAARRGGBB.
GpuResult GpuClear(GpuDevice* device, uint32_t flags, uint32_t colour, float z, uint32_t stencil);
GpuResult GpuBeginScene(GpuDevice* device);
GpuResult GpuEndScene(GpuDevice* device);

enum class GpuRenderState : uint8_t {
    CullMode, ZEnable, ZWriteEnable, ZFunc, Lighting, AlphaBlendEnable, DitherEnable,
    SrcBlend, DestBlend, BlendOp, TextureFactor,
};
enum : uint32_t { kGpuCullNone = 1, kGpuCullCw = 2, kGpuCullCcw = 3 };
enum : uint32_t { kGpuCmpNever = 1, kGpuCmpAlways = 8 };
enum : uint32_t {
    kGpuBlendZero = 1, kGpuBlendOne, kGpuBlendSrcColor, kGpuBlendInvSrcColor, kGpuBlendSrcAlpha,
    kGpuBlendInvSrcAlpha, kGpuBlendDestAlpha, kGpuBlendInvDestAlpha, kGpuBlendDestColor, kGpuBlendInvDestColor,
};
enum : uint32_t { kGpuBlendOpAdd = 1, kGpuBlendOpSubtract, kGpuBlendOpRevSubtract, kGpuBlendOpMin, kGpuBlendOpMax };
GpuResult GpuSetRenderState(GpuDevice* device, GpuRenderState state, uint32_t value);

enum class GpuSamplerState : uint8_t { AddressU, AddressV, MagFilter, MinFilter, MipFilter };
enum : uint32_t { kGpuAddressWrap = 1, kGpuAddressClamp = 3 };
// Anisotropic filtering samples as linear.
enum : uint32_t { kGpuFilterNone = 0, kGpuFilterPoint, kGpuFilterLinear, kGpuFilterAnisotropic };
constexpr uint32_t kGpuSamplers = 3;  // one per stage
GpuResult GpuSetSamplerState(GpuDevice* device, uint32_t sampler, GpuSamplerState state, uint32_t value);

enum class GpuStageState : uint8_t { ColorOp, ColorArg1, ColorArg2, AlphaOp, AlphaArg1, AlphaArg2 };
enum : uint32_t {
    kGpuTexOpDisable = 1, kGpuTexOpSelectArg1, kGpuTexOpSelectArg2, kGpuTexOpModulate, kGpuTexOpBlendCurrentAlpha,
};
enum : uint32_t { kGpuArgDiffuse = 0, kGpuArgCurrent = 1, kGpuArgTexture = 2, kGpuArgTFactor = 3 };
constexpr uint32_t kGpuStages = 3;
GpuResult GpuSetTextureStageState(GpuDevice* device, uint32_t stage, GpuStageState state, uint32_t value);
GpuResult GpuSetTexture(GpuDevice* device, uint32_t stage, GpuTexture* texture);
GpuResult GpuSetPixelShader(GpuDevice* device, GpuPixelShader* shader);

// Vertex formats are accepted and checked against the one layout drawn:
// x, y, z, rhw at 0, the diffuse colour at 16 and u, v at 20.
constexpr uint32_t kGpuFvfXyzRhw = 0x004, kGpuFvfDiffuse = 0x040;
constexpr uint32_t GpuFvfTexCount(uint32_t n) { return n << 8; }
GpuResult GpuSetFvf(GpuDevice* device, uint32_t fvf);
enum class GpuDeclType : uint8_t { Float2, Float4, Colour };
enum class GpuDeclUsage : uint8_t { PositionT, Colour, TexCoord };
struct GpuVertexElement {
    uint16_t mStream;
    uint16_t mOffset;
    GpuDeclType mType;
    GpuDeclUsage mUsage;
    uint8_t mUsageIndex;
};
GpuResult GpuCreateVertexDeclaration(GpuDevice* device, std::span<const GpuVertexElement> elements,
                                     GpuVertexDecl** out);
GpuResult GpuSetVertexDeclaration(GpuDevice* device, GpuVertexDecl* declaration);

struct GpuMatrix {
    float m[4][4];
};
enum class GpuTransform : uint8_t { World, View, Projection };
// Stored for the code that draws with its own transforms; the layer quads
// are pre-transformed.
GpuResult GpuSetTransform(GpuDevice* device, GpuTransform which, const GpuMatrix& matrix);
GpuResult GpuGetTransform(GpuDevice* device, GpuTransform which, GpuMatrix& matrix);

enum class GpuPrimitive : uint8_t { TriangleStrip };
// Pre-transformed vertices (rhw 1: affine interpolation) of at least 28
// bytes each: float x, y, z, rhw; 32-bit diffuse 0xAARRGGBB; float u, v.
GpuResult GpuDrawPrimitiveUp(GpuDevice* device, GpuPrimitive type, uint32_t primitives, const void* vertices,
                             uint32_t stride);

// --- the effect: one technique of per-pixel programs with named parameters ----------
// The device knows the programs; an effect names them and their parameters.
enum class GpuPassProgram : uint8_t {
    // colour and alpha = T1 * (1 - fade) + T2 * fade; alpha *= alphaValue
    CrossFade,
    // colour = T1; alpha = T1.a * saturate((fade - 0.5 * T2.r) * fade2) * alphaValue
    RuleTransition,
};
struct GpuEffectDesc {
    const char* mTechnique;
    // Parameter names: the two textures (sampled linear and clamped, no
    // mipmaps) and the three floats.
    const char* mTexture1;
    const char* mTexture2;
    const char* mAlphaValue;
    const char* mFade;
    const char* mFade2;
    std::span<const GpuPassProgram> mPasses;
};
GpuResult GpuCreateEffect(GpuDevice* device, const GpuEffectDesc& desc, GpuEffect** out);
// 0 when the effect has no technique of that name.
uint32_t GpuEffectTechniqueByName(GpuEffect* effect, const char* name);
GpuResult GpuEffectSetTechnique(GpuEffect* effect, uint32_t technique);
GpuResult GpuEffectBegin(GpuEffect* effect, uint32_t* passes, uint32_t flags);
// A pass may begin while another is open (it replaces it).
GpuResult GpuEffectBeginPass(GpuEffect* effect, uint32_t pass);
GpuResult GpuEffectEndPass(GpuEffect* effect);
GpuResult GpuEffectEnd(GpuEffect* effect);
GpuResult GpuEffectSetTexture(GpuEffect* effect, const char* name, GpuTexture* texture);
GpuResult GpuEffectSetFloat(GpuEffect* effect, const char* name, float value);
// Parameters set inside a pass reach the draws after this.
GpuResult GpuEffectCommitChanges(GpuEffect* effect);

// --- helpers: surface conversion, matrices and solid images ---------------------------
constexpr uint32_t kGpuFilterBox = 5, kGpuFilterDitherDiffusion = 0x80000;
// Same-size copy with format conversion; to A4R4G4B4 each channel rounds to
// the nearest of 16 levels, or with kGpuFilterDitherDiffusion carries the
// error on to the neighbours (Floyd-Steinberg).
GpuResult GpuLoadSurfaceFromSurface(GpuSurface* destination, GpuSurface* source, uint32_t filter);
// A texture from an in-memory BMP file of 32-bit uncompressed pixels, sized
// from the file.
GpuResult GpuCreateTextureFromBmp(GpuDevice* device, std::span<const uint8_t> file, GpuFormat format,
                                  GpuPool pool, GpuTexture** out);

struct GpuVector3 {
    float x, y, z;
};
// Row vectors: a point p becomes p * M.
GpuMatrix GpuMatrixIdentity();
GpuMatrix GpuMatrixMultiply(const GpuMatrix& a, const GpuMatrix& b);
GpuMatrix GpuMatrixRotationZ(float angle);
// Roll about z first, then pitch about x, then yaw about y (radians).
GpuMatrix GpuMatrixRotationYawPitchRoll(float yaw, float pitch, float roll);
// A left-handed view from `eye` looking at `at`.
GpuMatrix GpuMatrixLookAtLH(const GpuVector3& eye, const GpuVector3& at, const GpuVector3& up);
GpuVector3 GpuTransformCoord(const GpuVector3& p, const GpuMatrix& m);

}  // namespace plat
