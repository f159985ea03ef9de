// The software GPU device against hand-computed pixels: the pixel-centre
// convention, the fill rule, sampling, the stage operations, every blend
// factor and operation, the effect passes, conversions, and object lifetimes
// with failures and device loss.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/gpu.h"
#include "platform/soft/gpu_soft_spans.h"
#include "platform/soft/gpu_soft_test_controls.h"

namespace {

using namespace plat;

// Vertices are handed to the draw call as raw memory with sizeof(Vtx) as the stride, so the field
// order is the layout: position and rhw at byte 0, colour at 16, u and v at 20, 28 bytes in all.
// The drawing tests set no vertex format and rely on the device reading this layout from the
// start.
struct Vtx {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
};

// One device with a w x h render-target texture bound as target 0.
class SoftGpu : public ::testing::Test {
protected:
    // Tests that need another size call Drop and then Make with their own.
    void SetUp() override { Make(8, 8); }
    // The live-object count is only meaningful once the fixture's own objects are gone, so Drop
    // comes first. A test that forgets to release a texture fails here. The controls are reset
    // last, so a planned fault, a device limit or forced plain drawing does not leak into the next
    // test.
    void TearDown() override {
        Drop();
        EXPECT_EQ(SoftGpuLiveObjects(), 0);
        ResetSoftGpuControls();
    }
    // Builds instance, device, target and read-back surface in the order they depend on each
    // other. An ASSERT leaves only this function, not the calling test. The read-back surface must
    // have the target's size, since GpuGetRenderTargetData refuses a different one.
    void Make(uint32_t w, uint32_t h) {
        ASSERT_EQ(GpuCreateInstance(32, &mInstance), GpuResult::Ok);
        GpuPresentParams p;
        p.mBackBufferWidth = w;
        p.mBackBufferHeight = h;
        ASSERT_EQ(GpuCreateDevice(mInstance, 0, GpuVertexProcessing::Software, p, &mDevice), GpuResult::Ok);
        ASSERT_EQ(GpuGetBackBuffer(mDevice, &mTarget), GpuResult::Ok);
        ASSERT_EQ(GpuCreateOffscreenPlainSurface(mDevice, w, h, GpuFormat::A8R8G8B8, GpuPool::SystemMem, &mRead),
                  GpuResult::Ok);
        mW = w;
        mH = h;
    }
    // Clearing the pointers lets Drop run again after a test has called it or has released some
    // objects itself: the second run passes null instead of releasing twice.
    void Drop() {
        GpuRelease(mRead);
        GpuRelease(mTarget);
        GpuRelease(mDevice);
        GpuRelease(mInstance);
        mRead = mTarget = nullptr;
        mDevice = nullptr;
        mInstance = nullptr;
    }
    // A default-pool texture filled with B, G, R, A pixels.
    GpuTexture* Texture(uint32_t w, uint32_t h, const std::vector<uint32_t>& argb,
                        GpuFormat format = GpuFormat::A8R8G8B8) {
        // The texture lies in the default pool, which cannot be locked, so the pixels are first
        // written to a system-memory surface and copied over from there. The argb values hold w *
        // h pixels, top row first, and the caller owns the returned texture.
        GpuSurface* staging = nullptr;
        EXPECT_EQ(GpuCreateOffscreenPlainSurface(mDevice, w, h, GpuFormat::A8R8G8B8, GpuPool::SystemMem, &staging),
                  GpuResult::Ok);
        GpuLockedRect l;
        EXPECT_EQ(GpuLockRect(staging, l, kGpuLockDiscard), GpuResult::Ok);
        // Copied row by row because the pitch is in bytes and may be larger than w * 4.
        for (uint32_t y = 0; y < h; ++y) std::memcpy(l.mBits + y * l.mPitch, &argb[y * w], w * 4);
        EXPECT_EQ(GpuUnlockRect(staging), GpuResult::Ok);
        GpuTexture* t = nullptr;
        EXPECT_EQ(GpuCreateTexture(mDevice, w, h, 1, kGpuUsageRenderTarget, format, GpuPool::Default, &t),
                  GpuResult::Ok);
        GpuSurface* level = nullptr;
        EXPECT_EQ(GpuGetSurfaceLevel(t, 0, &level), GpuResult::Ok);
        // GpuUpdateSurface serves the case where both formats agree. Any other format goes through
        // GpuLoadSurfaceFromSurface, which converts the 8-bit pixels on the way.
        if (format == GpuFormat::A8R8G8B8) EXPECT_EQ(GpuUpdateSurface(mDevice, staging, level), GpuResult::Ok);
        else EXPECT_EQ(GpuLoadSurfaceFromSurface(level, staging, kGpuFilterBox), GpuResult::Ok);
        GpuRelease(level);
        GpuRelease(staging);
        return t;
    }
    // Sets the whole colour and alpha formula of one stage. States stay on the device until set
    // again, so a test that changes stage 1 must set it for each of its cases.
    void Stage(uint32_t stage, uint32_t colourOp, uint32_t c1, uint32_t c2, uint32_t alphaOp, uint32_t a1,
               uint32_t a2) {
        GpuSetTextureStageState(mDevice, stage, GpuStageState::ColorOp, colourOp);
        GpuSetTextureStageState(mDevice, stage, GpuStageState::ColorArg1, c1);
        GpuSetTextureStageState(mDevice, stage, GpuStageState::ColorArg2, c2);
        GpuSetTextureStageState(mDevice, stage, GpuStageState::AlphaOp, alphaOp);
        GpuSetTextureStageState(mDevice, stage, GpuStageState::AlphaArg1, a1);
        GpuSetTextureStageState(mDevice, stage, GpuStageState::AlphaArg2, a2);
    }
    // Also switches blending on, and it stays on for later draws until a test turns
    // AlphaBlendEnable off.
    void Blend(uint32_t src, uint32_t dst, uint32_t op) {
        GpuSetRenderState(mDevice, GpuRenderState::AlphaBlendEnable, 1);
        GpuSetRenderState(mDevice, GpuRenderState::SrcBlend, src);
        GpuSetRenderState(mDevice, GpuRenderState::DestBlend, dst);
        GpuSetRenderState(mDevice, GpuRenderState::BlendOp, op);
    }
    // Uses one filter for enlarging and shrinking and one address mode for both axes, so the
    // result does not depend on which way a quad is scaled.
    void Filter(uint32_t sampler, uint32_t filter, uint32_t address) {
        GpuSetSamplerState(mDevice, sampler, GpuSamplerState::MagFilter, filter);
        GpuSetSamplerState(mDevice, sampler, GpuSamplerState::MinFilter, filter);
        GpuSetSamplerState(mDevice, sampler, GpuSamplerState::AddressU, address);
        GpuSetSamplerState(mDevice, sampler, GpuSamplerState::AddressV, address);
    }
    // The quad x0..x1, y0..y1 with u, v from u0, v0 to u1, v1, as a strip.
    GpuResult Quad(float x0, float y0, float x1, float y1, uint32_t colour, float u0 = 0, float v0 = 0, float u1 = 1,
                   float v1 = 1) {
        // The order is bottom left, bottom right, top left, top right, with y growing downwards.
        // The strip's two triangles therefore share the diagonal from (x0, y0) to (x1, y1). With z
        // 0 and rhw 1 the positions are plain pixel coordinates.
        const Vtx v[4] = {{x0, y1, 0, 1, colour, u0, v1},
                          {x1, y1, 0, 1, colour, u1, v1},
                          {x0, y0, 0, 1, colour, u0, v0},
                          {x1, y0, 0, 1, colour, u1, v0}};
        // The scene calls must succeed even when the draw is meant to fail, as on a lost device.
        // Only the draw's result goes back to the caller, and the scene is closed either way.
        EXPECT_EQ(GpuBeginScene(mDevice), GpuResult::Ok);
        GpuResult r = GpuDrawPrimitiveUp(mDevice, GpuPrimitive::TriangleStrip, 2, v, sizeof(Vtx));
        EXPECT_EQ(GpuEndScene(mDevice), GpuResult::Ok);
        return r;
    }
    // The target itself cannot be locked, so it is copied to mRead first. The result is packed
    // without pitch: pixel (x, y) is at index y * mW + x.
    std::vector<uint32_t> ReadBack() {
        EXPECT_EQ(GpuGetRenderTargetData(mDevice, mTarget, mRead), GpuResult::Ok);
        GpuLockedRect l;
        EXPECT_EQ(GpuLockRect(mRead, l, 0), GpuResult::Ok);
        std::vector<uint32_t> out(mW * mH);
        for (uint32_t y = 0; y < mH; ++y) std::memcpy(&out[y * mW], l.mBits + y * l.mPitch, mW * 4);
        GpuUnlockRect(mRead);
        return out;
    }
    GpuInstance* mInstance = nullptr;
    GpuDevice* mDevice = nullptr;
    GpuSurface* mTarget = nullptr;
    GpuSurface* mRead = nullptr;
    // Set by Make once all objects exist; ReadBack takes its row length and row count from them.
    uint32_t mW = 0, mH = 0;
};

constexpr uint32_t kDiffuse = kGpuArgDiffuse, kTexture = kGpuArgTexture, kCurrent = kGpuArgCurrent;

// Texels land on pixels one to one when the quad's edges lie half a pixel
// outside the pixel centres, with linear filtering and with point sampling.
TEST_F(SoftGpu, QuadAtHalfPixelOffsetsReproducesItsTexture) {
    std::vector<uint32_t> texels(8 * 8);
    // Multiplying by an odd number and mixing in the index gives each texel a different value, so
    // a shifted, repeated or swapped texel shows up in the comparison.
    for (uint32_t i = 0; i < texels.size(); ++i) texels[i] = 0x01000193u * (i + 7) ^ (i << 13);
    GpuTexture* t = Texture(8, 8, texels);
    Stage(0, kGpuTexOpSelectArg1, kTexture, kCurrent, kGpuTexOpSelectArg1, kTexture, kCurrent);
    GpuSetTexture(mDevice, 0, t);
    for (uint32_t filter : {kGpuFilterLinear, kGpuFilterPoint}) {
        Filter(0, filter, kGpuAddressClamp);
        GpuClear(mDevice, kGpuClearTarget, 0, 1, 0);
        // Eight pixels span u from 0 to 1, starting at -0.5, so pixel x gets u = (x + 0.5) / 8,
        // which is exactly the centre of texel x. A linear filter then gives its neighbour weight
        // 0 and must agree with point sampling. The vertex colour is 0 and would show if it leaked
        // in.
        ASSERT_EQ(Quad(-0.5f, -0.5f, 7.5f, 7.5f, 0), GpuResult::Ok);
        EXPECT_EQ(ReadBack(), texels) << "filter " << filter;
    }
    GpuSetTexture(mDevice, 0, nullptr);
    GpuRelease(t);
}

// Two triangles sharing a diagonal through pixel centres, added onto black:
// every covered pixel is drawn once; pixel centres on the left and top edges
// are in, on the right and bottom edges out.
TEST_F(SoftGpu, TopLeftFillRuleCoversSharedEdgesOnce) {
    Stage(0, kGpuTexOpSelectArg1, kDiffuse, kCurrent, kGpuTexOpSelectArg1, kDiffuse, kCurrent);
    // Adding makes the number of draws visible: a pixel covered once holds 0x01010101, and one
    // covered by both triangles would hold 0x02020202.
    Blend(kGpuBlendOne, kGpuBlendOne, kGpuBlendOpAdd);
    GpuClear(mDevice, kGpuClearTarget, 0, 1, 0);
    ASSERT_EQ(Quad(1, 1, 5, 5, 0x01010101), GpuResult::Ok);
    const std::vector<uint32_t> px = ReadBack();
    for (uint32_t y = 0; y < 8; ++y) {
        for (uint32_t x = 0; x < 8; ++x) {
            // Pixel centres lie on whole coordinates, so a quad from 1 to 5 has centres exactly on
            // all four edges. Columns and rows 1 to 4 are in and 5 is out, which gives 16 pixels.
            // The centres (1,1) to (4,4) also lie on the shared diagonal and must go to just one
            // of the triangles.
            const bool in = x >= 1 && x < 5 && y >= 1 && y < 5;
            EXPECT_EQ(px[y * 8 + x], in ? 0x01010101u : 0u) << x << "," << y;
        }
    }
    // A strip of three triangles that fans from one corner: shared edges
    // at odd slopes still cover each pixel once.
    GpuClear(mDevice, kGpuClearTarget, 0, 1, 0);
    const Vtx fan[5] = {{0.3f, 0.2f, 0, 1, 0x01010101, 0, 0},
                        {7.7f, 1.1f, 0, 1, 0x01010101, 0, 0},
                        {2.0f, 7.9f, 0, 1, 0x01010101, 0, 0},
                        {7.9f, 6.4f, 0, 1, 0x01010101, 0, 0},
                        {4.5f, 8.0f, 0, 1, 0x01010101, 0, 0}};
    GpuBeginScene(mDevice);
    ASSERT_EQ(GpuDrawPrimitiveUp(mDevice, GpuPrimitive::TriangleStrip, 3, fan, sizeof(Vtx)), GpuResult::Ok);
    GpuEndScene(mDevice);
    // This looks for double cover only. The outline is not worked out, so 0 is accepted anywhere.
    for (uint32_t p : ReadBack()) EXPECT_TRUE(p == 0 || p == 0x01010101u) << std::hex << p;
}

// A 2 x 1 texture, black then white, stretched over 4 pixels: texel centres
// fall at pixels 0.5 and 2.5; the weights are 1/256 steps.
TEST_F(SoftGpu, BilinearSamplingClampsOrWrapsAtTheBorder) {
    GpuTexture* t = Texture(2, 1, {0xFF000000u, 0xFFFFFFFFu});
    Stage(0, kGpuTexOpSelectArg1, kTexture, kCurrent, kGpuTexOpSelectArg1, kTexture, kCurrent);
    GpuSetTexture(mDevice, 0, t);
    struct Case {
        uint32_t address;
        // Pixel x samples at texel position x / 2 - 0.25, so -0.25, 0.25, 0.75 and 1.25. The inner
        // two mix to 0.25 * 255 = 64 and 0.75 * 255 = 191. The outer two fall past the border:
        // clamping repeats the edge texel and gives 0 and 255, while wrapping mixes in a quarter
        // of the opposite texel and gives 64 and 191.
        uint8_t expected[4];
    } cases[] = {{kGpuAddressClamp, {0, 64, 191, 255}}, {kGpuAddressWrap, {64, 64, 191, 191}}};
    for (const Case& c : cases) {
        Filter(0, kGpuFilterLinear, c.address);
        GpuClear(mDevice, kGpuClearTarget, 0, 1, 0);
        // One pixel high, so only the first row of the read-back matters. The texels are grey, so
        // the blue channel stands for all three.
        Quad(-0.5f, -0.5f, 3.5f, 0.5f, 0);
        const std::vector<uint32_t> px = ReadBack();
        for (int x = 0; x < 4; ++x) EXPECT_EQ(px[x] & 0xFF, c.expected[x]) << "address " << c.address << " x " << x;
    }
    GpuSetTexture(mDevice, 0, nullptr);
    GpuRelease(t);
}

// Multiplies two bytes as fractions of 255 and rounds to the nearest: Mul(0x60, 0xC0) is (96 * 192
// + 127) / 255 = 72.
uint32_t Mul(uint32_t a, uint32_t b) { return (a * b + 127) / 255; }  // exact for products of bytes

// Source (the vertex colour) over a cleared destination, one channel value
// for all four, against the textbook formula of each factor and operation.
TEST_F(SoftGpu, BlendFactorsAndOperations) {
    Stage(0, kGpuTexOpSelectArg1, kDiffuse, kCurrent, kGpuTexOpSelectArg1, kDiffuse, kCurrent);
    // Four different values, so a factor that takes the wrong side, or colour in place of alpha,
    // changes the result.
    const uint32_t s = 0x60, sa = 0xC0, d = 0x90, da = 0x30;
    // Expected values follow from s, sa, d and da. Source alpha blending gives colour 72 + 36 =
    // 108 and alpha 145 + 12 = 157. Reverse subtraction gives 144 - 72 = 72 for colour, while its
    // alpha, 48 - 145, stops at 0. The Min and Max rows use zero factors on purpose: these
    // operations compare the unscaled values, so a device that applied the factors would return 0.
    struct Case {
        uint32_t src, dst, op;
        uint32_t colour, alpha;  // expected
    } cases[] = {
        {kGpuBlendZero, kGpuBlendOne, kGpuBlendOpAdd, d, da},
        {kGpuBlendOne, kGpuBlendZero, kGpuBlendOpAdd, s, sa},
        {kGpuBlendSrcAlpha, kGpuBlendInvSrcAlpha, kGpuBlendOpAdd, Mul(s, sa) + Mul(d, 255 - sa),
         Mul(sa, sa) + Mul(da, 255 - sa)},
        {kGpuBlendSrcColor, kGpuBlendInvSrcColor, kGpuBlendOpAdd, Mul(s, s) + Mul(d, 255 - s),
         Mul(sa, sa) + Mul(da, 255 - sa)},
        {kGpuBlendInvDestColor, kGpuBlendOne, kGpuBlendOpAdd, Mul(s, 255 - d) + d, Mul(sa, 255 - da) + da},
        {kGpuBlendDestColor, kGpuBlendZero, kGpuBlendOpAdd, Mul(s, d), Mul(sa, da)},
        {kGpuBlendDestAlpha, kGpuBlendInvDestAlpha, kGpuBlendOpAdd, Mul(s, da) + Mul(d, 255 - da),
         Mul(sa, da) + Mul(da, 255 - da)},
        {kGpuBlendOne, kGpuBlendOne, kGpuBlendOpAdd, 0xF0, 0xF0},
        {kGpuBlendOne, kGpuBlendOne, kGpuBlendOpAdd + 100, 0xF0, 0xF0},  // unknown operations add
        {kGpuBlendSrcAlpha, kGpuBlendOne, kGpuBlendOpRevSubtract, d - Mul(s, sa), 0},
        {kGpuBlendOne, kGpuBlendOne, kGpuBlendOpSubtract, 0, sa - da},
        {kGpuBlendZero, kGpuBlendZero, kGpuBlendOpMin, s, da},
        {kGpuBlendZero, kGpuBlendZero, kGpuBlendOpMax, d, sa},
    };
    for (const Case& c : cases) {
        Blend(c.src, c.dst, c.op);
        // Multiplying by 0x010101 copies one byte into red, green and blue, and the alpha goes on
        // top: the destination is 0x30909090 and the source 0xC0606060. The destination must be
        // cleared again for each case because the blend overwrites it.
        GpuClear(mDevice, kGpuClearTarget, da << 24 | d * 0x010101u, 1, 0);
        Quad(-0.5f, -0.5f, 0.5f, 0.5f, sa << 24 | s * 0x010101u);
        const uint32_t p = ReadBack()[0];
        EXPECT_EQ(p & 0xFF, std::min(c.colour, 255u)) << c.src << "/" << c.dst << "/" << c.op;
        EXPECT_EQ((p >> 16) & 0xFF, std::min(c.colour, 255u));
        EXPECT_EQ(p >> 24, std::min(c.alpha, 255u)) << c.src << "/" << c.dst << "/" << c.op;
    }
    // With blending off the source is stored as it is.
    GpuSetRenderState(mDevice, GpuRenderState::AlphaBlendEnable, 0);
    Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0x12345678);
    EXPECT_EQ(ReadBack()[0], 0x12345678u);
}

