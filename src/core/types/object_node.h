// A node of the object tree: layers, tasks, sound channels and menu items.
#pragma once
#include <cstdint>

struct ObjectNode {
    ObjectNode* mFirstChild;
    ObjectNode* mLastChild;
    ObjectNode* mPrev;
    ObjectNode* mNext;
    ObjectNode* mParent;
    char* mName;          // own NUL-terminated copy; null for the roots
    int32_t mNameLength;  // bytes
    uint32_t mKey;        // bit 31: group flag; bits 0-30: MurmurHash2 of the name
    // The hashed child index, allocated together on the first child.
    uint32_t* mIndexKeys;       // kMaxIndexedChildren keys, ascending
    ObjectNode** mIndexNodes;   // parallel to the keys
    uint16_t* mBucketStarts;    // 257: children whose key's top byte is below b
    uint16_t* mBucketCounts;    // 257: children whose key's top byte is b
    int32_t mIndexedCount;
    int32_t mListCount;
    int64_t mPriority;
    uint8_t mIsGroup;
    void* mPayload;  // CGRecord, TaskRecord, SoundChannel or MenuItemRecord
};

constexpr int kMaxIndexedChildren = 4096;
constexpr uint32_t kGroupKeyBit = 0x80000000u;
