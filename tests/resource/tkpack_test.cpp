#include "game_folder_fixture.h"
#include "platform/host.h"
#include "platform/text.h"

namespace {

class Tkpack : public GameFolderTest {
protected:
    int Run(std::vector<std::string> args) {
        args.insert(args.begin(), std::string(TALVEK_BINARY_DIR) + "/tkpack");
        return plat::SpawnProcess(args, true).exitCode;
    }
};

// Packs made by the tool are what the engine reads: folder packs, update
// packs, a list, and a pack appended to an executable.
TEST_F(Tkpack, BuildsPacksTheEngineReads) {
    const std::string src = (mHost / "src").string();
    Write("src/BG/Title.PNG", "title");
    Write("src/" + plat::Cp932ToUtf8("\x83\x5C.txt"), "so");
    Write("src/script/a.txt", "old");
    Write("new/a.txt", "new");
    Write("list.txt", "new/a.txt\tscript\\a.txt\n");
    ASSERT_EQ(Run({"build", (mHost / "data.tpf").string(), src}), 0);
    ASSERT_EQ(Run({"update", "1", mHost.string(), "@" + (mHost / "list.txt").string(), "--store"}), 0);
    ASSERT_EQ(LoadPackIndex(), 0);
    EXPECT_EQ(Read("bg\\title.png").second, "title");
    EXPECT_EQ(Read("\x83\x5C.txt").second, "so");
    EXPECT_EQ(Read("script\\a.txt").second, "new");

    ResetResourceState();
    ASSERT_EQ(Run({"pe", (mHost / "game.exe").string()}), 0);
    ASSERT_EQ(CheckAppendedPayload(), 0);
    ASSERT_EQ(Run({"append", (mHost / "game.exe").string(), (mHost / "data.tpf").string()}), 0);
    ASSERT_EQ(CheckAppendedPayload(), 1);
    ASSERT_EQ(LoadPackIndex(), 0);
    EXPECT_EQ(Read("script\\a.txt").second, "old");  // update packs beside the executable are not read

    ResetResourceState();
    ASSERT_EQ(Run({"damage", (mHost / "data.tpf").string(), (mHost / "data.tpf").string(), "bg\\title.png", "0"}), 0);
    std::filesystem::remove(mHost / "game.exe");
    std::filesystem::remove(mHost / "update1.tpf");
    plat::InvalidateListingCache();
    ASSERT_EQ(LoadPackIndex(), 0);
    EXPECT_EQ(Read("bg\\title.png").second, "title");  // repaired from its trailer
}

}  // namespace