// The stage operations and arguments, including a second stage whose
// texture is not bound (it passes the first stage's result on).
TEST_F(SoftGpu, TextureStagesCombineTextureDiffuseAndFactor) {
    GpuTexture* t = Texture(1, 1, {0x80C04020u});
    GpuTexture* white = Texture(1, 1, {0xFFFFFFFFu});
    GpuSetTexture(mDevice, 0, t);
    GpuSetRenderState(mDevice, GpuRenderState::TextureFactor, 0x40000000u);
    const uint32_t diffuse = 0xC0C0C0C0u;
    // Each case gives operation, first and second argument for colour and then alpha, for stage 0
    // and then stage 1, followed by stage 1's texture and the expected red and alpha. Red is
    // compared because the texel's red, 0xC0, differs from its green and blue. In the blend with
    // white, stage 0 yields red 145 and alpha 96, and stage 1 then gives (145 * 96 + 255 * 159 +
    // 127) / 255 = 214.
    struct Case {
        const char* name;
        uint32_t op0, a0, b0, aop0, aa0, ab0;
        uint32_t op1, a1, b1, aop1, aa1, ab1;
        GpuTexture* stage1;
        uint32_t r, a;  // expected red and alpha
    } cases[] = {
        {"select texture, alpha texture x factor", kGpuTexOpSelectArg1, kTexture, kCurrent, kGpuTexOpModulate, kTexture,
         kGpuArgTFactor, kGpuTexOpDisable, 0, 0, kGpuTexOpDisable, 0, 0, nullptr, 0xC0, Mul(0x80, 0x40)},
        {"modulate", kGpuTexOpModulate, kDiffuse, kTexture, kGpuTexOpModulate, kDiffuse, kTexture, kGpuTexOpDisable, 0,
         0, kGpuTexOpDisable, 0, 0, nullptr, Mul(0xC0, 0xC0), Mul(0xC0, 0x80)},
        {"blend with white by current alpha", kGpuTexOpModulate, kDiffuse, kTexture, kGpuTexOpModulate, kDiffuse,
         kTexture, kGpuTexOpBlendCurrentAlpha, kCurrent, kTexture, kGpuTexOpSelectArg1, kCurrent, kCurrent, white,
         (Mul(0xC0, 0xC0) * Mul(0xC0, 0x80) + 255 * (255 - Mul(0xC0, 0x80)) + 127) / 255, Mul(0xC0, 0x80)},
        {"unbound second stage passes on", kGpuTexOpSelectArg1, kTexture, kCurrent, kGpuTexOpSelectArg1, kTexture,
         kCurrent, kGpuTexOpSelectArg1, kTexture, kCurrent, kGpuTexOpDisable, 0, 0, nullptr, 0xC0, 0x80},
        {"select second argument", kGpuTexOpSelectArg2, kTexture, kDiffuse, kGpuTexOpSelectArg2, kTexture, kDiffuse,
         kGpuTexOpDisable, 0, 0, kGpuTexOpDisable, 0, 0, nullptr, 0xC0, 0xC0},
    };
    for (const Case& c : cases) {
        Stage(0, c.op0, c.a0, c.b0, c.aop0, c.aa0, c.ab0);
        Stage(1, c.op1, c.a1, c.b1, c.aop1, c.aa1, c.ab1);
        // Set for each case, so that null removes the white texture left from the case before.
        GpuSetTexture(mDevice, 1, c.stage1);
        GpuClear(mDevice, kGpuClearTarget, 0, 1, 0);
        Quad(-0.5f, -0.5f, 0.5f, 0.5f, diffuse);
        const uint32_t p = ReadBack()[0];
        EXPECT_EQ((p >> 16) & 0xFF, c.r) << c.name;
        EXPECT_EQ(p >> 24, c.a) << c.name;
    }
    GpuSetTexture(mDevice, 0, nullptr);
    GpuSetTexture(mDevice, 1, nullptr);
    GpuRelease(t);
    GpuRelease(white);
}

