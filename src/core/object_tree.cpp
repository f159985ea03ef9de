/*
 * Keeps trees of named nodes that are found by slash-separated paths. A parent holds its children
 * twice, in a linked list ordered by priority and in an array index sorted by hash key, and
 * CreateNode and UnlinkNodeFromParent update both together. NodeKey marks groups with a bit above
 * the hash, so a group and a plain node of the same name stay distinct, and the inner segments of
 * a path match groups only. ResolveNodePath works on text alone and turns a relative path into the
 * full form that the lookups take. Nothing here locks the shared roots and hooks.
 */
#include "core/object_tree.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/format.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "core/types/menu_item_record.h"
#include "core/types/task_record.h"
#include "core/utilities.h"

// The roots and base paths stay null until CreateObjectRoots fills them; a root that is not null
// is its sign that an older tree must go first.
ObjectNode* g_layerRoot = nullptr;
ObjectNode* g_taskRoot = nullptr;
ObjectNode* g_soundRoot = nullptr;
ObjectNode* g_menuRoot = nullptr;
char* g_layerBasePath = nullptr;
char* g_taskBasePath = nullptr;
char* g_soundBasePath = nullptr;
char* g_menuBasePath = nullptr;
// The closing NUL lets the array be passed as a C string to find_first_of, which then searches for
// the three characters before it.
const char g_pathSpecialChars[4] = {'.', ':', '/', '\0'};

// DestroySubtree calls these for nodes that have a payload, just before the node is freed, and
// skips a null hook. A replacement must be able to free whatever the matching create function
// stored.
PayloadReleaseHook g_releaseLayerPayload = nullptr;
PayloadReleaseHook g_releaseTaskPayload = ReleaseTaskRecord;
PayloadReleaseHook g_releaseSoundPayload = ReleasePlainPayload;
PayloadReleaseHook g_releaseMenuPayload = ReleasePlainPayload;
CreateSoundChannelHook g_createSoundChannel = nullptr;

// --- keys ---------------------------------------------------------------------

