// Blur and shadow filters: window averages along rows and columns that never
// leave the rectangle, with equal weights (running sums) or the halving kernel.
#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "layer/filters.h"
#include "layer/layer_buffer.h"
#include "layer/transforms.h"

namespace {

// What a pass does with each of the four bytes of a pixel.
enum class ByteRule : uint8_t { Average, Keep, Zero };
using PixelRule = ByteRule[4];

constexpr PixelRule kColourOnly = {ByteRule::Average, ByteRule::Average, ByteRule::Average, ByteRule::Keep};
constexpr PixelRule kAllBytes = {ByteRule::Average, ByteRule::Average, ByteRule::Average, ByteRule::Average};
constexpr PixelRule kShadow = {ByteRule::Zero, ByteRule::Zero, ByteRule::Zero, ByteRule::Average};

// `lines` lines of `length` pixels: pixel i of line l is at base + l * line
// + i * step (bytes), in the source and in the destination.
struct LinePass {
    const uint8_t* mSrc;
    ptrdiff_t mSrcStep, mSrcLine;
    uint8_t* mDst;
    ptrdiff_t mDstStep, mDstLine;
    int32_t mLength, mLines;
};

// Horizontal and vertical passes over the w' x h' rectangle, from an image
// of `srcRow` pixels per row into one of `dstRow`.
LinePass Rows(const uint8_t* src, int32_t srcRow, uint8_t* dst, int32_t dstRow, int32_t w, int32_t h) {
    return {src, 4, ptrdiff_t{srcRow} * 4, dst, 4, ptrdiff_t{dstRow} * 4, w, h};
}
LinePass Columns(const uint8_t* src, int32_t srcRow, uint8_t* dst, int32_t dstRow, int32_t w, int32_t h) {
    return {src, ptrdiff_t{srcRow} * 4, 4, dst, ptrdiff_t{dstRow} * 4, 4, h, w};
}

void WritePixel(uint8_t* out, const uint8_t* in, const int64_t sums[4], int64_t divisor, const PixelRule& rule) {
    for (int c = 0; c < 4; ++c) {
        switch (rule[c]) {
            case ByteRule::Average: out[c] = static_cast<uint8_t>(sums[c] / divisor); break;
            case ByteRule::Keep: out[c] = in[c]; break;
            case ByteRule::Zero: out[c] = 0; break;
        }
    }
}

// Equal weights: the window's sums move along the line, a pixel entering at
// the far end and one leaving at the near end.
void BoxPass(const LinePass& p, int32_t r, const PixelRule& rule) {
    for (int32_t l = 0; l < p.mLines; ++l) {
        const uint8_t* src = p.mSrc + l * p.mSrcLine;
        uint8_t* dst = p.mDst + l * p.mDstLine;
        int64_t sums[4] = {0, 0, 0, 0};
        int32_t lo = 0, hi = -1;
        for (int32_t i = 0; i < p.mLength; ++i) {
            const int32_t newLo = std::max(0, i - r), newHi = std::min(p.mLength - 1, i + r);
            while (hi < newHi) {
                const uint8_t* q = src + ++hi * p.mSrcStep;
                for (int c = 0; c < 4; ++c) sums[c] += q[c];
            }
            while (lo < newLo) {
                const uint8_t* q = src + lo++ * p.mSrcStep;
                for (int c = 0; c < 4; ++c) sums[c] -= q[c];
            }
            WritePixel(dst + i * p.mDstStep, src + i * p.mSrcStep, sums, hi - lo + 1, rule);
        }
    }
}

// Kernel weights, recomputed for every window; the kernel stays centred on
// the pixel at the line's ends. Weights past `reach` from the centre are 0.
void KernelPass(const LinePass& p, int32_t r, const int32_t* kernel, int32_t reach, const PixelRule& rule) {
    for (int32_t l = 0; l < p.mLines; ++l) {
        const uint8_t* src = p.mSrc + l * p.mSrcLine;
        uint8_t* dst = p.mDst + l * p.mDstLine;
        for (int32_t i = 0; i < p.mLength; ++i) {
            const int32_t first = std::max(0, i - reach), last = std::min(p.mLength - 1, i + reach);
            int64_t sums[4] = {0, 0, 0, 0};
            int64_t weights = 0;
            for (int32_t j = first; j <= last; ++j) {
                const int64_t k = kernel[j - i + r];
                const uint8_t* q = src + j * p.mSrcStep;
                for (int c = 0; c < 4; ++c) sums[c] += k * q[c];
                weights += k;
            }
            WritePixel(dst + i * p.mDstStep, src + i * p.mSrcStep, sums, weights, rule);
        }
    }
}

enum class Weights : uint8_t { Equal, Kernel };
enum class Direction : uint8_t { Horizontal, Vertical, Both };

// One blur: the rectangle of src (rows area.mW long) into dst (w' x h'). The
// two-pass blurs keep the first pass in a temporary w' x h' image.
bool Blur(uint8_t* dst, const uint8_t* src, const FilterArea& area, int64_t a, Weights weights, Direction direction,
          const PixelRule& rule) {
    const int32_t w = area.Width(), h = area.Height();
    // Past four times the longest line every window is the whole line and
    // every kernel weight 512, so a larger radius gives the same result.
    const int32_t r = std::min<int64_t>(BlurRadius(a), int64_t{4} * std::max(w, h) + 4);
    const uint8_t* rect = src + (static_cast<size_t>(area.mY0) * area.mW + area.mX0) * 4;
    std::vector<int32_t> kernel;
    int32_t reach = r;
    if (weights == Weights::Kernel) {
        kernel.resize(static_cast<size_t>(2 * r + 1));
        BuildHalvingKernel(r, kernel.data());
        reach = std::min(r, r / 4 + 9);
    }
    auto pass = [&](const LinePass& p) {
        if (weights == Weights::Equal)
            BoxPass(p, r, rule);
        else
            KernelPass(p, r, kernel.data(), reach, rule);
    };
    if (direction == Direction::Horizontal) {
        pass(Rows(rect, area.mW, dst, w, w, h));
        return true;
    }
    if (direction == Direction::Vertical) {
        pass(Columns(rect, area.mW, dst, w, w, h));
        return true;
    }
    uint8_t* temp = NewClearedImage(w, h);
    if (!temp) return false;
    pass(Rows(rect, area.mW, temp, w, w, h));
    pass(Columns(temp, w, dst, w, w, h));
    std::free(temp);
    return true;
}

const PixelRule& BlurBytes(const FilterValues& v) { return v.mAlpha == 1 ? kAllBytes : kColourOnly; }

}  // namespace

