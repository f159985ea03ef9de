// AVX2 forms of the normal-mode kernels (slots 4 to 7), which carry most of
// composition and of rule transitions. They take 32 bytes a step on the pair path and hand what is
// left to the SSE2 forms' arithmetic, so the bytes equal the reference.
// Compiled with target attributes; installed only when the host has AVX2.
#include "pixel/blend_modes.h"
#include "pixel/pixel_math.h"
#include "pixel/pixel_tables.h"
#include "pixel/row_kernels.h"
#include "pixel/row_kernels_forms.h"
#include "pixel/row_kernels_simd.h"

#if TALVEK_PIXEL_SSE2 && defined(__GNUC__)
#include <immintrin.h>
#define TALVEK_PIXEL_AVX2 1

namespace pixel::avx2 {
namespace {

#define AVX2_FN __attribute__((target("avx2")))

AVX2_FN inline __m256i Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
AVX2_FN inline void Store(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

AVX2_FN inline __m256i LerpHalf(__m256i f16, __m256i t16, __m256i m) {
    return _mm256_add_epi16(f16, _mm256_srai_epi16(_mm256_mullo_epi16(_mm256_sub_epi16(t16, f16), m), 8));
}

AVX2_FN inline __m256i LerpPair(__m256i d, __m256i s, int w) {
    if (w == 128) return _mm256_avg_epu8(d, s);
    const __m256i zero = _mm256_setzero_si256();
    const bool low = w < 128;
    const __m256i m = _mm256_set1_epi16(static_cast<int16_t>(low ? w : 256 - w));
    const __m256i from = low ? d : s, to = low ? s : d;
    return _mm256_packus_epi16(LerpHalf(_mm256_unpacklo_epi8(from, zero), _mm256_unpacklo_epi8(to, zero), m),
                               LerpHalf(_mm256_unpackhi_epi8(from, zero), _mm256_unpackhi_epi8(to, zero), m));
}

AVX2_FN void Lerp(uint8_t* dst, const uint8_t* src, int32_t weight, size_t n) {
    const int w = ClampWeight(weight);
    size_t i = 0;
    for (; i < n && !Aligned8(dst + i); ++i) dst[i] = static_cast<uint8_t>(LerpByte(dst[i], src[i], w));
    const size_t pairEnd = i + (n - i) / 8 * 8;
    for (; i + 32 <= pairEnd; i += 32) Store(dst + i, LerpPair(Load(dst + i), Load(src + i), w));
    const sse2::LerpPairOp op(w);
    for (; i + 16 <= pairEnd; i += 16) sse2::Store(dst + i, op(sse2::Load(dst + i), sse2::Load(src + i)));
    if (i < pairEnd) {
        sse2::Store64(dst + i, op(sse2::Load64(dst + i), sse2::Load64(src + i)));
        i += 8;
    }
    for (; i < n; ++i) dst[i] = static_cast<uint8_t>(LerpByte(dst[i], src[i], w));
}

// Eight pixels of the pair path without widening: the even bytes (B, R) and
// the odd bytes (G, A) of each word are each put in the word's high byte, so
// a high multiply gives (byte * weight) >> 8 in the low byte. The two floors
// of a byte never sum above 255 (s * (a + 1) + d * (256 - a) <= 255 * 257),
// so the words add without a clamp and the odd sums shift back over the even
// ones. The alpha of each pixel comes into both of its words by one byte
// shuffle: in the low byte at opacity 256, else in the high byte, where one
// high multiply scales it to (A * o) >> 8.
template <bool kOpacity>
AVX2_FN inline __m256i OverPair(__m256i d, __m256i s, __m256i vo) {
    const __m256i alphaMask = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
    if (_mm256_testz_si256(s, alphaMask)) return d;                // every alpha 0
    if (!kOpacity && _mm256_testc_si256(s, alphaMask)) return s;   // every alpha 255
    __m256i a;
    if constexpr (!kOpacity) {
        a = _mm256_shuffle_epi8(s, _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3,
                                                    -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1));
    } else {
        a = _mm256_shuffle_epi8(s, _mm256_setr_epi8(-1, 3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1,
                                                    3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15));
        a = _mm256_mulhi_epu16(a, vo);
    }
    const __m256i a1 = _mm256_add_epi16(a, _mm256_set1_epi16(1));
    const __m256i ia = _mm256_sub_epi16(_mm256_set1_epi16(256), a);
    const __m256i high = _mm256_set1_epi16(static_cast<int16_t>(0xFF00));
    const __m256i even = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_slli_epi16(s, 8), a1),
                                          _mm256_mulhi_epu16(_mm256_slli_epi16(d, 8), ia));
    const __m256i odd = _mm256_add_epi16(_mm256_mulhi_epu16(_mm256_and_si256(s, high), a1),
                                         _mm256_mulhi_epu16(_mm256_and_si256(d, high), ia));
    return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
}

