// The single-threaded resamplers of the layer resize: bicubic (Keys cubic,
// a = -1, in 8-bit fixed point) and separable Lanczos-2 (16.16 weights).
// Buffers are rows of 32-bit B, G, R, A pixels with no gap; the source is
// sourceWidth x sourceHeight and is never read outside those pixels.
#pragma once
#include <cstdint>

// Fills the whole width x height destination from the inclusive source
// rectangle, all in whole pixels; what maps outside the source is 0.
void ResizeBicubic(uint8_t* destination, const uint8_t* source, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                   int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height);

// Resamples the whole source to width x height. 0, or -1 when the
// intermediate image or the weight table could not be allocated (the
// destination is then untouched; the caller reports).
int ResizeLanczos2(uint8_t* destination, const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                   int32_t width, int32_t height);

// The kernel functions, in double precision.
double Sinc(double x);
double Lanczos2(double x);

// One axis: destination index i is centred on source position i / mScale;
// the kernel is Lanczos2 scaled by mKernelScale (mScale for a reduction, 1
// otherwise) over mSupport source pixels on each side.
struct ResampleAxis {
    double mScale, mKernelScale, mSupport, mInvScale;
    int32_t mTaps;
};
ResampleAxis ComputeResampleScale(int32_t sourceCount, int32_t destinationCount);

// The cubic weight table (513 entries, 256 * K(k / 256) truncated).
const int32_t* CubicWeights();
