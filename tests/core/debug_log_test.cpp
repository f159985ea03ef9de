/*
 * Checks the debug log's append and delete functions against real files in a temporary folder. The
 * fixture points g_exeFolder at a new folder and marks the next append as the first of a run, so
 * each test starts like a fresh program. Tests then compare the raw bytes of the file, the byte
 * counts returned and the message boxes recorded by the headless platform.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "core/debug_log.h"
#include "core/engine_globals.h"
#include "core/locks.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/files.h"
#include "platform/video.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

class DebugLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = support::MakeTempFolder("talvek-log-");
        ASSERT_FALSE(dir.empty());
        oldFolder = g_exeFolder;
        // Log names are given without a folder and resolve against this one, which must be swapped
        // back in TearDown because it is a global.
        g_exeFolder = plat::EnginePathFromHost(dir.string()) + "\\";
        plat::InvalidateListingCache();
        // While this is 1 the next append writes the header and, if asked, deletes the old log
        // first.
        g_logFirstWrite = 1;
        InitLocks();
        plat::ClearRecordedBoxes();
        plat::ClearAnswers();
    }
    void TearDown() override {
        g_exeFolder = oldFolder;
        // One test takes write access away from the folder; files in it could not be removed
        // without it.
        fs::permissions(dir, fs::perms::owner_all);
        fs::remove_all(dir);
        g_logFirstWrite = 1;
    }
    // Reads in binary so CR and LF arrive as stored; a file that does not exist gives an empty
    // string.
    std::string Contents() {
        std::ifstream in(dir / "debuglog.txt", std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    fs::path dir;
    std::string oldFolder;
};

const char* kRule = "//----------------------------------------------------------------------------";

}  // namespace

TEST_F(DebugLogTest, FirstAppendDeletesTheOldLogAndWritesTheHeader) {
    std::ofstream(dir / "debuglog.txt") << "old run\n";
    size_t n = AppendDebugLog("debuglog.txt", 1, kDebugLogBudget, "%s", "first line");
    std::string log = Contents();
    std::string cp932Mark = "\x81\xA1";  // the header's square mark in CP932
    std::regex header(std::string("^") + kRule + "\n//" + cp932Mark +
                      "[0-9]{2}/[0-9]{2}/[0-9]{2} time=[0-9]{2}:[0-9]{2}:[0-9]{2}\n" + kRule + "\nfirst line\n$");
    EXPECT_TRUE(std::regex_search(log, header)) << log;
    // The count covers the header as well as the line. Had the 8 bytes of the old run survived,
    // the file would be longer than n.
    EXPECT_EQ(n, log.size());
    EXPECT_EQ(std::string(kRule).size(), 78u);

    // The caller keeps the budget: it passes what is left after the first append.
    size_t m = AppendDebugLog("debuglog.txt", 1, kDebugLogBudget - n, "%s", "second");
    EXPECT_EQ(m, 7u);
    EXPECT_EQ(Contents(), log + "second\n") << "the header and the deletion happen once per run";
}

TEST_F(DebugLogTest, WithoutDeleteFirstTheOldLogStays) {
    std::ofstream(dir / "debuglog.txt") << "old run\n";
    AppendDebugLog("debuglog.txt", 0, kDebugLogBudget, "%s", "x");
    EXPECT_EQ(Contents().rfind("old run\n", 0), 0u);
}

TEST_F(DebugLogTest, LfOnlyAndEmbeddedLfsUnchanged) {
    AppendDebugLog("debuglog.txt", 1, kDebugLogBudget, "%s", "a\nb\r\nc");
    std::string log = Contents();
    // The leading LF is the one that ends the header's last rule. The single CR counted below
    // comes from the text itself.
    EXPECT_NE(log.find("\na\nb\r\nc\n"), std::string::npos);
    size_t crs = 0;
    for (char c : log) crs += c == '\r';
    EXPECT_EQ(crs, 1u) << "the writer adds no CR";
}

TEST_F(DebugLogTest, BudgetWarningGoesIntoTheLogAndABoxEveryTime) {
    // Header and line together are far longer than 5 bytes, yet no box opens.
    size_t first = AppendDebugLog("debuglog.txt", 1, 5, "%s", "fits");
    EXPECT_TRUE(plat::RecordedBoxes().empty());
    size_t over = AppendDebugLog("debuglog.txt", 1, 0, "%s", "over");
    size_t again = AppendDebugLog("debuglog.txt", 1, -100, "%s", "again");
    std::string log = Contents();
    // The returned counts include the warning text, not just the lines.
    EXPECT_EQ(first + over + again, log.size());
    auto boxes = plat::RecordedBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].caption, "");
    EXPECT_EQ(boxes[0].text,
              "log が 10MB を超えました。\n\nこのまま続けていくと動作が遅くなっていく可能性があります。\n\n"
              "\t\t\t\t\t\t\t\t\tdebuglog.txt を削除していただくか、\n別の場所に待避させてください。");
    size_t lineAt = log.find("\nover\n");
    ASSERT_NE(lineAt, std::string::npos);
    // "\nover\n" is 6 bytes long, so the warning starts at lineAt + 6; the file holds it in CP932
    // while the box text is UTF-8.
    EXPECT_EQ(log.compare(lineAt + 6, 6, "log \x82\xAA"), 0) << "the warning follows its line";
    EXPECT_NE(log.find("\nagain\nlog "), std::string::npos);
}

TEST_F(DebugLogTest, LongLinesAreCutAndFormatsAreSafe) {
    std::string big(5000, 'q');
    AppendDebugLog("debuglog.txt", 1, kDebugLogBudget, "%s", big);
    AppendDebugLog("debuglog.txt", 1, kDebugLogBudget, "%s%d%n");
    std::string log = Contents();
    // 5000 characters are cut to 2047 and still get their LF.
    EXPECT_NE(log.find("\n" + std::string(2047, 'q') + "\n"), std::string::npos);
    // With no arguments the format is written as it stands, conversions included.
    EXPECT_NE(log.find("\n%s%d%n\n"), std::string::npos);
}

TEST_F(DebugLogTest, UnwritableFolderWritesAndReportsNothing) {
    // A program folder the log cannot be created in (missing here, so the
    // case holds for every user, root included).
    g_exeFolder = plat::EnginePathFromHost((dir / "missing").string()) + "\\";
    EXPECT_EQ(AppendDebugLog("debuglog.txt", 1, kDebugLogBudget, "%s", "x"), 0u);
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_TRUE(plat::RecordedBoxes().empty());
    // Root ignores permission bits, so this half only means something for other users.
    if (geteuid() != 0) {
        g_exeFolder = plat::EnginePathFromHost(dir.string()) + "\\";
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        EXPECT_EQ(AppendDebugLog("debuglog.txt", 1, kDebugLogBudget, "%s", "x"), 0u);
        EXPECT_FALSE(fs::exists(dir / "debuglog.txt"));
    }
}

TEST_F(DebugLogTest, DeleteUnderTheLock) {
    AppendDebugLog("debuglog.txt", 1, kDebugLogBudget, "%s", "x");
    EXPECT_TRUE(DeleteDebugLog("debuglog.txt"));
    EXPECT_FALSE(fs::exists(dir / "debuglog.txt"));
    std::string tooLong(600, 'n');
    // A name of 600 characters makes the append return 0, the same result as a folder that cannot
    // be written.
    EXPECT_EQ(AppendDebugLog(tooLong.c_str(), 1, kDebugLogBudget, "%s", "x"), 0u);
}
