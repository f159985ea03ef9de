// Characters drawn into layer images: the current text slot's font draws one
// character into its black-and-white cell, and the cell is transferred into
// the layer's pixels with a four-corner gradient, an orientation, outline or
// shadow passes, and either solid pixels or ink coverage when smoothed.
//
// Entry points for drawing text into a layer:
//   DrawTextIntoLayer  a whole text with the current slot's style (the text
//                      operand of the layer operation command);
//   DrawCharIntoCG     one character with an explicit style.
#pragma once
#include <cstdint>
#include <span>

struct CGRecord;
struct ObjectNode;

// The style a character is drawn with (a slot's values).
struct GlyphStyle {
    int32_t mColour1;      // 0xRRGGBB
    int32_t mColour2;      // 0xRRGGBB, -1: colour 1
    int8_t mGradient;      // 0-8
    int8_t mOrientation;   // 0-3; others draw as 0
    int32_t mWidth;        // 0-256
    int32_t mHeight;       // 0-256
    int32_t mBold;
    int8_t mSmoothing;     // 1: four times the size, weighed by coverage
    int8_t mOverlay;       // 0 replace the character box, 1 draw over the layer
};

// The current slot's style.
GlyphStyle CurrentGlyphStyle();

// Builds the current slot's font and cell when a key changed: 1 rebuilt, 0
// unchanged, -1 failure (reported: 100010 no cell, 102040 no font; fatal).
int PrepareGlyphFont(int32_t width, int32_t height, int32_t bold, int32_t fontHeight, int32_t cellEdge);
// Draws the character at text (one byte, or two when the first is a lead
// byte) into the current slot's cell and measures it. Returns 0.
int MeasureGlyph(const char* text, int32_t width, int32_t height, int32_t bold, int8_t smoothing, int32_t* outWidth,
                 int32_t* outHeight);
// R, G, B of the four corners (top-left, top-right, bottom-left, bottom-right
// in the character's own rows and columns) for a gradient kind fixed to the
// layer's axes.
void GlyphGradientCorners(int8_t kind, int8_t orientation, int32_t colour1, int32_t colour2, uint8_t out[12]);

// Transfers a cell (edge x edge bits, ink 0) into a record's image at (x, y).
// Draws nothing unless the placed box lies inside the image; true when drawn.
bool TransferGlyphSolid(std::span<const uint8_t> cell, int32_t edge, const GlyphStyle& style, int64_t x, int64_t y,
                        CGRecord* cg);
bool TransferGlyphSmooth(std::span<const uint8_t> cell, int32_t edge, const GlyphStyle& style, int64_t x, int64_t y,
                         CGRecord* cg);

// The current slot's cell into a layer (its record's per-pixel alpha set,
// the layer dirtied when drawn).
void BlitGlyphSolid(int32_t colour1, int32_t colour2, int8_t kind, int8_t orientation, int32_t width, int32_t height,
                    int32_t bold, int64_t x, int64_t y, int8_t overlay, ObjectNode* layer);
void BlitGlyphSmooth(int32_t colour1, int32_t colour2, int8_t kind, int8_t orientation, int32_t width, int32_t height,
                     int32_t bold, int64_t x, int64_t y, int8_t overlay, ObjectNode* layer);

// One character (edge 0: one pass; 1-10: an outline of five passes; above 10:
// a shadow of three passes offset by edge - 10). Returns the advance width.
int32_t DrawCharIntoCG(const char* text, int32_t colour1, int32_t colour2, int8_t kind, int8_t orientation,
                       int32_t width, int32_t height, int32_t bold, int8_t smoothing, int64_t edge, int64_t x, int64_t y,
                       int8_t overlay, ObjectNode* layer);

// A NUL-terminated text, character by character (lead byte and trail byte as
// one), with the current slot's style, from (x, y); each character moves x by
// its advance. Returns x after the last character.
int64_t DrawTextIntoLayer(ObjectNode* layer, const char* text, int64_t x, int64_t y, int64_t edge);
