/*
 * Writes small packs into a game folder, lets LoadPackIndex register and index them, and checks
 * the outcome through its return value, the error code and message, the global counts, and entries
 * read back by path. Pack files stay in the folder for the length of a test, so a second load sees
 * the earlier packs along with those added or overwritten since. ResetResourceState clears the
 * engine's side and leaves the files alone. Failed loads are followed by lookups in several tests,
 * because a partly built index must not answer them.
 */
#include "core/object_tree.h"
#include "game_folder_fixture.h"

namespace {

class PackIndex : public GameFolderTest {};

TEST_F(PackIndex, UpdatePacksHideEarlierEntries) {
    WritePack("base.tpf", {File("a.txt", "base"), File("b.txt", "base-b")});
    WritePack("update1.tpf", {File("a.txt", "update1")});
    // The last update pack lies in the subfolder, so winning over both root packs shows that one
    // order spans the two folders.
    WritePack("pac/update2.tpf", {File("a.txt", "update2")});
    ASSERT_EQ(LoadPackIndex(), 0);
    EXPECT_EQ(g_packCount, 3);
    EXPECT_EQ(g_packNames[2], ".\\pac\\update2.tpf");  // update packs come last
    EXPECT_EQ(g_packEntryCount, 2);                     // both earlier copies hidden
    EXPECT_EQ(Read("a.txt").second, "update2");
    EXPECT_EQ(Read("b.txt").second, "base-b");
}

TEST_F(PackIndex, DuplicateInTwoBasePacksNamesTheFile) {
    // The repeated name is second in this pack, after an innocent one, so a message that named the
    // pack's first entry would fail.
    WritePack("one.tpf", {File("x.txt", "1"), File("dup\\name.png", "1")});
    WritePack("two.tpf", {File("dup\\name.png", "2")});
    EXPECT_EQ(LoadPackIndex(), -1);
    EXPECT_EQ(LastErrorCode(), 104150);
    EXPECT_NE(LastErrorMessage().find("[dup\\name.png]"), std::string::npos);
    EXPECT_EQ(g_quitFlag.load(), 0);  // reported as not fatal
}

// The index is filled in parts by the hash's top bits; whichever part holds
// it, the duplicate named is the first one in registration order.
TEST_F(PackIndex, FirstDuplicateInRegistrationOrderIsNamedWhateverItsHash) {
    // The top two bits of the hash, 0 to 3. The seed of 0 matches the one used for equal hashes
    // further down.
    auto part = [](const std::string& name) { return MurmurHash2(name.data(), name.size(), 0) >> 30; };
    std::string x = "d0.png", y;
    // Tries d1.png, d2.png and so on until one falls in another part than d0.png, so that x and y
    // cannot be handled within the same part.
    for (int i = 1; y.empty(); ++i) {
        std::string name = "d" + std::to_string(i) + ".png";
        if (part(name) != part(x)) y = name;
    }
    // second and third are the entry names of a2.tpf and a3.tpf in pack order; named is the
    // duplicate the error must report.
    struct Case {
        std::vector<std::string> second, third;
        std::string named;
    };
    // a1.tpf holds both x and y, so each later x or y is a repeat and the first one met must be
    // named. The first two rows differ only in order: a build that reported the duplicate of its
    // lowest part would name the same file in both and fail one. The last two spread the same
    // question over two packs.
    const Case cases[] = {
        {{y, x}, {}, y},
        {{x, y}, {}, x},
        {{"other.txt", y}, {x}, y},
        {{"other.txt"}, {x, y}, x},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.named);
        // The three packs are overwritten under the same names below, so only the engine state has
        // to be cleared between cases.
        ResetResourceState();
        auto files = [](const std::vector<std::string>& names) {
            std::vector<packbuild::PackFileInput> out;
            for (const std::string& n : names) out.push_back(File(n, n));
            return out;
        };
        WritePack("a1.tpf", files({x, y}));
        WritePack("a2.tpf", files(c.second));
        WritePack("a3.tpf", files(c.third));
        EXPECT_EQ(LoadPackIndex(), -1);
        EXPECT_EQ(LastErrorCode(), 104150);
        EXPECT_NE(LastErrorMessage().find("[" + c.named + "]"), std::string::npos);
        ResourceFile rec;
        EXPECT_EQ(FindInPackIndex(rec, x), 0);
    }
}

// A registration error while earlier packs are already being read stops the
// build with that error and leaves nothing to find; the next build is whole.
TEST_F(PackIndex, RegistrationErrorAfterReadPacksLeavesNoIndex) {
    WritePack("a1.tpf", {File("a.txt", "a")});
    WritePack("a2.tpf", {File("b.txt", "b")});
    // The two sound packs sort before this one, and its version is what the registration refuses.
    WritePack("a3.tpf", {File("c.txt", "c")}, Version(233));
    EXPECT_EQ(LoadPackIndex(), -1);
    EXPECT_EQ(LastErrorCode(), 104120);
    EXPECT_EQ(g_packEntryCount, 0);
    ResourceFile rec;
    EXPECT_EQ(FindInPackIndex(rec, "a.txt"), 0);
    // Only a3.tpf is replaced; the first two packs are still on disk, so a count of 3 needs them
    // to be read again from the start.
    ResetResourceState();
    WritePack("a3.tpf", {File("c.txt", "c")});
    ASSERT_EQ(LoadPackIndex(), 0);
    EXPECT_EQ(g_packEntryCount, 3);
    EXPECT_EQ(Read("a.txt").second, "a");
    EXPECT_EQ(Read("c.txt").second, "c");
}

