// Non-PCM WAV data converted whole to 16-bit PCM: IMA and MS ADPCM, A-law,
// mu-law and 32-bit float. Other tags have no converter.
#pragma once
#include <cstdint>
#include <span>
#include <vector>

// What the "fmt " chunk says about the source data.
struct WaveSourceFormat {
    uint16_t mTag;
    uint16_t mChannels;
    uint32_t mSamplesPerSec;
    uint16_t mBlockAlign;
    uint16_t mBitsPerSample;
    std::span<const uint8_t> mExtra;  // the bytes after the extra-size field, as the chunk holds them
};

constexpr uint16_t kWaveTagPcm = 1;
constexpr uint16_t kWaveTagMsAdpcm = 2;
constexpr uint16_t kWaveTagFloat = 3;
constexpr uint16_t kWaveTagALaw = 6;
constexpr uint16_t kWaveTagMuLaw = 7;
constexpr uint16_t kWaveTagImaAdpcm = 0x11;

// True when a converter takes this format (the PCM target can be suggested).
bool CanConvertWave(const WaveSourceFormat& format);
// The 16-bit PCM of the data; the samples of a short last block are kept.
// Empty output for data too short for one sample.
void ConvertWaveToPcm16(const WaveSourceFormat& format, std::span<const uint8_t> data, std::vector<uint8_t>& out);
