// The filters that work on each pixel alone.
#include <algorithm>
#include <cstring>

#include "layer/filters.h"
#include "layer/tone.h"

namespace {

// The clamp comes before the cast because a bare cast to a byte would wrap: 300 would turn into 44
// instead of 255.
uint8_t Clamp255(int64_t v) { return static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255)); }

// Byte offset of a pixel. The 64-bit arguments keep the product from overflowing: a 40000 x 30000
// image already needs 4.8 billion bytes.
size_t At(int64_t x, int64_t y, int64_t rowPixels) { return static_cast<size_t>((y * rowPixels + x) * 4); }

// Runs `fn(out, in)` for every rectangle pixel, `in` the source pixel and
// `out` its place in the new image.
template <class Fn>
void EachRectPixel(uint8_t* dst, const uint8_t* src, const FilterArea& area, Fn fn) {
    // Source rows are area.mW pixels long, but result rows only w, so the two offsets are worked
    // out afresh for each row. With a rectangle starting at (10, 5), source pixel (10, 5) lands at
    // (0, 0).
    const int32_t w = area.Width();
    for (int32_t y = area.mY0; y <= area.mY1; ++y) {
        const uint8_t* in = src + At(area.mX0, y, area.mW);
        uint8_t* out = dst + At(0, y - area.mY0, w);
        for (int32_t x = 0; x < w; ++x, in += 4, out += 4) fn(out, in);
    }
}

// Runs `fn(p)` for every rectangle pixel of an image of the source's size.
template <class Fn>
void EachPixelInPlace(uint8_t* pixels, const FilterArea& area, Fn fn) {
    for (int32_t y = area.mY0; y <= area.mY1; ++y) {
        uint8_t* p = pixels + At(area.mX0, y, area.mW);
        for (int32_t x = area.mX0; x <= area.mX1; ++x, p += 4) fn(p);
    }
}

// Alpha times a ramp factor 0..255, rounded down.
uint8_t ScaleAlpha(uint8_t alpha, int64_t factor) { return static_cast<uint8_t>(alpha * factor / 255); }

// 255 (a - b) / (c - b) for positions of any size; the caller keeps a
// between b and c, so the result is 0..255.
int64_t RampFactor(int64_t pos, int64_t from, int64_t to) {
    // The 128-bit product leaves room for 255 times a very long distance. `from` and `to` must
    // differ, so both ramps handle a == b without calling this.
    return static_cast<int64_t>(static_cast<__int128>(255) * (pos - from) / (static_cast<__int128>(to) - from));
}

// Alpha ramp across the columns, for one row of the image.
void RampRowAcross(uint8_t* row, int64_t width, int64_t a, int64_t b) {
    auto alpha = [&](int64_t x) -> uint8_t& { return row[x * 4 + 3]; };
    // A negative `last` clears the whole row. Callers limit `last` to width - 1 first, which also
    // keeps last + 1 from overflowing.
    auto clearAfter = [&](int64_t last) {
        for (int64_t x = std::max<int64_t>(last + 1, 0); x < width; ++x) alpha(x) = 0;
    };
    if (a == b) {
        clearAfter(std::min(a, width - 1));
    } else if (a < b) {
        // Alpha is unchanged up to column a and reaches 0 at b. With a = 10 and b = 20, column 15
        // has the factor 255 - 127 = 128, so alpha 200 becomes 100.
        for (int64_t x = std::max<int64_t>(a, 0); x <= std::min(b, width - 1); ++x)
            alpha(x) = ScaleAlpha(alpha(x), 255 - RampFactor(x, a, b));
        clearAfter(std::min(b, width - 1));
    } else {
        // The mirrored case: columns before b are cleared, alpha rises from 0 at b to its full
        // value at a, and columns past a stay as they are.
        for (int64_t x = 0; x < std::min(std::max<int64_t>(b, 0), width); ++x) alpha(x) = 0;
        for (int64_t x = std::max<int64_t>(b, 0); x <= std::min(a, width - 1); ++x)
            alpha(x) = ScaleAlpha(alpha(x), RampFactor(x, b, a));
    }
}

}  // namespace

bool FilterBrightness(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v) {
    // 128 is the neutral setting. With 228 the shift is +100, so a byte of 200 is limited to 255.
    const int64_t shift = v.mA - 128;
    EachRectPixel(dst, src, area, [&](uint8_t* out, const uint8_t* in) {
        for (int c = 0; c < 3; ++c) out[c] = Clamp255(in[c] + shift);
        out[3] = in[3];
    });
    return true;
}

bool FilterNegative(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues&) {
    EachRectPixel(dst, src, area, [](uint8_t* out, const uint8_t* in) {
        for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(255 - in[c]);
        out[3] = in[3];
    });
    return true;
}

bool FilterSepia(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues&) {
    EachRectPixel(dst, src, area, [](uint8_t* out, const uint8_t* in) {
        // The luminance times 2^20 (the weights add up to 1024).
        const int64_t y = (117 * int64_t{in[0]} + 601 * int64_t{in[1]} + 306 * int64_t{in[2]}) * 1024;
        // Each offset is also scaled by 2^20. White gives 210, 254 and 255; black gives 0, 0 and
        // 17. The third byte only adds to a luminance that is never negative, so it needs just the
        // upper limit.
        out[0] = Clamp255((y - 46347025) / (1 << 20));
        out[1] = Clamp255((y - 287585) / (1 << 20));
        out[2] = static_cast<uint8_t>(std::min<int64_t>(255, (y + 18748416) >> 20));
        out[3] = in[3];
    });
    return true;
}

