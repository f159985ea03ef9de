/*
 * Rotates a 32-bit image about its centre into a canvas of the same size, by nearest or bilinear
 * sampling. The entry points check their arguments, build a Rotation from the normalised angle and
 * let StraightAngle finish 0 and 180 degrees. For the other angles they go through the output
 * rows: RowSpan limits the columns, SourceAt gives the source position of the first one, and each
 * further column adds J and K to it. Source and destination must not overlap, since pixels are
 * still read while others are written.
 */
#include "pixel/rotate.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The constants of one rotation: fixed-point cosine and sine, centre, and
// the output positions of the four corners.
struct Rotation {
    // The normalised angle, 0..359; RowSpan chooses its edges by it.
    int32_t a;
    int64_t J, K;
    int64_t w, h, Cx, Cy;
    // The digits name the source corner: 00 is column 0 of row 0, 10 the last column of row 0. The
    // Y values count rows from the opposite end to the output, which is why RowSpan compares them
    // with h - y.
    int64_t X00, Y00, X10, Y10, X11, Y11, X01, Y01;
};

Rotation MakeRotation(int32_t width, int32_t height, int32_t angle) {
    Rotation r{};
    r.a = angle;
    const double theta = angle * 3.1415926535 / 180.0;
    const double c = std::cos(theta), s = std::sin(theta);
    // The conversion cuts toward zero, so the tiny cosine left at 90 and 270 degrees becomes
    // exactly 0, as does the sine at 180.
    r.J = static_cast<int64_t>(c * 65536.0);
    r.K = static_cast<int64_t>(s * 65536.0);
    r.w = width;
    r.h = height;
    r.Cx = width / 2;
    r.Cy = height / 2;
    const double cx = static_cast<double>(r.Cx), cy = static_cast<double>(r.Cy);
    // Distance from the centre to the last column and row. A width of 4 has its centre at 2, with
    // two columns before it and only one after.
    const double fx = static_cast<double>(r.w - r.Cx - 1), fy = static_cast<double>(r.h - r.Cy - 1);
    const auto t = [](double v) { return static_cast<int64_t>(v); };
    r.X00 = t(cx - c * cx + s * cy);
    r.Y00 = t(cy - s * cx - c * cy);
    r.X10 = t(cx + c * fx + s * cy);
    r.Y10 = t(cy + s * fx - c * cy);
    r.X11 = t(cx + c * fx - s * fy);
    r.Y11 = t(cy + s * fx + c * fy);
    r.X01 = t(cx - c * cx - s * fy);
    r.Y01 = t(cy - s * cx + c * fy);
    return r;
}

// The columns [start, end) of output row y that the rotated image covers.
// `lower` is 1 for the rotation that writes only the rotated area (its
// limits lie one column further in).
void RowSpan(const Rotation& r, int64_t y, int lower, int64_t& start, int64_t& end) {
    // J is 0 here and t1 would divide by it. The covered columns are the same for each row: 640 x
    // 480 gives 80 to 560. The angles 0 and 180 make K 0 and must be handled before this call.
    if (r.a == 90 || r.a == 270) {
        start = std::clamp<int64_t>(r.Cx - r.Cy, 0, r.w);
        end = std::clamp<int64_t>(r.Cx + r.Cy, 0, r.w);
        return;
    }
    // t1 follows the rotated left and right sides, t2 the rotated top and bottom: each returns how
    // far the edge has moved sideways between its corner and row y.
    const auto t1 = [&](int64_t Y) { return static_cast<int32_t>((r.h - Y - y) * -r.K) / static_cast<int32_t>(r.J); };
    const auto t2 = [&](int64_t Y) { return static_cast<int32_t>(r.J * (r.h - Y - y)) / static_cast<int32_t>(r.K); };
    // With lower 0 the start moves in by 2 and the end by 1; with lower 1 these become 1 and 0, so
    // both limits sit one column further left.
    const int64_t s = 2 - lower, e = 1 - lower;
    int64_t s1, s2, e1, e2;
    // In each quadrant two edges bound the row on the left and two on the right, and the pair
    // changes as the corners move round.
    if (r.a < 90) {
        s1 = t1(r.Y00) + r.X00, s2 = t2(r.Y11) + r.X11, e1 = t2(r.Y00) + r.X00, e2 = t1(r.Y11) + r.X11;
    } else if (r.a < 180) {
        s1 = t1(r.Y10) + r.X10, s2 = t2(r.Y01) + r.X01, e1 = t1(r.Y01) + r.X01, e2 = t2(r.Y10) + r.X10;
    } else if (r.a < 270) {
        s1 = t2(r.Y00) + r.X00, s2 = t1(r.Y11) + r.X11, e1 = t2(r.Y11) + r.X11, e2 = t1(r.Y00) + r.X00;
    } else {
        s1 = t2(r.Y10) + r.X10, s2 = t1(r.Y01) + r.X01, e1 = t2(r.Y01) + r.X01, e2 = t1(r.Y10) + r.X10;
    }
    // The later start and the earlier end win. Holding them to 0 <= start <= end <= w turns a row
    // without coverage into an empty span and keeps the callers' memset lengths from going
    // negative.
    start = std::min<int64_t>(std::max<int64_t>({0, s1 + s, s2 + s}), r.w);
    end = std::max<int64_t>(std::min<int64_t>({e1 + e, e2 + e, r.w}), start);
}

