// The script compiler link against a stand-in compiler program (built with
// the tests): the handshake over the two shared blocks, the records it hands
// over, and each way the exchange can fail.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/posix/shared_memory_test_controls.h"
#include "resource/resource_file.h"
#include "support/report_state.h"
#include "support/temp_folder.h"
#include "vm/compiler_link.h"

namespace {

namespace fs = std::filesystem;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (8 * i)));
}

// One record: the name with its terminator, then the data.
void Record(std::vector<uint8_t>& out, const std::string& name, const std::string& data) {
    // The stored name length counts the terminator. "a.txt" with "abc" takes 4 + 6 + 4 + 3 = 17
    // bytes.
    Put32(out, uint32_t(name.size() + 1));
    out.insert(out.end(), name.begin(), name.end());
    out.push_back(0);
    Put32(out, uint32_t(data.size()));
    out.insert(out.end(), data.begin(), data.end());
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A line counts when its newline is there; text after the last newline is dropped, so "a\nb" gives
// just "a".
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        out.push_back(text.substr(start, end - start));
    }
    return out;
}

// Gives each test its own game folder, current folder and block names, and puts the process-wide
// state back afterwards.
class CompilerLink : public ::testing::Test {
protected:
    void SetUp() override {
        support::ResetReports();
        // A known caption lets the missing-compiler test see it change to the licence one.
        g_errorDialogCaption = "TALVEK Debug Info.";
        mOldCwd = plat::CurrentDirectory();
        mGame = support::MakeTempFolder("talvek-compiler-link-");
        ASSERT_FALSE(mGame.empty());
        fs::create_directories(mGame / "system/DUZor");
        fs::create_symlink(TALVEK_COMPILER_STANDIN, mGame / "system/DUZor/DUZor.exe");
        ASSERT_TRUE(plat::SetCurrentDirectory(mGame.string()));
        mSavedExeFolder = g_exeFolder;
        g_exeFolder = plat::EnginePathFromHost(mGame.string()) + "\\";
        // Blocks of this test's own, shared with its stand-in.
        const std::string suffix = "-test" + std::to_string(getpid());
        // The process id keeps test processes running side by side out of each other's blocks. The
        // environment variable passes the same suffix to the child, which would otherwise open
        // differently named blocks.
        plat::SetSharedBlockNameSuffix(suffix);
        setenv("COMPILER_STANDIN_SUFFIX", suffix.c_str(), 1);
        setenv("COMPILER_STANDIN_PLAN", (mGame / "plan.txt").c_str(), 1);
        g_dataFolder.clear();
    }
    void TearDown() override {
        // The process leaves the game folder before it is deleted below.
        plat::SetCurrentDirectory(mOldCwd);
        g_exeFolder = mSavedExeFolder;
        g_registeredFiles = nullptr;
        g_registeredFileCount = 0;
        plat::SetSharedBlockNameSuffix("");
        std::error_code ec;
        // With an error code given, a failed removal does not throw out of the teardown.
        fs::remove_all(mGame, ec);
        support::ResetReports();
    }

