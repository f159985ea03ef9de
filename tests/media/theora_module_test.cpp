// The Theora movie module on movies encoded here with libtheoraenc: the
// picture size through the resize callback, the frame count, the colour bars
// of each frame within a small tolerance, the row order, forward and
// backward requests, the audio side's sample position and damaged files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/codecs/theora_codec.h"
#include "support/sound_makers.h"
#include "support/theora_maker.h"

namespace {

using support::Chroma;
using support::TheoraSpec;

// Compression and the round trip through Y'CbCr move a bar's centre by a
// few levels; a wrong bar or a swapped channel moves it by 100 and more.
constexpr int kTolerance = 12;

// One user of the module: the file, its frame buffer and its callbacks.
struct Player {
    std::vector<uint8_t> file;
    std::vector<uint8_t> pixels;
    int32_t width = 0, height = 0;
    int resizes = 0;
    bool refuseSize = false;

    static Player*& Current() {
        static Player* current = nullptr;
        return current;
    }
    static int64_t Read(const uint8_t* data, uint8_t* destination, int64_t offset, int64_t count) {
        const int64_t size = int64_t(Current()->file.size());
        if (offset >= size) return 0;
        const int64_t n = std::min(count, size - offset);
        std::memcpy(destination, data + offset, size_t(n));
        return n;
    }
    static int64_t Size() { return int64_t(Current()->file.size()); }
    static uint8_t* Row(void* context, int32_t row) {
        auto* p = static_cast<Player*>(context);
        if (row < 0 || row >= p->height) return nullptr;
        return p->pixels.data() + size_t(row) * size_t(p->width) * 4;
    }
    static int32_t Resize(void* context, int32_t w, int32_t h) {
        auto* p = static_cast<Player*>(context);
        ++p->resizes;
        if (p->refuseSize) return -1;
        p->width = w;
        p->height = h;
        p->pixels.assign(size_t(w) * size_t(h) * 4, 0);
        return 0;
    }

    plat::TheoraMovie* movie = nullptr;
    explicit Player(std::vector<uint8_t> bytes) : file(std::move(bytes)) {
        Current() = this;
        movie = plat::theoralib_m_create();
    }
    ~Player() {
        plat::theoralib_m_free(movie);
        Current() = nullptr;
    }
    int32_t Load(int32_t reverse = 1) {
        plat::theoralib_m_setvrevers(movie, reverse);
        return plat::theoralib_m_load(movie, file.data(), Read, Size, nullptr, Row, Resize, this);
    }
    uint32_t Pixel(int x, int y) const {
        const uint8_t* p = pixels.data() + (size_t(y) * size_t(width) + size_t(x)) * 4;
        return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0] | uint32_t(p[3]) << 24;
    }
};

// Largest channel difference of a B,G,R,A pixel from 0xRRGGBB; alpha must be 255.
int Distance(uint32_t bgra, uint32_t rgb) {
    if ((bgra >> 24) != 255) return 1000;
    int worst = 0;
    for (int shift : {0, 8, 16}) {
        worst = std::max(worst, std::abs(int(bgra >> shift & 0xFF) - int(rgb >> shift & 0xFF)));
    }
    return worst;
}

// Every bar centre of frame k and the white band, read from the rows.
void ExpectBars(const Player& p, int k, const char* what) {
    const int barWidth = p.width / 8;
    for (int i = 0; i < 8; ++i) {
        const int x = i * barWidth + barWidth / 2;
        for (int y : {2, p.height / 3}) {
            EXPECT_LE(Distance(p.Pixel(x, y), support::kColourBars[(i + k) % 8]), kTolerance)
                << what << ": frame " << k << " bar " << i << " row " << y << " has " << std::hex << p.Pixel(x, y);
        }
    }
    const uint32_t band = k < 8 ? 0xFFFFFF : 0x000000;
    EXPECT_LE(Distance(p.Pixel(p.width / 2, p.height - 2), band), kTolerance) << what << ": frame " << k << " band";
}

TEST(TheoraModule, EachFrameDecodesToItsBars) {
    struct Case {
        const char* what;
        int width, height, picX, picY;
        Chroma chroma;
    } cases[] = {
        {"4:2:0", 64, 24, 0, 0, Chroma::k420},
        {"4:2:0 cropped", 64, 24, 16, 4, Chroma::k420},
        {"4:2:2", 48, 30, 0, 2, Chroma::k422},
        {"4:4:4", 80, 18, 0, 0, Chroma::k444},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TheoraSpec spec;
        spec.width = c.width;
        spec.height = c.height;
        spec.picX = c.picX;
        spec.picY = c.picY;
        spec.chroma = c.chroma;
        Player p(support::MakeTheoraMovie(spec));
        ASSERT_EQ(p.Load(), 1);
        EXPECT_EQ(p.resizes, 1);
        EXPECT_EQ(p.width, c.width);
        EXPECT_EQ(p.height, c.height);
        EXPECT_EQ(plat::theoralib_m_totalframe(p.movie), 10);
        for (int k = 0; k < 10; ++k) {
            ASSERT_EQ(plat::theoralib_m_decodeframe(p.movie, k), 1) << k;
            ExpectBars(p, k, c.what);
        }
    }
}

