// CPU composition: a window's image is recomposed over its dirty rectangle
// from the layer tree it shows, and a group's children can be flattened into
// the group's own image. Blending runs in row bands on the image workers.
#pragma once
#include <cstdint>

struct CGRecord;
struct ObjectNode;
struct WindowRecord;

// The record of one blit (ClipBlitRect): a source box against a clip box.
struct BlitRect {
    int64_t mSrcX, mSrcY;     // the source box in the clip's coordinates
    int32_t mSrcWidth, mSrcHeight;
    int64_t mClipX, mClipY;
    int32_t mClipWidth, mClipHeight;
    // Results: overlap case per axis (0 inside, 1 past the end, 2 before the
    // start, 3 both), offset inside the source, destination box.
    uint8_t mCaseX, mCaseY;
    int32_t mOffsetX, mOffsetY;
    int32_t mDstX, mDstY, mWidth, mHeight;
};
// Fills the result fields. Widths are worked out in 64 bits: a box that does
// not overlap gets width or height 0 however far away it lies.
void ClipBlitRect(BlitRect& r);

// Fills g_transitionWeights from the layer's opacity, progress and vague.
void BuildTransitionWeights(const CGRecord* layer);

// A posting of fewer pixels is blended on the composing thread, and each
// worker's band holds at least this many: waking the workers would cost more
// than the rows, and bands are disjoint, so the bytes are the same.
extern int64_t g_composeInlinePixels;

// Composition queues the blends of one target in drawing order and posts them
// together, one band of the target's rows per worker (job 100). Queueing for
// another target posts what is queued first.
// A blend of the layer over the blit with job code 101-104 (rule: 102, 104).
void QueueBlend(int32_t code, CGRecord* target, const CGRecord* layer, const BlitRect& blit, const CGRecord* rule);
// Zeroes a box of the target (transparent black), in order with the blends.
void QueueClear(CGRecord* target, int32_t x, int32_t y, int32_t width, int32_t height);
// Whether a queued blend reads the record's pixels (as layer or rule), or
// g_transitionWeights: rewrite either only after FlushBlendJobs.
bool BlendJobsRead(const CGRecord* record);
bool BlendJobsReadWeights();
// Runs everything queued and waits for it.
void FlushBlendJobs();

// Window composition of window `window` (0-3) when the group-image flag is 0
// (then node is the window's layer set); group-image composition otherwise.
// Offsets and the inclusive clip are in the node's own pixels. 0, or -1
// after a fatal report.
int ComposeLayerTree(ObjectNode* node, int window, int nested, int depth, int64_t offsetX, int64_t offsetY,
                     int64_t clipX0, int64_t clipY0, int64_t clipX1, int64_t clipY1, uint8_t groupImage);

// -1 when composition failed, else the quit flag.
int ComposeWindow(WindowRecord* window);
// Flattens a group's children into its own image; 0 for a null node or record.
int ComposeGroupImage(ObjectNode* group);

// Registers the blend jobs with the worker pool and sets the layer code's
// group-image hook (start-up; composition also does it on first use).
void InstallCompositor();
