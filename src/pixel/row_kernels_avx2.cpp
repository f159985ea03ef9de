// AVX2 forms of the normal-mode kernels (slots 4, 5 and 6), which carry most
// of composition. They take 32 bytes a step on the pair path and hand what is
// left to the SSE2 forms' arithmetic, so the bytes equal the reference.
// Compiled with target attributes; installed only when the host has AVX2.
#include "pixel/pixel_math.h"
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

// As the SSE2 pair op: bytes in the high half of each word, the alpha
// spread over its pixel's words by a byte shuffle, high multiplies.
AVX2_FN inline __m256i OverHalf(__m256i dHi, __m256i sHi, __m256i a, int o) {
    if (o != 256) a = _mm256_srli_epi16(_mm256_mullo_epi16(a, _mm256_set1_epi16(static_cast<int16_t>(o))), 8);
    const __m256i a1 = _mm256_add_epi16(a, _mm256_set1_epi16(1));
    const __m256i ia = _mm256_sub_epi16(_mm256_set1_epi16(256), a);
    return _mm256_add_epi16(_mm256_mulhi_epu16(sHi, a1), _mm256_mulhi_epu16(dHi, ia));
}

AVX2_FN inline __m256i OverPair(__m256i d, __m256i s, int o) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i alphaMask = _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u));
    if (_mm256_testz_si256(s, alphaMask)) return d;                // every alpha 0
    if (o == 256 && _mm256_testc_si256(s, alphaMask)) return s;    // every alpha 255
    // Alpha bytes 3, 7 (low half) and 11, 15 (high half) of each lane into words.
    const __m256i spreadLo = _mm256_setr_epi8(3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1,
                                              3, -1, 3, -1, 3, -1, 3, -1, 7, -1, 7, -1, 7, -1, 7, -1);
    const __m256i spreadHi = _mm256_setr_epi8(11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1,
                                              11, -1, 11, -1, 11, -1, 11, -1, 15, -1, 15, -1, 15, -1, 15, -1);
    const __m256i lo = OverHalf(_mm256_unpacklo_epi8(zero, d), _mm256_unpacklo_epi8(zero, s),
                                _mm256_shuffle_epi8(s, spreadLo), o);
    const __m256i hi = OverHalf(_mm256_unpackhi_epi8(zero, d), _mm256_unpackhi_epi8(zero, s),
                                _mm256_shuffle_epi8(s, spreadHi), o);
    return _mm256_packus_epi16(lo, hi);
}

inline void OverSingle(uint8_t* d, const uint8_t* s, int a) {
    for (int c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(LerpByte(d[c], s[c], a + 1));
}

AVX2_FN void WalkOver(uint8_t* dst, const uint8_t* src, size_t n, int o) {
    const size_t pixels = n / 4;
    size_t i = 0;
    for (; i < pixels && !Aligned8(dst + 4 * i); ++i) OverSingle(dst + 4 * i, src + 4 * i, (src[4 * i + 3] * o) >> 8);
    const size_t pairEnd = i + (pixels - i) / 2 * 2;
    for (; i + 8 <= pairEnd; i += 8) Store(dst + 4 * i, OverPair(Load(dst + 4 * i), Load(src + 4 * i), o));
    const sse2::OverPairOp op(o);
    for (; i + 4 <= pairEnd; i += 4) sse2::Store(dst + 4 * i, op(sse2::Load(dst + 4 * i), sse2::Load(src + 4 * i)));
    if (i < pairEnd) {
        sse2::Store64(dst + 4 * i, op(sse2::Load64(dst + 4 * i), sse2::Load64(src + 4 * i)));
        i += 2;
    }
    if (i < pixels) OverSingle(dst + 4 * i, src + 4 * i, (src[4 * i + 3] * o) >> 8);
}

AVX2_FN void OverAlpha(uint8_t* dst, const uint8_t* src, size_t n) { WalkOver(dst, src, n, 256); }

AVX2_FN void OverAlphaOpacity(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t n) {
    WalkOver(dst, src, n, ClampRange(opacity, 0, 255));
}

}  // namespace
}  // namespace pixel::avx2

const RowKernels* pixel::SseAvx2Set() {
    static const bool usable = __builtin_cpu_supports("avx2");
    if (!usable) return nullptr;
    static const RowKernels set = [] {
        RowKernels s = SseFastSet();
        s.RowKernelLerp = avx2::Lerp;
        s.RowKernelOverAlpha = avx2::OverAlpha;
        s.RowKernelOverAlphaOpacity = avx2::OverAlphaOpacity;
        return s;
    }();
    return &set;
}

#else

const RowKernels* pixel::SseAvx2Set() { return nullptr; }

#endif
