// The software device's drawing: triangles of a strip rasterised with pixel
// centres at integer coordinates and the top-left fill rule, each pixel
// shaded by the texture stages or the effect pass and blended into the
// render target.
#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>

#include "platform/soft/gpu_soft_internal.h"
#include "platform/soft/gpu_soft_spans.h"

namespace plat {

namespace {

struct Sampler {
    const GpuSurface* mSurface = nullptr;  // null: samples opaque black
    bool mLinear = false;
    bool mClampU = false, mClampV = false;
};

struct StageSetup {
    uint32_t mColorOp, mColorArg1, mColorArg2, mAlphaOp, mAlphaArg1, mAlphaArg2;
    bool mReadsTexture;
};

struct DrawSetup {
    GpuSurface* mTarget;
    int mStages;  // stages before the first disabled one
    StageSetup mStage[kGpuStages];
    Sampler mSampler[kGpuStages];
    SoftPixel mFactor;
    bool mPass;
    GpuPassProgram mProgram;
    Sampler mPassSampler[2];
    float mAlphaValue, mFade, mFade2;
    bool mBlend;
    uint32_t mSrcBlend, mDestBlend, mBlendOp;
    // A source of alpha 0 leaves the target as it is (its factor is 0 and
    // the target's 1): such pixels are not blended at all.
    bool mKeepUnderClear;
};

constexpr SoftPixel kOpaqueBlack{{0, 0, 0, 255}};

int32_t Wrap(int64_t i, int32_t n, bool clamp) {
    if (clamp) return static_cast<int32_t>(std::clamp<int64_t>(i, 0, n - 1));
    const int64_t m = i % n;
    return static_cast<int32_t>(m < 0 ? m + n : m);
}

SoftPixel Fetch(const GpuSurface& s, int32_t x, int32_t y) {
    const uint8_t* row = s.mBits.data() + static_cast<size_t>(y) * s.mPitch;
    if (s.mFormat == GpuFormat::A4R4G4B4) return SoftReadPixel(s, static_cast<uint32_t>(x), static_cast<uint32_t>(y));
    uint32_t w;
    std::memcpy(&w, row + static_cast<size_t>(x) * 4, 4);
    return SoftPixel{{static_cast<int32_t>(w & 255), static_cast<int32_t>((w >> 8) & 255),
                      static_cast<int32_t>((w >> 16) & 255),
                      s.mFormat == GpuFormat::X8R8G8B8 ? 255 : static_cast<int32_t>(w >> 24)}};
}

// floor() of the texel arithmetic, held inside +-2^40 (NaN at the low end) so
// the conversion is always defined.
int64_t FloorInt(double x) {
    constexpr double kLimit = 1099511627776.0;
    if (!(x > -kLimit)) x = -kLimit;
    if (x > kLimit) x = kLimit;
    const int64_t i = static_cast<int64_t>(x);
    return i - (x < static_cast<double>(i) ? 1 : 0);
}

SoftPixel Sample(const Sampler& sm, double u, double v) {
    if (!sm.mSurface) return kOpaqueBlack;
    const GpuSurface& s = *sm.mSurface;
    const int32_t w = static_cast<int32_t>(s.mWidth), h = static_cast<int32_t>(s.mHeight);
    if (!sm.mLinear) {
        const int32_t x = Wrap(FloorInt(u * w), w, sm.mClampU);
        const int32_t y = Wrap(FloorInt(v * h), h, sm.mClampV);
        return Fetch(s, x, y);
    }
    // Texel space in 1/256 steps, rounded to nearest.
    const int64_t fx = FloorInt((u * w - 0.5) * 256.0 + 0.5);
    const int64_t fy = FloorInt((v * h - 0.5) * 256.0 + 0.5);
    const int32_t wx = static_cast<int32_t>(fx & 255), wy = static_cast<int32_t>(fy & 255);
    const int64_t ix = fx >> 8, iy = fy >> 8;
    const int32_t x0 = Wrap(ix, w, sm.mClampU), x1 = Wrap(ix + 1, w, sm.mClampU);
    const int32_t y0 = Wrap(iy, h, sm.mClampV), y1 = Wrap(iy + 1, h, sm.mClampV);
    const SoftPixel a = Fetch(s, x0, y0), b = Fetch(s, x1, y0), c = Fetch(s, x0, y1), d = Fetch(s, x1, y1);
    SoftPixel out;
    for (int i = 0; i < 4; ++i) {
        const int32_t top = a.c[i] * (256 - wx) + b.c[i] * wx;
        const int32_t bottom = c.c[i] * (256 - wx) + d.c[i] * wx;
        out.c[i] = (top * (256 - wy) + bottom * wy + 32768) >> 16;
    }
    return out;
}

int32_t Op(uint32_t op, int32_t a1, int32_t a2, int32_t currentAlpha) {
    switch (op) {
        case kGpuTexOpSelectArg1: return a1;
        case kGpuTexOpSelectArg2: return a2;
        case kGpuTexOpModulate: return SoftMul255(a1, a2);
        case kGpuTexOpBlendCurrentAlpha: {
            const int32_t t = a1 * currentAlpha + a2 * (255 - currentAlpha) + 128;
            return (t + (t >> 8)) >> 8;
        }
        default: return a1;
    }
}

const SoftPixel& Arg(uint32_t arg, const SoftPixel& diffuse, const SoftPixel& current, const SoftPixel& texture,
                     const SoftPixel& factor) {
    switch (arg & 0xF) {
        case kGpuArgDiffuse: return diffuse;
        case kGpuArgTexture: return texture;
        case kGpuArgTFactor: return factor;
        default: return current;
    }
}

SoftPixel Combine(const DrawSetup& ds, const SoftPixel& diffuse, double u, double v) {
    SoftPixel current = diffuse;
    for (int s = 0; s < ds.mStages; ++s) {
        const StageSetup& st = ds.mStage[s];
        if (s > 0 && st.mReadsTexture && !ds.mSampler[s].mSurface) continue;
        const SoftPixel texture = st.mReadsTexture ? Sample(ds.mSampler[s], u, v) : kOpaqueBlack;
        const SoftPixel& c1 = Arg(st.mColorArg1, diffuse, current, texture, ds.mFactor);
        const SoftPixel& c2 = Arg(st.mColorArg2, diffuse, current, texture, ds.mFactor);
        SoftPixel next;
        for (int i = 0; i < 3; ++i) next.c[i] = Op(st.mColorOp, c1.c[i], c2.c[i], current.c[3]);
        if (st.mAlphaOp == kGpuTexOpDisable) {
            next.c[3] = current.c[3];
        } else {
            const SoftPixel& a1 = Arg(st.mAlphaArg1, diffuse, current, texture, ds.mFactor);
            const SoftPixel& a2 = Arg(st.mAlphaArg2, diffuse, current, texture, ds.mFactor);
            next.c[3] = Op(st.mAlphaOp, a1.c[3], a2.c[3], current.c[3]);
        }
        current = next;
    }
    return current;
}

int32_t Round255(double x) { return static_cast<int32_t>(std::clamp(std::floor(x + 0.5), 0.0, 255.0)); }

SoftPixel RunPass(const DrawSetup& ds, double u, double v) {
    const SoftPixel t1 = Sample(ds.mPassSampler[0], u, v);
    const SoftPixel t2 = Sample(ds.mPassSampler[1], u, v);
    SoftPixel out;
    if (ds.mProgram == GpuPassProgram::CrossFade) {
        const double f = ds.mFade, keep = 1.0 - f;
        for (int i = 0; i < 3; ++i) out.c[i] = Round255(t1.c[i] * keep + t2.c[i] * f);
        out.c[3] = Round255((t1.c[3] * keep + t2.c[3] * f) * ds.mAlphaValue);
    } else {
        for (int i = 0; i < 3; ++i) out.c[i] = t1.c[i];
        const double edge = std::clamp((ds.mFade - 0.5 * (t2.c[2] / 255.0)) * ds.mFade2, 0.0, 1.0);
        out.c[3] = Round255(t1.c[3] * edge * ds.mAlphaValue);
    }
    return out;
}

int32_t Factor(uint32_t f, int i, const SoftPixel& s, const SoftPixel& d) {
    const int k = i == 3 ? 3 : i;  // colour factors read alpha on the alpha channel
    switch (f) {
        case kGpuBlendZero: return 0;
        case kGpuBlendOne: return 255;
        case kGpuBlendSrcColor: return s.c[k];
        case kGpuBlendInvSrcColor: return 255 - s.c[k];
        case kGpuBlendSrcAlpha: return s.c[3];
        case kGpuBlendInvSrcAlpha: return 255 - s.c[3];
        case kGpuBlendDestAlpha: return d.c[3];
        case kGpuBlendInvDestAlpha: return 255 - d.c[3];
        case kGpuBlendDestColor: return d.c[k];
        case kGpuBlendInvDestColor: return 255 - d.c[k];
        default: return 0;
    }
}

SoftPixel Blend(const DrawSetup& ds, const SoftPixel& s, const SoftPixel& d) {
    if (!ds.mBlend) return s;
    SoftPixel out;
    for (int i = 0; i < 4; ++i) {
        const int32_t a = SoftMul255(s.c[i], Factor(ds.mSrcBlend, i, s, d));
        const int32_t b = SoftMul255(d.c[i], Factor(ds.mDestBlend, i, s, d));
        int32_t r;
        switch (ds.mBlendOp) {
            case kGpuBlendOpSubtract: r = a - b; break;
            case kGpuBlendOpRevSubtract: r = b - a; break;
            case kGpuBlendOpMin: r = std::min(s.c[i], d.c[i]); break;
            case kGpuBlendOpMax: r = std::max(s.c[i], d.c[i]); break;
            default: r = a + b; break;
        }
        out.c[i] = std::clamp(r, 0, 255);
    }
    return out;
}

bool ReadsTexture(uint32_t op, uint32_t a1, uint32_t a2) {
    if (op == kGpuTexOpDisable) return false;
    const bool first = (a1 & 0xF) == kGpuArgTexture;
    const bool second = (a2 & 0xF) == kGpuArgTexture;
    if (op == kGpuTexOpSelectArg1) return first;
    if (op == kGpuTexOpSelectArg2) return second;
    return first || second;
}

DrawSetup MakeSetup(const GpuDevice& d) {
    DrawSetup ds{};
    ds.mTarget = d.mTarget;
    ds.mStages = 0;
    for (uint32_t s = 0; s < kGpuStages; ++s) {
        const uint32_t* st = d.mStage[s];
        StageSetup& out = ds.mStage[s];
        out.mColorOp = st[static_cast<int>(GpuStageState::ColorOp)];
        if (out.mColorOp == kGpuTexOpDisable) break;
        out.mColorArg1 = st[static_cast<int>(GpuStageState::ColorArg1)];
        out.mColorArg2 = st[static_cast<int>(GpuStageState::ColorArg2)];
        out.mAlphaOp = st[static_cast<int>(GpuStageState::AlphaOp)];
        out.mAlphaArg1 = st[static_cast<int>(GpuStageState::AlphaArg1)];
        out.mAlphaArg2 = st[static_cast<int>(GpuStageState::AlphaArg2)];
        out.mReadsTexture = ReadsTexture(out.mColorOp, out.mColorArg1, out.mColorArg2) ||
                            ReadsTexture(out.mAlphaOp, out.mAlphaArg1, out.mAlphaArg2);
        ds.mStages = static_cast<int>(s) + 1;
    }
    for (uint32_t s = 0; s < kGpuStages; ++s) {
        Sampler& sm = ds.mSampler[s];
        sm.mSurface = d.mTextures[s] ? &d.mTextures[s]->mLevel : nullptr;
        sm.mClampU = d.mSampler[s][static_cast<int>(GpuSamplerState::AddressU)] == kGpuAddressClamp;
        sm.mClampV = d.mSampler[s][static_cast<int>(GpuSamplerState::AddressV)] == kGpuAddressClamp;
    }
    ds.mFactor = SoftUnpackColour(d.mRender[static_cast<int>(GpuRenderState::TextureFactor)]);
    ds.mPass = d.mPassEffect != nullptr;
    ds.mProgram = d.mPassProgram;
    for (int i = 0; i < 2; ++i) {
        const GpuTexture* t = d.mPassParams.mTexture[i];
        ds.mPassSampler[i] = Sampler{t ? &t->mLevel : nullptr, true, true, true};
    }
    ds.mAlphaValue = d.mPassParams.mAlphaValue;
    ds.mFade = d.mPassParams.mFade;
    ds.mFade2 = d.mPassParams.mFade2;
    ds.mBlend = d.mRender[static_cast<int>(GpuRenderState::AlphaBlendEnable)] != 0;
    ds.mSrcBlend = d.mRender[static_cast<int>(GpuRenderState::SrcBlend)];
    ds.mDestBlend = d.mRender[static_cast<int>(GpuRenderState::DestBlend)];
    ds.mBlendOp = d.mRender[static_cast<int>(GpuRenderState::BlendOp)];
    ds.mKeepUnderClear = ds.mBlend && ds.mSrcBlend == kGpuBlendSrcAlpha &&
                         (ds.mDestBlend == kGpuBlendInvSrcAlpha || ds.mDestBlend == kGpuBlendOne) &&
                         (ds.mBlendOp == kGpuBlendOpAdd || ds.mBlendOp == kGpuBlendOpRevSubtract);
    return ds;
}

uint32_t TexelWord(const GpuSurface& s, int32_t x, int32_t y) {
    uint32_t t;
    std::memcpy(&t, s.mBits.data() + static_cast<size_t>(y) * s.mPitch + static_cast<size_t>(x) * 4, 4);
    return t;
}

// The texel of a 32-bit texture at texel indices ix, iy.
uint32_t PointWordAt(const Sampler& sm, int64_t ix, int64_t iy) {
    const GpuSurface& s = *sm.mSurface;
    const int32_t w = static_cast<int32_t>(s.mWidth), h = static_cast<int32_t>(s.mHeight);
    return TexelWord(s, Wrap(ix, w, sm.mClampU), Wrap(iy, h, sm.mClampV));
}

// The bilinear sample of a 32-bit texture at texel position fx, fy in 1/256.
uint32_t LinearWordAt(const Sampler& sm, int64_t fx, int64_t fy) {
    const GpuSurface& s = *sm.mSurface;
    const int32_t w = static_cast<int32_t>(s.mWidth), h = static_cast<int32_t>(s.mHeight);
    const int64_t ix = fx >> 8, iy = fy >> 8;
    const int32_t x0 = Wrap(ix, w, sm.mClampU), x1 = Wrap(ix + 1, w, sm.mClampU);
    const int32_t y0 = Wrap(iy, h, sm.mClampV), y1 = Wrap(iy + 1, h, sm.mClampV);
    return SoftBilinearWord(TexelWord(s, x0, y0), TexelWord(s, x1, y0), TexelWord(s, x0, y1), TexelWord(s, x1, y1),
                            static_cast<uint32_t>(fx & 255), static_cast<uint32_t>(fy & 255));
}

// Sample() for a 32-bit texture: the same weights, products and rounding,
// fewer instructions.
uint32_t SampleWord(const Sampler& sm, double u, double v) {
    const GpuSurface& s = *sm.mSurface;
    const double w = s.mWidth, h = s.mHeight;
    if (!sm.mLinear) return PointWordAt(sm, FloorInt(u * w), FloorInt(v * h));
    return LinearWordAt(sm, FloorInt((u * w - 0.5) * 256.0 + 0.5), FloorInt((v * h - 0.5) * 256.0 + 0.5));
}

// A texture coordinate along a span, u + ax * k at pixel k, as the sampler
// turns it into texel units: ((u + ax k) * size - 0.5) * 256 + 0.5 when
// linear, (u + ax k) * size at points. When u and ax are multiples of
// 2^-mShift small enough that each of those double operations is exact, the
// floor of the result is (mStart + mStep * k) >> mShift for every pixel of
// the span, in integers; otherwise mExact is false.
struct SpanStep {
    int64_t mStart = 0, mStep = 0;
    int mShift = 0;
    bool mExact = false;
    int64_t At(int64_t k) const { return (mStart + mStep * k) >> mShift; }
};

// The least e for which x * 2^e is an integer; false for infinities and NaN.
bool DyadicExponent(double x, int& e) {
    if (x == 0) {
        e = INT32_MIN;
        return true;
    }
    const uint64_t bits = std::bit_cast<uint64_t>(x);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0x7FF) return false;
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    const uint64_t mantissa = biased ? fraction | (uint64_t{1} << 52) : fraction;
    const int power = biased ? biased - 1075 : -1074;
    e = -(power + std::countr_zero(mantissa));
    return true;
}

// 2^n for 0 <= n <= 52, so x * Pow2(n) is exact where it stays below 2^53.
double Pow2(int n) { return std::bit_cast<double>(static_cast<uint64_t>(1023 + n) << 52); }

SpanStep MakeSpanStep(double u, double ax, uint32_t size, bool linear, int64_t last) {
    SpanStep s;
    int eu = 0, ea = 0;
    if (!DyadicExponent(u, eu) || !DyadicExponent(ax, ea)) return s;
    const int shift = std::max({linear ? 1 : 0, eu, ea});
    // Every value along the way is at most this large.
    const double reach = (std::fabs(u) + std::fabs(ax) * static_cast<double>(last)) * size * 256.0 + 512.0;
    if (shift > 52 || !(reach < 0x1p39) || !(reach * Pow2(shift) < 0x1p52)) return s;
    const int64_t us = static_cast<int64_t>(u * Pow2(shift)), as = static_cast<int64_t>(ax * Pow2(shift));
    const int64_t n = size;
    if (linear) {
        s.mStart = 256 * n * us - 255 * (int64_t{1} << (shift - 1));
        s.mStep = 256 * n * as;
    } else {
        s.mStart = n * us;
        s.mStep = n * as;
    }
    // The smallest shift that holds both exactly.
    const int common = std::min(shift, std::countr_zero(static_cast<uint64_t>(s.mStart | s.mStep) | (uint64_t{1} << 62)));
    s.mStart >>= common;
    s.mStep >>= common;
    s.mShift = shift - common;
    s.mExact = true;
    return s;
}

bool g_plainDrawing = false;

// Source over from one texture at the alpha of the texture factor or of a
// flat diffuse colour, into a 32-bit target: the state set most layers draw
// with. It is the general path's arithmetic without its dispatch; -1 when
// the states are others, else the factor's alpha.
int32_t SourceOverAlphaFactor(const DrawSetup& ds, bool flat, const SoftPixel& diffuse) {
    if (g_plainDrawing || ds.mPass || !ds.mBlend || ds.mSrcBlend != kGpuBlendSrcAlpha ||
        ds.mDestBlend != kGpuBlendInvSrcAlpha || ds.mBlendOp != kGpuBlendOpAdd) {
        return -1;
    }
    if (ds.mTarget->mFormat != GpuFormat::A8R8G8B8 || ds.mStages < 1) return -1;
    const StageSetup& s0 = ds.mStage[0];
    if (s0.mColorOp != kGpuTexOpSelectArg1 || (s0.mColorArg1 & 0xF) != kGpuArgTexture ||
        s0.mAlphaOp != kGpuTexOpModulate) {
        return -1;
    }
    const uint32_t a1 = s0.mAlphaArg1 & 0xF, a2 = s0.mAlphaArg2 & 0xF;
    const uint32_t other = a1 == kGpuArgTexture ? a2 : a2 == kGpuArgTexture ? a1 : kGpuArgCurrent;
    int32_t factor = -1;
    if (other == kGpuArgTFactor) factor = ds.mFactor.c[3];
    if ((other == kGpuArgDiffuse || other == kGpuArgCurrent) && flat) factor = diffuse.c[3];
    for (int s = 1; s < ds.mStages; ++s) {
        if (!ds.mStage[s].mReadsTexture || ds.mSampler[s].mSurface) return -1;
    }
    const GpuSurface* t = ds.mSampler[0].mSurface;
    if (!t || t->mFormat != GpuFormat::A8R8G8B8) return -1;
    return factor;
}

// Pixels 0..last of a source-over span from u, v stepping by au, av per
// pixel: the general path's samples and arithmetic, in integers where the
// coordinates are exact and through the row kernels where texels step one to
// one along a texture row.
void SourceOverSpan(const Sampler& sm, double u, double au, double v, double av, uint8_t* out, int64_t last,
                    int32_t factor) {
    const GpuSurface& s = *sm.mSurface;
    const SpanStep su = MakeSpanStep(u, au, s.mWidth, sm.mLinear, last);
    const SpanStep sv = MakeSpanStep(v, av, s.mHeight, sm.mLinear, last);
    if (!su.mExact || !sv.mExact) {
        for (int64_t k = 0; k <= last; ++k) {
            const double kk = static_cast<double>(k);
            SoftOverPixel(out + static_cast<size_t>(k) * 4, SampleWord(sm, u + au * kk, v + av * kk), factor);
        }
        return;
    }
    auto one = [&](int64_t k) {
        const int64_t fx = su.At(k), fy = sv.At(k);
        SoftOverPixel(out + static_cast<size_t>(k) * 4, sm.mLinear ? LinearWordAt(sm, fx, fy) : PointWordAt(sm, fx, fy),
                      factor);
    };
    int64_t k = 0;
    if (sv.mStep == 0) {
        // Runs of pixels whose texels (both of a linear pair) step by one
        // along one row and lie inside it, where wrapping and clamping
        // change nothing, go to the row kernels.
        const int32_t h = static_cast<int32_t>(s.mHeight);
        const int64_t fy = sv.At(0);
        const int64_t iy = sm.mLinear ? fy >> 8 : fy;
        const uint8_t* top = s.mBits.data() + static_cast<size_t>(Wrap(iy, h, sm.mClampV)) * s.mPitch;
        const uint8_t* bottom = s.mBits.data() + static_cast<size_t>(Wrap(iy + 1, h, sm.mClampV)) * s.mPitch;
        const int64_t lastInside = static_cast<int64_t>(s.mWidth) - (sm.mLinear ? 2 : 1);
        const SoftSpanKernels& kernels = SoftFastSpanKernels();
        // Texel x of pixel k is acc(k) >> bits; a run keeps acc(k) - k * 2^bits
        // inside one texel's range, so it ends where that leaves it.
        const int bits = su.mShift + (sm.mLinear ? 8 : 0);
        const int64_t drift = su.mStep - (int64_t{1} << bits);
        const bool weights = !sm.mLinear || su.mShift <= 24;
        while (weights && k <= last) {
            const int64_t acc = su.mStart + su.mStep * k;
            const int64_t ix = acc >> bits;
            if (ix < 0 || ix > lastInside) {
                one(k++);
                continue;
            }
            int64_t more = std::min(last - k, lastInside - ix);
            if (drift > 0) more = std::min(more, (((ix + 1) << bits) - 1 - acc) / drift);
            if (drift < 0) more = std::min(more, (acc - (ix << bits)) / -drift);
            const int32_t n = static_cast<int32_t>(more + 1);
            uint8_t* at = out + static_cast<size_t>(k) * 4;
            const size_t column = static_cast<size_t>(ix) * 4;
            if (sm.mLinear) {
                const SoftWeightStep wx{static_cast<uint32_t>(acc), static_cast<uint32_t>(su.mStep), su.mShift};
                kernels.mLinear(at, top + column, bottom + column, wx, n, static_cast<uint32_t>(fy & 255), factor);
            } else {
                kernels.mPoint(at, top + column, n, factor);
            }
            k += n;
        }
    }
    for (; k <= last; ++k) one(k);
}

struct Vertex {
    double x, y;
    double u, v;
    SoftPixel colour;
};

Vertex ReadVertex(const uint8_t* p) {
    float f[4];
    std::memcpy(f, p, sizeof f);
    uint32_t argb;
    std::memcpy(&argb, p + 16, 4);
    float uv[2];
    std::memcpy(uv, p + 20, sizeof uv);
    return Vertex{f[0], f[1], uv[0], uv[1], SoftUnpackColour(argb)};
}

// An attribute as a plane over the screen: a(x, y) = a0 + ax (x - x0) + ay (y - y0).
struct Plane {
    double a0, ax, ay;
    double At(double x, double y, double x0, double y0) const { return a0 + ax * (x - x0) + ay * (y - y0); }
};

Plane MakePlane(const Vertex (&t)[3], double a0, double a1, double a2, double area) {
    const double dx1 = t[1].x - t[0].x, dy1 = t[1].y - t[0].y, dx2 = t[2].x - t[0].x, dy2 = t[2].y - t[0].y;
    return Plane{a0, ((a1 - a0) * dy2 - (a2 - a0) * dy1) / area, ((a2 - a0) * dx1 - (a1 - a0) * dx2) / area};
}

// One edge's function, computed from its endpoints in a fixed order so two
// triangles sharing the edge get exactly opposite values.
struct Edge {
    double ax, ay, bx, by;
    bool flipped;
    bool inclusive;  // a top or a left edge
    double At(double px, double py) const {
        const double e = (bx - ax) * (py - ay) - (by - ay) * (px - ax);
        return flipped ? -e : e;
    }
    bool Inside(double px, double py) const {
        const double e = At(px, py);
        return e > 0 || (e == 0 && inclusive);
    }
};

Edge MakeEdge(const Vertex& a, const Vertex& b) {
    Edge e{};
    const bool swap = a.x > b.x || (a.x == b.x && a.y > b.y);
    const Vertex& p = swap ? b : a;
    const Vertex& q = swap ? a : b;
    e.ax = p.x;
    e.ay = p.y;
    e.bx = q.x;
    e.by = q.y;
    e.flipped = swap;
    const double dx = b.x - a.x, dy = b.y - a.y;
    e.inclusive = (dy == 0 && dx > 0) || dy < 0;
    return e;
}

bool Minifies(const Plane& pu, const Plane& pv, const Sampler& s) {
    if (!s.mSurface) return false;
    const double w = s.mSurface->mWidth, h = s.mSurface->mHeight;
    return std::max({std::fabs(pu.ax) * w, std::fabs(pu.ay) * w, std::fabs(pv.ax) * h, std::fabs(pv.ay) * h}) > 1.0;
}

bool LinearFilter(uint32_t f) { return f == kGpuFilterLinear || f == kGpuFilterAnisotropic; }

void DrawTriangle(const GpuDevice& d, DrawSetup& ds, Vertex (&t)[3]) {
    double area = (t[1].x - t[0].x) * (t[2].y - t[0].y) - (t[2].x - t[0].x) * (t[1].y - t[0].y);
    if (!(std::fabs(area) > 0) || !std::isfinite(area)) return;
    if (area < 0) {
        std::swap(t[1], t[2]);
        area = -area;
    }
    const Edge edges[3] = {MakeEdge(t[0], t[1]), MakeEdge(t[1], t[2]), MakeEdge(t[2], t[0])};
    const Plane pu = MakePlane(t, t[0].u, t[1].u, t[2].u, area);
    const Plane pv = MakePlane(t, t[0].v, t[1].v, t[2].v, area);
    Plane pc[4];
    bool flat = true;
    for (int i = 0; i < 4; ++i) {
        pc[i] = MakePlane(t, t[0].colour.c[i], t[1].colour.c[i], t[2].colour.c[i], area);
        flat = flat && t[0].colour.c[i] == t[1].colour.c[i] && t[0].colour.c[i] == t[2].colour.c[i];
    }
    for (int s = 0; s < static_cast<int>(kGpuStages); ++s) {
        const uint32_t* st = d.mSampler[s];
        const bool minify = Minifies(pu, pv, ds.mSampler[s]);
        ds.mSampler[s].mLinear =
            LinearFilter(st[static_cast<int>(minify ? GpuSamplerState::MinFilter : GpuSamplerState::MagFilter)]);
    }

    GpuSurface& target = *ds.mTarget;
    const int32_t overFactor = SourceOverAlphaFactor(ds, flat, t[0].colour);
    const double minX = std::min({t[0].x, t[1].x, t[2].x}), maxX = std::max({t[0].x, t[1].x, t[2].x});
    const double minY = std::min({t[0].y, t[1].y, t[2].y}), maxY = std::max({t[0].y, t[1].y, t[2].y});
    // The bounding box in pixels of the target, clamped in floating point
    // first so far-away vertices convert safely.
    const double w = target.mWidth, h = target.mHeight;
    const int64_t y0 = static_cast<int64_t>(std::ceil(std::clamp(minY, 0.0, h)));
    const int64_t y1 = static_cast<int64_t>(std::floor(std::clamp(maxY, -1.0, h - 1)));
    const int64_t xLo = static_cast<int64_t>(std::ceil(std::clamp(minX, 0.0, w)));
    const int64_t xHi = static_cast<int64_t>(std::floor(std::clamp(maxX, -1.0, w - 1)));
    if (y0 > y1 || xLo > xHi) return;
    for (int64_t y = y0; y <= y1; ++y) {
        const double py = static_cast<double>(y);
        // The span where every edge holds: each edge bounds x from one side.
        double lo = static_cast<double>(xLo), hi = static_cast<double>(xHi);
        bool empty = false;
        for (const Edge& e : edges) {
            const double slope = -(e.flipped ? -(e.by - e.ay) : (e.by - e.ay));  // dE/dx
            if (slope == 0) {
                if (!e.Inside(0, py)) empty = true;
                continue;
            }
            const double at0 = e.At(0, py);
            double cross = -at0 / slope;
            if (!(cross == cross)) cross = 0;
            // The estimate is exact within a pixel for coordinates of screen
            // size; far-away vertices lose precision, so the bound is walked
            // to where the edge's own test changes.
            if (slope > 0) {
                double x = std::clamp(std::ceil(cross), lo, hi + 1);
                while (x <= hi && !e.Inside(x, py)) x += 1;
                while (x > lo && e.Inside(x - 1, py)) x -= 1;
                lo = x;
            } else {
                double x = std::clamp(std::floor(cross), lo - 1, hi);
                while (x >= lo && !e.Inside(x, py)) x -= 1;
                while (x < hi && e.Inside(x + 1, py)) x += 1;
                hi = x;
            }
            if (lo > hi) empty = true;
        }
        if (empty || lo > hi) continue;
        const int64_t xs = static_cast<int64_t>(lo), xe = static_cast<int64_t>(hi);
        double u = pu.At(lo, py, t[0].x, t[0].y), v = pv.At(lo, py, t[0].x, t[0].y);
        if (overFactor >= 0) {
            uint8_t* row = target.mBits.data() + static_cast<size_t>(y) * target.mPitch;
            SourceOverSpan(ds.mSampler[0], u, pu.ax, v, pv.ax, row + static_cast<size_t>(xs) * 4, xe - xs, overFactor);
            continue;
        }
        double col[4];
        for (int i = 0; i < 4; ++i) col[i] = pc[i].At(lo, py, t[0].x, t[0].y);
        for (int64_t x = xs; x <= xe; ++x) {
            SoftPixel diffuse = t[0].colour;
            if (!flat) {
                for (int i = 0; i < 4; ++i) diffuse.c[i] = Round255(col[i] + pc[i].ax * static_cast<double>(x - xs));
            }
            const double uu = u + pu.ax * static_cast<double>(x - xs);
            const double vv = v + pv.ax * static_cast<double>(x - xs);
            const SoftPixel src = ds.mPass ? RunPass(ds, uu, vv) : Combine(ds, diffuse, uu, vv);
            if (ds.mKeepUnderClear && src.c[3] == 0) continue;
            const uint32_t px = static_cast<uint32_t>(x), pyi = static_cast<uint32_t>(y);
            const SoftPixel dst = ds.mBlend ? SoftReadPixel(target, px, pyi) : SoftPixel{};
            SoftWritePixel(target, px, pyi, Blend(ds, src, dst));
        }
    }
}

}  // namespace

void SetSoftGpuPlainDrawing(bool plain) { g_plainDrawing = plain; }

GpuResult SoftDrawStrip(GpuDevice* d, uint32_t primitives, const uint8_t* vertices, uint32_t stride) {
    DrawSetup ds = MakeSetup(*d);
    for (uint32_t i = 0; i < primitives; ++i) {
        Vertex t[3] = {ReadVertex(vertices + static_cast<size_t>(i) * stride),
                       ReadVertex(vertices + static_cast<size_t>(i + 1) * stride),
                       ReadVertex(vertices + static_cast<size_t>(i + 2) * stride)};
        DrawTriangle(*d, ds, t);
    }
    return GpuResult::Ok;
}

}  // namespace plat
