/*
 * Scales images of four-byte pixels by nearest neighbour, by bilinear blending with a sharpened
 * horizontal weight, or by averaging four bilinear samples per pixel. Each threaded entry point
 * fills coordinate maps in g_shared, finds the destination rows and columns that map inside the
 * source, zeroes the rows outside and passes one band to RunBands. That splits the rows and runs
 * them through the hook or inline, and the row functions read the maps back. The maps must
 * therefore be complete before RunBands and stay unchanged until it returns. ScaleBilinearSharp
 * does all its work on the calling thread, with the tables its caller picks.
 */
#include "pixel/scalers.h"

#include <cstring>

ScaleBandRunner g_scaleBandRunner = nullptr;
int g_scaleBandCount = 1;

namespace {

// The maps hold just the current scaling, so two calls on the same tables must not overlap. The
// unit of columnMap depends on the scaler: source pixels for nearest, byte offsets for threaded
// bilinear, 1/256 pixel for the other two.
struct ScalerTables {
    int32_t columnMap[kScaleTableSize];
    int32_t rowMap[kScaleTableSize];
    uint16_t weightsX[kScaleTableSize][4];
    uint8_t sharpen[256];
    bool sharpenBuilt = false;
};

// The threaded scalers and the shared single-threaded one share one set of
// tables; the presentation instance has its own.
ScalerTables g_shared;
ScalerTables g_presentation;

void BuildSharpen(ScalerTables& t) {
    // The curve does not depend on the scaling, so it is built once per set of tables.
    if (t.sharpenBuilt) return;
    for (int f = 0; f < 256; ++f) {
        // Steepens the blend around its middle: 64 becomes 48 and 192 becomes 208. Up to 26 the
        // weight is 0, and from 230 on it is 255, so the left pixel keeps at least 1/256.
        double v = (f - 128) * 1.25 + 128;
        int w = static_cast<int>(v);  // toward zero
        t.sharpen[f] = static_cast<uint8_t>(w < 0 ? 0 : (w > 255 ? 255 : w));
    }
    t.sharpenBuilt = true;
}

void ZeroRows(uint8_t* destination, int32_t width, int32_t from, int32_t to) {
    if (to <= from) return;
    std::memset(destination + static_cast<size_t>(from) * width * 4, 0, static_cast<size_t>(to - from) * width * 4);
}

// Valid range of a map: entries before `first` map below 0, entries from
// `end` on at or past the limit.
void ValidRange(const int32_t* map, int32_t count, int64_t base, int64_t limit, int32_t& first, int32_t& end,
                int shift) {
    // Relies on a map that never falls. With base -2, limit 2 and map 0, 1, 2, 3, 4 the places are
    // -2 to 2, which gives first 2 and end 4. If nothing maps inside, first equals end.
    first = 0;
    end = count;
    for (int32_t j = 0; j < count; ++j) {
        // The shift drops the fraction bits and rounds down, so a place just left of pixel 0
        // counts as -1 and not as 0.
        int64_t at = base + (static_cast<int64_t>(map[j]) >> shift);
        if (at < 0) {
            first = j + 1;
        } else if (at >= limit) {
            end = j;
            break;
        }
    }
}

void RunBands(int jobCode, ScaleBand band) {
    int32_t first = band.firstRow, end = band.endRow;
    // Four is the size of the array below, whatever the band count says.
    int n = g_scaleBandCount < 1 ? 1 : (g_scaleBandCount > 4 ? 4 : g_scaleBandCount);
    // Without a runner only bands[0] is run, so it has to hold all the rows.
    if (!g_scaleBandRunner) n = 1;
    ScaleBand bands[4];
    for (int k = 0; k < n; ++k) {
        bands[k] = band;
        // Each band ends where the next begins, so no row is lost or written twice: 10 rows in 3
        // bands give 0-3, 3-6 and 6-10. With fewer rows than bands some come out empty, and their
        // row loops do nothing.
        bands[k].firstRow = first + k * (end - first) / n;
        bands[k].endRow = first + (k + 1) * (end - first) / n;
    }
    if (g_scaleBandRunner) {
        g_scaleBandRunner(jobCode, bands, n);
    } else if (jobCode == 11) {
        RunScaleNearestRows(bands[0]);
    } else if (jobCode == 41) {
        RunResizeSupersampledRows(bands[0]);
    } else {
        RunScaleBilinearRows(bands[0]);
    }
}

// Bilinear mapping in 1/256 pixel relative to base = origin / 100.
struct Mapping {
    int64_t span, frac, divisor, size;
    bool enlarging;
    // Both forms put the last output pixel on the last source pixel. Enlarging 0..9900 to size
    // 20000, i = 199 gives 9900 * 256 * 199 / 19900 = 25344, which is pixel 99. When reducing, the
    // origin's fraction is scaled along with the index.
    int64_t Pos(int64_t i) const {
        return enlarging ? span * 256 * i / divisor + frac : span * (frac + 256 * i) / divisor;
    }
};

Mapping MapAxis(int32_t origin, int32_t last, int32_t destinationSize) {
    Mapping m;
    m.span = static_cast<int64_t>(last) - origin;
    // The part of the origin that origin / 100 drops, in 1/256 pixel: 150 gives 128. The remainder
    // keeps the sign of the origin, so -150 gives base -1 and frac -128, together -1.5 pixels.
    m.frac = (static_cast<int64_t>(origin % 100) * 256) / 100;
    // The divisor is the distance from the first output pixel to the last. A single output pixel
    // has none, and 100 avoids a division by zero.
    m.divisor = destinationSize - 100 == 0 ? 100 : static_cast<int64_t>(destinationSize) - 100;
    m.size = destinationSize;
    m.enlarging = destinationSize >= m.span;
    return m;
}

// The words every band of one scaling shares.
void SetBandGeometry(ScaleBand& band, uint8_t* destination, const uint8_t* source, int32_t x0, int32_t y0, int32_t x1,
                     int32_t y1, int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                     int32_t destinationHeight) {
    // The row and column ranges are not touched here; the callers have set them by now.
    band.x0 = x0;
    band.y0 = y0;
    band.x1 = x1;
    band.y1 = y1;
    band.sourceWidth = sourceWidth;
    band.sourceHeight = sourceHeight;
    band.destinationWidth = destinationWidth;
    band.destinationHeight = destinationHeight;
    band.destination = destination;
    band.source = source;
}

// Takes whole output pixels, so the bilinear callers divide by 100 first. The upper limit keeps
// the map writes inside their arrays, and the lower one rules out empty sizes.
bool SizesFit(int32_t w, int32_t h) { return w > 0 && h > 0 && w <= kScaleTableSize && h <= kScaleTableSize; }

inline uint32_t Channel(const uint8_t* p, int c) { return p[c]; }

}  // namespace

