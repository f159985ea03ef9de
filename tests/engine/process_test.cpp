// The process as a whole: paths, single-instance locks, the player run on a
// game folder, two copies of one game, and the relaunch.
#include <fstream>
#include <sstream>

#include <sys/wait.h>

#include "core/utilities.h"
#include "support/script_assembler.h"
#include "engine_test_support.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/script_assembler.h"
#include "window/window.h"
#include "support/temp_folder.h"

namespace {

using namespace enginetest;

// A private folder for each test's games and locks.
class ProcessTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        mRoot = support::MakeTempFolder("talvek-process-test-").string();
        ASSERT_FALSE(mRoot.empty());
        Shell("mkdir -p '" + mRoot + "/run'");
        mOldRuntime = plat::GetEnv("XDG_RUNTIME_DIR");
        setenv("XDG_RUNTIME_DIR", (mRoot + "/run").c_str(), 1);
        plat::ClearEngineRoots();
    }
    void TearDown() override {
        CloseStartupMutexes();
        plat::WithdrawWindowClass(g_instanceName);
        setenv("XDG_RUNTIME_DIR", mOldRuntime.c_str(), 1);
        Shell("rm -rf '" + mRoot + "'");
        plat::ClearEngineRoots();
        EngineTest::TearDown();
    }

    static int Shell(const std::string& command) { return std::system(command.c_str()); }

    // A game folder: an executable name, a script set whose system task
    // waits a frame at a time, and, when asked, "tkcfg.dat".
    std::string MakeGame(const std::string& name, bool settings, const std::string& switches = "") {
        std::string folder = mRoot + "/" + name;
        Shell("mkdir -p '" + folder + "' && : > '" + folder + "/Game.exe'");
        if (settings) Shell("head -c 128 /dev/zero > '" + folder + "/tkcfg.dat'");
        tkasm::AssembleResult set = tkasm::Assemble(switches + ".title \"process test\"\n*SYSTEM_START\n*IDLE\nwait frames=1\ngoto IDLE\n");
        EXPECT_TRUE(set.ok) << set.error;
        std::string error;
        EXPECT_TRUE(tkasm::WriteFiles(set.files, folder, error)) << error;
        return folder;
    }

    static std::string Player() { return std::string(TALVEK_BINARY_DIR) + "/talvek"; }

    // Runs the player (never longer than the timeout); returns its exit code and output.
    int Run(const std::string& game, const std::string& env, std::string& output) {
        std::string out = mRoot + "/out.txt";
        std::string command = "cd '" + mRoot + "' && env TALVEK_VIDEO=headless " + env + " timeout 60 '" + Player() +
                              "' '" + game + "' > '" + out + "' 2>&1";
        int status = Shell(command);
        std::ifstream in(out);
        std::stringstream text;
        text << in.rdbuf();
        output = text.str();
        return WEXITSTATUS(status);
    }

    std::string mRoot;
    std::string mOldRuntime;
};

TEST_F(ProcessTest, PathsInEngineForm) {
    ASSERT_EQ(InitPaths("/tmp/Some Dir/Game.EXE"), 0);
    EXPECT_EQ(g_exePath, "\\tmp\\some dir\\game.exe");
    EXPECT_EQ(g_exeFolder, "\\tmp\\some dir\\");
    EXPECT_EQ(std::string(g_instanceName), ":tmp:some dir:game.exe");
    EXPECT_EQ(g_folderInstanceName, ":tmp:some dir:");
    EXPECT_EQ(g_exePathHost, "/tmp/Some Dir/Game.EXE");
    EXPECT_EQ(g_exeFolderHost, "/tmp/Some Dir/");
    // The lower-cased engine form opens the true folder.
    EXPECT_EQ(plat::HostPath(g_exeFolder + "tkcfg.dat"), "/tmp/Some Dir/tkcfg.dat");
}

TEST_F(ProcessTest, DoubleByteBackslashStaysInPathsAndNames) {
    // U+30BD is 0x83 0x5C in CP932: its second byte is a backslash.
    std::string host = mRoot + "/\u30BD/\u30BD.exe";
    ASSERT_EQ(InitPaths(host), 0);
    std::string so = "\x83\x5C";
    std::string root = plat::EnginePathFromHost(mRoot);
    LowerCasePath(root);
    EXPECT_EQ(g_exeFolder, root + "\\" + so + "\\");
    std::string name = g_instanceName;
    EXPECT_NE(name.find(":" + so + ":" + so + ".exe"), std::string::npos);
    EXPECT_EQ(name.find('\\'), name.find(so) + 1);  // the only backslash is the trail byte
}

TEST_F(ProcessTest, OverlongPathIsRefused) {
    std::string host = "/tmp/" + std::string(300, 'a') + "/game.exe";
    EXPECT_EQ(InitPaths(host), -1);
    auto boxes = plat::RecordedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].text.find("長すぎます"), std::string::npos);
}

