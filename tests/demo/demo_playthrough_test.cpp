// The demo game played from start to end on the headless back ends under the
// virtual clock, driven by scripted presses: both routes, a save in the
// middle, a quit, a second start that loads the save and finishes. The frames
// at named checkpoints are compared with tests/demo/goldens.txt (a hash of
// each image). To see or renew them, run the test with
// TALVEK_DEMO_GOLDENS=FOLDER: it writes every checkpoint as FOLDER/NAME.png
// and the matching lines as FOLDER/goldens.txt, and compares nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/headless/video_headless_test_controls.h"
#include "platform/window_host.h"
#include "support/demo_play.h"
#include "support/temp_folder.h"

namespace {

constexpr int kEnter = 0x0D, kEscape = 0x1B, kDown = 0x28;
using support::DemoButtonY;
using Step = support::DemoStep;

// The colour bytes of a B,G,R,A image: what the screen shows (the window
// image's alpha is not shown and may keep traces of removed layers).
uint64_t Fnv1a(const std::vector<uint8_t>& bgra) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < bgra.size(); ++i) {
        if (i % 4 != 3) h = (h ^ bgra[i]) * 1099511628211ull;
    }
    return h;
}

std::map<std::string, std::string> ReadGoldens() {
    std::map<std::string, std::string> goldens;
    std::ifstream in(std::string(TALVEK_SOURCE_DIR) + "/tests/demo/goldens.txt");
    std::string name, hash;
    while (in >> name >> hash) goldens[name] = hash;
    return goldens;
}

// Plays the game in `game` through the steps; every checkpoint's hash is
// kept in `seen` (and its image written when renewing). Returns the player's
// exit status.
int Play(const std::string& game, const std::vector<Step>& steps, std::map<std::string, std::string>& seen) {
    const char* renew = std::getenv("TALVEK_DEMO_GOLDENS");
    return support::PlayDemoHeadless(game, steps, [&](const char* name, const std::vector<uint8_t>& image, int w, int h) {
        char hash[32];
        std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(Fnv1a(image)));
        seen[name] = hash;
        // Whether the window is fullscreen is part of what a checkpoint shows.
        if (plat::HeadlessWindowFullscreen(0)) seen[name] += "-fullscreen";
        if (renew) {
            plat::WritePngBgra(std::string(renew) + "/" + name + ".png", image.data(), w, h, static_cast<size_t>(w) * 4);
        }
    });
}

// One play, in the child process: the number of faults found.
int PlayAndCompare(const std::string& game, const std::vector<Step>& steps,
                   const std::vector<std::pair<const char*, const char*>>& expectSame) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::map<std::string, std::string> seen;
    const int rc = Play(game, steps, seen);
    int faults = rc == 0 ? 0 : 1;
    if (rc != 0) std::fprintf(stderr, "the player ended with %d\n", rc);
    if (const char* renew = std::getenv("TALVEK_DEMO_GOLDENS")) {
        std::ofstream out(std::string(renew) + "/goldens.txt", std::ios::app);
        for (const auto& [name, hash] : seen) out << name << ' ' << hash << '\n';
        return faults;
    }
    const std::map<std::string, std::string> goldens = ReadGoldens();
    for (const Step& step : steps) {
        if (!step.checkpoint[0]) continue;
        auto s = seen.find(step.checkpoint);
        auto g = goldens.find(step.checkpoint);
        if (s == seen.end() || g == goldens.end() || s->second != g->second) {
            std::fprintf(stderr, "checkpoint %s: %s, golden %s\n", step.checkpoint,
                         s == seen.end() ? "never reached" : s->second.c_str(),
                         g == goldens.end() ? "missing" : g->second.c_str());
            ++faults;
        }
    }
    // A name this play did not reach stands for its golden.
    auto hashOf = [&](const char* name) {
        auto s = seen.find(name);
        if (s != seen.end()) return s->second;
        auto g = goldens.find(name);
        return g == goldens.end() ? std::string("?") : g->second;
    };
    for (const auto& [a, b] : expectSame) {
        if (hashOf(a) != hashOf(b)) {
            std::fprintf(stderr, "%s and %s differ\n", a, b);
            ++faults;
        }
    }
    return faults;
}