// Builds the table on the first call. The pointer refers to static storage and stays valid for the
// rest of the program.
const uint8_t* SharpenWeights() {
    BuildSharpen(g_shared);
    return g_shared.sharpen;
}

// --- nearest ------------------------------------------------------------------------

void RunScaleNearestRows(const ScaleBand& b) {
    // The band carries no maps: these are the ones ScaleNearestThreaded filled before it posted,
    // read by all bands at once.
    const int32_t* columnMap = g_shared.columnMap;
    const int32_t* rowMap = g_shared.rowMap;
    const uint32_t* src = reinterpret_cast<const uint32_t*>(b.source);
    for (int32_t j = b.firstRow; j < b.endRow; ++j) {
        uint8_t* row = b.destination + static_cast<size_t>(j) * b.destinationWidth * 4;
        // Every band clears the left and right margins of its own rows; the caller has cleared
        // only the rows that lie wholly outside.
        std::memset(row, 0, static_cast<size_t>(b.firstColumn) * 4);
        std::memset(row + static_cast<size_t>(b.endColumn) * 4, 0,
                    static_cast<size_t>(b.destinationWidth - b.endColumn) * 4);
        // The map starts at 0, so the origin is added here. y0 may be negative; the row range
        // admits only sums inside the source.
        const uint32_t* srcRow = src + static_cast<int64_t>(b.y0 + rowMap[j]) * b.sourceWidth;
        uint32_t* out = reinterpret_cast<uint32_t*>(row);
        for (int32_t i = b.firstColumn; i < b.endColumn; ++i) std::memcpy(&out[i], &srcRow[b.x0 + columnMap[i]], 4);
    }
}

