// The player run headless on a game whose script plays a window movie over a
// grey screen until the movie says it has ended: the movie's frames reach the
// window inside its rectangle, the end clears the playing flag, and the game
// is drawn again where the movie was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/host.h"
#include "support/image_makers.h"
#include "support/movie_maker.h"
#include "support/pack_builder.h"
#include "support/script_assembler.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

uint32_t RgbAt(const support::Bytes& bgra, int width, int x, int y) {
    const uint8_t* p = bgra.data() + (static_cast<size_t>(y) * width + x) * 4;
    return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

bool Near(uint32_t a, uint32_t b, int tolerance) {
    for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) > tolerance) {
            return false;
        }
    }
    return true;
}

// Runs the player on `game` with the headless back ends, as a child that
// dies with this process; its exit status, or -1 when it had to be killed.
int RunPlayer(const std::string& root, const std::string& game, const std::string& capture, std::string& output) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string var = *e;
        if (var.rfind("TALVEK_", 0) != 0 && var.rfind("XDG_RUNTIME_DIR=", 0) != 0) vars.push_back(var);
    }
    // The host clock: the movie's thread keeps time with it, where the
    // virtual clock would race ahead of the thread at no cost per frame.
    for (std::string v : {"TALVEK_VIDEO=headless", "TALVEK_AUDIO=null", "TALVEK_FRAMES=600"}) {
        vars.push_back(v);
    }
    vars.push_back("TALVEK_CAPTURE=" + capture);
    vars.push_back("XDG_RUNTIME_DIR=" + root + "/run");
    std::vector<char*> envp;
    for (std::string& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string player = std::string(TALVEK_BINARY_DIR) + "/talvek";
    std::string gameArg = game;
    std::vector<char*> argv = {player.data(), gameArg.data(), nullptr};
    const std::string outPath = root + "/out.txt";
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = fork();
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (chdir(root.c_str()) != 0) _exit(99);
        if (out >= 0) {
            dup2(out, 1);
            dup2(out, 2);
        }
        execve(argv[0], argv.data(), envp.data());
        _exit(98);
    }
    if (out >= 0) close(out);
    int status = -1;
    for (int i = 0; i < 6000; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) break;
        plat::SleepMs(10);
        status = -1;
    }
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::ifstream in(outPath);
    std::stringstream text;
    text << in.rdbuf();
    output = text.str();
    return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WindowMovieProcess, AScriptPlaysAMovieOverTheGameUntilItEnds) {
    const fs::path root = support::MakeTempFolder("talvek-movie-process-");
    ASSERT_FALSE(root.empty());
    fs::create_directories(root / "run");
    fs::create_directories(root / "capture");
    const std::string game = (root / "game").string();
    fs::create_directories(game + "/cg");
    ASSERT_TRUE(packbuild::WriteHostFile(game + "/Game.exe", {}));
    ASSERT_TRUE(packbuild::WriteHostFile(game + "/tkcfg.dat", support::Bytes(128, 0)));
    support::BmpSpec spec;
    spec.width = 160;
    spec.height = 120;
    ASSERT_TRUE(packbuild::WriteHostFile(game + "/cg/back.bmp",
                                         support::MakeBmp(spec, std::vector<uint32_t>(160 * 120, 0x404040))));
    spec.width = spec.height = 8;
    ASSERT_TRUE(packbuild::WriteHostFile(game + "/cg/done.bmp",
                                         support::MakeBmp(spec, std::vector<uint32_t>(64, 0xFFFFFF))));
    fs::create_directories(game + "/Movie");
    ASSERT_TRUE(support::WriteTestMovie(game + "/Movie/Tone.mpg"));

    tkasm::AssembleResult set = tkasm::Assemble(R"(
.width 160
.height 120
.var int playing
*SYSTEM_START
cg name="back", priority=1, image="cg/back"
wait frames=2
movie file="movie/tone.mpg", x=40, y=30, width=64, height=48, play=1
*WAIT
wait frames=1
moviequery playing=1, target=playing
if playing == 1
  goto WAIT
endif
cg name="done", priority=2, image="cg/done"
wait frames=3
quit
)");
    ASSERT_TRUE(set.ok) << set.error;
    std::string error;
    ASSERT_TRUE(tkasm::WritePack(set.files, game + "/data.tpf", false, error)) << error;

    std::string output;
    ASSERT_EQ(RunPlayer(root.string(), game, (root / "capture").string(), output), 0) << output;
    EXPECT_EQ(output.find("[message]"), std::string::npos) << output;

    std::vector<std::string> captures;
    for (const auto& entry : fs::directory_iterator(root / "capture")) {
        if (entry.path().filename().string().rfind("w0_", 0) == 0) captures.push_back(entry.path().string());
    }
    std::sort(captures.begin(), captures.end());
    ASSERT_FALSE(captures.empty()) << output;
    int movieImages = 0;
    bool movieOutsideRect = false;
    for (const std::string& path : captures) {
        support::Bytes image;
        int w = 0, h = 0;
        ASSERT_TRUE(support::ReadPngFile(path, image, w, h)) << path;
        ASSERT_GE(w, 160);
        for (int k = 0; k < 10; ++k) {
            if (!Near(RgbAt(image, w, 72, 54), support::MovieFrameColour(k), 24)) continue;
            ++movieImages;
            // The movie keeps to its rectangle; the game shows around it.
            movieOutsideRect |= RgbAt(image, w, 39, 54) != 0x404040 || RgbAt(image, w, 104, 54) != 0x404040;
            break;
        }
    }
    EXPECT_GT(movieImages, 0) << "no movie frame reached the window";
    EXPECT_FALSE(movieOutsideRect);
    // The loop ended (the movie told the window it ended), and the game is
    // drawn again where the movie was.
    support::Bytes last;
    int w = 0, h = 0;
    ASSERT_TRUE(support::ReadPngFile(captures.back(), last, w, h));
    EXPECT_EQ(RgbAt(last, w, 2, 2), 0xFFFFFFu);
    EXPECT_EQ(RgbAt(last, w, 72, 54), 0x404040u);
    fs::remove_all(root);
}

}  // namespace
