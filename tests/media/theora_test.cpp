// Theora movies in layers through assembled scripts on the virtual clock:
// the frame due at 30 a second reaches the layer through the frame step,
// the end closes the movie, a stop or a second movie or the layer's deletion
// during play leave nothing behind, and the queries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/engine_hooks.h"
#include "engine/frame_step.h"
#include "engine/subsystem_hooks.h"
#include "layer/cg_script_fixture.h"
#include "media/media_engine_hooks.h"
#include "media/movie_globals.h"
#include "media/theora_movie.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/host.h"
#include "support/theora_maker.h"
#include "window/main_window.h"

namespace {

using support::TheoraSpec;

constexpr int kTolerance = 12;

// The module's entries with a count of calls, so a test sees what the
// player asked of it and when.
struct Calls {
    int created = 0, freed = 0, decodes = 0, soundsFreed = 0;
};
Calls s_calls;

bool BindCounting(TheoraProcs& p) {
    p.theoralib_m_create = [] {
        ++s_calls.created;
        return plat::theoralib_m_create();
    };
    p.theoralib_m_free = [](plat::TheoraMovie* m) {
        ++s_calls.freed;
        plat::theoralib_m_free(m);
    };
    p.theoralib_m_load = plat::theoralib_m_load;
    p.theoralib_m_decodeframe = [](plat::TheoraMovie* m, int32_t frame) {
        ++s_calls.decodes;
        return plat::theoralib_m_decodeframe(m, frame);
    };
    p.theoralib_m_setvrevers = plat::theoralib_m_setvrevers;
    p.theoralib_m_totalframe = plat::theoralib_m_totalframe;
    p.theoralib_w_create = plat::theoralib_w_create;
    p.theoralib_w_free = [](plat::TheoraSound* s) {
        ++s_calls.soundsFreed;
        plat::theoralib_w_free(s);
    };
    p.theoralib_w_load = plat::theoralib_w_load;
    p.theoralib_w_nowsample = plat::theoralib_w_nowsample;
    return true;
}

bool BindNothing(TheoraProcs&) { return false; }

int Distance(const uint8_t* bgra, uint32_t rgb) {
    int worst = 0;
    for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(bgra[c]) - int(rgb >> (8 * c) & 0xFF)));
    return worst;
}

