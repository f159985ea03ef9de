// The filters that move pixels: wave, scatter, mirror, mosaic, flip, swirl.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/utilities.h"
#include "layer/filters.h"
#include "layer/layer_buffer.h"

namespace {

size_t At(int64_t x, int64_t y, int64_t rowPixels) { return static_cast<size_t>((y * rowPixels + x) * 4); }

void CopyPixel(uint8_t* out, const uint8_t* in) { std::memcpy(out, in, 4); }

// Every result pixel (x, y) of the rectangle (source coordinates) takes the
// source pixel `from(x, y)` names.
template <class From>
void Remap(uint8_t* dst, const uint8_t* src, const FilterArea& area, From from) {
    const int32_t w = area.Width();
    for (int32_t y = area.mY0; y <= area.mY1; ++y) {
        uint8_t* out = dst + At(0, y - area.mY0, w);
        for (int32_t x = area.mX0; x <= area.mX1; ++x, out += 4) {
            const auto [sx, sy] = from(x, y);
            CopyPixel(out, src + At(sx, sy, area.mW));
        }
    }
}

// A displacement amplitude x sin or cos, truncated toward zero. Beyond the
// cut every shifted position is limited to the rectangle's edge anyway.
int64_t Displacement(int64_t amplitude, double wave) {
    return static_cast<int64_t>(std::clamp(static_cast<double>(amplitude) * wave, -1e9, 1e9));
}

// The wave's degrees: the single-precision factor.
double WaveRadians(int64_t degrees) { return static_cast<double>(static_cast<float>(degrees) * 0.017453292f); }

void PermuteCell(uint8_t* image, int32_t w, int32_t c, int32_t r) {
    uint8_t* cell[4] = {image + At(c, r, w), image + At(c + 1, r, w), image + At(c, r + 1, w),
                        image + At(c + 1, r + 1, w)};
    uint8_t old[4][3];
    for (int i = 0; i < 4; ++i) std::memcpy(old[i], cell[i], 3);
    const uint8_t* k = g_scatterPermutations[RandomNext32() % 24];
    for (int i = 0; i < 4; ++i) std::memcpy(cell[i], old[k[i]], 3);
}

// The first grid line at or after `low`: the centre of the range moved by
// whole blocks.
int64_t MosaicGridStart(int64_t low, int64_t high, int64_t n) {
    const int64_t centre = (high + 1) / 2;
    return low + (((centre - low) % n) + n) % n;
}

// The block edges along one axis: the narrow strip before the grid start,
// then blocks of n ending at the rectangle's edge. Calls fn(first, last).
template <class Fn>
void EachMosaicSpan(int64_t low, int64_t high, int64_t n, Fn fn) {
    const int64_t start = MosaicGridStart(low, high, n);
    if (start > low) fn(low, std::min(start - 1, high));
    for (int64_t s = start; s <= high; s += n) fn(s, std::min(s + n - 1, high));
}

// Distances from the centre for a w x h rectangle, kept for the next swirl of
// the same size. False after the fatal report when it cannot be made.
bool SwirlDistanceTable(int32_t w, int32_t h) {
    SwirlDistances& d = g_swirlDistances;
    if (d.mTable && d.mWidth == w && d.mHeight == h) return true;
    FreeSwirlDistances();
    auto* table = static_cast<uint16_t*>(std::malloc(static_cast<size_t>(w) * static_cast<size_t>(h) * 2));
    if (!table) {
        ReportCGMemoryFailure(w, h);
        return false;
    }
    const int64_t cx = w / 2, cy = h / 2;
    for (int64_t y = 0; y < h; ++y)
        for (int64_t x = 0; x < w; ++x) {
            const double dx = static_cast<double>(x - cx), dy = static_cast<double>(y - cy);
            // Saturated where a distance does not fit; the swirl then works it out.
            table[y * w + x] = static_cast<uint16_t>(std::min(std::sqrt(dx * dx + dy * dy), 65535.0));
        }
    d.mTable = table;
    d.mWidth = w;
    d.mHeight = h;
    ++d.mBuilds;
    return true;
}

}  // namespace

const uint8_t g_scatterPermutations[24][4] = {
    {3, 2, 1, 0}, {2, 3, 1, 0}, {3, 1, 2, 0}, {1, 3, 2, 0}, {2, 1, 3, 0}, {1, 2, 3, 0},
    {3, 2, 0, 1}, {2, 3, 0, 1}, {3, 0, 2, 1}, {0, 3, 2, 1}, {2, 0, 3, 1}, {0, 2, 3, 1},
    {3, 1, 0, 2}, {1, 3, 0, 2}, {3, 0, 1, 2}, {0, 3, 1, 2}, {1, 0, 3, 2}, {0, 1, 3, 2},
    {2, 1, 0, 3}, {1, 2, 0, 3}, {2, 0, 1, 3}, {0, 2, 1, 3}, {1, 0, 2, 3}, {0, 1, 2, 3},
};

SwirlDistances g_swirlDistances = {nullptr, 0, 0, 0};

void FreeSwirlDistances() {
    std::free(g_swirlDistances.mTable);
    g_swirlDistances.mTable = nullptr;
    g_swirlDistances.mWidth = g_swirlDistances.mHeight = 0;
}

