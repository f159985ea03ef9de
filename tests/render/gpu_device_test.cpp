// The GPU device's start: each failure's message and result, with nothing
// half-built left behind; the once-per-process checks; the solid BMP; the
// start-up step's fallback to CPU drawing.
#include "gpu_fixture.h"

#include "engine/startup_sequence.h"

namespace {

using namespace gputest;
using plat::SoftGpuFault;

class GpuStart : public GpuTest {
protected:
    // GoogleTest runs the constructor before SetUp, so the base fixture sees this in time and
    // leaves the start of the device to each test.
    GpuStart() { mStartDevice = false; }
};

// Looks only at the globals. An object leaked after its global was cleared is caught by the live
// object count the tests compare beside it.
bool NoDeviceObjects() {
    return !g_lpD3D && !g_lpD3DDevice && !g_lpBackBuffer && !g_readbackSurface && !g_renderTexture &&
           !g_captureTexture && !g_whiteTexture && !g_blackTexture && !g_layerVertexDecl && !g_lpEffect;
}

TEST_F(GpuStart, EachStartFailureGivesItsMessageAndResultAndLeavesNothing) {
    struct Case {
        const char* name;
        SoftGpuFault fault;
        // That many calls pass before the fault begins, and then it hits the given number of
        // calls. Skip 2 on CreateTexture fails the third texture, the white one. CreateDevice
        // failing 3 times uses up every try, while failing twice lets the third succeed with
        // result 0 and no box.
        int skip, times;
        int result;
        const char* box;  // UTF-8; null: no box
    } cases[] = {
        {"no instance", SoftGpuFault::CreateInstance, 0, 1, 1, "[DX]オブジェクトを生成できませんでした。"},
        {"no display mode", SoftGpuFault::DisplayMode, 0, 1, 1,
         "[DX]現在のディスプレイモードを取得できませんでした。(DispNo.0)"},
        {"every vertex processing refused", SoftGpuFault::CreateDevice, 0, 3, 1,
         "[Direct3D初期化エラー]Direct3Dの初期化に失敗しました。"},
        {"software vertex processing last", SoftGpuFault::CreateDevice, 0, 2, 0, nullptr},
        {"no back buffer", SoftGpuFault::GetBackBuffer, 0, 1, 1, "バックバッファサーフェス取得に失敗しました。"},
        {"no read-back surface", SoftGpuFault::CreateSurface, 0, 1, 1, "オフスクリーンサーフェスを生成できませんでした。"},
        {"no render texture", SoftGpuFault::CreateTexture, 0, 1, -1, "Render テクスチャを生成できませんでした。"},
        {"no capture texture", SoftGpuFault::CreateTexture, 1, 1, -1, "GetSS テクスチャを生成できませんでした。"},
        {"no white texture", SoftGpuFault::CreateTexture, 2, 1, 0, "WHITETEXBUF ERROR."},
        {"no black texture", SoftGpuFault::CreateTexture, 3, 1, 0, "BLACKTEXBUF ERROR."},
        {"no vertex declaration", SoftGpuFault::CreateVertexDecl, 0, 1, 0, "CreateVertexDeclaration エラー."},
        {"no effect", SoftGpuFault::CreateEffect, 0, 1, 1, "[エラー] Shader Init Error."},
        {"no technique", SoftGpuFault::EffectTechnique, 0, 1, 1, "指定されたテクニック名が見つかりませんでした。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts as a new process would. The fault is set last, so that resetting the
        // controls cannot wipe it.
        ClearState();
        plat::ResetSoftGpuControls();
        ResetGpuOnceChecks();
        plat::SetSoftGpuFault(c.fault, c.skip, c.times);
        EXPECT_EQ(InitDirect3D(), c.result);
        const auto boxes = plat::RecordedBoxes();
        if (c.box) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0].text, c.box);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        // Result 0 may still come with a box: without the white or black texture or the vertex
        // declaration the start goes on, and device and effect must exist.
        if (c.result != 0) {
            EXPECT_TRUE(NoDeviceObjects());
            EXPECT_EQ(plat::SoftGpuLiveObjects(), mLiveBefore);
        } else {
            EXPECT_NE(g_lpD3DDevice, nullptr);
            EXPECT_NE(g_lpEffect, nullptr);
        }
        // Called after failed starts too, so it must cope with nothing having been built.
        ReleaseDirect3D();
        EXPECT_TRUE(NoDeviceObjects());
        EXPECT_EQ(plat::SoftGpuLiveObjects(), mLiveBefore);
    }
}

