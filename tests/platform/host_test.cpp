#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

std::string UniqueName(const char* what) {
    return std::string("test-") + what + "-" + std::to_string(getpid()) + "-\x95\x5C/:*";
}

int ResultCode(plat::LockResult r) {
    return r == plat::LockResult::Created ? 10 : r == plat::LockResult::AlreadyExists ? 11 : 12;
}

// Runs this test program again as a helper process that tries the lock and
// exits with the result code (see LockProbe below); -1 when it did not run.
int LockInOtherProcess(const std::string& name, bool keepUntilExit = false) {
    setenv("TALVEK_LOCK_PROBE", name.c_str(), 1);
    setenv("TALVEK_LOCK_PROBE_KEEP", keepUntilExit ? "1" : "0", 1);
    plat::SpawnResult r = plat::SpawnProcess(
        {plat::SelfExecutablePath(), "--gtest_filter=LockProbe.*", "--gtest_also_run_disabled_tests"}, true);
    unsetenv("TALVEK_LOCK_PROBE");
    unsetenv("TALVEK_LOCK_PROBE_KEEP");
    return r.started ? r.exitCode : -1;
}

}  // namespace

// The helper side: only does something when started by LockInOtherProcess.
TEST(LockProbe, DISABLED_TryTheLock) {
    std::string name = plat::GetEnv("TALVEK_LOCK_PROBE");
    if (name.empty()) return;
    static plat::NamedLockHandle held;
    int code = ResultCode(plat::AcquireNamedLock(name, held));
    // Keep: end without releasing; the kernel must free the lock with the process.
    if (plat::GetEnv("TALVEK_LOCK_PROBE_KEEP") == "1") held.release();
    _exit(code);
}

TEST(NamedLock, CreatedThenExistsAcrossProcesses) {
    std::string name = UniqueName("lock");
    plat::NamedLockHandle mine;
    ASSERT_EQ(plat::AcquireNamedLock(name, mine), plat::LockResult::Created);
    // Another process sees the lock held.
    EXPECT_EQ(LockInOtherProcess(name), 11);
    // A second acquire inside this process is refused too.
    plat::NamedLockHandle again;
    EXPECT_EQ(plat::AcquireNamedLock(name, again), plat::LockResult::AlreadyExists);
    EXPECT_FALSE(again);
    // Released: another process can take it.
    mine.reset();
    EXPECT_EQ(LockInOtherProcess(name), 10);
}

TEST(NamedLock, DiesWithTheProcess) {
    std::string name = UniqueName("dies");
    // The child takes the lock and exits without releasing it.
    EXPECT_EQ(LockInOtherProcess(name, true), 10);
    plat::NamedLockHandle h;
    EXPECT_EQ(plat::AcquireNamedLock(name, h), plat::LockResult::Created);
}