// Runs one play in a child process (the engine starts once per process);
// `expectSame` pairs of checkpoints must show the same image.
void ExpectPlay(const std::string& game, const std::vector<Step>& steps,
                const std::vector<std::pair<const char*, const char*>>& expectSame) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(std::exit(PlayAndCompare(game, steps, expectSame) ? 1 : 0), ::testing::ExitedWithCode(0), "");
}

// The first start plays to the sea, saves there into slot 1 and quits from
// the game menu; the second loads the slot (the same screen), finishes the
// sea's story, returns to the title, plays the park to the end, turns
// fullscreen on from the settings and off from the menu bar, and quits from
// the menu bar.
TEST(DemoPlaythrough, BothRoutesWithASaveAQuitAndALoad) {
    // The child processes run this test again from its start: they find the
    // folder the parent made through the environment.
    const char* made = std::getenv("TALVEK_PLAYTHROUGH_FOLDER");
    const std::filesystem::path temp = made ? made : support::MakeTempFolder("talvek-playthrough-");
    ASSERT_FALSE(temp.empty());
    const std::string game = (temp / "game").string();
    if (!made) {
        setenv("TALVEK_PLAYTHROUGH_FOLDER", temp.c_str(), 1);
        std::filesystem::copy(std::string(TALVEK_BINARY_DIR) + "/games/demo/game", game,
                              std::filesystem::copy_options::recursive);
    }
    setenv("XDG_RUNTIME_DIR", temp.c_str(), 1);

    const std::vector<Step> first = {
        {-1, 0, 0, "title"},
        {0, 320, DemoButtonY(0), "room"},   // "start", clicked
        {kEnter, 0, 0, "walk"},
        {kEnter, 0, 0, "choice"},
        {kEnter, 0, 0, "sea"},          // the first answer
        {kEscape, 0, 0, "game_menu"},
        {kEnter, 0, 0, "saved"},        // saved into slot 1; the menu closes
        {kEscape, 0, 0, ""},
        {kDown, 0, 0, ""},
        {kDown, 0, 0, ""},
        {kEnter, 0, 0, ""},             // "quit the game"
    };
    ExpectPlay(game, first, {{"sea", "saved"}});
    ASSERT_TRUE(std::filesystem::exists(game + "/save/slot1.sd"));

    const std::vector<Step> second = {
        {-1, 0, 0, "title"},
        {kDown, 0, 0, ""},
        {kEnter, 0, 0, "load_menu"},    // "continue"
        {kEnter, 0, 0, "loaded"},       // slot 1
        {kEnter, 0, 0, "sea_2"},
        {kEnter, 0, 0, "flashback_sea"},
        {kEnter, 0, 0, ""},
        {kEnter, 0, 0, "ending"},
        {kEnter, 0, 0, "title_again"},
        {kEnter, 0, 0, ""},             // "start", by the keyboard
        {kEnter, 0, 0, ""},
        {kEnter, 0, 0, ""},
        {kDown, 0, 0, ""},
        {kEnter, 0, 0, "park"},         // the second answer
        {kEnter, 0, 0, ""},
        {kEnter, 0, 0, "flashback_park"},
        {kEnter, 0, 0, ""},
        {kEnter, 0, 0, ""},
        {kEnter, 0, 0, ""},             // back at the title
        {kDown, 0, 0, ""},
        {kDown, 0, 0, ""},
        {kEnter, 0, 0, "settings"},
        {kDown, 0, 0, ""},
        {kDown, 0, 0, ""},
        {kEnter, 0, 0, "fullscreen_on"},    // "fullscreen", from the settings
        {support::kDemoMenuBar, 1, 0, "fullscreen_off"},  // and back, from the menu bar
        {support::kDemoMenuBar, 2, 0, ""},                // the menu bar's "quit"
    };
    ExpectPlay(game, second, {{"sea", "loaded"}, {"title", "title_again"}});
    std::filesystem::remove_all(temp);
}

}  // namespace
