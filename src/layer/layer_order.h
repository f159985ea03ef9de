// Drawing order of layers: each group's child list stays sorted by signed
// 64-bit priority, the last child on top. The same list operations serve the
// other trees. (InsertChildByPriority itself is in core/object_tree.h.)
#pragma once
#include <cstdint>

struct ObjectNode;

// Takes the node out of the parent's list (it stays in the hashed index).
// Returns the parent; nothing for a null argument.
ObjectNode* UnlinkChild(ObjectNode* parent, ObjectNode* node);
// Re-links the node at a priority, behind every sibling of equal priority.
// 1 when re-linked, 0 for a null node or a node without parent.
int SetLayerPriority(ObjectNode* node, int64_t priority);
// A takes B's priority, then B takes A's former one. 1, or 0 when either is null.
int SwapPriorities(ObjectNode* a, ObjectNode* b);
// Exchanges two layers' order and names (mode 0), also their positions
// (mode 1), also visibility, opacity, progress, vague and blend (mode 2).
// Both must exist and hold records. Returns 0.
int SwapLayers(ObjectNode* a, ObjectNode* b, int mode);
