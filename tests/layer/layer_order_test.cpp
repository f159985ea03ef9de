#include <set>
#include <string>
#include <vector>

#include "layer/layer_order.h"
#include "layer_fixture.h"

using Order = LayerTest;

namespace {

std::vector<std::string> Names(const ObjectNode* parent) {
    std::vector<std::string> names;
    for (const ObjectNode* c = parent->mFirstChild; c; c = c->mNext) names.emplace_back(c->mName);
    return names;
}

// The list runs both ways with the right count, sorted by priority, and the
// hashed index holds every child once under its current key, sorted, with
// bucket tables that match.
void ExpectConsistent(const ObjectNode* parent) {
    int count = 0;
    const ObjectNode* prev = nullptr;
    for (const ObjectNode* c = parent->mFirstChild; c; c = c->mNext, ++count) {
        EXPECT_EQ(c->mPrev, prev);
        EXPECT_EQ(c->mParent, parent);
        if (prev) {
            EXPECT_LE(prev->mPriority, c->mPriority);
        }
        EXPECT_EQ(c->mKey, NodeKey(std::string_view(c->mName, c->mNameLength), c->mIsGroup != 0)) << c->mName;
        prev = c;
    }
    EXPECT_EQ(parent->mLastChild, prev);
    EXPECT_EQ(parent->mListCount, count);
    ASSERT_EQ(parent->mIndexedCount, count);
    if (!parent->mIndexKeys) {
        EXPECT_EQ(count, 0);  // the index is made with the first child
        return;
    }
    std::set<const ObjectNode*> seen;
    for (int i = 0; i < count; ++i) {
        const ObjectNode* n = parent->mIndexNodes[i];
        EXPECT_EQ(n->mParent, parent);
        EXPECT_EQ(parent->mIndexKeys[i], n->mKey);
        if (i > 0) {
            EXPECT_LE(parent->mIndexKeys[i - 1], parent->mIndexKeys[i]);
        }
        seen.insert(n);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(count));
    int start = 0;
    for (int b = 0; b < 256; ++b) {
        int inBucket = 0;
        for (int i = 0; i < count; ++i) inBucket += (parent->mIndexKeys[i] >> 24) == static_cast<uint32_t>(b);
        EXPECT_EQ(parent->mBucketStarts[b], start) << b;
        EXPECT_EQ(parent->mBucketCounts[b], inBucket) << b;
        start += inBucket;
    }
}

}  // namespace

TEST_F(Order, InsertionByPriority) {
    struct Case {
        int64_t priority;
        std::vector<std::string> expected;
    } cases[] = {
        {5, {"a", "b", "new", "c"}},  // behind its equals
        {8, {"a", "b", "c", "new"}},
        {-1, {"new", "a", "b", "c"}},
        {6, {"a", "b", "new", "c"}},
        {INT64_MIN, {"new", "a", "b", "c"}},
        {INT64_MAX, {"a", "b", "c", "new"}},
    };
    for (const Case& c : cases) {
        ObjectNode* g = Group("W0/g", 1, 4, 4);
        Image("W0/g/a", 5);
        Image("W0/g/b", 5);
        Image("W0/g/c", 7);
        Image("W0/g/new", c.priority);
        EXPECT_EQ(Names(g), c.expected) << c.priority;
        ExpectConsistent(g);
        DeleteLayerTree(g);
    }
}