class TheoraScript : public cgscript::CgScript {
protected:
    void SetUp() override {
        CgScript::SetUp();
        plat::UseVirtualClock(true, 70000);
        plat::ClearRecordedBoxes();
        s_calls = Calls{};
        g_bindTheora = BindCounting;
        g_movieRect = MovieRect{};
        g_movieVolume = 256;
        g_moviePlaying = 0;
        InstallMediaHooks(g_engineHooks);
        mSavedExeFolder = g_exeFolder;
        WriteBmp("blank.bmp", 64, 24);
        WriteBmp("wide.bmp", 80, 24);
        Write("bars.ogv", support::MakeTheoraMovie(TheoraSpec{}));
        TheoraSpec wide;
        wide.width = 80;
        wide.frames = 4;
        wide.audioRate = 22050;
        wide.chroma = support::Chroma::k444;
        Write("wide.ogv", support::MakeTheoraMovie(wide));
        Write("noise.ogv", support::Bytes(3000, 0x37));
    }
    void TearDown() override {
        StopTheoraMovie();
        ResetTheoraBinder();
        g_exeFolder = mSavedExeFolder;
        plat::UseVirtualClock(false);
        CgScript::TearDown();
    }
    void Write(const char* name, const support::Bytes& bytes) {
        std::ofstream(mDir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // The script, then idle, for one pass.
    void RunOnce(const std::string& script) {
        Start(script + "*IDLE\nwait frames=1\ngoto IDLE\n");
        RunPasses(1);
    }
    // A script in parts: part 0 runs at once, part i once Stage (i) is
    // called. Variable 1000 is the stage; `vars` declares the next ones.
    void StartStages(const std::string& vars, const std::vector<std::string>& parts) {
        std::string text = ".var int stage\n" + vars + "*SYSTEM_START\n" + parts[0];
        for (size_t i = 1; i < parts.size(); ++i) {
            const std::string label = "S" + std::to_string(i);
            text += "*" + label + "\nwait frames=1\nif stage < " + std::to_string(i) + "\ngoto " + label +
                    "\nendif\n" + parts[i];
        }
        RunOnce(text);
    }
    void Stage(int i) {
        SetVarElementNumber(1000, 0, i);
        RunPasses(3);
    }
    // The frame step's movie step, then the scripts' pass.
    void Frame(uint32_t advanceMs) {
        plat::AdvanceVirtualClock(advanceMs);
        for (const FrameStep& step : kFrameSteps) {
            if (std::string(step.name) == "movie into a layer") step.run();
        }
        RunPasses(1);
    }
    // The movie frame whose bars the layer shows, -1 for none of them.
    static int FrameShown(const char* layer) {
        const CGRecord* cg = cgscript::Cg(layer);
        if (!cg || !cg->mPixels) return -1;
        const uint8_t* band = cg->mPixels + (size_t(cg->mHeight - 2) * size_t(cg->mWidth) + 4) * 4;
        const int eights = Distance(band, 0xFFFFFF) <= kTolerance ? 0 : Distance(band, 0) <= kTolerance ? 8 : -1;
        if (eights < 0) return -1;
        for (int k = 0; k < 8; ++k) {
            bool all = true;
            for (int i = 0; i < 8 && all; ++i) {
                const int x = i * (cg->mWidth / 8) + cg->mWidth / 16;
                all = Distance(cg->mPixels + size_t(4 * x), support::kColourBars[(i + k) % 8]) <= kTolerance;
            }
            if (all) return eights + k;
        }
        return -1;
    }
    std::string mSavedExeFolder;
    size_t BoxesSaying(const char* text) {
        size_t n = 0;
        for (const plat::RecordedBox& b : plat::RecordedBoxes()) n += b.text.find(text) != std::string::npos;
        return n;
    }
};

constexpr const char* kPlayLines = R"(
cg name="mv", priority=1, image="blank.bmp"
theora name="mv", file="Bars.ogv"
)";
const std::string kPlay = std::string("*SYSTEM_START\n") + kPlayLines;

TEST_F(TheoraScript, EachFrameReachesTheLayerAtItsTime) {
    RunOnce(kPlay);
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    ASSERT_EQ(g_theoraPlaying, 1);
    EXPECT_EQ(g_theoraFrameCount, 10);
    EXPECT_EQ(FrameShown("W0/mv"), 0);  // the command shows the first frame itself
    // At 20 engine frames a second the movie frame due is elapsed x 30 /
    // 1000: frames 2, 5 and 8 are never shown.
    struct Step {
        uint32_t advanceMs;
        int shown;
        int playing;
    } steps[] = {
        {33, 0, 1}, {1, 1, 1}, {16, 1, 1}, {50, 3, 1}, {50, 4, 1}, {50, 6, 1},
        {50, 7, 1}, {50, 9, 1}, {33, 9, 1}, {1, 9, 0}, {50, 9, 0},
    };
    uint32_t elapsed = 0;
    for (const Step& s : steps) {
        elapsed += s.advanceMs;
        Frame(s.advanceMs);
        SCOPED_TRACE(testing::Message() << elapsed << " ms");
        EXPECT_EQ(FrameShown("W0/mv"), s.shown);
        EXPECT_EQ(g_theoraPlaying, s.playing);
    }
    // The end closed the movie: no decoder, data or module is left, and the
    // layer keeps the last frame.
    EXPECT_EQ(g_theoraLayer, nullptr);
    EXPECT_EQ(g_theoraMovie, nullptr);
    EXPECT_EQ(g_theoraData, nullptr);
    EXPECT_FALSE(g_theoraProcs.loaded);
    EXPECT_EQ(s_calls.freed, 1);
    EXPECT_EQ(s_calls.soundsFreed, 1);
    // The frame buffer was made twice, at 1 x 1 and at the movie's size.
    EXPECT_EQ(BoxesSaying("OGV_SX = 1, OGV_SY = 1"), 1u);
    EXPECT_EQ(BoxesSaying("OGV_SX = 64, OGV_SY = 24"), 1u);
}

TEST_F(TheoraScript, TheRectangleTakesTheGameSizeUnlessGiven) {
    int gameWidth = 0, gameHeight = 0;
    MainGameSize(gameWidth, gameHeight);
    StartStages("", {R"(
cg name="mv", priority=1, image="blank.bmp"
theora width=100, height=50
theora height+=5
theora name="mv", file="missing.ogv", width+=1
)",
                     "theora name=\"mv\", file=\"bars.ogv\"\n"});
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    // A missing file starts nothing and says nothing.
    EXPECT_EQ(g_theoraPlaying, 0);
    EXPECT_EQ(plat::RecordedBoxes().size(), 0u);
    EXPECT_EQ(g_movieRect.mWidth, 101);
    EXPECT_EQ(g_movieRect.mHeight, gameHeight);
    Stage(1);
    EXPECT_EQ(g_theoraPlaying, 1);
    EXPECT_EQ(g_movieRect.mWidth, gameWidth);
}