// The order is the pass index: GpuEffectBeginPass takes 0 for the cross-fade and 1 for the rule
// transition.
constexpr GpuPassProgram kPasses[] = {GpuPassProgram::CrossFade, GpuPassProgram::RuleTransition};
// Holds the technique name first and then the names by which the tests set the textures and
// numbers. Looking up any other technique gives 0, and setting an unknown parameter is refused.
const GpuEffectDesc kDesc{"Tech", "T1", "T2", "Alpha", "Fade", "Fade2", kPasses};

// The two passes replace the stages; their parameters reach the draw once
// committed; blending still applies.
TEST_F(SoftGpu, EffectPassesCrossFadeAndRuleTransition) {
    GpuTexture* a = Texture(1, 1, {0xFF2040C8u});
    // Only red varies, rising from left to right, since the rule transition reads its threshold
    // from red. The first texel is black and doubles as the second picture of the cross-fade.
    GpuTexture* rule = Texture(4, 1, {0xFF000000u, 0xFF400000u, 0xFF800000u, 0xFFFF0000u});
    GpuEffect* e = nullptr;
    ASSERT_EQ(GpuCreateEffect(mDevice, kDesc, &e), GpuResult::Ok);
    ASSERT_EQ(GpuEffectTechniqueByName(e, "Other"), 0u);
    ASSERT_EQ(GpuEffectSetTechnique(e, GpuEffectTechniqueByName(e, "Tech")), GpuResult::Ok);
    uint32_t passes = 0;
    ASSERT_EQ(GpuEffectBegin(e, &passes, 0), GpuResult::Ok);
    EXPECT_EQ(passes, 2u);
    EXPECT_EQ(GpuEffectSetFloat(e, "Nope", 1), GpuResult::InvalidCall);

    // Cross-fade of a with rule's first texel (black) at 0.25, alpha 0.5.
    GpuClear(mDevice, kGpuClearTarget, 0, 1, 0);
    ASSERT_EQ(GpuEffectBeginPass(e, 0), GpuResult::Ok);
    // Parameters are set inside the open pass and take effect with GpuEffectCommitChanges, so the
    // draw must come after the commit.
    GpuEffectSetTexture(e, "T1", a);
    GpuEffectSetTexture(e, "T2", rule);
    GpuEffectSetFloat(e, "Alpha", 0.5f);
    GpuEffectSetFloat(e, "Fade", 0.25f);
    ASSERT_EQ(GpuEffectCommitChanges(e), GpuResult::Ok);
    // The single pixel's centre gets u 0.125, which is the centre of the first of four texels, so
    // even a linear filter takes nothing from the second.
    Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0, 0, 0, 0.25f, 1);  // u covers rule texel 0 only
    uint32_t p = ReadBack()[0];
    EXPECT_EQ(p & 0xFF, 150u);                 // 0xC8 * 0.75
    EXPECT_EQ((p >> 16) & 0xFF, 24u);          // 0x20 * 0.75
    EXPECT_EQ(p >> 24, 128u);                  // 255 * 0.5 rounded

    // Rule transition with a hard edge: a texel shows where 0.5 * rule red
    // < fade; fade2 = 256 makes the edge sharp.
    ASSERT_EQ(GpuEffectBeginPass(e, 1), GpuResult::Ok);  // while pass 0 is still open
    // T1 and T2 are not set again: parameter values belong to the effect and carry over from one
    // pass to the next.
    GpuEffectSetFloat(e, "Alpha", 1.0f);
    GpuEffectSetFloat(e, "Fade", 0.3f);
    GpuEffectSetFloat(e, "Fade2", 256.0f);
    GpuEffectCommitChanges(e);
    GpuClear(mDevice, kGpuClearTarget, 0, 1, 0);
    // With point sampling each of the four pixels reads one rule texel unmixed.
    Filter(0, kGpuFilterPoint, kGpuAddressClamp);
    Quad(-0.5f, -0.5f, 3.5f, 0.5f, 0);
    const std::vector<uint32_t> px = ReadBack();
    // Rule reds 0, 0x40, 0x80, 0xFF: 0.5 * red / 255 = 0, 0.125, 0.251, 0.5.
    const uint32_t shown[4] = {255, 255, 255, 0};
    // With fade at 0.3, the third texel's 0.251 is still below it and shows, while the last one's
    // 0.5 is above it and is hidden.
    for (int x = 0; x < 4; ++x) {
        EXPECT_EQ(px[x] >> 24, shown[x]) << x;
        EXPECT_EQ(px[x] & 0xFF, 0xC8u) << x;  // colour is T1's whatever the edge
    }
    EXPECT_EQ(GpuEffectEndPass(e), GpuResult::Ok);
    EXPECT_EQ(GpuEffectEnd(e), GpuResult::Ok);
    GpuRelease(e);
    GpuRelease(a);
    GpuRelease(rule);
}

