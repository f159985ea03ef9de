// The bodies of commands 3 and 4 (their handlers are in layer_commands.cpp).
#include "layer/layer_commands.h"

#include <algorithm>
#include <string>

#include "core/errors.h"
#include "core/object_tree.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "core/types/var_record.h"
#include "core/types/window_record.h"
#include "layer/cg_record.h"
#include "layer/dirty_rect.h"
#include "layer/layer_hooks.h"
#include "vm/command_args.h"
#include "vm/command_ids.h"
#include "vm/script_data.h"
#include "vm/variables.h"

namespace {

// Parameter ids shared by both commands.
constexpr uint8_t kName = 0, kNumber = 1;
// Command 4: the receiving variable and the operands of some selectors.
constexpr uint8_t kTarget = 33, kChildIndex = 32, kPosX = 34, kPosY = 35;
constexpr uint8_t kKey1 = 26, kKey2 = 27, kSearch = 28;
constexpr uint8_t kOwnPixel = 24;

CGRecord* RecordOf(const ObjectNode* node) { return node ? static_cast<CGRecord*>(node->mPayload) : nullptr; }

// The layer both commands name: `name` or `name.N`, a group when the path
// ends in "/". False when the path was refused (reported).
bool FindNamedLayer(ObjectNode** node) {
    *node = nullptr;
    std::string path;
    const std::string name = BuildLayerName(ArgText(kName), ArgGiven(kNumber), ArgInt(kNumber));
    const int kind = ResolveLayerPath(path, name.c_str());
    if (kind < 0) return false;
    *node = FindNodeByPath(g_layerRoot, path.c_str(), kind == 1 ? 1 : 0);
    return true;
}

// --- what a selector answers -----------------------------------------------------

enum class Answer : uint8_t { kNumber, kText, kSkip, kFail };
struct Result {
    Answer mKind;
    int64_t mNumber;
    const char* mText;
};
constexpr Result Number(int64_t v) { return Result{Answer::kNumber, v, nullptr}; }
constexpr Result Skip() { return Result{Answer::kSkip, 0, nullptr}; }

struct Query {
    ObjectNode* mNode;
    CGRecord* mCg;
    uint8_t mSelector;
};

// The n-th child from the top (the last child is 1); null outside 1..count.
ObjectNode* ChildFromTop(const ObjectNode* group, int64_t n) {
    const int64_t count = group->mListCount;
    if (n < 1 || n > count) return nullptr;
    return GetNthChild(const_cast<ObjectNode*>(group), count - n + 1);
}

Result ChildName(const Query& q) {
    if (!q.mNode->mIsGroup) return Skip();
    const ObjectNode* child = ChildFromTop(q.mNode, ArgInt(kChildIndex));
    if (!child) return Skip();
    return Result{Answer::kText, 0, child->mName ? child->mName : ""};
}

Result ChildIsGroup(const Query& q) {
    if (!q.mNode->mIsGroup) return Skip();
    const ObjectNode* child = ChildFromTop(q.mNode, ArgInt(kChildIndex));
    if (!child) return Skip();
    return Number(child->mIsGroup ? 1 : 0);
}

Result ChildCount(const Query& q) {
    if (!q.mNode->mIsGroup) return Skip();
    return Number(q.mNode->mListCount);
}

// The first child from position s on whose keys match the keys given.
Result KeySearch(const Query& q) {
    if (!q.mNode->mIsGroup) return Skip();
    const bool byKey1 = ArgGiven(kKey1), byKey2 = ArgGiven(kKey2);
    if (!byKey1 && !byKey2) return Number(0);
    // Position 0 (no start given) holds no child: the walk begins at 1.
    int64_t i = ArgGiven(kChildIndex) ? std::max<int64_t>(ArgInt(kChildIndex), 1) : 1;
    // One walk down from the top child, not a lookup per position.
    for (const ObjectNode* child = ChildFromTop(q.mNode, i); child; child = child->mPrev, ++i) {
        const CGRecord* c = RecordOf(child);
        if (!c) continue;
        if (byKey1 && c->mKey1 != ArgInt(kKey1)) continue;
        if (byKey2 && c->mKey2 != ArgInt(kKey2)) continue;
        return Number(i);
    }
    return Number(-1);
}

// The layer's pixel under a window position (the mouse's when a coordinate
// is not given), -1 outside the window, the layer or its pixels.
Result WindowPixel(const Query& q) {
    const int window = static_cast<int>(std::clamp<int64_t>(ArgInt(q.mSelector), 0, kWindowCount - 1));
    const WindowRecord* w = g_windowRecord ? g_windowRecord(window) : nullptr;
    if (!w) return Number(-1);
    const int64_t x = ArgGiven(kPosX) ? ArgInt(kPosX) : w->mMouseX;
    const int64_t y = ArgGiven(kPosY) ? ArgInt(kPosY) : w->mMouseY;
    if (x < 0 || y < 0 || x >= w->mGameWidth || y >= w->mGameHeight) return Number(-1);
    // The layer's box in window coordinates: its position plus those of its
    // named ancestors, each taken as 32 bits.
    int64_t left = 0, top = 0;
    for (const ObjectNode* n = q.mNode; n && n->mName; n = n->mParent) {
        const CGRecord* c = RecordOf(n);
        if (!c) continue;
        left += static_cast<int32_t>(c->mX);
        top += static_cast<int32_t>(c->mY);
    }
    uint32_t word = 0;
    if (!CgPixelAt(q.mCg, x - left, y - top, &word)) return Number(-1);
    switch (q.mSelector) {
        case 21: return Number(word & 0xFFFFFFu);
        case 22: return Number(word >> 24);
        default: return Number(static_cast<int32_t>(word));
    }
}

Result OwnPixel(const Query& q) {
    if (!ArgGiven(kPosX) || !ArgGiven(kPosY)) {
        ReportErrorAt(101295, 1, CommandName(kCmdCgQuery), CommandParamName(kCmdCgQuery, kOwnPixel));
        return Result{Answer::kFail, 0, nullptr};
    }
    uint32_t word = 0;
    if (!CgPixelAt(q.mCg, ArgInt(kPosX), ArgInt(kPosY), &word)) return Number(-1);
    return Number(word & 0xFFFFFFu);
}

// An edge of the box of pixels whose alpha is above the threshold.
Result AlphaBox(const Query& q) {
    const int64_t edge = ArgInt(kPosX);
    if (edge < 1 || edge > 4) return Number(0);
    const CGRecord* cg = q.mCg;
    if (!CgHasPixels(cg) || cg->mWidth <= 0 || cg->mHeight <= 0) return Number(-1);
    const int64_t threshold = ArgInt(kPosY);
    int64_t top = -1, bottom = -1, left = cg->mWidth, right = -1;
    for (int32_t y = 0; y < cg->mHeight; ++y) {
        const uint8_t* row = cg->mPixels + static_cast<size_t>(y) * static_cast<size_t>(cg->mWidth) * 4;
        for (int32_t x = 0; x < cg->mWidth; ++x) {
            if (row[x * 4 + 3] <= threshold) continue;
            if (top < 0) top = y;
            bottom = y;
            left = std::min<int64_t>(left, x);
            right = std::max<int64_t>(right, x);
        }
    }
    if (top < 0) return Number(-1);
    switch (edge) {
        case 1: return Number(top);
        case 2: return Number(bottom);
        case 3: return Number(left);
        default: return Number(right);
    }
}

using SelectorRead = Result (*)(const Query& q);
struct SelectorRow {
    uint8_t mSelector;
    SelectorRead mRead;
};

// The first selector given, in this order, decides the answer.
constexpr SelectorRow kSelectors[] = {
    {2, [](const Query&) { return Number(1); }},
    {3, [](const Query& q) { return Number(q.mCg->mVisible); }},
    {4, [](const Query& q) { return Number(q.mCg->mOpacity); }},
    {9, [](const Query& q) { return Number(q.mCg->mProgress); }},
    {10, [](const Query& q) { return Result{Answer::kText, 0, q.mCg->mRulePath}; }},
    {11, [](const Query& q) { return Number(q.mCg->mVague); }},
    {5, [](const Query& q) { return Number(q.mCg->mX); }},
    {6, [](const Query& q) { return Number(q.mCg->mY); }},
    {7, [](const Query& q) { return Number(q.mNode->mPriority); }},
    {12, [](const Query& q) { return Number(q.mCg->mBlend); }},
    {13, [](const Query& q) { return Number(q.mCg->mWidth); }},
    {14, [](const Query& q) { return Number(q.mCg->mHeight); }},
    {15, [](const Query& q) { return Number(q.mCg->mScaleX); }},
    {16, [](const Query& q) { return Number(q.mCg->mScaleY); }},
    {17, [](const Query& q) { return Number(q.mCg->mEmoteX); }},
    {18, [](const Query& q) { return Number(q.mCg->mEmoteY); }},
    {19, [](const Query& q) { return Number(q.mCg->mSpareValue); }},
    {20, [](const Query& q) { return Number(q.mCg->mTexState); }},
    {kSearch, KeySearch},
    {kKey1, [](const Query& q) { return Number(q.mCg->mKey1); }},
    {kKey2, [](const Query& q) { return Number(q.mCg->mKey2); }},
    {29, ChildCount},
    {30, ChildName},
    {31, ChildIsGroup},
    {21, WindowPixel},
    {22, WindowPixel},
    {23, WindowPixel},
    {kOwnPixel, OwnPixel},
    {25, AlphaBox},
};

Result AnswerQuery(const Query& base) {
    for (const SelectorRow& row : kSelectors) {
        if (!ArgGiven(row.mSelector)) continue;
        Query q = base;
        q.mSelector = row.mSelector;
        Result r = row.mRead(q);
        if (r.mKind != Answer::kSkip) return r;
    }
    return Number(0);
}

// A number into a number variable, a text into a text variable; a type
// mismatch is reported by the store.
bool Store(const ArgTarget& t, const Result& r) {
    if (r.mKind == Answer::kText) return SetVarElementString(t.mId, t.mElement, r.mText) == 0;
    return SetVarElementNumber(t.mId, t.mElement, r.mNumber) == 0;
}

}  // namespace

