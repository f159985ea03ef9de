// Row kernels of the software device's source-over spans: a run of pixels
// whose texels step one to one along a texture row, blended into a 32-bit
// target. Each has a plain form, the reference, and SIMD forms with the same
// bytes, chosen once at start-up.
#pragma once
#include <cstdint>

namespace plat {

// The bilinear mix of four texels (B, G, R, A bytes of a 32-bit word) at
// weights wx, wy in 1/256: rows a-b above c-d.
uint32_t SoftBilinearWord(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t wx, uint32_t wy);

// One pixel of source over at alpha texel.a * factor / 255; a source of
// alpha 0 leaves the pixel as it is.
void SoftOverPixel(uint8_t* p, uint32_t texel, int32_t factor);

// The horizontal weight of pixel k of a run, in 32-bit modular arithmetic
// (exact for shift <= 24: only the low 32 bits reach the result).
struct SoftWeightStep {
    uint32_t mStart, mStep;
    int32_t mShift;
    uint32_t At(uint32_t k) const { return ((mStart + mStep * k) >> mShift) & 255; }
};

// `n` target pixels from texels 0..n of rows `top` and `bottom`: pixel k
// mixes texels k and k + 1 at weights wx.At(k) and wy.
using SoftOverLinearRow = void (*)(uint8_t* target, const uint8_t* top, const uint8_t* bottom, SoftWeightStep wx,
                                   int32_t n, uint32_t wy, int32_t factor);
// `n` target pixels from texels 0..n-1 of one row.
using SoftOverPointRow = void (*)(uint8_t* target, const uint8_t* row, int32_t n, int32_t factor);

struct SoftSpanKernels {
    SoftOverLinearRow mLinear;
    SoftOverPointRow mPoint;
};

// The plain kernels and the best the host runs (the plain ones again where
// it has no SIMD form).
const SoftSpanKernels& SoftPlainSpanKernels();
const SoftSpanKernels& SoftFastSpanKernels();

}  // namespace plat