// Without pixel shader 2.0 the check box shows once; the capability check
// and its tile limits run on the first device of the process only.
TEST_F(GpuStart, CapabilityCheckRunsOncePerProcess) {
    // The high byte is the major version and the low byte the minor: 1.4, just below what is
    // needed.
    plat::SetSoftGpuPixelShaderVersion(0x0104);
    EXPECT_EQ(InitDirect3D(), 1);
    ASSERT_EQ(plat::RecordedBoxes().size(), 1u);
    EXPECT_EQ(plat::RecordedBoxes()[0].caption, "環境チェック");
    EXPECT_NE(plat::RecordedBoxes()[0].text.find("ピクセルシェーダ 2.0以降"), std::string::npos);
    EXPECT_TRUE(NoDeviceObjects());

    plat::ResetSoftGpuControls();
    // The refused start above has already used up the once-only check; without this reset the tile
    // limits below would not be read.
    ResetGpuOnceChecks();
    plat::SetSoftGpuMaxTextureSize(2048, 1024);
    ASSERT_EQ(InitDirect3D(), 0);
    EXPECT_EQ(g_maxTextureWidth, 2048);
    EXPECT_EQ(g_maxTextureHeight, 1024);
    ReleaseDirect3D();
    plat::SetSoftGpuMaxTextureSize(512, 512);
    ASSERT_EQ(InitDirect3D(), 0);
    EXPECT_EQ(g_maxTextureWidth, 2048);  // not read again
}

TEST_F(GpuStart, SolidBmpHasTheFileLayoutTheTextureReads) {
    uint32_t size = 0;
    uint8_t* bmp = BuildSolidBmp(3, 2, 0xFF000000u, &size);
    ASSERT_NE(bmp, nullptr);
    // 14 bytes of file header and 40 of info header, then 24 of pixels, 78 in all. With 32 bits a
    // pixel the rows need no padding.
    ASSERT_EQ(size, 54u + 3 * 2 * 4);
    // Puts the number together byte by byte, since header fields such as the one at offset 2 are
    // not aligned for a direct 32-bit read.
    auto le = [&](size_t at) { return uint32_t(bmp[at]) | bmp[at + 1] << 8 | bmp[at + 2] << 16 | uint32_t(bmp[at + 3]) << 24; };
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(le(2), size);
    EXPECT_EQ(le(6), 0u);
    EXPECT_EQ(le(10), 54u);
    EXPECT_EQ(le(14), 40u);
    EXPECT_EQ(le(18), 3u);
    EXPECT_EQ(le(22), 2u);  // positive: bottom-up rows
    EXPECT_EQ(bmp[26] | bmp[27] << 8, 1);
    EXPECT_EQ(bmp[28] | bmp[29] << 8, 32);
    for (size_t at = 30; at < 54; ++at) EXPECT_EQ(bmp[at], 0) << at;
    for (size_t at = 54; at < size; at += 4) EXPECT_EQ(le(at), 0xFF000000u);
    // The buffer belongs to the caller and is released with free.
    std::free(bmp);
    bmp = BuildSolidBmp(2, 2, 0, &size);
    ASSERT_NE(bmp, nullptr);
    for (size_t at = 54; at < size; ++at) EXPECT_EQ(bmp[at], 0);
    std::free(bmp);
    // An empty image gives null instead of a bare header.
    EXPECT_EQ(BuildSolidBmp(0, 5, 1, &size), nullptr);
    // The white and black textures the device makes from them.
    ASSERT_EQ(InitDirect3D(), 0);
    ASSERT_NE(g_whiteTexture, nullptr);
    ASSERT_NE(g_blackTexture, nullptr);
    uint32_t w = 0, h = 0;
    plat::GpuTextureSize(g_whiteTexture, w, h);
    EXPECT_EQ(w, 64u);
    EXPECT_EQ(h, 48u);
}

// The start-up step turns a fallback into CPU drawing with its box, and a
// fatal result into the quit flag.
TEST_F(GpuStart, StartupStepFallsBackToCpuDrawing) {
    const SequenceStep* step = nullptr;
    // Finds the step in the real start-up table, so the test runs what the program runs.
    for (const SequenceStep& s : kStartSteps) {
        if (std::string(s.name) == "Direct3D") step = &s;
    }
    ASSERT_NE(step, nullptr);
    // A missing effect makes InitDirect3D return 1, which the step turns into result 0 with CPU
    // drawing. A missing render texture returns -1, which stays -1 and raises the quit flag.
    struct Case {
        SoftGpuFault fault;
        int skip;
        int stepResult;
        uint8_t quit;
    } cases[] = {{SoftGpuFault::CreateEffect, 0, 0, 0}, {SoftGpuFault::CreateTexture, 0, -1, 1}};
    for (const Case& c : cases) {
        ClearState();
        plat::ResetSoftGpuControls();
        ResetGpuOnceChecks();
        // All three start at values other than those expected below, so the step has to write each
        // of them, in the fatal case too.
        g_gpuLayers = 1;
        g_presentFilter = 2;
        g_cpuBilinear = 0;
        plat::SetSoftGpuFault(c.fault, c.skip, 1);
        EXPECT_EQ(step->run(), c.stepResult);
        EXPECT_EQ(g_gpuLayers, 0);
        EXPECT_EQ(g_presentFilter, 0);
        EXPECT_EQ(g_cpuBilinear, 1);
        EXPECT_EQ(g_quitFlag.load(), c.quit);
        // The box announces CPU drawing, so it must not appear when the program is about to quit.
        EXPECT_EQ(BoxShown("GPU描画が出来ませんでした。CPU描画に移行します。"), c.quit == 0);
        EXPECT_TRUE(NoDeviceObjects());
    }
    // The last case leaves the flag raised, which would reach later tests in this process.
    g_quitFlag.store(0);
}

}  // namespace