// Sixteen levels per channel: plain conversion rounds each pixel, the
// error-diffusion dither keeps the average of a flat area.
TEST_F(SoftGpu, SixteenBitConversionRoundsOrDithers) {
    GpuSurface* src = nullptr;
    ASSERT_EQ(GpuCreateOffscreenPlainSurface(mDevice, 16, 16, GpuFormat::A8R8G8B8, GpuPool::SystemMem, &src),
              GpuResult::Ok);
    GpuLockedRect l;
    GpuLockRect(src, l, 0);
    // Writes the 256 pixels as one run, which relies on a pitch of exactly 16 * 4 bytes; the loop
    // that sums the result relies on the same.
    for (int i = 0; i < 16 * 16; ++i) std::memcpy(l.mBits + i * 4, "\x64\x64\x64\xFF", 4);  // 100
    GpuUnlockRect(src);
    GpuSurface* dst = nullptr;
    GpuSurface* back = nullptr;
    ASSERT_EQ(GpuCreateOffscreenPlainSurface(mDevice, 16, 16, GpuFormat::A4R4G4B4, GpuPool::SystemMem, &dst),
              GpuResult::Ok);
    ASSERT_EQ(GpuCreateOffscreenPlainSurface(mDevice, 16, 16, GpuFormat::A8R8G8B8, GpuPool::SystemMem, &back),
              GpuResult::Ok);
    for (uint32_t filter : {kGpuFilterBox, kGpuFilterBox | kGpuFilterDitherDiffusion}) {
        // The 4-bit surface is widened back to 8 bits before it is read, so the checks can work on
        // whole bytes.
        ASSERT_EQ(GpuLoadSurfaceFromSurface(dst, src, filter), GpuResult::Ok);
        ASSERT_EQ(GpuLoadSurfaceFromSurface(back, dst, kGpuFilterBox), GpuResult::Ok);
        GpuLockRect(back, l, 0);
        double sum = 0;
        for (int i = 0; i < 16 * 16; ++i) {
            EXPECT_EQ(l.mBits[i * 4 + 3], 255);
            // Sixteen levels spread over 0 to 255 lie 17 apart, so a value that came through 4
            // bits is a multiple of 17.
            EXPECT_EQ(l.mBits[i * 4] % 17, 0);
            sum += l.mBits[i * 4];
        }
        GpuUnlockRect(back);
        // 100 lies between level 5 (85) and level 6 (102). Rounding sends every pixel to 102,
        // whereas the dither must mix in roughly 2 pixels of 85 in every 17 to keep the average.
        // The tolerance of 1.5 is tight enough to reject plain rounding, which is off by 2.
        if (filter & kGpuFilterDitherDiffusion) EXPECT_NEAR(sum / 256, 100.0, 1.5);
        else EXPECT_EQ(sum / 256, 102.0);  // level 6
    }
    // A 16-bit render target reads back into an 8-bit surface converted.
    GpuTexture* t = Texture(2, 1, {0x80FF0000u, 0xFF123456u}, GpuFormat::A4R4G4B4);
    GpuSurface* level = nullptr;
    GpuGetSurfaceLevel(t, 0, &level);
    GpuSurface* wide = nullptr;
    GpuCreateOffscreenPlainSurface(mDevice, 2, 1, GpuFormat::A8R8G8B8, GpuPool::SystemMem, &wide);
    ASSERT_EQ(GpuGetRenderTargetData(mDevice, level, wide), GpuResult::Ok);
    GpuLockRect(wide, l, 0);
    uint32_t px[2];
    std::memcpy(px, l.mBits, 8);
    GpuUnlockRect(wide);
    // Each channel is rounded to the nearest multiple of 17: 0x80 is 7.5 steps and becomes level
    // 8, or 0x88, and 0x12, 0x34 and 0x56 become levels 1, 3 and 5, or 0x11, 0x33 and 0x55.
    EXPECT_EQ(px[0], 0x88FF0000u);
    EXPECT_EQ(px[1], 0xFF113355u);
    for (GpuSurface* s : {src, dst, back, level, wide}) GpuRelease(s);
    GpuRelease(t);
}

