// The animation players over the recording test runtime and the software
// GPU device: the runtime's opening and entry table, the driver, loading
// through the ".psb" decoder, the time feed, the table's 129th player, the
// busy queries, the transforms, release and the device rebuild.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "core/types/cg_record.h"
#include "engine/frame_pacing.h"
#include "media/emote_players.h"
#include "platform/host.h"
#include "render/gpu_fixture.h"
#include "resource/image_decoders.h"
#include "support/emote_test_runtime.h"

namespace {

using gputest::BoxShown;
using gputest::GpuTest;

std::vector<std::string> Matching(const std::vector<std::string>& calls, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& c : calls)
        if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
}

bool Has(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
}

class EmoteTest : public GpuTest {
protected:
    EmoteTest() { mStartDevice = false; }
    void SetUp() override {
        GpuTest::SetUp();
        mReleaseHook = g_releaseEmotePlayer;
        mMoveHook = g_moveEmoteHost;
        emotetest::InstallRuntime();
        ASSERT_TRUE(LoadEmoteLibrary());
        InstallEmoteHooks();
        ASSERT_EQ(InitDirect3D(), 0);
    }
    void TearDown() override {
        FreeEmoteLibrary();
        EXPECT_EQ(emotetest::LivePlayers(), 0);
        EXPECT_EQ(emotetest::Misuses(), std::vector<std::string>{});
        GpuTest::TearDown();
        emotetest::RemoveRuntime();
        g_releaseEmotePlayer = mReleaseHook;
        g_moveEmoteHost = mMoveHook;
    }

    // A layer whose image is ".psb" data, decoded as a layer load would.
    ObjectNode* Host(const char* path, int64_t priority, uint32_t colour = 0xFF2040C0u, int w = 8, int h = 6) {
        ObjectNode* node = Solid(path, priority, 0, 0, 2, 2, 0);
        const std::vector<uint8_t> data = emotetest::MotionData(colour, w, h);
        EXPECT_EQ(DecodePsbEmote(data, *Cg(node), path), 0);
        return node;
    }
    static EmotePlayer* PlayerOf(ObjectNode* node) { return Cg(node)->mEmote; }
    static std::string Name(ObjectNode* node) {
        const emotetest::PlayerState* s = emotetest::Player(PlayerOf(node));
        return s ? "p" + std::to_string(s->mId) : "none";
    }

    ReleaseRecordHook mReleaseHook = nullptr;
    MoveEmoteHostHook mMoveHook = nullptr;
};

TEST_F(EmoteTest, OpeningTakesTheEntriesAndTheDeviceStartMakesTheDriver) {
    EXPECT_EQ(emotetest::Calls(), (std::vector<std::string>{"open", "2 device 0 0", "110 0"}));
    EXPECT_EQ(g_emoteAvailable, 1);
    EXPECT_EQ(g_psbPlayerLoadHook, &LoadPsbPlayer);
    EXPECT_NE(g_emoteDriver, nullptr);
    // Every ordinal the runtime has is in the table; the others stay null.
    EXPECT_NE(g_emoteProcs[EmoteProcIndex(2)], nullptr);
    EXPECT_NE(g_emoteProcs[EmoteProcIndex(119)], nullptr);
    EXPECT_NE(g_emoteProcs[EmoteProcIndex(256)], nullptr);
    EXPECT_EQ(g_emoteProcs[EmoteProcIndex(1)], nullptr);
    EXPECT_EQ(g_emoteProcs[EmoteProcIndex(121)], nullptr);
    EXPECT_EQ(EmoteProcIndex(4), -1);
    EXPECT_EQ(EmoteProcIndex(200), -1);
    EXPECT_EQ(EmoteProcIndex(257), -1);

    // Freeing releases the driver, then the library, and turns E-mote off.
    emotetest::ClearCalls();
    FreeEmoteLibrary();
    EXPECT_EQ(emotetest::Calls(), (std::vector<std::string>{"102", "free library"}));
    EXPECT_EQ(g_emoteAvailable, 0);
    EXPECT_EQ(g_psbPlayerLoadHook, nullptr);
    EXPECT_EQ(g_emoteDriver, nullptr);
}

