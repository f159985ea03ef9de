// AVX-512 forms of the table-form rows of blend modes 3-18: thirty-two 16-bit
// lanes a step, sixteen pixels at a time. Compiled with target attributes;
// used only when the host has AVX-512BW.
#include "pixel/row_kernels_forms.h"
#include "pixel/row_kernels_simd.h"

#if TALVEK_PIXEL_SSE2 && defined(__GNUC__)
#include <immintrin.h>

// GCC 12's AVX-512 intrinsics start from an undefined register, which its
// own flow analysis then reports.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define BLEND_SIMD_FN __attribute__((target("avx512f,avx512bw")))
#include "pixel/blend_rows_simd.h"
#include "pixel/blend_rows_avx512.h"

namespace pixel {
namespace {

using V512 = V512Form<false>;

}  // namespace
}  // namespace pixel

bool pixel::HostHasAvx512() {
    static const bool usable = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw");
    return usable;
}

const BlendModeRows* pixel::Avx512ModeRows() {
    if (!HostHasAvx512()) return nullptr;
    static const BlendModeRows rows = MakeModeRows<V512>();
    return &rows;
}

#else

bool pixel::HostHasAvx512() { return false; }
const BlendModeRows* pixel::Avx512ModeRows() { return nullptr; }

#endif
