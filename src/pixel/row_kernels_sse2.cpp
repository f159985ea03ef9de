// The fast forms of the SSE set: SSE2 intrinsics over 16 bytes (two pixel
// pairs) a step. The pair path of a kernel is applied to whole 8-byte pairs
// only, in 16-byte steps and a last 8-byte step; the single-byte and
// single-pixel paths stay scalar, so each kernel gives exactly the bytes of its
// scalar reference. Kernels whose work is table lookups stay scalar.
#include <cstring>

#include "pixel/pixel_math.h"
#include "pixel/pixel_tables.h"
#include "pixel/row_kernels.h"
#include "pixel/row_kernels_forms.h"
#include "pixel/row_kernels_simd.h"

#if TALVEK_PIXEL_SSE2

namespace pixel::sse2 {
namespace {

// --- slots 0 to 3 -------------------------------------------------------------

void Zero(void* dst, size_t n) {
    if (n) std::memset(dst, 0, n);
}

void Fill8(uint8_t* dst, size_t n, uint32_t value) {
    if (n) std::memset(dst, static_cast<uint8_t>(value), n);
}

void Fill32(uint8_t* dst, size_t n, uint32_t value) {
    const size_t words = n / 4;
    const __m128i v = _mm_set1_epi32(static_cast<int32_t>(value));
    size_t i = 0;
    // Store takes unaligned addresses, so no leading single writes are needed. The loop after it
    // writes the last 0 to 3 words, and bytes beyond the last whole word stay untouched.
    for (; i + 4 <= words; i += 4) Store(dst + 4 * i, v);
    for (; i < words; ++i) Store32(dst + 4 * i, value);
}

void Copy(void* dst, const void* src, size_t n) {
    if (n) std::memmove(dst, src, n);
}

// --- slots 4 and 8 ----------------------------------------------------------------

void Lerp(uint8_t* dst, const uint8_t* src, int32_t weight, size_t n) {
    const int w = ClampWeight(weight);
    size_t i = 0;
    for (; i < n && !Aligned8(dst + i); ++i) dst[i] = static_cast<uint8_t>(LerpByte(dst[i], src[i], w));
    // The pair range is measured from the aligned start, not from 0. If dst is 3 bytes past a
    // multiple of 8 and n = 40, the head takes 5 bytes, pairEnd is 5 + 32 = 37, and 3 bytes are
    // left for the tail.
    const size_t pairEnd = i + (n - i) / 8 * 8;
    const LerpPairOp op(w);
    for (; i + 16 <= pairEnd; i += 16) Store(dst + i, op(Load(dst + i), Load(src + i)));
    // What remains before pairEnd is either nothing or exactly 8 bytes. The 64-bit load and store
    // keep within them, so no byte of the tail is read or changed.
    if (i < pairEnd) {
        Store64(dst + i, op(Load64(dst + i), Load64(src + i)));
        i += 8;
    }
    for (; i < n; ++i) dst[i] = static_cast<uint8_t>(LerpByte(dst[i], src[i], w));
}

void LerpInto(uint8_t* out, const uint8_t* a, const uint8_t* b, int32_t weight, size_t n) {
    const int w = ClampWeight(weight);
    // The reference form of this kernel has no alignment step, so the pair range starts at 0.
    // Adding one would change bytes at w = 128.
    const size_t pairEnd = n / 8 * 8;
    const LerpPairOp op(w);
    size_t i = 0;
    for (; i + 16 <= pairEnd; i += 16) Store(out + i, op(Load(a + i), Load(b + i)));
    if (i < pairEnd) {
        Store64(out + i, op(Load64(a + i), Load64(b + i)));
        i += 8;
    }
    for (; i < n; ++i) out[i] = static_cast<uint8_t>(LerpByte(a[i], b[i], w));
}

// --- slots 5 and 6 ----------------------------------------------------------------

inline void OverSingle(uint8_t* d, const uint8_t* s, int a) {
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(LerpByte(d[c], s[c], a + 1));
}

// Single pixels until dst is 8-aligned, pairs through op, an odd pixel.
template <class Op>
inline void WalkOver(uint8_t* dst, const uint8_t* src, size_t n, const Op& op, int o) {
    const size_t pixels = n / 4;
    size_t i = 0;
    // With o = 256 the shift returns the source alpha unchanged, so this one walk serves slot 5 as
    // well as slot 6. The same o must be given to the op.
    for (; i < pixels && !Aligned8(dst + 4 * i); ++i) OverSingle(dst + 4 * i, src + 4 * i, (src[4 * i + 3] * o) >> 8);
    const size_t pairEnd = i + (pixels - i) / 2 * 2;
    for (; i + 4 <= pairEnd; i += 4) Store(dst + 4 * i, op(Load(dst + 4 * i), Load(src + 4 * i)));
    if (i < pairEnd) {
        Store64(dst + 4 * i, op(Load64(dst + 4 * i), Load64(src + 4 * i)));
        i += 2;
    }
    if (i < pixels) OverSingle(dst + 4 * i, src + 4 * i, (src[4 * i + 3] * o) >> 8);
}

void OverAlpha(uint8_t* dst, const uint8_t* src, size_t n) { WalkOver(dst, src, n, OverPairOp(256), 256); }

void OverAlphaOpacity(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t n) {
    // The clamp to 255 also keeps o away from 256, the value that switches on the opaque shortcut
    // in OverPairOp. At o = 255 an opaque pixel has a = 254, so copying the source would give
    // other bytes.
    const int o = ClampRange(opacity, 0, 255);
    WalkOver(dst, src, n, OverPairOp(o), o);
}

// --- slots 9 to 20 --------------------------------------------------------------------

// Kernels whose two paths agree: 16-byte steps, then the reference per byte.
template <class Op, class Tail>
inline void WalkBytes(uint8_t* dst, const uint8_t* src, size_t n, const Op& op, const Tail& tail) {
    // This walk fits only kernels where a byte's position does not matter: 8 to 15 leftover bytes
    // go to the tail, although the reference would put the first 8 of them on its pair path.
    size_t i = 0;
    for (; i + 16 <= n; i += 16) Store(dst + i, op(Load(dst + i), Load(src + i)));
    for (; i < n; ++i) dst[i] = static_cast<uint8_t>(tail(dst[i], src[i]));
}

void Add(uint8_t* dst, const uint8_t* src, size_t n) {
    WalkBytes(dst, src, n, [](__m128i d, __m128i s) { return _mm_adds_epu8(d, s); },
              [](int d, int s) { return Clamp255(d + s); });
}

void AddOpacity(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t n) {
    const int o = ClampWeight(opacity);
    // A product is at most 255 * 256 = 65280, which fits 16 bits only as an unsigned value, so the
    // shift in op has to be the logical one.
    const __m128i zero = _mm_setzero_si128(), vo = _mm_set1_epi16(static_cast<int16_t>(o));
    auto op = [&](__m128i d, __m128i s) {
        const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(s, zero), vo), 8);
        const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(s, zero), vo), 8);
        return _mm_adds_epu8(d, _mm_packus_epi16(lo, hi));
    };
    // The pair formula must also cover a leftover group of 8, because the tail computes something
    // else when the sum saturates. WalkBytes would hand that group to the tail.
    const size_t pairEnd = n / 8 * 8;
    size_t i = 0;
    for (; i + 16 <= pairEnd; i += 16) Store(dst + i, op(Load(dst + i), Load(src + i)));
    if (i < pairEnd) {
        Store64(dst + i, op(Load64(dst + i), Load64(src + i)));
        i += 8;
    }
    for (; i < n; ++i) dst[i] = static_cast<uint8_t>(LerpByte(dst[i], Clamp255(dst[i] + src[i]), o));
}