// Without the runtime (the platform's own opener, or a driver library that
// is missing) nothing is turned on and ".psb" data gives the placeholder.
TEST(EmoteLibrary, MissingRuntimeLeavesEverythingOff) {
    for (bool installed : {false, true}) {
        if (installed) emotetest::InstallRuntime(false);
        EXPECT_FALSE(LoadEmoteLibrary()) << installed;
        EXPECT_EQ(g_emoteAvailable, 0);
        EXPECT_EQ(g_psbPlayerLoadHook, nullptr);
        CGRecord cg{};
        const std::vector<uint8_t> data = emotetest::MotionData(0xFFFFFFFFu, 4, 4);
        EXPECT_EQ(DecodePsbEmote(data, cg, "a.psb"), 0);
        EXPECT_EQ(cg.mWidth, 2);
        EXPECT_EQ(cg.mTexState, 0);
        EXPECT_EQ(cg.mEmote, nullptr);
        std::free(cg.mImage);
        emotetest::RemoveRuntime();
    }
}

TEST_F(EmoteTest, DecodedDataBecomesAPrimedPlayerInTheFirstFreeSlot) {
    emotetest::ClearCalls();
    ObjectNode* a = Host("W0/a", 1);
    EXPECT_EQ(emotetest::Calls(), (std::vector<std::string>{"119 10 -> p1", "214 p1 0.5", "218 p1 0.5", "216 p1 0.5",
                                                            "222 p1 0 0 0", "205 p1"}));
    EXPECT_EQ(Cg(a)->mTexState, 2);
    EXPECT_EQ(g_emotePlayers[0], Cg(a));

    // Decoding into the same record again releases the first player first.
    emotetest::ClearCalls();
    const std::vector<uint8_t> again = emotetest::MotionData(0xFF000000u, 2, 2);
    EXPECT_EQ(DecodePsbEmote(again, *Cg(a), "a.psb"), 0);
    EXPECT_EQ(emotetest::Calls().front(), "202 p1");
    EXPECT_EQ(Name(a), "p2");
    EXPECT_EQ(g_emotePlayers[0], Cg(a));
    EXPECT_EQ(g_emotePlayers[1], nullptr);
}

TEST_F(EmoteTest, LoadFailuresShowTheirBoxes) {
    // Data the runtime refuses: no player, and the decode fails.
    ObjectNode* bad = Solid("W0/bad", 1, 0, 0, 2, 2, 0);
    const std::vector<uint8_t> junk = {1, 2, 3};
    EXPECT_EQ(DecodePsbEmote(junk, *Cg(bad), "bad.psb"), -1);
    EXPECT_TRUE(BoxShown("EmotePlayer読み込みに失敗しました."));
    EXPECT_TRUE(BoxShown("E-mote 読込に失敗しました. = bad.psb"));
    EXPECT_EQ(Cg(bad)->mEmote, nullptr);
    EXPECT_EQ(g_emotePlayers[0], nullptr);

    // A record that already has a player keeps it.
    ObjectNode* a = Host("W0/a", 2);
    const std::vector<uint8_t> data = emotetest::MotionData(0xFF000000u, 2, 2);
    EXPECT_EQ(LoadEmotePlayer(Cg(a), data.data(), static_cast<uint32_t>(data.size())), 1);
    EXPECT_TRUE(BoxShown("EmotePlayerがすでに読み込まれています."));
    EXPECT_EQ(Name(a), "p1");
}

// Elapsed time reaches each player once: the frame limiter gives last
// frame's time, the renderer gives what is pending before it draws, and a
// frame of 20 seconds counts as 16 ms.
TEST_F(EmoteTest, TimeFeedGivesElapsedTimeOnce) {
    plat::UseVirtualClock(true, 1000000);
    ObjectNode* a = Host("W0/a", 1);
    Texture(a);
    Readback();
    g_framesPerSecond = 60;
    g_lastFrameBase = plat::TimeMs() - 20;
    emotetest::ClearCalls();
    PaceFrame();  // 20 ms pending
    EXPECT_EQ(Matching(emotetest::Calls(), "254"), std::vector<std::string>{});
    g_lastFrameBase = plat::TimeMs() - 20000;
    PaceFrame();  // the 20 ms given, 16 ms pending
    EXPECT_EQ(Matching(emotetest::Calls(), "254"), std::vector<std::string>{"254 p1 1.2"});
    emotetest::ClearCalls();
    ASSERT_EQ(DrawFrameGpu(), 0);
    const std::vector<std::string> drawn = Matching(emotetest::Calls(), "25");
    EXPECT_EQ(drawn, (std::vector<std::string>{"254 p1 0.96", "256 p1"}));
    // Nothing is left to give.
    emotetest::ClearCalls();
    ASSERT_EQ(DrawFrameGpu(), 0);
    EXPECT_EQ(Matching(emotetest::Calls(), "254"), std::vector<std::string>{});
    plat::UseVirtualClock(false);
}

