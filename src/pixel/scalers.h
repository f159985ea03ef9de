// The CPU scalers of presentation and of the layer resize: a nearest-neighbour
// scaler in 16.16 fixed point and a bilinear scaler with a sharpened
// horizontal weight, both in row bands on the image workers, and a
// single-threaded bilinear scaler (two instances with their own tables).
//
// Source buffers must carry the spare row and four spare bytes of a layer
// buffer: the bilinear scalers read one pixel right of and one row below the
// last pixel with weight 0.
#pragma once
#include <cstdint>

// Destination widths and heights up to this many pixels are accepted.
constexpr int kScaleTableSize = 16448;

// The words of one band of a scaler job (worker job codes 11 and 21).
struct ScaleBand {
    int32_t firstRow, endRow;        // destination rows [first, end)
    int32_t firstColumn, endColumn;  // valid destination columns [first, end)
    int32_t x0, y0, x1, y1;          // pixels (11) or hundredths (21)
    int32_t sourceWidth, sourceHeight;
    int32_t destinationWidth, destinationHeight;  // pixels (11) or hundredths (21)
    uint8_t* destination;
    const uint8_t* source;
};

// Runs one band of a nearest (job 11), bilinear (job 21) or supersampled
// (job 41) scaling.
void RunScaleNearestRows(const ScaleBand& band);
void RunScaleBilinearRows(const ScaleBand& band);
void RunResizeSupersampledRows(const ScaleBand& band);

// How the threaded scalers run their bands: on the image worker pool once it
// is up, inline (one band) before that. The pool sets this hook; it runs
// RunScaleNearestRows (code 11) or RunScaleBilinearRows (code 21) on each of
// `count` bands, one per worker, and returns when all are done.
using ScaleBandRunner = void (*)(int jobCode, const ScaleBand* bands, int count);
extern ScaleBandRunner g_scaleBandRunner;
// Number of bands the threaded scalers split into (the worker count).
extern int g_scaleBandCount;

// Coordinates: nearest in pixels; bilinear x0..y1 and the destination size in
// hundredths of a pixel, source size in pixels. The rectangle is inclusive and
// may reach outside the source; what maps outside is 0.
void ScaleNearestThreaded(uint8_t* destination, const uint8_t* source, int32_t x0, int32_t y0, int32_t x1,
                          int32_t y1, int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                          int32_t destinationHeight);
void ScaleBilinearThreaded(uint8_t* destination, const uint8_t* source, int32_t x0, int32_t y0, int32_t x1,
                           int32_t y1, int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                           int32_t destinationHeight);

// The layer resize's bilinear with 2 x 2 supersampling (job 41): the
// bilinear convention above, four samples at whole and half destination
// steps with plain fractions, averaged with rounding.
void ResizeSupersampled(uint8_t* destination, const uint8_t* source, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                        int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                        int32_t destinationHeight);

// The single-threaded bilinear scaler: the shared instance, and the instance
// of the windowed presentation in engine-thread mode.
enum class SharpScaler { Shared, Presentation };
void ScaleBilinearSharp(uint8_t* destination, const uint8_t* source, int32_t x0, int32_t y0, int32_t x1,
                        int32_t y1, int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth,
                        int32_t destinationHeight, SharpScaler instance = SharpScaler::Shared);

// The sharpening table: trunc((f - 128) * 1.25 + 128) clamped to 0..255.
const uint8_t* SharpenWeights();