// Slots 11 and 12: d + ((min(255, d + s) - d) * W >> 8) on B, G, R.
template <bool WithOpacity>
void AddWeighted(uint8_t* dst, const uint8_t* src, int o, size_t n) {
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    const __m128i vo = _mm_set1_epi16(static_cast<int16_t>(o));
    const __m128i alphaMask = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
    auto weight = [&](__m128i s16) {
        // The weight is A + 1, from 1 to 256, repeated over the pixel's four words. Without
        // opacity it is used as it stands.
        __m128i w = _mm_add_epi16(BroadcastAlpha(s16), one);
        // (A + 1) * o stays below 65536 except at o = 256, where W = A + 1.
        if (WithOpacity && o != 256) w = _mm_srli_epi16(_mm_mullo_epi16(w, vo), 8);
        return w;
    };
    auto half = [&](__m128i d16, __m128i s16, __m128i t16) {
        // t is the saturated sum, so t - d is never negative, and its product with a weight of at
        // most 256 stays within 65280. That is why the low half of the product and a logical shift
        // suffice.
        return _mm_add_epi16(d16, _mm_srli_epi16(_mm_mullo_epi16(_mm_sub_epi16(t16, d16), weight(s16)), 8));
    };
    const size_t pixels = n / 4;
    size_t i = 0;
    for (; i + 4 <= pixels; i += 4) {
        const __m128i d = Load(dst + 4 * i), s = Load(src + 4 * i), t = _mm_adds_epu8(d, s);
        const __m128i lo = half(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero), _mm_unpacklo_epi8(t, zero));
        const __m128i hi = half(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero), _mm_unpackhi_epi8(t, zero));
        const __m128i r = _mm_packus_epi16(lo, hi);
        // The arithmetic also changed the alpha byte, so the destination's own alpha is put back
        // here. The scalar loop below never writes it.
        Store(dst + 4 * i, _mm_or_si128(_mm_andnot_si128(alphaMask, r), _mm_and_si128(alphaMask, d)));
    }
    for (; i < pixels; ++i) {
        uint8_t* d = dst + 4 * i;
        const uint8_t* s = src + 4 * i;
        const int w = WithOpacity ? ((s[3] + 1) * o) >> 8 : s[3] + 1;
        for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(LerpByte(d[c], Clamp255(d[c] + s[c]), w));
    }
}

