// Dirty rectangles: what each group must recompose this frame, carried up the
// tree to the layer set of the window, and reset after painting.
#pragma once
#include <cstdint>

#include "core/types/cg_record.h"

struct ObjectNode;

// The update rectangle that holds nothing yet.
constexpr int64_t kEmptyRectLow = 999999999;
constexpr int64_t kEmptyRectHigh = -999999999;
constexpr Rect64 kEmptyUpdateRect{kEmptyRectLow, kEmptyRectLow, kEmptyRectHigh, kEmptyRectHigh};
// What a rectangle found outside an image becomes, so that every later merge
// of it is refused too.
constexpr Rect64 kOutsideRect{-999999999, -999999999, -999999999, -999999999};

// Merges r (clipped to the group's image first, r itself changed) into the
// group's dirty rectangle. 0, or -1 when r lies outside the image.
int MergeDirtyRect(ObjectNode* group, Rect64& r);
// Dirties a layer's whole box in every group above it, up to the window set.
int MarkLayerDirty(ObjectNode* layer);
// Dirties a group's visible leaves and carries its rectangle upward.
int PropagateDirtyRect(ObjectNode* group);
// Merges every visible image child into the group, and each sub-group's own
// result moved to the group's pixels.
int MarkVisibleLeavesDirty(ObjectNode* group);
// Grows the update rectangle by the dirty rectangle (whole image after a
// full-redraw request).
void UnionDirtyRect(CGRecord* record);
// After painting: every group from `first` on and below gets a clean state,
// and so do the windows' screen images.
void ResetDirtyRects(ObjectNode* first);

// Dirties a layer the way commands do: MarkLayerDirty for an image layer,
// PropagateDirtyRect for a group.
int DirtyLayer(ObjectNode* node);