uint32_t MurmurHash2(const void* data, size_t length, uint32_t seed) {
    constexpr uint32_t m = 0x5bd1e995u;
    constexpr int r = 24;
    uint32_t h = seed ^ static_cast<uint32_t>(length);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (length >= 4) {
        // The word is assembled byte by byte, lowest first, so the hash does not depend on the
        // machine's byte order or on the alignment of `data`.
        uint32_t k = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
        k *= m;
        k ^= k >> r;
        k *= m;
        h *= m;
        h ^= k;
        p += 4;
        length -= 4;
    }
    // Mixes in the last one to three bytes; the cases fall through on purpose, so three bytes run
    // all of them. Nothing is left to mix when the length is a multiple of four.
    switch (length) {
        case 3: h ^= static_cast<uint32_t>(p[2]) << 16; [[fallthrough]];
        case 2: h ^= static_cast<uint32_t>(p[1]) << 8; [[fallthrough]];
        case 1: h ^= p[0]; h *= m;
    }
    // The final mixing spreads the last bytes over the whole word. The index depends on it,
    // because it picks a bucket from the top eight bits.
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

// The hash keeps 31 bits and leaves the top one free for the group mark. Adding or dropping the
// mark changes the key, and with it the node's place in the parent's index.
uint32_t NodeKey(std::string_view name, bool group) {
    uint32_t key = MurmurHash2(name.data(), name.size(), 0) & 0x7FFFFFFFu;
    return group ? (key | kGroupKeyBit) : key;
}

// --- index and list ---------------------------------------------------------------

namespace {

// `name` may point into the middle of a path and need not be terminated, so the lengths are
// compared before the bytes.
bool NameEquals(const ObjectNode* node, const char* name, int32_t length) {
    return node->mNameLength == length && (length == 0 || std::memcmp(node->mName, name, static_cast<size_t>(length)) == 0);
}

// The one block holding a node's four index arrays.
struct IndexBlock {
    // Must stay the first member: DestroyNodeStorage frees the whole block through the keys
    // pointer. Entry n here belongs to entry n of `nodes`.
    uint32_t keys[kMaxIndexedChildren];
    ObjectNode* nodes[kMaxIndexedChildren];
    // A bucket is the top byte of a key, 0 to 255. The extra entry 256 is moved along with the
    // others and so equals the number of indexed children.
    uint16_t starts[257];
    uint16_t counts[257];
};

// The index is allocated with the first child, so nodes without children carry none. A set
// mIndexKeys stands for all four arrays.
bool EnsureIndex(ObjectNode* parent) {
    if (parent->mIndexKeys) return true;
    auto* block = static_cast<IndexBlock*>(AllocZeroed(sizeof(IndexBlock)));
    if (!block) return false;
    parent->mIndexKeys = block->keys;
    parent->mIndexNodes = block->nodes;
    parent->mBucketStarts = block->starts;
    parent->mBucketCounts = block->counts;
    parent->mIndexedCount = 0;
    return true;
}

// Offset of the character after the last "/" of a path (double-byte aware).
size_t LastSegmentStart(const char* path) {
    // Without a slash the result is 0, the whole path. A path that ends in a slash gives the
    // offset of its NUL, which is an empty name.
    size_t start = 0;
    for (size_t i = 0; path[i] != 0;) {
        size_t step = CharLength(path, i);
        if (step == 1 && path[i] == '/') start = i + 1;
        i += step;
    }
    return start;
}

}  // namespace

// Keeps the keys sorted across the whole array, so a bucket is a contiguous range. A full index
// returns false with nothing changed. Duplicate names are accepted; a new child goes in front of
// equal keys, so an index lookup meets the newest first.
bool InsertChildHashed(ObjectNode* parent, ObjectNode* child) {
    if (!EnsureIndex(parent) || parent->mIndexedCount >= kMaxIndexedChildren) return false;
    uint32_t key = child->mKey;
    uint32_t b = key >> 24;
    uint32_t pos = parent->mBucketStarts[b];
    uint32_t end = pos + parent->mBucketCounts[b];
    while (pos < end && parent->mIndexKeys[pos] < key) ++pos;
    // One entry more in bucket b pushes the later buckets right: a key of 0x05000010 belongs to
    // bucket 5, so starts 6 to 256 grow by one.
    for (uint32_t i = b + 1; i <= 256; ++i) parent->mBucketStarts[i]++;
    parent->mBucketCounts[b]++;
    uint32_t count = static_cast<uint32_t>(parent->mIndexedCount);
    // `count` is still the old number, so the entries from pos to the end move up one place. The
    // ranges overlap, hence memmove.
    std::memmove(parent->mIndexKeys + pos + 1, parent->mIndexKeys + pos, (count - pos) * sizeof(uint32_t));
    std::memmove(parent->mIndexNodes + pos + 1, parent->mIndexNodes + pos, (count - pos) * sizeof(ObjectNode*));
    parent->mIndexKeys[pos] = key;
    parent->mIndexNodes[pos] = child;
    parent->mIndexedCount++;
    return true;
}

// Finds the bucket through the child's key, so mKey must not have changed since the insertion. If
// the child is not found, nothing changes.
void RemoveChildHashed(ObjectNode* parent, ObjectNode* child) {
    if (!parent->mIndexKeys) return;
    uint32_t b = child->mKey >> 24;
    uint32_t start = parent->mBucketStarts[b];
    uint32_t end = start + parent->mBucketCounts[b];
    for (uint32_t pos = start; pos < end; ++pos) {
        // Siblings can share a key, so the pointer decides which entry goes.
        if (parent->mIndexKeys[pos] == child->mKey && parent->mIndexNodes[pos] == child) {
            uint32_t count = static_cast<uint32_t>(parent->mIndexedCount);
            std::memmove(parent->mIndexKeys + pos, parent->mIndexKeys + pos + 1, (count - pos - 1) * sizeof(uint32_t));
            std::memmove(parent->mIndexNodes + pos, parent->mIndexNodes + pos + 1,
                         (count - pos - 1) * sizeof(ObjectNode*));
            for (uint32_t i = b + 1; i <= 256; ++i) parent->mBucketStarts[i]--;
            parent->mBucketCounts[b]--;
            parent->mIndexedCount--;
            return;
        }
    }
}

// Takes the node out of both index and list but frees nothing; the caller owns it afterwards. A
// node without a parent is left as it is.
void UnlinkNodeFromParent(ObjectNode* node) {
    if (!node || !node->mParent) return;
    ObjectNode* parent = node->mParent;
    RemoveChildHashed(parent, node);
    RemoveChildFromList(parent, node);
    node->mParent = nullptr;
}

// Keeps the list in ascending priority, with equal ones in order of insertion. With 1, 100, 100 in
// the list, a 50 goes in front of the first 100 and another 100 goes last. The child must not be
// in a list already, since its links are overwritten.
void InsertChildByPriority(ObjectNode* parent, ObjectNode* child, int64_t priority) {
    child->mParent = parent;
    child->mPriority = priority;
    ObjectNode* after = parent->mFirstChild;
    while (after && after->mPriority <= priority) after = after->mNext;
    // No sibling has a higher priority, so the child is appended; an empty list also comes this
    // way and gets its head and tail set.
    if (!after) {
        child->mPrev = parent->mLastChild;
        child->mNext = nullptr;
        if (parent->mLastChild) parent->mLastChild->mNext = child; else parent->mFirstChild = child;
        parent->mLastChild = child;
    } else {
        child->mNext = after;
        child->mPrev = after->mPrev;
        if (after->mPrev) after->mPrev->mNext = child; else parent->mFirstChild = child;
        after->mPrev = child;
    }
    parent->mListCount++;
}

// The child must be in this parent's list. A null link is read as the head or tail position, so a
// node that is not linked would overwrite the parent's ends. mParent is left to the caller.
void RemoveChildFromList(ObjectNode* parent, ObjectNode* child) {
    if (child->mPrev) child->mPrev->mNext = child->mNext; else parent->mFirstChild = child->mNext;
    if (child->mNext) child->mNext->mPrev = child->mPrev; else parent->mLastChild = child->mPrev;
    child->mPrev = child->mNext = nullptr;
    parent->mListCount--;
}

// Frees the name, the index and the node, but not the payload, the children or the links in the
// parent; those must be dealt with first.
void DestroyNodeStorage(ObjectNode* node) {
    if (!node) return;
    std::free(node->mName);
    // The four arrays share one block that starts at the keys.
    FreeBlock(node->mIndexKeys);
    std::free(node);
}

// Counts from 1 in priority order. A k below 1 or past the last child gives null.
ObjectNode* GetNthChild(ObjectNode* node, int64_t k) {
    if (!node || k < 1) return nullptr;
    ObjectNode* child = node->mFirstChild;
    for (int64_t i = 1; child && i < k; ++i) child = child->mNext;
    return child;
}

// --- lookup -------------------------------------------------------------------------

ObjectNode* FindGroupChild(ObjectNode* node, const char* name, int32_t length) {
    // The key carries the group mark, so a plain node of the same name is passed over. Comparing
    // keys first spares most name comparisons, and the name settles a hash collision.
    uint32_t key = NodeKey(std::string_view(name, static_cast<size_t>(length)), true);
    for (ObjectNode* c = node->mFirstChild; c; c = c->mNext) {
        if (c->mKey == key && NameEquals(c, name, length)) return c;
    }
    return nullptr;
}

// Mode 0 finds plain nodes through the index, mode 1 finds groups, and other modes accept either
// kind. A missing group on the way returns null without a report, unlike ResolveParentNode.
ObjectNode* FindNodeByPath(ObjectNode* root, const char* path, int mode) {
    if (!root || !path) return nullptr;
    ObjectNode* node = root;
    size_t segStart = 0;
    size_t i = 0;
    while (path[i] != 0) {
        size_t step = CharLength(path, i);
        if (step == 1 && path[i] == '/') {
            node = FindGroupChild(node, path + segStart, static_cast<int32_t>(i - segStart));
            if (!node) return nullptr;
            segStart = i + 1;
        }
        i += step;
    }
    // `i` now stands on the NUL, so the rest after the last slash is the name. It may be empty,
    // which matches a child with an empty name.
    const char* name = path + segStart;
    int32_t length = static_cast<int32_t>(i - segStart);
    uint32_t hash = NodeKey(std::string_view(name, static_cast<size_t>(length)), false);
    if (mode == 0) {
        // The arrays do not exist until the node has had its first child.
        if (!node->mIndexKeys || node->mIndexedCount == 0) return nullptr;
        uint32_t b = hash >> 24;
        uint32_t start = node->mBucketStarts[b];
        uint32_t end = start + node->mBucketCounts[b];
        for (uint32_t pos = start; pos < end; ++pos) {
            if (node->mIndexKeys[pos] == hash && NameEquals(node->mIndexNodes[pos], name, length)) {
                return node->mIndexNodes[pos];
            }
        }
        return nullptr;
    }
    for (ObjectNode* c = node->mFirstChild; c; c = c->mNext) {
        // Masking off the group bit lets either kind match; if both exist, the one earlier in
        // priority order is returned.
        bool keyMatches = mode == 1 ? c->mKey == (hash | kGroupKeyBit) : (c->mKey & 0x7FFFFFFFu) == hash;
        if (keyMatches && NameEquals(c, name, length)) return c;
    }
    return nullptr;
}

// Follows the segments that end in a slash and ignores the last one, so a path without a slash
// gives the root itself.
ObjectNode* ResolveParentNode(const char* path, ObjectNode* root) {
    if (!path || !root) return nullptr;
    ObjectNode* node = root;
    size_t segStart = 0;
    for (size_t i = 0; path[i] != 0;) {
        size_t step = CharLength(path, i);
        if (step == 1 && path[i] == '/') {
            int32_t length = static_cast<int32_t>(i - segStart);
            ObjectNode* next = FindGroupChild(node, path + segStart, length);
            if (!next) {
                // The segment is not terminated inside the path, so it is copied for the report.
                std::string segment(path + segStart, static_cast<size_t>(length));
                ReportError(100230, 1, segment.c_str());
                return nullptr;
            }
            node = next;
            segStart = i + 1;
        }
        i += step;
    }
    return node;
}

// Everything that can fail is done before the node is linked, so a failure leaves the parent's
// list and counts unchanged. The groups named in the path must exist already, and a sibling of the
// same name is not refused. The new node has no payload.
ObjectNode* CreateNode(ObjectNode* parentRoot, const char* path, uint8_t group, int64_t priority) {
    if (!path) {
        ReportErrorCode(900020, 1);
        return nullptr;
    }
    ObjectNode* parent = ResolveParentNode(path, parentRoot);
    if (!parent) return nullptr;
    const char* name = path + LastSegmentStart(path);
    size_t length = std::strlen(name);
    // mNameLength is a signed 32-bit field, so a longer name could not be stored in it.
    if (length > INT32_MAX) {
        ReportErrorCode(100010, 1);
        return nullptr;
    }
    if (!EnsureIndex(parent) || parent->mIndexedCount >= kMaxIndexedChildren) {
        // A full index refuses the child instead of overrunning its arrays.
        ReportErrorCode(100010, 1);
        return nullptr;
    }
    auto* node = static_cast<ObjectNode*>(std::calloc(1, sizeof(ObjectNode)));
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!node || !copy) {
        std::free(node);
        std::free(copy);
        ReportErrorCode(100010, 1);
        return nullptr;
    }
    std::memcpy(copy, name, length + 1);
    node->mName = copy;
    node->mNameLength = static_cast<int32_t>(length);
    node->mKey = NodeKey(std::string_view(name, length), group != 0);
    node->mIsGroup = group ? 1 : 0;
    node->mPriority = priority;
    // The result can be ignored because the index and its free place were secured above.
    InsertChildHashed(parent, node);
    InsertChildByPriority(parent, node, priority);
    return node;
}

