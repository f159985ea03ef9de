/*
 * Decodes the video of an Ogg file frame by frame and derives the matching audio position. A load
 * reads the header packets, makes a decoder, reports the size and scans the pages for the frame
 * count. Decoding then takes packets in order up to the wanted frame and writes only that picture;
 * going back starts the stream again, because frames build on earlier ones. Loaded movies stand in
 * a locked global list, where a sound finds the one with its data pointer and turns the shown
 * frame into samples.
 */
#include "platform/codecs/theora_codec.h"
#include "platform/codecs/theora_api.h"

#include <ogg/ogg.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <vector>

namespace plat {

namespace {

// Only reached through a movie decoder, which exists only once the library
// is bound.
const TheoraApi& Th() { return *Theora(); }

// Bytes handed to the Ogg sync layer per read.
constexpr int64_t kReadChunk = 64 * 1024;

struct FileSource {
    const uint8_t* data = nullptr;
    TheoraReadCallback read = nullptr;
    TheoraSizeCallback size = nullptr;
};

// An Ogg page reader over the user's callbacks.
struct PageReader {
    FileSource source;
    ogg_sync_state sync{};
    int64_t offset = 0;

    PageReader() { ogg_sync_init(&sync); }
    ~PageReader() { ogg_sync_clear(&sync); }
    PageReader(const PageReader&) = delete;
    PageReader& operator=(const PageReader&) = delete;

    // Both must go together: bytes still buffered from the old position would otherwise be joined
    // to those read from the start.
    void Rewind() {
        ogg_sync_reset(&sync);
        offset = 0;
    }
    // False at the end of the file (or when the source cannot be read).
    bool Feed() {
        if (!source.read || !source.size) return false;
        const int64_t total = source.size();
        if (offset >= total) return false;
        // The last read is cut to what remains: a file of 150,000 bytes comes in as 65,536, 65,536
        // and 18,928.
        const int64_t want = std::min(kReadChunk, total - offset);
        char* buffer = ogg_sync_buffer(&sync, static_cast<long>(want));
        if (!buffer) return false;
        const int64_t got = source.read(source.data, reinterpret_cast<uint8_t*>(buffer), offset, want);
        // A count above the request is refused like a failed read, since the sync layer may only
        // be told of bytes within the buffer it gave out.
        if (got <= 0 || got > want) return false;
        ogg_sync_wrote(&sync, static_cast<long>(got));
        offset += got;
        return true;
    }
    // The next whole page; false at the end of the file.
    bool NextPage(ogg_page& page) {
        // Asks for a buffered page before reading more, as one read can bring in several. The page
        // points into the sync buffer, so it must be used before the next call on this reader.
        for (;;) {
            const int r = ogg_sync_pageout(&sync, &page);
            if (r == 1) return true;
            if (r < 0) continue;  // bytes skipped to the next capture pattern
            if (!Feed()) return false;
        }
    }
};

// Theora marks header packets by the top bit of their first byte. An empty packet is a data packet
// that repeats the previous frame, so it must not be taken for a header.
bool IsHeaderPacket(const ogg_packet& p) { return p.bytes > 0 && (p.packet[0] & 0x80) != 0; }

uint8_t Clamp255(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

}  // namespace

// Owns the stream state, the setup and the decoder; the rows and their context belong to the user.
// It can be loaded again after Unload, which keeps the row direction, so that may be set before a
// load.
struct TheoraMovie {
    PageReader reader;
    ogg_stream_state stream{};
    // Tells whether the stream holds libogg buffers that Unload has to release.
    bool streamMade = false;
    int serial = 0;
    th_info info{};
    th_comment comment{};
    th_setup_info* setup = nullptr;
    th_dec_ctx* decoder = nullptr;
    TheoraRowCallback rows = nullptr;
    void* context = nullptr;
    bool reverse = false;
    bool loaded = false;
    int32_t totalFrames = 0;
    int32_t nextFrame = 0;   // index of the next data packet
    int32_t shownFrame = -1; // frame the rows hold

    TheoraMovie() {
        Th().th_info_init(&info);
        Th().th_comment_init(&comment);
    }
    ~TheoraMovie() { Unload(); }