// The 129th player does not fit the table: its box, still drawn, never fed
// time, and released with the others; after the release no call reaches a
// player, neither a frame's drawing nor the freeing of the layers.
TEST_F(EmoteTest, PlayerBeyondTheTableIsDrawnReleasedAndNeverTouchedAfter) {
    std::vector<ObjectNode*> hosts;
    for (int i = 0; i < kEmotePlayerSlots; ++i) {
        const std::string path = "W0/h" + std::to_string(i);
        hosts.push_back(Host(path.c_str(), i));
    }
    EXPECT_FALSE(BoxShown("EmotePlayer最大読込数をオーバーしました."));
    ObjectNode* extra = Solid("W0/extra", 500, 0, 0, 2, 2, 0);
    const std::vector<uint8_t> data = emotetest::MotionData(0xFFFF0000u, 4, 4);
    EXPECT_EQ(DecodePsbEmote(data, *Cg(extra), "extra.psb"), -1);
    EXPECT_TRUE(BoxShown("EmotePlayer最大読込数をオーバーしました."));
    ASSERT_NE(PlayerOf(extra), nullptr);
    EXPECT_EQ(Name(extra), "p129");
    EXPECT_EQ(std::count(std::begin(g_emotePlayers), std::end(g_emotePlayers), Cg(extra)), 0);

    Texture(extra);
    Readback();
    for (float& pending : g_emotePendingMs) pending = 10.0f;
    emotetest::ClearCalls();
    ASSERT_EQ(DrawFrameGpu(), 0);
    const std::vector<std::string> calls = emotetest::Calls();
    EXPECT_TRUE(Has(calls, "256 p129"));
    EXPECT_FALSE(Has(calls, "254 p129 0.6"));

    emotetest::ClearCalls();
    ReleaseEmotePlayers();
    const std::vector<std::string> released = emotetest::Calls();
    EXPECT_EQ(Matching(released, "202").size(), 129u);
    EXPECT_TRUE(Has(released, "202 p129"));
    EXPECT_EQ(released.back(), "102");
    EXPECT_EQ(emotetest::LivePlayers(), 0);
    EXPECT_EQ(PlayerOf(extra), nullptr);
    EXPECT_EQ(Cg(extra)->mTexState, 0);

    // Nothing drawn or released again: the fixture's tear-down frees the
    // layers, and the runtime would note any call on a released player.
    emotetest::ClearCalls();
    ASSERT_EQ(DrawFrameGpu(), 0);
    EXPECT_EQ(Matching(emotetest::Calls(), "256"), std::vector<std::string>{});
}

TEST_F(EmoteTest, BusyWhenAnyPlayerAnswersEitherQuery) {
    ObjectNode* a = Host("W0/a", 1);
    ObjectNode* b = Host("W0/b", 2);
    EXPECT_FALSE(AnyEmotePlayerBusy());
    EXPECT_TRUE(Has(emotetest::Calls(), "246 p2 []"));
    struct Case {
        ObjectNode* node;
        uint8_t busy, busyWithText;
    } cases[] = {{a, 1, 0}, {b, 1, 0}, {a, 0, 1}, {b, 0, 1}};
    for (const Case& c : cases) {
        emotetest::PlayerState* s = emotetest::Player(PlayerOf(c.node));
        s->mBusy = c.busy;
        s->mBusyWithText = c.busyWithText;
        EXPECT_TRUE(AnyEmotePlayerBusy()) << Name(c.node);
        s->mBusy = s->mBusyWithText = 0;
    }
    EXPECT_FALSE(AnyEmotePlayerBusy());
}

// The matrices a player draws with, worked out by hand: a rotation about z
// by minus the angle, a view from half the height in front of the shifted
// centre with x mirrored, and the projection of the aspect.
TEST_F(EmoteTest, TransformsBeforeAPlayerDraws) {
    SetEmoteTransforms(64.0f, 48.0f, 3.0f, -2.0f, 30.0f);
    plat::GpuMatrix world, view, projection;
    plat::GpuGetTransform(g_lpD3DDevice, plat::GpuTransform::World, world);
    plat::GpuGetTransform(g_lpD3DDevice, plat::GpuTransform::View, view);
    plat::GpuGetTransform(g_lpD3DDevice, plat::GpuTransform::Projection, projection);
    const float c = std::cos(std::numbers::pi_v<float> / 6), s = std::sin(std::numbers::pi_v<float> / 6);
    const float expectWorld[4][4] = {{c, -s, 0, 0}, {s, c, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
    const float expectView[4][4] = {{-1, 0, 0, 0}, {0, -1, 0, 0}, {0, 0, -1, 0}, {3.5f, 2.5f, 24, 1}};
    const float expectProjection[4][4] = {{0.75f, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1}, {0, 0, 0, 0}};
    for (int r = 0; r < 4; ++r) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(world.m[r][k], expectWorld[r][k], 1e-6) << r << k;
            EXPECT_NEAR(view.m[r][k], expectView[r][k], 1e-5) << r << k;
            EXPECT_NEAR(projection.m[r][k], expectProjection[r][k], 1e-6) << r << k;
        }
    }
    // A zero size is drawn as 1 x 1 rather than divided by.
    for (auto [w, h] : {std::pair{0.0f, 48.0f}, std::pair{64.0f, 0.0f}}) {
        SetEmoteTransforms(w, h, 0, 0, 0);
        plat::GpuGetTransform(g_lpD3DDevice, plat::GpuTransform::Projection, projection);
        EXPECT_EQ(projection.m[0][0], 1.0f);
        plat::GpuGetTransform(g_lpD3DDevice, plat::GpuTransform::View, view);
        EXPECT_EQ(view.m[3][2], 0.5f);
    }
}

