/*
 * Scales 32-bit images by two separate routes that share little more than the channel clamp. The
 * bicubic route maps output rows and columns to source positions, trims both maps to the part that
 * hits the source, and mixes up to sixteen neighbours for each pixel using tables built on first
 * use and kept in g_cubic. The Lanczos route computes one weight table per axis and runs the same
 * line pass twice, first across into a temporary image, then down into the destination. Both
 * divide by a total of the weights really applied, so rounding in the tables does not shift the
 * brightness much.
 */
#include "pixel/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

// --- bicubic --------------------------------------------------------------------------

struct CubicTables {
    // Indexed by distance from the sample point in 1/256 pixel, 0..512, which is two pixels.
    int32_t weights[513];
    // Distance of tap m, which lies m - 1 pixels from the base pixel, for the fraction f. Tap 0 at
    // f = 64 is 320 away; the largest value, 512 for tap 3 at f = 0, is still a valid index into
    // weights.
    int32_t distances[4][256];
    bool built = false;
};
CubicTables g_cubic;

double Keys(double x) {
    if (x <= 1.0) return x * x * x - 2.0 * x * x + 1.0;
    return -x * x * x + 5.0 * x * x - 8.0 * x + 4.0;
}

void BuildCubicTables() {
    if (g_cubic.built) return;
    for (int k = 0; k <= 512; ++k) g_cubic.weights[k] = static_cast<int32_t>(256.0 * Keys(k / 256.0));
    for (int m = 0; m < 4; ++m)
        for (int f = 0; f < 256; ++f) g_cubic.distances[m][f] = std::abs(256 * (m - 1) - f);
    g_cubic.built = true;
}

// Positions in 1/256 pixel from the origin: output i samples at
// i * (span + 1) / count source pixels.
void CubicMap(std::vector<int64_t>& map, int32_t count, int32_t first, int32_t last) {
    map.resize(static_cast<size_t>(count));
    // Both ends of the rectangle belong to it, hence the + 1.
    const int64_t span = static_cast<int64_t>(last) - first + 1;
    // The fraction i / count is taken in 16.16, multiplied by the span and cut to 1/256 pixel.
    // With count 4 and the rectangle 0..7, i = 1 gives 16384 * 8 >> 8 = 512, two pixels in. The
    // product needs 64 bits from i = 32768 on.
    for (int32_t i = 0; i < count; ++i) map[i] = ((static_cast<int64_t>(i) * 65536 / count) * span) >> 8;
}

// Entries before `first` map below 0, entries from `end` on at or past the limit.
void ValidSpan(const std::vector<int64_t>& map, int64_t base, int64_t limit, int32_t& first, int32_t& end) {
    first = 0;
    end = static_cast<int32_t>(map.size());
    // Stopping at the first entry past the limit relies on a map that never falls. With base -2
    // and one pixel per step, entries 0 and 1 land at -2 and -1, so first becomes 2.
    for (int32_t j = 0; j < static_cast<int32_t>(map.size()); ++j) {
        const int64_t at = base + (map[j] >> 8);
        if (at < 0) {
            first = j + 1;
        } else if (at >= limit) {
            end = j;
            break;
        }
    }
    end = std::max(end, first);
}

// --- Lanczos-2 ------------------------------------------------------------------------

constexpr double kSincPi = 3.1415927410125732;

// One axis's kernel: per destination index (0..count) the first source
// index and its weights.
struct AxisWeights {
    // May be negative or reach past the source; ResamplePass folds such indices back with Mirror.
    std::vector<int64_t> first;
    std::vector<int32_t> length;
    std::vector<int32_t> weights;  // index i * stride + (j - first)
    int32_t stride = 0;
};

bool BuildResampleWeights(AxisWeights& out, const ResampleAxis& axis, int32_t destinationCount) {
    try {
        // A kernel touches fewer than 2 * mSupport + 3 source pixels, and mTaps is above 2 *
        // mSupport, so a row always has room. A support of 2 gives 5 taps and a stride of 8, while
        // c = 1.5 uses 6, from -1 to 4.
        out.stride = axis.mTaps + 3;
        out.first.assign(static_cast<size_t>(destinationCount) + 1, 0);
        out.length.assign(static_cast<size_t>(destinationCount) + 1, 0);
        out.weights.assign((static_cast<size_t>(destinationCount) + 1) * static_cast<size_t>(out.stride), 0);
    } catch (const std::bad_alloc&) {
        // The caller turns this into -1 before the destination has been written.
        return false;
    }
    for (int32_t i = 0; i <= destinationCount; ++i) {
        const double c = i / axis.mScale;
        const int64_t first = static_cast<int64_t>(std::floor(c - axis.mSupport));
        const int64_t last = static_cast<int64_t>(std::ceil(c + axis.mSupport));
        const int32_t n = static_cast<int32_t>(std::min<int64_t>(last - first + 1, out.stride));
        out.first[i] = first;
        out.length[i] = n;
        for (int32_t k = 0; k < n; ++k) {
            // A widened kernel covers more pixels, so its height is lowered by the same factor;
            // the weights of one row then add up to about 65536 at any scale.
            const double v = 65536.0 * axis.mKernelScale *
                             Lanczos2((c - static_cast<double>(first + k)) * axis.mKernelScale);
            out.weights[static_cast<size_t>(i) * out.stride + k] = static_cast<int32_t>(v);
        }
    }
    return true;
}