void AddAlpha(uint8_t* dst, const uint8_t* src, int32_t, size_t n) { AddWeighted<false>(dst, src, 256, n); }

void AddAlphaOpacity(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t n) {
    AddWeighted<true>(dst, src, ClampWeight(opacity), n);
}

void Subtract(uint8_t* dst, const uint8_t* src, size_t n) {
    // The operands are swapped on purpose in the call: saturating s - d matches the tail, where
    // dst is taken from src.
    WalkBytes(dst, src, n, [](__m128i d, __m128i s) { return _mm_subs_epu8(s, d); },
              [](int d, int s) { return Clamp255(s - d); });
}

// (d * (s + 1)) >> 8 on the 16-bit halves.
inline __m128i MultiplyHalf(__m128i d16, __m128i s16) {
    // The largest product is 255 * 256 = 65280, so it fits an unsigned word, and s = 255 returns d
    // unchanged.
    return _mm_srli_epi16(_mm_mullo_epi16(d16, _mm_add_epi16(s16, _mm_set1_epi16(1))), 8);
}

void Multiply(uint8_t* dst, const uint8_t* src, size_t n) {
    const __m128i zero = _mm_setzero_si128();
    // The direct formula ends at the last whole 4 bytes and the table takes the rest, as in the
    // reference. Up to 12 bytes between the last 16-byte step and this limit still use the
    // formula.
    const size_t pixelBytes = n / 4 * 4;
    size_t i = 0;
    for (; i + 16 <= pixelBytes; i += 16) {
        const __m128i d = Load(dst + i), s = Load(src + i);
        Store(dst + i, _mm_packus_epi16(MultiplyHalf(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero)),
                                        MultiplyHalf(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero))));
    }
    for (; i < pixelBytes; ++i) dst[i] = static_cast<uint8_t>((dst[i] * (src[i] + 1)) >> 8);
    const uint8_t* t = BlendLut(kModeMultiply);
    for (; i < n; ++i) dst[i] = t[src[i] * 256 + dst[i]];
}

void Screen(uint8_t* dst, const uint8_t* src, size_t n) {
    const __m128i zero = _mm_setzero_si128();
    // The sum reaches at most 510, well inside a signed word, and the subtracted product never
    // exceeds d, so no lane goes below s. For s = 255 the result is 255 + d - d = 255.
    auto half = [](__m128i d16, __m128i s16) { return _mm_sub_epi16(_mm_add_epi16(d16, s16), MultiplyHalf(d16, s16)); };
    auto op = [&](__m128i d, __m128i s) {
        return _mm_packus_epi16(half(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero)),
                                half(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero)));
    };
    const size_t pairEnd = n / 8 * 8;
    size_t i = 0;
    for (; i + 16 <= pairEnd; i += 16) Store(dst + i, op(Load(dst + i), Load(src + i)));
    if (i < pairEnd) {
        Store64(dst + i, op(Load64(dst + i), Load64(src + i)));
        i += 8;
    }
    const uint8_t* t = BlendLut(kModeScreen);
    for (; i < n; ++i) dst[i] = t[src[i] * 256 + dst[i]];
}

