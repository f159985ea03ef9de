/*
 * Draws text into a layer's image a character at a time. DrawTextIntoLayer walks the string and
 * calls DrawCharIntoCG, which first has MeasureGlyph render the character into the current slot's
 * one-bit cell and then copies that cell to one or more places through the solid or the smooth
 * transfer. The cell, its font and the last measured character are kept in the slot and reused
 * while size, weight and face stay the same. The blits draw whatever that cell holds, so a
 * measurement with the same size and smoothing has to come before them.
 */
#include "layer/text_draw.h"

#include <algorithm>
#include <new>
#include <string>

#include "core/errors.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "core/utilities.h"
#include "layer/dirty_rect.h"
#include "layer/text_slots.h"
#include "platform/fonts.h"

namespace {

int32_t ClampSize(int32_t v) { return std::clamp(v, 0, kTextSizeMax); }

// Orientations 4-8 are stored but draw as 0.
int DrawnOrientation(int8_t o) { return o >= 1 && o <= 3 ? o : 0; }

struct Rgb {
    int c[3];  // R, G, B
};

Rgb RgbOf(int32_t colour) {
    return Rgb{{(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF}};
}

// Where the character's rows and columns land in the image: pixel (i, j) of
// the character is at base + i * rowStep + j * columnStep.
struct Placement {
    int64_t placedWidth, placedHeight;
    int64_t base, rowStep, columnStep;
};

// Places the whole box or refuses it; nothing is clipped. In an image 100 wide, a box 10 wide fits
// at x 90 (last column 99) and is refused at 91. The transfers write without a further check, so
// they rely on this one.
bool Place(int orientation, int32_t w, int32_t h, int64_t x, int64_t y, const CGRecord* cg, Placement& p) {
    const bool turned = orientation == 1 || orientation == 3;
    p.placedWidth = turned ? h : w;
    p.placedHeight = turned ? w : h;
    if (x < 0 || y < 0 || x + p.placedWidth - 1 >= cg->mWidth || y + p.placedHeight - 1 >= cg->mHeight) return false;
    const int64_t W = cg->mWidth;
    switch (orientation) {
        // The character's first row becomes the right-hand column. With w 4, h 8, x and y 0 and an
        // image 100 wide, the base is 7, and the last pixel, row 7 and column 3, lands at 7 - 7 +
        // 300, the left end of image row 3.
        case 1: p = {p.placedWidth, p.placedHeight, y * W + x + h - 1, -1, W}; break;
        case 2: p = {p.placedWidth, p.placedHeight, (y + h - 1) * W + x + w - 1, -W, -1}; break;
        case 3: p = {p.placedWidth, p.placedHeight, (y + w - 1) * W + x, 1, -W}; break;
        default: p = {p.placedWidth, p.placedHeight, y * W + x, W, 1}; break;
    }
    return true;
}

// A one-pixel-wide or one-row box takes its left or top colour: the
// interpolation has no second end to run to.
int Lerp(int a, int b, int k, int span) { return span > 0 ? a + (b - a) * k / span : a; }

// The colours of character row i: left and right ends.
void RowEnds(const uint8_t corners[12], int i, int h, Rgb& left, Rgb& right) {
    // Corners are three bytes each: top-left at 0, top-right at 3, bottom-left at 6, bottom-right
    // at 9. Dividing by h - 1 makes the last row meet the bottom colour exactly: from 0 to 200
    // over 5 rows, row 2 is 100.
    for (int c = 0; c < 3; ++c) {
        left.c[c] = Lerp(corners[c], corners[6 + c], i, h - 1);
        right.c[c] = Lerp(corners[3 + c], corners[9 + c], i, h - 1);
    }
}

inline uint8_t* PixelAt(CGRecord* cg, const Placement& p, int i, int j) {
    return cg->mImage + (p.base + i * p.rowStep + j * p.columnStep) * 4;
}

// What both transfers share before their rows: the box, the row scale and the
// corners. False when nothing is drawn.
struct Transfer {
    int32_t w, h, rowScale;
    Placement place;
    uint8_t corners[12];
};

bool BeginTransfer(std::span<const uint8_t> cell, int32_t edge, const GlyphStyle& s, int64_t x, int64_t y, CGRecord* cg,
                   Transfer& t) {
    if (!cg || !cg->mImage || edge <= 0 || edge % 8 != 0) return false;
    // The cell has one bit a pixel, so edge / 8 bytes a row; a shorter cell would be read past its
    // end.
    if (cell.size() < static_cast<size_t>(edge) * static_cast<size_t>(edge / 8)) return false;
    t.w = ClampSize(s.mWidth);
    t.h = ClampSize(s.mHeight);
    if (t.w <= 0 || t.h <= 0) return false;
    // The font is rendered at height w and its rows are stretched to h: 20 wide and 40 high gives
    // 200, so image row 10 reads cell row 5. The transfers divide by this value, and it is 0 when
    // w is over 100 times h, as in 200 / 250.
    t.rowScale = (100 * t.h) / t.w;
    // A box far wider than tall maps every row to nothing.
    if (t.rowScale == 0) return false;
    if (!Place(DrawnOrientation(s.mOrientation), t.w, t.h, x, y, cg, t.place)) return false;
    GlyphGradientCorners(s.mGradient, s.mOrientation, s.mColour1, s.mColour2, t.corners);
    return true;
}

}  // namespace

GlyphStyle CurrentGlyphStyle() {
    const TextSlot& s = CurrentTextSlot();
    return GlyphStyle{s.mColour1, s.mColour2, s.mGradient, s.mOrientation, s.mWidth, s.mHeight, s.mBold, s.mSmoothing,
                      s.mOverlay};
}

// Works out the four corner colours as seen on the layer, then hands them to the character's own
// corners, so a gradient keeps its direction however the character is turned. Kind 1 with a
// clockwise turn gives the character colour 1 on its left and colour 2 on its right, which the
// turn makes top and bottom.
void GlyphGradientCorners(int8_t kind, int8_t orientation, int32_t colour1, int32_t colour2, uint8_t out[12]) {
    const Rgb c1 = RgbOf(colour1);
    // With -1 both colours are the same, so the character comes out flat in colour 1 whatever the
    // kind.
    const Rgb c2 = colour2 == -1 ? c1 : RgbOf(colour2);
    Rgb mid;
    for (int c = 0; c < 3; ++c) mid.c[c] = c1.c[c] + (c2.c[c] - c1.c[c]) / 2;
    // Corners as the layer shows them: top-left, top-right, bottom-left,
    // bottom-right. Kinds outside 0-8 fill with colour 1.
    Rgb layer[4];
    // Kind 1 runs down, 3 to the right, 5 from the top left and 6 from the top right; 2, 4, 7 and
    // 8 are the same with the colours swapped.
    switch (kind) {
        case 1: layer[0] = c1, layer[1] = c1, layer[2] = c2, layer[3] = c2; break;
        case 2: layer[0] = c2, layer[1] = c2, layer[2] = c1, layer[3] = c1; break;
        case 3: layer[0] = c1, layer[1] = c2, layer[2] = c1, layer[3] = c2; break;
        case 4: layer[0] = c2, layer[1] = c1, layer[2] = c2, layer[3] = c1; break;
        case 5: layer[0] = c1, layer[1] = mid, layer[2] = mid, layer[3] = c2; break;
        case 6: layer[0] = mid, layer[1] = c1, layer[2] = c2, layer[3] = mid; break;
        case 7: layer[0] = c2, layer[1] = mid, layer[2] = mid, layer[3] = c1; break;
        case 8: layer[0] = mid, layer[1] = c2, layer[2] = c1, layer[3] = mid; break;
        default: layer[0] = layer[1] = layer[2] = layer[3] = c1; break;
    }
    // Which layer corner each character corner lands on once turned.
    static constexpr int kFrom[4][4] = {
        {0, 1, 2, 3},  // upright
        {1, 3, 0, 2},  // quarter turn clockwise
        {3, 2, 1, 0},  // half turn
        {2, 0, 3, 1},  // quarter turn counter-clockwise
    };
    const int o = DrawnOrientation(orientation);
    for (int k = 0; k < 4; ++k) {
        for (int c = 0; c < 3; ++c) out[k * 3 + c] = static_cast<uint8_t>(layer[kFrom[o][k]].c[c]);
    }
}

bool TransferGlyphSolid(std::span<const uint8_t> cell, int32_t edge, const GlyphStyle& s, int64_t x, int64_t y,
                        CGRecord* cg) {
    Transfer t;
    if (!BeginTransfer(cell, edge, s, x, y, cg, t)) return false;
    const int stride = edge / 8;
    for (int i = 0; i < t.h; ++i) {
        const int row = (100 * i) / t.rowScale;
        if (row >= edge) continue;
        const uint8_t* bits = cell.data() + static_cast<size_t>(row) * static_cast<size_t>(stride);
        Rgb left, right;
        RowEnds(t.corners, i, t.h, left, right);
        for (int j = 0; j < t.w; ++j) {
            // A cleared bit is ink, and the leftmost pixel is the top bit: column 10 is byte 1,
            // mask 0x20. Columns right of the cell count as blank.
            const bool ink = (j >> 3) < stride && !(bits[j >> 3] & (0x80 >> (j & 7)));
            if (!ink && s.mOverlay == 1) continue;
            uint8_t* p = PixelAt(cg, t.place, i, j);
            if (ink) {
                // Pixels are stored blue, green, red, alpha, while Rgb holds red first.
                p[2] = static_cast<uint8_t>(Lerp(left.c[0], right.c[0], j, t.w - 1));
                p[1] = static_cast<uint8_t>(Lerp(left.c[1], right.c[1], j, t.w - 1));
                p[0] = static_cast<uint8_t>(Lerp(left.c[2], right.c[2], j, t.w - 1));
                p[3] = 0xFF;
            } else {
                p[0] = p[1] = p[2] = 0;
                p[3] = 0xFF;
            }
        }
    }
    return true;
}

// Expects a cell rendered at four times the size and turns each block of 4 by 4 bits into a
// coverage.
bool TransferGlyphSmooth(std::span<const uint8_t> cell, int32_t edge, const GlyphStyle& s, int64_t x, int64_t y,
                         CGRecord* cg) {
    Transfer t;
    if (!BeginTransfer(cell, edge, s, x, y, cg, t)) return false;
    const int stride = edge / 8;
    for (int i = 0; i < t.h; ++i) {
        // Four times the solid row: at 20 by 40, image row 10 reads cell rows 20 to 23.
        const int row = (400 * i) / t.rowScale;
        if (row >= edge) continue;
        // Sample rows past the cell's end count as blank.
        const int rows = std::min(4, edge - row);
        const uint8_t* bits = cell.data() + static_cast<size_t>(row) * static_cast<size_t>(stride);
        Rgb left, right;
        RowEnds(t.corners, i, t.h, left, right);
        const bool flat = left.c[0] == right.c[0] && left.c[1] == right.c[1] && left.c[2] == right.c[2];
        for (int j = 0; j < t.w; ++j) {
            int n = 0;
            if ((j >> 1) < stride) {
                // One cell byte covers two image pixels, four bits each; the table entry holds the
                // count for the even one in its upper byte and for the odd one in its lower.
                const int shift = (j & 1) ? 0 : 8;
                for (int k = 0; k < rows; ++k) n += (g_inkCount[bits[k * stride + (j >> 1)]] >> shift) & 0xFF;
            }
            int colour[3];
            for (int c = 0; c < 3; ++c) colour[c] = flat ? left.c[c] : Lerp(left.c[c], right.c[c], j, t.w - 1);
            uint8_t* p = PixelAt(cg, t.place, i, j);
            if (s.mOverlay != 1) {
                p[2] = static_cast<uint8_t>(colour[0]);
                p[1] = static_cast<uint8_t>(colour[1]);
                p[0] = static_cast<uint8_t>(colour[2]);
                p[3] = g_coverageAlpha[n];
                continue;
            }
            // Over the layer: the coverage weight a is 1-256.
            const int a = g_coverageAlpha[n] + 1;
            const int A = p[3];
            // The formula's own results where it needs no division: no ink
            // leaves an opaque pixel and colours a transparent one, full
            // coverage gives the colour opaque.
            if (a == 1 && A == 255) continue;
            if (a == 256 || (a == 1 && A == 0)) {
                p[2] = static_cast<uint8_t>(colour[0]);
                p[1] = static_cast<uint8_t>(colour[1]);
                p[0] = static_cast<uint8_t>(colour[2]);
                p[3] = a == 256 ? 0xFF : 0;
                continue;
            }
            // With a at 128 over an opaque pixel, newA is 255 + 128 - 127 - 1 = 255, and a channel
            // going from 0 to 200 becomes 200 * 128 / 256 = 100. Over a transparent pixel newA is
            // 127 and the divisor 128, so the new colour arrives undiluted.
            const int newA = (A + a - ((A * a) >> 8) - 1) & 0xFF;
            for (int c = 0; c < 3; ++c) {
                uint8_t& C = p[2 - c];
                C = static_cast<uint8_t>(C + (colour[c] - C) * a / (newA + 1));
            }
            p[3] = static_cast<uint8_t>(newA);
        }
    }
    return true;
}

// Makes the current slot's font and cell fit the request: 0 when the kept ones do, 1 after a
// rebuild, -1 after a report. Smoothing is covered by fontHeight, but cellEdge is not compared, so
// it has to follow from the width, as it does in MeasureGlyph.
int PrepareGlyphFont(int32_t width, int32_t height, int32_t bold, int32_t fontHeight, int32_t cellEdge) {
    EnsureFontList();
    TextSlot& s = CurrentTextSlot();
    if (s.mCacheWidth == width && s.mCacheHeight == height && s.mCacheFontHeight == fontHeight && s.mCacheBold == bold &&
        s.mCacheFace == s.mFace && !s.mCell.empty()) {
        return 0;
    }
    if (s.mFont) plat::Fonts().CloseFont(s.mFont);
    s.mFont = nullptr;
    // The new cell starts blank, so the last character must not count as drawn in it.
    s.mLastChar.clear();
    // A failed build keeps no keys, so the next character tries again.
    s.mCacheWidth = s.mCacheHeight = s.mCacheFontHeight = s.mCacheBold = s.mCacheFace = -1;
    try {
        s.mCell.assign(static_cast<size_t>(cellEdge) * static_cast<size_t>(cellEdge / 8), 0xFF);
    } catch (const std::bad_alloc&) {
        s.mCell.clear();
        s.mCellEdge = 0;
        ReportErrorCodeAt(100010, 1);
        return -1;
    }
    s.mCellEdge = cellEdge;
    // A font of height 0 draws nothing into its cell.
    if (fontHeight > 0) {
        s.mFont = plat::Fonts().OpenFont(GetSlotFaceName(), fontHeight, bold != 0);
        if (!s.mFont) {
            s.mCell.clear();
            s.mCellEdge = 0;
            ReportErrorCodeAt(102040, 1);
            return -1;
        }
    }
    s.mCacheWidth = width;
    s.mCacheHeight = height;
    s.mCacheFontHeight = fontHeight;
    s.mCacheBold = bold;
    s.mCacheFace = s.mFace;
    return 1;
}

// Renders the character into the cell as well as measuring it; the blits depend on that. It
// returns 0 in every case, and a failure shows only as sizes of 0.
int MeasureGlyph(const char* text, int32_t width, int32_t height, int32_t bold, int8_t smoothing, int32_t* outWidth,
                 int32_t* outHeight) {
    *outWidth = *outHeight = 0;
    if (!text) return 0;
    const int32_t w = ClampSize(width), h = ClampSize(height);
    const int32_t edge = g_cellSize[w];
    const int32_t fontHeight = smoothing == 1 ? 4 * w : w;
    const int prepared = PrepareGlyphFont(w, h, bold, fontHeight, edge);
    if (prepared < 0) return 0;
    TextSlot& s = CurrentTextSlot();
    // A lead byte at the end of the text stands alone.
    const size_t length = CharLength(text, 0);
    const std::string character(text, length);
    if (prepared == 1 || character != s.mLastChar) {
        std::fill(s.mCell.begin(), s.mCell.end(), 0xFF);
        if (s.mFont && length > 0) plat::Fonts().DrawText(s.mFont, character, s.mCell.data(), edge);
    } else {
        *outWidth = s.mLastWidth;
        *outHeight = s.mLastHeight;
        return 0;
    }
    const int8_t pitch = GetSlotFacePitch();
    // These stand for a blank character of pitch 1, such as a space, and for pitch values other
    // than 0 and 1.
    int32_t mw = std::min(w, 4), mh = std::min(h, 4);
    if (pitch == 0) {
        mw = length == 2 ? w : w / 2;
        mh = h;
    } else if (pitch == 1) {
        // The rightmost ink column and the first row with ink.
        const int stride = edge / 8;
        int right = -1, top = -1;
        for (int row = 0; row < edge; ++row) {
            const uint8_t* bits = s.mCell.data() + static_cast<size_t>(row) * static_cast<size_t>(stride);
            // Searched from the right: the first byte with a cleared bit holds the row's last ink.
            // 0xDF at b 2 starts at column 23 and steps left to 18.
            for (int b = stride - 1; b >= 0; --b) {
                if (bits[b] == 0xFF) continue;
                if (top < 0) top = row;
                int col = b * 8 + 7;
                while (bits[b] & (0x80 >> (col & 7))) --col;
                right = std::max(right, col);
                break;
            }
        }
        if (right >= 0) {
            // Smoothed cells hold the character at four times its size.
            const int scale = smoothing == 1 ? 4 : 1;
            // right is an index in cell pixels: smoothed, 39 gives 39 / 4 + 4 = 13, capped at w.
            // The height below counts from the first ink row to the bottom of the cell, not to the
            // last ink.
            mw = std::min(w, right / scale + 4);
            mh = std::min(h, (edge - top) / scale + 4);
        }
    }
    s.mLastChar = character;
    s.mLastWidth = mw;
    s.mLastHeight = mh;
    *outWidth = mw;
    *outHeight = mh;
    return 0;
}

namespace {

void BlitCurrentCell(bool smooth, int32_t colour1, int32_t colour2, int8_t kind, int8_t orientation, int32_t width,
                     int32_t height, int32_t bold, int64_t x, int64_t y, int8_t overlay, ObjectNode* layer) {
    if (!layer) return;
    auto* cg = static_cast<CGRecord*>(layer->mPayload);
    if (!cg) return;
    cg->mAlpha = 1;
    const TextSlot& s = CurrentTextSlot();
    const GlyphStyle style{colour1, colour2, kind, orientation, width, height, bold, static_cast<int8_t>(smooth), overlay};
    const bool drawn = smooth ? TransferGlyphSmooth(s.mCell, s.mCellEdge, style, x, y, cg)
                              : TransferGlyphSolid(s.mCell, s.mCellEdge, style, x, y, cg);
    if (drawn) DirtyLayer(layer);
}

}  // namespace

void BlitGlyphSolid(int32_t colour1, int32_t colour2, int8_t kind, int8_t orientation, int32_t width, int32_t height,
                    int32_t bold, int64_t x, int64_t y, int8_t overlay, ObjectNode* layer) {
    BlitCurrentCell(false, colour1, colour2, kind, orientation, width, height, bold, x, y, overlay, layer);
}

void BlitGlyphSmooth(int32_t colour1, int32_t colour2, int8_t kind, int8_t orientation, int32_t width, int32_t height,
                     int32_t bold, int64_t x, int64_t y, int8_t overlay, ObjectNode* layer) {
    BlitCurrentCell(true, colour1, colour2, kind, orientation, width, height, bold, x, y, overlay, layer);
}

int32_t DrawCharIntoCG(const char* text, int32_t colour1, int32_t colour2, int8_t kind, int8_t orientation,
                       int32_t width, int32_t height, int32_t bold, int8_t smoothing, int64_t edge, int64_t x, int64_t y,
                       int8_t overlay, ObjectNode* layer) {
    int32_t advance = 0, measuredHeight = 0;
    MeasureGlyph(text, width, height, bold, smoothing, &advance, &measuredHeight);
    int64_t passes[5][2];
    int count = 0;
    // 1 to 10 is an outline: the character and copies that many pixels away on four sides. Above
    // 10 is a shadow of edge - 10 pixels, so 13 gives 3; its passes leave out (x, y) itself.
    if (edge >= 1 && edge <= 10) {
        const int64_t e = edge;
        const int64_t outline[5][2] = {{x + e, y}, {x, y - e}, {x, y}, {x, y + e}, {x - e, y}};
        std::copy(&outline[0][0], &outline[0][0] + 10, &passes[0][0]);
        count = 5;
    } else if (edge > 10) {
        const int64_t d = edge - 10;
        const int64_t shadow[3][2] = {{x + d, y}, {x, y + d}, {x + d, y + d}};
        std::copy(&shadow[0][0], &shadow[0][0] + 6, &passes[0][0]);
        count = 3;
    } else {
        passes[0][0] = x;
        passes[0][1] = y;
        count = 1;
    }
    for (int k = 0; k < count; ++k) {
        if (smoothing == 1) {
            BlitGlyphSmooth(colour1, colour2, kind, orientation, width, height, bold, passes[k][0], passes[k][1], overlay,
                            layer);
        } else {
            BlitGlyphSolid(colour1, colour2, kind, orientation, width, height, bold, passes[k][0], passes[k][1], overlay,
                           layer);
        }
    }
    return advance;
}

// Moves x on by each measured width and returns where the text ends; y stays, and a turned
// character still steps along x. With a null layer nothing is drawn, but the end is still worked
// out.
int64_t DrawTextIntoLayer(ObjectNode* layer, const char* text, int64_t x, int64_t y, int64_t edge) {
    if (!text) return x;
    const GlyphStyle s = CurrentGlyphStyle();
    for (size_t i = 0; text[i] != 0;) {
        const size_t length = CharLength(text, i);
        x += DrawCharIntoCG(text + i, s.mColour1, s.mColour2, s.mGradient, s.mOrientation, s.mWidth, s.mHeight, s.mBold,
                            s.mSmoothing, edge, x, y, s.mOverlay, layer);
        i += length;
    }
    return x;
}
