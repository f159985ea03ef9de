// Assembled scripts with the test runtime opened as start-up opens a
// runtime: the GPU layer path is on over the software device, ".psb" images
// become players, command 12 drives them, and the frame the GPU path draws
// (layers and a player's marker) is the frame the CPU compositor draws of
// the same scene with the marker as a plain layer.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "core/engine_hooks.h"
#include "engine/subsystem_hooks.h"
#include "core/settings.h"
#include "core/sjis_literal.h"
#include "core/types/window_record.h"
#include "layer/cg_script_fixture.h"
#include "layer/compose.h"
#include "layer/dirty_rect.h"
#include "layer/layer_hooks.h"
#include "media/emote_players.h"
#include "platform/soft/gpu_soft_test_controls.h"
#include "render/gpu_device.h"
#include "render/gpu_fixture.h"
#include "support/emote_test_runtime.h"

namespace {

using cgscript::Cg;

WindowRecord* g_window = nullptr;

class EmoteScript : public cgscript::CgScript {
protected:
    void SetUp() override {
        CgScript::SetUp();
        EnsureComposeTables();
        mSaved = Saved{g_cpuBilinear, g_bestDisplayMode, g_samplerMagFilter, g_samplerMinFilter, g_releaseEmotePlayer,
                       g_moveEmoteHost, g_gpuEmoteHooks};
        std::memset(&mWindow, 0, sizeof mWindow);
        mWindow.mVisible = 1;
        mWindow.mGameWidth = 64;
        mWindow.mGameHeight = 48;
        mWindow.mLayerSet = FindNodeByPath(g_layerRoot, "W0", 1);
        mWindow.mScreenImage = &mScreen;
        g_window = &mWindow;
        g_windowRecord = [](int index) -> const WindowRecord* { return index == 0 ? g_window : nullptr; };
        plat::ResetSoftGpuControls();
        ResetGpuOnceChecks();
        // Point filters: the CPU compositor places texels, it does not filter.
        g_samplerMagFilter = g_samplerMinFilter = 0;
        // Start-up's E-mote step and its device step.
        emotetest::InstallRuntime();
        ASSERT_TRUE(g_engineHooks.LoadEmoteLibrary());
        g_engineHooks.EnableGpuLayerPath();
        ASSERT_EQ(g_gpuLayers, 1);
        ASSERT_EQ(g_engineHooks.InitDirect3D(), 0);
    }
    void TearDown() override {
        // Shutdown's order: the players, the device, the library.
        g_engineHooks.ReleaseEmotePlayers();
        g_engineHooks.FreeEmoteLibrary();
        EXPECT_EQ(emotetest::Misuses(), std::vector<std::string>{});
        CgScript::TearDown();
        g_windowRecord = nullptr;
        ReleaseDirect3D();
        g_window = nullptr;
        g_gpuLayers = 0;
        g_readbackLayer = nullptr;
        RemoveGpuLayerHooks();
        emotetest::RemoveRuntime();
        plat::ResetSoftGpuControls();
        ResetGpuOnceChecks();
        g_cpuBilinear = mSaved.cpuBilinear;
        g_bestDisplayMode = mSaved.bestDisplayMode;
        g_samplerMagFilter = mSaved.mag;
        g_samplerMinFilter = mSaved.min;
        g_releaseEmotePlayer = mSaved.release;
        g_moveEmoteHost = mSaved.move;
        g_gpuEmoteHooks = mSaved.hooks;
        std::free(mScreen.mImage);
    }
    void WriteFile(const char* name, const std::vector<uint8_t>& bytes) {
        std::ofstream(mDir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    void WriteSolidBmp(const char* name, int w, int h, uint32_t rgb) {
        support::BmpSpec spec;
        spec.width = w;
        spec.height = h;
        WriteFile(name, support::MakeBmp(spec, std::vector<uint32_t>(static_cast<size_t>(w) * h, rgb)));
    }
    // One window frame as the frame step composes it; the window image.
    std::vector<uint32_t> ComposeFrame() {
        CGRecord* set = Cg("W0", 1);
        set->mVisible = 1;
        set->mDirty = 1;
        set->mStartCount = 1;
        set->mChanged = 1;
        set->mDirtyRect = Rect64{0, 0, 63, 47};
        EXPECT_EQ(ComposeWindow(&mWindow), 0);
        ResetDirtyRects(g_layerRoot->mFirstChild);
        std::vector<uint32_t> out(static_cast<size_t>(set->mWidth) * set->mHeight);
        std::memcpy(out.data(), set->mPixels, out.size() * 4);
        return out;
    }
    std::vector<std::string> PlayerCalls(const char* prefixes) {
        std::vector<std::string> out;
        for (const std::string& c : emotetest::Calls()) {
            if (std::string(prefixes).find(c.substr(0, 3)) != std::string::npos) out.push_back(c);
        }
        return out;
    }

    struct Saved {
        int32_t cpuBilinear, bestDisplayMode, mag, min;
        ReleaseRecordHook release;
        MoveEmoteHostHook move;
        GpuEmoteHooks hooks;
    } mSaved{};
    WindowRecord mWindow{};
    CGRecord mScreen{};
};

// The done-when scene: an opaque background, a half-transparent sprite and
// a player, all drawn by the GPU path and read back into a layer that the
// CPU then shows; the CPU path shows the same layers with the player's
// marker as an image layer where the runtime draws it.
TEST_F(EmoteScript, GpuFrameWithAPlayerMatchesTheCpuFrame) {
    WriteBmp("bg.bmp", 64, 48);
    WriteSolidBmp("sprite.bmp", 20, 12, 0x3080F0);
    WriteSolidBmp("marker.bmp", 8, 6, 0xC04020);
    WriteFile("chara.psb", emotetest::MotionData(0xFFC04020u, 8, 6));
    WriteSolidBmp("blank.bmp", 64, 48, 0);
    Start(R"(
*SYSTEM_START
cg name="bg", priority=1, image="bg.bmp", textures=1
cg name="sprite", priority=2, image="sprite.bmp", x=9, y=5, x100=900, y100=500, opacity=200, textures=1
cg name="chara", priority=3, image="chara.psb", x=20, y=24, x100=2000, y100=2400, textures=1
cg name="marker", priority=4, image="marker.bmp", x=17, y=21, visible=0
cg name="rb", priority=9, image="blank.bmp", readback=1
*IDLE
wait frames=1
goto IDLE
)");
    RunPasses(1);
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    CGRecord* chara = Cg("W0/chara");
    ASSERT_NE(chara, nullptr);
    ASSERT_NE(chara->mEmote, nullptr);
    EXPECT_EQ(chara->mTexState, 2);
    EXPECT_EQ(g_emotePlayers[0], chara);

    emotetest::ClearCalls();
    g_gpuRedraw = 1;
    const std::vector<uint32_t> gpu = ComposeFrame();
    EXPECT_EQ(g_gpuRedraw, 0);
    EXPECT_EQ(PlayerCalls("220 222 224 256"),
              (std::vector<std::string>{"220 p1 -0 0 0 0", "222 p1 1 0 0", "224 p1 -0 0 0", "256 p1"}));
    // The marker landed where the image layer stands in the CPU frame.
    EXPECT_EQ(gpu[21 * 64 + 17] & 0xFFFFFF, 0xC04020u);
    EXPECT_EQ(gpu[26 * 64 + 24] & 0xFFFFFF, 0xC04020u);
    EXPECT_NE(gpu[20 * 64 + 17] & 0xFFFFFF, 0xC04020u);
    EXPECT_NE(gpu[21 * 64 + 25] & 0xFFFFFF, 0xC04020u);

    // The CPU path: the same layers untextured, the marker in the player's
    // place, no read-back layer.
    for (const char* path : {"W0/bg", "W0/sprite"}) Cg(path)->mTexState = 0;
    chara->mVisible = 0;
    Cg("W0/marker")->mVisible = 1;
    Cg("W0/rb")->mVisible = 0;
    g_gpuLayers = 0;
    const std::vector<uint32_t> cpu = ComposeFrame();
    g_gpuLayers = 1;
    std::string first;
    EXPECT_EQ(gputest::ColourMismatches(gpu, cpu, 2, &first), 0) << first;
}

TEST_F(EmoteScript, CommandTwelveDrivesThePlayer) {
    WriteFile("chara.psb", emotetest::MotionData(0xFFFFFFFFu, 4, 4));
    WriteSolidBmp("plain.bmp", 4, 4, 0x102030);
    Start(R"(
.var string names[3] = "n"
.var real values[5] = 0.25
*SYSTEM_START
cg name="chara", number=1, priority=1, image="chara.psb"
cg name="plain", priority=2, image="plain.bmp"
names[1] = "mouth"
values[1] = 0.75
emote name="chara", number=1, a214=5000, a218=2500, a216=10000
emote name="chara", number=1, colour=0, c1=9, c2=9
emote name="chara", number=1, colour=1, c1=2, c3=3
emote name="chara", number=1, text="smile", textmode=1
emote name="chara", number=1, text="blink", textmode=2, skip=1
emote name="chara", number=1, text="ignored"
emote name="chara", number=1, names=names, values=values, count=1000, time=100
emote name="chara", number=1, names=names, values=values, count=1
emote name="missing"
emote name="plain", a214=1
*IDLE
wait frames=1
goto IDLE
)");
    emotetest::ClearCalls();
    RunPasses(1);
    ASSERT_EQ(LastErrorCode(), 0) << LastErrorMessage();
    EXPECT_FALSE(QuitRequested());
    const std::vector<std::string> expected = {
        "214 p1 0.5", "218 p1 0.5", "216 p1 0.5",  // the load's priming
        "214 p1 0.5", "218 p1 0.25", "216 p1 1",
        "236 p1",
        "235 p1 2 1 3 1 1",
        "245 p1 smile 1",
        "247 p1 blink", "253 p1",
        "233 p1 n 0.25 6 0", "233 p1 mouth 0.75 6 0", "233 p1 n 0.25 6 0",
        "233 p1 n 0.25 0 0",
    };
    EXPECT_EQ(PlayerCalls("214 216 218 233 235 236 245 247 253"), expected);
}

TEST(EmoteText, ShiftJisBecomesUtf8) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"smile", "smile"},
        {"", ""},
        {Sj(u8"笑顔"), reinterpret_cast<const char*>(u8"笑顔")},
        {"\x82", ""},  // a lead byte without its trail is no text
    };
    for (const auto& c : cases) EXPECT_EQ(ConvertSjisToUtf8(c.in), c.out) << c.in;
}

}  // namespace