// Source position of output (x, y) in 16.16.
void SourceAt(const Rotation& r, int64_t x, int64_t y, int64_t& sx, int64_t& sy) {
    // Maps output back to source, so no covered pixel is skipped. At 90 degrees the pixel right of
    // the centre reads the one a row further down, which is a counterclockwise turn when row 0 is
    // at the top.
    sx = r.Cx * 65536 + r.J * (x - r.Cx) - r.K * (y - r.Cy);
    sy = r.Cy * 65536 + r.K * (x - r.Cx) + r.J * (y - r.Cy);
}

bool Inside(const Rotation& r, int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < r.w && y < r.h; }

// Makes no range check, so callers test Inside first. Copying with memcpy puts no alignment demand
// on the buffer.
uint32_t PixelAt(const uint8_t* source, const Rotation& r, int64_t x, int64_t y) {
    uint32_t p;
    std::memcpy(&p, source + static_cast<size_t>(y * r.w + x) * 4, 4);
    return p;
}
void Store(uint8_t* row, int64_t x, uint32_t p) { std::memcpy(row + static_cast<size_t>(x) * 4, &p, 4); }

// The angles 0 and 180: a copy, or the pixels in reverse order.
bool StraightAngle(uint8_t* destination, const uint8_t* source, const Rotation& r) {
    const size_t count = static_cast<size_t>(r.w * r.h);
    if (r.a == 0) {
        std::memcpy(destination, source, count * 4);
        return true;
    }
    if (r.a == 180) {
        // Reversing the order keeps every pixel. Through SourceAt, a width of 4 would send column
        // 0 to column 4, outside the image.
        for (size_t i = 0; i < count; ++i) std::memcpy(destination + i * 4, source + (count - 1 - i) * 4, 4);
        return true;
    }
    return false;
}

// Nearest samples over each row's span, 0 around it and where a sample
// falls outside.
void NearestFilled(uint8_t* destination, const uint8_t* source, const Rotation& r) {
    for (int64_t y = 0; y < r.h; ++y) {
        uint8_t* row = destination + static_cast<size_t>(y * r.w) * 4;
        int64_t start, end;
        RowSpan(r, y, 0, start, end);
        std::memset(row, 0, static_cast<size_t>(start) * 4);
        std::memset(row + static_cast<size_t>(end) * 4, 0, static_cast<size_t>(r.w - end) * 4);
        int64_t sx, sy;
        // Both steps are whole numbers, so adding them column by column gives the same positions
        // as calling SourceAt each time, without drift.
        SourceAt(r, start, y, sx, sy);
        for (int64_t x = start; x < end; ++x, sx += r.J, sy += r.K) {
            // The shift rounds down, so a position of -0.5 becomes -1 and Inside rejects it.
            const int64_t px = sx >> 16, py = sy >> 16;
            Store(row, x, Inside(r, px, py) ? PixelAt(source, r, px, py) : 0);
        }
    }
}

bool Drawable(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height) {
    return destination && source && width > 0 && height > 0;
}

}  // namespace

int32_t NormalisedAngle(int32_t angle) {
    int32_t a = angle % 360;
    // The remainder keeps the sign of the angle: -90 stays -90 and becomes 270, while 450 gives
    // 90.
    return a < 0 ? a + 360 : a;
}