// A rebuild of the device (a lost device or a new game size) releases every
// player while the old device lives and loads each one again, in table
// order, on the driver made for the new device; the layers draw on.
TEST_F(EmoteTest, DeviceRebuildMovesThePlayersToTheNewDriver) {
    ObjectNode* a = Host("W0/a", 1);
    ObjectNode* b = Host("W0/b", 2, 0xFF00FF00u);
    Texture(a);
    Texture(b);
    ObjectNode* rb = Readback();
    emotetest::ClearCalls();
    window.mGameWidth = 32;
    window.mGameHeight = 24;
    g_deviceResetRequest = 1;
    ASSERT_EQ(DrawFrameGpu(), 0);
    const std::vector<std::string> calls = emotetest::Calls();
    const auto at = [&](const std::string& call) { return std::find(calls.begin(), calls.end(), call) - calls.begin(); };
    ASSERT_TRUE(Has(calls, "202 p1") && Has(calls, "202 p2") && Has(calls, "102"));
    EXPECT_LT(at("202 p2"), at("102"));
    EXPECT_LT(at("102"), at("2 device 0 0"));
    EXPECT_LT(at("2 device 0 0"), at("119 10 -> p3"));
    EXPECT_LT(at("119 10 -> p3"), at("119 10 -> p4"));
    EXPECT_TRUE(Has(calls, "205 p4"));
    EXPECT_EQ(Name(a), "p3");
    EXPECT_EQ(Name(b), "p4");
    EXPECT_EQ(g_emotePlayers[0], Cg(a));
    EXPECT_EQ(g_emotePlayers[1], Cg(b));
    EXPECT_EQ(Cg(a)->mTexState, 2);
    // Their tiles were made again at the new size and drawn into.
    uint32_t w = 0, h = 0;
    plat::GpuTextureSize(reinterpret_cast<plat::GpuTexture*>(Cg(b)->mTiles[0]), w, h);
    EXPECT_EQ(w, 32u);
    EXPECT_TRUE(Has(calls, "256 p4"));
    EXPECT_EQ(emotetest::LivePlayers(), 2);
    (void)rb;

    // A layer freed after its player was released is not loaded again.
    ReleaseEmotePlayers();
    ReleaseEmotePlayer(Cg(b));
    emotetest::ClearCalls();
    ASSERT_EQ(InitEmoteDriver(g_lpD3DDevice), 0);
    EXPECT_EQ(Matching(emotetest::Calls(), "119"), std::vector<std::string>{"119 10 -> p5"});
    EXPECT_EQ(Name(a), "p5");
    EXPECT_EQ(PlayerOf(b), nullptr);
}

// The layer code's hand-over (filter codes 8 and 9) moves the table entry
// and what a rebuild needs.
TEST_F(EmoteTest, HandOverMovesTheTableEntry) {
    ObjectNode* a = Host("W0/a", 1);
    ObjectNode* t = Solid("W0/t", 2, 0, 0, 2, 2, 0);
    CGRecord* source = Cg(a);
    CGRecord* target = Cg(t);
    target->mEmote = source->mEmote;
    target->mTexState = 2;
    g_moveEmoteHost(source, target);
    source->mEmote = nullptr;
    source->mTexState = 1;
    EXPECT_EQ(g_emotePlayers[0], target);
    ReleaseEmotePlayers();
    ASSERT_EQ(InitEmoteDriver(g_lpD3DDevice), 0);
    EXPECT_NE(target->mEmote, nullptr);
    EXPECT_EQ(source->mEmote, nullptr);
}

}  // namespace
