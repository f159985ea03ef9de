// AVX-512 forms of the rows of divide, dodge, burn and vivid light that read
// the reciprocals of their divisors by byte permutes (AVX-512 VBMI) instead of
// dividing; the other modes keep the AVX-512BW rows. Compiled with target
// attributes; used only when the host has VBMI.
#include "pixel/row_kernels_forms.h"
#include "pixel/row_kernels_simd.h"

#if TALVEK_PIXEL_SSE2 && defined(__GNUC__)
#include <immintrin.h>

#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define BLEND_SIMD_FN __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#include "pixel/blend_rows_simd.h"
#include "pixel/blend_rows_avx512.h"

const BlendModeRows* pixel::Avx512VbmiModeRows() {
    static const bool usable = Avx512ModeRows() && __builtin_cpu_supports("avx512vbmi");
    if (!usable) return nullptr;
    static const BlendModeRows rows = [] {
        using V = V512Form<true>;
        BlendModeRows r = *Avx512ModeRows();
        FillModeRows<4, V>(r);
        FillModeRows<11, V>(r);
        FillModeRows<12, V>(r);
        FillModeRows<16, V>(r);
        return r;
    }();
    return &rows;
}

#else

const BlendModeRows* pixel::Avx512VbmiModeRows() { return nullptr; }

#endif
