// Start-up: the player started headless on the demo game until its first
// frame (TALVEK_FRAMES=1, shutdown included), beside an empty SDL2 program
// that opens a 640 x 480 window on SDL's offscreen driver, presents one
// frame and quits, in the same run. Each is a fresh process, timed on the
// wall clock; the ratio of the two is the figure.
#include <benchmark/benchmark.h>

#include <SDL.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "spawn_quiet.h"
#include "support/temp_folder.h"

extern char** environ;

namespace {

std::string g_self;

// The empty SDL2 program: this binary started with "--empty-sdl".
int EmptySdlProgram() {
    if (SDL_Init(SDL_INIT_VIDEO) != 0) return 1;
    SDL_Window* window = SDL_CreateWindow("empty", 0, 0, 640, 480, 0);
    if (window) {
        if (SDL_Surface* surface = SDL_GetWindowSurface(window)) {
            SDL_FillRect(surface, nullptr, 0);
            SDL_UpdateWindowSurface(window);
        }
        SDL_DestroyWindow(window);
    }
    SDL_Quit();
    return window ? 0 : 1;
}

// Runs the program to its end; false when it could not start or failed.
bool Run(std::vector<std::string> args, const std::vector<std::string>& extraEnv) {
    const pid_t pid = SpawnQuiet(std::move(args), extraEnv, true);
    if (pid < 0) return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void EmptySdl(benchmark::State& state) {
    for (auto _ : state) {
        if (!Run({g_self, "--empty-sdl"}, {"SDL_VIDEODRIVER=dummy"})) {
            state.SkipWithError("the empty SDL2 program failed");
            break;
        }
    }
}
BENCHMARK(EmptySdl)->Unit(benchmark::kMillisecond)->UseRealTime();

void PlayerToFirstFrame(benchmark::State& state) {
    const std::filesystem::path runtime = support::MakeTempFolder("talvek-bench-startup-");
    const std::string binary = TALVEK_BINARY_DIR;
    for (auto _ : state) {
        if (!Run({binary + "/talvek", binary + "/games/demo/game"},
                 {"TALVEK_VIDEO=headless", "TALVEK_AUDIO=null", "TALVEK_FRAMES=1", "XDG_RUNTIME_DIR=" + runtime.string()})) {
            state.SkipWithError("the player failed (is the demo game built?)");
            break;
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(runtime, ec);
}
BENCHMARK(PlayerToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--empty-sdl") == 0) return EmptySdlProgram();
    std::error_code ec;
    g_self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
