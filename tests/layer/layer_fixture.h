// A fresh object tree with a 64 x 48 "W0" set for every layer test, and the
// helpers the layer tests share.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "layer/cg_record.h"
#include "layer/dirty_rect.h"
#include "layer/layer_hooks.h"
#include "resource/preload_cache.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/video.h"
#include "resource/decode_thread.h"

// Gives each layer test a new object tree, shortcuts for adding image and group layers to it, and
// Rect64 operators for the assertions. SetUp builds the tree and finds "W0", tests grow it by path
// from g_layerRoot, and TearDown destroys it and puts the global hooks back. The payload cast here
// is unchecked, so a non-null node must hold a CGRecord or nothing; both null cases give null.
inline CGRecord* Cg(ObjectNode* node) { return node ? static_cast<CGRecord*>(node->mPayload) : nullptr; }

class LayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallLayerRecordHooks();
        ASSERT_TRUE(CreateObjectRoots(64, 48));
        w0 = FindNodeByPath(g_layerRoot, "W0", 1);
        ASSERT_NE(w0, nullptr);
        // Runs last, so that nothing recorded while the tree was built counts in the test.
        ClearState();
    }
    void TearDown() override {
        DestroyObjectRoots();
        // Hooks are process globals: one replaced by a test would otherwise stay in force for the
        // next.
        g_forgetWindowLayerSet = nullptr;
        g_forgetDragLayer = nullptr;
        g_forgetMovieLayer = nullptr;
        g_releaseCgTextures = nullptr;
        g_windowScreenImage = nullptr;
        g_locateLayerImage = LocateLayerImage;
        g_decodeLayerImage = RequestImageDecode;
        g_copyPreloadedImage = CopyPreloadedImage;
        g_readbackLayer = nullptr;
        ClearState();
    }
    static void ClearState() {
        g_quitFlag.store(0);
        ResetErrorStateForTests();
        plat::ClearRecordedBoxes();
    }

    // An image layer with a record of the given box and no pixels.
    ObjectNode* Image(const char* path, int64_t priority, int64_t x = 0, int64_t y = 0, int32_t w = 1, int32_t h = 1) {
        ObjectNode* node = CreateNode(g_layerRoot, path, 0, priority);
        EXPECT_NE(node, nullptr);
        CGRecord* cg = CreateNodeCG(node);
        cg->mX = x;
        cg->mY = y;
        cg->mWidth = w;
        cg->mHeight = h;
        return node;
    }
    // A group with a cleared image, placed at (x, y), with a clean dirty state.
    ObjectNode* Group(const char* path, int64_t priority, int32_t w, int32_t h, int64_t x = 0, int64_t y = 0) {
        CGRecord* cg = CreateBlankCG(path, w, h, priority);
        EXPECT_NE(cg, nullptr);
        cg->mX = x;
        cg->mY = y;
        std::string p(path);
        // The final 1 asks for a group; an image layer of the same name is not matched.
        ObjectNode* node = FindNodeByPath(g_layerRoot, p.c_str(), 1);
        // Covers the whole tree, so changes still pending from earlier helper calls are dropped
        // too.
        ResetDirtyRects(g_layerRoot->mFirstChild);
        return node;
    }

    ObjectNode* w0 = nullptr;
};

inline bool operator==(const Rect64& a, const Rect64& b) {
    return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}
// Lets a failed EXPECT_EQ print coordinates. Right and bottom edges are inclusive: 3 x 3 boxes at
// (1, 2) and (10, 20) join as (1, 2, 12, 22).
inline std::ostream& operator<<(std::ostream& os, const Rect64& r) {
    return os << "(" << r.x0 << ", " << r.y0 << ", " << r.x1 << ", " << r.y1 << ")";
}
