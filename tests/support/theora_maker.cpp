// The Theora encoder of the movie fixtures.
#include "support/theora_maker.h"

#include "support/sound_makers.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>

#include <algorithm>

namespace support {

const uint32_t kColourBars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};

// In a 64x24 picture the band starts at row 16, and x = 20 lies in bar 20 * 8 / 64 = 2, which
// frame 7 paints with colour (2 + 7) % 8 = 1. The bars repeat after 8 frames, and only the band
// tells frame 0 from frame 8.
uint32_t ColourBarsPixel(int k, int x, int y, int width, int height) {
    if (y >= height * 2 / 3) return k < 8 ? 0xFFFFFF : 0x000000;
    const int bar = std::min(7, x * 8 / std::max(1, width));
    return kColourBars[(bar + k) % 8];
}

namespace {

void Flush(ogg_stream_state& os, std::vector<uint8_t>& out, bool all) {
    ogg_page page;
    while (all ? ogg_stream_flush(&os, &page) : ogg_stream_pageout(&os, &page)) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    }
}

// BT.601 studio range.
uint8_t Luma(int r, int g, int b) { return uint8_t(16 + ((66 * r + 129 * g + 25 * b + 128) >> 8)); }
// The weights add up to 0, so every grey gives 128. Pure blue gives 128 + (28688 >> 8) = 240;
// negative sums rely on the shift rounding down.
uint8_t ChromaB(int r, int g, int b) { return uint8_t(128 + ((-38 * r - 74 * g + 112 * b + 128) >> 8)); }
uint8_t ChromaR(int r, int g, int b) { return uint8_t(128 + ((112 * r - 94 * g - 18 * b + 128) >> 8)); }

// Bytes of the Ogg page at the start of `bytes` (0 when there is none).
size_t FirstPageBytes(const std::vector<uint8_t>& bytes) {
    // An Ogg page header has 27 fixed bytes, the last of which counts the segment lengths that
    // follow. A page with one 30-byte segment is 27 + 1 + 30 = 58 bytes long.
    if (bytes.size() < 27) return 0;
    const size_t segments = bytes[26];
    if (bytes.size() < 27 + segments) return 0;
    size_t body = 0;
    for (size_t i = 0; i < segments; ++i) body += bytes[27 + i];
    return std::min(bytes.size(), 27 + segments + body);
}

}  // namespace