void ScaleNearestThreaded(uint8_t* destination, const uint8_t* source, int32_t x0, int32_t y0, int32_t x1,
                          int32_t y1, int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                          int32_t destinationHeight) {
    if (!destination) return;
    if (!SizesFit(destinationWidth, destinationHeight)) return;
    if (!source) {
        ZeroRows(destination, destinationWidth, 0, destinationHeight);
        return;
    }
    // Source pixels per output pixel in 16.16, with + 1 because the rectangle includes its last
    // pixel. For 0..99 onto 200 pixels the step is 32768, and the columns map to 0, 0, 1, 1 and so
    // on.
    int32_t stepX = static_cast<int32_t>((static_cast<int64_t>(x1 - x0 + 1) << 16) / destinationWidth);
    int32_t stepY = static_cast<int32_t>((static_cast<int64_t>(y1 - y0 + 1) << 16) / destinationHeight);
    // Unsigned, so that a wrap is defined and the shift brings in no sign bits.
    uint32_t acc = 0;
    for (int32_t i = 0; i < destinationWidth; ++i, acc += static_cast<uint32_t>(stepX)) {
        g_shared.columnMap[i] = static_cast<int32_t>(acc >> 16);
    }
    acc = 0;
    for (int32_t j = 0; j < destinationHeight; ++j, acc += static_cast<uint32_t>(stepY)) {
        g_shared.rowMap[j] = static_cast<int32_t>(acc >> 16);
    }
    ScaleBand band{};
    ValidRange(g_shared.rowMap, destinationHeight, y0, sourceHeight, band.firstRow, band.endRow, 0);
    ValidRange(g_shared.columnMap, destinationWidth, x0, sourceWidth, band.firstColumn, band.endColumn, 0);
    if (band.endColumn < band.firstColumn) band.endColumn = band.firstColumn;
    if (band.endRow < band.firstRow) band.endRow = band.firstRow;
    ZeroRows(destination, destinationWidth, 0, band.firstRow);
    ZeroRows(destination, destinationWidth, band.endRow, destinationHeight);
    SetBandGeometry(band, destination, source, x0, y0, x1, y1, sourceWidth, sourceHeight, destinationWidth,
                    destinationHeight);
    // Only the rows are tested. When no column maps inside, the bands must still run, since their
    // two margin clears then cover the whole row.
    if (band.endRow > band.firstRow) RunBands(11, band);
}

// --- bilinear, threaded ------------------------------------------------------------------