// Holders come and go while others try: at no moment do two hold the lock,
// and once everyone has released, no lock file is left in the folder.
// (flock contends between open files, so threads race as processes would.)
TEST(NamedLock, RacingHoldersNeverOverlapAndLeaveNoFile) {
    std::string oldRuntime = plat::GetEnv("XDG_RUNTIME_DIR");
    fs::path folder = support::MakeTempFolder("talvek-lock-race-");
    ASSERT_FALSE(folder.empty());
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    const std::string name = UniqueName("race");
    std::atomic<int> holders{0}, overlaps{0}, taken{0};
    auto racer = [&] {
        for (int i = 0; i < 300; ++i) {
            plat::NamedLockHandle h;
            if (plat::AcquireNamedLock(name, h) != plat::LockResult::Created) continue;
            if (holders.fetch_add(1) != 0) overlaps.fetch_add(1);
            taken.fetch_add(1);
            std::this_thread::yield();
            holders.fetch_sub(1);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t) threads.emplace_back(racer);
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(taken.load(), 0);
    EXPECT_TRUE(fs::is_empty(folder));
    // A lock held until the process dies is freed by the kernel; its file is
    // taken over by the next holder and removed when that one releases.
    EXPECT_EQ(LockInOtherProcess(name, true), 10);
    {
        plat::NamedLockHandle h;
        EXPECT_EQ(plat::AcquireNamedLock(name, h), plat::LockResult::Created);
    }
    EXPECT_TRUE(fs::is_empty(folder));
    if (oldRuntime.empty()) unsetenv("XDG_RUNTIME_DIR"); else setenv("XDG_RUNTIME_DIR", oldRuntime.c_str(), 1);
    fs::remove_all(folder);
}

TEST(Clock, VirtualClockMovesOnlyWhenTold) {
    plat::UseVirtualClock(true, 0xFFFFFFF0u);
    EXPECT_EQ(plat::TimeMs(), 0xFFFFFFF0u);
    plat::SleepMs(5);
    EXPECT_EQ(plat::TimeMs(), 0xFFFFFFF0u);
    plat::AdvanceVirtualClock(0x20);
    EXPECT_EQ(plat::TimeMs(), 0x10u);  // wraps like the 32-bit millisecond count
    plat::UseVirtualClock(false);
    uint32_t a = plat::TimeMs();
    plat::SleepMs(20);
    uint32_t b = plat::TimeMs();
    EXPECT_GE(static_cast<uint32_t>(b - a), 15u);
    EXPECT_LT(static_cast<uint32_t>(b - a), 5000u);
}

TEST(Spawn, ArgumentVectorWithoutShell) {
    plat::SpawnResult ok = plat::SpawnProcess({"true"}, true);
    EXPECT_TRUE(ok.started);
    EXPECT_EQ(ok.exitCode, 0);
    plat::SpawnResult bad = plat::SpawnProcess({"false"}, true);
    EXPECT_EQ(bad.exitCode, 1);
    // A single argument with shell syntax stays one argument: test(1) sees
    // exactly one non-empty string and succeeds; no shell runs it.
    fs::path marker = fs::temp_directory_path() / ("talvek-no-shell-" + std::to_string(getpid()));
    plat::SpawnResult literal = plat::SpawnProcess({"test", "x; touch " + marker.string()}, true);
    EXPECT_EQ(literal.exitCode, 0);
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_FALSE(plat::SpawnProcess({"no-such-program-talvek"}, true).started);
    EXPECT_FALSE(plat::SpawnProcess({}, true).started);
}

TEST(Paths, SpecialFoldersFollowXdg) {
    std::string oldData = plat::GetEnv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", "/somewhere/data", 1);
    EXPECT_EQ(plat::GetSpecialFolder(plat::SpecialFolder::AppData), "/somewhere/data");
    if (oldData.empty()) unsetenv("XDG_DATA_HOME"); else setenv("XDG_DATA_HOME", oldData.c_str(), 1);
    EXPECT_FALSE(plat::SelfExecutablePath().empty());
}

namespace {

class GameLineTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = support::MakeTempFolder("talvek-game-");
        ASSERT_FALSE(dir.empty());
        dir = fs::canonical(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    void Touch(const std::string& name) { std::ofstream(dir / name) << "MZ"; }
    plat::GameCommandLine Run(std::vector<std::string> args) {
        std::vector<const char*> argv{"talvek"};
        for (const std::string& a : args) argv.push_back(a.c_str());
        return plat::ResolveGameCommandLine(static_cast<int>(argv.size()), argv.data());
    }
    fs::path dir;
};

}  // namespace

TEST_F(GameLineTest, FolderWithOneExe) {
    Touch("MyGame.EXE");
    Touch("readme.txt");
    auto line = Run({dir.string(), "/info", "x"});
    EXPECT_EQ(line.exePath, (dir / "MyGame.EXE").string());
    EXPECT_EQ(line.args, (std::vector<std::string>{"/info", "x"}));
}

TEST_F(GameLineTest, FolderWithNoneOrSeveralExes) {
    EXPECT_EQ(Run({dir.string()}).exePath, (dir / "game.exe").string());
    Touch("a.exe");
    Touch("b.exe");
    EXPECT_EQ(Run({dir.string() + "/"}).exePath, (dir / "game.exe").string());
}

TEST_F(GameLineTest, ExeFileOrGameArguments) {
    Touch("play.exe");
    auto line = Run({(dir / "play.exe").string(), "arg"});
    EXPECT_EQ(line.exePath, (dir / "play.exe").string());
    EXPECT_EQ(line.args, std::vector<std::string>{"arg"});
    // Not a folder or an .exe: the current folder is the game and every argument is the game's.
    auto own = Run({"/tkcfg", "more"});
    EXPECT_EQ(own.args, (std::vector<std::string>{"/tkcfg", "more"}));
    EXPECT_EQ(fs::path(own.exePath).parent_path(), fs::canonical(fs::current_path()));
    // What looks like a game path but names nothing is reported, never
    // played as the current folder; a switch with its leading slash is not a path.
    for (std::string missing : {(dir / "missing.exe").string(), std::string("other/game"), std::string("Game.EXE")}) {
        auto line = Run({missing, "arg"});
        EXPECT_EQ(line.missingGame, missing);
        EXPECT_TRUE(line.exePath.empty()) << missing;
    }
    EXPECT_TRUE(Run({"/info"}).missingGame.empty());
}