// Mirrored at both ends, then held inside: a kernel wider than the source
// (destinations of a few pixels) would otherwise mirror past the far edge.
int64_t Mirror(int64_t j, int32_t count) {
    // The two ends mirror differently. With 10 pixels, -1 reads pixel 1, so the first pixel is not
    // repeated, while 10 reads pixel 9 and repeats the last.
    if (j < 0) j = -j;
    if (j >= count) j = 2 * static_cast<int64_t>(count) - 1 - j;
    return std::clamp<int64_t>(j, 0, count - 1);
}

uint8_t ClampChannel(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }
// The divisor in ResamplePass is one above the weight sum, so a fully opaque line comes out as
// 254; lifting 253 and up to 255 keeps it opaque through both passes.
uint8_t ClampAlpha(int64_t v) { return v < 0 ? 0 : v > 252 ? 255 : static_cast<uint8_t>(v); }

// One pass along lines: `lines` lines of `sourceCount` pixels become lines of
// `destinationCount` pixels; steps are in pixels.
void ResamplePass(uint8_t* out, const uint8_t* in, int32_t lines, int32_t sourceCount, int32_t destinationCount,
                  const AxisWeights& w, size_t inStep, size_t inLine, size_t outStep, size_t outLine) {
    for (int32_t l = 0; l < lines; ++l) {
        const uint8_t* line = in + static_cast<size_t>(l) * inLine * 4;
        uint8_t* target = out + static_cast<size_t>(l) * outLine * 4;
        for (int32_t i = 0; i < destinationCount; ++i) {
            int64_t sum[4] = {0, 0, 0, 0};
            int64_t weightSum = 0;
            const int32_t* weights = &w.weights[static_cast<size_t>(i) * w.stride];
            for (int32_t k = 0; k < w.length[i]; ++k) {
                const uint8_t* p = line + static_cast<size_t>(Mirror(w.first[i] + k, sourceCount)) * inStep * 4;
                for (int c = 0; c < 4; ++c) sum[c] += static_cast<int64_t>(weights[k]) * p[c];
                weightSum += weights[k];
            }
            // The 1 keeps a weight sum of 0 from dividing by zero; a sum of -1 is caught by the
            // test in part, which then yields 0.
            const int64_t divisor = 1 + weightSum;
            uint8_t* o = target + static_cast<size_t>(i) * outStep * 4;
            const auto part = [&](int c) { return divisor ? sum[c] / divisor : 0; };
            o[0] = ClampChannel(part(0));
            o[1] = ClampChannel(part(1));
            o[2] = ClampChannel(part(2));
            o[3] = ClampAlpha(part(3));
        }
    }
}

}  // namespace

// The pointer leads to static storage, so the caller must not free it.
const int32_t* CubicWeights() {
    BuildCubicTables();
    return g_cubic.weights;
}

void ResizeBicubic(uint8_t* destination, const uint8_t* source, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                   int32_t sourceWidth, int32_t sourceHeight, int32_t width, int32_t height) {
    if (!destination || width <= 0 || height <= 0) return;
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    // Cleared first, because the loops below write only inside the valid spans and a missing
    // source returns early.
    std::memset(destination, 0, rowBytes * static_cast<size_t>(height));
    if (!source || sourceWidth <= 0 || sourceHeight <= 0) return;
    BuildCubicTables();
    std::vector<int64_t> rowMap, columnMap;
    CubicMap(rowMap, height, y0, y1);
    CubicMap(columnMap, width, x0, x1);
    int32_t firstRow, endRow, firstColumn, endColumn;
    ValidSpan(rowMap, y0, sourceHeight, firstRow, endRow);
    ValidSpan(columnMap, x0, sourceWidth, firstColumn, endColumn);
    // The source taken as one row-major array: a tap left or right of a row
    // reads the neighbouring row, one above or below the image is left out.
    const int64_t pixels = static_cast<int64_t>(sourceWidth) * sourceHeight;
    for (int32_t i = firstRow; i < endRow; ++i) {
        const int64_t sy = y0 + (rowMap[i] >> 8);
        // The low eight bits are the fraction that selects the row of distances; the bits above
        // them gave the whole pixel.
        const int32_t fy = static_cast<int32_t>(rowMap[i] & 255);
        uint8_t* out = destination + static_cast<size_t>(i) * rowBytes;
        for (int32_t j = firstColumn; j < endColumn; ++j) {
            const int64_t sx = x0 + (columnMap[j] >> 8);
            const int32_t fx = static_cast<int32_t>(columnMap[j] & 255);
            int64_t sum[4] = {0, 0, 0, 0};
            int64_t weightSum = 0;
            for (int m = 0; m < 4; ++m) {
                const int32_t wy = g_cubic.weights[g_cubic.distances[m][fy]];
                for (int n = 0; n < 4; ++n) {
                    // In a source 10 wide, the left tap of pixel (0, 1) is at 10 - 1 = 9, the last
                    // pixel of row 0.
                    const int64_t at = (sy - 1 + m) * sourceWidth + (sx - 1 + n);
                    if (at < 0 || at >= pixels) continue;
                    // Two 8-bit weights multiply to 16 bits of fraction; dividing by 256 brings
                    // the product back to the scale where 256 is one.
                    const int32_t weight = (wy * g_cubic.weights[g_cubic.distances[n][fx]]) / 256;
                    const uint8_t* p = source + static_cast<size_t>(at) * 4;
                    for (int c = 0; c < 4; ++c) sum[c] += static_cast<int64_t>(weight) * p[c];
                    weightSum += weight;
                }
            }
            if (weightSum == 0) weightSum = 1;
            // Negative weights can push a channel below 0 or above 255, so the quotient has to be
            // clamped.
            for (int c = 0; c < 4; ++c) out[static_cast<size_t>(j) * 4 + c] = ClampChannel(sum[c] / weightSum);
        }
    }
}

