// Windows made and moved by a script in a real X server: a sub-window opens
// and moves, the main window goes fullscreen and comes back, and a
// screenshot of each state shows it.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window_host.h"
#include "support/image_makers.h"
#include "support/script_assembler.h"
#include "support/temp_folder.h"
#include "support/xvfb.h"
#include "x11_windows.h"

namespace {

// Fills in just size and depth and leaves every other field of the spec at its default. SolidBmp
// relies on the default of 24 bits, so its pixels are whole colours, not palette indexes.
support::BmpSpec Spec(int32_t width, int32_t height, uint16_t bits = 24) {
    support::BmpSpec spec;
    spec.width = width;
    spec.height = height;
    spec.bitCount = bits;
    return spec;
}

// Both colours are 0xRRGGBB and must differ from each other and from the bare screen, because a
// probe tells the windows apart by exact colour alone.
constexpr uint32_t kMainColour = 0x2080C0;
constexpr uint32_t kSubColour = 0xE0A020;
constexpr int kScreenW = 1024, kScreenH = 768;

// An ASSERT in a void helper returns from the helper only: a failed open is recorded as a test
// failure, but the calling test runs on. Empty input still creates the file, with no bytes in it.
void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// The OR sets the top byte to FF, so 0x2080C0 becomes 0xFF2080C0. The cast comes before the
// product, so the pixel count is computed as size_t rather than int.
std::vector<uint8_t> SolidBmp(int w, int h, uint32_t rgb) {
    return support::MakeBmp(Spec(w, h), std::vector<uint32_t>(static_cast<size_t>(w) * h, 0xFF000000u | rgb));
}

// Each state holds for two seconds; the test waits for them in order.
constexpr const char* kScript = R"(
.title "window states"
.width 320
.height 240
*SYSTEM_START
cg name="bg", priority=1, image="main.bmp", visible=1
cg name=":W1/", priority=1, width=160, height=120, visible=1
cg name=":W1/pic", priority=1, image="sub.bmp", visible=1
window number=1, title="sub window", width=160, height=120, layerset=":W1/", x=600, y=40
wait ms=2000
window number=1, x=600, y=500
wait ms=2000
window number=0, fullscreen=1
wait ms=2000
window number=0, fullscreen=0
*IDLE
wait frames=1
goto IDLE
)";

// The name serves both as the PNG's file stem and in the failure message. The predicate probes
// fixed screen coordinates, so it may only be given a screenshot of the full screen size.
struct State {
    const char* name;
    std::function<bool(const testsupport::Screenshot&)> seen;
};

// The mask drops the top byte before comparing. The match is exact, with no tolerance, so probes
// must sit well inside a flat area.
bool Is(const testsupport::Screenshot& s, int x, int y, uint32_t rgb) { return (s.At(x, y) & 0xFFFFFF) == rgb; }

void SaveShot(const testsupport::Screenshot& s, const std::string& path) {
    // 0x00RRGGBB words are B, G, R, 0 bytes in memory: the PNG writer's order.
    plat::WritePngBgra(path, reinterpret_cast<const uint8_t*>(s.pixels.data()), s.width, s.height,
                       static_cast<size_t>(s.width) * 4);
}

}  // namespace

