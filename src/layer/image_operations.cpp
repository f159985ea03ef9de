#include "layer/image_operations.h"

#include "core/errors.h"
#include "layer/layer_order.h"
#include "vm/command_ids.h"
#include "vm/script_data.h"

namespace {

// A routine that is not built yet: the report names it, and the operation
// fails as after any reported error.
int NotBuilt(const char* routine) {
    ReportErrorAt(900050, 1, CommandName(kCmdCgOperate), routine);
    return -1;
}

int ResizeCGNotBuilt(ObjectNode*, ObjectNode*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, uint8_t,
                     uint8_t) {
    return NotBuilt("ResizeCG");
}
int RotateCGNotBuilt(ObjectNode*, ObjectNode*, int32_t, uint8_t, uint8_t) { return NotBuilt("RotateCG"); }
int RotateBilinearCGNotBuilt(ObjectNode*, ObjectNode*, int32_t, uint8_t) { return NotBuilt("RotateBilinearCG"); }
int ApplyFilterNotBuilt(int32_t, ObjectNode*, ObjectNode*, int32_t, int32_t, int32_t, int32_t, int64_t, int32_t,
                        uint8_t, uint8_t) {
    return NotBuilt("ApplyFilter");
}
int CompositeAlphaCGNotBuilt(ObjectNode*, ObjectNode*, int32_t, int32_t) { return NotBuilt("CompositeAlphaCG"); }
int CompositeScaledAlphaCGNotBuilt(ObjectNode*, ObjectNode*, int32_t, int32_t) {
    return NotBuilt("CompositeScaledAlphaCG");
}
int MixCGNotBuilt(ObjectNode*, ObjectNode*, ObjectNode*, int32_t, int32_t, int32_t) { return NotBuilt("MixCG"); }
int DiffMaskCGNotBuilt(ObjectNode*, ObjectNode*, int32_t, int32_t) { return NotBuilt("DiffMaskCG"); }
int EqualMaskCGNotBuilt(ObjectNode*, ObjectNode*, int32_t, int32_t) { return NotBuilt("EqualMaskCG"); }
int AutoCropCGNotBuilt(ObjectNode*, ObjectNode*, uint8_t, uint8_t, uint8_t) { return NotBuilt("AutoCropCG"); }
int ResizeCanvasCGNotBuilt(ObjectNode*, ObjectNode*, uint8_t, int32_t, int32_t, int32_t, int32_t) {
    return NotBuilt("ResizeCanvasCG");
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
    .mResizeCG = ResizeCGNotBuilt,
    .mRotateCG = RotateCGNotBuilt,
    .mRotateBilinearCG = RotateBilinearCGNotBuilt,
    .mApplyFilter = ApplyFilterNotBuilt,
    .mCompositeAlphaCG = CompositeAlphaCGNotBuilt,
    .mCompositeScaledAlphaCG = CompositeScaledAlphaCGNotBuilt,
    .mMixCG = MixCGNotBuilt,
    .mDiffMaskCG = DiffMaskCGNotBuilt,
    .mEqualMaskCG = EqualMaskCGNotBuilt,
    .mAutoCropCG = AutoCropCGNotBuilt,
    .mResizeCanvasCG = ResizeCanvasCGNotBuilt,
    .mSwapLayers = SwapLayers,
    .mPasteSprite = PasteSpriteGpuOff,
    .mCaptureLayerToCg = CaptureLayerToCgGpuOff,
    .mSetTextSlot = SetTextSlotNotBuilt,
    .mDrawText = DrawTextNotBuilt,
};

ImageOperations g_imageOps = kImageOperations;
