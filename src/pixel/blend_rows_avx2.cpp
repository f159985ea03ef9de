// AVX2 forms of the table-form rows of blend modes 3-18: sixteen 16-bit
// lanes a step, eight pixels at a time. Compiled with target attributes;
// used only when the host has AVX2.
#include "pixel/row_kernels_forms.h"
#include "pixel/row_kernels_simd.h"

#if TALVEK_PIXEL_SSE2 && defined(__GNUC__)
#include <immintrin.h>

#define BLEND_SIMD_FN __attribute__((target("avx2")))
#include "pixel/blend_rows_simd.h"

namespace pixel {
namespace {

struct V256 {
    using B = __m256i;
    using W = __m256i;
    static constexpr size_t kPixels = 8;
    BLEND_SIMD_FN static B Load(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
    BLEND_SIMD_FN static void Store(uint8_t* p, B v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
    BLEND_SIMD_FN static W Set(int16_t v) { return _mm256_set1_epi16(v); }
    BLEND_SIMD_FN static W Zero() { return _mm256_setzero_si256(); }
    BLEND_SIMD_FN static W Add(W a, W b) { return _mm256_add_epi16(a, b); }
    BLEND_SIMD_FN static W Sub(W a, W b) { return _mm256_sub_epi16(a, b); }
    BLEND_SIMD_FN static W MulLo(W a, W b) { return _mm256_mullo_epi16(a, b); }
    BLEND_SIMD_FN static W MulHi(W a, W b) { return _mm256_mulhi_epi16(a, b); }
    BLEND_SIMD_FN static W MulHiU(W a, W b) { return _mm256_mulhi_epu16(a, b); }
    BLEND_SIMD_FN static W Srli(W a, int n) { return _mm256_srli_epi16(a, n); }
    BLEND_SIMD_FN static W Srai(W a, int n) { return _mm256_srai_epi16(a, n); }
    BLEND_SIMD_FN static W Slli(W a, int n) { return _mm256_slli_epi16(a, n); }
    BLEND_SIMD_FN static W Min(W a, W b) { return _mm256_min_epi16(a, b); }
    BLEND_SIMD_FN static W Max(W a, W b) { return _mm256_max_epi16(a, b); }
    BLEND_SIMD_FN static W CmpGt(W a, W b) { return _mm256_cmpgt_epi16(a, b); }
    BLEND_SIMD_FN static W And(W a, W b) { return _mm256_and_si256(a, b); }
    BLEND_SIMD_FN static W Or(W a, W b) { return _mm256_or_si256(a, b); }
    BLEND_SIMD_FN static W AndNot(W a, W b) { return _mm256_andnot_si256(a, b); }
    BLEND_SIMD_FN static W Select(W m, W a, W b) { return _mm256_blendv_epi8(b, a, m); }
    // Each pixel's alpha in both 16-bit lanes of the pixel.
    BLEND_SIMD_FN static W PixelAlpha(B px) {
        return _mm256_shuffle_epi8(px, _mm256_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1, 3,
                                                        -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1));
    }
    // r with the alpha bytes of d.
    BLEND_SIMD_FN static B KeepAlpha(B r, B d) {
        return _mm256_blendv_epi8(r, d, _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u)));
    }

    BLEND_SIMD_FN static __m256i Quotient(__m256i n32, __m256i d32) {
        const __m256 q = _mm256_div_ps(_mm256_cvtepi32_ps(n32), _mm256_cvtepi32_ps(d32));
        return _mm256_cvttps_epi32(_mm256_min_ps(q, _mm256_set1_ps(255.0f)));
    }
    // min(255, floor(num / den)) for num 0..65535 and den 0..510; a division
    // by 0 (infinite or not a number) gives 255, as min takes its second
    // operand then.
    BLEND_SIMD_FN static W DivFloor255(W num, W den) {
        const __m256i zero = _mm256_setzero_si256();
        return _mm256_packs_epi32(Quotient(_mm256_unpacklo_epi16(num, zero), _mm256_unpacklo_epi16(den, zero)),
                                  Quotient(_mm256_unpackhi_epi16(num, zero), _mm256_unpackhi_epi16(den, zero)));
    }
    BLEND_SIMD_FN static W SubsU(W a, W b) { return _mm256_subs_epu16(a, b); }
    // Soft light's light-layer multiplier T for backdrop d: twice the weight
    // from the byte tables for d <= 32, the constant above.
    BLEND_SIMD_FN static W SoftLightMultiplier(W d) {
        const __m256i idx = _mm256_or_si256(_mm256_and_si256(d, _mm256_set1_epi16(15)), _mm256_set1_epi16(-32768));
        const __m256i below16 = _mm256_cmpgt_epi16(_mm256_set1_epi16(16), d);
        const __m256i below32 = _mm256_cmpgt_epi16(_mm256_set1_epi16(32), d);
        const __m256i b0 = _mm256_shuffle_epi8(Table(kSoftLightRest.mRest[0]), idx);
        const __m256i b1 = _mm256_shuffle_epi8(Table(kSoftLightRest.mRest[1]), idx);
        const __m256i b2 = _mm256_shuffle_epi8(Table(kSoftLightRest.mRest[2]), idx);
        const __m256i r = _mm256_blendv_epi8(_mm256_blendv_epi8(b2, b1, below32), b0, below16);
        const __m256i w2 = _mm256_add_epi16(_mm256_add_epi16(_mm256_mullo_epi16(d, _mm256_set1_epi16(kSoftSlope2)),
                                                             _mm256_set1_epi16(kSoftBase2)),
                                            r);
        return _mm256_blendv_epi8(w2, _mm256_set1_epi16(kSoftLightOver32), _mm256_cmpgt_epi16(d, _mm256_set1_epi16(32)));
    }
    BLEND_SIMD_FN static __m256i Table(const uint8_t* p) {
        return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    }
};

}  // namespace
}  // namespace pixel

const BlendModeRows* pixel::Avx2ModeRows() {
    static const bool usable = __builtin_cpu_supports("avx2");
    if (!usable) return nullptr;
    static const BlendModeRows rows = MakeModeRows<V256>();
    return &rows;
}

#else

const BlendModeRows* pixel::Avx2ModeRows() { return nullptr; }

#endif
