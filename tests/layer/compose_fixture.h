// Composition tests: the layer fixture plus kernels, blend tables, a window
// record showing "W0", and builders for layers with pixels.
#pragma once
#include <cstring>
#include <functional>
#include <vector>

#include "core/types/window_record.h"
#include "core/utilities.h"
#include "layer/compose.h"
#include "layer/layer_buffer.h"
#include "layer_fixture.h"
#include "pixel/blend_modes.h"
#include "pixel/pixel_tables.h"
#include "pixel/row_kernels.h"
#include "pixel/worker_pool.h"

// Builds small scenes, composes them and reads the pixels back. The tables are installed once per
// process, on the first call, so tests that skip the fixture can call this function too. A test
// adds layers with Layer or Solid, marks the set dirty with DirtyAll, then calls Frame and looks
// at the result through At or Image.
inline void EnsureComposeTables() {
    static bool built = [] {
        DetectCpuFeatures();
        InstallRowKernels();
        BuildProductTables();
        BuildBlendTables();
        InstallCompositor();
        return true;
    }();
    (void)built;
}

// Blue sits in the lowest byte: Bgra(1, 2, 3, 255) is 0xFF030201. Nothing is masked, so each part
// must be 0 to 255 or it spills into the channels above.
inline uint32_t Bgra(int b, int g, int r, int a) {
    return static_cast<uint32_t>(b) | (static_cast<uint32_t>(g) << 8) | (static_cast<uint32_t>(r) << 16) |
           (static_cast<uint32_t>(a) << 24);
}

class ComposeTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        EnsureComposeTables();
        // The record has no initialiser, so this gives the fields not set below, such as mPainted,
        // a known start.
        std::memset(&window, 0, sizeof window);
        window.mIndex = 0;
        window.mVisible = 1;
        window.mLayerSet = w0;
        window.mScreenImage = &screen;
        set = Cg(w0);
        ResetDirtyRects(g_layerRoot->mFirstChild);
    }

    // An image layer with its own w x h pixels from fill(x, y).
    ObjectNode* Layer(const char* path, int64_t priority, int64_t x, int64_t y, int32_t w, int32_t h,
                      const std::function<uint32_t(int, int)>& fill, uint8_t alpha = 0) {
        ObjectNode* node = CreateNode(g_layerRoot, path, 0, priority);
        EXPECT_NE(node, nullptr);
        CGRecord* cg = CreateNodeCG(node);
        cg->mX = x;
        cg->mY = y;
        cg->mWidth = cg->mBufWidth = w;
        cg->mHeight = cg->mBufHeight = h;
        cg->mAlpha = alpha;
        EXPECT_TRUE(ReallocCGBuffer(cg->mImage, w, h));
        // Put writes through mImage while At reads through mPixels, so both must name the same
        // buffer.
        cg->mPixels = cg->mImage;
        for (int yy = 0; yy < h; ++yy) {
            for (int xx = 0; xx < w; ++xx) Put(cg, xx, yy, fill(xx, yy));
        }
        return node;
    }
    ObjectNode* Solid(const char* path, int64_t priority, int64_t x, int64_t y, int32_t w, int32_t h, uint32_t colour,
                      uint8_t alpha = 0) {
        return Layer(path, priority, x, y, w, h, [colour](int, int) { return colour; }, alpha);
    }

    // Rows are mWidth pixels apart with no padding: in a 64-wide image (10, 5) starts at byte (5 *
    // 64 + 10) * 4 = 1320. Coordinates are not checked.
    static void Put(CGRecord* cg, int x, int y, uint32_t v) {
        std::memcpy(cg->mImage + (static_cast<size_t>(y) * cg->mWidth + x) * 4, &v, 4);
    }
    static uint32_t At(const CGRecord* cg, int x, int y) {
        uint32_t v;
        std::memcpy(&v, cg->mPixels + (static_cast<size_t>(y) * cg->mWidth + x) * 4, 4);
        return v;
    }
    uint32_t At(int x, int y) const { return At(set, x, y); }

    // The whole window image dirty, as after a full-redraw request.
    void DirtyAll() {
        set->mDirty = 1;
        set->mStartCount = 1;
        set->mChanged = 1;
        // Right and bottom are inclusive: a 64 x 48 set gives {0, 0, 63, 47}, and width 0 gives
        // right = -1, an empty rectangle.
        set->mDirtyRect = Rect64{0, 0, int64_t{set->mWidth} - 1, int64_t{set->mHeight} - 1};
    }
    // Composes one frame and ends it as painting does.
    int Frame() {
        // Kept so that the dirty state is reset after a failed composition too.
        const int result = ComposeWindow(&window);
        ResetDirtyRects(g_layerRoot->mFirstChild);
        return result;
    }
    void FillSet(uint32_t v) {
        for (int y = 0; y < set->mHeight; ++y) {
            for (int x = 0; x < set->mWidth; ++x) Put(set, x, y, v);
        }
    }
    std::vector<uint8_t> Image() const {
        return std::vector<uint8_t>(set->mPixels, set->mPixels + static_cast<size_t>(set->mWidth) * set->mHeight * 4);
    }

    WindowRecord window;
    CGRecord screen{};
    CGRecord* set = nullptr;
};
