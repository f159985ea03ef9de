// The converters of non-PCM WAV data to 16-bit PCM.
#include "sound/wave_convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/byte_reader.h"

namespace {

// Limits the sample to 16 bits and appends it low byte first, whatever the byte order of the
// machine: -2 becomes FE FF, and 40000 is stored as 32767.
void Put16(std::vector<uint8_t>& out, int32_t s) {
    s = std::clamp(s, -32768, 32767);
    out.push_back(uint8_t(s & 0xFF));
    out.push_back(uint8_t((s >> 8) & 0xFF));
}

int16_t ALawSample(uint8_t a) {
    // A-law bytes are stored with every other bit inverted; this turns them back before the fields
    // are taken out.
    a ^= 0x55;
    int32_t t = (a & 0x0F) << 4;
    const int seg = (a & 0x70) >> 4;
    if (seg == 0) {
        t += 8;
    } else {
        // Segments above 0 have an implied leading bit (0x100) and, like segment 0, half a step
        // (8) added. Byte 0x2A becomes 0x7F: t = 240, segment 7, (240 + 264) << 6 = 32256, and
        // with the top bit clear the sample is -32256.
        t = (t + 0x108) << (seg - 1);
    }
    return int16_t((a & 0x80) ? t : -t);
}

int16_t MuLawSample(uint8_t u) {
    u = uint8_t(~u);
    // 0x84 is the bias of the encoding, added before the shift and taken off after it. Byte 0x00
    // inverts to 0xFF: (120 + 132) << 7 = 32256, and the set sign bit gives 132 - 32256 = -32124.
    // Byte 0xFF gives 0.
    int32_t t = ((u & 0x0F) << 3) + 0x84;
    t <<= (u & 0x70) >> 4;
    return int16_t((u & 0x80) ? (0x84 - t) : (t - 0x84));
}

// Small codes move one step size down, large ones 2 to 8 up. The second half repeats the first
// because bit 3 is only the sign.
constexpr int kImaIndex[16] = {-1, -1, -1, -1, 2, 4, 6, 8, -1, -1, -1, -1, 2, 4, 6, 8};
constexpr int kImaStep[89] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

struct ImaState {
    int32_t mPredictor;
    int mIndex;
};

int16_t ImaNibble(ImaState& s, uint8_t nibble) {
    const int step = kImaStep[s.mIndex];
    // The difference is a sum of separately truncated shifts, and a single multiplication would
    // round differently. Step 7 with nibble 7 gives 0 + 1 + 3 + 7 = 11, while 15 * 7 / 8 would
    // give 13. Decoder state carries over, so one deviation shifts the samples after it in the
    // block.
    int32_t diff = step >> 3;
    if (nibble & 1) diff += step >> 2;
    if (nibble & 2) diff += step >> 1;
    if (nibble & 4) diff += step;
    if (nibble & 8) diff = -diff;
    s.mPredictor = std::clamp(s.mPredictor + diff, -32768, 32767);
    s.mIndex = std::clamp(s.mIndex + kImaIndex[nibble], 0, 88);
    return int16_t(s.mPredictor);
}

// One block: a 4-byte header per channel, then 4-byte groups of 8 samples
// per channel in turn.
void ImaBlock(std::span<const uint8_t> block, int channels, std::vector<uint8_t>& out) {
    const size_t header = size_t(4) * channels;
    if (block.size() < header) return;
    ImaState st[2];
    for (int c = 0; c < channels; ++c) {
        st[c].mPredictor = int16_t(block[c * 4] | (block[c * 4 + 1] << 8));
        // The index byte can be as high as 255, but kImaStep ends at 88.
        st[c].mIndex = std::min<int>(block[c * 4 + 2], 88);
    }
    // The predictor in the header is itself the first sample of each channel, so a mono block of
    // 36 bytes gives 1 + 8 * 8 = 65 samples.
    for (int c = 0; c < channels; ++c) Put16(out, st[c].mPredictor);
    const size_t groups = (block.size() - header) / (size_t(4) * channels);
    // A group holds 8 samples of one channel in a row, while the output alternates channels, so
    // one round of groups is rearranged here first. In stereo the third sample of channel 1 lands
    // at 2 * 2 + 1 = 5.
    std::vector<int16_t> frame(size_t(8) * channels);
    for (size_t g = 0; g < groups; ++g) {
        for (int c = 0; c < channels; ++c) {
            const uint8_t* p = &block[header + (g * channels + c) * 4];
            for (int i = 0; i < 4; ++i) {
                frame[(i * 2) * channels + c] = ImaNibble(st[c], p[i] & 0x0F);
                frame[(i * 2 + 1) * channels + c] = ImaNibble(st[c], p[i] >> 4);
            }
        }
        for (int16_t s : frame) Put16(out, s);
    }
}

// Factors in 1/256, looked up by the raw nibble: 230 shrinks the delta to about nine tenths, 768
// triples it. The coefficients below use the same scale, so 256 stands for 1.
constexpr int kMsAdapt[16] = {230, 230, 230, 230, 307, 409, 512, 614, 768, 614, 512, 409, 307, 230, 230, 230};
constexpr int kMsCoef[7][2] = {{256, 0}, {512, -256}, {0, 0}, {192, 64}, {240, 0}, {460, -208}, {392, -232}};

struct MsState {
    int mCoef1, mCoef2;
    int32_t mDelta;
    int32_t mS1, mS2;
};

int32_t MsNibble(MsState& s, uint8_t nibble) {
    // Nibbles 8 to 15 stand for -8 to -1.
    const int signedNibble = nibble >= 8 ? int(nibble) - 16 : int(nibble);
    int32_t predicted = (s.mS1 * s.mCoef1 + s.mS2 * s.mCoef2) / 256;
    predicted = std::clamp(predicted + signedNibble * s.mDelta, -32768, 32767);
    s.mS2 = s.mS1;
    s.mS1 = predicted;
    // The delta changes only after it has been used for this sample. The floor of 16 keeps it from
    // shrinking to 0 and staying there: 230 * 16 / 256 = 14 is raised to 16.
    s.mDelta = std::max<int32_t>(16, (kMsAdapt[nibble] * s.mDelta) / 256);
    return predicted;
}

// One block: per channel a predictor index, then the deltas, the first and
// second samples; the two header samples come out oldest first, then one
// nibble per sample, high nibble first, channels alternating.
void MsBlock(std::span<const uint8_t> block, int channels, std::span<const int> coefs, std::vector<uint8_t>& out) {
    const size_t header = size_t(7) * channels;
    if (block.size() < header) return;
    core::ByteReader r(block.data(), block.size());
    MsState st[2];
    const int coefCount = int(coefs.size() / 2);
    for (int c = 0; c < channels; ++c) {
        int index = r.U8();
        // An index outside the table falls back to pair 0, so coefs must hold at least one pair;
        // MsCoefficients sees to that.
        if (index >= coefCount) index = 0;
        st[c].mCoef1 = coefs[index * 2];
        st[c].mCoef2 = coefs[index * 2 + 1];
    }
    for (int c = 0; c < channels; ++c) st[c].mDelta = r.I16();
    for (int c = 0; c < channels; ++c) st[c].mS1 = r.I16();
    for (int c = 0; c < channels; ++c) st[c].mS2 = r.I16();
    for (int c = 0; c < channels; ++c) Put16(out, st[c].mS2);
    for (int c = 0; c < channels; ++c) Put16(out, st[c].mS1);
    int c = 0;
    for (size_t i = header; i < block.size(); ++i) {
        Put16(out, MsNibble(st[c], block[i] >> 4));
        // The channel alternates per nibble: in stereo the high nibble belongs to channel 0 and
        // the low one to channel 1, in mono the remainder stays 0.
        c = (c + 1) % channels;
        Put16(out, MsNibble(st[c], block[i] & 0x0F));
        c = (c + 1) % channels;
    }
}

// The coefficient pairs of the extra bytes (samples per block, count, pairs),
// or the standard seven.
std::vector<int> MsCoefficients(std::span<const uint8_t> extra) {
    std::vector<int> coefs;
    core::ByteReader r(extra.data(), extra.size());
    r.U16();
    const uint16_t count = r.U16();
    // The list is taken only when it is there in full: 7 pairs need 28 bytes after the first four.
    // A shortened list is dropped as a whole in favour of the built-in pairs.
    if (r.ok() && count > 0 && r.Has(size_t(count) * 4)) {
        for (int i = 0; i < count * 2; ++i) coefs.push_back(r.I16());
        return coefs;
    }
    for (const auto& pair : kMsCoef) {
        coefs.push_back(pair[0]);
        coefs.push_back(pair[1]);
    }
    return coefs;
}

// Calls fn for each block in order, the last one possibly shorter. blockAlign must be above 0, or
// the loop would not advance.
template <typename BlockFn>
void EachBlock(std::span<const uint8_t> data, size_t blockAlign, BlockFn fn) {
    for (size_t at = 0; at < data.size(); at += blockAlign) {
        fn(data.subspan(at, std::min(blockAlign, data.size() - at)));
    }
}

}  // namespace