    // The plan for the stand-in; `records` is what it writes into block 2.
    void Plan(const std::string& lines, const std::vector<uint8_t>& records = {}) {
        // Both streams are temporaries that close at the end of their statements, so the files are
        // complete before the link starts the program. The text in `lines` must end with a
        // newline, because "block2" is appended directly behind it.
        std::ofstream(mGame / "block2.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(records.data()), std::streamsize(records.size()));
        std::ofstream(mGame / "plan.txt") << lines << "block2 " << (mGame / "block2.bin").string() << "\nseen "
                                         << (mGame / "seen.txt").string() << "\n";
    }
    // A full exchange leaves four lines: the "tk" mark, the number 555, the player's folder and
    // the size of block 2.
    std::vector<std::string> Seen() const { return Lines(ReadText(mGame / "seen.txt")); }
    std::string HostFolder() const { return mGame.string() + "/"; }

    static std::vector<std::string> BoxTexts() {
        std::vector<std::string> out;
        for (const plat::RecordedBox& box : plat::RecordedBoxes()) out.push_back(box.text);
        return out;
    }

    fs::path mGame;
    std::string mOldCwd;
    std::string mSavedExeFolder;
};

// Shown when the exchange itself breaks: bad records, a folder without an end, or a player folder
// that does not fit. A program that cannot be started has its own text.
constexpr const char* kNoLink = "TALVEKコンパイラとデータ通信が出来ませんでした。";

// The compiler sees "tk", 555 and the player's folder; its records become
// the registered files that the lookup finds (in any case), and its folder
// becomes the data folder and the current folder.
TEST_F(CompilerLink, ReadyCompilerHandsOverItsFilesAndFolder) {
    std::vector<uint8_t> records;
    Record(records, "tkbin\\tkcfg.tbn", "config bytes");
    Record(records, "scr\\empty.txt", "");
    fs::create_directories(mGame / "work");
    const std::string work = plat::EnginePathFromHost((mGame / "work").string()) + "\\";
    // The announced size is 7 bytes more than the records need. The block must be made that large,
    // and the walk must stop after two records and not read the spare bytes as a third.
    Plan("result 1\nrecords 2\nsize " + std::to_string(records.size() + 7) + "\nfolder " + work + "\n", records);
    ASSERT_EQ(LinkScriptCompiler(), 0);
    EXPECT_TRUE(BoxTexts().empty());
    const std::vector<std::string> seen = Seen();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0], "tk");
    EXPECT_EQ(seen[1], "555");
    EXPECT_EQ(seen[2], g_exeFolder);
    EXPECT_EQ(seen[3], std::to_string(records.size() + 7));
    EXPECT_EQ(g_dataFolder, work);
    // Compares the folders themselves, not their spelling, since a temporary path may run through
    // a symbolic link.
    EXPECT_TRUE(fs::equivalent(plat::CurrentDirectory(), mGame / "work"));
    ASSERT_EQ(g_registeredFileCount, 2);
    ResourceFile file{};
    // The upper-case request must find the lower-case name. The buffer read back belongs to the
    // caller, who frees it.
    ASSERT_EQ(ReadResource(file, "TKBIN\\TKCFG.TBN", 0, 1), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(file.mData), file.mSize), "config bytes");
    std::free(file.mData);
    ResourceFile empty{};
    ASSERT_EQ(ReadResource(empty, "scr\\empty.txt", 0, 1), 0);
    EXPECT_EQ(empty.mSize, 0u);
    std::free(empty.mData);
}

// What each ending of the exchange gives: the result, the message shown (if
// any), whether files were registered and the data folder taken.
TEST_F(CompilerLink, EachEndingOfTheExchange) {
    std::vector<uint8_t> one;
    Record(one, "a.txt", "abc");
    std::vector<uint8_t> cut = one;
    // The record still claims three data bytes but two are left, so the block is 16 bytes and the
    // data runs past it.
    cut.resize(cut.size() - 1);
    struct Case {
        const char* what;
        std::string plan;
        std::vector<uint8_t> records;
        // 0 means carry on, 1 that the compiler failed or left without being ready, and -1 that
        // the exchange broke. A failed compile still registers its files and takes the folder.
        int result;
        const char* message;  // nullptr: none
        int registered;
        bool folderTaken;
        // A request for 0 bytes still gives a block of 16, while 17 stays 17.
        std::string blockSize;  // what the stand-in saw of block 2; empty: not asked
    } cases[] = {
        // One record of "a.txt" is 17 bytes.
        {"no records", "result 1\nrecords 0\nsize 0\nfolder \\w\\\n", {}, 0, nullptr, 0, true, "16"},
        {"failed compile", "result 2\nrecords 1\nsize 17\nfolder \\w\\\n", one, 1, nullptr, 1, true, "17"},
        {"exit without ready", "ready 0\n", {}, 1, nullptr, 0, false, ""},
        {"record past the block", "result 1\nrecords 1\nsize 16\nfolder \\w\\\n", cut, -1, kNoLink, 0, false, "16"},
        {"more records than the block holds", "result 1\nrecords 2\nsize 17\nfolder \\w\\\n", one, -1, kNoLink, 0,
         false, "17"},
        {"folder without an end", "result 1\nrecords 0\nsize 0\nfolder -\n", {}, -1, kNoLink, 0, false, "16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        support::ResetReports();
        g_registeredFiles = nullptr;
        g_registeredFileCount = 0;
        // A marker that no plan uses separates a folder left alone from one set to empty.
        g_dataFolder = "unset";
        // The notes of the case before would otherwise pass for those of this one.
        fs::remove(mGame / "seen.txt");
        Plan(c.plan, c.records);
        EXPECT_EQ(LinkScriptCompiler(), c.result);
        const std::vector<std::string> boxes = BoxTexts();
        if (c.message) {
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_EQ(boxes[0], c.message);
        } else {
            EXPECT_TRUE(boxes.empty());
        }
        EXPECT_EQ(g_registeredFileCount, c.registered);
        EXPECT_EQ(g_dataFolder, c.folderTaken ? "\\w\\" : "unset");
        if (!c.blockSize.empty()) {
            const std::vector<std::string> seen = Seen();
            ASSERT_EQ(seen.size(), 4u);
            EXPECT_EQ(seen[3], c.blockSize);
        }
        EXPECT_EQ(LastErrorCode(), 0);
        // Taking the compiler's folder can move the current folder, so the next case starts from
        // the game folder again.
        plat::SetCurrentDirectory(mGame.string());
    }
}

// Before any compiler runs: a missing one is the licence notice, one that
// cannot be started and a player folder too long for the block are messages.
TEST_F(CompilerLink, NoCompilerToRun) {
    Plan("result 1\nrecords 0\nsize 0\n");
    // 380 characters do not fit the block. The missing seen.txt below shows that the link gave up
    // before starting the program.
    g_exeFolder = std::string(380, 'x');
    EXPECT_EQ(LinkScriptCompiler(), -1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kNoLink});
    EXPECT_FALSE(fs::exists(mGame / "seen.txt"));
    g_exeFolder = plat::EnginePathFromHost(mGame.string()) + "\\";

    support::ResetReports();
    fs::remove(mGame / "system/DUZor/DUZor.exe");
    // The new file has no execute permission and no program in it, so it exists but cannot be
    // started.
    std::ofstream(mGame / "system/DUZor/DUZor.exe") << "MZ not a program here";
    EXPECT_EQ(LinkScriptCompiler(), 1);
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"TALVEKコンパイラを起動できませんでした。"});

    support::ResetReports();
    fs::remove(mGame / "system/DUZor/DUZor.exe");
    EXPECT_EQ(LinkScriptCompiler(), 1);
    EXPECT_EQ(LastErrorCode(), 100000);
    EXPECT_STREQ(g_errorDialogCaption, "License Information");
    // Unlike the failures above, a missing compiler raises an engine error and asks the player to
    // quit.
    EXPECT_EQ(g_quitFlag.load(), 1);
}

