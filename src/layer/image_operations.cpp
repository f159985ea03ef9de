#include "layer/image_operations.h"

#include "core/errors.h"
#include "layer/layer_order.h"
#include "layer/text_draw.h"
#include "layer/text_slots.h"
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
    .mSetTextSlot = SetCurrentFontSlot,
    .mDrawText = DrawTextIntoLayer,
};

ImageOperations g_imageOps = kImageOperations;
