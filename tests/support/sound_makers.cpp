// The WAV writer and the Ogg Vorbis encoder of the sound fixtures.
#include "support/sound_makers.h"

#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>
#include <numbers>

namespace support {

namespace {

// Copies exactly four characters, so a tag such as "fmt " needs its trailing space, and the
// string's terminator is left out.
void Put(std::vector<uint8_t>& out, const char* four) { out.insert(out.end(), four, four + 4); }
// Low byte first, and bits above the low 16 are dropped: 0x1234 becomes 34 12.
void Put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
// The size field holds the unpadded length, while an odd body gets one zero byte so that the next
// chunk starts at an even offset. A 3-byte body therefore says 3 but takes 8 + 3 + 1 = 12 bytes.
void Chunk(std::vector<uint8_t>& out, const char* id, const std::vector<uint8_t>& body) {
    Put(out, id);
    Put32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    if (body.size() & 1) out.push_back(0);
}

// With `all` set, even a part-filled page is forced out; otherwise only pages that libogg
// considers full are taken. The page points into the stream's own buffers, so its bytes are copied
// before the next call.
void Flush(ogg_stream_state& os, std::vector<uint8_t>& out, bool all) {
    ogg_page page;
    while (all ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    }
}

// One stream of `samples` (interleaved, -1 to 1) at quality 0.4.
void EncodeLink(std::vector<uint8_t>& out, const std::vector<float>& samples, uint32_t rate, int channels, int serial) {
    vorbis_info vi;
    vorbis_info_init(&vi);
    vorbis_encode_init_vbr(&vi, channels, long(rate), 0.4f);
    vorbis_comment vc;
    vorbis_comment_init(&vc);
    vorbis_dsp_state vd;
    vorbis_analysis_init(&vd, &vi);
    vorbis_block vb;
    vorbis_block_init(&vd, &vb);
    ogg_stream_state os;
    ogg_stream_init(&os, serial);
    ogg_packet header, comments, codebooks;
    vorbis_analysis_headerout(&vd, &vc, &header, &comments, &codebooks);
    ogg_stream_packetin(&os, &header);
    ogg_stream_packetin(&os, &comments);
    ogg_stream_packetin(&os, &codebooks);
    // Forcing the pages out here makes the first audio packet start on a fresh page, as Vorbis in
    // Ogg requires.
    Flush(os, out, true);
    // Counts frames, not single values; a last frame that lacks some channels is dropped by the
    // division.
    const long total = long(samples.size() / size_t(channels));
    long done = 0;
    bool eos = false;
    while (!eos) {
        // 8000 frames go in as seven blocks of 1024 and one of 832. The next pass gets n = 0, and
        // writing 0 samples tells the encoder that the input has ended.
        const long n = std::min<long>(1024, total - done);
        if (n > 0) {
            float** buffer = vorbis_analysis_buffer(&vd, int(n));
            for (long i = 0; i < n; ++i) {
                for (int c = 0; c < channels; ++c) buffer[c][i] = samples[size_t(done + i) * size_t(channels) + size_t(c)];
            }
            vorbis_analysis_wrote(&vd, int(n));
            done += n;
        } else {
            vorbis_analysis_wrote(&vd, 0);
        }
        // Each write may complete no block or several, so the encoder is drained before more
        // input. The packet marked end of stream appears only after the zero-length write, and it
        // ends the outer loop.
        while (vorbis_analysis_blockout(&vd, &vb) == 1) {
            vorbis_analysis(&vb, nullptr);
            vorbis_bitrate_addblock(&vb);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&vd, &packet)) {
                ogg_stream_packetin(&os, &packet);
                Flush(os, out, false);
                if (packet.e_o_s) eos = true;
            }
        }
    }
    Flush(os, out, true);
    // The states go in reverse order of their making: the block refers to the dsp state, which
    // refers to vi, so vi is cleared last.
    ogg_stream_clear(&os);
    vorbis_block_clear(&vb);
    vorbis_dsp_clear(&vd);
    vorbis_comment_clear(&vc);
    vorbis_info_clear(&vi);
}

}  // namespace

std::vector<uint8_t> MakeWave(const WaveSpec& s, const std::vector<uint8_t>& data) {
    // Stereo at 16 bits gives 2 * 16 / 8 = 4. The result also feeds the default byte rate below.
    const uint16_t align = s.blockAlign ? s.blockAlign : uint16_t(s.channels * s.bits / 8);
    std::vector<uint8_t> fmt;
    Put16(fmt, s.tag);
    Put16(fmt, s.channels);
    Put32(fmt, s.rate);
    Put32(fmt, s.avgBytesPerSec ? s.avgBytesPerSec : uint32_t(align) * s.rate);
    Put16(fmt, align);
    Put16(fmt, s.bits);
    if (s.withExtraSize || !s.extra.empty()) {
        Put16(fmt, uint32_t(s.extra.size()));
        fmt.insert(fmt.end(), s.extra.begin(), s.extra.end());
    }
    // Runs after all fields are written, so it overrides the extra bytes too: 14 cuts off the bits
    // field, and 40 pads a 16-byte body with 24 zeros.
    if (s.fmtBytes) fmt.resize(s.fmtBytes, 0);
    std::vector<uint8_t> body;
    Put(body, "WAVE");
    for (const auto& c : s.chunksBefore) Chunk(body, "LIST", c);
    if (s.dataFirst && s.withData) Chunk(body, "data", data);
    if (s.withFmt) Chunk(body, "fmt ", fmt);
    if (!s.dataFirst && s.withData) Chunk(body, "data", data);
    std::vector<uint8_t> out;
    Put(out, "RIFF");
    // `body` already starts with "WAVE", so the size counts those 4 bytes but not the 8 bytes of
    // "RIFF" and the size itself.
    Put32(out, uint32_t(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

std::vector<uint8_t> Pcm16Bytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> out;
    for (int16_t v : samples) Put16(out, uint16_t(v));
    return out;
}

std::vector<uint8_t> MakeOggTone(double seconds, double hertz, uint32_t rate, int channels, int links) {
    // A fraction of a frame is cut off: 0.5 s at 11025 gives 5512 frames.
    const size_t frames = size_t(seconds * rate);
    std::vector<float> samples(frames * size_t(channels));
    for (size_t i = 0; i < frames; ++i) {
        const float v = float(0.5 * std::sin(2 * std::numbers::pi * hertz * double(i) / rate));
        for (int c = 0; c < channels; ++c) samples[i * size_t(channels) + size_t(c)] = v;
    }
    std::vector<uint8_t> out;
    // Each link encodes the same samples, so the tone restarts at every link. The serial numbers
    // differ (1000, 1001, ...) because a chained Ogg file needs a distinct one for each stream.
    for (int i = 0; i < links; ++i) EncodeLink(out, samples, rate, channels, 1000 + i);
    return out;
}

std::vector<uint8_t> MakeOgg(const std::vector<float>& samples, uint32_t rate, int channels) {
    std::vector<uint8_t> out;
    EncodeLink(out, samples, rate, channels, 1000);
    return out;
}

}  // namespace support