// The record walk stays inside the block it is given.
TEST(CompiledFiles, RecordsAreWalkedInsideTheBlock) {
    std::vector<uint8_t> two;
    Record(two, "x.bin", "12345");
    Record(two, "y.bin", "");
    std::vector<uint8_t> noNul;
    Put32(noNul, 3);
    noNul.insert(noNul.end(), {'a', 'b', 'c'});
    Put32(noNul, 0);
    // A length of 0 leaves no room even for the terminator, so it is refused and not taken as an
    // empty name.
    std::vector<uint8_t> noName;
    Put32(noName, 0);
    Put32(noName, 0);
    std::vector<uint8_t> dataPast;
    Put32(dataPast, 2);
    dataPast.insert(dataPast.end(), {'a', 0});
    Put32(dataPast, 100);
    dataPast.insert(dataPast.end(), {1, 2, 3});
    std::vector<uint8_t> nameLengthPast;
    // Read as a signed number this length is -16, and 4 - 16 lies before the block, so a check of
    // the upper end alone would let it pass.
    Put32(nameLengthPast, 0xFFFFFFF0u);
    nameLengthPast.insert(nameLengthPast.end(), 8, 0);
    struct Case {
        const char* what;
        const std::vector<uint8_t>& block;
        uint32_t records;
        bool ok;
        // Registration is all or nothing: asking for three records finds two good ones first, yet
        // the count stays 0. Bytes left over after the requested records are no error.
        int32_t count;
    } cases[] = {
        {"two records", two, 2, true, 2},
        {"the first of two", two, 1, true, 1},
        {"a third that is not there", two, 3, false, 0},
        {"name without its terminator", noNul, 1, false, 0},
        {"empty name", noName, 1, false, 0},
        {"data past the block", dataPast, 1, false, 0},
        {"name length past the block", nameLengthPast, 1, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_registeredFiles = nullptr;
        g_registeredFileCount = 0;
        EXPECT_EQ(RegisterCompiledFiles(c.block, c.records), c.ok);
        EXPECT_EQ(g_registeredFileCount, c.count);
    }
    // The loop ended on a refused block, so the good one is registered again before its entries
    // are checked.
    ASSERT_TRUE(RegisterCompiledFiles(two, 2));
    EXPECT_STREQ(g_registeredFiles[0].mName, "x.bin");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(g_registeredFiles[0].mData), g_registeredFiles[0].mSize), "12345");
    EXPECT_STREQ(g_registeredFiles[1].mName, "y.bin");
    EXPECT_EQ(g_registeredFiles[1].mSize, 0u);
    // This test has no fixture to clean up, so it drops the table itself before later tests look
    // files up.
    g_registeredFiles = nullptr;
    g_registeredFileCount = 0;
}

}  // namespace