inline void OverSingle(uint8_t* d, const uint8_t* s, int a) {
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(LerpByte(d[c], s[c], a + 1));
}

// Single pixels until dst is 8-aligned, then pairs: 8-byte steps until dst is
// 32-aligned (every pair takes the same arithmetic, so the grouping does not
// change the bytes), 32-byte steps, the SSE2 steps, an odd pixel.
template <bool kOpacity>
AVX2_FN void WalkOver(uint8_t* dst, const uint8_t* src, size_t n, int o) {
    const size_t pixels = n / 4;
    size_t i = 0;
    for (; i < pixels && !Aligned8(dst + 4 * i); ++i) OverSingle(dst + 4 * i, src + 4 * i, (src[4 * i + 3] * o) >> 8);
    const size_t pairEnd = i + (pixels - i) / 2 * 2;
    const sse2::OverPairOp op(o);
    for (; i + 2 <= pairEnd && (reinterpret_cast<uintptr_t>(dst + 4 * i) & 31u) != 0; i += 2) {
        sse2::Store64(dst + 4 * i, op(sse2::Load64(dst + 4 * i), sse2::Load64(src + 4 * i)));
    }
    const __m256i vo = _mm256_set1_epi16(static_cast<int16_t>(o));
    for (; i + 8 <= pairEnd; i += 8) {
        Store(dst + 4 * i, OverPair<kOpacity>(Load(dst + 4 * i), Load(src + 4 * i), vo));
    }
    for (; i + 4 <= pairEnd; i += 4) sse2::Store(dst + 4 * i, op(sse2::Load(dst + 4 * i), sse2::Load(src + 4 * i)));
    if (i < pairEnd) {
        sse2::Store64(dst + 4 * i, op(sse2::Load64(dst + 4 * i), sse2::Load64(src + 4 * i)));
        i += 2;
    }
    if (i < pixels) OverSingle(dst + 4 * i, src + 4 * i, (src[4 * i + 3] * o) >> 8);
}

AVX2_FN void OverAlpha(uint8_t* dst, const uint8_t* src, size_t n) { WalkOver<false>(dst, src, n, 256); }

AVX2_FN void OverAlphaOpacity(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t n) {
    WalkOver<true>(dst, src, n, ClampRange(opacity, 0, 255));
}


// --- slot 7: transition through a rule row ---------------------------------------
//
// Table form: the weight of each pixel comes from g_transitionWeights by the
// rule's blue byte (a gather); the colour bytes become d - (((d - s) * w) >> 8)
// where w > 1. The signed product is formed from its low and high 16-bit
// halves, so it is exact for weights up to 256; a table holding anything
// larger is left to the reference.
bool WeightsInRange() {
    for (int k = 0; k < 256; ++k) {
        if (g_transitionWeights[k] > 256) return false;
    }
    return true;
}