TEST_F(SoftGpu, TextureFromBmpFileReadsBottomUpRowsAndRefusesShortFiles) {
    // Fourteen bytes of file header and 40 of information header, then four 32-bit pixels. Fields
    // that are not set below stay zero.
    std::vector<uint8_t> bmp(54 + 2 * 2 * 4, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    // Writes the low n bytes of v at an offset, lowest byte first, as the BMP format stores its
    // numbers.
    auto put = [&](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bmp[at + i] = uint8_t(v >> (8 * i));
    };
    // In order: file size, offset of the pixels, size of the information header, width, height,
    // planes and bits per pixel. The positive height is what marks the rows as stored bottom up.
    put(2, uint32_t(bmp.size()), 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, 2, 4);
    put(22, 2, 4);
    put(26, 1, 2);
    put(28, 32, 2);
    const uint32_t rows[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};  // bottom row first
    std::memcpy(&bmp[54], rows, sizeof rows);
    GpuTexture* t = nullptr;
    ASSERT_EQ(GpuCreateTextureFromBmp(mDevice, bmp, GpuFormat::A8R8G8B8, GpuPool::Default, &t), GpuResult::Ok);
    Stage(0, kGpuTexOpSelectArg1, kTexture, kCurrent, kGpuTexOpSelectArg1, kTexture, kCurrent);
    Filter(0, kGpuFilterPoint, kGpuAddressClamp);
    GpuSetTexture(mDevice, 0, t);
    Quad(-0.5f, -0.5f, 1.5f, 1.5f, 0);
    const std::vector<uint32_t> px = ReadBack();
    // The file's second row is the top of the picture, so rows[2] and rows[3] come first. The
    // target is 8 pixels wide, so the picture's second row starts at index 8.
    EXPECT_EQ(px[0], rows[2]);
    EXPECT_EQ(px[1], rows[3]);
    EXPECT_EQ(px[8], rows[0]);
    EXPECT_EQ(px[9], rows[1]);
    GpuSetTexture(mDevice, 0, nullptr);
    GpuRelease(t);
    // The cuts end before the field with the pixel offset, one byte short of the full headers, and
    // one byte short of the last pixel. None may hand out a texture.
    for (size_t cut : {size_t{10}, size_t{53}, bmp.size() - 1}) {
        GpuTexture* none = nullptr;
        EXPECT_EQ(GpuCreateTextureFromBmp(mDevice, std::span(bmp).first(cut), GpuFormat::A8R8G8B8, GpuPool::Default,
                                          &none),
                  GpuResult::InvalidCall)
            << cut;
        EXPECT_EQ(none, nullptr);
    }
}

TEST(SoftGpuMatrices, RotationsAndViewAgainstHandValues) {
    const float quarter = 1.5707963f;
    // The tolerance absorbs float rounding: quarter is only close to a right angle, so its cosine
    // is not exactly 0.
    auto near = [](GpuVector3 a, GpuVector3 b) {
        EXPECT_NEAR(a.x, b.x, 1e-5);
        EXPECT_NEAR(a.y, b.y, 1e-5);
        EXPECT_NEAR(a.z, b.z, 1e-5);
    };
    // A positive turn about z takes x to y. In the next two lines yaw, about y, takes x to minus
    // z, and pitch, about x, takes y to z, which fixes the sign and the argument order of each
    // angle.
    near(GpuTransformCoord({1, 0, 0}, GpuMatrixRotationZ(quarter)), {0, 1, 0});
    near(GpuTransformCoord({1, 0, 0}, GpuMatrixRotationYawPitchRoll(quarter, 0, 0)), {0, 0, -1});
    near(GpuTransformCoord({0, 1, 0}, GpuMatrixRotationYawPitchRoll(0, quarter, 0)), {0, 0, 1});
    // Roll first, then pitch: x goes to y by the roll, then y to z by the pitch.
    near(GpuTransformCoord({1, 0, 0}, GpuMatrixRotationYawPitchRoll(0, quarter, quarter)), {0, 0, 1});
    // The eye stands 5 units before the origin and looks along positive z, so points keep their x
    // and y and gain 5 in depth.
    const GpuMatrix view = GpuMatrixLookAtLH({0, 0, -5}, {0, 0, 0}, {0, 1, 0});
    near(GpuTransformCoord({0, 0, 0}, view), {0, 0, 5});
    near(GpuTransformCoord({1, 2, 0}, view), {1, 2, 5});
    const GpuMatrix m = GpuMatrixMultiply(GpuMatrixRotationZ(0.3f), GpuMatrixIdentity());
    near(GpuTransformCoord({2, 3, 4}, m), GpuTransformCoord({2, 3, 4}, GpuMatrixRotationZ(0.3f)));
}

// Resources outlive a released device without leaking or dangling: calls
// on them fail, and the last release frees everything.
TEST_F(SoftGpu, ReleasedDeviceLetsItsResourcesGoLast) {
    GpuTexture* t = Texture(4, 4, std::vector<uint32_t>(16, 0xFFFFFFFFu));
    // The texture stays bound, and its surface stays the render target, while the device is
    // released. If these bindings kept the device and its resources alive in a ring, the count
    // could not reach 0 at the end.
    GpuSetTexture(mDevice, 0, t);
    GpuSurface* level = nullptr;
    GpuGetSurfaceLevel(t, 0, &level);
    GpuSetRenderTarget(mDevice, 0, level);
    // A copy of the pointer for the refused calls below. It may be used only while a texture or
    // surface of the device is still held, because the last of them takes the device's memory with
    // it.
    GpuDevice* gone = mDevice;
    GpuRelease(mDevice);
    // Cleared so that Drop in TearDown does not release the device a second time.
    mDevice = nullptr;
    EXPECT_GT(SoftGpuLiveObjects(), 0);
    // Its memory stays while its resources live, and it refuses every call.
    GpuTexture* late = nullptr;
    EXPECT_EQ(GpuSetTexture(gone, 0, t), GpuResult::InvalidCall);
    EXPECT_EQ(GpuCreateTexture(gone, 4, 4, 1, 0, GpuFormat::A8R8G8B8, GpuPool::Default, &late), GpuResult::InvalidCall);
    EXPECT_EQ(late, nullptr);
    GpuRelease(level);
    GpuRelease(t);
    // mTarget and mRead still hold the device's memory.
    GpuRelease(mTarget);
    GpuRelease(mRead);
    mTarget = mRead = nullptr;
    GpuRelease(mInstance);
    mInstance = nullptr;
    // Checked here as well as in TearDown, so that a failure points at this order of release.
    EXPECT_EQ(SoftGpuLiveObjects(), 0);
}

TEST_F(SoftGpu, LostDeviceFailsDrawsAndReadBackUntilMadeAgain) {
    Stage(0, kGpuTexOpSelectArg1, kDiffuse, kCurrent, kGpuTexOpSelectArg1, kDiffuse, kCurrent);
    EXPECT_EQ(GpuTestCooperativeLevel(mDevice), GpuResult::Ok);
    // The argument is what the cooperative level reports from now on, but draws and read-back fail
    // with DeviceLost whatever it is set to here.
    LoseSoftGpuDevices(GpuResult::DeviceNotReset);
    EXPECT_EQ(GpuTestCooperativeLevel(mDevice), GpuResult::DeviceNotReset);
    EXPECT_EQ(Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0xFFFFFFFF), GpuResult::DeviceLost);
    EXPECT_EQ(GpuGetRenderTargetData(mDevice, mTarget, mRead), GpuResult::DeviceLost);
    EXPECT_EQ(GpuSetRenderState(mDevice, GpuRenderState::ZEnable, 0), GpuResult::Ok);  // states still take
    // Recovery is by releasing everything and creating a new device. The new one reports Ok, so
    // the loss applies to devices that existed at the time of the call.
    Drop();
    Make(8, 8);
    EXPECT_EQ(GpuTestCooperativeLevel(mDevice), GpuResult::Ok);
}

