// SSE2 building blocks shared by the fast kernel forms (internal).
#pragma once
#if defined(__SSE2__)
#define TALVEK_PIXEL_SSE2 1
#include <emmintrin.h>

#include <cstdint>

namespace pixel::sse2 {

inline __m128i Load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
inline void Store(uint8_t* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline __m128i Load64(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)); }
inline void Store64(uint8_t* p, __m128i v) { _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v); }

// Each pixel's alpha word copied into its four words (16-bit lanes).
inline __m128i BroadcastAlpha(__m128i px16) {
    return _mm_shufflehi_epi16(_mm_shufflelo_epi16(px16, 0xFF), 0xFF);
}

// The pair path of slot 4 (and 8) on 16 bytes. The multiplier stays below
// 128, so the signed 16-bit product cannot overflow.
struct LerpPairOp {
    int w;
    explicit LerpPairOp(int weight) : w(weight) {}
    __m128i operator()(__m128i d, __m128i s) const {
        if (w == 128) return _mm_avg_epu8(d, s);
        const __m128i zero = _mm_setzero_si128();
        const bool low = w < 128;
        const __m128i m = _mm_set1_epi16(static_cast<int16_t>(low ? w : 256 - w));
        const __m128i from = low ? d : s, to = low ? s : d;
        const __m128i fLo = _mm_unpacklo_epi8(from, zero), fHi = _mm_unpackhi_epi8(from, zero);
        const __m128i tLo = _mm_unpacklo_epi8(to, zero), tHi = _mm_unpackhi_epi8(to, zero);
        const __m128i rLo = _mm_add_epi16(fLo, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(tLo, fLo), m), 8));
        const __m128i rHi = _mm_add_epi16(fHi, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(tHi, fHi), m), 8));
        return _mm_packus_epi16(rLo, rHi);
    }
};

// The pair path of slots 5 (o = 256) and 6: with a = (A * o) >> 8, every byte
// becomes ((s * (a + 1)) >> 8) + ((d * (256 - a)) >> 8), which never exceeds
// 255 (s * (a + 1) + d * (256 - a) <= 255 * 257). The even and odd bytes of
// each word are each put in the word's high byte, so an unsigned high
// multiply gives a floor in the low byte, and the odd sums shift back over
// the even ones; both words of a pixel carry its weight. On this path an
// opaque source (slot 5) yields the source bytes and a transparent one the
// destination bytes, so uniform blocks are taken whole.
struct OverPairOp {
    int o;
    explicit OverPairOp(int opacity) : o(opacity) {}
    __m128i operator()(__m128i d, __m128i s) const {
        const __m128i zero = _mm_setzero_si128();
        if ((_mm_movemask_epi8(_mm_cmpeq_epi8(s, zero)) & 0x8888) == 0x8888) return d;
        if (o == 256 && (_mm_movemask_epi8(_mm_cmpeq_epi8(s, _mm_set1_epi8(-1))) & 0x8888) == 0x8888) return s;
        __m128i a = _mm_srli_epi32(s, 24);
        a = _mm_or_si128(a, _mm_slli_epi32(a, 16));
        if (o != 256) a = _mm_srli_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(static_cast<int16_t>(o))), 8);
        const __m128i a1 = _mm_add_epi16(a, _mm_set1_epi16(1));
        const __m128i ia = _mm_sub_epi16(_mm_set1_epi16(256), a);
        const __m128i high = _mm_set1_epi16(static_cast<int16_t>(0xFF00));
        const __m128i even =
            _mm_add_epi16(_mm_mulhi_epu16(_mm_slli_epi16(s, 8), a1), _mm_mulhi_epu16(_mm_slli_epi16(d, 8), ia));
        const __m128i odd =
            _mm_add_epi16(_mm_mulhi_epu16(_mm_and_si128(s, high), a1), _mm_mulhi_epu16(_mm_and_si128(d, high), ia));
        return _mm_or_si128(even, _mm_slli_epi16(odd, 8));
    }
};

}  // namespace pixel::sse2
#else
#define TALVEK_PIXEL_SSE2 0
#endif