void RunScaleBilinearRows(const ScaleBand& b) {
    const int32_t outWidth = b.destinationWidth / 100;
    // Rows are mapped again from the band's geometry; rowMap served only to find the valid rows.
    Mapping my = MapAxis(b.y0, b.y1, b.destinationHeight);
    const int64_t baseY = b.y0 / 100;
    const int64_t stride = static_cast<int64_t>(b.sourceWidth) * 4;
    for (int32_t j = b.firstRow; j < b.endRow; ++j) {
        uint8_t* row = b.destination + static_cast<size_t>(j) * outWidth * 4;
        std::memset(row, 0, static_cast<size_t>(b.firstColumn) * 4);
        std::memset(row + static_cast<size_t>(b.endColumn) * 4, 0, static_cast<size_t>(outWidth - b.endColumn) * 4);
        int64_t posY = my.Pos(j);
        // The vertical fraction is used as it is; only the horizontal one goes through the
        // sharpening table.
        uint32_t fy = static_cast<uint32_t>(posY & 255);
        const uint8_t* srcRow = b.source + stride * (baseY + (posY >> 8)) + 4 * (b.x0 / 100);
        for (int32_t i = b.firstColumn; i < b.endColumn; ++i) {
            uint32_t fx = g_shared.weightsX[i][0];
            const uint8_t* tl = srcRow + g_shared.columnMap[i];
            const uint8_t* bl = tl + stride;
            uint8_t* out = row + static_cast<size_t>(i) * 4;
            for (int c = 0; c < 4; ++c) {
                // Pixels with weight 0 are not read: their products are 0 anyway.
                uint32_t top = Channel(tl, c) * (256 - fx) + (fx ? Channel(tl + 4, c) * fx : 0);
                uint32_t bottom = 0;
                if (fy) bottom = Channel(bl, c) * (256 - fx) + (fx ? Channel(bl + 4, c) * fx : 0);
                // The products fit in 32 bits, at most 255 * 256 * 256. Each half is truncated by
                // itself, so four pixels of 255 at fy 128 give 127 + 127 = 254, where
                // ScaleBilinearSharp gives 255. The two scalers are not byte for byte the same.
                out[c] = static_cast<uint8_t>(((top * (256 - fy)) >> 16) + ((bottom * fy) >> 16));
            }
        }
    }
}

void ScaleBilinearThreaded(uint8_t* destination, const uint8_t* source, int32_t x0, int32_t y0, int32_t x1,
                           int32_t y1, int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                           int32_t destinationHeight) {
    const int32_t outWidth = destinationWidth / 100, outHeight = destinationHeight / 100;
    if (!destination || !SizesFit(outWidth, outHeight)) return;
    if (!source) {
        ZeroRows(destination, outWidth, 0, outHeight);
        return;
    }
    BuildSharpen(g_shared);
    Mapping mx = MapAxis(x0, x1, destinationWidth), my = MapAxis(y0, y1, destinationHeight);
    for (int32_t i = 0; i < outWidth; ++i) {
        int64_t pos = mx.Pos(i);
        // A position of 448 is pixel 1 with fraction 192: the map gets byte offset 4 and the
        // weight becomes 208.
        g_shared.columnMap[i] = static_cast<int32_t>(4 * (pos >> 8));
        uint16_t fx = g_shared.sharpen[pos & 255];
        for (int k = 0; k < 4; ++k) g_shared.weightsX[i][k] = fx;
    }
    for (int32_t j = 0; j < outHeight; ++j) g_shared.rowMap[j] = static_cast<int32_t>(my.Pos(j));
    ScaleBand band{};
    ValidRange(g_shared.rowMap, outHeight, y0 / 100, sourceHeight, band.firstRow, band.endRow, 8);
    // Column offsets are in bytes: a column's pixel index is offset / 4.
    band.firstColumn = 0;
    band.endColumn = outWidth;
    for (int32_t i = 0; i < outWidth; ++i) {
        // The offsets are multiples of 4, so the division is exact for negative ones too.
        int64_t at = x0 / 100 + g_shared.columnMap[i] / 4;
        if (at < 0) {
            band.firstColumn = i + 1;
        } else if (at >= sourceWidth) {
            band.endColumn = i;
            break;
        }
    }
    // With either range empty nothing maps inside, so the whole destination is zeroed without
    // posting.
    if (band.endRow <= band.firstRow || band.endColumn <= band.firstColumn) {
        ZeroRows(destination, outWidth, 0, outHeight);
        return;
    }
    ZeroRows(destination, outWidth, 0, band.firstRow);
    ZeroRows(destination, outWidth, band.endRow, outHeight);
    SetBandGeometry(band, destination, source, x0, y0, x1, y1, sourceWidth, sourceHeight, destinationWidth,
                    destinationHeight);
    RunBands(21, band);
}