int32_t BlurRadius(int64_t a) { return a <= 0 ? 1 : static_cast<int32_t>(std::min<int64_t>(a, INT32_MAX / 4)); }

void BuildHalvingKernel(int32_t r, int32_t* k) {
    const int32_t q = r / 4;
    for (int32_t i = 0; i <= 2 * r; ++i) {
        const int32_t j = std::abs(i - r) - q;
        k[i] = j <= 0 ? 512 : j >= 10 ? 0 : 512 >> j;
    }
}

bool FilterWeightedBlur(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v) {
    return Blur(dst, src, area, v.mA, Weights::Kernel, Direction::Both, BlurBytes(v));
}
bool FilterBoxBlurH(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v) {
    return Blur(dst, src, area, v.mA, Weights::Equal, Direction::Horizontal, BlurBytes(v));
}
bool FilterBoxBlurV(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v) {
    return Blur(dst, src, area, v.mA, Weights::Equal, Direction::Vertical, BlurBytes(v));
}
bool FilterBoxBlur2D(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v) {
    return Blur(dst, src, area, v.mA, Weights::Equal, Direction::Both, BlurBytes(v));
}
bool FilterSoftShadow(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v) {
    return Blur(dst, src, area, v.mA, Weights::Kernel, Direction::Both, kShadow);
}
bool FilterBoxShadow(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v) {
    return Blur(dst, src, area, v.mA, Weights::Equal, Direction::Both, v.mAlpha == 1 ? kShadow : kColourOnly);
}
