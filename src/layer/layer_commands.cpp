#include "layer/layer_commands.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/object_tree.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "layer/cg_record.h"
#include "layer/dirty_rect.h"
#include "layer/layer_buffer.h"
#include "layer/layer_hooks.h"
#include "layer/layer_order.h"
#include "vm/assign_ops.h"
#include "vm/command_args.h"
#include "vm/script_data.h"
#include "vm/variables.h"

std::string BuildLayerName(const char* name, bool numbered, int64_t number) {
    std::string result = name ? name : "";
    if (numbered) result += core::FormatString(".%lld", static_cast<long long>(number));
    return result;
}

int ResolveLayerPath(std::string& path, const char* name) {
    path.clear();
    return ResolveNodePath(path, name ? name : "", g_layerBasePath, false);
}

namespace {

// Parameter ids of command 1.
enum Param : uint8_t {
    kName = 0,
    kNumber = 1,
    kVisible = 2,
    kOpacity = 3,
    kX = 4,
    kY = 5,
    kPriority = 6,
    kSaturation = 7,
    kTone = 8,
    kWidth = 9,
    kHeight = 10,
    kTexMode = 24,
    kTextures = 25,
    kReadback = 26,
    kGpuPass = 27,
    kX100 = 28,
    kY100 = 29,
    kScaleX = 30,
    kScaleY = 31,
    kRotX = 32,
    kRotY = 33,
    kRotZ = 34,
    kPivotX = 35,
    kPivotY = 36,
    kEmoteX = 37,
    kEmoteY = 38,
    kSpareValue = 39,
    kSpareSaturation = 40,
    kSpareTone = 41,
    kSpareFlag = 42,
    kSubPath = 43,
    kFade = 44,
    kKeepBuffer = 45,
    kImage = 46,
    kShare = 47,
    kMask = 48,
    kProgress = 50,
    kRulePath = 51,
    kRuleNumber = 52,
    kVague = 53,
    kBlend = 54,
    kKey1 = 56,
    kKey2 = 57,
};

constexpr int64_t kMaxTone = 0x1000000;

int64_t WrapMul(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

// The state one run of the command carries from step to step.
struct CgCreate {
    const char* cmdName;
    std::string path;
    bool group = false;
    ObjectNode* node = nullptr;
    CGRecord* cg = nullptr;
    bool redraw = false;

    void Dirty() const { DirtyLayer(node); }

    // "op" settings: the assignment operator on the stored value.
    int64_t Op(uint8_t p, int64_t current) const { return ApplyAssignOp(ArgAssignOp(p), current, ArgInt(p)); }
    int64_t Clamped(uint8_t p, int64_t current, int64_t lo, int64_t hi) const {
        return ApplyAssignOpClamped(ArgAssignOp(p), current, ArgInt(p), lo, hi);
    }

    // Stores a value and sets the redraw flag when it changed.
    template <class Field>
    void Store(Field& field, int64_t value) {
        Field stored = static_cast<Field>(value);
        if (stored != field) redraw = true;
        field = stored;
    }
    template <class Field>
    void StoreOp(uint8_t p, Field& field) {
        if (ArgGiven(p)) Store(field, Op(p, field));
    }
    template <class Field>
    void StoreClamped(uint8_t p, Field& field, int64_t lo, int64_t hi) {
        if (ArgGiven(p)) Store(field, Clamped(p, field, lo, hi));
    }
    template <class Field>
    void StorePlain(uint8_t p, Field& field) {
        if (ArgGiven(p)) Store(field, ArgInt(p));
    }
};

// Copies a text into one of the record's path buffers, cut on a character
// boundary to fit.
void CopyPath(char (&out)[CG_NAME_MAX], const std::string& text) {
    size_t length = core::CharBoundaryBefore(text.c_str(), std::min(text.size(), CG_NAME_MAX - 1));
    std::memcpy(out, text.data(), length);
    out[length] = 0;
}

// A rotation is kept as a float; the operator works on its integer part.
void StoreRotation(CgCreate& c, uint8_t p, float& field) {
    if (!ArgGiven(p)) return;
    double whole = std::trunc(static_cast<double>(field));
    int64_t current = 0;
    if (std::isfinite(whole)) {
        // Beyond the 64-bit range the integer part is taken at its limit.
        current = whole >= 9.2e18 ? INT64_MAX : whole <= -9.2e18 ? INT64_MIN : static_cast<int64_t>(whole);
    }
    float value = static_cast<float>(c.Op(p, current));
    if (value != field) c.redraw = true;
    field = value;
}

// A new layer when none exists: 1 created, 0 nothing to do (the
// command ends with 0), -1 failure.
int CreateLayer(CgCreate& c, int64_t priority, bool priorityGiven) {
    const bool hasImage = ArgGiven(kImage);
    const bool hasShare = ArgGiven(kShare);
    if (c.group) {
        if (hasImage || hasShare) {
            ReportErrorAt(101280, 1, c.cmdName);
            return -1;
        }
        if (!ArgGiven(kWidth) || !ArgGiven(kHeight) || !priorityGiven) return 0;
        if (!CreateBlankCG(c.path.c_str(), ArgInt(kWidth), ArgInt(kHeight), priority, &c.node)) return -1;
        c.cg = static_cast<CGRecord*>(c.node->mPayload);
        return 1;
    }
    if (!hasImage && !hasShare) {
        if (g_optionFlags[1]) {
            ReportErrorAt(101230, 1, c.cmdName, c.path.c_str());
            return -1;
        }
        return 0;
    }
    if (!priorityGiven) {
        ReportErrorAt(100240, 1, c.cmdName);
        return -1;
    }
    // The layer to share is found before the node is made, so that a failure
    // leaves no node without a record.
    CGRecord* shared = nullptr;
    if (!hasImage) {
        const char* shareName = ArgText(kShare);
        if (shareName[0] == 0) return -1;
        std::string sharePath;
        if (ResolveLayerPath(sharePath, shareName) < 0) return -1;
        ObjectNode* source = FindNodeByPath(g_layerRoot, sharePath.c_str(), 0);
        if (!source) {
            ReportErrorAt(101250, 1, c.cmdName, sharePath.c_str());
            return -1;
        }
        shared = static_cast<CGRecord*>(source->mPayload);
        if (!shared) return -1;
    }
    c.node = CreateNode(g_layerRoot, c.path.c_str(), 0, priority);
    if (!c.node) return -1;
    if (hasImage) {
        c.cg = CreateNodeCG(c.node);
    } else if (ShareCGRecord(c.node, shared)) {
        c.cg = shared;
        // The shared image is on screen at once, not only once something
        // else redraws its place.
        c.redraw = true;
    }
    if (!c.cg) {
        FreeLayerNode(c.node);
        c.node = nullptr;
        return -1;
    }
    return 1;
}

// The mask layer's blue bytes become this layer's alpha bytes.
int ApplyMask(CgCreate& c) {
    const char* maskName = ArgText(kMask);
    if (!ArgGiven(kMask) || maskName[0] == 0) return 0;
    std::string maskPath;
    if (ResolveLayerPath(maskPath, maskName) < 0) return -1;
    ObjectNode* maskNode = FindNodeByPath(g_layerRoot, maskPath.c_str(), 0);
    CGRecord* mask = maskNode ? static_cast<CGRecord*>(maskNode->mPayload) : nullptr;
    if (!mask) return 0;
    if (mask->mWidth != c.cg->mWidth || mask->mHeight != c.cg->mHeight) {
        ShowMessageBox("", Sj(u8"レイヤ画像とマスクレイヤ画像のサイズが異なります。"));
        SetQuitFlag();
        return -1;
    }
    // Nothing to read from or write into: the step does nothing.
    if (!mask->mPixels || !c.cg->mImage || c.cg->mWidth <= 0 || c.cg->mHeight <= 0) return 0;
    // Into the image itself: the tone cache is derived from it again.
    size_t count = static_cast<size_t>(c.cg->mWidth) * static_cast<size_t>(c.cg->mHeight);
    for (size_t i = 0; i < count; ++i) c.cg->mImage[i * 4 + 3] = mask->mPixels[i * 4];
    DropToneCache(c.cg);
    c.cg->mAlpha = 1;
    return 0;
}

// A new width or height of a group gives it a new cleared
// image, recomposed from its children. The size is kept only once the
// buffer for it exists.
int ResizeGroup(CgCreate& c, bool width) {
    CGRecord* cg = c.cg;
    PropagateDirtyRect(c.node);
    const int64_t value = ArgInt(width ? kWidth : kHeight);
    const int64_t w = width ? value : cg->mWidth;
    const int64_t h = width ? cg->mHeight : value;
    if (w > 0 && h > 0) {
        if (!ReallocCGBuffer(cg->mImage, w, h)) return -1;
        DropToneCache(cg);
    } else if (w < 0 || h < 0 || w > CG_MAX_WIDTH || h > INT32_MAX) {
        // Refused like any other buffer size that cannot be.
        uint8_t* none = nullptr;
        ReallocCGBuffer(none, w, h);
        return -1;
    }
    if (width) {
        cg->mWidth = cg->mBufWidth = static_cast<int32_t>(value);
    } else {
        cg->mHeight = cg->mBufHeight = static_cast<int32_t>(value);
    }
    if (w > 0 && h > 0) {
        cg->mFullRedraw = 1;
        cg->mDirty = 1;
        cg->mDirtyRect = Rect64{0, 0, w - 1, h - 1};
        ClearCGPixels(cg->mImage, cg->mWidth, cg->mHeight);
        PropagateDirtyRect(c.node);
        if (g_composeGroupImage) g_composeGroupImage(c.node);
    }
    return 0;
}

// An image loaded by this command onto a canvas of w x h, opaque
// black where the image does not reach.
int PlaceOnCanvas(CgCreate& c) {
    if (!ArgGiven(kWidth) || !ArgGiven(kHeight)) {
        ReportErrorAt(100243, 1, c.cmdName);
        return -1;
    }
    const int64_t w = ArgInt(kWidth), h = ArgInt(kHeight);
    c.Dirty();
    uint8_t* canvas = nullptr;
    if (!ReallocCGBuffer(canvas, w, h)) return -1;
    CGRecord* cg = c.cg;
    const int32_t cw = static_cast<int32_t>(w), ch = static_cast<int32_t>(h);
    FillCGPixels(canvas, cw, ch, 0xFF000000u);
    if (cg->mImage && cg->mWidth > 0 && cg->mHeight > 0) {
        const int32_t cols = std::min(cw, cg->mWidth), rows = std::min(ch, cg->mHeight);
        for (int32_t y = 0; y < rows; ++y) {
            std::memcpy(canvas + static_cast<size_t>(y) * cw * 4, cg->mImage + static_cast<size_t>(y) * cg->mWidth * 4,
                        static_cast<size_t>(cols) * 4);
        }
    }
    FreeCGPixels(cg);
    cg->mImage = cg->mPixels = canvas;
    cg->mWidth = cg->mBufWidth = cw;
    cg->mHeight = cg->mBufHeight = ch;
    c.Dirty();
    return 0;
}

// The four position settings, each dirtying the old place first.
void StorePositions(CgCreate& c) {
    CGRecord* cg = c.cg;
    auto change = [&](int64_t& field, int64_t value) {
        if (value == field) return false;
        if (!g_renderToPresentTexture) c.Dirty();
        field = value;
        c.redraw = true;
        return true;
    };
    if (ArgGiven(kX) && change(cg->mX, c.Op(kX, cg->mX))) cg->mX100 = WrapMul(cg->mX, 100);
    if (ArgGiven(kX100) && change(cg->mX100, c.Op(kX100, cg->mX100))) cg->mX = cg->mX100 / 100;
    if (ArgGiven(kY)) {
        // The vertical position is a 32-bit value, and so is its product.
        const int32_t y = static_cast<int32_t>(c.Op(kY, cg->mY));
        if (change(cg->mY, y)) cg->mY100 = static_cast<int32_t>(static_cast<uint32_t>(y) * 100u);
    }
    if (ArgGiven(kY100) && change(cg->mY100, c.Op(kY100, cg->mY100))) cg->mY = cg->mY100 / 100;
}

}  // namespace

uint8_t CmdCgCreate() {
    if (!FetchCommandArgs(kCmdCgCreate)) return kHandlerStop;
    return RunCgCreate();
}

uint8_t RunCgCreate() {
    CgCreate c;
    c.cmdName = CommandName(kCmdCgCreate);
    if (!c.cmdName) c.cmdName = "";

    // The name, its path and the node.
    const bool numbered = ArgGiven(kNumber);
    const std::string name = BuildLayerName(ArgText(kName), numbered, ArgInt(kNumber));
    int64_t priority = numbered ? ArgInt(kNumber) : -1;
    // An explicit priority of -1 is a priority like any other.
    bool priorityGiven = numbered;
    const int resolved = ResolveLayerPath(c.path, name.c_str());
    if (resolved < 0) return kHandlerStop;
    c.group = resolved == 1 && !numbered;
    c.node = FindNodeByPath(g_layerRoot, c.path.c_str(), c.group ? 1 : 0);

    // The priority.
    if (ArgGiven(kPriority)) {
        priority = ApplyAssignOpFloor(ArgAssignOp(kPriority), c.node ? c.node->mPriority : 1, ArgInt(kPriority), 1);
        priorityGiven = true;
        if (c.node) c.redraw = SetLayerPriority(c.node, priority) != 0;
    }

    // Creation.
    if (!c.node) {
        int created = CreateLayer(c, priority, priorityGiven);
        if (created <= 0) return created < 0 ? kHandlerStop : kHandlerContinue;
    }
    c.cg = static_cast<CGRecord*>(c.node->mPayload);
    // A node without a record is no layer any setting could go to.
    if (!c.cg) return kHandlerStop;
    CGRecord* cg = c.cg;

    // The image.
    if (ArgGiven(kImage)) {
        if (c.group) {
            ReportErrorAt(101280, 1, c.cmdName);
            return kHandlerStop;
        }
        c.Dirty();
        if (LoadCGImage(cg, ArgText(kImage), c.cmdName) != 0) {
            SetQuitFlag();
            return kHandlerStop;
        }
        c.redraw = true;
    }

    // The mask.
    if (ApplyMask(c) != 0) return kHandlerStop;

    // The rule layer path.
    if (ArgGiven(kRulePath)) {
        CopyPath(cg->mRulePath, BuildLayerName(ArgText(kRulePath), ArgGiven(kRuleNumber), ArgInt(kRuleNumber)));
    }

    // Visibility and opacity, the old state dirtied first.
    if (ArgGiven(kVisible)) {
        const uint8_t visible = static_cast<uint8_t>(ArgInt(kVisible));
        if (visible != cg->mVisible) {
            c.Dirty();
            cg->mVisible = visible;
            c.redraw = true;
        }
    }
    if (ArgGiven(kOpacity)) {
        const int16_t opacity = static_cast<int16_t>(c.Clamped(kOpacity, cg->mOpacity, 0, 256));
        if (opacity != cg->mOpacity) {
            c.Dirty();
            cg->mOpacity = opacity;
            c.redraw = true;
        }
    }

    // Positions, then tone, then saturation.
    StorePositions(c);
    c.StoreClamped(kTone, cg->mTone, 0, kMaxTone);
    c.StoreClamped(kSaturation, cg->mSaturation, 0, 256);

    // Sizes.
    if (c.group) {
        if (ArgGiven(kWidth) && ResizeGroup(c, true) != 0) return kHandlerStop;
        if (ArgGiven(kHeight) && ResizeGroup(c, false) != 0) return kHandlerStop;
    } else if (ArgGiven(kWidth) || ArgGiven(kHeight)) {
        if (!ArgGiven(kImage)) {
            c.redraw = true;
        } else if (PlaceOnCanvas(c) != 0) {
            return kHandlerStop;
        }
    }

    // Progress, vague, blend.
    c.StoreClamped(kProgress, cg->mProgress, 0, 256);
    c.StorePlain(kVague, cg->mVague);
    c.StorePlain(kBlend, cg->mBlend);

    // Textures for the GPU path.
    const int texMode = ArgGiven(kTexMode) ? static_cast<int>(ArgInt(kTexMode) - 1) : 0;
    if (ArgGiven(kTextures) && ArgInt(kTextures) == 1 && g_gpuLayers) {
        if (cg->mTexState == 0) cg->mTexState = 1;
        if (!g_uploadCgTextures || g_uploadCgTextures(cg, texMode, 512, 256) != 0) return kHandlerStop;
        c.redraw = true;
    }

    // The read-back layer.
    if (ArgGiven(kReadback)) {
        if (ArgInt(kReadback) == 1) g_readbackLayer = c.node;
        else if (ArgInt(kReadback) == 0) g_readbackLayer = nullptr;
    }

    // The GPU drawing settings and the spare values.
    c.StoreOp(kScaleX, cg->mScaleX);
    c.StoreOp(kScaleY, cg->mScaleY);
    StoreRotation(c, kRotX, cg->mRotX);
    StoreRotation(c, kRotY, cg->mRotY);
    StoreRotation(c, kRotZ, cg->mRotZ);
    c.StoreOp(kPivotX, cg->mPivotX);
    c.StoreOp(kPivotY, cg->mPivotY);
    c.StoreOp(kEmoteX, cg->mEmoteX);
    c.StoreOp(kEmoteY, cg->mEmoteY);
    c.StoreOp(kSpareValue, cg->mSpareValue);
    c.StoreClamped(kSpareSaturation, cg->mSpareSaturation, 0, 256);
    c.StoreClamped(kSpareTone, cg->mSpareTone, 0, kMaxTone);
    c.StorePlain(kSpareFlag, cg->mSpareFlag);
    if (ArgGiven(kSubPath)) {
        CopyPath(cg->mSubPath, ArgText(kSubPath));
        c.redraw = true;
    }
    c.StoreClamped(kFade, cg->mFade, 0, 256);
    c.StoreClamped(kKeepBuffer, cg->mKeepBuffer, 0, 1);

    // One GPU frame pass.
    if (ArgGiven(kGpuPass) && g_gpuLayers) {
        if (g_drawFrameGpu) g_drawFrameGpu();
        c.redraw = true;
    }

    // The two script keys.
    if (ArgGiven(kKey1)) cg->mKey1 = c.Op(kKey1, cg->mKey1);
    if (ArgGiven(kKey2)) cg->mKey2 = c.Op(kKey2, cg->mKey2);

    // The new state.
    if (c.redraw) {
        g_gpuRedraw = 1;
        c.Dirty();
    }
    return kHandlerContinue;
}

uint8_t CmdCgOperate() {
    if (!FetchCommandArgs(kCmdCgOperate)) return kHandlerStop;
    return RunCgOperate();
}

uint8_t CmdCgDelete() {
    if (!FetchCommandArgs(kCmdCgDelete)) return kHandlerStop;
    return RunCgDelete();
}

uint8_t CmdCgQuery() {
    if (!FetchCommandArgs(kCmdCgQuery)) return kHandlerStop;
    return RunCgQuery();
}
