// The software device's drawing: triangles of a strip rasterised with pixel
// centres at integer coordinates and the top-left fill rule, each pixel
// shaded by the texture stages or the effect pass and blended into the
// render target.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/soft/gpu_soft_internal.h"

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

// Sample() for a 32-bit texture, two channels a 64-bit word: the same
// weights, products and rounding, fewer instructions.
SoftPixel SampleWords(const Sampler& sm, double u, double v) {
    const GpuSurface& s = *sm.mSurface;
    const int32_t w = static_cast<int32_t>(s.mWidth), h = static_cast<int32_t>(s.mHeight);
    auto word = [&](int32_t x, int32_t y) {
        uint32_t t;
        std::memcpy(&t, s.mBits.data() + static_cast<size_t>(y) * s.mPitch + static_cast<size_t>(x) * 4, 4);
        return t;
    };
    if (!sm.mLinear) {
        const uint32_t t = word(Wrap(FloorInt(u * w), w, sm.mClampU), Wrap(FloorInt(v * h), h, sm.mClampV));
        return SoftPixel{{static_cast<int32_t>(t & 255), static_cast<int32_t>((t >> 8) & 255),
                          static_cast<int32_t>((t >> 16) & 255), static_cast<int32_t>(t >> 24)}};
    }
    const int64_t fx = FloorInt((u * w - 0.5) * 256.0 + 0.5);
    const int64_t fy = FloorInt((v * h - 0.5) * 256.0 + 0.5);
    const uint64_t wx = static_cast<uint64_t>(fx & 255), wy = static_cast<uint64_t>(fy & 255);
    const int64_t ix = fx >> 8, iy = fy >> 8;
    const int32_t x0 = Wrap(ix, w, sm.mClampU), x1 = Wrap(ix + 1, w, sm.mClampU);
    const int32_t y0 = Wrap(iy, h, sm.mClampV), y1 = Wrap(iy + 1, h, sm.mClampV);
    // B, G, R, A into 16-bit lanes; a lane's product stays below 65536.
    auto spread = [](uint32_t t) {
        return (uint64_t{t & 255}) | (uint64_t{(t >> 8) & 255} << 16) | (uint64_t{(t >> 16) & 255} << 32) |
               (uint64_t{t >> 24} << 48);
    };
    const uint64_t top = spread(word(x0, y0)) * (256 - wx) + spread(word(x1, y0)) * wx;
    const uint64_t bottom = spread(word(x0, y1)) * (256 - wx) + spread(word(x1, y1)) * wx;
    // Then B and R, G and A in 32-bit lanes for the second weight.
    constexpr uint64_t kLanes = 0x0000FFFF0000FFFFull, kHalf = 0x0000800000008000ull;
    const uint64_t even = ((top & kLanes) * (256 - wy) + (bottom & kLanes) * wy + kHalf) >> 16;
    const uint64_t odd = (((top >> 16) & kLanes) * (256 - wy) + ((bottom >> 16) & kLanes) * wy + kHalf) >> 16;
    return SoftPixel{{static_cast<int32_t>(even & 255), static_cast<int32_t>(odd & 255),
                      static_cast<int32_t>((even >> 32) & 255), static_cast<int32_t>((odd >> 32) & 255)}};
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
            for (int64_t x = xs; x <= xe; ++x) {
                const double uu = u + pu.ax * static_cast<double>(x - xs);
                const double vv = v + pv.ax * static_cast<double>(x - xs);
                const SoftPixel tex = SampleWords(ds.mSampler[0], uu, vv);
                const int32_t a = SoftMul255(tex.c[3], overFactor);
                if (a == 0) continue;
                uint8_t* p = row + static_cast<size_t>(x) * 4;
                for (int i = 0; i < 3; ++i) {
                    p[i] = static_cast<uint8_t>(std::min(255, SoftMul255(tex.c[i], a) + SoftMul255(p[i], 255 - a)));
                }
                p[3] = static_cast<uint8_t>(std::min(255, SoftMul255(a, a) + SoftMul255(p[3], 255 - a)));
            }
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
