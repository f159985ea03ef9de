#include "layer/image_operations.h"

#include "layer/filters.h"
#include "layer/layer_order.h"
#include "layer/text_draw.h"
#include "layer/text_slots.h"
#include "layer/transforms.h"

namespace {

// The GPU path is never on here (it needs the animation-player driver): the
// texture operations have no tiles to work on and change nothing.
int PasteSpriteGpuOff(ObjectNode*, ObjectNode*) { return 0; }
int CaptureLayerToCgGpuOff(ObjectNode*, ObjectNode*) { return 0; }

}  // namespace

const ImageOperations kImageOperations = {
    .mResizeCG = ResizeCG,
    .mRotateCG = RotateCG,
    .mRotateBilinearCG = RotateBilinearCG,
    .mApplyFilter = ApplyFilter,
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
