#include "layer/layer_order.h"

#include <string_view>
#include <utility>

#include "core/object_tree.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "layer/dirty_rect.h"

ObjectNode* UnlinkChild(ObjectNode* parent, ObjectNode* node) {
    if (!parent || !node) return nullptr;
    RemoveChildFromList(parent, node);
    return parent;
}

int SetLayerPriority(ObjectNode* node, int64_t priority) {
    if (!node || !node->mParent) return 0;
    ObjectNode* parent = node->mParent;
    UnlinkChild(parent, node);
    InsertChildByPriority(parent, node, priority);
    return 1;
}

int SwapPriorities(ObjectNode* a, ObjectNode* b) {
    if (!a || !b) return 0;
    int64_t former = a->mPriority;
    SetLayerPriority(a, b->mPriority);
    SetLayerPriority(b, former);
    return 1;
}

namespace {

// Names move between the nodes; each key is made again from the node's new
// name and its own group flag, so a group stays a group in the index.
void SwapNames(ObjectNode* a, ObjectNode* b) {
    if (a->mParent) RemoveChildHashed(a->mParent, a);
    if (b->mParent) RemoveChildHashed(b->mParent, b);
    std::swap(a->mName, b->mName);
    std::swap(a->mNameLength, b->mNameLength);
    for (ObjectNode* n : {a, b}) {
        std::string_view name(n->mName ? n->mName : "", static_cast<size_t>(n->mNameLength));
        n->mKey = NodeKey(name, n->mIsGroup != 0);
    }
    // Both just left an index, so both have room to return.
    if (a->mParent) InsertChildHashed(a->mParent, a);
    if (b->mParent) InsertChildHashed(b->mParent, b);
}

}  // namespace

int SwapLayers(ObjectNode* a, ObjectNode* b, int mode) {
    if (!a || !b || a == b || !a->mPayload || !b->mPayload) return 0;
    auto* ra = static_cast<CGRecord*>(a->mPayload);
    auto* rb = static_cast<CGRecord*>(b->mPayload);
    MarkLayerDirty(a);
    MarkLayerDirty(b);
    SwapPriorities(a, b);
    SwapNames(a, b);
    if (ra == rb) return 0;  // one shared record: nothing of it to exchange
    if (mode == 1 || mode == 2) {
        std::swap(ra->mX, rb->mX);
        std::swap(ra->mY, rb->mY);
        std::swap(ra->mX100, rb->mX100);
        std::swap(ra->mY100, rb->mY100);
    }
    if (mode == 2) {
        std::swap(ra->mVisible, rb->mVisible);
        std::swap(ra->mOpacity, rb->mOpacity);
        std::swap(ra->mProgress, rb->mProgress);
        std::swap(ra->mVague, rb->mVague);
        std::swap(ra->mBlend, rb->mBlend);
    }
    return 0;
}