TEST_F(TheoraScript, AStoppedMovieIsNeverAskedAgain) {
    RunOnce(std::string(kPlay) + "theorastop\ntheorastop\n");
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    EXPECT_EQ(g_theoraPlaying, 0);
    EXPECT_EQ(s_calls.freed, 1);
    const int decodes = s_calls.decodes;
    for (int i = 0; i < 5; ++i) Frame(40);
    EXPECT_EQ(s_calls.decodes, decodes);
    EXPECT_EQ(FrameShown("W0/mv"), 0);
    EXPECT_FALSE(g_theoraProcs.loaded);
}

TEST_F(TheoraScript, ASecondMovieReplacesTheFirst) {
    StartStages("", {R"(
cg name="mv", priority=1, image="blank.bmp"
cg name="wide", priority=2, image="wide.bmp"
theora name="mv", file="bars.ogv"
)",
                     "theora name=\"wide\", file=\"wide.ogv\"\n"});
    Frame(100);
    EXPECT_EQ(FrameShown("W0/mv"), 3);
    Stage(1);
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    // The first was closed before the module was bound again.
    EXPECT_EQ(s_calls.created, 2);
    EXPECT_EQ(s_calls.freed, 1);
    ASSERT_NE(cgscript::Cg("W0/wide"), nullptr);
    EXPECT_EQ(g_theoraLayer, FindNodeByPath(g_layerRoot, "W0/wide", 0));
    EXPECT_EQ(g_theoraFrameCount, 4);
    EXPECT_EQ(FrameShown("W0/wide"), 0);
    Frame(70);
    EXPECT_EQ(FrameShown("W0/wide"), 2);
    EXPECT_EQ(FrameShown("W0/mv"), 3);  // the first layer is left alone
    Frame(70);
    EXPECT_EQ(g_theoraPlaying, 0);
    EXPECT_EQ(s_calls.freed, 2);
}

TEST_F(TheoraScript, ASecondStartThatFailsLeavesNothingPlaying) {
    StartStages("", {kPlayLines, "theora name=\"mv\", file=\"bars.ogv\"\n"});
    ASSERT_EQ(g_theoraPlaying, 1);
    g_bindTheora = BindNothing;
    Stage(1);
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    EXPECT_EQ(BoxesSaying("DLLの読み込みに失敗しました。"), 1u);
    EXPECT_EQ(g_theoraPlaying, 0);
    EXPECT_EQ(g_theoraMovie, nullptr);
    EXPECT_EQ(s_calls.freed, 1);
    Frame(50);
    EXPECT_EQ(FrameShown("W0/mv"), 0);
}

TEST_F(TheoraScript, DeletingTheLayerStopsTheMovie) {
    StartStages("", {std::string(kPlayLines) + "cgdelete name=\"mv\"\n",
                     "cg name=\"mv\", priority=1, image=\"blank.bmp\"\n"});
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    EXPECT_EQ(g_theoraPlaying, 0);
    EXPECT_EQ(g_theoraLayer, nullptr);
    EXPECT_EQ(s_calls.freed, 1);
    // A new layer of the same name is not written by the movie.
    Stage(1);
    const int decodes = s_calls.decodes;
    Frame(100);
    EXPECT_EQ(s_calls.decodes, decodes);
    EXPECT_EQ(FrameShown("W0/mv"), -1);
}

