// A fixed scene that takes every kind of drawing (all blend modes at and
// below full opacity, per-pixel alpha on odd and even columns, soft and hard
// rule transitions, tone, nested and empty groups) composed on the SSE set,
// against the golden image beside this file (raw B, G, R, A rows). Set
// TALVEK_UPDATE_GOLDEN=1 to write the file after a deliberate change.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "compose_fixture.h"
#include "support/watchdog.h"

namespace {

// Adjacent string literals are joined at compile time, so the build must define TALVEK_SOURCE_DIR
// as a quoted string.
const char* GoldenPath() { return TALVEK_SOURCE_DIR "/tests/layer/compose_scene.golden"; }

class ComposeScene : public ComposeTest {
protected:
    // Pixels come from formulas of their coordinates, so each run builds the same scene. Altering
    // a number here can put the golden file out of date.
    void Build() {
        Layer("W0/bg", 0, 0, 0, 64, 48, [](int x, int y) { return Bgra(x * 4, y * 5, 255 - x * 3, 255); });
        for (int m = 0; m < kBlendModeCount; ++m) {
            const std::string name = "W0/mode" + std::to_string(m);
            // The modes fill a grid seven across with a pitch of 9. The extra pixel for odd modes
            // makes the starting column's parity equal that of the grid row: mode 2 starts at
            // column 18, mode 8 at 9.
            ObjectNode* n = Layer(name.c_str(), 10 + m, (m % 7) * 9 + (m & 1), (m / 7) * 9 + 1, 9, 8,
                                  [m](int x, int y) { return Bgra(37 * m + 9 * x, 200 - 11 * y, 23 * x + 7 * y, 40 * x + 9); },
                                  static_cast<uint8_t>(m % 3 == 0));
            CGRecord* c = Cg(n);
            c->mBlend = static_cast<uint8_t>(m);
            // Odd modes stay at 256; even ones take 97 + 8m, for example 113 for mode 2.
            c->mOpacity = static_cast<int16_t>(m % 2 ? 256 : 97 + 8 * m);
        }
        ObjectNode* rule = Layer("W0/rule", 1, 0, 0, 20, 12, [](int x, int y) { return Bgra(12 * x + 5 * y, 0, 0, 255); });
        // Hidden, so the ramp is not itself drawn over the background; the fades below name it as
        // their rule and share its 20 x 12 size.
        Cg(rule)->mVisible = 0;
        for (int k = 0; k < 3; ++k) {
            const std::string name = "W0/fade" + std::to_string(k);
            ObjectNode* n = Layer(name.c_str(), 40 + k, 3 + 21 * k, 34, 20, 12,
                                  [k](int x, int y) { return Bgra(250 - 9 * x, 30 * k + y, 90, 60 + 9 * x); },
                                  static_cast<uint8_t>(k == 2));
            CGRecord* c = Cg(n);
            std::strcpy(c->mRulePath, "rule");
            c->mProgress = static_cast<int16_t>(90 + 40 * k);
            // The three fades pair progress 90, 130 and 170 with vagueness 256, 101 and 141.
            c->mVague = static_cast<int16_t>(k == 0 ? 256 : 61 + 40 * k);
            c->mOpacity = static_cast<int16_t>(k == 1 ? 200 : 256);
            c->mBlend = static_cast<uint8_t>(k == 2 ? 9 : 0);
        }
        ObjectNode* toned = Layer("W0/toned", 50, 45, 20, 15, 10, [](int x, int y) { return Bgra(80 + 8 * x, 60 + 9 * y, 140, 255); });
        Cg(toned)->mTone = 0x4080C0;
        Cg(toned)->mSaturation = 190;
        Group("W0/g", 60, 24, 16, 33, 27);
        Layer("W0/g/inner", 1, -5, 3, 30, 9, [](int x, int y) { return Bgra(x * 8, 255, y * 20, 128 + x * 4); }, 1);
        ObjectNode* z = CreateNode(g_layerRoot, "W0/g/empty", 1, 2);
        CGRecord* zc = CreateNodeCG(z);
        // A group without a size that still holds a child. Offsets add up through it: "deep" has
        // its corner at (10 + 3, 2 + 1) = (13, 3) in "W0/g".
        zc->mWidth = zc->mHeight = 0;
        zc->mX = 10;
        zc->mY = 2;
        Layer("W0/g/empty/deep", 1, 3, 1, 14, 6, [](int x, int y) { return Bgra(255, x * 18, y * 40, 255); });
    }
};

TEST_F(ComposeScene, MatchesTheGoldenImage) {
    support::Watchdog dog(300, "golden composition test");
    if (g_rowKernelLevel < 2) GTEST_SKIP() << "the golden image is of the SSE kernel set";
    Build();
    DirtyAll();
    ASSERT_EQ(Frame(), 0);
    const std::vector<uint8_t> image = Image();
    // Only the variable's presence is tested, so even TALVEK_UPDATE_GOLDEN=0 rewrites the file.
    // That run ends as skipped and compares nothing.
    if (std::getenv("TALVEK_UPDATE_GOLDEN")) {
        std::ofstream out(GoldenPath(), std::ios::binary);
        out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        GTEST_SKIP() << "wrote " << GoldenPath();
    }
    std::ifstream in(GoldenPath(), std::ios::binary);
    ASSERT_TRUE(in) << "no golden image at " << GoldenPath() << "; regenerate with TALVEK_UPDATE_GOLDEN=1";
    const std::vector<uint8_t> golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Must be fatal: the loop below indexes golden by the size of image.
    ASSERT_EQ(golden.size(), image.size()) << "regenerate with TALVEK_UPDATE_GOLDEN=1";
    size_t differing = 0, first = image.size();
    for (size_t i = 0; i < image.size(); ++i) {
        if (image[i] != golden[i]) {
            ++differing;
            first = std::min(first, i);
        }
    }
    // Byte offset to pixel at four bytes each and 64 to a row: offset 1030 is pixel 257, reported
    // as (1, 4).
    EXPECT_EQ(differing, 0u) << "first at pixel (" << (first / 4) % 64 << ", " << (first / 4) / 64
                             << "); if the change is intended, regenerate with TALVEK_UPDATE_GOLDEN=1";
    // The same scene on four workers, every blit banded, gives the same image.
    g_composeInlinePixels = 0;
    ComputeWorkerCount(8);
    ASSERT_EQ(StartWorkerThreads(), 0);
    FillSet(0);
    DirtyAll();
    ASSERT_EQ(Frame(), 0);
    StopWorkerThreads();
    // The setting is global and outlives this test, so it must not stay at 0 for tests that follow
    // in the same process.
    g_composeInlinePixels = 16384;
    EXPECT_TRUE(Image() == golden);
}

}  // namespace
