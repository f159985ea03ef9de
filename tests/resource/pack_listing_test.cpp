// The pack listing of the system services over packs written by the pack
// builder: the nine-character prefix rule, names taken once, the cap, and a
// pack that went away.
#include <filesystem>

#include "core/errors.h"
#include "game_folder_fixture.h"
#include "resource/pack_listing.h"

namespace {

class PackListing : public GameFolderTest {};

TEST_F(PackListing, PrefixOfNineCharactersAndNamesTakenOnce) {
    WritePack("base.tpf", {File("bg\\title01.png", "1"), File("bg\\title02.png", "2"), File("bg\\titl.png", "3"),
                           File("bg\\other.png", "4"), File("a.txt", "5"), File("a.txt2", "6")});
    WritePack("update1.tpf", {File("BG\\Title01.PNG", "7"), File("bg\\title03.png", "8")});
    ASSERT_EQ(LoadPackIndex(), 0);
    struct Case {
        const char* prefix;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        // Only the first nine characters count, without regard to case.
        {"BG\\TITLE0", {"bg\\title01.png", "bg\\title02.png", "bg\\title03.png"}},
        {"bg\\title0zzz", {"bg\\title01.png", "bg\\title02.png", "bg\\title03.png"}},
        // A shorter prefix must be the whole name.
        {"a.txt", {"a.txt"}},
        {"bg\\", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix);
        std::vector<std::string> names = {"old"};
        ASSERT_EQ(ListPackEntryNames(c.prefix, names), 0);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
    }
}

TEST_F(PackListing, StopsAtTheCapWithItsMessage) {
    std::vector<packbuild::PackFileInput> files(8200);
    for (size_t i = 0; i < files.size(); ++i) files[i].name = "e\\0000000" + std::to_string(10000 + i);
    WritePack("many.tpf", files, NoTrailer());
    WritePack("more.tpf", {File("e\\0000000zzz", "x")});
    ASSERT_EQ(LoadPackIndex(), 0);
    std::vector<std::string> names;
    ASSERT_EQ(ListPackEntryNames("e\\0000000", names), 0);
    EXPECT_EQ(names.size(), 8192u);
    EXPECT_EQ(std::count(names.begin(), names.end(), "e\\0000000zzz"), 0);  // no pack is read after the cap
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_NE(BoxTexts()[0].find("8192"), std::string::npos);
}

TEST_F(PackListing, APackThatCannotBeOpenedIsFatal) {
    WritePack("one.tpf", {File("a.txt", "1")});
    WritePack("two.tpf", {File("b.txt", "2")});
    ASSERT_EQ(LoadPackIndex(), 0);
    std::filesystem::remove(mHost / "two.tpf");
    plat::InvalidateListingCache();
    std::vector<std::string> names;
    EXPECT_EQ(ListPackEntryNames("a.txt", names), -1);
    EXPECT_EQ(LastErrorCode(), 901040);
    EXPECT_NE(LastErrorMessage().find("two.tpf"), std::string::npos);
    EXPECT_EQ(g_quitFlag.load(), 1);
}

}  // namespace
