// The installed-font list, the eight text slots that hold a face and a text
// style each, the live style record TextState (slot 0's copy, with the two
// message buffers) and the glyph tables.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace plat {
struct GlyphFont;
}

constexpr int kTextSlotCount = 8;
constexpr int32_t kTextSizeMax = 256;
constexpr size_t kMessageBufferSize = 8192;

struct TextSlot {
    int32_t mFace;          // index into the font list
    int32_t mWidth;         // character width and font height, 0-256
    int32_t mHeight;        // character height, 0-256
    int32_t mColour1;       // 0xRRGGBB
    int32_t mColour2;       // 0xRRGGBB; -1: colour 1
    int8_t mGradient;       // 0-8
    int8_t mOrientation;    // 0-3 (4-8 draw as 0)
    int8_t mOverlay;        // 0 replace the character box, 1 draw over the layer
    int32_t mBold;          // 0-1
    int8_t mSmoothing;
    // The glyph font and cell last built, with the keys they were built for
    // (-1: nothing built).
    int32_t mCacheWidth, mCacheHeight, mCacheFontHeight, mCacheBold, mCacheFace;
    plat::GlyphFont* mFont;
    std::vector<uint8_t> mCell;  // edge x edge bits, edge / 8 bytes a row
    int32_t mCellEdge;
    std::string mLastChar;       // the character last measured and its size
    int32_t mLastWidth, mLastHeight;
};

struct TextState {
    int32_t mWidth;
    int32_t mHeight;
    int32_t mColour1;
    int32_t mColour2;       // -1: none
    int8_t mGradient;
    int8_t mOrientation;
    int8_t mBold;
    int8_t mOverlay;
    int8_t mSmoothing;
    int8_t mDirty;          // a message was ended; ClearTextBuffers acts only then
    char* mText;            // kMessageBufferSize bytes
    char* mCodes;           // kMessageBufferSize bytes: one code a character
    int32_t mTextLength;
    int32_t mCodeLength;
    int32_t mSpare1, mSpare2;  // cleared with the lengths
};

extern std::vector<std::string> g_fontNames;  // CP932
extern std::vector<int8_t> g_fontPitch;        // 1 proportional, 0 fixed, -1 other
extern std::vector<uint8_t> g_fontNonJapanese;
extern int32_t g_fontCount;
extern TextSlot g_textSlots[kTextSlotCount];
extern int32_t g_currentFontSlot;
extern TextState* g_textState;

// Zeros in each nibble of a cell byte (ink is a 0 bit): high * 256 + low.
extern uint16_t g_inkCount[256];
// Alpha for n ink samples of 16: min(18 n, 255).
extern uint8_t g_coverageAlpha[32];
// Square cell edge for a width s: 32 * (s / 8) + 64.
extern int32_t g_cellSize[kTextSizeMax + 1];

// Takes the installed families from the fonts interface, chooses every slot's
// default face, makes slot 0 current and builds the tables (InitTextSlots).
void BuildFontList();
// The start-up form: slot 0 current and the tables now; the families and the
// slots' faces are taken the first time anything reads the list or a face
// (EnsureFontList), with the same result.
void DeferFontList();
void EnsureFontList();
// The tables and the slots' style defaults (the faces stay as chosen).
void InitTextSlots();
// 0 ok, 1 out of memory. Empties the buffers (ClearTextBuffers).
int CreateTextState();
// Releases every slot's glyph font and cell (shutdown).
void ReleaseGlyphFonts();

int SetCurrentFontSlot(int32_t slot);
TextSlot& CurrentTextSlot();
// 1, or 0 (nothing changed) when index is not a list entry.
int SetSlotFace(int32_t index);
int32_t GetSlotFace();
const char* GetSlotFaceName();
int8_t GetSlotFacePitch();
const char* GetFontName(int32_t index);
uint8_t GetFontNonJapanese(int32_t index);
int32_t GetFontCount();
// 1 after setting the current slot's face to the first entry of that name, 0
// when there is none.
int FindFontFace(const char* name);

// Empties both message buffers when the dirty flag is set; returns 0.
int ClearTextBuffers();
