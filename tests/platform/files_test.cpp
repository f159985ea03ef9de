/*
 * Exercises the platform file calls against real files, using paths written the engine's way: a
 * drive letter, backslashes, any letter case and CP932 bytes. The fixture maps c:\game to a fresh
 * temporary folder before each test, so a test can place files through std::filesystem and reach
 * them through the mapped path, or the other way round. The mapping and the listing cache live
 * outside the fixture and outlast a test, which is why both are reset around each one.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/host.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
protected:
    // The folder must exist before it becomes a root. The cache is emptied last, so a listing kept
    // from an earlier test cannot answer for the new folder.
    void SetUp() override {
        dir = support::MakeTempFolder("talvek-files-");
        ASSERT_FALSE(dir.empty());
        plat::ClearEngineRoots();
        plat::SetEngineRoot("c:\\game", dir.string());
        plat::InvalidateListingCache();
    }
    void TearDown() override {
        plat::ClearEngineRoots();
        fs::remove_all(dir);
    }
    // Takes a host path relative to the temporary folder, in the host's own case and encoding, and
    // makes the parent folders first because ofstream does not. The stream is a temporary, so the
    // file is closed and complete when the statement ends.
    void Put(const fs::path& rel, const std::string& bytes) {
        fs::create_directories((dir / rel).parent_path());
        std::ofstream(dir / rel, std::ios::binary) << bytes;
    }
    fs::path dir;
};

}  // namespace

TEST_F(FilesTest, OpensWithoutRegardToCase) {
    Put("BG/Title.PNG", "png-bytes");
    std::vector<uint8_t> data;
    ASSERT_TRUE(plat::ReadWholeFile("c:\\game\\bg\\title.png", data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "png-bytes");
    EXPECT_EQ(plat::HostPath("c:\\game\\bg\\title.png"), (dir / "BG" / "Title.PNG").string());
    // Case and slash direction are both mixed here; 9 is the length of "png-bytes".
    EXPECT_EQ(plat::FileSize("C:\\GAME\\Bg/tItLe.png"), 9);
    EXPECT_TRUE(plat::IsFolder("c:\\game\\bg"));
    EXPECT_FALSE(plat::PathExists("c:\\game\\bg\\other.png"));
}

TEST_F(FilesTest, DoubleByteNamesWithBackslashTrailBytes) {
    // "表" is 0x95 0x5C in CP932: its second byte must not split the path.
    Put("\xE8\xA1\xA8/a.txt", "x");
    std::vector<uint8_t> data;
    EXPECT_TRUE(plat::ReadWholeFile("c:\\game\\\x95\x5C\\A.TXT", data));
    std::vector<plat::FolderEntry> entries;
    ASSERT_TRUE(plat::ListFolder("c:\\game", entries));
    ASSERT_EQ(entries.size(), 1u);
    // The name goes in as three UTF-8 bytes and must come back as the two CP932 bytes, so the
    // listing converts in the opposite direction to the path lookup above.
    EXPECT_EQ(entries[0].name, "\x95\x5C");
    EXPECT_TRUE(entries[0].isFolder);
}

TEST_F(FilesTest, WriteAtomicCreatesAndReplaces) {
    std::vector<uint8_t> first = {1, 2, 3}, second = {9};
    ASSERT_TRUE(plat::WriteFileAtomic("c:\\game\\Save.dat", first));
    ASSERT_TRUE(plat::WriteFileAtomic("c:\\game\\save.dat", second));  // finds the existing file by case
    std::vector<uint8_t> back;
    ASSERT_TRUE(plat::ReadWholeFile("c:\\game\\SAVE.DAT", back));
    EXPECT_EQ(back, second);
    // Two writes under names that differ only in case must leave one directory entry. A second
    // file, or a leftover from the atomic replace, would make the count 2.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(dir)) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1u) << "no temporary file left behind";
    EXPECT_FALSE(plat::WriteFileAtomic("c:\\game\\missing-folder\\x.dat", first));
}

TEST_F(FilesTest, FolderOperations) {
    ASSERT_TRUE(plat::CreateFolder("c:\\game\\Saves"));
    EXPECT_TRUE(plat::CreateFolder("c:\\game\\saves"));  // exists already: still true
    Put("Saves/one.sd", "1");
    EXPECT_TRUE(plat::CopyFile("c:\\game\\saves\\one.sd", "c:\\game\\saves\\two.sd", true));
    // The last argument forbids overwriting. The first copy passes because two.sd is new; this one
    // fails because TWO.sd matches it without regard to case.
    EXPECT_FALSE(plat::CopyFile("c:\\game\\saves\\one.sd", "c:\\game\\saves\\TWO.sd", true));
    EXPECT_TRUE(plat::RenameFile("c:\\game\\saves\\two.sd", "c:\\game\\saves\\three.sd"));
    std::vector<plat::FolderEntry> entries;
    ASSERT_TRUE(plat::ListFolder("c:\\game\\saves", entries));
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "one.sd");
    EXPECT_EQ(entries[1].name, "three.sd");
    EXPECT_TRUE(plat::DeleteFile("c:\\game\\SAVES\\ONE.SD"));
    EXPECT_FALSE(plat::DeleteFile("c:\\game\\saves\\one.sd"));
    EXPECT_TRUE(plat::DeleteFile("c:\\game\\saves\\three.sd"));
    EXPECT_TRUE(plat::DeleteFolder("c:\\game\\saves"));
    EXPECT_FALSE(plat::IsFolder("c:\\game\\saves"));
}

TEST_F(FilesTest, FileReadSeekAndShortReads) {
    Put("data.bin", "0123456789");
    plat::File f;
    ASSERT_TRUE(f.Open("c:\\game\\DATA.bin", plat::OpenMode::Read));
    EXPECT_EQ(f.Size(), 10);
    char buf[8] = {};
    EXPECT_TRUE(f.Seek(6));
    // From offset 6 only 4 of the 10 bytes are left, so a request for 8 returns 4 and is not an
    // error. ReadAt is stricter: 3 bytes at offset 8 would need offset 10, so it fails as a whole.
    EXPECT_EQ(f.Read(buf, sizeof buf), 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_TRUE(f.ReadAt(2, buf, 3));
    EXPECT_FALSE(f.ReadAt(8, buf, 3));
    EXPECT_FALSE(f.Seek(-1));
    plat::File folder;
    EXPECT_FALSE(folder.Open("c:\\game", plat::OpenMode::Read));
}

TEST_F(FilesTest, HalfWidthKatakanaIsASingleByteOnDisk) {
    // "ｷｬﾗ" is 0xB7 0xAC 0xD7 in CP932; the 0x5C after 0xD7 separates components.
    Put("\xEF\xBD\xB7\xEF\xBD\xAC\xEF\xBE\x97/Face.png", "face");
    std::vector<uint8_t> data;
    ASSERT_TRUE(plat::ReadWholeFile("c:\\game\\\xB7\xAC\xD7\\face.png", data));
    EXPECT_EQ(std::string(data.begin(), data.end()), "face");
}

// The listing's types answer without a stat; links still count as what they
// lead to, and a dangling link is left out, with or without sizes.
TEST_F(FilesTest, ListingWithAndWithoutSizes) {
    Put("a.tpf", "12345");
    Put("pac/b.tpf", "1");
    fs::create_symlink(dir / "pac", dir / "linked");
    fs::create_symlink(dir / "a.tpf", dir / "link.tpf");
    fs::create_symlink(dir / "gone", dir / "dangling");
    struct Want {
        const char* name;
        bool isFolder;
        uint64_t size;
    };
    // In the order the listing must return: by name, with "link.tpf" before "linked" because '.'
    // sorts below 'e'. The link to a.tpf reports the target's 5 bytes, and "dangling" has no row.
    const Want want[] = {{"a.tpf", false, 5}, {"link.tpf", false, 5}, {"linked", true, 0}, {"pac", true, 0}};
    for (bool withSizes : {true, false}) {
        SCOPED_TRACE(withSizes);
        std::vector<plat::FolderEntry> entries;
        ASSERT_TRUE(plat::ListFolder("c:\\game", entries, withSizes));
        ASSERT_EQ(entries.size(), std::size(want));
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(entries[i].name, want[i].name);
            EXPECT_EQ(entries[i].isFolder, want[i].isFolder);
            // Without sizes the field carries no promise, so only name and kind are compared.
            if (withSizes) {
                EXPECT_EQ(entries[i].size, want[i].size);
            }
        }
    }
    // Opening reports the size it found, by the name as written or by a match.
    for (const char* path : {"c:\\game\\a.tpf", "c:\\game\\PAC\\B.TPF"}) {
        plat::File f;
        // Starts at -1 so that an Open which never fills it in cannot pass for a real size.
        int64_t size = -1;
        ASSERT_TRUE(f.Open(path, plat::OpenMode::Read, &size)) << path;
        EXPECT_EQ(size, f.Size());
    }
    plat::File missing;
    EXPECT_FALSE(missing.Open("c:\\game\\pac\\c.tpf", plat::OpenMode::Read));
}
