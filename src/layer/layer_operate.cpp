// The body of command 2: the source and target layers, the rectangle, the
// two computed values, and the operation the first operation parameter
// given chooses (its handler is in layer_commands.cpp).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "core/types/cg_record.h"
#include "core/types/command_args.h"
#include "core/types/object_node.h"
#include "layer/cg_record.h"
#include "layer/dirty_rect.h"
#include "layer/image_operations.h"
#include "layer/layer_buffer.h"
#include "layer/layer_commands.h"
#include "layer/layer_hooks.h"
#include "vm/command_args.h"
#include "vm/command_ids.h"
#include "vm/expression.h"
#include "vm/script_data.h"

namespace {

// Operand parameters.
constexpr uint8_t kSourceName = 0, kSourceNumber = 4;
constexpr uint8_t kTargetName[3] = {1, 2, 3}, kTargetNumber[3] = {5, 6, 7};
constexpr uint8_t kValueA = 9, kValueB = 10, kText = 11;
constexpr uint8_t kRect[4] = {12, 13, 14, 15};        // x0, y0, x1, y1 in pixels
constexpr uint8_t kNewWidth = 16, kNewHeight = 17;    // pixels
constexpr uint8_t kRect100[4] = {18, 19, 20, 21};     // hundredths
constexpr uint8_t kNewWidth100 = 22, kNewHeight100 = 23;
constexpr int32_t kMaxNewSize = 8192;

CGRecord* RecordOf(const ObjectNode* node) { return node ? static_cast<CGRecord*>(node->mPayload) : nullptr; }

const char* CmdName() { return CommandName(kCmdCgOperate); }
const char* ParamName(uint8_t param) { return CommandParamName(kCmdCgOperate, param); }

// A copy of a layer that is read while the same record is written: its own
// pixels, no attachments, on a node outside the tree.
struct Snapshot {
    CGRecord mRecord{};
    ObjectNode mNode{};
    Snapshot() = default;
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    ~Snapshot() {
        if (mRecord.mPixels != mRecord.mImage) std::free(mRecord.mPixels);
        std::free(mRecord.mImage);
    }
};

// One buffer's w x h pixels into a new buffer of the standard layout. False
// after the allocation's report.
bool CopyPixels(uint8_t*& out, const uint8_t* from, int32_t w, int32_t h) {
    out = nullptr;
    if (!from) return true;
    if (!ReallocCGBuffer(out, w, h)) return false;
    size_t bytes = 0;
    CgBufferBytes(w, h, bytes);
    const size_t image = static_cast<size_t>(w) * 4 * static_cast<size_t>(h);
    std::memcpy(out, from, image);
    std::memset(out + image, 0, bytes - image);
    return true;
}

bool TakeSnapshot(Snapshot& s, const ObjectNode* node) {
    const CGRecord* cg = RecordOf(node);
    s.mRecord = *cg;
    CGRecord& r = s.mRecord;
    r.mImage = r.mPixels = r.mToneCache = nullptr;
    r.mGifFrames = nullptr;
    r.mJpegFrames = nullptr;
    r.mEmote = nullptr;
    r.mTexState = 0;
    std::memset(r.mTiles, 0, sizeof r.mTiles);
    r.mRefCount = 1;
    const int32_t w = std::max(cg->mWidth, 0), h = std::max(cg->mHeight, 0);
    r.mBufWidth = w;
    r.mBufHeight = h;
    if (!CopyPixels(r.mImage, cg->mImage, w, h)) return false;
    if (cg->mPixels == cg->mImage) {
        r.mPixels = r.mImage;
    } else {
        if (!CopyPixels(r.mPixels, cg->mPixels, w, h)) return false;
        r.mToneCache = r.mPixels;
    }
    s.mNode = ObjectNode{};
    s.mNode.mPriority = node->mPriority;
    s.mNode.mPayload = &s.mRecord;
    return true;
}

// What the preparation leaves for the operation rows.
struct Operands {
    ObjectNode* mSource;
    ObjectNode* mTarget[3];
    uint8_t mTargetCount;             // n: 0 replaces the source's image
    int32_t mRect[4];                 // pixels: clamped to the image, or as given
                                      // for a geometric operation
    int32_t mRawRect[4];              // pixels as given
    int32_t mRect100[4];              // hundredths as given (only the resize, a
                                      // geometric operation, takes them)
    int32_t mNewWidth100, mNewHeight100;
    int64_t mValueA;
    int32_t mValueB;
};

bool RectGiven() {
    return ArgGiven(kRect[0]) || ArgGiven(kRect[1]) || ArgGiven(kRect[2]) || ArgGiven(kRect[3]);
}

uint8_t Low(int64_t v) { return static_cast<uint8_t>(v); }

// --- the operation rows ----------------------------------------------------------

struct OperateRow;
using OperateRun = int (*)(const OperateRow& row, const Operands& o);

// The checks made before a row runs; 0 in a field means none.
struct OperateRow {
    uint8_t mParam;
    OperateRun mRun;
    int32_t mCode;           // filter code, method base or swap mode
    bool mGeometric;         // the rectangle is passed as given
    bool mNewSize;           // the new size must be 1..8192 pixels
    bool mBoundA;            // value a must be in 0..mMaxA (as unsigned 32 bits)
    uint32_t mMaxA;
    int32_t mNoRectError;    // reported when a rectangle parameter is given
    int32_t mNeedTargetError;  // reported when no target is given
    uint8_t mWrites;         // which operand the row writes: 0 none, 1 target 1 (or the
                             // source without targets), 2 target 2
};

int RunResize(const OperateRow& row, const Operands& o) {
    const uint8_t method = static_cast<uint8_t>(row.mCode == 10 ? 10 : row.mCode + ArgInt(row.mParam));
    return g_imageOps.mResizeCG(o.mSource, o.mTarget[0], o.mRect100[0], o.mRect100[1], o.mRect100[2],
                                o.mRect100[3], o.mNewWidth100, o.mNewHeight100, o.mTargetCount, method);
}
int RunRotate(const OperateRow& row, const Operands& o) {
    const uint8_t method = static_cast<uint8_t>(row.mCode + ArgInt(row.mParam));
    return g_imageOps.mRotateCG(o.mSource, o.mTarget[0], static_cast<int32_t>(o.mValueA), o.mTargetCount, method);
}
int RunRotateBilinear(const OperateRow&, const Operands& o) {
    return g_imageOps.mRotateBilinearCG(o.mSource, o.mTarget[0], static_cast<int32_t>(o.mValueA), o.mTargetCount);
}
int Filter(const Operands& o, int32_t code, uint8_t mode) {
    return g_imageOps.mApplyFilter(code, o.mSource, o.mTarget[0], o.mRect[0], o.mRect[1], o.mRect[2], o.mRect[3],
                                   o.mValueA, o.mValueB, o.mTargetCount, mode);
}
int RunFilter(const OperateRow& row, const Operands& o) { return Filter(o, row.mCode, 0); }
// The fill: its mode is the row's; a value of 2 or more gives target 1 an
// alpha channel first.
int RunFill(const OperateRow& row, const Operands& o) {
    if (ArgInt(row.mParam) >= 2)
        if (CGRecord* t = RecordOf(o.mTarget[0])) t->mAlpha = 1;
    return Filter(o, 24, static_cast<uint8_t>(row.mCode));
}
int RunAlphaRamp(const OperateRow& row, const Operands& o) {
    if (CGRecord* t = RecordOf(o.mTarget[0])) t->mAlpha = 1;
    return Filter(o, 27, Low(ArgInt(row.mParam)));
}
int RunComposite(const OperateRow& row, const Operands& o) {
    auto routine = row.mCode == 0 ? g_imageOps.mCompositeAlphaCG
                   : row.mCode == 1 ? g_imageOps.mCompositeScaledAlphaCG
                   : row.mCode == 2 ? g_imageOps.mDiffMaskCG
                                    : g_imageOps.mEqualMaskCG;
    return routine(o.mSource, o.mTarget[0], o.mRect[0], o.mRect[1]);
}
// The mix writes into target 2; without one there is nowhere to put it.
int RunMix(const OperateRow&, const Operands& o) {
    if (!o.mTarget[1]) return 0;
    return g_imageOps.mMixCG(o.mSource, o.mTarget[0], o.mTarget[1], o.mRect[0], o.mRect[1],
                             static_cast<int32_t>(o.mValueA));
}
int RunNothing(const OperateRow&, const Operands&) { return 0; }
int RunAutoCrop(const OperateRow&, const Operands& o) {
    return g_imageOps.mAutoCropCG(o.mSource, o.mTarget[0], o.mTargetCount, Low(o.mValueA), Low(o.mValueB));
}
int RunCanvas(const OperateRow&, const Operands& o) {
    return g_imageOps.mResizeCanvasCG(o.mSource, o.mTarget[0], o.mTargetCount, o.mRect[0], o.mRect[2],
                                      o.mRect[1], o.mRect[3]);
}
int RunSwap(const OperateRow& row, const Operands& o) {
    return g_imageOps.mSwapLayers(o.mSource, o.mTarget[0], row.mCode);
}
int RunPasteSprite(const OperateRow&, const Operands& o) {
    g_imageOps.mPasteSprite(o.mSource, o.mTarget[0]);
    g_gpuRedraw = 1;
    return 0;
}
int RunCapture(const OperateRow&, const Operands& o) {
    g_imageOps.mCaptureLayerToCg(o.mSource, o.mTarget[0]);
    return 0;
}

constexpr uint8_t kSelectTextSlot = 63, kDrawText = 64;

constexpr OperateRow ResizeRow(uint8_t p, int32_t base) { return {p, RunResize, base, true, true, false, 0, 0, 0, 1}; }
constexpr OperateRow RotateRow(uint8_t p, OperateRun run) { return {p, run, 10, false, false, false, 0, 101282, 0, 1}; }
constexpr OperateRow FilterRow(uint8_t p, int32_t code, uint32_t maxA) {
    return {p, RunFilter, code, false, false, true, maxA, 0, 0, 1};
}
constexpr OperateRow AnyFilterRow(uint8_t p, int32_t code) { return {p, RunFilter, code, false, false, false, 0, 0, 0, 1}; }
constexpr OperateRow CombineRow(uint8_t p, OperateRun run, int32_t code, uint8_t writes = 1) {
    return {p, run, code, true, false, false, 0, 0, 101298, writes};
}

// In the order in which they are looked for: the first one given runs
// (the text rows run and let the search go on).
constexpr OperateRow kOperateRows[] = {
    ResizeRow(24, 10),
    ResizeRow(25, 20),
    ResizeRow(26, 30),
    ResizeRow(27, 40),
    ResizeRow(28, 50),
    RotateRow(29, RunRotate),
    RotateRow(30, RunRotateBilinear),
    FilterRow(31, 30, 256),        // saturation
    FilterRow(32, 12, 0xFFFFFF),   // tone
    FilterRow(33, 39, 0xFFFFFF),   // sepia
    FilterRow(42, 1, 256),         // brightness
    FilterRow(43, 19, 256),        // threshold
    FilterRow(44, 38, 1),          // flip
    FilterRow(45, 11, 1),          // mirror
    {46, RunFilter, 20, false, false, true, 256, 101283, 0, 1},  // mosaic
    FilterRow(47, 2, 256),
    FilterRow(48, 3, 256),
    FilterRow(49, 4, 256),
    FilterRow(50, 5, 256),
    FilterRow(51, 6, 256),
    FilterRow(52, 7, 256),
    {53, RunFilter, 10, false, false, true, 256, 101284, 0, 1},  // scatter
    AnyFilterRow(54, 21),          // waves
    AnyFilterRow(55, 22),
    AnyFilterRow(56, 23),
    AnyFilterRow(62, 40),          // swirl
    FilterRow(57, 28, 1),          // negative
    {58, RunFill, 1, false, false, false, 0, 0, 0, 1},
    {59, RunFill, 2, false, false, false, 0, 0, 0, 1},
    {60, RunFill, 3, false, false, false, 0, 0, 0, 1},
    {61, RunAlphaRamp, 27, false, false, false, 0, 0, 0, 1},
    {kSelectTextSlot, nullptr, 0, false, false, false, 0, 0, 0, 0},
    {kDrawText, nullptr, 0, false, false, false, 0, 0, 0, 0},
    CombineRow(34, RunComposite, 0),
    CombineRow(35, RunComposite, 1),
    CombineRow(36, RunMix, 0, 2),
    CombineRow(37, RunNothing, 0, 0),
    CombineRow(38, RunComposite, 2),
    CombineRow(39, RunComposite, 3),
    {40, RunAutoCrop, 0, false, false, true, 15, 0, 0, 1},
    {41, RunCanvas, 0, true, false, false, 0, 0, 0, 1},
    {65, RunFilter, 8, false, false, false, 0, 0, 101296, 1},   // rectangle copies
    {66, RunFilter, 9, false, false, false, 0, 0, 101296, 1},
    {67, RunSwap, 1, false, false, false, 0, 101281, 101297, 0},
    {68, RunSwap, 2, false, false, false, 0, 101281, 101297, 0},
    {69, RunPasteSprite, 0, false, false, false, 0, 0, 0, 0},
    {70, RunCapture, 0, false, false, false, 0, 0, 0, 0},
};

// The checks of a row; false after the report.
bool PassesChecks(const OperateRow& row, const Operands& o) {
    const char* cmd = CmdName();
    if (row.mNewSize) {
        const int64_t w = o.mNewWidth100 / 100, h = o.mNewHeight100 / 100;
        if (w < 1 || w > kMaxNewSize) {
            ReportErrorAt(101000, 1, cmd, ParamName(kNewWidth), w, int64_t{1}, int64_t{kMaxNewSize});
            return false;
        }
        if (h < 1 || h > kMaxNewSize) {
            ReportErrorAt(101000, 1, cmd, ParamName(kNewHeight), h, int64_t{1}, int64_t{kMaxNewSize});
            return false;
        }
    }
    if (row.mBoundA && static_cast<uint32_t>(o.mValueA) > row.mMaxA) {
        ReportErrorAt(101000, 1, cmd, ParamName(kValueA), o.mValueA, int64_t{0}, int64_t{row.mMaxA});
        return false;
    }
    if (row.mNoRectError && RectGiven()) {
        ReportErrorAt(row.mNoRectError, 1, cmd, ParamName(row.mParam));
        return false;
    }
    if (row.mNeedTargetError && o.mTargetCount == 0) {
        ReportErrorAt(row.mNeedTargetError, 1, cmd, ParamName(row.mParam));
        return false;
    }
    return true;
}

// Runs a row. A source that is also the record written is read from a copy
// taken first, so nothing reads what the operation is writing; the record
// written loses its tone copy before, so it is written in its own image and
// the next composition tones what was written.
int RunRow(const OperateRow& row, Operands o) {
    ObjectNode* written = nullptr;
    if (row.mWrites == 1) written = o.mTargetCount ? o.mTarget[0] : o.mSource;
    if (row.mWrites == 2) written = o.mTarget[1];
    CGRecord* out = RecordOf(written);
    Snapshot first, second;
    if (out && o.mTargetCount) {
        if (RecordOf(o.mSource) == out) {
            if (!TakeSnapshot(first, o.mSource)) return -1;
            o.mSource = &first.mNode;
        }
        if (row.mWrites == 2 && RecordOf(o.mTarget[0]) == out) {
            if (!TakeSnapshot(second, o.mTarget[0])) return -1;
            o.mTarget[0] = &second.mNode;
        }
    }
    if (out) DropToneCache(out);
    if (row.mGeometric) std::copy(std::begin(o.mRawRect), std::end(o.mRawRect), o.mRect);
    return row.mRun(row, o);
}

// A given coordinate cut to 32 bits and clamped to 0..hi (0 when hi < 0).
int32_t ClampCoord(int64_t value, int64_t hi) {
    int64_t v = static_cast<int32_t>(value);
    v = std::min(v, hi);
    return static_cast<int32_t>(std::max<int64_t>(v, 0));
}

// The value of a raw parameter by its own type code; 0 when absent.
int64_t EvalRaw(uint8_t param) {
    uint32_t length = 0;
    const uint8_t* code = ArgRaw(param, &length);
    if (!code) return 0;
    return EvalIntOfType(g_argType[ArgSlotOf(param)], code, length);
}

// A path that ends in "/" names a group (the name "" resolves to the base
// group itself).
bool NamesGroup(int kind, const std::string& path) { return kind == 1 || (!path.empty() && path.back() == '/'); }

// Finds or makes target k (0-2); null after a report.
ObjectNode* PrepareTarget(int k) {
    std::string path;
    const std::string name = BuildLayerName(ArgText(kTargetName[k]), ArgGiven(kTargetNumber[k]), ArgInt(kTargetNumber[k]));
    const int kind = ResolveLayerPath(path, name.c_str());
    if (kind < 0) return nullptr;
    // A group cannot take an image. This also refuses a gap in the target
    // names: the missing name is empty.
    if (NamesGroup(kind, path)) {
        ReportErrorAt(101291, 1, CmdName(), path.c_str());
        return nullptr;
    }
    ObjectNode* node = FindNodeByPath(g_layerRoot, path.c_str(), 0);
    if (!node) {
        node = CreateNode(g_layerRoot, path.c_str(), 0, 1);
        if (!node) return nullptr;
    }
    if (!RecordOf(node) && !CreateNodeCG(node)) {
        FreeLayerNode(node);
        return nullptr;
    }
    MarkLayerDirty(node);
    return node;
}

}  // namespace