// Each failure point fails the planned calls only, and a failed create
// hands out nothing.
TEST_F(SoftGpu, InjectedFailuresHitThePlannedCalls) {
    // The numbers are calls to let through and then calls to fail: 1 and 2 pass the first texture,
    // fail the second and third, and pass the fourth.
    SetSoftGpuFault(SoftGpuFault::CreateTexture, 1, 2);
    GpuTexture* t[4] = {};
    const GpuResult expected[4] = {GpuResult::Ok, GpuResult::OutOfMemory, GpuResult::OutOfMemory, GpuResult::Ok};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(GpuCreateTexture(mDevice, 4, 4, 1, kGpuUsageRenderTarget, GpuFormat::A8R8G8B8, GpuPool::Default, &t[i]),
                  expected[i])
            << i;
        // A failed create must leave the pointer null, which is also what makes the release on the
        // next line harmless for it.
        EXPECT_EQ(t[i] != nullptr, expected[i] == GpuResult::Ok);
        GpuRelease(t[i]);
    }
    // A count of -1 keeps failing for as long as it is set, and a count of 0, as used further
    // down, ends it.
    SetSoftGpuFault(SoftGpuFault::Draw, 0, -1);
    EXPECT_EQ(Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0), GpuResult::InvalidCall);
    EXPECT_EQ(Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0), GpuResult::InvalidCall);
    SetSoftGpuFault(SoftGpuFault::Draw, 0, 0);
    EXPECT_EQ(Quad(-0.5f, -0.5f, 0.5f, 0.5f, 0), GpuResult::Ok);

    // The limits are set before the second device is created, and are then checked both in its
    // reported capabilities and in what it refuses to create.
    SetSoftGpuPixelShaderVersion(0x0104);
    SetSoftGpuMaxTextureSize(256, 128);
    GpuDevice* second = nullptr;
    GpuPresentParams p;
    p.mBackBufferWidth = p.mBackBufferHeight = 4;
    // Fails the first two device creations, so hardware and mixed processing are turned down and
    // the software attempt gets through, as in a caller that falls back step by step.
    SetSoftGpuFault(SoftGpuFault::CreateDevice, 0, 2);
    for (GpuVertexProcessing vp : {GpuVertexProcessing::Hardware, GpuVertexProcessing::Mixed}) {
        EXPECT_EQ(GpuCreateDevice(mInstance, 0, vp, p, &second), GpuResult::NotAvailable);
        EXPECT_EQ(second, nullptr);
    }
    ASSERT_EQ(GpuCreateDevice(mInstance, 0, GpuVertexProcessing::Software, p, &second), GpuResult::Ok);
    GpuCaps caps;
    ASSERT_EQ(GpuGetDeviceCaps(second, caps), GpuResult::Ok);
    EXPECT_EQ(caps.mPixelShaderVersion, 0x0104u);
    EXPECT_EQ(caps.mMaxTextureWidth, 256u);
    GpuTexture* big = nullptr;
    // 512 is over the width limit of 256, while 64 is within the height limit of 128, so the width
    // alone causes the refusal.
    EXPECT_EQ(GpuCreateTexture(second, 512, 64, 1, 0, GpuFormat::A8R8G8B8, GpuPool::Default, &big),
              GpuResult::InvalidCall);
    GpuEffect* e = nullptr;
    EXPECT_EQ(GpuCreateEffect(second, kDesc, &e), GpuResult::InvalidCall);  // no 2.0 pixel shaders
    GpuRelease(second);
}

// Plain source over, drawn by its fast path, gives the bytes of the general
// path: textures with alpha, turned and scaled quads, the texture factor or
// the diffuse colour as the alpha, both filters and both address modes.
TEST_F(SoftGpu, SourceOverFastPathMatchesTheGeneralPath) {
    Drop();
    Make(48, 40);
    std::vector<uint32_t> texels(16 * 8);
    uint32_t seed = 12345;
    // A fixed seed and a simple recurrence give the same scattered colours and alphas in each run.
    for (uint32_t& t : texels) t = seed = seed * 1664525u + 1013904223u;
    texels[3] &= 0x00FFFFFFu;  // a texel of alpha 0
    GpuTexture* t = Texture(16, 8, texels);
    GpuSetTexture(mDevice, 0, t);
    Blend(kGpuBlendSrcAlpha, kGpuBlendInvSrcAlpha, kGpuBlendOpAdd);
    struct Case {
        uint32_t alphaArg;
        uint32_t filter, address;
        float angle, scale;
    } cases[] = {
        {kGpuArgTFactor, kGpuFilterLinear, kGpuAddressClamp, 0.0f, 1.0f},
        {kGpuArgTFactor, kGpuFilterPoint, kGpuAddressWrap, 0.4f, 2.3f},
        {kGpuArgDiffuse, kGpuFilterLinear, kGpuAddressWrap, -1.1f, 0.7f},
        {kGpuArgCurrent, kGpuFilterLinear, kGpuAddressClamp, 2.0f, 1.6f},
    };
    GpuSetRenderState(mDevice, GpuRenderState::TextureFactor, 0xB4000000u);
    for (const Case& c : cases) {
        // Colour comes from the texture alone and alpha is the texture's times the chosen
        // argument. Together with the blend set above, this is the state that the fast path
        // handles.
        Stage(0, kGpuTexOpSelectArg1, kTexture, kCurrent, kGpuTexOpModulate, kTexture, c.alphaArg);
        Stage(1, kGpuTexOpSelectArg1, kTexture, kCurrent, kGpuTexOpDisable, kTexture, kCurrent);  // unbound
        Filter(0, c.filter, c.address);
        std::vector<uint32_t> results[2];
        for (int plain = 0; plain < 2; ++plain) {
            // Index 0 holds the fast path's picture and index 1 the general path's. Target,
            // vertices and states are the same for both, so any difference comes from the path.
            SetSoftGpuPlainDrawing(plain == 1);
            GpuClear(mDevice, kGpuClearTarget, 0x80604020u, 1, 0);
            const float cs = std::cos(c.angle) * c.scale, sn = std::sin(c.angle) * c.scale;
            // Scales and turns a corner about (24, 20), the middle of the 48 x 40 target, so the
            // quad stays roughly centred at each angle.
            auto at = [&](float x, float y, float u, float v) {
                return Vtx{24 + x * cs - y * sn, 20 + x * sn + y * cs, 0, 1, 0xC8A0A0A0u, u, v};
            };
            // The coordinates run past the texture, u from -0.1 to 1.1 and v up to 1.2, so that
            // clamping and wrapping give different texels at the borders.
            const Vtx v[4] = {at(-8.3f, 4.1f, -0.1f, 1.2f), at(8.3f, 4.1f, 1.1f, 1.2f), at(-8.3f, -4.1f, -0.1f, 0),
                              at(8.3f, -4.1f, 1.1f, 0)};
            GpuBeginScene(mDevice);
            ASSERT_EQ(GpuDrawPrimitiveUp(mDevice, GpuPrimitive::TriangleStrip, 2, v, sizeof(Vtx)), GpuResult::Ok);
            GpuEndScene(mDevice);
            results[plain] = ReadBack();
        }
        EXPECT_EQ(results[0], results[1]) << "alpha arg " << c.alphaArg << " filter " << c.filter;
        // Guards against an empty success: if neither path drew anything the pictures would still
        // be equal, so the middle pixel must have changed.
        EXPECT_NE(results[0][20 * 48 + 24], 0x80604020u);
    }
    SetSoftGpuPlainDrawing(false);
    GpuSetTexture(mDevice, 0, nullptr);
    GpuRelease(t);
}