// --- bilinear, single thread ------------------------------------------------------------------

void ScaleBilinearSharp(uint8_t* destination, const uint8_t* source, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                        int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                        int32_t destinationHeight, SharpScaler instance) {
    // The presentation instance touches only its own tables, so it leaves the maps of a scaling on
    // the shared ones alone.
    ScalerTables& t = instance == SharpScaler::Shared ? g_shared : g_presentation;
    const int32_t outWidth = destinationWidth / 100, outHeight = destinationHeight / 100;
    if (!destination || !SizesFit(outWidth, outHeight)) return;
    if (!source) {
        ZeroRows(destination, outWidth, 0, outHeight);
        return;
    }
    BuildSharpen(t);
    Mapping mx = MapAxis(x0, x1, destinationWidth), my = MapAxis(y0, y1, destinationHeight);
    for (int32_t i = 0; i < outWidth; ++i) {
        int64_t pos = mx.Pos(i);
        // Packs the pixel index above the sharpened weight: 448 becomes 256 + 208 = 464. The
        // weight stays below 256, so a shift by 8 still yields the pixel, as ValidRange and the
        // loop below need.
        t.columnMap[i] = static_cast<int32_t>((pos & ~static_cast<int64_t>(255)) | t.sharpen[pos & 255]);
    }
    for (int32_t j = 0; j < outHeight; ++j) t.rowMap[j] = static_cast<int32_t>(my.Pos(j));
    int32_t firstRow, endRow, firstColumn, endColumn;
    ValidRange(t.rowMap, outHeight, y0 / 100, sourceHeight, firstRow, endRow, 8);
    ValidRange(t.columnMap, outWidth, x0 / 100, sourceWidth, firstColumn, endColumn, 8);
    if (endRow < firstRow) endRow = firstRow;
    if (endColumn < firstColumn) endColumn = firstColumn;
    ZeroRows(destination, outWidth, 0, firstRow);
    ZeroRows(destination, outWidth, endRow, outHeight);
    const int64_t stride = static_cast<int64_t>(sourceWidth) * 4;
    const int64_t baseX = x0 / 100, baseY = y0 / 100;
    for (int32_t j = firstRow; j < endRow; ++j) {
        uint8_t* row = destination + static_cast<size_t>(j) * outWidth * 4;
        std::memset(row, 0, static_cast<size_t>(firstColumn) * 4);
        std::memset(row + static_cast<size_t>(endColumn) * 4, 0, static_cast<size_t>(outWidth - endColumn) * 4);
        int64_t posY = my.Pos(j);
        uint32_t fy = static_cast<uint32_t>(posY & 255);
        const uint8_t* srcRow = source + stride * (baseY + (posY >> 8));
        for (int32_t i = firstColumn; i < endColumn; ++i) {
            uint32_t fx = static_cast<uint32_t>(t.columnMap[i] & 255);
            const uint8_t* tl = srcRow + 4 * (baseX + (t.columnMap[i] >> 8));
            const uint8_t* bl = tl + stride;
            uint8_t* out = row + static_cast<size_t>(i) * 4;
            for (int c = 0; c < 4; ++c) {
                // The horizontal blend is cut to 8 bits before the vertical one. With fy 0 the
                // last step is top8 * 256 >> 8, which returns top8 unchanged.
                uint32_t top8 = (Channel(tl, c) * (256 - fx) + (fx ? Channel(tl + 4, c) * fx : 0)) >> 8;
                uint32_t bottom8 = 0;
                if (fy) bottom8 = (Channel(bl, c) * (256 - fx) + (fx ? Channel(bl + 4, c) * fx : 0)) >> 8;
                out[c] = static_cast<uint8_t>((top8 * (256 - fy) + bottom8 * fy) >> 8);
            }
        }
    }
}

