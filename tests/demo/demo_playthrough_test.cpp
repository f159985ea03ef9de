// The demo game played from start to end on the headless back ends under the
// virtual clock, driven by scripted presses: both routes, a save in the
// middle, a quit, a second start that loads the save and finishes. The frames
// at named checkpoints are compared with tests/demo/goldens.txt (a hash of
// each image). To see or renew them, run the test with
// TALVEK_DEMO_GOLDENS=FOLDER: it writes every checkpoint as FOLDER/NAME.png
// and the matching lines as FOLDER/goldens.txt, and compares nothing.
// What the null audio device played is checked too: the music where it
// should sound and not after it fades out, the click after a press, and the
// same samples from the same start in both plays.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "../../tools/mkdemo/demo_sounds.h"
#include "platform/audio.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/window_host.h"
#include "support/demo_play.h"
#include "support/temp_folder.h"

namespace {

constexpr int kEnter = 0x0D, kEscape = 0x1B, kDown = 0x28;
using support::DemoButtonY;
using Step = support::DemoStep;
// Frames after the press that starts the memory: the picture shown is the
// movie's 61 frames (about a second) in, half-way between two of its frames,
// whatever the phase of the 60-a-second frame clock.
constexpr int kMemoryFrames = 60;

// The colour bytes of a B,G,R,A image: what the screen shows (the window
// image's alpha is not shown and may keep traces of removed layers).
uint64_t Fnv1a(const std::vector<uint8_t>& bgra) {
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < bgra.size(); ++i) {
        if (i % 4 != 3) h = (h ^ bgra[i]) * 1099511628211ull;
    }
    return h;
}

// What the device should play around a checkpoint: the music over the last
// second before it, and the click just after the press that led there.
struct Listen {
    const char* checkpoint;
    bool music;
    bool click;
};
constexpr Listen kListens[] = {
    {"title", true, false},          // no press: the music alone (no click looked for)
    {"room", true, true},            // "start" clicked
    {"walk", true, true},            // a line advanced
    {"game_menu", true, false},      // escape opens the menu without a click
    {"loaded", true, true},
    {"memory_sea", true, true},      // the music goes on under the movie
    {"memory_park", true, true},
    {"ending", false, true},         // faded out with the picture
    {"title_again", true, true},     // and back at the title
    {"settings", true, true},
    {"fullscreen_off", true, false}, // the menu bar does not click
};

constexpr size_t kFrameSamples = 2;  // stereo
constexpr size_t kMs = plat::kAudioOutputRate / 1000 * kFrameSamples;

// The chord's notes against frequencies between them, over `samples` from
// `at`: every note strong (heard), every note near nothing (silent), or
// neither; `why` gets the strengths.
enum class Music { Heard, Silent, Unclear };
Music MusicAt(const std::vector<int16_t>& stereo, size_t at, size_t samples, std::string& why) {
    const int16_t* p = stereo.data() + at;
    const size_t frames = samples / kFrameSamples;
    const double off = std::max(support::ToneStrength(p, frames, 300.0), support::ToneStrength(p, frames, 460.0));
    bool all = true, none = true;
    char line[96];
    for (double f : demo::kChordHertz) {
        const double on = support::ToneStrength(p, frames, f);
        std::snprintf(line, sizeof line, " %.0f Hz %.1f", f, on);
        why += line;
        all = all && on >= 500 && on >= 20 * off;
        none = none && on < 5;
    }
    std::snprintf(line, sizeof line, "; off the chord %.1f", off);
    why += line;
    return all ? Music::Heard : none ? Music::Silent : Music::Unclear;
}

// Checks kListens against what the device played; the number of faults.
int CheckAudio(const std::vector<Step>& steps, const support::DemoAudio& audio) {
    int faults = 0;
    for (size_t i = 0; i < steps.size() && i < audio.steps.size(); ++i) {
        const Listen* listen = nullptr;
        for (const Listen& l : kListens) {
            if (std::string(l.checkpoint) == steps[i].checkpoint) listen = &l;
        }
        if (!listen) continue;
        const support::DemoAudio::Marks& m = audio.steps[i];
        const bool pressed = steps[i].key != -1;
        if (m.checkpoint < 1000 * kMs || (pressed && (m.press < 500 * kMs || m.press + 150 * kMs > m.checkpoint))) {
            std::fprintf(stderr, "%s: too little audio\n", listen->checkpoint);
            ++faults;
            continue;
        }
        std::string why;
        const Music music = MusicAt(audio.stereo, m.checkpoint - 1000 * kMs, 1000 * kMs, why);
        if (music != (listen->music ? Music::Heard : Music::Silent)) {
            std::fprintf(stderr, "%s: the music should be %s:%s\n", listen->checkpoint,
                         listen->music ? "heard" : "silent", why.c_str());
            ++faults;
        }
        if (!pressed) continue;
        const int16_t* before = audio.stereo.data() + m.press - 500 * kMs;
        const int16_t* after = audio.stereo.data() + m.press;
        const double was = support::ToneStrength(before, 500 * kMs / kFrameSamples, demo::kClickHertz);
        const double click = support::ToneStrength(after, 150 * kMs / kFrameSamples, demo::kClickHertz);
        if ((click >= 20 * std::max(was, 1.0)) != listen->click) {
            std::fprintf(stderr, "%s: the click should be %s: %.1f after the press, %.1f before\n",
                         listen->checkpoint, listen->click ? "heard" : "silent", click, was);
            ++faults;
        }
    }
    return faults;
}

