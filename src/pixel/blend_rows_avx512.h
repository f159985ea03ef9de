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

// Soft light's light-layer multipliers by word index: twice the weight for
// d = 0..32, the one above 32 at 33 (the rest of the 64 words unused).
struct SoftLightWords {
    int16_t mWords[64];
};
constexpr SoftLightWords MakeSoftLightWords() {
    SoftLightWords t{};
    for (int i = 0; i <= 32; ++i) t.mWords[i] = static_cast<int16_t>(2 * SoftLightWeight(i));
    t.mWords[33] = kSoftLightOver32;
    return t;
}
// (The dividing-mode file uses no soft light.)
[[maybe_unused]] constexpr SoftLightWords kSoftLightWords = MakeSoftLightWords();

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
    BLEND_SIMD_FN static W And(W a, W b) { return _mm512_and_si512(a, b); }
    BLEND_SIMD_FN static W Or(W a, W b) { return _mm512_or_si512(a, b); }
    BLEND_SIMD_FN static W AndNot(W a, W b) { return _mm512_andnot_si512(a, b); }
    // Bitwise m ? a : b.
    BLEND_SIMD_FN static W Select(W m, W a, W b) { return _mm512_ternarylogic_epi32(a, m, b, 0xE2); }
    // Each pixel's alpha in both 16-bit lanes of the pixel.
    BLEND_SIMD_FN static W PixelAlpha(B px) {
        return _mm512_shuffle_epi8(
            px, _mm512_broadcast_i32x4(_mm_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1)));
    }
    // Rows mix by MixSum: PackHighBytes is one ternary logic op.
    static constexpr bool kMixBySum = true;
    // The colour bytes of r, by a masked store: the alpha bytes stay.
    BLEND_SIMD_FN static void StoreColours(uint8_t* p, B r) {
        _mm512_mask_storeu_epi8(p, static_cast<__mmask64>(0x7777777777777777ull), r);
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
    BLEND_SIMD_FN static W Sllv(W a, W counts) { return _mm512_sllv_epi16(a, counts); }

    // table[key] for every byte of key from a 256-byte table: two permutes
    // of 128 entries, the key's top bit choosing. Each takes the bytes its
    // half serves and keeps the rest, whose index the second one then reads.
    static constexpr bool kByteReciprocals = kVbmi;
    // k (A + 1) in both 16-bit lanes of each pixel (k up to 64): a byte
    // permute puts A and 1 in each word, a multiply-add of byte pairs sums
    // them k times.
    BLEND_SIMD_FN static W PixelAlphaPlusOneTimes(B px, int8_t k) {
        const B pairs = _mm512_permutex2var_epi8(px, AlphaAndOne(), _mm512_set1_epi8(1));
        return _mm512_maddubs_epi16(pairs, _mm512_set1_epi8(k));
    }
    // Byte 2j of the permute's index takes pixel j / 2's alpha (byte 4 (j / 2)
    // + 3 of the first source), byte 2j + 1 a 1 from the second source.
    BLEND_SIMD_FN static B AlphaAndOne() {
        alignas(64) static constexpr struct Index {
            uint8_t mBytes[64];
            constexpr Index() : mBytes{} {
                for (int j = 0; j < 32; ++j) {
                    mBytes[2 * j] = static_cast<uint8_t>(4 * (j / 2) + 3);
                    mBytes[2 * j + 1] = 64;
                }
            }
        } kIndex;
        return Load(kIndex.mBytes);
    }
    BLEND_SIMD_FN static B SubsBytes(B a, B b) { return _mm512_subs_epu8(a, b); }
    BLEND_SIMD_FN static B AddsBytes(B a, B b) { return _mm512_adds_epu8(a, b); }
    // x with 255 in the bytes whose key is 255.
    BLEND_SIMD_FN static B BytesAt255Key(B x, B key) {
        const B all = _mm512_set1_epi8(-1);
        return _mm512_mask_mov_epi8(x, _mm512_cmpeq_epi8_mask(key, all), all);
    }
    // Per word: the unsigned bytes of a times the signed bytes of b, summed.
    BLEND_SIMD_FN static W MulBytesAdd(B a, B b) { return _mm512_maddubs_epi16(a, b); }
    BLEND_SIMD_FN static B ByteTable(const uint8_t* table, B key) {
        const __mmask64 top = _mm512_movepi8_mask(key);
        const B below = _mm512_mask2_permutex2var_epi8(Load(table), key, ~top, Load(table + 64));
        return _mm512_mask2_permutex2var_epi8(Load(table + 128), below, top, Load(table + 192));
    }
    // Soft light's light-layer multiplier T for backdrop d: one word permute
    // across two registers of 32 words at index min(d, 33).
    BLEND_SIMD_FN static W SoftLightMultiplier(W d) {
        return _mm512_permutex2var_epi16(_mm512_loadu_si512(kSoftLightWords.mWords),
                                         _mm512_min_epu16(d, _mm512_set1_epi16(33)),
                                         _mm512_loadu_si512(kSoftLightWords.mWords + 32));
    }
};

}  // namespace
}  // namespace pixel
