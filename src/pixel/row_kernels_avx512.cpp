// AVX-512 forms of over-alpha with and without an opacity and of the per-byte
// kernels of the plain mode rows. Over-alpha takes sixty-four bytes a step on
// the pair path, from a destination on a 64-byte boundary. The
// pixels before that boundary and after the last full step go to the AVX2
// form, whose path structure (single pixels to an 8-byte boundary, pairs, an
// odd pixel) the split keeps: both pieces start on an 8-byte boundary and the
// first holds whole pairs.
#include "pixel/pixel_math.h"
#include "pixel/pixel_tables.h"
#include "pixel/row_kernels.h"
#include "pixel/row_kernels_forms.h"
#include "pixel/row_kernels_simd.h"

#if TALVEK_PIXEL_SSE2 && defined(__GNUC__)
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start from an undefined register, which its
// own flow analysis then reports.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace pixel::avx512 {
namespace {

#define AVX512_FN __attribute__((target("avx512f,avx512bw")))

// The AVX2 pair op on sixteen pixels (see there): even and odd bytes in the
// high byte of their words, high multiplies, the two floors added unclamped.
template <bool kOpacity>
AVX512_FN inline __m512i OverPair(__m512i d, __m512i s, __m512i vo) {
    const __m512i alphaMask = _mm512_set1_epi32(static_cast<int32_t>(0xFF000000u));
    if (_mm512_test_epi32_mask(s, alphaMask) == 0) return d;  // every alpha 0
    if (!kOpacity) {
        const __m512i missing = _mm512_andnot_si512(s, alphaMask);
        if (_mm512_test_epi32_mask(missing, missing) == 0) return s;  // every alpha 255
    }
    __m512i a;
    if constexpr (!kOpacity) {
        a = _mm512_shuffle_epi8(
            s, _mm512_broadcast_i32x4(_mm_setr_epi8(3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15, -1)));
    } else {
        a = _mm512_shuffle_epi8(
            s, _mm512_broadcast_i32x4(_mm_setr_epi8(-1, 3, -1, 3, -1, 7, -1, 7, -1, 11, -1, 11, -1, 15, -1, 15)));
        a = _mm512_mulhi_epu16(a, vo);
    }
    const __m512i a1 = _mm512_add_epi16(a, _mm512_set1_epi16(1));
    const __m512i ia = _mm512_sub_epi16(_mm512_set1_epi16(256), a);
    const __m512i high = _mm512_set1_epi16(static_cast<int16_t>(0xFF00));
    const __m512i even = _mm512_add_epi16(_mm512_mulhi_epu16(_mm512_slli_epi16(s, 8), a1),
                                          _mm512_mulhi_epu16(_mm512_slli_epi16(d, 8), ia));
    const __m512i odd = _mm512_add_epi16(_mm512_mulhi_epu16(_mm512_and_si512(s, high), a1),
                                         _mm512_mulhi_epu16(_mm512_and_si512(d, high), ia));
    return _mm512_or_si512(even, _mm512_slli_epi16(odd, 8));
}

// rest(dst, src, bytes) is the AVX2 form of the same kernel.
template <bool kOpacity, class Rest>
AVX512_FN void WalkOver(uint8_t* dst, const uint8_t* src, size_t n, int o, const Rest& rest) {
    const size_t pixels = n / 4;
    const auto address = reinterpret_cast<uintptr_t>(dst);
    const size_t head = ((64 - (address & 63)) & 63) / 4;
    // A destination off whole pixels takes the single-pixel path throughout.
    if ((address & 3) != 0 || head + 16 > pixels) return rest(dst, src, n);
    rest(dst, src, 4 * head);
    const __m512i vo = _mm512_set1_epi16(static_cast<int16_t>(o));
    size_t i = head;
    for (; i + 16 <= pixels; i += 16) {
        uint8_t* d = dst + 4 * i;
        const uint8_t* s = src + 4 * i;
        _mm512_store_si512(d, OverPair<kOpacity>(_mm512_load_si512(d), _mm512_loadu_si512(s), vo));
    }
    rest(dst + 4 * i, src + 4 * i, n - 4 * i);
}

const RowKernels* g_avx2 = nullptr;

AVX512_FN void OverAlpha(uint8_t* dst, const uint8_t* src, size_t n) {
    WalkOver<false>(dst, src, n, 256, [](uint8_t* d, const uint8_t* s, size_t k) { g_avx2->RowKernelOverAlpha(d, s, k); });
}

AVX512_FN void OverAlphaOpacity(uint8_t* dst, const uint8_t* src, int32_t opacity, size_t n) {
    const int o = ClampRange(opacity, 0, 255);
    WalkOver<true>(dst, src, n, o,
                   [o](uint8_t* d, const uint8_t* s, size_t k) { g_avx2->RowKernelOverAlphaOpacity(d, s, o, k); });
}

// --- per-byte kernels: 64 bytes a step, the rest to the SSE2 form ----------------
//
// Each of these takes the same arithmetic on every byte up to its end of whole
// pixels or pairs, and the steps end on a multiple of 64 bytes, so the SSE2
// form given the rest keeps the same path ends.

using ByteKernel = void (*)(uint8_t*, const uint8_t*, size_t);

template <class Op>
AVX512_FN inline void WalkBytes(uint8_t* dst, const uint8_t* src, size_t n, size_t formulaEnd, const Op& op,
                                ByteKernel rest) {
    size_t i = 0;
    for (; i + 64 <= formulaEnd; i += 64) {
        _mm512_storeu_si512(dst + i, op(_mm512_loadu_si512(dst + i), _mm512_loadu_si512(src + i)));
    }
    if (i < n) rest(dst + i, src + i, n - i);
}

// The bytes of each word split into 16-bit lanes and joined again; results
// are 0..255.
AVX512_FN inline __m512i Even(__m512i v) { return _mm512_and_si512(v, _mm512_set1_epi16(0x00FF)); }
AVX512_FN inline __m512i Odd(__m512i v) { return _mm512_srli_epi16(v, 8); }
AVX512_FN inline __m512i Join(__m512i even, __m512i odd) { return _mm512_or_si512(even, _mm512_slli_epi16(odd, 8)); }

// (d * (s + 1)) >> 8 on 16-bit lanes.
AVX512_FN inline __m512i MultiplyLanes(__m512i d16, __m512i s16) {
    return _mm512_srli_epi16(_mm512_mullo_epi16(d16, _mm512_add_epi16(s16, _mm512_set1_epi16(1))), 8);
}

// The byte operations (lambdas would not take the target attribute).
struct AddOp {
    AVX512_FN __m512i operator()(__m512i d, __m512i s) const { return _mm512_adds_epu8(d, s); }
};
struct SubtractOp {
    AVX512_FN __m512i operator()(__m512i d, __m512i s) const { return _mm512_subs_epu8(s, d); }
};
struct LightenOp {
    AVX512_FN __m512i operator()(__m512i d, __m512i s) const { return _mm512_max_epu8(d, s); }
};
struct DarkenOp {
    AVX512_FN __m512i operator()(__m512i d, __m512i s) const { return _mm512_min_epu8(d, s); }
};
struct LinearBurnOp {
    AVX512_FN __m512i operator()(__m512i d, __m512i s) const {
        return _mm512_subs_epu8(d, _mm512_xor_si512(s, _mm512_set1_epi8(-1)));
    }
};
// clamp(d + 2s - 256).
struct LinearLightOp {
    AVX512_FN static __m512i Lanes(__m512i d16, __m512i s16) {
        const __m512i v = _mm512_sub_epi16(_mm512_add_epi16(d16, _mm512_add_epi16(s16, s16)), _mm512_set1_epi16(256));
        return _mm512_min_epi16(_mm512_max_epi16(v, _mm512_setzero_si512()), _mm512_set1_epi16(255));
    }
    AVX512_FN __m512i operator()(__m512i d, __m512i s) const { return Join(Lanes(Even(d), Even(s)), Lanes(Odd(d), Odd(s))); }
};
struct MultiplyOp {
    AVX512_FN __m512i operator()(__m512i d, __m512i s) const {
        return Join(MultiplyLanes(Even(d), Even(s)), MultiplyLanes(Odd(d), Odd(s)));
    }
};
// min(255, s + d - ((d * (s + 1)) >> 8)).
struct ScreenOp {
    AVX512_FN static __m512i Lanes(__m512i d16, __m512i s16) {
        const __m512i v = _mm512_sub_epi16(_mm512_add_epi16(d16, s16), MultiplyLanes(d16, s16));
        return _mm512_min_epi16(v, _mm512_set1_epi16(255));
    }
    AVX512_FN __m512i operator()(__m512i d, __m512i s) const { return Join(Lanes(Even(d), Even(s)), Lanes(Odd(d), Odd(s))); }
};

const RowKernels* g_sse2 = nullptr;

AVX512_FN void Add(uint8_t* dst, const uint8_t* src, size_t n) { WalkBytes(dst, src, n, n, AddOp{}, g_sse2->RowKernelAdd); }
AVX512_FN void Subtract(uint8_t* dst, const uint8_t* src, size_t n) {
    WalkBytes(dst, src, n, n, SubtractOp{}, g_sse2->RowKernelSubtract);
}
AVX512_FN void Lighten(uint8_t* dst, const uint8_t* src, size_t n) {
    WalkBytes(dst, src, n, n, LightenOp{}, g_sse2->RowKernelLighten);
}
AVX512_FN void Darken(uint8_t* dst, const uint8_t* src, size_t n) {
    WalkBytes(dst, src, n, n, DarkenOp{}, g_sse2->RowKernelDarken);
}
AVX512_FN void LinearBurn(uint8_t* dst, const uint8_t* src, size_t n) {
    WalkBytes(dst, src, n, n, LinearBurnOp{}, g_sse2->RowKernelLinearBurn);
}
AVX512_FN void LinearLight(uint8_t* dst, const uint8_t* src, size_t n) {
    WalkBytes(dst, src, n, n, LinearLightOp{}, g_sse2->RowKernelLinearLight);
}
// Whole pixels by the formula, the bytes after them through the table.
AVX512_FN void Multiply(uint8_t* dst, const uint8_t* src, size_t n) {
    WalkBytes(dst, src, n, n / 4 * 4, MultiplyOp{}, g_sse2->RowKernelMultiply);
}
// Whole pairs by the formula, the bytes after them through the table.
AVX512_FN void Screen(uint8_t* dst, const uint8_t* src, size_t n) {
    WalkBytes(dst, src, n, n / 8 * 8, ScreenOp{}, g_sse2->RowKernelScreen);
}

}  // namespace
}  // namespace pixel::avx512

const RowKernels* pixel::SseAvx512Set() {
    const RowKernels* avx2 = SseAvx2Set();
    if (!avx2 || !HostHasAvx512()) return nullptr;
    static const RowKernels set = [avx2] {
        avx512::g_avx2 = avx2;
        avx512::g_sse2 = &SseFastSet();
        RowKernels s = *avx2;
        s.RowKernelOverAlpha = avx512::OverAlpha;
        s.RowKernelOverAlphaOpacity = avx512::OverAlphaOpacity;
        s.RowKernelAdd = avx512::Add;
        s.RowKernelSubtract = avx512::Subtract;
        s.RowKernelMultiply = avx512::Multiply;
        s.RowKernelScreen = avx512::Screen;
        s.RowKernelLighten = avx512::Lighten;
        s.RowKernelDarken = avx512::Darken;
        s.RowKernelLinearBurn = avx512::LinearBurn;
        s.RowKernelLinearLight = avx512::LinearLight;
        s.RowKernelScreenOpacity = Avx512ModeRows()->mPlainOpacity[kModeScreen];
        return s;
    }();
    return &set;
}

#else

const RowKernels* pixel::SseAvx512Set() { return nullptr; }

#endif