bool CanConvertWave(const WaveSourceFormat& f) {
    if (f.mChannels < 1 || f.mChannels > 2 || f.mSamplesPerSec == 0) return false;
    switch (f.mTag) {
        case kWaveTagALaw:
        case kWaveTagMuLaw: return f.mBitsPerSample == 8;
        case kWaveTagFloat: return f.mBitsPerSample == 32;
        // The block must have room for its headers, which also rules out the block size of 0 that
        // EachBlock cannot take.
        case kWaveTagImaAdpcm: return f.mBitsPerSample == 4 && f.mBlockAlign >= 4 * f.mChannels;
        case kWaveTagMsAdpcm: return f.mBitsPerSample == 4 && f.mBlockAlign >= 7 * f.mChannels;
        default: return false;
    }
}

// Expects a format that CanConvertWave accepts. The channel count is not checked again, and the
// block decoders have state for two channels only. Earlier contents of out are lost, and an
// unknown tag leaves it empty.
void ConvertWaveToPcm16(const WaveSourceFormat& f, std::span<const uint8_t> data, std::vector<uint8_t>& out) {
    out.clear();
    switch (f.mTag) {
        case kWaveTagALaw:
        case kWaveTagMuLaw:
            out.reserve(data.size() * 2);
            for (uint8_t b : data) Put16(out, f.mTag == kWaveTagALaw ? ALawSample(b) : MuLawSample(b));
            break;
        case kWaveTagFloat:
            out.reserve(data.size() / 2);
            for (size_t i = 0; i + 4 <= data.size(); i += 4) {
                float v;
                // Copied bytewise because the data need not be aligned for a float.
                std::memcpy(&v, &data[i], 4);
                // A NaN would pass through the clamp unchanged and has no integer value to round
                // to.
                if (std::isnan(v)) v = 0.0f;
                // Both ends scale by 32767, so -1.0 becomes -32767 and -32768 does not occur.
                Put16(out, int32_t(std::lrint(std::clamp(v, -1.0f, 1.0f) * 32767.0f)));
            }
            break;
        case kWaveTagImaAdpcm:
            EachBlock(data, f.mBlockAlign, [&](std::span<const uint8_t> b) { ImaBlock(b, f.mChannels, out); });
            break;
        case kWaveTagMsAdpcm: {
            const std::vector<int> coefs = MsCoefficients(f.mExtra);
            EachBlock(data, f.mBlockAlign, [&](std::span<const uint8_t> b) { MsBlock(b, f.mChannels, coefs, out); });
            break;
        }
        default: break;
    }
    // Whole sample frames only.
    const size_t frame = size_t(2) * std::max<uint16_t>(f.mChannels, 1);
    // Five A-law bytes in stereo give 10 bytes of output; 10 % 4 = 2 are cut off, leaving two
    // frames.
    out.resize(out.size() - out.size() % frame);
}