TEST_F(TheoraScript, AFileWithoutPicturesEndsAtTheNextFrame) {
    RunOnce(R"(
*SYSTEM_START
cg name="mv", priority=1, image="blank.bmp"
theora name="mv", file="noise.ogv"
)");
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    EXPECT_EQ(g_theoraFrameCount, 0);
    EXPECT_EQ(FrameShown("W0/mv"), -1);
    Frame(1);
    EXPECT_EQ(g_theoraPlaying, 0);
    EXPECT_EQ(s_calls.freed, 1);
}

TEST_F(TheoraScript, Queries) {
    Write("mpeg2.mpg", support::Bytes{0x00, 0x00, 0x01, 0xBA, 0x44, 0x00});
    g_exeFolder = "";  // the working folder is the game folder
    StartStages(".var int before = 7\n.var int v[6] = 9\n", {R"(
theoraquery sample=1, target=before
cg name="wide", priority=1, image="wide.bmp"
theora name="wide", file="wide.ogv", height=33
movienop
)",
                                                          R"(
theoraquery playing=1, target=v[0]
theoraquery sample=1, target=v[1]
theoraquery height=1, target=v[2]
theoraquery volume=1, target=v[3]
theoraquery mpeg="MPEG2.mpg", target=v[4]
theoraquery playing=1, sample=1, target=v[5]
theoraquery target=v[5]
)"});
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    EXPECT_EQ(GetVarElementInt(1001, 0), 0);  // nothing to ask before a movie
    Frame(70);
    g_moviePlaying = 1;
    g_movieVolume = 128;
    Stage(1);
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    const int64_t expected[] = {1, 2 * 22050 / 30, 33, 128, 2, 1};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(GetVarElementInt(1002, i), expected[i]) << i;
}

TEST_F(TheoraScript, AMissingLayerIsAFatalError) {
    RunOnce("*SYSTEM_START\ntheora name=\"nothing\", file=\"bars.ogv\"\n");
    EXPECT_EQ(LastErrorCode(), 101250);
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(g_theoraPlaying, 0);
    EXPECT_EQ(s_calls.created, 0);
}

// The frame buffer and the read callback on sizes and offsets outside the
// movie's: nothing changes and nothing is read or written outside.
TEST(TheoraPlayerState, RefusedSizesKeepTheBufferAndReadsStayInTheFile) {
    plat::ClearRecordedBoxes();
    ASSERT_EQ(AllocTheoraFrameBuffer(3, 2), 0);
    uint8_t* const rows0 = g_theoraRows[0];
    const int32_t refused[][2] = {{0, 2}, {3, 0}, {-1, 2}, {8193, 1}, {1, 8193}};
    for (const auto& size : refused) {
        EXPECT_EQ(AllocTheoraFrameBuffer(size[0], size[1]), -1) << size[0] << " x " << size[1];
        EXPECT_EQ(OGV_SX, 3);
        EXPECT_EQ(OGV_SY, 2);
        EXPECT_EQ(g_theoraRows[0], rows0);
    }
    EXPECT_EQ(plat::RecordedBoxes().size(), 1u);  // only the size it made
    EXPECT_EQ(TheoraRowCallback(nullptr, 2), nullptr);
    EXPECT_EQ(TheoraRowCallback(nullptr, -1), nullptr);
    EXPECT_EQ(TheoraRowCallback(nullptr, 1), g_theoraRows[1]);
    // The same size again keeps the buffer; another one replaces it.
    EXPECT_EQ(TheoraResizeCallback(nullptr, 3, 2), 0);
    EXPECT_EQ(g_theoraRows[0], rows0);
    EXPECT_EQ(TheoraResizeCallback(nullptr, 8192, 1), 0);
    EXPECT_EQ(OGV_SX, 8192);

    uint8_t file[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    g_theoraData = file;
    g_theoraDataSize = sizeof file;
    struct Read {
        int64_t offset, count, got;
    } reads[] = {{0, 4, 4}, {8, 4, 2}, {10, 4, 0}, {11, 4, 0}, {-1, 4, 0}, {2, -3, 0}};
    for (const Read& r : reads) {
        uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        EXPECT_EQ(TheoraReadCallback(file, out, r.offset, r.count), r.got) << r.offset;
        for (int64_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], i < r.got ? file[r.offset + i] : 0xEE) << r.offset;
    }
    g_theoraData = nullptr;
    g_theoraDataSize = 0;
    CloseTheoraMovie();
    EXPECT_EQ(g_theoraRows, nullptr);
}

}  // namespace
