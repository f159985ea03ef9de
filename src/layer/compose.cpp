// Composition of window images and group images from the layer tree.
//
// Window composition blends every visible image layer below the window's
// layer set straight into the set's image, over the set's dirty rectangle.
// Nested groups are walked with their children placed at the summed offsets
// of their ancestors; the region redrawn inside a group is the window's dirty
// rectangle cut to every sized ancestor's box, so a group's own (possibly
// stale) dirty rectangle never decides what is drawn in a window.
//
// Group-image composition flattens a group's children into the group's own
// image, each nested group first into its own image.
#include <algorithm>
#include <string>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "core/types/worker_job.h"
#include "core/types/window_record.h"
#include "layer/compose.h"
#include "layer/dirty_rect.h"
#include "layer/layer_buffer.h"
#include "layer/layer_hooks.h"
#include "layer/tone.h"
#include "pixel/row_kernels.h"

namespace {

CGRecord* RecordOf(const ObjectNode* node) { return node ? static_cast<CGRecord*>(node->mPayload) : nullptr; }
const char* NameOf(const ObjectNode* node) { return node && node->mName ? node->mName : ""; }

bool Empty(const Rect64& r) { return r.x0 > r.x1 || r.y0 > r.y1; }

// Positions are whatever scripts stored; sums of them saturate instead of
// overflowing (anything that far out is outside every image).
int64_t AddPos(int64_t a, int64_t b) {
    int64_t sum;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return a > 0 ? INT64_MAX : INT64_MIN;
}

Rect64 Intersect(const Rect64& a, const Rect64& b) {
    return Rect64{std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

// A box of (x, y, w, h) against an inclusive region.
BlitRect Blit(int64_t x, int64_t y, int32_t w, int32_t h, const Rect64& region) {
    BlitRect r{};
    r.mSrcX = x;
    r.mSrcY = y;
    r.mSrcWidth = w;
    r.mSrcHeight = h;
    r.mClipX = region.x0;
    r.mClipY = region.y0;
    r.mClipWidth = static_cast<int32_t>(region.x1 - region.x0 + 1);
    r.mClipHeight = static_cast<int32_t>(region.y1 - region.y0 + 1);
    ClipBlitRect(r);
    return r;
}

// Only an image layer with pixels that is drawn as an opaque copy hides what
// lies below it; groups, textured layers and records without pixels do not.
bool Occludes(const ObjectNode* node, const CGRecord* c, int64_t ox, int64_t oy, const Rect64& region) {
    if (node->mIsGroup || !c || !c->mPixels || c->mTexState != 0) return false;
    if (c->mVisible != 1 || c->mBlend != 0 || c->mOpacity != 256 || c->mAlpha != 0) return false;
    if (c->mRulePath[0] != 0 && c->mProgress != 256) return false;
    if (c->mWidth <= 0 || c->mHeight <= 0) return false;
    const int64_t x = AddPos(ox, c->mX), y = AddPos(oy, c->mY);
    return x <= region.x0 && y <= region.y0 && AddPos(x, c->mWidth - 1) >= region.x1 &&
           AddPos(y, c->mHeight - 1) >= region.y1;
}

// The 9.2 skips: hidden, invisible, rule-masked at progress 0, textured.
bool Skipped(const CGRecord* c) {
    return c->mVisible == 0 || c->mOpacity <= 0 || (c->mRulePath[0] != 0 && c->mProgress == 0) || c->mTexState != 0;
}

// The region lies inside the target, so it fits 32 bits.
void ClearRegion(CGRecord* target, const Rect64& region) {
    QueueClear(target, static_cast<int32_t>(region.x0), static_cast<int32_t>(region.y0),
               static_cast<int32_t>(region.x1 - region.x0 + 1), static_cast<int32_t>(region.y1 - region.y0 + 1));
}

// One image (or group image) C over a clipped blit: its rule layer checked,
// its tone copy brought up to date, and the blend for its alpha and rule
// queued.
int DrawLayer(const ObjectNode* node, CGRecord* c, CGRecord* target, const BlitRect& blit) {
    const CGRecord* rule = nullptr;
    const ObjectNode* ruleNode = nullptr;
    if (c->mRulePath[0] != 0) {
        std::string path;
        if (ResolveNodePath(path, c->mRulePath, g_layerBasePath, false) < 0) return -1;
        ruleNode = FindNodeByPath(g_layerRoot, path.c_str(), 0);
        rule = RecordOf(ruleNode);
        if (rule && !rule->mPixels) rule = nullptr;  // nothing to read: as no rule layer
    }
    if (!c->mPixels) return 0;
    // The tone cache is rebuilt (or dropped) in place: queued blends that
    // read it run first.
    if (BlendJobsRead(c)) FlushBlendJobs();
    if (UpdateToneCache(c) < 0) return -1;
    const bool ruled = rule && c->mProgress < 256;
    if (ruled && (rule->mWidth != c->mWidth || rule->mHeight != c->mHeight)) {
        ReportErrorAt(100310, 1, NameOf(node), c->mWidth, c->mHeight, NameOf(ruleNode), rule->mWidth, rule->mHeight);
        return -1;
    }
    if (ruled) {
        if (BlendJobsReadWeights()) FlushBlendJobs();
        BuildTransitionWeights(c);
    }
    int32_t code;
    if (c->mAlpha) code = ruled ? kJobBlendMaskAlpha : kJobBlendAlpha;
    else code = ruled ? kJobBlendMask : kJobBlendPlain;
    QueueBlend(code, target, c, blit, ruled ? rule : nullptr);
    return 0;
}

int ComposeGroupLevel(ObjectNode* node, const Rect64& clip, int nested, int depth);

// Draws the children of `node`, whose origin lies at (ox, oy) in the target,
// inside `region` (target pixels, non-empty, inside the target).
int ComposeChildren(ObjectNode* node, CGRecord* target, int64_t ox, int64_t oy, const Rect64& region, bool windowMode,
                    int depth, bool clear) {
    ObjectNode* start = nullptr;
    for (ObjectNode* c = node->mLastChild; c; c = c->mPrev) {
        if (Occludes(c, RecordOf(c), ox, oy, region)) {
            start = c;
            break;
        }
    }
    if (!start) {
        if (clear) ClearRegion(target, region);
        start = node->mFirstChild;
    }
    for (ObjectNode* child = start; child; child = child->mNext) {
        CGRecord* c = RecordOf(child);
        if (!c) continue;
        if (child->mIsGroup) {
            if (windowMode) {
                // The group's own image is not drawn; its children go straight
                // into the window image, limited to the group's box when it
                // has a size.
                c->mAlpha = 1;
                UnionDirtyRect(c);
                const int64_t gx = AddPos(ox, c->mX), gy = AddPos(oy, c->mY);
                Rect64 inner = region;
                if (c->mWidth > 0 && c->mHeight > 0) {
                    inner = Intersect(region, Rect64{gx, gy, AddPos(gx, c->mWidth - 1), AddPos(gy, c->mHeight - 1)});
                }
                if (!Empty(inner) && ComposeChildren(child, target, gx, gy, inner, true, depth + 1, false) < 0) return -1;
                continue;
            }
            const BlitRect part = Blit(c->mX, c->mY, c->mWidth, c->mHeight, region);
            if (part.mWidth > 0 && part.mHeight > 0) {
                const Rect64 clip{part.mOffsetX, part.mOffsetY, int64_t{part.mOffsetX} + part.mWidth - 1,
                                  int64_t{part.mOffsetY} + part.mHeight - 1};
                if (ComposeGroupLevel(child, clip, 1, depth + 1) < 0) return -1;
            }
        }
        if (Skipped(c) || c->mWidth <= 0 || c->mHeight <= 0) continue;
        const BlitRect blit = Blit(AddPos(ox, c->mX), AddPos(oy, c->mY), c->mWidth, c->mHeight, region);
        if (blit.mWidth < 1 || blit.mHeight < 1) continue;
        if (DrawLayer(child, c, target, blit) < 0) return -1;
    }
    return 0;
}

// The target's pixels are its own image: a tone cache of the target would be
// rebuilt from mImage and lose what is composed into it.
bool PrepareTarget(CGRecord* target) {
    if (!target->mImage || target->mWidth <= 0 || target->mHeight <= 0) return false;
    if (target->mPixels != target->mImage) DropToneCache(target);
    return true;
}

// One group in group-image composition (and the window set at the top of
// window composition): its dirty rectangle, cut to the clip, is cleared and
// redrawn.
int ComposeTop(ObjectNode* node, const Rect64& clip, bool windowMode, uint8_t alphaFlag, int depth, int64_t ox = 0,
               int64_t oy = 0) {
    // What an enclosing target queued is drawn before this target changes
    // (its image may be one of the layers or rules read).
    FlushBlendJobs();
    CGRecord* r = RecordOf(node);
    if (!r || !PrepareTarget(r)) return 0;
    r->mAlpha = alphaFlag;
    if (!r->mDirty) return 0;
    Rect64& d = r->mDirtyRect;
    d = Intersect(d, clip);
    d = Intersect(d, Rect64{0, 0, int64_t{r->mWidth} - 1, int64_t{r->mHeight} - 1});
    UnionDirtyRect(r);
    if (Empty(d)) return 0;
    const Rect64 region = d;
    // The target is complete before its caller draws it.
    const int result = ComposeChildren(node, r, ox, oy, region, windowMode, depth, true);
    FlushBlendJobs();
    return result;
}

int ComposeGroupLevel(ObjectNode* node, const Rect64& clip, int nested, int depth) {
    return ComposeTop(node, clip, false, static_cast<uint8_t>(1 - nested), depth);
}

}  // namespace

int ComposeLayerTree(ObjectNode* node, int window, int nested, int depth, int64_t offsetX, int64_t offsetY,
                     int64_t clipX0, int64_t clipY0, int64_t clipX1, int64_t clipY1, uint8_t groupImage) {
    if (!node) return 0;
    const Rect64 clip{clipX0, clipY0, clipX1, clipY1};
    if (window != -1 && groupImage == 0) {
        // The node is the window's layer set; its image is the target.
        return ComposeTop(node, clip, true, 1, depth, offsetX, offsetY);
    }
    return ComposeGroupLevel(node, clip, nested, depth);
}

int ComposeGroupImage(ObjectNode* group) {
    CGRecord* r = RecordOf(group);
    if (!group || !r) return 0;
    return ComposeLayerTree(group, -1, 1, 0, 0, 0, 0, 0, int64_t{r->mWidth} - 1, int64_t{r->mHeight} - 1, 1);
}

int ComposeWindow(WindowRecord* w) {
    const int quit = QuitRequested() ? 1 : 0;
    if (!w || !w->mLayerSet || !w->mScreenImage) return quit;
    CGRecord* set = RecordOf(w->mLayerSet);
    if (!set || w->mVisible == 0 || set->mVisible == 0) return quit;
    w->mPainted = 1;
    if (set->mChanged == 0) return quit;
    if (w->mIndex == 0 && g_gpuLayers && g_gpuRedraw) {
        g_gpuRedraw = 0;
        set->mFullRedraw = 1;
        set->mDirty = 1;
        set->mDirtyRect = Rect64{0, 0, int64_t{set->mWidth} - 1, int64_t{set->mHeight} - 1};
        set->mChanged = 1;
        if (g_drawFrameGpu) g_drawFrameGpu();
        if (g_renderToPresentTexture) return QuitRequested() ? 1 : 0;
    }
    if (ComposeLayerTree(w->mLayerSet, w->mIndex, 0, 0, 0, 0, 0, 0, int64_t{set->mWidth} - 1,
                         int64_t{set->mHeight} - 1, 0) < 0) {
        return -1;
    }
    return QuitRequested() ? 1 : 0;
}
