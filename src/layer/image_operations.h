// The routines that run the image operations of the layer operation command
// (command 2): resizing, rotation, filters, combining layers, cropping, the
// canvas, swaps, the GPU paste and capture, and text. The command looks each
// one up in g_imageOps, which starts as kImageOperations
// (image_operations.cpp); tests put fakes in its place.
//
// Layers are passed as nodes whose payload is a CGRecord. Results are 0, or
// -1 after a failure the routine reported itself.
#pragma once
#include <cstdint>

struct ObjectNode;

struct ImageOperations {
    // Resize of the source rectangle to width x height; rectangle and size in
    // hundredths of a pixel. Methods 10 nearest, 21 bilinear, 31 bicubic, 41
    // supersampled bilinear, 51 Lanczos-2.
    int (*mResizeCG)(ObjectNode* source, ObjectNode* target, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                     int32_t width, int32_t height, uint8_t targetGiven, uint8_t method);
    // Rotation about the centre by whole degrees, methods 11 and 12, and the
    // bilinear rotation.
    int (*mRotateCG)(ObjectNode* source, ObjectNode* target, int32_t angle, uint8_t targetGiven, uint8_t method);
    int (*mRotateBilinearCG)(ObjectNode* source, ObjectNode* target, int32_t angle, uint8_t targetGiven);
    // One filter by code over the inclusive rectangle (inside the image).
    int (*mApplyFilter)(int32_t code, ObjectNode* source, ObjectNode* target, int32_t x0, int32_t y0, int32_t x1,
                        int32_t y1, int64_t a, int32_t b, uint8_t toTarget, uint8_t mode);
    // Combining in place: the source with its top-left at (x, y) of the
    // destination (not clipped by the command).
    int (*mCompositeAlphaCG)(ObjectNode* source, ObjectNode* destination, int32_t x, int32_t y);
    int (*mCompositeScaledAlphaCG)(ObjectNode* source, ObjectNode* destination, int32_t x, int32_t y);
    int (*mMixCG)(ObjectNode* first, ObjectNode* second, ObjectNode* destination, int32_t x, int32_t y,
                  int32_t weight);
    int (*mDiffMaskCG)(ObjectNode* source, ObjectNode* destination, int32_t x, int32_t y);
    int (*mEqualMaskCG)(ObjectNode* source, ObjectNode* destination, int32_t x, int32_t y);
    // Crop to the box of pixels above an alpha threshold; canvas margins.
    int (*mAutoCropCG)(ObjectNode* source, ObjectNode* target, uint8_t targetGiven, uint8_t sides,
                       uint8_t threshold);
    int (*mResizeCanvasCG)(ObjectNode* source, ObjectNode* target, uint8_t targetGiven, int32_t left, int32_t right,
                           int32_t top, int32_t bottom);
    // Order and names (and more, by mode) of two layers.
    int (*mSwapLayers)(ObjectNode* a, ObjectNode* b, int mode);
    // The GPU path's texture operations.
    int (*mPasteSprite)(ObjectNode* source, ObjectNode* target);
    int (*mCaptureLayerToCg)(ObjectNode* source, ObjectNode* target);
    // The current text slot, and a text drawn into a layer with it from
    // (x, y), character by character; returns x after the last character.
    int (*mSetTextSlot)(int32_t slot);
    int64_t (*mDrawText)(ObjectNode* layer, const char* text, int64_t x, int64_t y, int64_t edge);
};

// What the command calls; tests replace entries and put back kImageOperations.
extern ImageOperations g_imageOps;
extern const ImageOperations kImageOperations;