TEST_F(ProcessTest, MutexSlots) {
    EXPECT_EQ(CreateMutexSlot(0, "talvek-slot-test"), 0);
    EXPECT_EQ(CreateMutexSlot(1, "talvek-slot-test"), 1);  // exists, even in this process
    EXPECT_FALSE(g_mutexSlots[1]);
    CloseStartupMutexes();
    EXPECT_EQ(CreateMutexSlot(1, "talvek-slot-test"), 0);
    EXPECT_EQ(CreateMutexSlot(3, "x"), -1);
}

TEST_F(ProcessTest, RunsFramesAndQuitsWithCodeZero) {
    std::string game = MakeGame("game", true);
    std::string output;
    EXPECT_EQ(Run(game, "TALVEK_FRAMES=60 TALVEK_CLOCK=virtual", output), 0) << output;
    EXPECT_EQ(output.find("[message]"), std::string::npos) << output;
    EXPECT_EQ(output.find("[dialog]"), std::string::npos) << output;
}

TEST_F(ProcessTest, EngineThreadModeRunsFramesAndQuits) {
    std::string game = MakeGame("game", true, ".engine_thread 1\n");
    std::string output;
    EXPECT_EQ(Run(game, "TALVEK_FRAMES=60 TALVEK_CLOCK=virtual", output), 0) << output;
    EXPECT_EQ(Run(game, "TALVEK_FRAMES=30", output), 0) << output;
    EXPECT_EQ(output.find("[message]"), std::string::npos) << output;
}

TEST_F(ProcessTest, MissingSettingsShowTheMessageAndExitZero) {
    std::string game = MakeGame("game", false);
    std::string output;
    EXPECT_EQ(Run(game, "TALVEK_FRAMES=10", output), 0);
    EXPECT_NE(output.find("設定データファイル [ tkcfg.dat ] を読み込めませんでした。"), std::string::npos) << output;
}

TEST_F(ProcessTest, SecondCopyFindsTheFirstAndAnotherFolderRunsBeside) {
    std::string game = MakeGame("game", true);
    std::string other = MakeGame("other", true);
    // The first copy runs for a few seconds of real frames.
    std::string rcFile = mRoot + "/first.rc";
    Shell("cd '" + mRoot + "' && (env TALVEK_VIDEO=headless TALVEK_FRAMES=300 timeout 60 '" + Player() + "' '" + game +
          "' > '" + mRoot + "/first.txt' 2>&1; echo $? > '" + rcFile + "') &");
    // Wait for its main window, found by the class name.
    ASSERT_EQ(InitPaths(game + "/Game.exe"), 0);
    std::string className = g_instanceName;
    bool found = false;
    for (int i = 0; i < 1000 && !found; ++i) {
        found = plat::WindowClassExists(className);
        if (!found) plat::SleepMs(10);
    }
    ASSERT_TRUE(found);

    std::string output;
    EXPECT_EQ(Run(game, "TALVEK_FRAMES=10", output), 0);
    EXPECT_NE(output.find("ソフトウェアが起動中です。"), std::string::npos) << output;

    EXPECT_EQ(Run(other, "TALVEK_FRAMES=20 TALVEK_CLOCK=virtual", output), 0);
    EXPECT_EQ(output.find("起動中"), std::string::npos) << output;

    // The first copy was left alone and ends by itself.
    std::string rc;
    for (int i = 0; i < 6000 && rc.empty(); ++i) {
        std::ifstream in(rcFile);
        std::getline(in, rc);
        if (rc.empty()) plat::SleepMs(10);
    }
    EXPECT_EQ(rc, "0");
}

TEST_F(ProcessTest, RestartStartsOneCopyAfterTheLocksAreFree) {
    // The relaunched "player" is a script that checks every lock file.
    std::string marker = mRoot + "/marker.txt";
    std::string script = mRoot + "/relaunch.sh";
    {
        std::ofstream out(script);
        out << "for f in '" << mRoot << "'/run/talvek-lock-*; do\n"
            << "  [ -e \"$f\" ] || continue\n"
            << "  flock -n \"$f\" true || echo busy >> '" << marker << "'\n"
            << "done\n"
            << "echo started >> '" << marker << "'\n";
    }
    ASSERT_EQ(CreateMutexSlot(0, "talvek1"), 0);
    ASSERT_EQ(CreateMutexSlot(1, ":restart:game.exe"), 0);
    ASSERT_EQ(CreateMutexSlot(2, ":restart:"), 0);
    g_relaunchProgram = "/bin/sh";
    g_exePathHost = script;
    g_restartFlag = 1;
    WithinSeconds(20, [] { TearDownProcess(); });
    std::string text;
    for (int i = 0; i < 1000; ++i) {
        std::ifstream in(marker);
        std::stringstream s;
        s << in.rdbuf();
        text = s.str();
        if (text.find("started") != std::string::npos) break;
        plat::SleepMs(10);
    }
    plat::SleepMs(100);  // a second copy, if any, would have written by now
    std::ifstream in(marker);
    std::stringstream s;
    s << in.rdbuf();
    EXPECT_EQ(s.str(), "started\n");
}

}  // namespace
