// SSE2 forms of the table-form rows of blend modes 3-18: eight 16-bit lanes
// a step, four pixels at a time.
#include "pixel/row_kernels_forms.h"
#include "pixel/row_kernels_simd.h"

#if TALVEK_PIXEL_SSE2

#define BLEND_SIMD_FN
#include "pixel/blend_rows_simd.h"

namespace pixel {
namespace {

struct V128 {
    using B = __m128i;
    using W = __m128i;
    static constexpr size_t kPixels = 4;
    static B Load(const uint8_t* p) { return sse2::Load(p); }
    static void Store(uint8_t* p, B v) { sse2::Store(p, v); }
    static W Set(int16_t v) { return _mm_set1_epi16(v); }
    static W Zero() { return _mm_setzero_si128(); }
    static W Add(W a, W b) { return _mm_add_epi16(a, b); }
    static W Sub(W a, W b) { return _mm_sub_epi16(a, b); }
    static W MulLo(W a, W b) { return _mm_mullo_epi16(a, b); }
    static W MulHi(W a, W b) { return _mm_mulhi_epi16(a, b); }
    static W MulHiU(W a, W b) { return _mm_mulhi_epu16(a, b); }
    static W Srli(W a, int n) { return _mm_srli_epi16(a, n); }
    static W Srai(W a, int n) { return _mm_srai_epi16(a, n); }
    static W Slli(W a, int n) { return _mm_slli_epi16(a, n); }
    static W Min(W a, W b) { return _mm_min_epi16(a, b); }
    static W Max(W a, W b) { return _mm_max_epi16(a, b); }
    static W CmpGt(W a, W b) { return _mm_cmpgt_epi16(a, b); }
    static W And(W a, W b) { return _mm_and_si128(a, b); }
    static W Or(W a, W b) { return _mm_or_si128(a, b); }
    static W AndNot(W a, W b) { return _mm_andnot_si128(a, b); }
    static W Select(W m, W a, W b) { return _mm_or_si128(_mm_and_si128(m, a), _mm_andnot_si128(m, b)); }
    // Each pixel's alpha in both 16-bit lanes of the pixel.
    static W PixelAlpha(B px) {
        const __m128i a = _mm_srli_epi32(px, 24);
        return _mm_or_si128(a, _mm_slli_epi32(a, 16));
    }
    // r with the alpha bytes of d.
    static B KeepAlpha(B r, B d) { return Select(_mm_set1_epi32(static_cast<int32_t>(0xFF000000u)), d, r); }

    // min(255, floor(num / den)) for num 0..65535 and den 0..510; a division
    // by 0 (infinite or not a number) gives 255, as min takes its second
    // operand then.
    static W DivFloor255(W num, W den) {
        const __m128i zero = _mm_setzero_si128();
        auto half = [](__m128i n32, __m128i d32) {
            const __m128 q = _mm_div_ps(_mm_cvtepi32_ps(n32), _mm_cvtepi32_ps(d32));
            return _mm_cvttps_epi32(_mm_min_ps(q, _mm_set1_ps(255.0f)));
        };
        return _mm_packs_epi32(half(_mm_unpacklo_epi16(num, zero), _mm_unpacklo_epi16(den, zero)),
                               half(_mm_unpackhi_epi16(num, zero), _mm_unpackhi_epi16(den, zero)));
    }
    static W SubsU(W a, W b) { return _mm_subs_epu16(a, b); }
    // Soft light's light-layer multiplier T for backdrop d: twice the weight
    // trunc(16384 - sqrt(256 - d) * (768 - 8d)) for d <= 32, the constant
    // above.
    static W SoftLightMultiplier(W d) {
        const __m128i zero = _mm_setzero_si128();
        auto half = [](__m128i d32) {
            const __m128 r = _mm_sqrt_ps(_mm_cvtepi32_ps(_mm_sub_epi32(_mm_set1_epi32(256), d32)));
            const __m128i m = _mm_sub_epi32(_mm_set1_epi32(768), _mm_slli_epi32(d32, 3));
            return _mm_cvttps_epi32(_mm_sub_ps(_mm_set1_ps(16384.0f), _mm_mul_ps(r, _mm_cvtepi32_ps(m))));
        };
        const __m128i w = _mm_packs_epi32(half(_mm_unpacklo_epi16(d, zero)), half(_mm_unpackhi_epi16(d, zero)));
        return Select(_mm_cmpgt_epi16(d, _mm_set1_epi16(32)), _mm_set1_epi16(kSoftLightOver32), _mm_add_epi16(w, w));
    }
};

}  // namespace
}  // namespace pixel

const BlendModeRows* pixel::Sse2ModeRows() {
    static const BlendModeRows rows = MakeModeRows<V128>();
    return &rows;
}

#else

const BlendModeRows* pixel::Sse2ModeRows() { return nullptr; }

#endif
