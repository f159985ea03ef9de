// Decoding a 1280 x 720 Theora movie to B,G,R,A rows through the movie
// module (callbacks over the file in memory, a frame asked for at a time),
// beside libtheora's own decode loop with the same row conversion.
#include <benchmark/benchmark.h>
#include <ogg/ogg.h>
#include <theora/theoradec.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/codecs/theora_codec.h"
#include "support/theora_maker.h"

namespace {

// Compares two ways of decoding the same generated Theora file. BM_MovieModule loads it through
// callbacks and asks for frames by number, while BM_LibraryLoop drives libogg and libtheora
// directly. Movie() encodes the file once and both read those bytes. The module's callbacks write
// through g_pixels: Resize() gives it its size and Row() then hands out pointers into it.
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFrames = 48;

const std::vector<uint8_t>& Movie() {
    static const std::vector<uint8_t> file = [] {
        support::TheoraSpec spec;
        spec.width = kWidth;
        spec.height = kHeight;
        spec.frames = kFrames;
        spec.quality = 48;
        // Gradients that move and a moving grid: every block changes.
        spec.pixel = [](int k, int x, int y) {
            // Red and green are ramps that wrap every 256 pixels and shift by 3 and 2 per frame.
            // Blue is a checkerboard of 40-pixel cells sliding one pixel per frame: in frame 0, x
            // = 0, y = 0 gives 0x20 and x = 40, y = 0 gives 0xE0.
            const uint32_t r = uint32_t(x + 3 * k) & 0xFF, g = uint32_t(y + 2 * k) & 0xFF;
            const uint32_t b = ((x + k) / 40 + (y + k) / 40) % 2 ? 0xE0 : 0x20;
            return r << 16 | g << 8 | b;
        };
        return support::MakeTheoraMovie(spec);
    }();
    return file;
}

std::vector<uint8_t> g_pixels;

// Copies at most what is left of the file and returns that count, so a request running over the
// end comes back short and one starting at the end returns 0.
int64_t Read(const uint8_t* data, uint8_t* destination, int64_t offset, int64_t count) {
    const int64_t size = int64_t(Movie().size());
    if (offset >= size) return 0;
    const int64_t n = std::min(count, size - offset);
    std::memcpy(destination, data + offset, size_t(n));
    return n;
}
int64_t Size() { return int64_t(Movie().size()); }
// The row step uses kWidth, so it agrees with Resize() only for a movie 1280 pixels wide.
uint8_t* Row(void*, int32_t row) { return g_pixels.data() + size_t(row) * kWidth * 4; }
int32_t Resize(void*, int32_t w, int32_t h) {
    // May move the buffer, so row pointers handed out earlier must not be used after a resize.
    g_pixels.assign(size_t(w) * size_t(h) * 4, 0);
    return 0;
}

void BM_MovieModule(benchmark::State& state) {
    plat::TheoraMovie* movie = plat::theoralib_m_create();
    plat::theoralib_m_setvrevers(movie, 1);
    if (plat::theoralib_m_load(movie, Movie().data(), Read, Size, nullptr, Row, Resize, nullptr) != 1) {
        state.SkipWithError("the movie does not load");
        return;
    }
    int64_t frames = 0;
    for (auto _ : state) {
        // Each pass after the first jumps from frame 47 back to frame 0, so that return to the
        // start is part of the measured time.
        for (int32_t k = 0; k < kFrames; ++k) frames += plat::theoralib_m_decodeframe(movie, k);
        benchmark::DoNotOptimize(g_pixels.data());
    }
    state.SetItemsProcessed(frames);
    plat::theoralib_m_free(movie);
}

// libtheora's decode loop over the same bytes: every page, every packet,
// every picture converted with the module's row conversion.
void BM_LibraryLoop(benchmark::State& state) {
    const std::vector<uint8_t>& file = Movie();
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4);
    int64_t frames = 0;
    for (auto _ : state) {
        ogg_sync_state sync;
        ogg_sync_init(&sync);
        // The whole file goes in as one block, so the page loop ends when the pages run out and
        // never has to feed more data.
        char* buffer = ogg_sync_buffer(&sync, long(file.size()));
        std::memcpy(buffer, file.data(), file.size());
        ogg_sync_wrote(&sync, long(file.size()));
        th_info info;
        th_comment comment;
        th_info_init(&info);
        th_comment_init(&comment);
        th_setup_info* setup = nullptr;
        th_dec_ctx* decoder = nullptr;
        ogg_stream_state stream;
        bool streamMade = false;
        ogg_page page;
        while (ogg_sync_pageout(&sync, &page) == 1) {
            if (!streamMade) {
                ogg_stream_init(&stream, ogg_page_serialno(&page));
                streamMade = true;
            }
            // The first page decides which logical stream is followed. Pages with another serial
            // number are passed over.
            if (ogg_page_serialno(&page) != stream.serialno) continue;
            ogg_stream_pagein(&stream, &page);
            ogg_packet packet;
            while (ogg_stream_packetout(&stream, &packet) == 1) {
                if (!decoder) {
                    // The call returns a positive value for a header packet and 0 for the first
                    // video packet. That packet falls through, creates the decoder and is decoded
                    // just below, so the first picture is not lost.
                    if (th_decode_headerin(&info, &comment, &setup, &packet) > 0) continue;
                    decoder = th_decode_alloc(&info, setup);
                }
                ogg_int64_t granule = 0;
                if (th_decode_packetin(decoder, &packet, &granule) < 0) continue;
                th_ycbcr_buffer planes;
                th_decode_ycbcr_out(decoder, planes);
                for (int y = 0; y < int(info.pic_height); ++y) {
                    // The visible picture can start inside a larger coded frame, so its offset is
                    // added to each row.
                    const int py = int(info.pic_y) + y;
                    // The colour planes have half the rows of the brightness plane: rows 10 and 11
                    // both take colour row 5.
                    plat::TheoraRowToBgra(planes[0].data + ptrdiff_t(py) * planes[0].stride,
                                          planes[1].data + ptrdiff_t(py >> 1) * planes[1].stride,
                                          planes[2].data + ptrdiff_t(py >> 1) * planes[2].stride, 1,
                                          int32_t(info.pic_x), int32_t(info.pic_width),
                                          pixels.data() + size_t(y) * kWidth * 4);
                }
                ++frames;
            }
        }
        benchmark::DoNotOptimize(pixels.data());
        // A decoder and a stream exist only if the file got that far, so both are checked before
        // they are released.
        if (decoder) th_decode_free(decoder);
        th_setup_free(setup);
        th_comment_clear(&comment);
        th_info_clear(&info);
        if (streamMade) ogg_stream_clear(&stream);
        ogg_sync_clear(&sync);
    }
    state.SetItemsProcessed(frames);
}

BENCHMARK(BM_MovieModule)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryLoop)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
