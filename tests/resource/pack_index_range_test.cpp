// Many index entries whose hashes share the top 16 bits, so that they crowd
// one stretch of the lookup table.
#include "core/object_tree.h"
#include "game_folder_fixture.h"

namespace {

class CrowdedHashRange : public GameFolderTest {
protected:
    // Names whose hashes share the top 16 bits (a few million hashes to find).
    static const std::vector<std::string>& Names() {
        static const std::vector<std::string> names = [] {
            std::vector<std::string> out;
            uint32_t top = 0;
            for (int i = 0; out.size() < 40; ++i) {
                std::string name = "r\\" + std::to_string(i) + ".bin";
                uint32_t high = MurmurHash2(name.data(), name.size(), 0) >> 16;
                if (out.empty()) top = high;
                if (high == top) out.push_back(name);
            }
            return out;
        }();
        return names;
    }
    static std::vector<packbuild::PackFileInput> Files(const std::string& content) {
        std::vector<packbuild::PackFileInput> files;
        for (const std::string& name : Names()) files.push_back(File(name, content));
        return files;
    }
};

// Taken out of registration order, an update entry would come before the
// base entry it replaces, which the build then takes for a duplicate in a
// base pack.
TEST_F(CrowdedHashRange, UpdatePackStillHidesEveryEarlierEntry) {
    WritePack("base.tpf", Files("base"), NoTrailer());
    WritePack("update1.tpf", Files("upd"), NoTrailer());
    ASSERT_EQ(LoadPackIndex(), 0);
    EXPECT_EQ(g_packEntryCount, static_cast<int32_t>(Names().size()));
    for (const std::string& name : Names()) {
        EXPECT_EQ(Read(name).second, "upd") << name;
        ResourceFile rec;
        ASSERT_EQ(FindInPackIndex(rec, name), 2);
        EXPECT_EQ(PackEntryName(g_packEntries[rec.mEntryIndex]), name);
    }
}

TEST_F(CrowdedHashRange, DuplicateInBasePacksIsTheFirstInRegistrationOrder) {
    const std::vector<std::string>& names = Names();
    WritePack("one.tpf", Files("1"), NoTrailer());
    WritePack("two.tpf", {File(names[31], "2"), File(names[7], "2")}, NoTrailer());
    EXPECT_EQ(LoadPackIndex(), -1);
    EXPECT_EQ(LastErrorCode(), 104150);
    EXPECT_NE(LastErrorMessage().find("[" + names[31] + "]"), std::string::npos);
}

}  // namespace