// --- path resolution ---------------------------------------------------------------------

int ResolveNodePath(std::string& output, const char* path, const char* basePath, bool allowSpaces, bool reportTooLong) {
    // Returns 0 for a resolved path, 1 if a trailing slash was removed and -1 on failure. `output`
    // is written only on success, so a failed call keeps its old text.
    std::string_view base = basePath ? basePath : "";
    std::string_view given = path ? path : "";
    if (given.find_first_of(g_pathSpecialChars) == std::string_view::npos) {
        std::string result = base.empty() ? std::string(given) : std::string(base) + "/" + std::string(given);
        if (result.size() > kMaxPathBytes) {
            if (reportTooLong)
                ReportError(100230, 1, result.substr(0, core::CharBoundaryBefore(result.c_str(), kMaxPathBytes)).c_str());
            return -1;
        }
        output = result;
        return 0;
    }
    std::string work;
    // `given` has at least one character here, as an empty one takes the branch above. A leading
    // ':' ignores the base, so ":a/b" and ":/a/b" both become "a/b".
    if (given[0] == ':') {
        std::string_view rest = given.substr(1);
        if (!rest.empty() && rest[0] == '/') rest = rest.substr(1);
        work.assign(rest);
    } else {
        work.assign(base);
        if (!base.empty()) work += '/';
        // The separator after the base is already there, so one leading slash is dropped: base
        // "W0" and "/a" give "W0/a".
        work.append(given[0] == '/' ? given.substr(1) : given);
    }
    if (work.empty()) return 0;

    std::string out;
    // Holds the length of `out` before each kept segment, so ".." can cut back to it. For
    // "W0/a/../b" the starts are 0 and 3; ".." shortens "W0/a/" to "W0/", and the result is
    // "W0/b".
    std::vector<size_t> segmentStarts;
    size_t i = 0;
    while (i < work.size()) {
        if (work[i] == '/') {
            out += '/';
            ++i;
            continue;
        }
        size_t start = i;
        while (i < work.size()) {
            // Steps by whole characters so that the second byte of a double-byte one is not taken
            // for a slash or a space.
            size_t step = CharLength(work.c_str(), i);
            if (step == 1 && work[i] == '/') break;
            if (step == 1 && work[i] == ' ' && !allowSpaces) {
                ReportError(100242, 1, work.c_str());
                return -1;
            }
            i += step;
        }
        std::string_view segment(work.data() + start, i - start);
        bool slashFollows = i < work.size() && work[i] == '/';
        // "." and ".." act as steps only when a slash follows; as the last segment they are kept
        // as ordinary names.
        if (slashFollows && segment == ".") {
            ++i;
            continue;
        }
        if (slashFollows && segment == "..") {
            ++i;
            if (!segmentStarts.empty()) {
                out.resize(segmentStarts.back());
                segmentStarts.pop_back();
            } else {
                // With no segment left to remove, ".." stays at the root instead of failing.
                out.clear();
            }
            continue;
        }
        segmentStarts.push_back(out.size());
        out.append(segment);
        if (slashFollows) {
            out += '/';
            ++i;
        }
    }
    int result = 0;
    if (!out.empty() && out.back() == '/') {
        out.pop_back();
        result = 1;
    }
    // The limit applies to the finished text, so a long input that ".." shortens enough still
    // passes.
    if (out.size() > kMaxPathBytes) {
        if (reportTooLong) ReportError(100230, 1, out.substr(0, core::CharBoundaryBefore(out.c_str(), kMaxPathBytes)).c_str());
        return -1;
    }
    output = out;
    return result;
}
