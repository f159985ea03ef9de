/*
 * Builds small executables as game.exe in the host folder, some with a pack appended, and checks
 * how the payload check classifies them. A table drives the result, the mode flags and the message
 * box for each kind of file. A second test then loads the pack index after a successful check, and
 * reads names that also exist in folder packs and as a loose file to see which copy is served.
 */
#include "game_folder_fixture.h"

namespace {

class AppendedPack : public GameFolderTest {};

TEST_F(AppendedPack, CheckAppendedPayloadTable) {
    const std::vector<uint8_t> pack = packbuild::BuildPack({File("a.txt", "exe")}).bytes;
    struct Case {
        const char* label;
        std::function<std::vector<uint8_t>()> exe;  // empty optional: no file
        int result;
        uint8_t screenSaver;
        std::string box;
    };
    auto withValue = [](uint32_t v) {
        return [v] { return packbuild::BuildMinimalPe(v); };
    };
    // The bitmap is captured by value because the parameter is gone by the time a row runs its
    // builder; the pack, a local of the test, outlives the table and is held by reference. The
    // executable must be built first, since that call fills in the offset the append needs.
    auto appended = [&](std::vector<uint8_t> bitmap) {
        return [&pack, bitmap] {
            uint64_t at = 0;
            std::vector<uint8_t> exe = packbuild::BuildMinimalPe(4u, &at);
            packbuild::AppendPackToExe(exe, at, pack, bitmap);
            return exe;
        };
    };
    // Value 0 is the one row that fails with -1 and a box. Other files without a usable pack give
    // 0 silently, and a bitmap changes only the screen saver flag.
    const Case cases[] = {
        {"no executable", nullptr, 0, 0, ""},
        {"not a PE file", [] { return Bytes("just some text, no header here at all.........................."); },
         0, 0, ""},
        {"PE without the resource", [] { return packbuild::BuildMinimalPe(std::nullopt); }, 0, 0, ""},
        {"resource value 0", withValue(0), -1, 0, "FS"},
        {"resource value 4", withValue(4), 0, 0, ""},
        {"value equal to the length", withValue(1024), 0, 0, ""},
        {"value past the end", withValue(5000), 0, 0, ""},
        {"no TKER at the value", withValue(512), 0, 0, ""},
        {"appended pack", appended({}), 1, 0, ""},
        {"appended pack with a bitmap", appended({'B', 'M', 1, 2}), 1, 1, ""},
        {"truncated PE headers", [] { auto pe = packbuild::BuildMinimalPe(4u); pe.resize(0x100); return pe; }, 0, 0,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ResetResourceState();
        std::error_code ec;
        // Clears the previous row's file, so the row with a null builder really runs without an
        // executable; the error code keeps a missing file from throwing.
        std::filesystem::remove(mHost / "game.exe", ec);
        if (c.exe) Write("game.exe", c.exe());
        EXPECT_EQ(CheckAppendedPayload(), c.result);
        // Both 0 and -1 must leave the pack flags at 0.
        EXPECT_EQ(g_packsInExe, c.result == 1 ? 1 : 0);
        EXPECT_EQ(g_packedMode, c.result == 1 ? 1 : 0);
        EXPECT_EQ(g_screenSaverMode, c.screenSaver);
        std::vector<std::string> boxes = BoxTexts();
        EXPECT_EQ(boxes.empty() ? std::string() : boxes.back(), c.box);
    }
}

TEST_F(AppendedPack, HidesFolderPacksAndLooseFiles) {
    uint64_t at = 0;
    std::vector<uint8_t> exe = packbuild::BuildMinimalPe(4u, &at);
    packbuild::AppendPackToExe(exe, at, packbuild::BuildPack({File("a.txt", "exe"), File("b.txt", "exe-b")}).bytes,
                               {'B', 'M'});
    Write("game.exe", exe);
    // Here c.txt exists in no other place, so failing to read it shows that the folder pack was
    // left out, not merely outranked.
    WritePack("data.tpf", {File("a.txt", "folder"), File("c.txt", "folder-c")});
    WritePack("update1.tpf", {File("b.txt", "update")});
    Write("a.txt", "loose");
    // With both loose-first settings on, the loose a.txt must still lose to the copy in the
    // executable.
    g_looseFirstPacked = 1;
    g_looseFirstUnpacked = 1;
    ASSERT_EQ(CheckAppendedPayload(), 1);
    ASSERT_EQ(LoadPackIndex(), 0);
    EXPECT_EQ(g_packCount, 1);
    EXPECT_EQ(Read("a.txt").second, "exe");
    EXPECT_EQ(Read("b.txt").second, "exe-b");
    EXPECT_EQ(Read("c.txt").first, -1);
}

}  // namespace