uint8_t RunCgOperate() {
    Operands o{};
    // The source; a missing one means nothing happens.
    std::string path;
    const std::string name = BuildLayerName(ArgText(kSourceName), ArgGiven(kSourceNumber), ArgInt(kSourceNumber));
    const int kind = ResolveLayerPath(path, name.c_str());
    if (kind < 0) return kHandlerStop;
    o.mSource = FindNodeByPath(g_layerRoot, path.c_str(), NamesGroup(kind, path) ? 1 : 0);
    CGRecord* src = RecordOf(o.mSource);
    if (!src) return kHandlerContinue;

    // A group works on its current picture.
    if (o.mSource->mIsGroup) {
        src->mFullRedraw = 1;
        src->mDirty = 1;
        src->mDirtyRect = Rect64{0, 0, int64_t{src->mWidth} - 1, int64_t{src->mHeight} - 1};
        if (g_composeGroupImage && g_composeGroupImage(o.mSource) < 0) return kHandlerStop;
    }

    o.mTargetCount = ArgGiven(kTargetName[2]) ? 3 : ArgGiven(kTargetName[1]) ? 2 : ArgGiven(kTargetName[0]) ? 1 : 0;
    for (int k = 0; k < o.mTargetCount; ++k) {
        o.mTarget[k] = PrepareTarget(k);
        if (!o.mTarget[k]) return kHandlerStop;
    }

    // The rectangle over the image (its rows are mWidth pixels long, whatever
    // the buffer was made for).
    const int64_t w = src->mWidth, h = src->mHeight;
    const int64_t defaults[4] = {0, 0, w - 1, h - 1};
    const int64_t highs[4] = {w - 1, h - 1, w - 1, h - 1};
    for (int i = 0; i < 4; ++i) {
        const bool given = ArgGiven(kRect[i]);
        o.mRawRect[i] = static_cast<int32_t>(given ? ArgInt(kRect[i]) : defaults[i]);
        o.mRect[i] = given ? ClampCoord(ArgInt(kRect[i]), highs[i]) : static_cast<int32_t>(defaults[i]);
    }
    for (int i = 0; i < 4; ++i) {
        const bool given = ArgGiven(kRect100[i]);
        o.mRect100[i] = static_cast<int32_t>(given ? ArgInt(kRect100[i]) : static_cast<int64_t>(o.mRawRect[i]) * 100);
    }
    o.mNewWidth100 = static_cast<int32_t>(ArgGiven(kNewWidth100) ? ArgInt(kNewWidth100) : ArgInt(kNewWidth) * 100);
    o.mNewHeight100 = static_cast<int32_t>(ArgGiven(kNewHeight100) ? ArgInt(kNewHeight100) : ArgInt(kNewHeight) * 100);

    o.mValueA = EvalRaw(kValueA);
    o.mValueB = static_cast<int32_t>(EvalRaw(kValueB));

    for (const OperateRow& row : kOperateRows) {
        if (!ArgGiven(row.mParam)) continue;
        if (row.mParam == kSelectTextSlot) {
            g_imageOps.mSetTextSlot(static_cast<int32_t>(ArgInt(kSelectTextSlot)));
            continue;
        }
        if (row.mParam == kDrawText) {
            if (!ArgGiven(kText)) return kHandlerStop;
            DropToneCache(src);
            g_imageOps.mDrawText(o.mSource, ArgText(kText), o.mRect[0], o.mRect[1], o.mValueA);
            if (QuitRequested()) return kHandlerStop;
            continue;
        }
        if (!PassesChecks(row, o)) return kHandlerStop;
        return RunRow(row, o) < 0 ? kHandlerStop : kHandlerContinue;
    }
    g_imageOps.mSetTextSlot(0);
    return kHandlerContinue;
}