void Lighten(uint8_t* dst, const uint8_t* src, size_t n) {
    WalkBytes(dst, src, n, [](__m128i d, __m128i s) { return _mm_max_epu8(d, s); },
              [](int d, int s) { return d > s ? d : s; });
}

void Darken(uint8_t* dst, const uint8_t* src, size_t n) {
    WalkBytes(dst, src, n, [](__m128i d, __m128i s) { return _mm_min_epu8(d, s); },
              [](int d, int s) { return d < s ? d : s; });
}

void LinearBurn(uint8_t* dst, const uint8_t* src, size_t n) {
    const __m128i ones = _mm_set1_epi8(-1);
    // The xor turns s into 255 - s, and the saturating subtraction then equals d + s - 255 stopped
    // at 0: d = 200, s = 100 gives 200 - 155 = 45.
    WalkBytes(dst, src, n, [ones](__m128i d, __m128i s) { return _mm_subs_epu8(d, _mm_xor_si128(s, ones)); },
              [](int d, int s) { return Clamp255(d + s - 255); });
}

void LinearLight(uint8_t* dst, const uint8_t* src, size_t n) {
    const __m128i zero = _mm_setzero_si128(), k256 = _mm_set1_epi16(256);
    // The lanes run from -256 to 765 - 256 = 509, so they need signed words. The final pack clamps
    // both ends to 0 and 255, as Clamp255 does in the tail.
    auto half = [&](__m128i d16, __m128i s16) { return _mm_sub_epi16(_mm_add_epi16(d16, _mm_add_epi16(s16, s16)), k256); };
    WalkBytes(
        dst, src, n,
        [&](__m128i d, __m128i s) {
            return _mm_packus_epi16(half(_mm_unpacklo_epi8(d, zero), _mm_unpacklo_epi8(s, zero)),
                                    half(_mm_unpackhi_epi8(d, zero), _mm_unpackhi_epi8(s, zero)));
        },
        [](int d, int s) { return Clamp255(d + 2 * s - 256); });
}

RowKernels MakeSet() {
    // Starting from the scalar set keeps each slot valid: the rule mix, the 2x2 down-scale and the
    // four composite kernels are not replaced below and stay scalar.
    RowKernels set = scalar::kSseSet;
    set.RowKernelZero = Zero;
    set.RowKernelFill8 = Fill8;
    set.RowKernelFill32 = Fill32;
    set.RowKernelCopy = Copy;
    set.RowKernelLerp = Lerp;
    set.RowKernelOverAlpha = OverAlpha;
    set.RowKernelOverAlphaOpacity = OverAlphaOpacity;
    set.RowKernelLerpInto = LerpInto;
    set.RowKernelAdd = Add;
    set.RowKernelAddOpacity = AddOpacity;
    set.RowKernelAddAlpha = AddAlpha;
    set.RowKernelAddAlphaOpacity = AddAlphaOpacity;
    set.RowKernelSubtract = Subtract;
    set.RowKernelMultiply = Multiply;
    set.RowKernelScreen = Screen;
    set.RowKernelLighten = Lighten;
    set.RowKernelDarken = Darken;
    set.RowKernelLinearBurn = LinearBurn;
    set.RowKernelLinearLight = LinearLight;
    // Screen at an opacity is the table-form row of the screen mode.
    set.RowKernelScreenOpacity = Sse2ModeRows()->mPlainOpacity[kModeScreen];
    return set;
}

}  // namespace
}  // namespace pixel::sse2

const RowKernels& pixel::SseFastSet() {
    // The set is built once, on the first call, and C++ makes that initialisation thread-safe. It
    // lives until the program ends, so GetRowKernelForm can hand out its address.
    static const RowKernels set = sse2::MakeSet();
    return set;
}

#else

// Without SSE2 at build time the scalar set stands in, which gives the same bytes and spares
// callers a null check.
const RowKernels& pixel::SseFastSet() { return scalar::kSseSet; }

#endif
