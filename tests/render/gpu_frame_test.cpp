// The GPU frame: what it reads back and when, the device check with its
// rebuild after a loss, a reset request or a failed rebuild, the capture of
// one layer, and the frame inside window composition.
#include "gpu_fixture.h"

#include "layer/layer_commands.h"

namespace {

using namespace gputest;

using GpuFrame = GpuTest;

// Calls of the animation players' hooks, with whether the device was still
// there when the players were released.
std::vector<std::string> g_emoteCalls;

void RecordEmoteCalls() {
    g_emoteCalls.clear();
    g_gpuEmoteHooks.ReleaseEmotePlayers = [] {
        g_emoteCalls.push_back(g_lpD3DDevice ? "release players on a live device" : "release players, no device");
    };
    g_gpuEmoteHooks.ResetEmoteTransforms = [] { g_emoteCalls.push_back("reset transforms"); };
    g_gpuEmoteHooks.InitEmoteDriver = [](plat::GpuDevice* d) {
        g_emoteCalls.push_back(d ? "driver on a device" : "driver without device");
        return 0;
    };
}

TEST_F(GpuFrame, ReadBackOnlyIntoAGameSizeLayer) {
    Texture(Solid("W0/a", 1, 0, 0, 8, 8, Bgra(1, 2, 3, 255)));
    // No read-back layer: nothing is drawn.
    g_readbackLayer = nullptr;
    EXPECT_EQ(DrawFrameGpu(), 0);
    ObjectNode* small = Solid("W0/small", 5, 0, 0, 32, 48, 0x77777777u);
    Cg(small)->mVisible = 0;
    g_readbackLayer = small;
    EXPECT_EQ(DrawFrameGpu(), 0);
    EXPECT_EQ(Pixels(Cg(small))[0], 0x77777777u);  // another size: drawn, not copied
    ObjectNode* rb = Readback();
    EXPECT_EQ(DrawFrameGpu(), 0);
    const std::vector<uint32_t> px = Pixels(Cg(rb));
    EXPECT_EQ(px[0], Bgra(1, 2, 3, 255));  // B, G, R, A as they were
    EXPECT_EQ(px[63], 0u);                 // the cleared back buffer
    // Deleting the read-back layer forgets it.
    DeleteLayerTree(rb);
    EXPECT_EQ(g_readbackLayer, nullptr);
}

// A reset request rebuilds the whole device, uploads every textured layer
// again (groups included) and drops the players; nothing of the old device
// is left alive.
TEST_F(GpuFrame, ResetRequestOrLostDeviceRebuildsAndUploadsAgain) {
    g_emoteAvailable = 1;
    RecordEmoteCalls();
    Texture(Solid("W0/a", 1, 0, 0, 8, 8, Bgra(1, 2, 3, 255)));
    Group("W0/g", 2, 64, 48);
    ObjectNode* inner = Solid("W0/g/b", 1, 10, 0, 8, 8, Bgra(4, 5, 6, 255));
    Texture(inner);
    ObjectNode* rb = Readback();
    const int live = plat::SoftGpuLiveObjects();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "reset request" : "device not reset");
        g_emoteCalls.clear();
        if (round == 0) g_deviceResetRequest = 1;
        else plat::LoseSoftGpuDevices(plat::GpuResult::DeviceNotReset);
        const int made = plat::SoftGpuDevicesMade();
        g_gpuRedraw = 0;
        EXPECT_EQ(DrawFrameGpu(), 0);
        EXPECT_EQ(plat::SoftGpuDevicesMade(), made + 1);
        EXPECT_EQ(g_deviceResetRequest, 0);
        EXPECT_EQ(g_gpuRedraw, 1);
        EXPECT_EQ(plat::SoftGpuLiveObjects(), live);
        const std::vector<uint32_t> px = Pixels(Cg(rb));
        EXPECT_EQ(px[0], Bgra(1, 2, 3, 255));
        EXPECT_EQ(px[10], Bgra(4, 5, 6, 255));
        ASSERT_FALSE(g_emoteCalls.empty());
        EXPECT_EQ(g_emoteCalls.front(), "release players on a live device");
        EXPECT_NE(std::find(g_emoteCalls.begin(), g_emoteCalls.end(), "driver on a device"), g_emoteCalls.end());
        EXPECT_EQ(g_emoteCalls.back(), "reset transforms");
    }
    // A device that is lost and cannot be reset yet: the frame goes on with
    // failing draws and reads nothing back.
    plat::LoseSoftGpuDevices(plat::GpuResult::DeviceLost);
    std::memset(Cg(rb)->mPixels, 0x33, 64 * 48 * 4);
    const int made = plat::SoftGpuDevicesMade();
    EXPECT_EQ(DrawFrameGpu(), 0);
    EXPECT_EQ(plat::SoftGpuDevicesMade(), made);
    EXPECT_EQ(Pixels(Cg(rb))[0], 0x33333333u);
}

