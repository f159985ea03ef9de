// A layer with an image whose bytes count up, for tests of the commands that
// save or write layer images.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/object_tree.h"
#include "core/types/cg_record.h"

namespace vmtest {

// The layer at the script name `name` (resolved against the layer folder)
// with a w x h image.
inline CGRecord* MakeLayer(const char* name, int32_t w, int32_t h) {
    std::string path;
    EXPECT_GE(ResolveNodePath(path, name, g_layerBasePath, false), 0);
    ObjectNode* node = CreateNode(g_layerRoot, path.c_str(), 0, 1);
    CGRecord* cg = node ? CreateNodeCG(node) : nullptr;
    if (!cg) return nullptr;
    size_t bytes = 0;
    CgBufferBytes(w, h, bytes);
    cg->mImage = static_cast<uint8_t*>(std::calloc(bytes, 1));
    cg->mPixels = cg->mImage;
    cg->mWidth = cg->mBufWidth = w;
    cg->mHeight = cg->mBufHeight = h;
    for (int32_t i = 0; i < w * h * 4; ++i) cg->mImage[i] = static_cast<uint8_t>(i * 7 + 1);
    return cg;
}

}  // namespace vmtest
