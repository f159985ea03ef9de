/*
 * Tracks which part of each group's image is out of date, as inclusive boxes in that group's own
 * pixels. Marking starts at a layer or group and follows mParent, adding a node's position to turn
 * its box into the parent's pixels, while MergeDirtyRect clips the box and folds it into
 * mDirtyRect. UnionDirtyRect adds mDirtyRect to mUpdateRect, and ResetDirtyRects returns the
 * records to a state where the next merge starts afresh.
 */
#include "layer/dirty_rect.h"

#include <algorithm>

#include "core/object_tree.h"
#include "core/types/object_node.h"
#include "layer/layer_hooks.h"

namespace {

CGRecord* RecordOf(const ObjectNode* node) { return node ? static_cast<CGRecord*>(node->mPayload) : nullptr; }

// Script positions may be anything; keep the sums defined.
int64_t WrapAdd(int64_t a, int64_t b) {
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

void MoveRect(Rect64& r, int64_t dx, int64_t dy) {
    r.x0 = WrapAdd(r.x0, dx);
    r.x1 = WrapAdd(r.x1, dx);
    r.y0 = WrapAdd(r.y0, dy);
    r.y1 = WrapAdd(r.y1, dy);
}

Rect64 BoxOf(const CGRecord* cg) {
    return Rect64{cg->mX, cg->mY, WrapAdd(cg->mX, int64_t{cg->mWidth} - 1), WrapAdd(cg->mY, int64_t{cg->mHeight} - 1)};
}

// Recursion runs even below a group without a record. mDirtyRect keeps its old corners, since
// mStartCount 0 makes the next merge overwrite them.
void ResetGroups(ObjectNode* node) {
    for (; node; node = node->mNext) {
        if (!node->mIsGroup) continue;
        if (CGRecord* cg = RecordOf(node)) {
            cg->mStartCount = 0;
            cg->mChanged = 0;
            cg->mDirty = 0;
            cg->mUpdateRect = kEmptyUpdateRect;
        }
        ResetGroups(node->mFirstChild);
    }
}

}  // namespace

int MergeDirtyRect(ObjectNode* group, Rect64& r) {
    CGRecord* g = RecordOf(group);
    if (!g) return -1;
    const int64_t w = g->mWidth, h = g->mHeight;
    // Clipping r in place means callers carry upward only what shows in this group: at width 64, x
    // 10..109 becomes 10..63, and a box starting at 64 is refused. With a zero width or height the
    // box is taken unclipped.
    if (w != 0 && h != 0) {
        if (r.x0 >= w || r.y0 >= h || r.x1 < 0 || r.y1 < 0) {
            r = kOutsideRect;
            return -1;
        }
        r.x0 = std::max<int64_t>(r.x0, 0);
        r.y0 = std::max<int64_t>(r.y0, 0);
        r.x1 = std::min<int64_t>(r.x1, w - 1);
        r.y1 = std::min<int64_t>(r.y1, h - 1);
    }
    g->mChanged = 1;
    if (g->mStartCount == 0) {
        g->mDirtyRect = r;
        g->mDirty = 1;
        // A rectangle is only grown while mDirty is 1; otherwise its corners are stale and r
        // replaces them.
        g->mStartCount = 1;
    } else if (g->mDirty == 1) {
        Rect64& d = g->mDirtyRect;
        d.x0 = std::min(d.x0, r.x0);
        d.y0 = std::min(d.y0, r.y0);
        d.x1 = std::max(d.x1, r.x1);
        d.y1 = std::max(d.y1, r.y1);
    } else {
        g->mDirtyRect = r;
        g->mDirty = 1;
        g->mStartCount++;
    }
    return 0;
}

int MarkLayerDirty(ObjectNode* layer) {
    CGRecord* cg = RecordOf(layer);
    if (!cg) return -1;
    Rect64 r{0, 0, int64_t{cg->mWidth} - 1, int64_t{cg->mHeight} - 1};
    // r starts in the layer's own pixels, so each pass moves it before merging: a 100 wide layer
    // at x 10 covers 10..109 in its parent.
    for (ObjectNode* node = layer; node->mParent && node->mParent != g_layerRoot; node = node->mParent) {
        CGRecord* own = RecordOf(node);
        // A node without a record has no place to carry the rectangle from.
        if (!own || !RecordOf(node->mParent)) break;
        MoveRect(r, own->mX, own->mY);
        // Once outside a group nothing of it reaches the groups above.
        if (MergeDirtyRect(node->mParent, r) < 0) break;
    }
    return 0;
}

int MarkVisibleLeavesDirty(ObjectNode* group) {
    if (!group) return -1;
    for (ObjectNode* child = group->mFirstChild; child; child = child->mNext) {
        CGRecord* c = RecordOf(child);
        if (child->mIsGroup) {
            // The sub-group must be finished first, because its mDirtyRect is read just below.
            MarkVisibleLeavesDirty(child);
            // What moved inside a sub-group is on screen here as well.
            if (c && c->mDirty) {
                Rect64 r = c->mDirtyRect;
                MoveRect(r, c->mX, c->mY);
                MergeDirtyRect(group, r);
            }
            continue;
        }
        if (!c) continue;
        // A leaf with a rule image at progress 0 draws nothing yet, so it adds no area.
        bool ruleHidden = c->mRulePath[0] != 0 && c->mProgress == 0;
        if (c->mVisible && c->mOpacity > 0 && !ruleHidden && c->mTexState == 0) {
            Rect64 r = BoxOf(c);
            MergeDirtyRect(group, r);
        }
    }
    return 0;
}

int PropagateDirtyRect(ObjectNode* group) {
    CGRecord* g = RecordOf(group);
    if (!g) return -1;
    MarkVisibleLeavesDirty(group);
    Rect64 r = g->mDirtyRect;
    // Here r is already in the group's own pixels, so merging comes before moving, the reverse of
    // MarkLayerDirty.
    for (ObjectNode* node = group; node && node != g_layerRoot; node = node->mParent) {
        CGRecord* cg = RecordOf(node);
        if (!cg) break;
        if (MergeDirtyRect(node, r) < 0) break;
        MoveRect(r, cg->mX, cg->mY);
    }
    return 0;
}

void UnionDirtyRect(CGRecord* record) {
    if (!record) return;
    Rect64& u = record->mUpdateRect;
    const Rect64& d = record->mDirtyRect;
    u.x0 = std::min(u.x0, d.x0);
    u.y0 = std::min(u.y0, d.y0);
    u.x1 = std::max(u.x1, d.x1);
    u.y1 = std::max(u.y1, d.y1);
    // The request works once and replaces the union with the whole image.
    if (record->mFullRedraw) {
        record->mFullRedraw = 0;
        u = Rect64{0, 0, int64_t{record->mWidth} - 1, int64_t{record->mHeight} - 1};
    }
}

void ResetDirtyRects(ObjectNode* first) {
    ResetGroups(first);
    if (!g_windowScreenImage) return;
    for (int i = 0; i < 4; ++i) {
        if (CGRecord* screen = g_windowScreenImage(i)) {
            screen->mStartCount = 0;
            screen->mChanged = 0;
            screen->mDirty = 0;
            screen->mUpdateRect = kEmptyUpdateRect;
        }
    }
}

int DirtyLayer(ObjectNode* node) {
    if (!node) return -1;
    return node->mIsGroup ? PropagateDirtyRect(node) : MarkLayerDirty(node);
}