// Two paths with one MurmurHash2 are both kept and told apart by name.
TEST_F(PackIndex, EqualHashesAreToldApartByName) {
    const std::string a = "cg\\c108797.png", b = "cg\\c129481.png";
    // Guards the premise: with different hashes the test would pass without the names ever being
    // compared.
    ASSERT_EQ(MurmurHash2(a.data(), a.size(), 0), MurmurHash2(b.data(), b.size(), 0));
    WritePack("one.tpf", {File(a, "A")});
    WritePack("two.tpf", {File(b, "B")});
    ASSERT_EQ(LoadPackIndex(), 0);
    EXPECT_EQ(g_packEntryCount, 2);
    EXPECT_EQ(Read(a).second, "A");
    EXPECT_EQ(Read(b).second, "B");
}

TEST_F(PackIndex, PackLimit) {
    for (int i = 0; i < kMaxPacks; ++i) {
        // Starting at 1000 keeps the file names equally long, p1000 to p1099, and gives each pack
        // one entry of its own, so f99 comes from the last pack.
        WritePack("p" + std::to_string(1000 + i) + ".tpf", {File("f" + std::to_string(i), "x")},
                  NoTrailer());
    }
    ASSERT_EQ(LoadPackIndex(), 0);
    EXPECT_EQ(g_packCount, 100);
    EXPECT_EQ(Read("f99").second, "x");
    // The 101st pack. Exactly 100 must load, one more must fail, and the message has to state the
    // limit.
    WritePack("p2000.tpf", {File("extra", "x")});
    EXPECT_EQ(LoadPackIndex(), -1);
    EXPECT_EQ(LastErrorCode(), 104130);
    EXPECT_NE(LastErrorMessage().find("100"), std::string::npos);
}

TEST_F(PackIndex, EntryLimit) {
    // Makes count entries with names only, numbered on from the given start. The second pack
    // starts at 100000, where the first one stops, so no name repeats and only the number of
    // entries is tested.
    auto many = [](int from, int count) {
        std::vector<packbuild::PackFileInput> files(count);
        for (int i = 0; i < count; ++i) files[i].name = "e\\" + std::to_string(from + i);
        return files;
    };
    packbuild::PackOptions noTrailer = NoTrailer();
    WritePack("a.tpf", many(0, 100000), noTrailer);
    WritePack("b.tpf", many(100000, 100000), noTrailer);
    ASSERT_EQ(LoadPackIndex(), 0);
    EXPECT_EQ(g_packEntryCount, 200000);
    ResourceFile rec;
    EXPECT_EQ(FindInPackIndex(rec, "e\\199999"), 2);
    // One entry above the limit: 200000 is still accepted, 200001 is refused with its own code.
    WritePack("c.tpf", many(200000, 1), noTrailer);
    EXPECT_EQ(LoadPackIndex(), -1);
    EXPECT_EQ(LastErrorCode(), 104140);
}

TEST_F(PackIndex, WhichFilesArePacks) {
    std::vector<uint8_t> notPack = Bytes("ZIP\0 not a pack at all, just bytes");
    // The extension alone makes it a candidate, but it must not be counted as a pack.
    Write("junk.tpf", notPack);
    WritePack("pac/inner.tpf", {File("inner.txt", "inner")});
    // The search covers the game folder and pac directly below it, but neither a pac inside pac
    // nor a folder of another name.
    WritePack("pac/pac/deep.tpf", {File("deep.txt", "deep")});
    WritePack("other/x.tpf", {File("other.txt", "other")});
    ASSERT_EQ(LoadPackIndex(), 0);
    EXPECT_TRUE(BoxTexts().empty());  // the bad magic is skipped silently
    EXPECT_EQ(g_packCount, 1);
    EXPECT_EQ(Read("inner.txt").second, "inner");
    EXPECT_EQ(Read("deep.txt").first, -1);
    EXPECT_EQ(Read("other.txt").first, -1);
    EXPECT_EQ(Read("INNER.TXT").first, -1);  // the hash is over the exact bytes
    EXPECT_EQ(g_packedMode, 0);
}

TEST_F(PackIndex, OldVersionStopsStartUp) {
    WritePack("old.tpf", {File("a", "a")}, Version(233));
    EXPECT_EQ(LoadPackIndex(), -1);
    EXPECT_EQ(LastErrorCode(), 104120);
    // An old pack is fatal, unlike a duplicate name, which leaves the quit flag at 0.
    EXPECT_EQ(g_quitFlag.load(), 1);
    ResetResourceState();
    // The same file one version higher loads, which fixes the boundary between 233 and 234.
    WritePack("old.tpf", {File("a", "a")}, Version(234));
    EXPECT_EQ(LoadPackIndex(), 0);
}