AVX2_FN inline __m256i RuleTableHalf(__m256i d16, __m256i s16, __m256i w16) {
    const __m256i x = _mm256_sub_epi16(d16, s16);
    const __m256i lo = _mm256_mullo_epi16(x, w16), hi = _mm256_mulhi_epi16(x, w16);
    return _mm256_sub_epi16(d16, _mm256_or_si256(_mm256_slli_epi16(hi, 8), _mm256_srli_epi16(lo, 8)));
}

// Eight pixels whose colour bytes move by the weight of their rule byte:
// weights of 0 or 1 leave a pixel alone, alpha is kept. Half does the
// arithmetic on one half of the pixels widened to 16 bits.
template <__m256i (*Half)(__m256i, __m256i, __m256i)>
AVX2_FN inline void RuleWeighted8(uint8_t* dst, const uint8_t* src, const uint8_t* rule) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i idx = _mm256_and_si256(Load(rule), _mm256_set1_epi32(0xFF));
    const __m256i w32 = _mm256_i32gather_epi32(g_transitionWeights, idx, 4);
    const __m256i change = _mm256_cmpgt_epi32(w32, _mm256_set1_epi32(1));
    if (_mm256_testz_si256(change, change)) return;
    const __m256i w = _mm256_max_epi32(w32, zero);
    const __m256i spreadLo = _mm256_setr_epi8(0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5,
                                              0, 1, 0, 1, 0, 1, 0, 1, 4, 5, 4, 5, 4, 5, 4, 5);
    const __m256i spreadHi = _mm256_setr_epi8(8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13,
                                              8, 9, 8, 9, 8, 9, 8, 9, 12, 13, 12, 13, 12, 13, 12, 13);
    const __m256i d = Load(dst), s = Load(src);
    const __m256i lo = Half(_mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi8(s, zero),
                            _mm256_shuffle_epi8(w, spreadLo));
    const __m256i hi = Half(_mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi8(s, zero),
                            _mm256_shuffle_epi8(w, spreadHi));
    const __m256i colour = _mm256_and_si256(change, _mm256_set1_epi32(0x00FFFFFF));
    Store(dst, _mm256_blendv_epi8(d, _mm256_packus_epi16(lo, hi), colour));
}

AVX2_FN void RuleTable8(uint8_t* dst, const uint8_t* src, const uint8_t* rule) {
    RuleWeighted8<RuleTableHalf>(dst, src, rule);
}

// Arithmetic form (vague not 256) on the pairs: every byte, alpha included,
// weighs by w = clamp(r * h + base) + 1 of its own rule byte and becomes
// clamp(d + ((s * w) >> 8) - ((d * w) >> 8)). The weights are worked out in
// 32-bit lanes, exact while progress and vague are 16-bit values.
AVX2_FN inline __m256i SoftWeights(__m128i r8, __m256i h, __m256i base) {
    const __m256i r = _mm256_cvtepu8_epi32(r8);
    const __m256i e = _mm256_add_epi32(_mm256_mullo_epi32(r, h), base);
    const __m256i c = _mm256_min_epi32(_mm256_max_epi32(e, _mm256_setzero_si256()), _mm256_set1_epi32(255));
    return _mm256_add_epi32(c, _mm256_set1_epi32(1));
}

AVX2_FN inline __m256i SoftHalf(__m256i d16, __m256i s16, __m256i w16) {
    const __m256i a = _mm256_srli_epi16(_mm256_mullo_epi16(s16, w16), 8);
    const __m256i b = _mm256_srli_epi16(_mm256_mullo_epi16(d16, w16), 8);
    return _mm256_sub_epi16(_mm256_add_epi16(d16, a), b);
}