void RotateNearestFilled(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t angle) {
    if (!Drawable(destination, source, width, height)) return;
    const Rotation r = MakeRotation(width, height, NormalisedAngle(angle));
    if (!StraightAngle(destination, source, r)) NearestFilled(destination, source, r);
}

// The rotation a span routine draws, or false when the image is done
// already: nothing to draw, a straight angle copied, or a quarter turn
// drawn whole.
static bool SpanRotation(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t angle,
                         Rotation& r) {
    if (!Drawable(destination, source, width, height)) return false;
    r = MakeRotation(width, height, NormalisedAngle(angle));
    if (StraightAngle(destination, source, r)) return false;
    if (r.a == 90 || r.a == 270) {
        // This also zeroes the columns outside the span, so at a quarter turn RotateNearestSpans
        // does clear its surroundings.
        NearestFilled(destination, source, r);
        return false;
    }
    // Only now does the caller have rows left to draw with r.
    return true;
}

void RotateNearestSpans(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t angle) {
    Rotation r;
    if (!SpanRotation(destination, source, width, height, angle, r)) return;
    for (int64_t y = 0; y < r.h; ++y) {
        uint8_t* row = destination + static_cast<size_t>(y * r.w) * 4;
        int64_t start, end;
        RowSpan(r, y, 1, start, end);
        int64_t sx, sy;
        SourceAt(r, start, y, sx, sy);
        for (int64_t x = start; x < end; ++x, sx += r.J, sy += r.K) {
            // Division rounds toward zero, unlike the shift in NearestFilled: a position of -0.5
            // becomes 0 and is still drawn from the edge pixel.
            const int64_t px = sx / 65536, py = sy / 65536;
            // A sample outside the source leaves the destination pixel as it was, as do the
            // columns outside the span.
            if (Inside(r, px, py)) Store(row, x, PixelAt(source, r, px, py));
        }
    }
}

void RotateBilinearPixels(uint8_t* destination, const uint8_t* source, int32_t width, int32_t height, int32_t angle) {
    Rotation r;
    if (!SpanRotation(destination, source, width, height, angle, r)) return;
    for (int64_t y = 0; y < r.h; ++y) {
        uint8_t* row = destination + static_cast<size_t>(y * r.w) * 4;
        int64_t start, end;
        RowSpan(r, y, 0, start, end);
        std::memset(row, 0, static_cast<size_t>(start) * 4);
        std::memset(row + static_cast<size_t>(end) * 4, 0, static_cast<size_t>(r.w - end) * 4);
        int64_t sx, sy;
        SourceAt(r, start, y, sx, sy);
        for (int64_t x = start; x < end; ++x, sx += r.J, sy += r.K) {
            // The next column's position gives both the second column and the second row.
            const int64_t left = sx >> 16, right = (sx + r.J) >> 16, top = sy >> 16, bottom = (sy + r.K) >> 16;
            uint8_t* out = row + static_cast<size_t>(x) * 4;
            // All four neighbours must exist; otherwise the pixel is zeroed, not mixed from the
            // ones that remain.
            if (!Inside(r, left, top) || !Inside(r, right, top) || !Inside(r, left, bottom) || !Inside(r, right, bottom)) {
                std::memset(out, 0, 4);
                continue;
            }
            // The top eight bits of the 16-bit fraction, 0..255; half a pixel gives 128.
            const int32_t fx = static_cast<int32_t>((sx >> 8) & 255), fy = static_cast<int32_t>((sy >> 8) & 255);
            const uint8_t* tl = source + static_cast<size_t>(top * r.w + left) * 4;
            const uint8_t* tr = source + static_cast<size_t>(top * r.w + right) * 4;
            const uint8_t* bl = source + static_cast<size_t>(bottom * r.w + left) * 4;
            const uint8_t* br = source + static_cast<size_t>(bottom * r.w + right) * 4;
            for (int c = 0; c < 4; ++c) {
                // Mixes along the row first, then between the two rows. 100 and 200 with fx = 128
                // give 150. The fraction stays below 256, so each result lies between its two
                // inputs and needs no clamp.
                const int32_t t = tl[c] + (((tr[c] - tl[c]) * fx) >> 8);
                const int32_t b = bl[c] + (((br[c] - bl[c]) * fx) >> 8);
                out[c] = static_cast<uint8_t>(t + (((b - t) * fy) >> 8));
            }
        }
    }
}
