// Rotation of a layer image about its centre, keeping its size: into the
// target's own image when it has the source's size, else into a new image.
#include <cstring>

#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "layer/dirty_rect.h"
#include "layer/layer_buffer.h"
#include "layer/transforms.h"
#include "pixel/rotate.h"

namespace {

CGRecord* RecordOf(ObjectNode* node) { return node ? static_cast<CGRecord*>(node->mPayload) : nullptr; }

using RotateRoutine = void (*)(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t);

int RotateInto(ObjectNode* source, ObjectNode* target, int32_t angle, uint8_t targetGiven, RotateRoutine rotate) {
    ObjectNode* node = targetGiven ? target : source;
    CGRecord* s = RecordOf(source);
    CGRecord* t = RecordOf(node);
    if (!s || !t) return 0;
    const int32_t w = s->mWidth, h = s->mHeight;
    // A new buffer starts transparent, so what no routine draws (an unknown
    // method, the area outside the rotated image) shows nothing.
    uint8_t* out = ResultImageFor(s, t, targetGiven, w, h);
    if (!out) return -1;
    const bool same = out == t->mImage;
    const uint8_t alpha = s->mAlpha;
    if (rotate) rotate(out, s->mPixels, w, h, angle);
    if (!same) ReplaceCGPixels(t, out, w, h);
    MarkLayerDirty(node);
    t->mAlpha = angle % 180 != 0 ? 1 : alpha;
    return 0;
}

}  // namespace

int RotateCG(ObjectNode* source, ObjectNode* target, int32_t angle, uint8_t targetGiven, uint8_t method) {
    const RotateRoutine rotate = method == 11 ? RotateNearestFilled : method == 12 ? RotateNearestSpans : nullptr;
    return RotateInto(source, target, angle, targetGiven, rotate);
}

int RotateBilinearCG(ObjectNode* source, ObjectNode* target, int32_t angle, uint8_t targetGiven) {
    return RotateInto(source, target, angle, targetGiven, RotateBilinearPixels);
}
