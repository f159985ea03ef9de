#include "layer/image_operations.h"

#include "core/errors.h"
#include "layer/layer_order.h"
#include "layer/transforms.h"
#include "vm/command_ids.h"
#include "vm/script_data.h"

namespace {

// A routine that is not built yet: the report names it, and the operation
// fails as after any reported error.
int NotBuilt(const char* routine) {
    ReportErrorAt(900050, 1, CommandName(kCmdCgOperate), routine);
    return -1;
}

int ApplyFilterNotBuilt(int32_t, ObjectNode*, ObjectNode*, int32_t, int32_t, int32_t, int32_t, int64_t, int32_t,
                        uint8_t, uint8_t) {
    return NotBuilt("ApplyFilter");
}
int64_t DrawTextNotBuilt(ObjectNode*, const char*, int64_t x, int64_t, int64_t) {
    NotBuilt("DrawTextIntoLayer");
    return x;
}
// Without text slots there is nothing to select; every command 2 without an
// operation selects slot 0, so this stays quiet.
int SetTextSlotNotBuilt(int32_t) { return 0; }
// The GPU path is never on here (it needs the animation-player driver): the
// texture operations have no tiles to work on and change nothing.
int PasteSpriteGpuOff(ObjectNode*, ObjectNode*) { return 0; }
int CaptureLayerToCgGpuOff(ObjectNode*, ObjectNode*) { return 0; }

}  // namespace

const ImageOperations kImageOperations = {
    .mResizeCG = ResizeCG,
    .mRotateCG = RotateCG,
    .mRotateBilinearCG = RotateBilinearCG,
    .mApplyFilter = ApplyFilterNotBuilt,
    .mCompositeAlphaCG = CompositeAlphaCG,
    .mCompositeScaledAlphaCG = CompositeScaledAlphaCG,
    .mMixCG = MixCG,
    .mDiffMaskCG = DiffMaskCG,
    .mEqualMaskCG = EqualMaskCG,
    .mAutoCropCG = AutoCropCG,
    .mResizeCanvasCG = ResizeCanvasCG,
    .mSwapLayers = SwapLayers,
    .mPasteSprite = PasteSpriteGpuOff,
    .mCaptureLayerToCg = CaptureLayerToCgGpuOff,
    .mSetTextSlot = SetTextSlotNotBuilt,
    .mDrawText = DrawTextNotBuilt,
};

ImageOperations g_imageOps = kImageOperations;