// Random quads through the source-over fast path and through the general
// path give the same bytes: layer-like quads at half-pixel offsets with
// coordinates offset by up to two texels (texels one to one, or stepping a
// little faster or slower, so runs of texels end inside a row), power-of-two
// scales, turned quads, both filters and address modes, textures whose rows
// hold transparent and opaque runs.
TEST_F(SoftGpu, RandomSourceOverQuadsMatchTheGeneralPath) {
    Drop();
    Make(96, 64);
    // The fixed seed makes a failing round come up again with the same quad and texture.
    std::mt19937 rng(2027);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
    Blend(kGpuBlendSrcAlpha, kGpuBlendInvSrcAlpha, kGpuBlendOpAdd);
    Stage(1, kGpuTexOpSelectArg1, kTexture, kCurrent, kGpuTexOpDisable, kTexture, kCurrent);  // unbound
    constexpr uint32_t kAlphaArgs[] = {kGpuArgTFactor, kGpuArgDiffuse, kGpuArgCurrent};
    constexpr uint32_t kSizes[][2] = {{64, 32}, {16, 16}, {24, 10}, {128, 8}};
    for (int round = 0; round < 48; ++round) {
        // The four sizes take turns, so each is used in 12 of the 48 rounds.
        const uint32_t tw = kSizes[round % 4][0], th = kSizes[round % 4][1];
        std::vector<uint32_t> texels(tw * th);
        for (uint32_t& t : texels) {
            const uint32_t kind = rng() % 4;
            // About a quarter of the texels are fully transparent, a quarter opaque and the rest
            // random, so rows switch often between texels to skip, to copy and to blend.
            const uint32_t alpha = kind == 0 ? 0 : kind == 1 ? 255 : rng() & 255;
            t = (rng() & 0x00FFFFFFu) | (alpha << 24);
        }
        GpuTexture* t = Texture(tw, th, texels);
        GpuSetTexture(mDevice, 0, t);
        Stage(0, kGpuTexOpSelectArg1, kTexture, kCurrent, kGpuTexOpModulate, kTexture, kAlphaArgs[pick(3)]);
        Filter(0, pick(2) ? kGpuFilterLinear : kGpuFilterPoint, pick(2) ? kGpuAddressClamp : kGpuAddressWrap);
        // Full strength is chosen in at least a third of the rounds, because a factor of 255
        // leaves opaque texels opaque; a purely random factor would seldom hit it.
        const uint32_t factor = pick(3) == 0 ? 255u : static_cast<uint32_t>(pick(256));
        GpuSetRenderState(mDevice, GpuRenderState::TextureFactor, factor << 24);
        const uint32_t diffuse = (pick(2) ? 0xFF000000u : static_cast<uint32_t>(pick(256)) << 24) | 0x00808080u;
        // A quad at a layer's place: its corners half a pixel off, u and v
        // offset in 1/256 texel steps, maybe scaled and turned.
        const float scale = std::ldexp(1.0f, pick(3) - 1);
        // The top left corner ranges from -20.5 to 58.5 across and to 38.5 down on a 96 x 64
        // target, so many quads are cut off at an edge and start or end in the middle of their
        // texture.
        const float x0 = static_cast<float>(pick(80) - 20) - 0.5f, y0 = static_cast<float>(pick(60) - 20) - 0.5f;
        const float x1 = x0 + scale * static_cast<float>(tw), y1 = y0 + scale * static_cast<float>(th);
        // pick gives -512 to 512, so the shift is at most 2 texels, divided by the width to become
        // a coordinate. The two ends are drawn separately: when they differ, the step per pixel is
        // slightly off a whole texel.
        const float du0 = static_cast<float>(pick(1025) - 512) / 256.0f / static_cast<float>(tw);
        const float du1 = static_cast<float>(pick(1025) - 512) / 256.0f / static_cast<float>(tw);
        const float dv0 = static_cast<float>(pick(1025) - 512) / 256.0f / static_cast<float>(th);
        const float dv1 = static_cast<float>(pick(1025) - 512) / 256.0f / static_cast<float>(th);
        Vtx v[4] = {{x0, y1, 0, 1, diffuse, du0, 1 + dv1},
                    {x1, y1, 0, 1, diffuse, 1 + du1, 1 + dv1},
                    {x0, y0, 0, 1, diffuse, du0, dv0},
                    {x1, y0, 0, 1, diffuse, 1 + du1, dv0}};
        // Rounds 5, 11 and so on to 47 are turned, 8 in all, about the middle of the target.
        if (round % 6 == 5) {
            const float angle = static_cast<float>(pick(628)) / 100.0f, cs = std::cos(angle), sn = std::sin(angle);
            for (Vtx& p : v) {
                // Both differences are taken before p.x is overwritten, since the new p.y needs
                // the old x.
                const float x = p.x - 48, y = p.y - 32;
                p.x = 48 + x * cs - y * sn;
                p.y = 32 + x * sn + y * cs;
            }
        }
        std::vector<uint32_t> results[2];
        for (int plain = 0; plain < 2; ++plain) {
            SetSoftGpuPlainDrawing(plain == 1);
            GpuClear(mDevice, kGpuClearTarget, 0x80604020u, 1, 0);
            GpuBeginScene(mDevice);
            ASSERT_EQ(GpuDrawPrimitiveUp(mDevice, GpuPrimitive::TriangleStrip, 2, v, sizeof(Vtx)), GpuResult::Ok);
            GpuEndScene(mDevice);
            results[plain] = ReadBack();
        }
        EXPECT_EQ(results[0], results[1]) << "round " << round;
        SetSoftGpuPlainDrawing(false);
        GpuSetTexture(mDevice, 0, nullptr);
        GpuRelease(t);
    }
}

