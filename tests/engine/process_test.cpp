// The process as a whole: paths, single-instance locks, the player run on a
// game folder, two copies of one game, and the relaunch.
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/utilities.h"
#include "support/script_assembler.h"
#include "engine_test_support.h"
#include "platform/headless/video_headless_test_controls.h"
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
        EXPECT_TRUE(tkasm::WritePack(set.files, folder + "/data.tpf", false, error)) << error;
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

    // Starts the player as a child of this process (no shell, no timeout
    // wrapper, so its own exit status is seen). Everything the child needs is
    // made before the fork: this process has threads, and between fork and
    // exec only async-signal-safe calls are allowed.
    pid_t Start(const std::string& game, const std::vector<std::pair<std::string, std::string>>& env) {
        std::vector<std::string> vars;
        for (char** e = environ; *e; ++e) {
            std::string var = *e;
            bool replaced = var.rfind("TALVEK_VIDEO=", 0) == 0;
            for (const auto& [name, value] : env) replaced = replaced || var.rfind(name + "=", 0) == 0;
            if (!replaced) vars.push_back(var);
        }
        vars.push_back("TALVEK_VIDEO=headless");
        for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
        std::vector<char*> envp;
        for (std::string& v : vars) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string player = Player();
        std::vector<char*> argv = {player.data(), const_cast<char*>(game.c_str()), nullptr};
        int out = open((mRoot + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);  // never outlives a test that was killed
            if (chdir(mRoot.c_str()) != 0) _exit(99);
            if (out >= 0) {
                dup2(out, 1);
                dup2(out, 2);
            }
            for (int fd = 3; fd < 1024; ++fd) close(fd);  // no lock or pipe of the test's lives on in the player
            execve(argv[0], argv.data(), envp.data());
            _exit(98);
        }
        if (out >= 0) close(out);
        return pid;
    }

    // Kills a child that a failed assertion would otherwise leave running
    // (holding whatever its parent's descriptors held).
    struct ChildGuard {
        pid_t pid;
        ~ChildGuard() {
            if (pid > 0) {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    };

    // Waits up to 20 s; on a hang kills the child and returns -1.
    static int WaitStatus(pid_t pid) {
        for (int i = 0; i < 2000; ++i) {
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) return status;
            plat::SleepMs(10);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }

    // True once the player's main window exists (found by its class name).
    bool WaitForWindow(const std::string& game) {
        if (InitPaths(game + "/Game.exe") != 0) return false;
        std::string className = g_instanceName;
        for (int i = 0; i < 2000; ++i) {
            if (plat::WindowClassExists(className)) return true;
            plat::SleepMs(10);
        }
        return false;
    }

    std::string ReadOut() {
        std::ifstream in(mRoot + "/out.txt");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    size_t LockFilesLeft() {
        size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(mRoot + "/run")) n += entry.path().filename().string().rfind("talvek-lock-", 0) == 0;
        return n;
    }

    std::string mRoot;
    std::string mOldRuntime;
};

// The player's own variables: a mistake is said and ends the run with the
// usage status; relative paths are taken from the folder the player started in.
TEST_F(ProcessTest, EnvironmentMistakesAreErrors) {
    std::string game = MakeGame("game", true);
    struct Case {
        std::string env;
        int status;
        const char* says;
    } cases[] = {
        {"TALVEK_FRAMES=abc", 2, "TALVEK_FRAMES=abc is not a frame count"},
        {"TALVEK_FRAMES=0", 2, "is not a frame count"},
        {"TALVEK_VIDEO=bogus TALVEK_FRAMES=3", 2, "TALVEK_VIDEO=bogus names no video back end (sdl, headless)"},
        {"TALVEK_AUDIO=bogus TALVEK_FRAMES=3", 2, "TALVEK_AUDIO=bogus names no audio back end (sdl, null)"},
        {"TALVEK_AUDIO=null TALVEK_FRAMES=3", 0, ""},
        {"TALVEK_CAPTURE=/proc/talvek-shots TALVEK_FRAMES=3", 2, "TALVEK_CAPTURE=/proc/talvek-shots cannot take the frames"},
        {"TALVEK_ANSWERS=no-such-answers.txt TALVEK_FRAMES=3", 2, "TALVEK_ANSWERS=no-such-answers.txt cannot be read"},
        {"TALVEK_VIDEO= DISPLAY=:497 TALVEK_FRAMES=3", 2, "a display is set (DISPLAY=:497) but SDL video cannot start"},
        {"TALVEK_VIDEO=headless DISPLAY=:497 TALVEK_FRAMES=3", 0, ""},
        {"TALVEK_CAPTURE=shots TALVEK_FRAMES=3", 0, ""},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(Run(game, c.env, output), c.status) << c.env << "\n" << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.env << "\n" << output;
    }
    // The relative capture folder is the start folder's, not the game's.
    EXPECT_TRUE(std::filesystem::exists(mRoot + "/shots"));
    EXPECT_FALSE(std::filesystem::exists(game + "/shots"));
}

// A script that never waits: the player still ends on the frame limit of a
// headless run, in both threading modes.
TEST_F(ProcessTest, BusyScriptEndsOnTheFrameLimit) {
    for (const char* mode : {"", ".engine_thread 1\n"}) {
        std::string folder = mRoot + "/busy";
        Shell("rm -rf '" + folder + "' && mkdir -p '" + folder + "' && : > '" + folder + "/Game.exe' && head -c 128 /dev/zero > '" + folder + "/tkcfg.dat'");
        tkasm::AssembleResult set = tkasm::Assemble(std::string(mode) + "*SYSTEM_START\n*SPIN\ngoto SPIN\n");
        ASSERT_TRUE(set.ok) << set.error;
        std::string error;
        ASSERT_TRUE(tkasm::WritePack(set.files, folder + "/data.tpf", false, error)) << error;
        pid_t pid = Start(folder, {{"TALVEK_FRAMES", "10"}});
        ChildGuard guard{pid};
        int status = WaitStatus(pid);
        guard.pid = 0;
        ASSERT_TRUE(WIFEXITED(status)) << mode << " status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0) << mode;
    }
}

// SIGINT, SIGTERM and SIGHUP end the player through its quit path, with the
// exit status shells expect, from an idle game and from a busy script; the
// player's lock files are gone, and a capture leaves only whole images.
TEST_F(ProcessTest, SignalsEndThePlayerCleanly) {
    struct Case {
        int sig;
        int status;
        const char* script;
    } cases[] = {
        {SIGTERM, 143, "*SYSTEM_START\n*IDLE\nwait frames=1\ngoto IDLE\n"},
        {SIGINT, 130, "*SYSTEM_START\n*SPIN\ngoto SPIN\n"},
        {SIGHUP, 129, "*SYSTEM_START\n*IDLE\nwait frames=1\ngoto IDLE\n"},
        {SIGTERM, 143, "*SYSTEM_START\n*SPIN\ngoto SPIN\n"},
    };
    for (const Case& c : cases) {
        std::string folder = mRoot + "/sig";
        std::string shots = mRoot + "/shots";
        Shell("rm -rf '" + folder + "' '" + shots + "' && mkdir -p '" + folder + "' '" + shots + "' && : > '" + folder +
              "/Game.exe' && head -c 128 /dev/zero > '" + folder + "/tkcfg.dat'");
        tkasm::AssembleResult set = tkasm::Assemble(c.script);
        ASSERT_TRUE(set.ok) << set.error;
        std::string error;
        ASSERT_TRUE(tkasm::WritePack(set.files, folder + "/data.tpf", false, error)) << error;
        // The frame limit only ends a player the signal failed to end.
        pid_t pid = Start(folder, {{"TALVEK_CAPTURE", shots}, {"TALVEK_FRAMES", "3000"}});
        ChildGuard guard{pid};
        ASSERT_TRUE(WaitForWindow(folder)) << c.sig << " " << c.script << "\n" << ReadOut();
        plat::SleepMs(200);
        kill(pid, c.sig);
        int status = WaitStatus(pid);
        guard.pid = 0;
        ASSERT_TRUE(WIFEXITED(status)) << c.sig << " status " << status;
        EXPECT_EQ(WEXITSTATUS(status), c.status) << c.sig;
        EXPECT_EQ(LockFilesLeft(), 0u) << c.sig;
        for (const auto& entry : std::filesystem::directory_iterator(shots))
            EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
    }
}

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

TEST_F(ProcessTest, MissingSettingsShowTheMessageAndFailStartUp) {
    std::string game = MakeGame("game", false);
    std::string output;
    EXPECT_EQ(Run(game, "TALVEK_FRAMES=10", output), 3);
    EXPECT_NE(output.find("設定データファイル [ tkcfg.dat ] を読み込めませんでした。"), std::string::npos) << output;
    EXPECT_NE(output.find("no settings file tkcfg.dat in " + game), std::string::npos) << output;
}

// What the exit status and the output say for each way a run can end.
TEST_F(ProcessTest, ExitStatusAndCommandLine) {
    std::string fatal = mRoot + "/fatal";
    Shell("mkdir -p '" + fatal + "' && : > '" + fatal + "/Game.exe' && head -c 128 /dev/zero > '" + fatal + "/tkcfg.dat'");
    tkasm::AssembleResult set = tkasm::Assemble("*SYSTEM_START\n");  // runs off the end of its file
    ASSERT_TRUE(set.ok) << set.error;
    std::string error;
    ASSERT_TRUE(tkasm::WritePack(set.files, fatal + "/data.tpf", false, error)) << error;
    // The same set loose is a game in development mode, which needs the
    // script compiler.
    const std::string loose = mRoot + "/loose";
    Shell("mkdir -p '" + loose + "' && : > '" + loose + "/Game.exe' && head -c 128 /dev/zero > '" + loose + "/tkcfg.dat'");
    ASSERT_TRUE(tkasm::WriteFiles(set.files, loose, error)) << error;
    struct Case {
        std::string game;  // the first argument, as given
        int status;
        const char* says;
    } cases[] = {
        {"--help", 0, "usage: talvek [GAME] [ARG ...]"},
        {"-h", 0, "usage: talvek [GAME] [ARG ...]"},
        {"--version", 0, "talvek 0."},
        {mRoot + "/no-such-folder", 2, "no game at "},
        {"nothing-here.exe", 2, "no game at nothing-here.exe"},
        {fatal, 1, "[dialog] error 900050: "},
        {loose, 3, "[dialog] error 100000: License Information: "},
        {MakeGame("good", true), 0, ""},
    };
    for (const Case& c : cases) {
        std::string output;
        EXPECT_EQ(Run(c.game, "TALVEK_FRAMES=5 TALVEK_CLOCK=virtual", output), c.status) << c.game << "\n" << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.game << "\n" << output;
    }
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