double Sinc(double x) {
    // The limit at 0, where the quotient below would be 0 / 0.
    if (x == 0.0) return 1.0;
    return std::sin(kSincPi * x) / (kSincPi * x);
}

// Symmetric in x: a sinc under a wider sinc window that reaches 0 at distance 2. At 0.5 it is
// about 0.637 * 0.900 = 0.573.
double Lanczos2(double x) {
    const double a = std::fabs(x);
    if (a >= 2.0) return 0.0;
    return Sinc(a) * Sinc(a * 0.5);
}

// A destination of one pixel from a larger source would give the scale 0
// (an endless kernel); it takes d / s like a source of one pixel. The
// kernel is widened for a reduction only: narrowed for an enlargement it
// would fall between the source pixels and leave most of the result black.
ResampleAxis ComputeResampleScale(int32_t sourceCount, int32_t destinationCount) {
    ResampleAxis a{};
    if (sourceCount == 1 || destinationCount == 1) {
        a.mScale = static_cast<double>(destinationCount) / sourceCount;
    } else {
        // Lines up the first and last pixels of both sides. From 100 to 50 the scale is 49 / 99,
        // so destination 49 falls on source 99; the support is then about 4.04 and mTaps 9. Both
        // counts must be at least 1.
        a.mScale = static_cast<double>(destinationCount - 1) / (sourceCount - 1);
    }
    a.mKernelScale = a.mScale < 1.0 ? a.mScale : 1.0;
    a.mSupport = 2.0 / a.mKernelScale;
    a.mInvScale = 1.0 / a.mScale;
    a.mTaps = static_cast<int32_t>(1.0 + 2.0 * a.mSupport);
    return a;
}

int ResizeLanczos2(uint8_t* destination, const uint8_t* source, int32_t sourceWidth, int32_t sourceHeight,
                   int32_t width, int32_t height) {
    if (!destination || width <= 0 || height <= 0) return 0;
    if (!source || sourceWidth <= 0 || sourceHeight <= 0) {
        std::memset(destination, 0, static_cast<size_t>(width) * 4 * static_cast<size_t>(height));
        return 0;
    }
    AxisWeights horizontal, vertical;
    // Both weight tables and the temporary image are obtained before the first write to the
    // destination, which leaves it untouched on -1.
    if (!BuildResampleWeights(horizontal, ComputeResampleScale(sourceWidth, width), width)) return -1;
    if (!BuildResampleWeights(vertical, ComputeResampleScale(sourceHeight, height), height)) return -1;
    const size_t bytes = static_cast<size_t>(width) * 4 * static_cast<size_t>(sourceHeight) + static_cast<size_t>(width) * 4 + 4;
    uint8_t* middle = static_cast<uint8_t*>(std::malloc(bytes));
    if (!middle) return -1;
    ResamplePass(middle, source, sourceHeight, sourceWidth, width, horizontal, 1, static_cast<size_t>(sourceWidth), 1,
                 static_cast<size_t>(width));
    // Here a line is a column: neighbours along it are width pixels apart and the next line starts
    // one pixel on. It reads only the temporary image, width x sourceHeight, so the horizontal
    // pass must be finished.
    ResamplePass(destination, middle, width, sourceHeight, height, vertical, static_cast<size_t>(width), 1,
                 static_cast<size_t>(width), 1);
    std::free(middle);
    return 0;
}