TEST_F(Order, RelinkAndUnlink) {
    ObjectNode* g = Group("W0/g", 1, 4, 4);
    ObjectNode* a = Image("W0/g/a", 5);
    Image("W0/g/b", 5);
    Image("W0/g/c", 7);
    // The same priority again still moves it behind its equals.
    EXPECT_EQ(SetLayerPriority(a, 5), 1);
    EXPECT_EQ((Names(g)), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(SetLayerPriority(a, 9), 1);
    EXPECT_EQ(a->mPriority, 9);
    EXPECT_EQ((Names(g)), (std::vector<std::string>{"b", "c", "a"}));
    ExpectConsistent(g);
    EXPECT_EQ(SetLayerPriority(nullptr, 1), 0);
    EXPECT_EQ(SetLayerPriority(g_layerRoot, 1), 0);

    ObjectNode* h = Group("W0/h", 2, 4, 4);
    ObjectNode* only = Image("W0/h/only", 1);
    EXPECT_EQ(UnlinkChild(h, only), h);
    EXPECT_EQ(h->mFirstChild, nullptr);
    EXPECT_EQ(h->mLastChild, nullptr);
    EXPECT_EQ(h->mListCount, 0);
    EXPECT_EQ(h->mIndexedCount, 1);  // still indexed
    EXPECT_EQ(UnlinkChild(nullptr, only), nullptr);
    InsertChildByPriority(h, only, 1);
    ExpectConsistent(h);
}

TEST_F(Order, SwapPriorities) {
    ObjectNode* g = Group("W0/g", 1, 4, 4);
    ObjectNode* a = Image("W0/g/a", 1);
    Image("W0/g/m", 2);
    ObjectNode* b = Image("W0/g/b", 3);
    EXPECT_EQ(SwapPriorities(a, b), 1);
    EXPECT_EQ(a->mPriority, 3);
    EXPECT_EQ(b->mPriority, 1);
    EXPECT_EQ((Names(g)), (std::vector<std::string>{"b", "m", "a"}));
    EXPECT_EQ(SwapPriorities(a, nullptr), 0);
}

TEST_F(Order, SwapLayersModes) {
    ObjectNode* g = Group("W0/g", 1, 40, 40);
    ObjectNode* a = Image("W0/g/a", 1, 1, 2, 3, 3);
    ObjectNode* b = Image("W0/g/b", 2, 10, 20, 3, 3);
    CGRecord* ra = Cg(a);
    CGRecord* rb = Cg(b);
    ra->mX100 = 100;
    rb->mX100 = 1000;
    rb->mVisible = 0;
    rb->mOpacity = 10;
    rb->mBlend = 3;
    ResetDirtyRects(g_layerRoot->mFirstChild);

    EXPECT_EQ(SwapLayers(a, b, 0), 0);
    // Both old boxes are to be redrawn.
    EXPECT_EQ(Cg(g)->mDirtyRect, (Rect64{1, 2, 12, 22}));
    // "a" now names node b, at a's old priority, still showing b's image.
    EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/g/a", 0), b);
    EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/g/b", 0), a);
    EXPECT_EQ(b->mPriority, 1);
    EXPECT_EQ(Cg(b), rb);
    EXPECT_EQ(rb->mX, 10);
    EXPECT_EQ((Names(g)), (std::vector<std::string>{"a", "b"}));
    ExpectConsistent(g);

    EXPECT_EQ(SwapLayers(a, b, 1), 0);
    EXPECT_EQ(ra->mX, 10);
    EXPECT_EQ(rb->mY, 2);
    EXPECT_EQ(ra->mX100, 1000);
    EXPECT_EQ(ra->mVisible, 1);

    EXPECT_EQ(SwapLayers(a, b, 2), 0);
    EXPECT_EQ(ra->mX, 1);  // back
    EXPECT_EQ(ra->mVisible, 0);
    EXPECT_EQ(rb->mVisible, 1);
    EXPECT_EQ(ra->mOpacity, 10);
    EXPECT_EQ(ra->mBlend, 3);
    ExpectConsistent(g);

    // A layer with itself, or without a record: nothing changes.
    EXPECT_EQ(SwapLayers(a, a, 2), 0);
    EXPECT_EQ(ra->mVisible, 0);
    ObjectNode* bare = CreateNode(g_layerRoot, "W0/g/bare", 0, 9);
    EXPECT_EQ(SwapLayers(a, bare, 0), 0);
    EXPECT_STREQ(bare->mName, "bare");
    ExpectConsistent(g);
}

TEST_F(Order, SwapAcrossParentsAndKinds) {
    ObjectNode* g = Group("W0/g", 1, 40, 40);
    ObjectNode* sub = Group("W0/g/sub", 2, 4, 4);
    ObjectNode* inner = Image("W0/sub2", 5);
    ObjectNode* img = Image("W0/g/img", 3);
    // A group and an image layer trade names; each keeps its own kind.
    EXPECT_EQ(SwapLayers(sub, img, 0), 0);
    EXPECT_EQ(sub->mIsGroup, 1);
    EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/g/img", 1), sub);
    EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/g/sub", 0), img);
    EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/g/img", 0), nullptr);
    ExpectConsistent(g);
    // Nodes of two parents: each index follows its own child's new name.
    EXPECT_EQ(SwapLayers(img, inner, 0), 0);
    EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/g/sub2", 0), img);
    EXPECT_EQ(FindNodeByPath(g_layerRoot, "W0/sub", 0), inner);
    ExpectConsistent(g);
    ExpectConsistent(w0);
}

// Random creations, re-links, swaps and frees under two groups: after every
// step both lists stay sorted and both indexes find every node by its name.
TEST_F(Order, RandomOperationsKeepListAndIndexConsistent) {
    ObjectNode* groups[2] = {Group("W0/p", 1, 8, 8), Group("W0/q", 2, 8, 8)};
    std::vector<ObjectNode*> nodes;
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int step = 0; step < 600; ++step) {
        uint32_t what = nodes.size() < 4 ? 0 : next(5);
        if (what == 0) {
            std::string path = std::string(next(2) ? "W0/p/" : "W0/q/") + "n" + std::to_string(step % 37);
            nodes.push_back(Image(path.c_str(), static_cast<int64_t>(next(7)) - 3));
        } else if (what == 1) {
            SetLayerPriority(nodes[next(nodes.size())], static_cast<int64_t>(next(7)) - 3);
        } else if (what == 2 || what == 3) {
            SwapLayers(nodes[next(nodes.size())], nodes[next(nodes.size())], static_cast<int>(next(3)));
        } else {
            size_t i = next(nodes.size());
            FreeLayerNode(nodes[i]);
            nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(i));
        }
        for (ObjectNode* g : groups) ExpectConsistent(g);
        for (ObjectNode* n : nodes) {
            // Names repeat, so a lookup may find another node of that name,
            // but never none and never one of another name.
            std::string path = std::string("W0/") + n->mParent->mName + "/" + n->mName;
            ObjectNode* found = FindNodeByPath(g_layerRoot, path.c_str(), 0);
            ASSERT_NE(found, nullptr) << path;
            ASSERT_STREQ(found->mName, n->mName);
        }
        if (HasFatalFailure()) return;
    }
}
