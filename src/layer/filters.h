// Image filters of the layer operation command: one filter by code over an
// inclusive rectangle of a layer's image, written back into the layer (which
// then holds only the rectangle) or into a target layer.
//
// Pixels are B, G, R, A bytes; the source's rows are W pixels long. A
// rectangle filter reads source pixel (x, y) and writes result pixel
// (x - x0, y - y0) of a new w' x h' image. The whole-image filters (codes 19
// and 24-27) work in an image of the source's size.
#pragma once
#include <cstdint>

struct ObjectNode;
struct CGRecord;

// Filter codes.
constexpr int32_t kFilterBrightness = 1;
constexpr int32_t kFilterWeightedBlur = 2;
constexpr int32_t kFilterBoxBlurH = 3;
constexpr int32_t kFilterBoxBlurV = 4;
constexpr int32_t kFilterBoxBlur2D = 5;
constexpr int32_t kFilterSoftShadow = 6;
constexpr int32_t kFilterBoxShadow = 7;
constexpr int32_t kFilterCopyWithProperties = 8;
constexpr int32_t kFilterRectCopy = 9;
constexpr int32_t kFilterScatter = 10;
constexpr int32_t kFilterMirror = 11;
constexpr int32_t kFilterTone = 12;
constexpr int32_t kFilterThreshold = 19;
constexpr int32_t kFilterMosaic = 20;
constexpr int32_t kFilterWaveH = 21;
constexpr int32_t kFilterWaveV = 22;
constexpr int32_t kFilterWaveHV = 23;
constexpr int32_t kFilterFill = 24;  // 25 and 26 are the same filter
constexpr int32_t kFilterAlphaRamp = 27;
constexpr int32_t kFilterNegative = 28;
constexpr int32_t kFilterSaturation = 30;
constexpr int32_t kFilterFlip = 38;
constexpr int32_t kFilterSepia = 39;
constexpr int32_t kFilterSwirl = 40;

// The rectangle (inclusive, inside the image) and the size of the image it
// lies in.
struct FilterArea {
    int32_t mX0, mY0, mX1, mY1;
    int32_t mW, mH;
    int32_t Width() const { return mX1 - mX0 + 1; }
    int32_t Height() const { return mY1 - mY0 + 1; }
    bool Whole() const { return mX0 == 0 && mY0 == 0 && mX1 == mW - 1 && mY1 == mH - 1; }
};

// The numbers a filter takes: value a, value b, mode d, the source layer's
// mAlpha flag and the code itself (the wave and the shadow tell by it).
struct FilterValues {
    int64_t mA;
    int32_t mB;
    uint8_t mMode;
    uint8_t mAlpha;
    int32_t mCode;
};

// A rectangle filter: fills the new w' x h' image `dst` from `src`. False
// after the fatal report of a failed allocation of its own.
using RectFilterFn = bool (*)(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
// A whole-image filter: works in `pixels` (W x H). Returns the mAlpha flag it
// decides for the image, or -1 when it decides none.
using WholeFilterFn = int (*)(uint8_t* pixels, const FilterArea& area, const FilterValues& v);

// --- colour filters ---------------------------------------------------------------
bool FilterBrightness(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
bool FilterNegative(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
bool FilterSepia(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
bool FilterRectCopy(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
bool FilterTone(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
bool FilterSaturation(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
int FilterThreshold(uint8_t* pixels, const FilterArea& area, const FilterValues& v);
int FilterFill(uint8_t* pixels, const FilterArea& area, const FilterValues& v);
int FilterAlphaRamp(uint8_t* pixels, const FilterArea& area, const FilterValues& v);

// --- blur and shadow --------------------------------------------------------------
bool FilterWeightedBlur(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
bool FilterBoxBlurH(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
bool FilterBoxBlurV(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
bool FilterBoxBlur2D(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
bool FilterSoftShadow(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
bool FilterBoxShadow(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
// The blur radius of value a: a, or 1 when a is 0 or negative.
int32_t BlurRadius(int64_t a);
// The halving kernel of radius r: 2r + 1 weights into k (room for 2r + 1).
void BuildHalvingKernel(int32_t r, int32_t* k);

// --- distortion -------------------------------------------------------------------
bool FilterWave(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
bool FilterScatter(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
bool FilterMirror(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
bool FilterMosaic(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
bool FilterFlip(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);
bool FilterSwirl(uint8_t* dst, const uint8_t* src, const FilterArea& area, const FilterValues& v);

// The 24 orderings of a 2 x 2 cell (0 top-left, 1 top-right, 2 bottom-left,
// 3 bottom-right): entry k names, for each new pixel, the old pixel it takes.
extern const uint8_t g_scatterPermutations[24][4];

// The swirl's distance table, kept between calls for one rectangle size.
struct SwirlDistances {
    uint16_t* mTable;
    int32_t mWidth, mHeight;
    int32_t mBuilds;  // times the table was made
};
extern SwirlDistances g_swirlDistances;
void FreeSwirlDistances();

// --- dispatch ---------------------------------------------------------------------
// Runs filter `code` over the rectangle of the source layer's image; the
// result replaces the source's image (toTarget 0) or the target's. 0, or -1
// after a fatal report with both layers as they were.
int ApplyFilter(int32_t code, ObjectNode* source, ObjectNode* target, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                int64_t a, int32_t b, uint8_t toTarget, uint8_t mode);
// Copies the drawing settings (not the pixels, size, dirty or texture state)
// of one layer to another, and stops the target's GIF animation. Returns 0.
int CopyLayerProperties(ObjectNode* source, ObjectNode* target);