// A rebuild that fails falls back to CPU drawing once, with its box, and
// leaves no device object or tile behind.
TEST_F(GpuFrame, FailedRebuildFallsBackToCpuDrawing) {
    ObjectNode* a = Solid("W0/a", 1, 0, 0, 8, 8, Bgra(1, 2, 3, 255));
    Texture(a);
    Readback();
    g_gpuPresent = 1;
    g_deviceResetRequest = 1;
    plat::SetSoftGpuFault(plat::SoftGpuFault::CreateDevice, 0, -1);
    EXPECT_EQ(DrawFrameGpu(), 0);
    EXPECT_EQ(g_gpuLayers, 0);
    EXPECT_EQ(g_gpuPresent, 0);
    EXPECT_EQ(g_cpuBilinear, 1);
    EXPECT_TRUE(BoxShown("GPU描画が出来ませんでした。CPU描画に移行します。"));
    EXPECT_EQ(g_lpD3DDevice, nullptr);
    EXPECT_EQ(Cg(a)->mTiles[0], nullptr);
    EXPECT_EQ(plat::SoftGpuLiveObjects(), mLiveBefore);
    // Later compositions run no GPU frame (the redraw request stays) and
    // show no second box.
    ClearState();
    g_gpuRedraw = 1;
    DirtyAll();
    EXPECT_EQ(Frame(), 0);
    EXPECT_EQ(g_gpuRedraw, 1);
    EXPECT_TRUE(plat::RecordedBoxes().empty());
}

// The game-size change rebuilds the device with the players released
// while the old device still lives, and the new device has the new size.
TEST_F(GpuFrame, GameSizeChangeRebuildsForTheNewSize) {
    g_emoteAvailable = 1;
    RecordEmoteCalls();
    Texture(Solid("W0/a", 1, 0, 0, 8, 8, Bgra(1, 2, 3, 255)));
    window.mGameWidth = 32;
    window.mGameHeight = 16;
    ASSERT_EQ(RecreateDevice(), 0);
    EXPECT_EQ(g_emoteCalls.front(), "release players on a live device");
    EXPECT_EQ(g_deviceWidth, 32);
    EXPECT_EQ(g_deviceHeight, 16);
    uint32_t w = 0, h = 0;
    plat::GpuTextureSize(g_captureTexture, w, h);
    EXPECT_EQ(w, 32u);
    EXPECT_NE(Cg(FindNodeByPath(g_layerRoot, "W0/a", 0))->mTiles[0], nullptr);
}

// A layer in mode 0 with per-pixel alpha a captured onto the cleared target
// gives colour * a and alpha a * a; the target becomes game size.
TEST_F(GpuFrame, CaptureDrawsOneLayerIntoAnotherImage) {
    g_samplerMagFilter = g_samplerMinFilter = 0;
    ObjectNode* src = Layer("W0/src", 1, 4, 2, 8, 8, [](int x, int) { return Bgra(200, 100, 50, 32 * x); }, 1);
    Texture(src);
    ObjectNode* dst = Solid("W0/dst", 2, 0, 0, 3, 3, 0x12345678u);
    ASSERT_EQ(CaptureLayerToCg(src, dst), 0);
    CGRecord* t = Cg(dst);
    ASSERT_EQ(t->mWidth, 64);
    ASSERT_EQ(t->mHeight, 48);
    const std::vector<uint32_t> px = Pixels(t);
    EXPECT_EQ(px[0], 0u);
    for (int x = 0; x < 8; ++x) {
        const double a = 32 * x / 255.0;
        const uint32_t p = px[3 * 64 + 4 + x];
        EXPECT_NEAR(Channel(p, 0), 200 * a, 1) << x;
        EXPECT_NEAR(Channel(p, 2), 50 * a, 1) << x;
        EXPECT_NEAR(Channel(p, 3), 255 * a * a, 1) << x;
    }
    // Too wide a game screen is refused with the size message.
    ClearState();
    window.mGameWidth = 9000;
    EXPECT_EQ(CaptureLayerToCg(src, dst), 0);
    EXPECT_TRUE(BoxShown("ＣＧサイズが大きすぎます。X=9000, Y=48"));
    EXPECT_EQ(LastErrorCode(), 100010);
    EXPECT_EQ(Cg(dst)->mWidth, 64);
}

// Window composition runs the frame when a GPU redraw is due, and the
// read-back layer carries the GPU picture into the window image like any
// other layer: the window shows what the CPU path showed.
TEST_F(GpuFrame, CompositionShowsTheGpuFrameThroughTheReadBackLayer) {
    g_samplerMagFilter = g_samplerMinFilter = 0;
    Solid("W0/bg", 1, 0, 0, 64, 48, Bgra(30, 60, 90, 255));
    Cg(Layer("W0/a", 2, 5, 7, 30, 20, [](int x, int y) { return Bgra(8 * x, 12 * y, 77, 100 + 5 * x); }, 1))
        ->mOpacity = 180;
    DirtyAll();
    ASSERT_EQ(Frame(), 0);
    const std::vector<uint32_t> cpu = Pixels(set);
    Texture(FindNodeByPath(g_layerRoot, "W0/bg", 0));
    Texture(FindNodeByPath(g_layerRoot, "W0/a", 0));
    ObjectNode* rb = Readback();
    Cg(rb)->mVisible = 1;
    FillSet(0);
    g_gpuRedraw = 1;
    set->mChanged = 1;
    ASSERT_EQ(Frame(), 0);
    EXPECT_EQ(g_gpuRedraw, 0);
    std::string first;
    EXPECT_EQ(ColourMismatches(Pixels(set), cpu, 2, &first), 0) << first;
}

}  // namespace