// --- bilinear with 2 x 2 supersampling ----------------------------------------------------

namespace {

// Position of destination half-step `halves` (t = halves / 2) in 1/256
// pixel: span * 256 * t / divisor, truncated.
int64_t SuperPos(int64_t span, int64_t divisor, int64_t halves) { return span * 128 * halves / divisor; }
// Same rule as in MapAxis, including the 100 for a single output pixel.
int64_t SuperDivisor(int32_t destinationSize) {
    return destinationSize - 100 == 0 ? 100 : static_cast<int64_t>(destinationSize) - 100;
}

// The source taken as one array of pixels: a place outside the image reads
// as 0 (such taps have weight 0 where the image is mapped inside).
const uint8_t* SourcePixel(const ScaleBand& b, int64_t row, int64_t column) {
    static constexpr uint8_t kOutside[4] = {0, 0, 0, 0};
    // Running past the right edge leads to the next row: in a source 100 wide, row 2 column 100 is
    // index 300, the first pixel of row 3. Only past the last row does the end test catch it.
    const int64_t at = row * b.sourceWidth + column;
    if (row < 0 || column < 0 || at >= static_cast<int64_t>(b.sourceWidth) * b.sourceHeight) return kOutside;
    return b.source + static_cast<size_t>(at) * 4;
}

// One bilinear sample with plain fractions, in the arithmetic of the
// single-threaded scaler, all four bytes.
void SuperSample(const ScaleBand& b, int64_t rowPos, int64_t columnPos, uint32_t out[4]) {
    const int64_t row = b.y0 / 100 + (rowPos >> 8), column = b.x0 / 100 + (columnPos >> 8);
    const uint32_t fx = static_cast<uint32_t>(columnPos & 255), fy = static_cast<uint32_t>(rowPos & 255);
    const uint8_t* tl = SourcePixel(b, row, column);
    // Neighbours are looked up only where their weight is not 0. Elsewhere tl fills the place and
    // is multiplied by 0 or left out.
    const uint8_t* tr = fx ? SourcePixel(b, row, column + 1) : tl;
    const uint8_t* bl = fy ? SourcePixel(b, row + 1, column) : tl;
    const uint8_t* br = fx && fy ? SourcePixel(b, row + 1, column + 1) : tl;
    for (int c = 0; c < 4; ++c) {
        const uint32_t top8 = (tl[c] * (256 - fx) + tr[c] * fx) >> 8;
        const uint32_t bottom8 = fy ? (bl[c] * (256 - fx) + br[c] * fx) >> 8 : 0;
        out[c] = (top8 * (256 - fy) + bottom8 * fy) >> 8;
    }
}

// Halves round up, and nesting repeats that: one sample of 1 among three of 0 comes out as 1.
inline uint32_t Avg(uint32_t a, uint32_t b) { return (a + b + 1) >> 1; }

}  // namespace

