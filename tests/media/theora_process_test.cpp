// The whole player, headless on the virtual clock, plays the colour-bar
// movie into a layer of an assembled game: the captured window images show
// the movie's frames in order, from the first to the last, which stays after
// the movie has ended.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/types/cg_record.h"
#include "layer/layer_buffer.h"
#include "platform/host.h"
#include "resource/image_decoders.h"
#include "support/image_makers.h"
#include "support/script_assembler.h"
#include "support/temp_folder.h"
#include "support/theora_maker.h"

namespace {

namespace fs = std::filesystem;

constexpr int kFrames = 40;
constexpr int kTolerance = 12;

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Runs the player on `game` with `env` added; its exit code, -1 when it did
// not end within a minute (it is killed then). The player dies with the test.
int RunPlayer(const fs::path& game, const std::vector<std::string>& env) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string player = (fs::path(TALVEK_BINARY_DIR) / "talvek").string();
    std::string folder = game.string();
    std::vector<char*> argv = {player.data(), folder.data(), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        execve(argv[0], argv.data(), envp.data());
        _exit(98);
    }
    if (pid < 0) return -1;
    for (int i = 0; i < 6000; ++i) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
}

// The movie frame a captured window image shows at its top left, -1 for none.
int FrameShown(const fs::path& png) {
    const std::vector<uint8_t> bytes = ReadFile(png);
    CGRecord image{};
    if (bytes.empty() || DecodePng(bytes, image, png.string().c_str()) != 0 || !image.mImage) return -1;
    auto distance = [&](int x, int y, uint32_t rgb) {
        const uint8_t* p = image.mImage + (size_t(y) * size_t(image.mWidth) + size_t(x)) * 4;
        int worst = 0;
        for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(int(p[c]) - int(rgb >> (8 * c) & 0xFF)));
        return worst;
    };
    int shown = -1;
    const int eights = distance(4, 22, 0xFFFFFF) <= kTolerance ? 0 : distance(4, 22, 0) <= kTolerance ? 8 : -1;
    for (int k = 0; k < 8 && eights >= 0 && shown < 0; ++k) {
        bool all = true;
        for (int i = 0; i < 8 && all; ++i) all = distance(i * 8 + 4, 4, support::kColourBars[(i + k) % 8]) <= kTolerance;
        if (all) shown = eights + k;
    }
    FreeCGPixels(&image);
    return shown;
}

TEST(TheoraPlayer, AnAssembledGamePlaysTheMovieIntoALayer) {
    const fs::path binary = fs::path(TALVEK_BINARY_DIR) / "talvek";
    if (!fs::exists(binary)) GTEST_SKIP() << "the program is not built";
    const fs::path root = support::MakeTempFolder("talvek-theora-player-");
    ASSERT_FALSE(root.empty());
    const fs::path game = root / "game", shots = root / "shots", locks = root / "locks";
    fs::create_directories(game);
    fs::create_directories(shots);
    fs::create_directories(locks);
    WriteFile(game / "Game.exe", {});
    WriteFile(game / "tkcfg.dat", std::vector<uint8_t>(128, 0));
    support::BmpSpec blank;
    blank.width = 64;
    blank.height = 24;
    WriteFile(game / "blank.bmp", support::MakeBmp(blank, std::vector<uint32_t>(64 * 24, 0x404040)));
    fs::create_directories(game / "Movie");
    WriteFile(game / "Movie" / "Bars.OGV", support::MakeTheoraMovie(support::TheoraSpec{}));
    tkasm::AssembleResult set = tkasm::Assemble(R"(
.title "theora player"
.width 128
.height 32
.visible 1
*SYSTEM_START
cg name="mv", priority=1, image="blank.bmp"
theora name="mv", file="movie/bars.ogv"
*IDLE
wait frames=1
goto IDLE
)");
    ASSERT_TRUE(set.ok) << set.error;
    std::string error;
    ASSERT_TRUE(tkasm::WritePack(set.files, (game / "data.tpf").string(), false, error)) << error;

    const int code = RunPlayer(game, {"TALVEK_VIDEO=headless", "TALVEK_AUDIO=null", "TALVEK_CLOCK=virtual",
                                      "TALVEK_FRAMES=" + std::to_string(kFrames), "TALVEK_CAPTURE=" + shots.string(),
                                      "XDG_RUNTIME_DIR=" + locks.string()});
    ASSERT_EQ(code, 0);
    std::vector<int> shown;
    for (int f = 0; f < kFrames; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "w0_%06d.png", f);
        if (fs::exists(shots / name)) shown.push_back(FrameShown(shots / name));
    }
    ASSERT_FALSE(shown.empty());
    // Frames come in order; the player runs faster than the movie, so each
    // is shown, and the last stays once the movie has ended.
    EXPECT_EQ(shown.front(), 0);
    EXPECT_EQ(shown.back(), 9);
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    for (int k = 0; k < 10; ++k) EXPECT_NE(std::find(shown.begin(), shown.end(), k), shown.end()) << k;
    std::error_code ec;
    if (plat::GetEnv("TALVEK_KEEP_THEORA_SHOTS").empty()) fs::remove_all(root, ec);
}

}  // namespace
