/*
 * Tests reads served by the file-read thread, reads that meet the quit flag, and reads made with
 * no thread started, all in the temporary game folder of the fixture. Bodies that could block run
 * under WithWatchdog, which turns a hang into an abort.
 */
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#include "game_folder_fixture.h"

namespace {

class FileReadThread : public GameFolderTest {
protected:
    // Runs a body on its own thread; fails instead of hanging.
    template <class F>
    static void WithWatchdog(F body) {
        std::promise<void> finished;
        std::future<void> done = finished.get_future();
        std::thread runner([&] {
            body();
            finished.set_value();
        });
        // Waits on the future first, as a join would hang along with the body. After 20 seconds it
        // aborts, because a stuck thread can be neither joined nor stopped.
        if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
            std::fprintf(stderr, "file-read request hung\n");
            std::abort();
        }
        runner.join();
    }
};

TEST_F(FileReadThread, ServesLooseFilesAndPackEntries) {
    Write("loose.txt", "loose");
    WritePack("data.tpf", {File("packed.txt", "packed", true)});
    ASSERT_EQ(LoadPackIndex(), 0);
    ASSERT_EQ(StartFileReadThread(), 0);
    WithWatchdog([&] {
        std::vector<std::thread> readers;
        std::atomic<int> good{0};
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&] {
                for (int i = 0; i < 25; ++i) {
                    if (Read("loose.txt").second == "loose" && Read("packed.txt").second == "packed") ++good;
                }
            });
        }
        for (std::thread& t : readers) t.join();
        // 4 threads times 25 rounds, each counted if both reads were right.
        EXPECT_EQ(good.load(), 100);
    });
    // The idle flag may be set a little after the last read returns, so it is polled for up to 200
    // * 5 ms, about a second.
    for (int i = 0; i < 200 && g_fileThreadIdle.load() != 1; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(g_fileThreadIdle.load(), 1u);
}

// A request that meets the quit flag fails instead of waiting for ever, and
// so does every request after the thread has ended.
TEST_F(FileReadThread, QuitCompletesRequestsWithFailure) {
    Write("loose.txt", "loose");
    ASSERT_EQ(StartFileReadThread(), 0);
    g_quitFlag.store(1);
    WithWatchdog([&] {
        EXPECT_EQ(Read("loose.txt").first, -3);
        EXPECT_FALSE(FileReadThreadRunning());
        // A thread that ended by quitting differs from one never started: this read fails instead
        // of running on the caller.
        EXPECT_EQ(Read("loose.txt").first, -3);
    });
}

TEST_F(FileReadThread, WithoutThreadReadsOnTheCaller) {
    Write("loose.txt", "loose");
    EXPECT_FALSE(FileReadThreadRunning());
    EXPECT_EQ(Read("loose.txt").second, "loose");
}

}  // namespace