// No packs, or packs without entries: an empty index, and lookups find nothing.
TEST_F(PackIndex, EmptyIndexes) {
    // As in a fresh process: the index has never held storage.
    std::vector<PackIndexEntry>().swap(g_packEntries);
    ASSERT_EQ(LoadPackIndex(), 0);
    EXPECT_EQ(g_packEntryCount, 0);
    // A pack without entries still counts as registered, so the pack count rises while the entry
    // count stays 0.
    WritePack("empty.tpf", {});
    ASSERT_EQ(LoadPackIndex(), 0);
    EXPECT_EQ(g_packCount, 1);
    EXPECT_EQ(g_packEntryCount, 0);
    EXPECT_NE(Read("a.txt").first, 0);
}

TEST_F(PackIndex, ConfigInPackSetsPackedMode) {
    // The capitals are deliberate input: this name is recognised without regard to case, although
    // ordinary lookups need the exact bytes.
    WritePack("data.tpf", {File("TKBIN\\TKCFG.TBN", "cfg")});
    ASSERT_EQ(LoadPackIndex(), 0);
    EXPECT_EQ(g_packedMode, 1);
}

// Packs are opened from the game folder, whatever the current folder is.
TEST_F(PackIndex, ChangedCurrentFolderKeepsPacksReadable) {
    g_packedMode = 1;
    WritePack("data.tpf", {File("tkbin\\tkcfg.tbn", "cfg"), File("a.txt", "packed")});
    ASSERT_EQ(LoadPackIndex(), 0);
    std::filesystem::create_directories(mHost / "elsewhere");
    // The folder changes after the index is built but before the read. Packs are registered with
    // names such as ".\\data.tpf", which would miss the file if resolved against this folder.
    std::filesystem::current_path(mHost / "elsewhere");
    EXPECT_EQ(Read("a.txt").second, "packed");
}

// Damaged index structures: each gives its own message or error, never a crash.
TEST_F(PackIndex, DamagedIndexes) {
    packbuild::BuiltPack good = packbuild::BuildPack({File("a.txt", "aaaa"), File("b.txt", "bbbb")});
    // The header keeps the entry count at byte 8 and the index size at byte 12, the two fields
    // that cases below overwrite.
    const uint32_t indexSize = core::ByteReader(good.bytes).U32At(12);
    // readError matters only where loadResult is 0, since a failed load ends the case before
    // anything is read.
    struct Case {
        const char* label;
        std::function<void(std::vector<uint8_t>&)> damage;
        int loadResult;
        int readError;  // error code when reading a.txt after a good load, 0 for none
    };
    // The first five rows break the structure of the index and must fail the load; the last three
    // leave it well formed, so the fault shows only when a.txt is read. Positions inside an entry
    // start at its length byte: 1 for that byte and 5 for "a.txt" lead to the fields after the
    // name, where the compression is at byte 1 and the 64-bit data offset at byte 10. An offset of
    // 1 << 40 lies far beyond this small file.
    const Case cases[] = {
        {"cut inside the header", [](auto& b) { b.resize(20); }, -1, 0},
        {"cut inside the index", [&](auto& b) { b.resize(kPackHeaderBytes + indexSize - 3); }, -1, 0},
        {"index size past the end", [](auto& b) { core::PutU32(b.data() + 12, 0x7FFFFF00u); }, -1, 0},
        {"count above the index", [](auto& b) { core::PutU32(b.data() + 8, 3); }, -1, 0},
        {"name length past the index", [&](auto& b) { b[kPackHeaderBytes + 4] = EncodePackNameLength(250); }, -1, 0},
        {"data cut off", [&](auto& b) { b.resize(good.entries[0].dataOffset + 2); }, 0, 104100},
        {"data offset past the end",
         [&](auto& b) { core::PutU64(b.data() + good.entries[0].lengthBytePos + 1 + 5 + 2 + 8, 1ull << 40); }, 0,
         104100},
        {"unknown compression", [&](auto& b) { b[good.entries[0].lengthBytePos + 1 + 5 + 1] = 7; }, 0, 901040},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ResetResourceState();
        // Each case damages its own copy, because the lambdas take their positions from the intact
        // pack.
        std::vector<uint8_t> bytes = good.bytes;
        c.damage(bytes);
        Write("data.tpf", bytes);
        int r = LoadPackIndex();
        EXPECT_EQ(r, c.loadResult);
        if (r != 0) {
            if (bytes.size() >= 12) {
                ASSERT_FALSE(BoxTexts().empty());
                // Only the last box is compared, so a more specific message may come before this
                // general one.
                EXPECT_EQ(BoxTexts().back(), U8(u8"パックファイルの調査に失敗しました。"));
            }
            continue;
        }
        auto [readResult, text] = Read("a.txt");
        if (c.readError == 0) {
            EXPECT_EQ(readResult, 0);
        } else {
            EXPECT_LT(readResult, 0);
            EXPECT_EQ(LastErrorCode(), c.readError);
        }
    }
}

}  // namespace