void RunResizeSupersampledRows(const ScaleBand& b) {
    const int32_t outWidth = b.destinationWidth / 100;
    const int64_t spanY = static_cast<int64_t>(b.y1) - b.y0, divisorY = SuperDivisor(b.destinationHeight);
    const int64_t lastRowStart = static_cast<int64_t>(b.sourceHeight - 1) * b.sourceWidth * 4;
    for (int32_t i = b.firstRow; i < b.endRow; ++i) {
        uint8_t* row = b.destination + static_cast<size_t>(i) * outWidth * 4;
        std::memset(row, 0, static_cast<size_t>(b.firstColumn) * 4);
        std::memset(row + static_cast<size_t>(b.endColumn) * 4, 0, static_cast<size_t>(outWidth - b.endColumn) * 4);
        const int64_t posA = SuperPos(spanY, divisorY, 2 * int64_t{i});
        // The odd half-step lies midway between output rows i and i + 1, so each output pixel
        // takes samples from two source heights.
        int64_t posB = SuperPos(spanY, divisorY, 2 * int64_t{i} + 1);
        // The half-step row past the last source row takes the first sample row again.
        const int64_t rowStartB = (b.y0 / 100 + (posB >> 8)) * b.sourceWidth * 4;
        // Reducing 100 rows (0..9900) to size 5000, row 49 has posA 25344, source row 99, and posB
        // 25602, source row 100. That row does not exist, so both samples use posA.
        if (rowStartB + 4 * (b.x0 / 100) > lastRowStart) posB = posA;
        for (int32_t j = b.firstColumn; j < b.endColumn; ++j) {
            // Two entries per output pixel: the even one is its whole step, the odd one the
            // half-step to its right.
            const int64_t left = g_shared.columnMap[2 * j], right = g_shared.columnMap[2 * j + 1];
            uint8_t* out = row + static_cast<size_t>(j) * 4;
            uint32_t al[4], bl[4], ar[4], br[4];
            SuperSample(b, posA, left, al);
            SuperSample(b, posB, left, bl);
            SuperSample(b, posA, right, ar);
            SuperSample(b, posB, right, br);
            for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>(Avg(Avg(al[c], bl[c]), Avg(ar[c], br[c])));
        }
    }
}

void ResizeSupersampled(uint8_t* destination, const uint8_t* source, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                        int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                        int32_t destinationHeight) {
    const int32_t outWidth = destinationWidth / 100, outHeight = destinationHeight / 100;
    // The column map needs two entries per output pixel, which halves the greatest width to 8224.
    // A refused size leaves the destination as it was.
    if (!destination || !SizesFit(outWidth, outHeight) || 2 * outWidth > kScaleTableSize) return;
    if (!source || sourceWidth <= 0 || sourceHeight <= 0) {
        ZeroRows(destination, outWidth, 0, outHeight);
        return;
    }
    const int64_t spanX = static_cast<int64_t>(x1) - x0, spanY = static_cast<int64_t>(y1) - y0;
    const int64_t divisorX = SuperDivisor(destinationWidth), divisorY = SuperDivisor(destinationHeight);
    for (int32_t i = 0; i < outHeight; ++i) g_shared.rowMap[i] = static_cast<int32_t>(SuperPos(spanY, divisorY, 2 * int64_t{i}));
    // Whole steps for now, one entry per output column, because ValidRange has to count in
    // columns.
    for (int32_t j = 0; j < outWidth; ++j) g_shared.columnMap[j] = static_cast<int32_t>(SuperPos(spanX, divisorX, 2 * int64_t{j}));
    ScaleBand band{};
    ValidRange(g_shared.rowMap, outHeight, y0 / 100, sourceHeight, band.firstRow, band.endRow, 8);
    ValidRange(g_shared.columnMap, outWidth, x0 / 100, sourceWidth, band.firstColumn, band.endColumn, 8);
    if (band.endRow < band.firstRow) band.endRow = band.firstRow;
    if (band.endColumn < band.firstColumn) band.endColumn = band.firstColumn;
    // Overwrites the map with half-steps, so it must come after the ranges are found; before them,
    // the column range would count half-columns.
    for (int32_t k = 0; k < 2 * outWidth; ++k) g_shared.columnMap[k] = static_cast<int32_t>(SuperPos(spanX, divisorX, k));
    ZeroRows(destination, outWidth, 0, band.firstRow);
    ZeroRows(destination, outWidth, band.endRow, outHeight);
    SetBandGeometry(band, destination, source, x0, y0, x1, y1, sourceWidth, sourceHeight, destinationWidth,
                    destinationHeight);
    // As for nearest, an empty column range still needs the bands, which clear the rows between
    // the zeroed ones.
    if (band.endRow > band.firstRow) RunBands(41, band);
}
