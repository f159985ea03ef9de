// The fonts interface: the installed font families and one-character drawing
// into a black-and-white glyph cell, with the metrics of the host text-out the
// engine's text drawing was made for:
// - a font is asked for by its cell height (ascent plus descent, in pixels);
// - text is drawn at (0, 0) with the top of the ascent line at the top of the
//   cell, each character after the previous one's advance;
// - the cell is one bit a pixel, rows top-down, the leftmost pixel in the
//   high bit, ink a 0 bit on a background of 1 bits;
// - bold on a face without a bold style is made by widening the strokes.
// Text comes in CP932; every character the bytes hold is drawn.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// One entry of the font list. A family that covers Japanese is listed twice,
// once for its Japanese script (nonJapanese 0) and once for Latin text, as
// per-character-set enumeration lists it.
struct FontFamily {
    std::string name;      // CP932
    int8_t pitchClass;     // 1 proportional, 0 fixed pitch, -1 unknown
    uint8_t nonJapanese;   // 0 for the Japanese-script entry
};

struct GlyphFont;  // an opened face at one cell height

struct FontBackend {
    const char* name;
    // The installed families in a stable order (the same on every call).
    std::vector<FontFamily> (*ListFamilies)();
    // Opens the face a family name stands for (CP932) at a cell height in
    // pixels; null when no face can be opened.
    GlyphFont* (*OpenFont)(std::string_view face, int cellHeight, bool bold);
    void (*CloseFont)(GlyphFont* font);
    // Draws the characters of `text` into the cell (edge x edge pixels,
    // stride edge / 8 bytes; edge a multiple of 8). Ink outside the cell is
    // cut off; the cell's other bits are left as they are.
    void (*DrawText)(GlyphFont* font, std::string_view text, uint8_t* cell, int edge);
};

// The back end in use; the first call chooses from the list {fontconfig,
// null}: the first that starts (null lists nothing and opens nothing).
const FontBackend& Fonts();
// Chooses again from the list; returns the chosen name.
const char* SelectFontBackend();
void SetFontBackend(const FontBackend& backend);
// Starts reading the host's font configuration on a thread of its own, so
// the first font list need not wait for all of it. Calling it is optional.
void PrepareFonts();

// The Windows face names that games ask for, each matched to an installed
// font that covers Japanese (a fixed-pitch one for the fixed-pitch names);
// the font list carries every one that matched.
struct FaceAlias {
    const char* utf8;      // the face name
    bool proportional;     // the proportional face of the pair
    bool serif;
};
extern const FaceAlias kWindowsFaceAliases[5];

}  // namespace plat
