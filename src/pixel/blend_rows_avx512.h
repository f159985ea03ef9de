// The 512-bit vector type of the mode rows (internal): thirty-two 16-bit
// lanes a step, sixteen pixels at a time. The including file defines
// BLEND_SIMD_FN and includes pixel/blend_rows_simd.h first. V512Form<true>
// also reads the dividing modes' reciprocals by byte permutes, which need
// AVX-512 VBMI.
#pragma once
#include <immintrin.h>

#include <cstddef>
#include <cstdint>

namespace pixel {
namespace {

// Twice soft light's weight for d = 0..32; the rest of the 64 words unused.
struct SoftLightWords {
    int16_t mWords[64];
};
const SoftLightWords& SoftLightTable2() {
    static const SoftLightWords table = [] {
        SoftLightWords t{};
        for (int d = 0; d <= 32; ++d) t.mWords[d] = static_cast<int16_t>(2 * SoftLightWeight(d));
        return t;
    }();
    return table;
}

template <bool kVbmi>
struct V512Form {
    using B = __m512i;
    using W = __m512i;
    static constexpr size_t kPixels = 16;
    BLEND_SIMD_FN static B Load(const uint8_t* p) { return _mm512_loadu_si512(p); }
    BLEND_SIMD_FN static void Store(uint8_t* p, B v) { _mm512_storeu_si512(p, v); }
    BLEND_SIMD_FN static W Set(int16_t v) { return _mm512_set1_epi16(v); }
    BLEND_SIMD_FN static W Zero() { return _mm512_setzero_si512(); }
    BLEND_SIMD_FN static W Add(W a, W b) { return _mm512_add_epi16(a, b); }
    BLEND_SIMD_FN static W Sub(W a, W b) { return _mm512_sub_epi16(a, b); }
    BLEND_SIMD_FN static W MulLo(W a, W b) { return _mm512_mullo_epi16(a, b); }
    BLEND_SIMD_FN static W MulHi(W a, W b) { return _mm512_mulhi_epi16(a, b); }
    BLEND_SIMD_FN static W MulHiU(W a, W b) { return _mm512_mulhi_epu16(a, b); }
    // Shifts by a count register: the counts are constants once inlined.
    BLEND_SIMD_FN static W Srli(W a, int n) { return _mm512_srl_epi16(a, _mm_cvtsi32_si128(n)); }
    BLEND_SIMD_FN static W Srai(W a, int n) { return _mm512_sra_epi16(a, _mm_cvtsi32_si128(n)); }
    BLEND_SIMD_FN static W Slli(W a, int n) { return _mm512_sll_epi16(a, _mm_cvtsi32_si128(n)); }
    BLEND_SIMD_FN static W Min(W a, W b) { return _mm512_min_epi16(a, b); }
    BLEND_SIMD_FN static W Max(W a, W b) { return _mm512_max_epi16(a, b); }
    BLEND_SIMD_FN static W CmpGt(W a, W b) { return _mm512_movm_epi16(_mm512_cmpgt_epi16_mask(a, b)); }
    BLEND_SIMD_FN static W CmpEq(W a, W b) { return _mm512_movm_epi16(_mm512_cmpeq_epi16_mask(a, b)); }
    BLEND_SIMD_FN static W And(W a, W b) { return _mm512_and_si512(a, b); }
    BLEND_SIMD_FN static W Or(W a, W b) { return _mm512_or_si512(a, b); }
    BLEND_SIMD_FN static W AndNot(W a, W b) { return _mm512_andnot_si512(a, b); }
    // Bitwise m ? a : b.
    BLEND_SIMD_FN static W Select(W m, W a, W b) { return _mm512_ternarylogic_epi32(m, a, b, 0xCA); }
    // Each pixel's alpha in both 16-bit lanes of the pixel.
    BLEND_SIMD_FN static W PixelAlpha(B px) {
        return _mm512_shuffle_epi8(
            px, _mm512_broadcast_i32x4(_mm_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1)));
    }
    // r with the alpha bytes of d.
    BLEND_SIMD_FN static B KeepAlpha(B r, B d) {
        return Select(_mm512_set1_epi32(static_cast<int32_t>(0xFF000000u)), d, r);
    }

    BLEND_SIMD_FN static __m512i Quotient(__m512i n32, __m512i d32) {
        const __m512 q = _mm512_div_ps(_mm512_cvtepi32_ps(n32), _mm512_cvtepi32_ps(d32));
        return _mm512_cvttps_epi32(_mm512_min_ps(q, _mm512_set1_ps(255.0f)));
    }
    // min(255, floor(num / den)) for num 0..65535 and den 0..510; a division
    // by 0 (infinite or not a number) gives 255, as min takes its second
    // operand then.
    BLEND_SIMD_FN static W DivFloor255(W num, W den) {
        const __m512i zero = _mm512_setzero_si512();
        return _mm512_packs_epi32(Quotient(_mm512_unpacklo_epi16(num, zero), _mm512_unpacklo_epi16(den, zero)),
                                  Quotient(_mm512_unpackhi_epi16(num, zero), _mm512_unpackhi_epi16(den, zero)));
    }
    BLEND_SIMD_FN static W SubsU(W a, W b) { return _mm512_subs_epu16(a, b); }
    BLEND_SIMD_FN static W MinU(W a, W b) { return _mm512_min_epu16(a, b); }

    // The reciprocal of each key byte's divisor as words for the even and
    // the odd bytes: bits 16-23 in high, bits 0-15 in low. Each byte table
    // is two permutes of 128 entries, the key's top bit choosing.
    static constexpr bool kByteReciprocals = kVbmi;
    BLEND_SIMD_FN static B ByteLookup(const uint8_t* table, B key, __mmask64 top) {
        const B below = _mm512_permutex2var_epi8(Load(table), key, Load(table + 64));
        const B above = _mm512_permutex2var_epi8(Load(table + 128), key, Load(table + 192));
        return _mm512_mask_blend_epi8(top, below, above);
    }
    BLEND_SIMD_FN static void ByteReciprocals(const ReciprocalBytes& t, B key, W (&high)[2], W (&low)[2]) {
        const __mmask64 top = _mm512_movepi8_mask(key), odd = 0xAAAAAAAAAAAAAAAAull;
        const B h = ByteLookup(t.mHigh, key, top);
        const B m = ByteLookup(t.mMiddle, key, top), l = ByteLookup(t.mLow, key, top);
        high[0] = And(h, Set(0x00FF));
        high[1] = Srli(h, 8);
        low[0] = _mm512_mask_blend_epi8(odd, l, Slli(m, 8));
        low[1] = _mm512_mask_blend_epi8(odd, Srli(l, 8), m);
    }
    // Twice soft light's weight for d up to 32 (other lanes hold anything):
    // one word permute across two registers of 32 words each.
    BLEND_SIMD_FN static W SoftLightLowWeight2(W d) {
        const auto& table = SoftLightTable2();
        return _mm512_permutex2var_epi16(_mm512_loadu_si512(table.mWords), d, _mm512_loadu_si512(table.mWords + 32));
    }
};

}  // namespace
}  // namespace pixel
