// Sound fixtures made in the tests: RIFF WAVE files of any format tag and
// chunk layout, and Ogg Vorbis files encoded with libvorbisenc.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace support {

struct WaveSpec {
    uint16_t tag = 1;
    uint16_t channels = 1;
    uint32_t rate = 8000;
    uint16_t bits = 8;
    uint16_t blockAlign = 0;       // 0: channels x bits / 8
    uint32_t avgBytesPerSec = 0;   // 0: block align x rate
    std::vector<uint8_t> extra;    // after a 16-byte "fmt " body: extra size, then these
    bool withExtraSize = false;    // write the extra-size field (an 18-byte body and more)
    uint32_t fmtBytes = 0;         // nonzero: cut or pad the "fmt " body to this many bytes
    bool withFmt = true;
    bool withData = true;
    bool dataFirst = false;        // "data" before "fmt "
    std::vector<std::vector<uint8_t>> chunksBefore;  // other chunks first ("LIST" of these bytes)
};

// A whole file holding `data` as its data chunk.
std::vector<uint8_t> MakeWave(const WaveSpec& spec, const std::vector<uint8_t>& data);

// 16-bit samples as little-endian bytes.
std::vector<uint8_t> Pcm16Bytes(const std::vector<int16_t>& samples);

// Ogg Vorbis of a sine tone: `seconds` of `hertz` at `rate`, mono or
// stereo, quality 0.4. Streams one after another for `links` > 1 (a chained
// file).
std::vector<uint8_t> MakeOggTone(double seconds, double hertz, uint32_t rate, int channels, int links = 1);
// Ogg Vorbis of any samples: interleaved, -1 to 1, quality 0.4.
std::vector<uint8_t> MakeOgg(const std::vector<float>& samples, uint32_t rate, int channels);

}  // namespace support