AVX2_FN void RuleSoft32(uint8_t* dst, const uint8_t* src, const uint8_t* rule, __m256i h, __m256i base) {
    // Weights of bytes 0-7, 8-15, 16-23, 24-31 as 16-bit words in byte order.
    const __m256i w0 = SoftWeights(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rule)), h, base);
    const __m256i w1 = SoftWeights(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rule + 8)), h, base);
    const __m256i w2 = SoftWeights(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rule + 16)), h, base);
    const __m256i w3 = SoftWeights(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(rule + 24)), h, base);
    // packus works per 128-bit lane; the permute puts the words back in order.
    const __m256i wA = _mm256_permute4x64_epi64(_mm256_packus_epi32(w0, w1), 0xD8);  // bytes 0-15
    const __m256i wB = _mm256_permute4x64_epi64(_mm256_packus_epi32(w2, w3), 0xD8);  // bytes 16-31
    // unpacklo/hi of 32 bytes take bytes 0-7 and 16-23 / 8-15 and 24-31.
    const __m256i wLo = _mm256_permute2x128_si256(wA, wB, 0x20);  // bytes 0-7 | 16-23
    const __m256i wHi = _mm256_permute2x128_si256(wA, wB, 0x31);  // bytes 8-15 | 24-31
    const __m256i zero = _mm256_setzero_si256();
    const __m256i d = Load(dst), s = Load(src);
    const __m256i lo = SoftHalf(_mm256_unpacklo_epi8(d, zero), _mm256_unpacklo_epi8(s, zero), wLo);
    const __m256i hi = SoftHalf(_mm256_unpackhi_epi8(d, zero), _mm256_unpackhi_epi8(s, zero), wHi);
    Store(dst, _mm256_packus_epi16(lo, hi));
}


// --- the normal mode's rule rows (table form, not row kernels) --------------------

// Mask row below opacity 256: colour bytes d + (((s - d) * w) >> 8) where w > 1.
AVX2_FN inline __m256i MaskHalf(__m256i d16, __m256i s16, __m256i w16) {
    const __m256i x = _mm256_sub_epi16(s16, d16);
    const __m256i lo = _mm256_mullo_epi16(x, w16), hi = _mm256_mulhi_epi16(x, w16);
    return _mm256_add_epi16(d16, _mm256_or_si256(_mm256_slli_epi16(hi, 8), _mm256_srli_epi16(lo, 8)));
}

AVX2_FN void NormalMask8(uint8_t* dst, const uint8_t* src, const uint8_t* rule) {
    RuleWeighted8<MaskHalf>(dst, src, rule);
}

// Mask and alpha row: W = w * (A + 1) up to 65536, colour bytes
// d + (((s - d) * W) >> 16), in 32-bit lanes one channel at a time.
AVX2_FN void NormalMaskAlpha8(uint8_t* dst, const uint8_t* src, const uint8_t* rule) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i idx = _mm256_and_si256(Load(rule), byte);
    const __m256i w32 = _mm256_i32gather_epi32(g_transitionWeights, idx, 4);
    const __m256i change = _mm256_cmpgt_epi32(w32, _mm256_set1_epi32(1));
    if (_mm256_testz_si256(change, change)) return;
    const __m256i d = Load(dst), s = Load(src);
    const __m256i big = _mm256_mullo_epi32(w32, _mm256_add_epi32(_mm256_srli_epi32(s, 24), _mm256_set1_epi32(1)));
    __m256i out = _mm256_and_si256(d, _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u)));
    for (int c = 0; c < 3; ++c) {
        const __m256i dc = _mm256_and_si256(_mm256_srli_epi32(d, 8 * c), byte);
        const __m256i sc = _mm256_and_si256(_mm256_srli_epi32(s, 8 * c), byte);
        const __m256i rc = _mm256_add_epi32(dc, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(sc, dc), big), 16));
        out = _mm256_or_si256(out, _mm256_slli_epi32(rc, 8 * c));
    }
    Store(dst, _mm256_blendv_epi8(d, out, change));
}

template <void (*Eight)(uint8_t*, const uint8_t*, const uint8_t*)>
AVX2_FN void WalkNormalMask(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int32_t progress, int32_t vague,
                            size_t n, BlendMaskRowFn generic) {
    if (!WeightsInRange()) return generic(dst, src, rule, progress, vague, n);
    const size_t pixels = n / 4;
    size_t i = 0;
    for (; i + 8 <= pixels; i += 8) Eight(dst + 4 * i, src + 4 * i, rule + 4 * i);
    if (i < pixels) generic(dst + 4 * i, src + 4 * i, rule + 4 * i, progress, vague, n - 4 * i);
}

