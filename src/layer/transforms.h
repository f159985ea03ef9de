// The geometric and combining image operations of the layer operation
// command: resize, rotation, combining two layers in place, cropping and
// the canvas. They are the built entries of kImageOperations; their
// arguments are described in layer/image_operations.h.
//
// Each writes its result into the image of the record it changes (mImage,
// never a tone copy), so the next composition tones what was written; a
// record that is both read and written gets a new buffer instead.
#pragma once
#include <cstdint>

struct ObjectNode;

int ResizeCG(ObjectNode* source, ObjectNode* target, int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t width,
             int32_t height, uint8_t targetGiven, uint8_t method);
int RotateCG(ObjectNode* source, ObjectNode* target, int32_t angle, uint8_t targetGiven, uint8_t method);
int RotateBilinearCG(ObjectNode* source, ObjectNode* target, int32_t angle, uint8_t targetGiven);

int CompositeAlphaCG(ObjectNode* source, ObjectNode* destination, int32_t x, int32_t y);
int CompositeScaledAlphaCG(ObjectNode* source, ObjectNode* destination, int32_t x, int32_t y);
int MixCG(ObjectNode* first, ObjectNode* second, ObjectNode* destination, int32_t x, int32_t y, int32_t weight);
int DiffMaskCG(ObjectNode* source, ObjectNode* destination, int32_t x, int32_t y);
int EqualMaskCG(ObjectNode* source, ObjectNode* destination, int32_t x, int32_t y);

int AutoCropCG(ObjectNode* source, ObjectNode* target, uint8_t targetGiven, uint8_t sides, uint8_t threshold);
int ResizeCanvasCG(ObjectNode* source, ObjectNode* target, uint8_t targetGiven, int32_t left, int32_t right,
                   int32_t top, int32_t bottom);
// Copies the inclusive source rectangle, cut to the source, into the
// destination with its first pixel at (max(-x0, 0), max(-y0, 0)); rows are
// sourceWidth and destinationWidth pixels long. Nothing lands outside the
// destination's width x height.
void CopyIntoCanvas(uint8_t* destination, const uint8_t* source, int64_t x0, int64_t y0, int64_t x1, int64_t y1,
                    int32_t sourceWidth, int32_t sourceHeight, int32_t destinationWidth, int32_t destinationHeight);

// A cleared buffer for w x h pixels (spare row included), or null after
// the buffer rule's report.
uint8_t* NewClearedImage(int64_t width, int64_t height);
// Where a w x h result goes: a given target's own image when it already has
// that size (its tone copy dropped), else a new cleared buffer. A record
// read and written at once always gets a new buffer. Null after a report.
uint8_t* ResultImageFor(const CGRecord* source, CGRecord* target, bool targetGiven, int32_t w, int32_t h);
