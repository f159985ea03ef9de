// The layer side of loading a saved image: the old layer goes (its place
// redrawn) and a new default layer with the stored pixels takes its path.
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/object_tree.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "layer/cg_record.h"
#include "layer/dirty_rect.h"
#include "layer/layer_save.h"
#include "vm/save_data.h"

int ReplaceLoadedLayer(ObjectNode* existing, const char* path, int32_t width, int32_t height,
                       const uint8_t* pixels) {
    size_t bytes = 0;
    if (!CgBufferBytes(width, height, bytes)) return -1;
    // The buffer is made first, so a failure leaves the old layer in place.
    auto* buffer = static_cast<uint8_t*>(std::malloc(bytes));
    if (!buffer) {
        ReportErrorCodeAt(104030, 1);
        return -1;
    }
    const size_t pixelBytes = static_cast<size_t>(width) * 4u * static_cast<size_t>(height);
    if (pixelBytes) std::memcpy(buffer, pixels, pixelBytes);
    std::memset(buffer + pixelBytes, 0, bytes - pixelBytes);
    if (existing) {
        MarkLayerDirty(existing);
        FreeLayerNode(existing);
    }
    ObjectNode* node = CreateNode(g_layerRoot, path, 0, 1);
    CGRecord* cg = node ? CreateNodeCG(node) : nullptr;
    if (!cg) {
        std::free(buffer);
        if (node) FreeLayerNode(node);
        return -1;
    }
    cg->mWidth = cg->mBufWidth = width;
    cg->mHeight = cg->mBufHeight = height;
    cg->mImage = buffer;
    cg->mPixels = buffer;
    // The new layer's own box is drawn too: it need not lie where the old one was.
    MarkLayerDirty(node);
    return 0;
}

void InstallLayerSaveHooks() { g_replaceLoadedLayer = ReplaceLoadedLayer; }

namespace {
const bool kHooksInstalled = (InstallLayerSaveHooks(), true);
}  // namespace