TEST(WindowStatesOnXvfb, SubWindowMovesAndFullscreenComesBack) {
    testsupport::XvfbServer server;
    // Without an X server the test is skipped, not failed, and nothing has been written to disk
    // yet.
    if (!server.Start(kScreenW, kScreenH)) GTEST_SKIP() << "Xvfb is not available";
    std::filesystem::path root = support::MakeTempFolder("talvek-states-xvfb-");
    ASSERT_FALSE(root.empty());
    std::filesystem::path game = root / "game";
    std::filesystem::create_directories(game);
    std::filesystem::create_directories(root / "run");
    WriteFile(game / "Game.exe", {});
    WriteFile(game / "tkcfg.dat", std::vector<uint8_t>(128, 0));
    // The pictures have the same sizes as the script's windows, 320x240 and 160x120, so each fills
    // its window and probes near the edges find its colour.
    WriteFile(game / "main.bmp", SolidBmp(320, 240, kMainColour));
    WriteFile(game / "sub.bmp", SolidBmp(160, 120, kSubColour));
    tkasm::AssembleResult set = tkasm::Assemble(kScript);
    ASSERT_TRUE(set.ok) << set.error;
    std::string error;
    ASSERT_TRUE(tkasm::WritePack(set.files, (game / "data.tpf").string(), false, error)) << error;

    // The screenshots stay in the build folder for a person to look at.
    const std::filesystem::path shots = std::filesystem::path(TALVEK_BINARY_DIR) / "xvfb_window_states";
    std::filesystem::create_directories(shots);

    std::string display = server.Display();
    std::string runtime = (root / "run").string();
    // The empty work folder leaves the player in the test's own one. "3000" reaches it as
    // TALVEK_FRAMES.
    pid_t pid = xvfbtest::StartPlayer(game.string(), display, runtime, std::string(), "3000");
    ASSERT_GE(pid, 0);

    // The main window is centred in the work area, the whole screen here.
    const int mainX = (kScreenW - 320) / 2, mainY = (kScreenH - 240) / 2;
    // The order must match the script, since the loop waits for one state at a time. Here mainX is
    // (1024 - 320) / 2 = 352 and mainY is (768 - 240) / 2 = 264, so the main window's centre is
    // probed at 512, 384.
    const State states[] = {
        {"1_sub_window_opened",
         [&](const testsupport::Screenshot& s) {
             // The sub-window covers x 600 to 759 and y 40 to 159: the probes take its centre at
             // 680, 100 and its last pixel. The negated probe at 680, 560 is the centre of its
             // next place, which must still be free.
             return Is(s, mainX + 160, mainY + 120, kMainColour) && Is(s, 600 + 80, 40 + 60, kSubColour) &&
                    Is(s, 600 + 159, 40 + 119, kSubColour) && !Is(s, 600 + 80, 500 + 60, kSubColour);
         }},
        {"2_sub_window_moved",
         [&](const testsupport::Screenshot& s) {
             return Is(s, 600 + 80, 500 + 60, kSubColour) && !Is(s, 600 + 80, 40 + 60, kSubColour) &&
                    Is(s, mainX + 160, mainY + 120, kMainColour);
         }},
        {"3_fullscreen",
         [&](const testsupport::Screenshot& s) {
             // A 4:3 game on a 4:3 screen fills it.
             return Is(s, 2, 2, kMainColour) && Is(s, kScreenW - 3, kScreenH - 3, kMainColour) &&
                    Is(s, 100, kScreenH / 2, kMainColour);
         }},
        {"4_windowed_again",
         [&](const testsupport::Screenshot& s) {
             // The window spans x 352 to 671, so the probes at 350 and 674 lie just outside it.
             // They prove that it is back to its old width, not merely that it left the corner at
             // 2, 2.
             return Is(s, mainX + 160, mainY + 120, kMainColour) && !Is(s, 2, 2, kMainColour) &&
                    !Is(s, mainX - 2, mainY + 120, kMainColour) && !Is(s, mainX + 322, mainY + 120, kMainColour);
         }},
    };
    size_t reached = 0;
    testsupport::Screenshot shot;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (reached < std::size(states) && std::chrono::steady_clock::now() < deadline) {
        // WNOHANG only asks, and a result equal to pid means the player has ended and is now
        // reaped. Its number may then belong to another process, so pid is cleared before
        // StopProcess gets it.
        if (waitpid(pid, nullptr, WNOHANG) == pid) {
            pid = -1;
            break;
        }
        // The size checks come before the predicate, so no probe is read from a failed or
        // differently sized screenshot.
        if (testsupport::TakeScreenshot(display, shot) && shot.width == kScreenW && shot.height == kScreenH &&
            states[reached].seen(shot)) {
            SaveShot(shot, (shots / (std::string(states[reached].name) + ".png")).string());
            ++reached;
            // Skips the pause, so the next state is looked for at once.
            continue;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Windowed again for good: no late size of the fullscreen switch undoes it.
    bool stays = false;
    // Also guards the index: with all states reached, reached - 1 is the last one, windowed again.
    if (reached == std::size(states)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        stays = testsupport::TakeScreenshot(display, shot) && shot.width == kScreenW && states[reached - 1].seen(shot);
    }
    if (reached < std::size(states) && shot.width > 0) SaveShot(shot, (shots / "last_seen.png").string());
    // Stopping the player and removing the folder come before ASSERT_EQ, which returns from the
    // test at once when it fails.
    testsupport::StopProcess(pid);
    std::filesystem::remove_all(root);
    ASSERT_EQ(reached, std::size(states)) << "never saw " << (reached < std::size(states) ? states[reached].name : "")
                                          << " (last screenshot: " << (shots / "last_seen.png").string() << ")";
    EXPECT_TRUE(stays) << "the windowed state did not last";
}