// Both plays begin the same way: up to their first checkpoint the device
// must have played the same samples. The first play leaves their hash in
// `file`; the second compares.
int CheckSameStart(const support::DemoAudio& audio, const std::string& file) {
    if (audio.steps.empty()) return 1;
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < audio.steps[0].checkpoint; ++i) h = (h ^ uint16_t(audio.stereo[i])) * 1099511628211ull;
    uint64_t first = 0;
    if (std::ifstream in(file); in >> first) {
        if (first == h) return 0;
        std::fprintf(stderr, "the plays' first %zu samples differ\n", audio.steps[0].checkpoint);
        return 1;
    }
    std::ofstream(file) << h << '\n';
    return 0;
}

// Each opening of the memory shows the system's two size boxes: 1 x 1, then
// the movie's size.
int CheckMovieBoxes(const std::vector<Step>& steps) {
    size_t opens = 0;
    for (const Step& step : steps) opens += step.settle == kMemoryFrames;
    size_t small = 0, sized = 0;
    for (const plat::RecordedBox& box : plat::RecordedBoxes()) {
        small += box.text.find("OGV_SX = 1, OGV_SY = 1") != std::string::npos;
        sized += box.text.find("OGV_SX = 160, OGV_SY = 120") != std::string::npos;
    }
    if (small == opens && sized == opens) return 0;
    std::fprintf(stderr, "%zu movie openings showed %zu and %zu size boxes\n", opens, small, sized);
    return 1;
}

std::map<std::string, std::string> ReadGoldens() {
    std::map<std::string, std::string> goldens;
    std::ifstream in(std::string(TALVEK_SOURCE_DIR) + "/tests/demo/goldens.txt");
    std::string name, hash;
    while (in >> name >> hash) goldens[name] = hash;
    return goldens;
}

// Plays the game in `game` through the steps; every checkpoint's hash is
// kept in `seen` (and its image written when renewing), the device's output
// in `audio`. Returns the player's exit status.
int Play(const std::string& game, const std::vector<Step>& steps, std::map<std::string, std::string>& seen,
         support::DemoAudio& audio) {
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
    }, &audio);
}

// One play, in the child process: the number of faults found.
int PlayAndCompare(const std::string& game, const std::vector<Step>& steps,
                   const std::vector<std::pair<const char*, const char*>>& expectSame) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    std::map<std::string, std::string> seen;
    support::DemoAudio audio;
    const int rc = Play(game, steps, seen, audio);
    int faults = rc == 0 ? 0 : 1;
    if (rc != 0) std::fprintf(stderr, "the player ended with %d\n", rc);
    faults += CheckAudio(steps, audio);
    faults += CheckSameStart(audio, std::string(std::getenv("TALVEK_PLAYTHROUGH_FOLDER")) + "/first_samples.txt");
    faults += CheckMovieBoxes(steps);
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
        {kEnter, 0, 0, "memory_sea", kMemoryFrames},
        {-1, 0, 0, "memory_over_sea"},  // the television gone, the next line
        {kEnter, 0, 0, "ending"},
        {kEnter, 0, 0, "title_again"},
        {kEnter, 0, 0, ""},             // "start", by the keyboard
        {kEnter, 0, 0, ""},
        {kEnter, 0, 0, ""},
        {kDown, 0, 0, ""},
        {kEnter, 0, 0, "park"},         // the second answer
        {kEnter, 0, 0, ""},
        {kEnter, 0, 0, "flashback_park"},
        {kEnter, 0, 0, "memory_park", kMemoryFrames},
        {-1, 0, 0, ""},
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
    ExpectPlay(game, second, {{"sea", "loaded"}, {"title", "title_again"}, {"memory_sea", "memory_park"}});
    std::filesystem::remove_all(temp);
}

}  // namespace