// Encodes the frames into one Ogg stream and, if asked, wraps the pages of a separately made tone
// around them. The result is empty when libtheora refuses the parameters.
std::vector<uint8_t> MakeTheoraMovie(const TheoraSpec& spec) {
    th_info ti;
    th_info_init(&ti);
    // Theora codes frames in whole 16x16 blocks, so the offset plus the picture is rounded up: a
    // height of 24 gives a coded height of 32.
    ti.frame_width = uint32_t((spec.picX + spec.width + 15) & ~15);
    ti.frame_height = uint32_t((spec.picY + spec.height + 15) & ~15);
    ti.pic_width = uint32_t(spec.width);
    ti.pic_height = uint32_t(spec.height);
    ti.pic_x = uint32_t(spec.picX);
    ti.pic_y = uint32_t(spec.picY);
    ti.colorspace = TH_CS_UNSPECIFIED;
    ti.pixel_fmt = spec.chroma == Chroma::k420 ? TH_PF_420 : spec.chroma == Chroma::k422 ? TH_PF_422 : TH_PF_444;
    // No target bitrate makes the encoder work from `quality` instead.
    ti.target_bitrate = 0;
    ti.quality = spec.quality;
    ti.fps_numerator = spec.fpsNumerator;
    ti.fps_denominator = spec.fpsDenominator;
    ti.aspect_numerator = 1;
    ti.aspect_denominator = 1;
    ti.keyframe_granule_shift = 6;
    th_enc_ctx* enc = th_encode_alloc(&ti);
    std::vector<uint8_t> out;
    if (!enc) {
        th_info_clear(&ti);
        return out;
    }
    th_comment tc;
    th_comment_init(&tc);
    ogg_stream_state os;
    // Must differ from the tone's serial number, 1000, since players tell multiplexed streams
    // apart by it.
    ogg_stream_init(&os, 0x7E0A);
    ogg_packet op;
    // Identification pages first, each alone on its page; then the other headers.
    if (th_encode_flushheader(enc, &tc, &op) > 0) ogg_stream_packetin(&os, &op);
    // In a multiplexed Ogg file the first pages of all streams come before any other page, so this
    // one is forced out before the tone's is added.
    Flush(os, out, true);
    // The tone's identification header stands alone on its first page; its
    // other pages follow the movie's.
    const std::vector<uint8_t> audio = spec.audioRate ? MakeOggTone(1.0, 440.0, spec.audioRate, 1) : std::vector<uint8_t>{};
    // Without a tone this is 0, and both copies of `audio` add nothing.
    const size_t audioFirst = FirstPageBytes(audio);
    out.insert(out.end(), audio.begin(), audio.begin() + long(audioFirst));
    while (th_encode_flushheader(enc, &tc, &op) > 0) ogg_stream_packetin(&os, &op);
    // Ends the header pages here, so the first frame starts on a page of its own.
    Flush(os, out, true);

    const int fw = int(ti.frame_width), fh = int(ti.frame_height);
    // Shifts from luma to chroma positions: 4:2:0 halves both directions, 4:2:2 only the width,
    // 4:4:4 neither. A 64x32 frame in 4:2:0 has 32x16 chroma planes.
    const int cxs = spec.chroma == Chroma::k444 ? 0 : 1;
    const int cys = spec.chroma == Chroma::k420 ? 1 : 0;
    const int cw = fw >> cxs, ch = fh >> cys;
    // Starts as studio-range black. The area outside the picture is never written, so it stays
    // black in each frame.
    std::vector<uint8_t> yPlane(size_t(fw) * fh, 16), cbPlane(size_t(cw) * ch, 128), crPlane(size_t(cw) * ch, 128);
    for (int k = 0; k < spec.frames; ++k) {
        std::vector<int> cbSum(size_t(cw) * ch, 0), crSum(size_t(cw) * ch, 0), count(size_t(cw) * ch, 0);
        for (int y = 0; y < spec.height; ++y) {
            for (int x = 0; x < spec.width; ++x) {
                const uint32_t rgb =
                    spec.pixel ? spec.pixel(k, x, y) : ColourBarsPixel(k, x, y, spec.width, spec.height);
                const int r = int(rgb >> 16 & 0xFF), g = int(rgb >> 8 & 0xFF), b = int(rgb & 0xFF);
                const int fx = spec.picX + x, fy = spec.picY + y;
                yPlane[size_t(fy) * fw + fx] = Luma(r, g, b);
                // The position in the coded frame, not in the picture, picks the chroma sample:
                // with picX = 1, picture columns 0 and 1 fall into different samples.
                const size_t c = size_t(fy >> cys) * cw + size_t(fx >> cxs);
                cbSum[c] += ChromaB(r, g, b);
                crSum[c] += ChromaR(r, g, b);
                ++count[c];
            }
        }
        for (size_t c = 0; c < count.size(); ++c) {
            // A sample that no picture pixel touches keeps its 128, and the division below never
            // sees a zero count.
            if (!count[c]) continue;
            // Adding half the count rounds to nearest: a sum of 502 over 4 pixels gives 504 / 4 =
            // 126. At the picture's edge the count may be lower than inside.
            cbPlane[c] = uint8_t((cbSum[c] + count[c] / 2) / count[c]);
            crPlane[c] = uint8_t((crSum[c] + count[c] / 2) / count[c]);
        }
        th_ycbcr_buffer buffer;
        buffer[0] = {fw, fh, fw, yPlane.data()};
        buffer[1] = {cw, ch, cw, cbPlane.data()};
        buffer[2] = {cw, ch, cw, crPlane.data()};
        th_encode_ycbcr_in(enc, buffer);
        // Makes the encoder mark the final packet as the end of the stream.
        const int last = k + 1 == spec.frames ? 1 : 0;
        // A page a frame, as movie encoders write them.
        while (th_encode_packetout(enc, last, &op) > 0) ogg_stream_packetin(&os, &op);
        Flush(os, out, true);
    }
    Flush(os, out, true);
    out.insert(out.end(), audio.begin() + long(audioFirst), audio.end());
    ogg_stream_clear(&os);
    th_comment_clear(&tc);
    th_encode_free(enc);
    th_info_clear(&ti);
    return out;
}

}  // namespace support
