/*
 * Checks the object tree from its hash up to the global roots: MurmurHash2 values, node keys,
 * priority-ordered child lists, the sorted index beside them, path lookup and path resolving. Tree
 * cases build children under one bare root with CreateNode, then compare lookups, list links and
 * index arrays. Where a call must fail, a text snapshot taken beforehand is compared afterwards.
 * The last error code and the quit flag are process-wide, so tests that expect particular values
 * reset them first.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "core/types/cg_record.h"
#include "core/types/menu_item_record.h"
#include "core/types/task_record.h"
#include "layer/cg_record.h"

namespace {

// A straightforward MurmurHash2 written from the published description,
// independent of the engine's loop structure.
uint32_t ReferenceMurmur2(const std::vector<uint8_t>& data, uint32_t seed) {
    const uint32_t m = 0x5bd1e995u;
    // The length is mixed into the seed. For empty input and seed 0 this gives 0, and the final
    // shifts and multiply keep it 0, as the first row of the known values expects.
    uint32_t h = seed ^ static_cast<uint32_t>(data.size());
    size_t whole = data.size() / 4 * 4;
    for (size_t i = 0; i < whole; i += 4) {
        uint32_t k = 0;
        // Bytes are read from the highest down, so the first byte ends up lowest: "abcd" gives
        // 0x64636261 whatever the host's byte order or alignment.
        for (int b = 3; b >= 0; --b) k = (k << 8) | data[i + b];
        k *= m;
        k ^= k >> 24;
        k *= m;
        h = (h * m) ^ k;
    }
    size_t rest = data.size() - whole;
    if (rest) {
        // The condition decrements b after testing it, so b runs from rest - 1 down to 0 without
        // wrapping. For "abc" the three bytes together XOR 0x636261 into h.
        for (size_t b = rest; b-- > 0;) h ^= static_cast<uint32_t>(data[whole + b]) << (8 * b);
        // This multiply belongs to the tail: a length divisible by 4 must skip it, or "abcd" would
        // hash differently.
        h *= m;
    }
    h ^= h >> 13;
    h *= m;
    h ^= h >> 15;
    return h;
}

// The length is passed in because hashes work on counted bytes. Converting to uint8_t turns a
// negative char such as -125 into 0x83 rather than a sign-extended value.
std::vector<uint8_t> Bytes(const char* s, size_t n) { return std::vector<uint8_t>(s, s + n); }

}  // namespace

// The lengths leave remainders 0, 1, 2 and 3 after division by 4. Rows with bytes above 0x7F
// expose sign extension in the tail. Engine and reference are each compared with the fixed value,
// so a mistake shared by both would still show.
TEST(MurmurHash2, KnownValuesCoverEveryTailLength) {
    struct Case {
        const char* bytes;
        size_t length;
        uint32_t hash;
    } cases[] = {
        {"", 0, 0x00000000u},
        {"a", 1, 0x92685f5eu},
        {"ab", 2, 0x1aa14063u},
        {"abc", 3, 0x13577c9bu},
        {"abcd", 4, 0x26873021u},
        {"W0", 2, 0xae73b7b7u},
        {"SYSTEM", 6, 0x33a82d2au},
        {"\x83\x41", 2, 0x148048adu},
        {"\xff\x80\xfe", 3, 0xc0ab3b7eu},
        {"\x95\x5c\x82\xa0x", 5, 0x432faad2u},
        {"layer_001", 9, 0x8de47a4fu},
        {"hello world!", 12, 0x647a5890u},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MurmurHash2(c.bytes, c.length, 0), c.hash) << c.bytes;
        EXPECT_EQ(ReferenceMurmur2(Bytes(c.bytes, c.length), 0), c.hash) << c.bytes;
        std::string_view name(c.bytes, c.length);
        // The key's top bit marks a group and the other 31 bits come from the hash. "a" hashes to
        // 0x92685f5e, giving 0x12685f5e as a plain node and 0x92685f5e as a group, so the two
        // kinds never share a key.
        EXPECT_EQ(NodeKey(name, false), c.hash & 0x7FFFFFFFu);
        EXPECT_EQ(NodeKey(name, true), (c.hash & 0x7FFFFFFFu) | 0x80000000u);
    }
}

TEST(MurmurHash2, PublishedVerificationValue) {
    // The hash-of-hashes check used by hash test suites: keys 0..i-1 with
    // seed 256 - i, then the hash of the 256 results with seed 0.
    uint8_t key[256];
    uint8_t hashes[256 * 4];
    for (int i = 0; i < 256; ++i) {
        // This byte lies just past the i bytes hashed in this turn; it joins the key on the next
        // one. The first turn therefore hashes an empty key.
        key[i] = static_cast<uint8_t>(i);
        uint32_t h = MurmurHash2(key, static_cast<size_t>(i), static_cast<uint32_t>(256 - i));
        ASSERT_EQ(h, ReferenceMurmur2(std::vector<uint8_t>(key, key + i), static_cast<uint32_t>(256 - i)));
        // Results are stored low byte first, so the final hash does not depend on the host's byte
        // order.
        for (int b = 0; b < 4; ++b) hashes[i * 4 + b] = static_cast<uint8_t>(h >> (8 * b));
    }
    EXPECT_EQ(MurmurHash2(hashes, sizeof hashes, 0), 0x27864C1Eu);
}

namespace {

// Owns a root that is not one of the global roots, so cases can inspect raw links and counts
// without building the engine's standard tree.
class TreeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetErrorStateForTests();
        g_quitFlag = 0;
        // Zeroed memory is a valid empty node here: null child links, zero counts and no index
        // array, which IndexConsistent accepts.
        root = static_cast<ObjectNode*>(std::calloc(1, sizeof(ObjectNode)));
    }
    void TearDown() override {
        FreeAll(root);
        g_quitFlag = 0;
        ResetErrorStateForTests();
    }
    static void FreeAll(ObjectNode* node) {
        for (ObjectNode* c = node->mFirstChild; c;) {
            // The sibling link is read first because FreeAll releases c.
            ObjectNode* next = c->mNext;
            FreeAll(c);
            c = next;
        }
        DestroyNodeStorage(node);
    }
    // What a failure must leave unchanged: list order, index and counts.
    static std::string Snapshot(const ObjectNode* node) {
        // Recurses through the children, so a change deeper down also alters the text. One plain
        // child "a" gives "1:1[a,0:0[]{}]{308830046 }", where the last number is its key in
        // decimal.
        std::string s = std::to_string(node->mListCount) + ":" + std::to_string(node->mIndexedCount) + "[";
        for (const ObjectNode* c = node->mFirstChild; c; c = c->mNext) s += std::string(c->mName) + "," + Snapshot(c);
        s += "]{";
        for (int i = 0; i < node->mIndexedCount; ++i) s += std::to_string(node->mIndexKeys[i]) + " ";
        return s + "}";
    }
    // Walks the index by hand: keys must ascend, each entry must match its node's own key, and the
    // 256 buckets must split the entries by the key's top byte. A missing key array is accepted
    // when the count is 0.
    static bool IndexConsistent(const ObjectNode* node) {
        if (!node->mIndexKeys) return node->mIndexedCount == 0;
        for (int i = 1; i < node->mIndexedCount; ++i) {
            if (node->mIndexKeys[i - 1] > node->mIndexKeys[i]) return false;
        }
        int total = 0;
        for (int b = 0; b < 256; ++b) {
            // Each bucket starts where the previous ones end. Counts of 2, 0 and 3 need starts of
            // 0, 2 and 2, so an empty bucket shares its start with the next.
            if (node->mBucketStarts[b] != total) return false;
            for (int i = total; i < total + node->mBucketCounts[b]; ++i) {
                if ((node->mIndexKeys[i] >> 24) != static_cast<uint32_t>(b)) return false;
                if (node->mIndexNodes[i]->mKey != node->mIndexKeys[i]) return false;
            }
            total += node->mBucketCounts[b];
        }
        // The 257th start closes the last bucket, so a bucket's end can be read as the next start.
        return node->mBucketStarts[256] == total && total == node->mIndexedCount;
    }
    ObjectNode* root = nullptr;
};

}  // namespace

// Lower priorities come first and a new node goes after its equals. The two 64-bit extremes would
// overflow a comparison done by subtracting, for example INT64_MAX minus -3.
TEST_F(TreeTest, PriorityOrderKeepsCreationOrderAmongEquals) {
    ObjectNode* a = CreateNode(root, "a", 0, 5);
    ObjectNode* b = CreateNode(root, "b", 0, 5);
    ObjectNode* c = CreateNode(root, "c", 0, -3);
    ObjectNode* d = CreateNode(root, "d", 0, INT64_MAX);
    ObjectNode* e = CreateNode(root, "e", 0, INT64_MIN);
    std::vector<ObjectNode*> order;
    for (ObjectNode* n = root->mFirstChild; n; n = n->mNext) order.push_back(n);
    EXPECT_EQ(order, (std::vector<ObjectNode*>{e, c, a, b, d}));
    EXPECT_EQ(root->mLastChild, d);
    EXPECT_EQ(root->mListCount, 5);
    EXPECT_EQ(a->mParent, root);
    EXPECT_TRUE(IndexConsistent(root));
}

TEST_F(TreeTest, DuplicateNamesPerLookupMode) {
    ObjectNode* first = CreateNode(root, "x", 0, 10);
    ObjectNode* second = CreateNode(root, "x", 0, 10);
    ObjectNode* lower = CreateNode(root, "y", 0, 20);
    ObjectNode* lowerDup = CreateNode(root, "y", 0, 10);
    ObjectNode* group = CreateNode(root, "x", 1, 0);
    // Mode 0 (index): a new key goes before equal keys, so the newest wins; groups never match.
    EXPECT_EQ(FindNodeByPath(root, "x", 0), second);
    // Priority plays no part in this mode: lowerDup wins because it was created after lower, not
    // because 10 is below 20.
    EXPECT_EQ(FindNodeByPath(root, "y", 0), lowerDup);
    // Mode 2 (list): the earliest in list order.
    EXPECT_EQ(FindNodeByPath(root, "x", 2), group);  // priority 0 comes first
    // By now the list runs group (0), first, second, lowerDup (10 each), lower (20), so here the
    // lower priority does decide.
    EXPECT_EQ(FindNodeByPath(root, "y", 2), lowerDup);
    // Mode 1: groups only.
    EXPECT_EQ(FindNodeByPath(root, "x", 1), group);
    EXPECT_EQ(FindNodeByPath(root, "y", 1), nullptr);
    EXPECT_EQ(FindNodeByPath(root, "z", 0), nullptr);
    (void)first;
    (void)lower;
    EXPECT_TRUE(IndexConsistent(root));
}

TEST_F(TreeTest, PathsWalkGroupsAndReportMissingFolders) {
    ObjectNode* g = CreateNode(root, "g", 1, 0);
    ObjectNode* inner = CreateNode(root, "g/inner", 1, 0);
    ObjectNode* leaf = CreateNode(root, "g/inner/leaf", 0, 0);
    ASSERT_TRUE(g && inner && leaf);
    EXPECT_EQ(inner->mParent, g);
    EXPECT_EQ(FindNodeByPath(root, "g/inner/leaf", 0), leaf);
    EXPECT_EQ(FindNodeByPath(root, "g/inner", 1), inner);
    EXPECT_EQ(FindNodeByPath(root, "g/missing/leaf", 0), nullptr);
    EXPECT_EQ(LastErrorCode(), 0) << "lookups report nothing";

    // A folder segment that exists only as a plain node is missing.
    CreateNode(root, "a", 0, 0);
    // Taken after the plain "a" was added, so the comparison below covers just the refused "a/b".
    std::string before = Snapshot(root);
    EXPECT_EQ(CreateNode(root, "a/b", 0, 0), nullptr);
    EXPECT_EQ(LastErrorCode(), 100230);
    EXPECT_NE(g_quitFlag.load(), 0);
    EXPECT_EQ(Snapshot(root), before);

    // No reset happens in between, so this also shows that a later error replaces the earlier
    // code.
    EXPECT_EQ(CreateNode(root, nullptr, 0, 0), nullptr);
    EXPECT_EQ(LastErrorCode(), 900020);
}

TEST_F(TreeTest, EmptySegmentFindsTheUnnamedGroup) {
    ObjectNode* unnamed = CreateNode(root, "", 1, 100);
    // The leading slash yields an empty first segment, which must match a group named "". That
    // group has to exist before the task can be created.
    ObjectNode* task = CreateNode(root, "/t", 0, 0);
    ASSERT_TRUE(unnamed && task);
    EXPECT_EQ(task->mParent, unnamed);
    EXPECT_EQ(FindNodeByPath(root, "/t", 0), task);
    EXPECT_EQ(FindNodeByPath(root, "t", 0), nullptr);
}

TEST_F(TreeTest, DoubleByteNamesKeepTheirSlashLikeTrailBytes) {
    // 0xB1 counts as a lead byte, so the '/' after it belongs to the name.
    ObjectNode* n = CreateNode(root, "\xB1/x", 0, 0);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->mParent, root);
    EXPECT_STREQ(n->mName, "\xB1/x");
    EXPECT_EQ(FindNodeByPath(root, "\xB1/x", 0), n);
    // A lead byte at the very end is part of the name and nothing past it is read.
    ObjectNode* tail = CreateNode(root, "y\x83", 0, 0);
    ASSERT_NE(tail, nullptr);
    // The length counts bytes, so the unpaired lead byte adds one.
    EXPECT_EQ(tail->mNameLength, 2);
}

TEST_F(TreeTest, The4097thChildIsRefusedAndTheTreeStaysAsItWas) {
    for (int i = 0; i < kMaxIndexedChildren; ++i) {
        std::string name = "n" + std::to_string(i);
        // Every third node is a group and priorities cycle through 0 to 6, so insertions land in
        // the middle of the list as well as at its end.
        ASSERT_NE(CreateNode(root, name.c_str(), static_cast<uint8_t>(i % 3 == 0), i % 7), nullptr) << i;
    }
    ASSERT_TRUE(IndexConsistent(root));
    std::string before = Snapshot(root);
    EXPECT_EQ(CreateNode(root, "one-too-many", 0, 0), nullptr);
    EXPECT_EQ(LastErrorCode(), 100010);
    EXPECT_EQ(Snapshot(root), before);
    EXPECT_EQ(FindNodeByPath(root, "one-too-many", 2), nullptr);
    // 4094 leaves remainder 2 when divided by 3, so this node is plain and mode 0 can find it. The
    // last one, n4095, is a group and would not match.
    EXPECT_EQ(FindNodeByPath(root, "n4094", 0)->mName, std::string("n4094"));
}

TEST_F(TreeTest, RemovingChildrenKeepsTheIndexSorted) {
    std::vector<ObjectNode*> nodes;
    for (int i = 0; i < 300; ++i) {
        std::string name = "k" + std::to_string(i);
        nodes.push_back(CreateNode(root, name.c_str(), static_cast<uint8_t>(i & 1), i));
    }
    for (int i = 0; i < 300; i += 3) {
        // Index and list are separate structures, so a child must leave both before its storage
        // goes; otherwise one of them would keep a dangling pointer.
        RemoveChildHashed(root, nodes[i]);
        RemoveChildFromList(root, nodes[i]);
        DestroyNodeStorage(nodes[i]);
    }
    EXPECT_TRUE(IndexConsistent(root));
    EXPECT_EQ(root->mIndexedCount, 200);
    EXPECT_EQ(root->mListCount, 200);
    EXPECT_EQ(FindNodeByPath(root, "k3", 2), nullptr);
    EXPECT_EQ(FindNodeByPath(root, "k4", 0), nodes[4]);
    // Positions count from 1. nodes[0] was removed, so nodes[1] is now first, and nodes[299] is
    // the 200th because 299 is not a multiple of 3.
    EXPECT_EQ(GetNthChild(root, 1), nodes[1]);
    EXPECT_EQ(GetNthChild(root, 200), nodes[299]);
    EXPECT_EQ(GetNthChild(root, 201), nullptr);
}

TEST_F(TreeTest, UnlinkedNodesAreNoLongerFoundAndStayAllocated) {
    ObjectNode* a = CreateNode(root, "a", 0, 1);
    ObjectNode* b = CreateNode(root, "b", 0, 2);
    ObjectNode* c = CreateNode(root, "c", 0, 3);
    UnlinkNodeFromParent(b);
    // A root's index follows too: a stale entry would find a node its owner may free.
    EXPECT_EQ(FindNodeByPath(root, "b", 0), nullptr);
    EXPECT_EQ(FindNodeByPath(root, "a", 0), a);
    EXPECT_EQ(FindNodeByPath(root, "c", 0), c);
    EXPECT_TRUE(IndexConsistent(root));
    EXPECT_EQ(root->mListCount, 2);
    EXPECT_EQ(b->mParent, nullptr);
    EXPECT_EQ(std::string(b->mName), "b");
    UnlinkNodeFromParent(b);  // already unlinked: nothing happens
    UnlinkNodeFromParent(nullptr);
    EXPECT_EQ(root->mListCount, 2);
    // TearDown reaches nodes through the root's list, and b is no longer on it, so it has to be
    // released here.
    DestroyNodeStorage(b);
}

TEST_F(TreeTest, ResolveNodePathCases) {
    // A leading ':' drops the base, and ".." removes one segment, the base included, stopping
    // quietly at the top: "../x" in "W0" gives "x". A final "." or ".." with no slash after it
    // stays as a name.
    struct Case {
        const char* path;
        const char* base;
        bool allowSpaces;
        // 1 means the path ended in a slash, 0 that it did not, and -1 that it was refused. A 0
        // does not promise output: ":" returns 0 and writes nothing.
        int result;
        const char* out;  // null: output left unchanged
        int error;
    } cases[] = {
        {"x", "W0", false, 0, "W0/x", 0},
        {"x/", "W0", false, 1, "W0/x", 0},
        {":x", "W0", false, 0, "x", 0},
        {":/x", "W0", false, 0, "x", 0},
        {"../x", "W0", false, 0, "x", 0},
        {"./x", "W0", false, 0, "W0/x", 0},
        {"/x", "W0", false, 0, "W0/x", 0},
        {"a/b c", "W0", false, -1, nullptr, 100242},
        {"a/b c", "W0", true, 0, "W0/a/b c", 0},
        {"b c", "W0", false, 0, "W0/b c", 0},
        {"y", "", false, 0, "y", 0},
        {"a/../../../b", "", false, 0, "b", 0},
        {"a/b/../c/", "W0", false, 1, "W0/a/c", 0},
        {"a/.", "W0", false, 0, "W0/a/.", 0},
        {"a/..", "W0", false, 0, "W0/a/..", 0},
        {".hidden", "W0", false, 0, "W0/.hidden", 0},
        {":", "W0", false, 0, nullptr, 0},
        {":/", "W0", false, 0, nullptr, 0},
        {"\x95\x5C.png", "W0", false, 0, "W0/\x95\x5C.png", 0},
    };
    for (const Case& c : cases) {
        // The code persists between calls, so without this the rows after the 100242 one would see
        // its error.
        ResetErrorStateForTests();
        std::string out = "unchanged";
        int r = ResolveNodePath(out, c.path, c.base, c.allowSpaces);
        EXPECT_EQ(r, c.result) << c.path;
        EXPECT_EQ(out, c.out ? c.out : "unchanged") << c.path;
        EXPECT_EQ(LastErrorCode(), c.error) << c.path;
    }
}

TEST_F(TreeTest, ResolveNodePathRefusesResultsOver255Bytes) {
    std::string fits(251, 'a');  // "W0/" + 251 = 254, plus 'b' = 255
    std::string out;
    EXPECT_EQ(ResolveNodePath(out, (fits + "b").c_str(), "W0", false), 0);
    EXPECT_EQ(out.size(), 255u);
    out = "unchanged";
    EXPECT_EQ(ResolveNodePath(out, (fits + "bc").c_str(), "W0", false), -1);
    EXPECT_EQ(out, "unchanged");
    EXPECT_EQ(LastErrorCode(), 100230);
    // Here a folder segment alone exceeds the limit, and ':' has removed the base, so neither the
    // last name nor the base is to blame.
    std::string longPath = ":" + std::string(300, 'z') + "/x";
    EXPECT_EQ(ResolveNodePath(out, longPath.c_str(), "W0", false), -1);
}

TEST(ObjectRoots, BuildsTheFourRoots) {
    InstallLayerRecordHooks();
    ResetErrorStateForTests();
    g_quitFlag = 0;
    ASSERT_TRUE(CreateObjectRoots(640, 480));
    ObjectNode* w0 = FindNodeByPath(g_layerRoot, "W0", 1);
    ASSERT_NE(w0, nullptr);
    EXPECT_EQ(w0->mPriority, 1);
    auto* cg = static_cast<CGRecord*>(w0->mPayload);
    ASSERT_NE(cg, nullptr);
    EXPECT_EQ(cg->mWidth, 640);
    EXPECT_EQ(cg->mHeight, 480);
    size_t bytes = 0;
    ASSERT_TRUE(CgBufferBytes(640, 480, bytes));
    // 640 pixels of 4 bytes make 2560 bytes a row; 481 rows plus 4 bytes come to 1231364, one row
    // more than the picture's height.
    EXPECT_EQ(bytes, 640u * 4u * 481u + 4u);
    // The corners are inclusive, hence one less than width and height.
    EXPECT_EQ(cg->mDirtyRect.x1, 639);
    EXPECT_EQ(cg->mDirtyRect.y1, 479);
    EXPECT_EQ(cg->mOpacity, 256);
    EXPECT_EQ(cg->mRefCount, 1);
    // The odd step visits all four byte positions within a pixel, checking 1236 bytes instead of
    // more than a million.
    for (size_t i = 0; i < bytes; i += 997) ASSERT_EQ(cg->mPixels[i], 0);
    EXPECT_EQ(cg->mPixels[bytes - 1], 0);  // the spare row is cleared too

    ObjectNode* system = FindNodeByPath(g_taskRoot, "SYSTEM", 0);
    ASSERT_NE(system, nullptr);
    EXPECT_EQ(system->mPriority, 100);
    EXPECT_EQ(static_cast<TaskRecord*>(system->mPayload)->mSystemTask, 1);
    EXPECT_EQ(static_cast<TaskRecord*>(system->mPayload)->mEnableA, 1);
    // The unnamed group sorts ahead of SYSTEM, and it is what lets a task path with a leading
    // slash resolve.
    ObjectNode* empty = g_taskRoot->mFirstChild;
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->mNameLength, 0);
    EXPECT_EQ(empty->mIsGroup, 1);

    ASSERT_NE(FindNodeByPath(g_soundRoot, "S0", 1), nullptr);
    ObjectNode* m0 = FindNodeByPath(g_menuRoot, "M0", 1);
    ASSERT_NE(m0, nullptr);
    auto* item = static_cast<MenuItemRecord*>(m0->mPayload);
    EXPECT_STREQ(item->mCaption, "M0");
    EXPECT_EQ(item->mEnabled, 256);
    EXPECT_EQ(item->mShown, 1);
    EXPECT_STREQ(g_layerBasePath, "W0");
    EXPECT_STREQ(g_taskBasePath, "");
    EXPECT_STREQ(g_soundBasePath, "S0");
    EXPECT_STREQ(g_menuBasePath, "M0");
    EXPECT_EQ(g_quitFlag.load(), 0);
    DestroyObjectRoots();
    EXPECT_EQ(g_layerRoot, nullptr);
}

TEST(ObjectRoots, TooWideAGameIsRefused) {
    InstallLayerRecordHooks();
    ResetErrorStateForTests();
    g_quitFlag = 0;
    EXPECT_FALSE(CreateObjectRoots(8193, 100));
    EXPECT_EQ(LastErrorCode(), 100010);
    EXPECT_NE(g_quitFlag.load(), 0);
    // Called after the failed build too, so tearing down must cope with roots that were not
    // completed.
    DestroyObjectRoots();
    g_quitFlag = 0;
    ResetErrorStateForTests();
}

TEST(PayloadRecords, MenuCaptionIsCutOnACharacterBoundary) {
    std::string caption(259, 'a');
    caption += "\x82\xA0\x82\xA0";  // 263 bytes; 260 would split the first character
    MenuItemRecord* item = CreateMenuItemRecord(nullptr, caption.c_str());
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::strlen(item->mCaption), 259u);
    // The record is a single block from the C allocator, so free releases it whole.
    std::free(item);
}
