// Theora movie fixtures encoded in the tests with libtheoraenc: colour bars
// that move one bar a frame, optionally beside a Vorbis tone.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

namespace support {

enum class Chroma { k420, k422, k444 };

struct TheoraSpec {
    int width = 64;   // the picture
    int height = 24;
    int picX = 0;     // where the picture sits in the coded frame
    int picY = 0;
    int frames = 10;
    uint32_t fpsNumerator = 30;
    uint32_t fpsDenominator = 1;
    Chroma chroma = Chroma::k420;
    int quality = 63;              // 0..63
    uint32_t audioRate = 0;        // nonzero: a one-second Vorbis tone stream too
    // Pixel (x, y) of frame k as 0xRRGGBB; empty: ColourBarsPixel.
    std::function<uint32_t(int k, int x, int y)> pixel;
};

// The eight bar colours, white to black.
extern const uint32_t kColourBars[8];
// Frame k of the bars: the top two thirds hold eight bars (bar i of frame k
// shows kColourBars[(i + k) % 8]); the band below is white for frames 0-7
// and black from frame 8 on, so frames eight apart differ.
uint32_t ColourBarsPixel(int k, int x, int y, int width, int height);

std::vector<uint8_t> MakeTheoraMovie(const TheoraSpec& spec);

}  // namespace support
