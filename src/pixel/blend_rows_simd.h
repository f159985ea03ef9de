// The table-form rows of blend modes 3-18 worked out in vector registers
// instead of read from the mode tables (internal). The including file defines
// BLEND_SIMD_FN (its target attribute, or nothing) and a vector type V with
// the operations used below on 16-bit lanes, then instantiates ModeRows<V>.
// Everything here has internal linkage, so each including file keeps its own
// instruction set.
//
// Each mode gives T[s][d] of its table exactly for every s and d in 0..255:
// the divisions by 255 are a high multiply (exact below 65536), the other
// divisions are single-precision divisions of integers whose floor is exact
// while the quotient stays below 256 (larger ones are clamped) or, where V
// has byte permutes, products by a reciprocal looked up per byte, and soft
// light's one weight that depends on d comes from an exact integer form of
// the table's expression (AVX2 and AVX-512: small tables) or from single
// precision, which gives the same truncated weight as the table's double
// precision for every d up to 32.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "pixel/blend_modes.h"
#include "pixel/pixel_math.h"
#include "pixel/pixel_tables.h"

namespace pixel {
namespace {

// ceil(sqrt(n)) for n >= 0, by bisection (few steps at compile time).
constexpr int64_t CeilSqrt(int64_t n) {
    int64_t lo = 0, hi = 1;
    while (hi * hi < n) hi *= 2;
    while (lo < hi) {
        const int64_t mid = (lo + hi) / 2;
        if (mid * mid < n) lo = mid + 1;
        else hi = mid;
    }
    return lo;
}
// Soft light's weight trunc(16384 - sqrt(256 - d) * (768 - 8d)) for d = 0..32
// (the table's double-precision expression): the product is the root of
// (256 - d)(768 - 8d)^2, so the weight is 16384 less that root's ceiling.
constexpr int SoftLightWeight(int d) {
    const int64_t m = 768 - 8 * d;
    return static_cast<int>(16384 - CeilSqrt((256 - d) * m * m));
}
// The multiplier T of soft light's step (T * x) >> 16 for a light layer byte
// (x = s - 128 >= 0): twice the weight over d <= 32; over d > 32 the step is
// (x - 1) >> 2 with 0 at x = 0, which T = 16383 gives. A dark layer byte's
// step is x >> 1 for every d (the table's 16384 - ceil(sqrt(256 - d)) gives
// that).
constexpr int kSoftLightOver32 = 16383;
// Twice the weight is 8162 + 290 d plus a byte (0..136) that byte shuffles
// look up 16 at a time (AVX2).
constexpr int kSoftBase2 = 8162, kSoftSlope2 = 290;
struct SoftLightBytes {
    uint8_t mRest[3][16];
};
constexpr SoftLightBytes MakeSoftLightRest() {
    SoftLightBytes t{};
    for (int d = 0; d <= 32; ++d) {
        t.mRest[d / 16][d % 16] = static_cast<uint8_t>(2 * SoftLightWeight(d) - kSoftBase2 - kSoftSlope2 * d);
    }
    return t;
}
constexpr bool SoftLightRestFits() {
    for (int d = 0; d <= 32; ++d) {
        const int rest = 2 * SoftLightWeight(d) - kSoftBase2 - kSoftSlope2 * d;
        if (rest < 0 || rest > 255) return false;
    }
    return true;
}
static_assert(SoftLightRestFits());
constexpr SoftLightBytes kSoftLightRest = MakeSoftLightRest();

// floor(x / 255) for 16-bit x.
template <class V>
BLEND_SIMD_FN inline typename V::W Div255(typename V::W x) {
    return V::Srli(V::MulHiU(x, V::Set(static_cast<int16_t>(0x8081))), 7);
}

// T[s][d] of mode M on 16-bit lanes holding bytes.
template <int M, class V>
BLEND_SIMD_FN inline typename V::W ModeT(typename V::W s, typename V::W d) {
    using W = typename V::W;
    const W k128 = V::Set(128), k255 = V::Set(255), zero = V::Zero();
    if constexpr (M == 3) {
        return Div255<V>(V::MulLo(s, d));
    } else if constexpr (M == 4) {
        // d = 0 divides by 1: any s above 0 then clamps to 255.
        return V::DivFloor255(V::MulLo(s, k255), V::Max(d, V::Set(1)));
    } else if constexpr (M == 5) {
        return V::Sub(V::Add(s, d), Div255<V>(V::MulLo(s, d)));
    } else if constexpr (M == 6) {
        return V::Max(s, d);
    } else if constexpr (M == 7) {
        return V::Min(s, d);
    } else if constexpr (M == 8) {
        return V::Sub(V::Max(s, d), V::Min(s, d));
    } else if constexpr (M == 9) {
        const W p = Div255<V>(V::MulLo(s, d));
        return V::Sub(V::Add(s, d), V::Add(p, p));
    } else if constexpr (M == 10 || M == 14) {
        // Overlay; hard light is overlay with the layer and backdrop swapped.
        // With f2 = 2 min(a, 256 - a) and q = floor(b f2 / 255), a <= 128
        // gives q (256 only at a = 128, b = 255, where the result is 255) and
        // a > 128 gives q + 2a - 257, which stays below 256.
        const W a = M == 10 ? d : s, b = M == 10 ? s : d;
        const W a2 = V::Add(a, a);
        const W f2 = V::Min(a2, V::Sub(V::Set(512), a2));
        const W q = Div255<V>(V::MulLo(b, f2));  // b * f2 stays below 65536
        return V::Min(V::Add(q, V::SubsU(a2, V::Set(257))), k255);
    } else if constexpr (M == 11) {
        return V::DivFloor255(V::Slli(d, 8), V::Sub(V::Set(256), s));
    } else if constexpr (M == 12) {
        return V::Sub(k255, V::DivFloor255(V::Slli(V::Sub(k255, d), 8), V::Add(s, V::Set(1))));
    } else if constexpr (M == 13) {
        return V::Max(V::Sub(V::Add(s, d), k255), zero);
    } else if constexpr (M == 15) {
        // d + ((T * x) >> 16) for a light byte, d + (x >> 1) for a dark one.
        // T stays below 17443, so the light step is at most x >> 1 for x >= 0
        // and at least x >> 1 for x < 0: the smaller step is the one that
        // applies. One signed high multiply serves, as x lies in -128..127.
        const W x = V::Sub(s, k128);
        const W step = V::Min(V::MulHi(V::SoftLightMultiplier(d), x), V::Srai(x, 1));
        return V::Min(V::Max(V::Add(d, step), zero), k255);
    } else if constexpr (M == 16) {
        // s < 128: 255 (d + 2s - 255) / 2s when positive; otherwise
        // 255 d / (510 - 2s); one division for both.
        // s = 0 divides 0 by 1; s = 255 divides by 0, which gives 255.
        const W low = V::CmpGt(k128, s);
        const W s2 = V::Add(s, s);
        const W num = V::MulLo(V::Select(low, V::Max(V::Sub(V::Add(d, s2), k255), zero), d), k255);
        const W den = V::Select(low, V::Max(s2, V::Set(1)), V::Sub(V::Set(510), s2));
        return V::DivFloor255(num, den);
    } else if constexpr (M == 17) {
        return V::Min(V::Max(V::Sub(V::Add(V::Add(s, s), d), V::Set(256)), zero), k255);
    } else {
        static_assert(M == 18, "modes 3-18");
        const W s2 = V::Add(s, s);
        const W dark = V::Min(d, s2), light = V::Max(d, V::Sub(s2, k255));
        return V::Select(V::CmpGt(k128, s), dark, light);
    }
}

// Divide, dodge, burn and vivid light divide c * x (c 255 or 256, x 0..256)
// by a divisor q that only one byte (the key) decides. With the 24-bit
// reciprocal R = ceil(65536 c / q), floor(x * R / 65536) is floor(c x / q)
// exactly for q up to 256 and x up to 255: the excess x (R - 65536 c / q) /
// 65536 stays below 255 / 65536 < 1 / q, and c x / q falls at least 1 / q
// short of the next integer unless it is one. A reciprocal above 2^24 - 1
// (c = 256, q = 1) and a zero divisor take 2^24 - 1, which still puts every x
// above 0 at 255 or more. R is kept as three byte tables (bits 16-23, 8-15,
// 0-7) so byte permutes read it for every byte of a vector at once.
//
// Dodge and burn (c = 256) take one multiply less: each key has a shift e and
// a 16-bit m, found by search, for which floor((x << e) * m / 65536) clamped
// to 255 is the clamped quotient for every x 0..255 (held in the same three
// tables: e in the high one).
template <int M>
constexpr bool kDividingMode = M == 4 || M == 11 || M == 12 || M == 16;
template <int M>
constexpr bool kShiftedReciprocal = M == 11 || M == 12;

struct ReciprocalBytes {
    alignas(64) uint8_t mHigh[256];
    alignas(64) uint8_t mMiddle[256];
    alignas(64) uint8_t mLow[256];
};

// The divisor of mode M for key byte k (d for divide, s for the others).
template <int M>
constexpr int DividingDivisor(int k) {
    if constexpr (M == 4) return k > 0 ? k : 1;
    else if constexpr (M == 11) return 256 - k;
    else if constexpr (M == 12) return k + 1;
    else return k < 128 ? (k > 0 ? 2 * k : 1) : 510 - 2 * k;
}

// The shift and multiplier of dodge's and burn's divisor q (1..256): the
// first shift for which some m passes every x, and the least such m (which
// then passes from below: floor((x << e) m / 65536) is at least the clamped
// quotient f, and below f + 1 where f is under 255).
constexpr int64_t ShiftedReciprocal(int64_t q) {
    for (int64_t e = 0; e <= 8; ++e) {
        int64_t lo = 0, hi = 65536;
        for (int64_t x = 1; x < 256; ++x) {
            const int64_t wide = x << e, f = std::min<int64_t>(255, 256 * x / q);
            lo = std::max(lo, (f * 65536 + wide - 1) / wide);
            if (f < 255) hi = std::min(hi, ((f + 1) * 65536 + wide - 1) / wide);
        }
        if (lo < hi && lo <= 65535) return e << 16 | lo;
    }
    return -1;  // none for this q: the exhaustive row tests would fail
}

template <int M>
constexpr ReciprocalBytes MakeReciprocalBytes() {
    constexpr int64_t kScale = M == 11 || M == 12 ? 256 : 255, kMost = (1 << 24) - 1;
    ReciprocalBytes t{};
    for (int k = 0; k < 256; ++k) {
        const int64_t q = DividingDivisor<M>(k);
        int64_t r = q == 0 ? kMost : std::min(kMost, (65536 * kScale + q - 1) / q);
        if constexpr (kShiftedReciprocal<M>) r = ShiftedReciprocal(q);
        if constexpr (M == 16) {
            // x is d + 2s - 255 below 128 (0 for s = 0, whose row is all 0)
            // and d from 128 on. Every divisor but s = 255's is at least 2,
            // so the high byte stays below 128 for a signed byte multiply;
            // s = 255 (zero divisor, 255 for every d) takes x = 255 at R =
            // 65536.
            if (k == 0) r = 0;
            if (k == 255) r = 65536;
        }
        t.mHigh[k] = static_cast<uint8_t>(r >> 16);
        t.mMiddle[k] = static_cast<uint8_t>(r >> 8);
        t.mLow[k] = static_cast<uint8_t>(r);
    }
    return t;
}

// Built on first use (the search is too long for some compilers' constant
// evaluation).
template <int M>
inline const ReciprocalBytes& Reciprocals() {
    static const ReciprocalBytes table = MakeReciprocalBytes<M>();
    return table;
}

template <class V>
constexpr bool HasByteReciprocals() {
    if constexpr (requires { V::kByteReciprocals; }) return V::kByteReciprocals;
    else return false;
}

// A key's reciprocal in the 16-bit lanes of one half: R = mHigh * 65536 +
// mLow (dodge and burn: the shift e and the multiplier m).
template <class V>
struct DivisorWords {
    typename V::W mHigh, mLow;
};

// The reciprocals of every key byte, for the even bytes and the odd bytes.
template <int M, class V>
BLEND_SIMD_FN inline void ReadReciprocals(typename V::B key, DivisorWords<V>& even, DivisorWords<V>& odd) {
    using W = typename V::W;
    const ReciprocalBytes& t = Reciprocals<M>();
    const typename V::B h = V::ByteTable(t.mHigh, key), m = V::ByteTable(t.mMiddle, key);
    const typename V::B l = V::ByteTable(t.mLow, key);
    const W top = V::Set(static_cast<int16_t>(0xFF00));
    even.mHigh = V::And(h, V::Set(0x00FF));
    odd.mHigh = V::Srli(h, 8);
    even.mLow = V::Select(top, V::Slli(m, 8), l);
    odd.mLow = V::Select(top, m, V::Srli(l, 8));
}

// floor(x * R / 65536) for x 0..256 (R as above): the two products add up
// below 65536.
template <class V>
BLEND_SIMD_FN inline typename V::W TimesReciprocal(typename V::W x, const DivisorWords<V>& r) {
    return V::Add(V::MulLo(x, r.mHigh), V::MulHiU(x, r.mLow));
}

// T[s][d] of the dividing mode M from the reciprocal of its divisor.
template <int M, class V>
BLEND_SIMD_FN inline typename V::W DividingModeT(typename V::W s, typename V::W d, const DivisorWords<V>& r) {
    const typename V::W k255 = V::Set(255);
    if constexpr (M == 4) {
        return V::MinU(TimesReciprocal<V>(s, r), k255);
    } else if constexpr (M == 11) {
        return V::MinU(V::MulHiU(V::Sllv(d, r.mHigh), r.mLow), k255);
    } else {
        static_assert(M == 12, "divide, dodge and burn (vivid light: VividLightT)");
        return V::SubsU(k255, V::MulHiU(V::Sllv(V::Sub(k255, d), r.mHigh), r.mLow));
    }
}

// d + ((t - d) * w >> 8) on 16-bit lanes for w 0..256, given w2 = 2w: the
// difference times 128 and the doubled weight both fit 16 bits, and the high
// word of their product is the floored step.
template <class V>
BLEND_SIMD_FN inline typename V::W MixBy(typename V::W d, typename V::W t, typename V::W w2) {
    return V::Add(d, V::MulHi(V::Slli(V::Sub(t, d), 7), w2));
}

// t w + d (256 - w) on 16-bit lanes of bytes t, d for w 0..256 and iw = 256 - w:
// below 65536, and its high byte is the same mixed byte. Where V packs the
// odd bytes' high bytes in one op (a ternary logic op), this takes two ops
// less than MixBy for the two halves, at one multiply more each.
template <class V>
BLEND_SIMD_FN inline typename V::W MixSum(typename V::W d, typename V::W t, typename V::W w, typename V::W iw) {
    return V::Add(V::MulLo(t, w), V::MulLo(d, iw));
}
template <class V>
constexpr bool MixesBySum() {
    if constexpr (requires { V::kMixBySum; }) return V::kMixBySum;
    else return false;
}

// As MixBy with the step rounded toward zero (difference at an opacity).
template <class V>
BLEND_SIMD_FN inline typename V::W MixByTruncated(typename V::W d, typename V::W t, typename V::W w) {
    const typename V::W x = V::Sub(t, d);
    const typename V::W step = V::Srli(V::MulLo(V::Max(x, V::Sub(V::Zero(), x)), w), 8);
    return V::Select(V::CmpGt(V::Zero(), x), V::Sub(d, step), V::Add(d, step));
}

enum class RowShape { Plain, PlainOpacity, Alpha, AlphaOpacity };

// The bytes of a vector in 16-bit lanes: the even bytes of each word, the odd
// bytes of each word, and back. Both bytes of a word belong to one pixel, so
// one weight vector serves both halves. The lanes hold 0..255 when packed.
template <class V>
BLEND_SIMD_FN inline typename V::W EvenBytes(typename V::B v) {
    return V::And(v, V::Set(0x00FF));
}
template <class V>
BLEND_SIMD_FN inline typename V::W OddBytes(typename V::B v) {
    return V::Srli(v, 8);
}
template <class V>
BLEND_SIMD_FN inline typename V::B PackBytes(typename V::W even, typename V::W odd) {
    return V::Or(even, V::Slli(odd, 8));
}

// As PackBytes with the odd bytes in the high bytes of their lanes.
template <class V>
BLEND_SIMD_FN inline typename V::B PackHighBytes(typename V::W even, typename V::W oddHigh) {
    return V::Or(even, V::And(oddHigh, V::Set(static_cast<int16_t>(0xFF00))));
}

// Vivid light's T for both halves: x = max(d + 2s - 255, 0) below 128 and d
// from 128 on (255 at s = 255), once on bytes, and x * mHigh by byte
// multiply-adds of x in one byte of each word (the other 0) with the raw high
// bytes, so the high bytes need no spreading.
template <class V>
BLEND_SIMD_FN inline void VividLightT(typename V::B s, typename V::B d, typename V::W& te, typename V::W& to) {
    using W = typename V::W;
    const ReciprocalBytes& t = Reciprocals<16>();
    DivisorWords<V> re, ro;  // their mHigh unused (dropped once inlined)
    ReadReciprocals<16, V>(s, re, ro);
    const typename V::B h = V::ByteTable(t.mHigh, s);
    // The take-off 255 - 2s below 128 and 0 from 128 on (2s saturates).
    const typename V::B all = V::Set(-1);
    const typename V::B x = V::BytesAt255Key(V::SubsBytes(d, V::SubsBytes(all, V::AddsBytes(s, s))), s);
    const W k255 = V::Set(255);
    const W xe = EvenBytes<V>(x);
    te = V::MinU(V::Add(V::MulBytesAdd(xe, h), V::MulHiU(xe, re.mLow)), k255);
    const W xoHigh = V::And(x, V::Set(static_cast<int16_t>(0xFF00)));
    to = V::MinU(V::Add(V::MulBytesAdd(xoHigh, h), V::MulHiU(OddBytes<V>(x), ro.mLow)), k255);
}

// The row's bytes from T and the backdrop d in the 16-bit lanes of both
// halves; w holds the mixing weight of each lane's pixel, o the opacity
// (below 256).
template <int M, RowShape R, class V>
BLEND_SIMD_FN inline typename V::B RowBytes(typename V::W te, typename V::W to, typename V::W de, typename V::W dO,
                                            typename V::W w, typename V::W o) {
    if constexpr (R == RowShape::Plain) {
        return PackBytes<V>(te, to);
    } else if constexpr (R == RowShape::PlainOpacity && M == 8) {
        return PackBytes<V>(MixByTruncated<V>(de, te, o), MixByTruncated<V>(dO, to, o));
    } else if constexpr (MixesBySum<V>()) {
        const typename V::W iw = V::Sub(V::Set(256), w);
        return PackHighBytes<V>(V::Srli(MixSum<V>(de, te, w, iw), 8), MixSum<V>(dO, to, w, iw));
    } else {
        const typename V::W w2 = V::Add(w, w);
        return PackBytes<V>(MixBy<V>(de, te, w2), MixBy<V>(dO, to, w2));
    }
}

// The scalar form of the same row, for the pixels after the last full vector.
template <int M, RowShape R>
inline void RowTail(uint8_t* dst, const uint8_t* src, int o, size_t n) {
    const uint8_t* lut = BlendLut(M);
    if constexpr (R == RowShape::Plain || R == RowShape::PlainOpacity) {
        for (size_t i = 0; i < n; ++i) {
            const int d = dst[i], t = lut[src[i] * 256 + d];
            if constexpr (R == RowShape::Plain) {
                dst[i] = static_cast<uint8_t>(t);
            } else if constexpr (M == 8) {
                dst[i] = static_cast<uint8_t>(d + g_opacityScaleTable[o][t - d + 255]);
            } else {
                dst[i] = static_cast<uint8_t>(LerpByte(d, t, o));
            }
        }
    } else {
        for (size_t i = 0; i + 4 <= n; i += 4) {
            const int w = R == RowShape::Alpha ? src[i + 3] + 1 : ((src[i + 3] + 1) * o) >> 8;
            for (size_t c = i; c < i + 3; ++c) {
                const int d = dst[c];
                dst[c] = static_cast<uint8_t>(d + (((lut[src[c] * 256 + d] - d) * w) >> 8));
            }
        }
    }
}

template <int M, RowShape R, class V>
BLEND_SIMD_FN void ModeRow(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t n) {
    using W = typename V::W;
    const int o = ClampWeight(opacity);
    // At opacity 256 the opacity rows are the full rows.
    if constexpr (R == RowShape::PlainOpacity) {
        if (o == 256) return ModeRow<M, RowShape::Plain, V>(dst, src, o, n);
    } else if constexpr (R == RowShape::AlphaOpacity) {
        if (o == 256) return ModeRow<M, RowShape::Alpha, V>(dst, src, o, n);
    }
    constexpr bool kPerPixel = R == RowShape::Alpha || R == RowShape::AlphaOpacity;
    const W vo = V::Set(static_cast<int16_t>(o));
    const size_t pixels = n / 4;
    size_t i = 0;
    for (; i + V::kPixels <= pixels; i += V::kPixels) {
        const typename V::B d = V::Load(dst + 4 * i), s = V::Load(src + 4 * i);
        W w = vo;
        if constexpr (kPerPixel && HasByteReciprocals<V>()) {
            // A + 1 straight from the pixels; ((A + 1) * o) >> 8 is the high
            // word of 64 (A + 1) times 4 o.
            if constexpr (R == RowShape::Alpha) {
                w = V::PixelAlphaPlusOneTimes(s, 1);
            } else {
                w = V::MulHiU(V::PixelAlphaPlusOneTimes(s, 64), V::Set(static_cast<int16_t>(4 * o)));
            }
        } else if constexpr (kPerPixel) {
            // (A + 1) * o stays below 65536 for o below 256.
            w = V::Add(V::PixelAlpha(s), V::Set(1));
            if constexpr (R == RowShape::AlphaOpacity) w = V::Srli(V::MulLo(w, vo), 8);
        }
        const W se = EvenBytes<V>(s), de = EvenBytes<V>(d), so = OddBytes<V>(s), dO = OddBytes<V>(d);
        W te, to;
        if constexpr (M == 16 && HasByteReciprocals<V>()) {
            VividLightT<V>(s, d, te, to);
        } else if constexpr (kDividingMode<M> && HasByteReciprocals<V>()) {
            DivisorWords<V> re, ro;
            ReadReciprocals<M, V>(M == 4 ? d : s, re, ro);
            te = DividingModeT<M, V>(se, de, re);
            to = DividingModeT<M, V>(so, dO, ro);
        } else {
            te = ModeT<M, V>(se, de);
            to = ModeT<M, V>(so, dO);
        }
        const typename V::B r = RowBytes<M, R, V>(te, to, de, dO, w, vo);
        if constexpr (!kPerPixel) {
            V::Store(dst + 4 * i, r);
        } else if constexpr (requires { V::StoreColours(dst, r); }) {
            V::StoreColours(dst + 4 * i, r);
        } else {
            V::Store(dst + 4 * i, V::KeepAlpha(r, d));
        }
    }
    RowTail<M, R>(dst + 4 * i, src + 4 * i, o, n - 4 * i);
}

template <int M, class V>
void FillModeRows(BlendModeRows& rows) {
    rows.mPlain[M] = ModeRow<M, RowShape::Plain, V>;
    rows.mPlainOpacity[M] = ModeRow<M, RowShape::PlainOpacity, V>;
    rows.mAlpha[M] = ModeRow<M, RowShape::Alpha, V>;
    rows.mAlphaOpacity[M] = ModeRow<M, RowShape::AlphaOpacity, V>;
}

template <class V>
BlendModeRows MakeModeRows() {
    BlendModeRows rows{};
    FillModeRows<3, V>(rows);
    FillModeRows<4, V>(rows);
    FillModeRows<5, V>(rows);
    FillModeRows<6, V>(rows);
    FillModeRows<7, V>(rows);
    FillModeRows<8, V>(rows);
    FillModeRows<9, V>(rows);
    FillModeRows<10, V>(rows);
    FillModeRows<11, V>(rows);
    FillModeRows<12, V>(rows);
    FillModeRows<13, V>(rows);
    FillModeRows<14, V>(rows);
    FillModeRows<15, V>(rows);
    FillModeRows<16, V>(rows);
    FillModeRows<17, V>(rows);
    FillModeRows<18, V>(rows);
    return rows;
}

}  // namespace
}  // namespace pixel