AVX2_FN void RuleMix(uint8_t* dst, const uint8_t* src, const uint8_t* rule, int32_t progress, int32_t vague, size_t n) {
    const RowKernels& ref = scalar::kSseSet;
    if (vague == 256) {
        if (!WeightsInRange()) return ref.RowKernelRuleMix(dst, src, rule, progress, vague, n);
        const size_t pixels = n / 4;
        size_t i = 0;
        for (; i + 8 <= pixels; i += 8) RuleTable8(dst + 4 * i, src + 4 * i, rule + 4 * i);
        if (i < pixels) ref.RowKernelRuleMix(dst + 4 * i, src + 4 * i, rule + 4 * i, progress, vague, n - 4 * i);
        return;
    }
    if (progress < -32768 || progress > 32767 || vague < -32768 || vague > 32767) {
        return ref.RowKernelRuleMix(dst, src, rule, progress, vague, n);
    }
    const int32_t hv = vague >> 1;
    const __m256i h = _mm256_set1_epi32(hv);
    const __m256i base = _mm256_set1_epi32(progress * (hv + 1) - 128 * vague);
    const size_t pairEnd = n / 8 * 8;
    size_t i = 0;
    for (; i + 32 <= pairEnd; i += 32) RuleSoft32(dst + i, src + i, rule + i, h, base);
    // The rest of the pairs and the byte tail keep the reference's paths.
    if (i < n) ref.RowKernelRuleMix(dst + i, src + i, rule + i, progress, vague, n - i);
}

}  // namespace

BlendMaskRowFn g_genericNormalMask = nullptr;
BlendMaskRowFn g_genericNormalMaskAlpha = nullptr;

AVX2_FN void NormalMaskRow(uint8_t* d, const uint8_t* s, const uint8_t* r, int32_t p, int32_t v, size_t n) {
    WalkNormalMask<NormalMask8>(d, s, r, p, v, n, g_genericNormalMask);
}
AVX2_FN void NormalMaskAlphaRow(uint8_t* d, const uint8_t* s, const uint8_t* r, int32_t p, int32_t v, size_t n) {
    WalkNormalMask<NormalMaskAlpha8>(d, s, r, p, v, n, g_genericNormalMaskAlpha);
}

}  // namespace pixel::avx2

bool pixel::Avx2NormalMaskRows(BlendMaskRowFn genericMask, BlendMaskRowFn genericMaskAlpha, BlendMaskRowFn& mask,
                               BlendMaskRowFn& maskAlpha) {
    if (!SseAvx2Set()) return false;
    avx2::g_genericNormalMask = genericMask;
    avx2::g_genericNormalMaskAlpha = genericMaskAlpha;
    mask = avx2::NormalMaskRow;
    maskAlpha = avx2::NormalMaskAlphaRow;
    return true;
}

const RowKernels* pixel::SseAvx2Set() {
    static const bool usable = __builtin_cpu_supports("avx2");
    if (!usable) return nullptr;
    static const RowKernels set = [] {
        RowKernels s = SseFastSet();
        s.RowKernelLerp = avx2::Lerp;
        s.RowKernelOverAlpha = avx2::OverAlpha;
        s.RowKernelOverAlphaOpacity = avx2::OverAlphaOpacity;
        s.RowKernelRuleMix = avx2::RuleMix;
        s.RowKernelScreenOpacity = Avx2ModeRows()->mPlainOpacity[kModeScreen];
        return s;
    }();
    return &set;
}

#else

const RowKernels* pixel::SseAvx2Set() { return nullptr; }
bool pixel::Avx2NormalMaskRows(BlendMaskRowFn, BlendMaskRowFn, BlendMaskRowFn&, BlendMaskRowFn&) { return false; }

#endif