bool FilterRectCopy(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues&) {
    const int32_t w = area.Width();
    for (int32_t y = area.mY0; y <= area.mY1; ++y)
        std::memcpy(dst + At(0, y - area.mY0, w), src + At(area.mX0, y, area.mW), static_cast<size_t>(w) * 4);
    return true;
}

bool FilterTone(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v) {
    ApplyTone(dst, src, area.mX0, area.mY0, area.mX1, area.mY1, area.mW, area.mH, area.Width(), area.Height(),
              static_cast<uint32_t>(v.mA));
    return true;
}

bool FilterSaturation(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v) {
    // The setting is limited to the 32-bit range rather than cut to its low bits, so a huge value
    // stays at the extreme instead of wrapping to an unrelated one.
    ApplySaturation(dst, src, area.mX0, area.mY0, area.mX1, area.mY1, area.mW, area.mH, area.Width(), area.Height(),
                    static_cast<int32_t>(std::clamp<int64_t>(v.mA, INT32_MIN, INT32_MAX)));
    return true;
}

int FilterThreshold(uint8_t* pixels, const FilterArea& area, const FilterValues& v) {
    // Beyond these bounds every pixel is on one side anyway.
    const int64_t level = 3 * std::clamp<int64_t>(v.mA, -1, 256);
    EachPixelInPlace(pixels, area, [&](uint8_t* p) {
        // The sum is compared with three times the level: at 128, a pixel needs at least 384.
        // Levels -1 and 256 give -3 and 768, outside the possible sums 0..765.
        const uint8_t c = int64_t{p[0]} + p[1] + p[2] >= level ? 255 : 0;
        p[0] = p[1] = p[2] = c;
    });
    return -1;
}

// The result goes into the record's mAlpha: 1 or 0 is stored, while -1 leaves the old value.
int FilterFill(uint8_t* pixels, const FilterArea& area, const FilterValues& v) {
    const uint32_t value = static_cast<uint32_t>(v.mA);
    switch (v.mMode) {
        case 1: {
            const uint32_t pixel = (value & 0xFFFFFF) | 0xFF000000u;
            EachPixelInPlace(pixels, area, [&](uint8_t* p) { std::memcpy(p, &pixel, 4); });
            return -1;
        }
        case 2: {
            const uint8_t alpha = static_cast<uint8_t>(value);
            EachPixelInPlace(pixels, area, [&](uint8_t* p) { p[3] = alpha; });
            // 0 is returned only when the fill made every pixel of the image opaque; after a
            // partial fill the pixels outside the rectangle may still have other alpha values.
            return alpha != 255 || !area.Whole() ? 1 : 0;
        }
        case 3:
            EachPixelInPlace(pixels, area, [&](uint8_t* p) { std::memcpy(p, &value, 4); });
            // The comparison tests whether the top byte, the alpha, is below 255.
            return value <= 0xFEFFFFFFu || !area.Whole() ? 1 : 0;
        default:
            return -1;
    }
}

int FilterAlphaRamp(uint8_t* pixels, const FilterArea& area, const FilterValues& v) {
    const int64_t a = v.mA, b = v.mB, width = area.mW;
    if (v.mMode == 1) {
        // The rectangle chooses only the rows here; a and b are image columns, and the ramp covers
        // the full row width.
        for (int32_t y = area.mY0; y <= area.mY1; ++y) RampRowAcross(pixels + At(0, y, width), width, a, b);
        return 1;
    }
    if (v.mMode != 2) return -1;
    const int64_t c0 = std::max<int64_t>(area.mX0, 0), c1 = std::min<int64_t>(area.mX1, width - 1);
    // Here a and b are image rows in either order, clipped to the image rather than to the
    // rectangle. Rows outside them are untouched.
    const int64_t first = std::max<int64_t>(std::min(a, b), 0), last = std::min<int64_t>(std::max(a, b), area.mH - 1);
    for (int64_t r = first; r <= last; ++r) {
        uint8_t* row = pixels + At(0, r, width);
        auto alpha = [&](int64_t x) -> uint8_t& { return row[x * 4 + 3]; };
        if (a < b) {
            // The factor is 0 at row a and 255 at row b. With a = 0 and b = 4, row 1 gets 63, so
            // alpha 200 becomes 49.
            const int64_t f = RampFactor(r, a, b);
            for (int64_t x = c0; x <= c1; ++x) alpha(x) = ScaleAlpha(alpha(x), f);
        } else if (a > b) {
            // Measured from b, the smaller row, and inverted when applied, so alpha again drops to
            // 0 at row a and is kept at row b.
            const int64_t f = RampFactor(r, b, a);
            for (int64_t x = 0; x < std::min(c0, width); ++x) alpha(x) = 0;
            for (int64_t x = c0; x <= c1; ++x) alpha(x) = ScaleAlpha(alpha(x), 255 - f);
            continue;
        }
        for (int64_t x = std::max<int64_t>(c1 + 1, 0); x < width; ++x) alpha(x) = 0;
    }
    return 1;
}
