// A short movie for tests, encoded here with libavcodec: an MPEG-1 program
// stream of MPEG-1 video whose frame k is one solid colour, with an MP2
// sine tone.
#pragma once
#include <cstdint>
#include <string>

namespace support {

struct MovieSpec {
    int width = 64, height = 48;
    int frames = 10;
    int fps = 25;               // a rate MPEG-1 knows
    int toneHz = 440;           // 0: no sound stream
    int sampleRate = 44100;
    bool video = true;
};

// Frame k's colour, 0xRRGGBB: bright, far apart from its neighbours.
uint32_t MovieFrameColour(int k);

// Writes the movie to the host path; false when encoding fails.
bool WriteTestMovie(const std::string& hostPath, const MovieSpec& spec = MovieSpec{});

}  // namespace support
