// The demo game played through headless as fast as its frames allow: the
// player runs in a fresh process (this binary with "--play") under the
// virtual clock, driven by scripted presses from the title through the sea's
// route to the ending, back to the title and out through the menu bar.
// Reported: frames a second on the wall clock and the process's peak
// resident memory. Start-up time to the first frame is bench/startup's.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/engine_state.h"
#include "spawn_quiet.h"
#include "support/demo_play.h"
#include "support/temp_folder.h"

extern char** environ;

namespace {

constexpr int kEnter = 0x0D;

const std::vector<support::DemoStep> kSteps = {
    {-1, 0, 0, ""},
    {0, support::DemoButtonX(), support::DemoButtonY(0), ""},  // start
    {kEnter, 0, 0, ""}, {kEnter, 0, 0, ""},                    // the room's two lines
    {kEnter, 0, 0, ""},                                        // the sea
    {kEnter, 0, 0, ""}, {kEnter, 0, 0, ""},                    // the sea's lines
    {kEnter, 0, 0, ""}, {kEnter, 0, 0, ""},                    // the flashback
    {kEnter, 0, 0, ""},                                        // the ending, back to the title
    {support::kDemoMenuBar, 2, 0, ""},                         // quit from the menu bar
};

// The child: plays, then writes the frame count to `out`.
int PlayChild(const char* game, const char* out) {
    const int rc = support::PlayDemoHeadless(game, kSteps, [](const char*, const std::vector<uint8_t>&, int, int) {});
    std::ofstream(out) << g_frameCount.load() << "\n";
    return rc;
}

std::string g_self;

void DemoPlaythrough(benchmark::State& state) {
    const std::filesystem::path temp = support::MakeTempFolder("talvek-bench-demo-");
    const std::filesystem::path game = temp / "game", count = temp / "frames.txt";
    std::filesystem::copy(std::string(TALVEK_BINARY_DIR) + "/games/demo/game", game,
                          std::filesystem::copy_options::recursive);
    double frames = 0, seconds = 0, peakKiB = 0;
    for (auto _ : state) {
        std::vector<std::string> args = {g_self, "--play", game.string(), count.string()};
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = SpawnQuiet(std::move(args), {"XDG_RUNTIME_DIR=" + temp.string()}, false);
        int status = 0;
        rusage usage{};
        if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the play failed (is the demo game built?)");
            break;
        }
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        long played = 0;
        std::ifstream(count) >> played;
        frames += static_cast<double>(played);
        peakKiB = std::max(peakKiB, static_cast<double>(usage.ru_maxrss));
    }
    if (seconds > 0) state.counters["fps"] = frames / seconds;
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    state.counters["peak_MiB"] = peakKiB / 1024.0;
    std::error_code ec;
    std::filesystem::remove_all(temp, ec);
}
BENCHMARK(DemoPlaythrough)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--play") == 0) return PlayChild(argv[2], argv[3]);
    std::error_code ec;
    g_self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