bool FilterWave(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v) {
    const int64_t across = v.mCode == kFilterWaveV ? 0 : v.mA;  // horizontal shift
    const int64_t down = v.mCode == kFilterWaveH ? 0 : v.mA;    // vertical shift
    const int32_t w = area.Width();
    // The vertical shift depends on the column only.
    auto* shifts = static_cast<int64_t*>(std::malloc(static_cast<size_t>(w) * sizeof(int64_t)));
    if (!shifts) {
        ReportCGMemoryFailure(w, area.Height());
        return false;
    }
    for (int32_t x = area.mX0; x <= area.mX1; ++x)
        shifts[x - area.mX0] = Displacement(down, std::cos(WaveRadians(int64_t{x} + v.mB)));
    for (int32_t y = area.mY0; y <= area.mY1; ++y) {
        const int64_t sx0 = Displacement(across, std::sin(WaveRadians(int64_t{y} + v.mB)));
        uint8_t* out = dst + At(0, y - area.mY0, w);
        for (int32_t x = area.mX0; x <= area.mX1; ++x, out += 4) {
            const int64_t sx = std::clamp<int64_t>(x + sx0, area.mX0, area.mX1);
            const int64_t sy = std::clamp<int64_t>(y + shifts[x - area.mX0], area.mY0, area.mY1);
            CopyPixel(out, src + At(sx, sy, area.mW));
        }
    }
    std::free(shifts);
    return true;
}

bool FilterScatter(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v) {
    FilterRectCopy(dst, src, area, v);
    const int32_t w = area.Width(), h = area.Height();
    const int64_t passes = v.mA / 2;
    // A pass starting past the rectangle has no cells; later ones neither.
    for (int64_t i = 0; i < passes && i < std::max(w, h); ++i) {
        const int32_t start = static_cast<int32_t>(i);
        int32_t cells = 0;  // cells per row of the forward sweep
        for (int32_t r = start; r < h - 1; r += 2)
            for (int32_t c = start; c < w - 1; c += 2) PermuteCell(dst, w, c, r);
        for (int32_t c = start; c < w - 1; c += 2) ++cells;
        for (int32_t r = h - 2; r >= start; r -= 2)
            for (int32_t k = 0, c = w - 2 - start; k < cells; ++k, c -= 2) PermuteCell(dst, w, c, r);
    }
    return true;
}

bool FilterMirror(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues&) {
    Remap(dst, src, area, [&](int32_t x, int32_t y) { return std::pair<int32_t, int32_t>{area.mW - 1 - x, y}; });
    return true;
}

bool FilterFlip(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues&) {
    Remap(dst, src, area,
          [&](int32_t x, int32_t y) { return std::pair<int32_t, int32_t>{x, area.mY0 + area.mY1 - y}; });
    return true;
}

bool FilterMosaic(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v) {
    const int64_t n = v.mA <= 0 ? 1 : v.mA;
    const int32_t w = area.Width();
    EachMosaicSpan(area.mY0, area.mY1, n, [&](int64_t top, int64_t bottom) {
        EachMosaicSpan(area.mX0, area.mX1, n, [&](int64_t left, int64_t right) {
            int64_t sums[3] = {0, 0, 0};
            for (int64_t y = top; y <= bottom; ++y)
                for (int64_t x = left; x <= right; ++x)
                    for (int c = 0; c < 3; ++c) sums[c] += src[At(x, y, area.mW) + c];
            const int64_t count = (bottom - top + 1) * (right - left + 1);
            for (int64_t y = top; y <= bottom; ++y)
                for (int64_t x = left; x <= right; ++x) {
                    uint8_t* out = dst + At(x - area.mX0, y - area.mY0, w);
                    for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(sums[c] / count);
                    out[3] = src[At(x, y, area.mW) + 3];
                }
        });
    });
    return true;
}

bool FilterSwirl(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v) {
    const int32_t w = area.Width(), h = area.Height();
    const int64_t cx = w / 2, cy = h / 2;
    const int64_t n = static_cast<int64_t>((std::sqrt(double(w) * w + double(h) * h) + 1) * 0.5 + 1);
    if (!SwirlDistanceTable(w, h)) return false;
    // Cosine and sine times 256 by distance, the angle falling from a/10
    // degrees at the centre towards 0 at the edge.
    auto* turns = static_cast<int64_t*>(std::malloc(static_cast<size_t>(n) * 2 * sizeof(int64_t)));
    if (!turns) {
        ReportCGMemoryFailure(w, h);
        return false;
    }
    int64_t* cosines = turns;
    int64_t* sines = turns + n;
    const double angle = static_cast<double>(v.mA) / 10.0;
    for (int64_t i = 0; i < n; ++i) {
        const double theta = (angle - static_cast<double>(i) * static_cast<double>(v.mA) / (10.0 * static_cast<double>(n))) *
                             0.017453292519444445;
        cosines[i] = static_cast<int64_t>(256 * std::cos(theta));
        sines[i] = static_cast<int64_t>(256 * std::sin(theta));
    }
    const uint16_t* distances = g_swirlDistances.mTable;
    for (int64_t y = 0; y < h; ++y) {
        uint8_t* out = dst + At(0, y, w);
        for (int64_t x = 0; x < w; ++x, out += 4) {
            const int64_t dx = x - cx, dy = y - cy;
            int64_t d = distances[y * w + x];
            if (d == 65535) d = static_cast<int64_t>(std::sqrt(double(dx) * double(dx) + double(dy) * double(dy)));
            d = std::min(d, n - 1);
            const int64_t sx = std::clamp<int64_t>(((dx * cosines[d] - dy * sines[d]) >> 8) + cx, 0, w - 1);
            const int64_t sy = std::clamp<int64_t>(((dx * sines[d] + dy * cosines[d]) >> 8) + cy, 0, h - 1);
            CopyPixel(out, src + At(area.mX0 + sx, area.mY0 + sy, area.mW));
        }
    }
    std::free(turns);
    return true;
}