uint8_t RunCgDelete() {
    ObjectNode* node = nullptr;
    if (!FindNamedLayer(&node)) return kHandlerStop;
    if (!RecordOf(node)) return kHandlerContinue;
    // Its whole area is redrawn by the groups above it.
    MarkLayerDirty(node);
    if (node->mIsGroup) DeleteLayerTree(node);
    else FreeLayerNode(node);
    return kHandlerContinue;
}

uint8_t RunCgQuery() {
    ObjectNode* node = nullptr;
    if (!FindNamedLayer(&node)) return kHandlerStop;
    ArgTarget target{};
    // Without a variable to receive it there is nothing to answer.
    if (!ArgVarTarget(kTarget, &target)) return kHandlerContinue;
    CGRecord* cg = RecordOf(node);
    if (!cg) {
        // No layer: the variable's own kind of nothing.
        const VarRecord* v = FindVar(target.mId);
        Result none = v && v->mType == kVarText ? Result{Answer::kText, 0, ""} : Number(0);
        return Store(target, none) ? kHandlerContinue : kHandlerStop;
    }
    const Result r = AnswerQuery(Query{node, cg, 0});
    if (r.mKind == Answer::kFail) return kHandlerStop;
    return Store(target, r) ? kHandlerContinue : kHandlerStop;
}