TEST(TheoraModule, RowOrderFollowsTheReversalSwitch) {
    Player top(support::MakeTheoraMovie(TheoraSpec{}));
    ASSERT_EQ(top.Load(1), 1);
    ASSERT_EQ(plat::theoralib_m_decodeframe(top.movie, 0), 1);
    Player bottom(support::MakeTheoraMovie(TheoraSpec{}));
    ASSERT_EQ(bottom.Load(0), 1);
    ASSERT_EQ(plat::theoralib_m_decodeframe(bottom.movie, 0), 1);
    // Row 0 is the bars' top row with the switch and the white band without.
    EXPECT_LE(Distance(top.Pixel(4, 0), support::kColourBars[0]), kTolerance);
    EXPECT_LE(Distance(top.Pixel(12, 0), support::kColourBars[1]), kTolerance);
    EXPECT_LE(Distance(bottom.Pixel(12, 0), 0xFFFFFF), kTolerance);
    for (int y = 0; y < top.height; ++y) {
        EXPECT_EQ(std::memcmp(&top.pixels[size_t(y) * 64 * 4], &bottom.pixels[size_t(top.height - 1 - y) * 64 * 4],
                              64 * 4),
                  0)
            << y;
    }
}

TEST(TheoraModule, RequestsGoForwardAndBackward) {
    Player p(support::MakeTheoraMovie(TheoraSpec{}));
    ASSERT_EQ(p.Load(), 1);
    struct Step {
        int32_t frame;
        int32_t result;
        int bars;  // the frame the rows hold afterwards
    } steps[] = {
        {0, 1, 0}, {0, 0, 0},   // the same frame again is nothing new
        {3, 1, 3}, {7, 1, 7},   // frames in between are decoded, not shown
        {2, 1, 2},              // back: from the start again
        {9, 1, 9}, {10, 0, 9},  // past the end: the rows keep the last frame
        {-1, 0, 9}, {5, 1, 5},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(plat::theoralib_m_decodeframe(p.movie, s.frame), s.result) << s.frame;
        ExpectBars(p, s.bars, "request");
    }
}

TEST(TheoraModule, TheAudioSideTellsTheSampleOfThePictureShown) {
    TheoraSpec spec;
    spec.audioRate = 22050;
    Player p(support::MakeTheoraMovie(spec));
    ASSERT_EQ(p.Load(), 1);
    EXPECT_EQ(plat::theoralib_m_totalframe(p.movie), 10);
    plat::TheoraSound* sound = plat::theoralib_w_create();
    ASSERT_EQ(plat::theoralib_w_load(sound, p.file.data(), Player::Read, Player::Size), 1);
    EXPECT_EQ(plat::theoralib_w_nowsample(sound), 0);  // no picture yet
    ASSERT_EQ(plat::theoralib_m_decodeframe(p.movie, 6), 1);
    ExpectBars(p, 6, "with audio");
    EXPECT_EQ(plat::theoralib_w_nowsample(sound), 6 * 22050 / 30);
    ASSERT_EQ(plat::theoralib_m_decodeframe(p.movie, 1), 1);
    EXPECT_EQ(plat::theoralib_w_nowsample(sound), 22050 / 30);
    // Once the movie decoder is gone there is nothing to follow.
    plat::theoralib_m_free(p.movie);
    p.movie = nullptr;
    EXPECT_EQ(plat::theoralib_w_nowsample(sound), 0);
    plat::theoralib_w_free(sound);

    // A movie without a sound stream has no audio side.
    Player silent(support::MakeTheoraMovie(TheoraSpec{}));
    ASSERT_EQ(silent.Load(), 1);
    ASSERT_EQ(plat::theoralib_m_decodeframe(silent.movie, 3), 1);
    plat::TheoraSound* none = plat::theoralib_w_create();
    EXPECT_EQ(plat::theoralib_w_load(none, silent.file.data(), Player::Read, Player::Size), 0);
    EXPECT_EQ(plat::theoralib_w_nowsample(none), 0);
    plat::theoralib_w_free(none);
}

TEST(TheoraModule, DamagedFilesNeverDecodeOutsideTheirBytes) {
    const std::vector<uint8_t> good = support::MakeTheoraMovie(TheoraSpec{});
    TheoraSpec headersOnly;
    headersOnly.frames = 0;
    const size_t headerBytes = support::MakeTheoraMovie(headersOnly).size();
    ASSERT_LT(headerBytes, good.size());
    std::vector<uint8_t> headersCut(good.begin(), good.begin() + long(headerBytes - 100));
    std::vector<uint8_t> scrambled = good;
    for (size_t i = headerBytes + 40; i < scrambled.size(); i += 7) scrambled[i] ^= 0x5A;
    std::vector<uint8_t> halfCut(good.begin(), good.begin() + long(headerBytes + (good.size() - headerBytes) / 2));
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
        int32_t load;
    } cases[] = {
        {"empty", {}, 0},
        {"not Ogg", std::vector<uint8_t>(4096, 0x41), 0},
        {"headers cut", headersCut, 0},
        {"no frames", support::MakeTheoraMovie(headersOnly), 1},
        {"half the frames", halfCut, 1},
        {"damaged frames", scrambled, 1},
        {"sound only", support::MakeOggTone(0.2, 440.0, 22050, 1), 0},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        Player p(c.file);
        ASSERT_EQ(p.Load(), c.load);
        const int32_t total = plat::theoralib_m_totalframe(p.movie);
        EXPECT_LE(total, 10);
        if (!c.load) {
            EXPECT_EQ(total, 0);
        }
        for (int32_t k = 0; k < 12; ++k) plat::theoralib_m_decodeframe(p.movie, k);
    }
    // A size its user refuses loads nothing.
    Player refused(good);
    refused.refuseSize = true;
    EXPECT_EQ(refused.Load(), 0);
    EXPECT_EQ(plat::theoralib_m_totalframe(refused.movie), 0);
    EXPECT_EQ(plat::theoralib_m_decodeframe(refused.movie, 0), 0);
}

}  // namespace