// The SIMD row kernels give the plain kernels' bytes at every length, with
// weights that stay or step, any factor, and transparent, opaque and mixed texels.
TEST(SoftGpuSpanKernels, FastKernelsMatchThePlainOnes) {
    std::mt19937 rng(7);
    const SoftSpanKernels& plain = SoftPlainSpanKernels();
    const SoftSpanKernels& fast = SoftFastSpanKernels();
    // Starts at 0, where the target row is empty and nothing may be written, and runs far enough
    // to cover short rows as well as longer ones with and without pixels left over after the wide
    // steps.
    for (int32_t n = 0; n <= 40; ++n) {
        for (const int32_t factor : {0, 1, 128, 254, 255}) {
            // The source rows have one texel more than the target, because linear filtering also
            // reads the right-hand neighbour of the last pixel.
            std::vector<uint32_t> top(n + 1), bottom(n + 1), target(n);
            for (uint32_t* row : {top.data(), bottom.data()}) {
                for (int32_t i = 0; i <= n; ++i) {
                    const uint32_t kind = rng() % 3;
                    row[i] = (rng() & 0x00FFFFFFu) | ((kind == 0 ? 0u : kind == 1 ? 255u : rng() & 255) << 24);
                }
            }
            for (uint32_t& t : target) t = rng();
            // Weights that stay, or step by a fraction of a texel per pixel.
            const SoftWeightStep wx{static_cast<uint32_t>(rng()), n % 2 ? 256u << 20 : static_cast<uint32_t>(rng()),
                                    static_cast<int32_t>(rng() % 25)};
            const uint32_t wy = rng() & 255;
            auto bytes = [](std::vector<uint32_t>& v) { return reinterpret_cast<uint8_t*>(v.data()); };
            // The kernels blend into the row they are given, so each gets its own copy of the same
            // target, and both copies are renewed before the point kernels run.
            std::vector<uint32_t> a = target, b = target;
            plain.mLinear(bytes(a), bytes(top), bytes(bottom), wx, n, wy, factor);
            fast.mLinear(bytes(b), bytes(top), bytes(bottom), wx, n, wy, factor);
            EXPECT_EQ(a, b) << "linear, " << n << " pixels, factor " << factor;
            a = b = target;
            plain.mPoint(bytes(a), bytes(top), n, factor);
            fast.mPoint(bytes(b), bytes(top), n, factor);
            EXPECT_EQ(a, b) << "point, " << n << " pixels, factor " << factor;
        }
    }
}

// Vertices far outside the target, or with coordinates that are not
// numbers, draw what falls inside (or nothing) and touch nothing outside.
TEST_F(SoftGpu, WildVerticesStayInsideTheTarget) {
    GpuTexture* t = Texture(2, 2, {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu});
    Stage(0, kGpuTexOpSelectArg1, kTexture, kCurrent, kGpuTexOpSelectArg1, kTexture, kCurrent);
    GpuSetTexture(mDevice, 0, t);
    const float nan = std::nanf("");
    // The flag says whether the quad reaches the inside of the target. A coordinate u that is not
    // a number spoils only the choice of texel, so pixels are still drawn; a corner that is not a
    // number leaves no area to fill.
    struct Case {
        float x0, y0, x1, y1, u1;
        bool covers;
    } cases[] = {
        {-1e30f, -1e30f, 1e30f, 1e30f, 1e20f, true},
        {-0.5f, -0.5f, 7.5f, 7.5f, nan, true},
        {nan, 0, 4, 4, 1, false},
        {1e30f, 1e30f, 2e30f, 2e30f, 1, false},
    };
    for (uint32_t filter : {kGpuFilterLinear, kGpuFilterPoint}) {
        Filter(0, filter, kGpuAddressWrap);
        for (const Case& c : cases) {
            GpuClear(mDevice, kGpuClearTarget, 0x01020304u, 1, 0);
            EXPECT_EQ(Quad(c.x0, c.y0, c.x1, c.y1, 0, 0, 0, c.u1, 1), GpuResult::Ok);
            const std::vector<uint32_t> px = ReadBack();
            // Index 27 is pixel (3, 3), well inside the 8 x 8 target. The texels are all opaque
            // and the clear colour has alpha 1, so a drawn pixel cannot be mistaken for a cleared
            // one.
            EXPECT_EQ(px[27] != 0x01020304u, c.covers) << c.x0 << " " << c.u1;
        }
    }
    GpuSetTexture(mDevice, 0, nullptr);
    GpuRelease(t);
}

TEST_F(SoftGpu, MisuseIsRefused) {
    GpuSurface* sys = nullptr;
    GpuCreateOffscreenPlainSurface(mDevice, 8, 8, GpuFormat::A8R8G8B8, GpuPool::SystemMem, &sys);
    GpuLockedRect l;
    EXPECT_EQ(GpuLockRect(mTarget, l, 0), GpuResult::InvalidCall);  // default pool
    EXPECT_EQ(GpuLockRect(sys, l, 0), GpuResult::Ok);
    EXPECT_EQ(GpuLockRect(sys, l, 0), GpuResult::InvalidCall);  // already locked
    GpuUnlockRect(sys);
    // A system-memory surface cannot be drawn to, and in the next line even a valid target is
    // refused in a slot other than 0.
    EXPECT_EQ(GpuSetRenderTarget(mDevice, 0, sys), GpuResult::InvalidCall);
    EXPECT_EQ(GpuSetRenderTarget(mDevice, 1, mTarget), GpuResult::InvalidCall);
    EXPECT_EQ(GpuBeginScene(mDevice), GpuResult::Ok);
    EXPECT_EQ(GpuBeginScene(mDevice), GpuResult::InvalidCall);
    EXPECT_EQ(GpuEndScene(mDevice), GpuResult::Ok);
    const Vtx v[4] = {};
    // The scene has just been closed, so it is the missing scene that gets this draw refused. The
    // vertices are all zero and do not matter.
    EXPECT_EQ(GpuDrawPrimitiveUp(mDevice, GpuPrimitive::TriangleStrip, 2, v, sizeof(Vtx)), GpuResult::InvalidCall);
    GpuSurface* small = nullptr;
    GpuCreateOffscreenPlainSurface(mDevice, 4, 4, GpuFormat::A8R8G8B8, GpuPool::SystemMem, &small);
    EXPECT_EQ(GpuGetRenderTargetData(mDevice, mTarget, small), GpuResult::InvalidCall);
    // Puts the colour at byte 20, whereas it follows the 16 bytes of position at byte 16. The
    // format without colour and texture coordinates is refused too, and the one that describes Vtx
    // in full is accepted.
    const GpuVertexElement wrong[] = {{0, 0, GpuDeclType::Float4, GpuDeclUsage::PositionT, 0},
                                      {0, 20, GpuDeclType::Colour, GpuDeclUsage::Colour, 0}};
    GpuVertexDecl* decl = nullptr;
    EXPECT_EQ(GpuCreateVertexDeclaration(mDevice, wrong, &decl), GpuResult::InvalidCall);
    EXPECT_EQ(GpuSetFvf(mDevice, kGpuFvfXyzRhw), GpuResult::InvalidCall);
    EXPECT_EQ(GpuSetFvf(mDevice, kGpuFvfXyzRhw | kGpuFvfDiffuse | GpuFvfTexCount(1)), GpuResult::Ok);
    GpuInstance* other = nullptr;
    // Make passes 32 as the version; a neighbouring number must be refused.
    EXPECT_EQ(GpuCreateInstance(31, &other), GpuResult::InvalidCall);
    GpuRelease(sys);
    GpuRelease(small);
}

}  // namespace