    void Unload() {
        if (decoder) Th().th_decode_free(decoder);
        decoder = nullptr;
        if (setup) Th().th_setup_free(setup);
        setup = nullptr;
        if (streamMade) ogg_stream_clear(&stream);
        streamMade = false;
        Th().th_comment_clear(&comment);
        Th().th_info_clear(&info);
        // The cleared structures are initialised again because the next load parses its headers
        // into them.
        Th().th_info_init(&info);
        Th().th_comment_init(&comment);
        loaded = false;
        totalFrames = 0;
        nextFrame = 0;
        shownFrame = -1;
    }
};

struct TheoraSound {
    const uint8_t* data = nullptr;
    int64_t rate = 0;  // samples a second; 0 without audio
};

namespace {

// Live, loaded movie decoders, so the audio side can find the one of its file.
std::mutex g_liveMoviesLock;
std::vector<TheoraMovie*> g_liveMovies;

// Does nothing for a movie that is not in the list, so load and free can call it without knowing
// the movie's state.
void ForgetLive(TheoraMovie* movie) {
    std::lock_guard<std::mutex> lock(g_liveMoviesLock);
    g_liveMovies.erase(std::remove(g_liveMovies.begin(), g_liveMovies.end(), movie), g_liveMovies.end());
}

// Reads the three Theora headers of the first Theora stream into the movie.
bool ReadHeaders(TheoraMovie& m) {
    ogg_page page;
    int headers = 0;
    for (;;) {
        if (!m.reader.NextPage(page)) return false;
        if (!m.streamMade) {
            // Only beginning-of-stream pages can start the stream; the first
            // data page means there is none.
            if (!ogg_page_bos(&page)) return false;
            // Each opening page is tried in a stream state of its own, as a file may list other
            // streams, such as Vorbis, before the Theora one.
            ogg_stream_state probe;
            if (ogg_stream_init(&probe, ogg_page_serialno(&page)) != 0) return false;
            ogg_stream_pagein(&probe, &page);
            ogg_packet packet;
            if (ogg_stream_packetout(&probe, &packet) == 1 &&
                Th().th_decode_headerin(&m.info, &m.comment, &m.setup, &packet) > 0) {
                // The copy takes over the probe's buffers, so the probe must not be cleared on
                // this path.
                m.stream = probe;
                m.streamMade = true;
                m.serial = ogg_page_serialno(&page);
                headers = 1;
            } else {
                ogg_stream_clear(&probe);
                continue;
            }
        } else if (ogg_page_serialno(&page) == m.serial) {
            ogg_stream_pagein(&m.stream, &page);
        } else {
            continue;
        }
        ogg_packet packet;
        // One page can finish several packets or none, so the stream is drained before the next
        // page is read.
        for (;;) {
            const int r = ogg_stream_packetout(&m.stream, &packet);
            if (r == 0) break;
            if (r < 0) return false;
            const int h = Th().th_decode_headerin(&m.info, &m.comment, &m.setup, &packet);
            if (h < 0) return false;
            if (h == 0) return headers >= 3;  // the first data packet
            // The count began at 1 with the identification packet, so the comment packet makes it
            // 2 and the setup packet 3. Packets still queued here are dropped by Restart, which
            // reads the file from the start again.
            if (++headers >= 3 && m.setup) return true;
        }
    }
}

// Frames in the movie's stream, from the last granule position of its pages.
int32_t CountFrames(TheoraMovie& m) {
    // A reader of its own scans the file to the end without moving the position the movie decodes
    // from.
    PageReader scan;
    scan.source = m.reader.source;
    ogg_page page;
    ogg_int64_t last = -1;
    while (scan.NextPage(page)) {
        if (ogg_page_serialno(&page) != m.serial) continue;
        const ogg_int64_t granule = ogg_page_granulepos(&page);
        // A page on which no packet ends has the position -1, so the last real position is kept.
        if (granule >= 0) last = granule;
    }
    if (last < 0) return 0;
    // The conversion takes the decoder, so Restart must have succeeded before. It gives an index
    // from 0: a last frame of 299 means 300 frames.
    const ogg_int64_t frame = Th().th_granule_frame(m.decoder, last);
    if (frame < 0) return 0;
    return static_cast<int32_t>(std::min<ogg_int64_t>(frame + 1, std::numeric_limits<int32_t>::max()));
}

// Back to the first frame, with a fresh decoder.
bool Restart(TheoraMovie& m) {
    m.reader.Rewind();
    // Drops queued packets of the old position but keeps the serial number by which pages are
    // matched.
    ogg_stream_reset(&m.stream);
    if (m.decoder) Th().th_decode_free(m.decoder);
    // The parsed info and setup are still held by the movie, so the header packets need no second
    // parsing; the decode loop skips them.
    m.decoder = Th().th_decode_alloc(&m.info, m.setup);
    m.nextFrame = 0;
    m.shownFrame = -1;
    return m.decoder != nullptr;
}

// The next packet of the movie's stream; false at its end.
bool NextPacket(TheoraMovie& m, ogg_packet& packet) {
    for (;;) {
        const int r = ogg_stream_packetout(&m.stream, &packet);
        if (r == 1) return true;
        if (r < 0) continue;  // a gap: the next packet after it
        ogg_page page;
        // Pages of other streams, such as the sound, are passed over.
        do {
            if (!m.reader.NextPage(page)) return false;
        } while (ogg_page_serialno(&page) != m.serial);
        ogg_stream_pagein(&m.stream, &page);
    }
}

void WritePicture(TheoraMovie& m) {
    th_ycbcr_buffer planes;
    // Without a picture from the decoder the user's rows stay as they are.
    if (Th().th_decode_ycbcr_out(m.decoder, planes) != 0) return;
    // 4:2:0 halves the chroma planes both ways, 4:2:2 only across and 4:4:4 not at all. In 4:2:0,
    // luma row 5 takes chroma row 2.
    const int xShift = m.info.pixel_fmt == TH_PF_444 ? 0 : 1;
    const int yShift = m.info.pixel_fmt == TH_PF_420 ? 1 : 0;
    const int32_t width = static_cast<int32_t>(m.info.pic_width);
    const int32_t height = static_cast<int32_t>(m.info.pic_height);
    // The picture can be a smaller window inside the coded frame; these offsets lead to its first
    // column and row.
    const int32_t x0 = static_cast<int32_t>(m.info.pic_x);
    const int32_t y0 = static_cast<int32_t>(m.info.pic_y);
    for (int32_t row = 0; row < height; ++row) {
        // Without reverse the picture is written upside down: at a height of 480, picture row 0
        // goes to user row 479.
        uint8_t* out = m.rows(m.context, m.reverse ? row : height - 1 - row);
        if (!out) continue;
        const int32_t y = y0 + row;
        const int32_t cy = y >> yShift;
        TheoraRowToBgra(planes[0].data + static_cast<ptrdiff_t>(y) * planes[0].stride,
                        planes[1].data + static_cast<ptrdiff_t>(cy) * planes[1].stride,
                        planes[2].data + static_cast<ptrdiff_t>(cy) * planes[2].stride, xShift, x0, width, out);
    }
}

// The sample rate of a Vorbis identification packet, 0 when it is none.
int64_t VorbisRate(const ogg_packet& p) {
    static const uint8_t kMagic[] = {0x01, 'v', 'o', 'r', 'b', 'i', 's'};
    // The rate is a little-endian 32-bit number at byte 12, hence the minimum of 16 bytes. The
    // bytes 44 AC 00 00 (hex) give 44100.
    if (p.bytes < 16 || std::memcmp(p.packet, kMagic, sizeof kMagic) != 0) return 0;
    const uint8_t* r = p.packet + 12;
    return static_cast<int64_t>(r[0]) | static_cast<int64_t>(r[1]) << 8 | static_cast<int64_t>(r[2]) << 16 |
           static_cast<int64_t>(r[3]) << 24;
}

}  // namespace

void TheoraRowToBgra(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int chromaShift, int32_t x0,
                     int32_t width, uint8_t* out) {
    // BT.601 with 8 fraction bits: 1.164 (Y' - 16), 1.596 Cr, 0.391 Cb,
    // 0.813 Cr and 2.018 Cb.
    for (int32_t i = 0; i < width; ++i) {
        // Chroma is looked up by the frame's column, not by i, so an odd x0 keeps the pairs right:
        // with x0 = 1 and halved chroma, the first two pixels use samples 0 and 1.
        const int32_t x = x0 + i;
        // The 128 rounds the later shift by 8. With neutral chroma, luma 16 gives 128 >> 8 = 0 and
        // luma 235 gives 65390 >> 8 = 255.
        const int c = 298 * (y[x] - 16) + 128;
        const int d = cb[x >> chromaShift] - 128;
        const int e = cr[x >> chromaShift] - 128;
        out[0] = Clamp255((c + 516 * d) >> 8);
        out[1] = Clamp255((c - 100 * d - 208 * e) >> 8);
        out[2] = Clamp255((c + 409 * e) >> 8);
        out[3] = 255;
        out += 4;
    }
}

// The library is checked first because the constructor already calls into it.
TheoraMovie* theoralib_m_create() { return TheoraDecoderAvailable() ? new (std::nothrow) TheoraMovie : nullptr; }

bool TheoraDecoderAvailable() { return Theora() != nullptr; }

void theoralib_m_free(TheoraMovie* movie) {
    if (!movie) return;
    // Must come before the delete, or a sound could still find the freed movie in the list.
    ForgetLive(movie);
    delete movie;
}

void theoralib_m_setvrevers(TheoraMovie* movie, int32_t reverse) {
    if (movie) movie->reverse = reverse != 0;
}

int32_t theoralib_m_load(TheoraMovie* movie, const uint8_t* data, TheoraReadCallback read, TheoraSizeCallback size,
                         uint8_t* /*frameBuffer*/, TheoraRowCallback rows, TheoraResizeCallback resize,
                         void* context) {
    if (!movie) return 0;
    // Taken off the list before its state is torn down; only a load that succeeds puts it back.
    ForgetLive(movie);
    movie->Unload();
    movie->reader.source = FileSource{data, read, size};
    movie->reader.Rewind();
    movie->rows = rows;
    movie->context = context;
    // The order matters: Restart needs the info, setup and stream that ReadHeaders leaves behind.
    if (!rows || !ReadHeaders(*movie) || !Restart(*movie)) {
        movie->Unload();
        return 0;
    }
    const th_info& info = movie->info;
    const bool sizeOk = info.pic_width >= 1 && info.pic_height >= 1 &&
                        info.pic_width <= static_cast<uint32_t>(kTheoraMaxSide) &&
                        info.pic_height <= static_cast<uint32_t>(kTheoraMaxSide);
    // The size is checked first, so the callback is never asked for a picture outside 1 to
    // kTheoraMaxSide.
    if (!sizeOk || !resize ||
        resize(context, static_cast<int32_t>(info.pic_width), static_cast<int32_t>(info.pic_height)) < 0) {
        movie->Unload();
        return 0;
    }
    movie->totalFrames = CountFrames(*movie);
    movie->loaded = true;
    std::lock_guard<std::mutex> lock(g_liveMoviesLock);
    g_liveMovies.push_back(movie);
    return 1;
}

int32_t theoralib_m_totalframe(TheoraMovie* movie) { return movie && movie->loaded ? movie->totalFrames : 0; }

int32_t theoralib_m_decodeframe(TheoraMovie* movie, int32_t frame) {
    if (!movie || !movie->loaded || frame < 0) return 0;
    TheoraMovie& m = *movie;
    if (frame == m.shownFrame) return 0;
    // nextFrame counts packets already taken. After frame 10 it is 11: asking for 12 decodes
    // packets 11 and 12, while asking for 5 restarts and decodes 0 to 5.
    if (frame < m.nextFrame && !Restart(m)) {
        // No decoder exists after a failed restart, so later calls have to stop at the check
        // above.
        m.loaded = false;
        return 0;
    }
    while (m.nextFrame <= frame) {
        ogg_packet packet;
        // The stream ended before the wanted frame: the rows and shownFrame still describe the
        // picture written before.
        if (!NextPacket(m, packet)) return 0;
        if (IsHeaderPacket(packet)) continue;
        ogg_int64_t granule = -1;
        // A damaged packet still takes its frame's place, so later frames
        // keep their times.
        Th().th_decode_packetin(m.decoder, &packet, &granule);
        ++m.nextFrame;
    }
    // Frames passed on the way are decoded but not converted, as only the last one is wanted.
    WritePicture(m);
    m.shownFrame = frame;
    return 1;
}

TheoraSound* theoralib_w_create() { return new (std::nothrow) TheoraSound; }

void theoralib_w_free(TheoraSound* sound) { delete sound; }

int32_t theoralib_w_load(TheoraSound* sound, const uint8_t* data, TheoraReadCallback read, TheoraSizeCallback size) {
    if (!sound) return 0;
    *sound = TheoraSound{};
    PageReader reader;
    reader.source = FileSource{data, read, size};
    ogg_page page;
    // The identification packets stand alone on the first pages.
    while (reader.NextPage(page) && ogg_page_bos(&page)) {
        ogg_stream_state probe;
        if (ogg_stream_init(&probe, ogg_page_serialno(&page)) != 0) return 0;
        ogg_stream_pagein(&probe, &page);
        ogg_packet packet;
        // A first packet of another kind gives 0, and the search goes on with the next opening
        // page.
        const int64_t rate = ogg_stream_packetout(&probe, &packet) == 1 ? VorbisRate(packet) : 0;
        ogg_stream_clear(&probe);
        if (rate > 0) {
            sound->data = data;
            sound->rate = rate;
            return 1;
        }
    }
    return 0;
}

int64_t theoralib_w_nowsample(TheoraSound* sound) {
    if (!sound || sound->rate <= 0) return 0;
    std::lock_guard<std::mutex> lock(g_liveMoviesLock);
    for (const TheoraMovie* m : g_liveMovies) {
        // The match is by pointer, so the movie and the sound must have been loaded with the same
        // data address.
        if (m->reader.source.data != sound->data) continue;
        // Covers a movie without a picture yet and keeps a zero frame rate out of the division
        // below.
        if (m->shownFrame < 0 || m->info.fps_numerator == 0) return 0;
        // Frame start time = frame * denominator / numerator seconds.
        const __int128 samples = static_cast<__int128>(m->shownFrame) * m->info.fps_denominator * sound->rate /
                                 m->info.fps_numerator;
        // Frame 50 at 25/1 frames a second and 44100 Hz gives 50 * 1 * 44100 / 25 = 88200. The
        // product of the three factors can pass 64 bits, hence the wider type.
        return static_cast<int64_t>(samples);
    }
    return 0;
}

}  // namespace plat
