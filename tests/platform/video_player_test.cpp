/*
 * Plays short generated movies through the FFmpeg player and checks pixels, sound and end-of-movie
 * events, then does the same kind of check on a scripted test player and on the FFmpeg player over
 * SDL. In the fixture tests OpenAndRun opens the file, gives it window, rectangle and notice, and
 * records the clock at Run; At then moves the virtual clock to a movie time and blocks until the
 * player's thread has caught up. Only after that wait are the window image, the list of shown
 * frames and the event queue steady enough to compare. Clock, audio device and headless windows
 * are process-wide, so each test sets them up and puts them back.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/audio.h"
#include "platform/ffmpeg/video_player_ffmpeg_test_controls.h"
#include "platform/files.h"
#include "platform/headless/audio_null_test_controls.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/headless/video_player_test_controls.h"
#include "platform/host.h"
#include "platform/sdl/video_sdl.h"
#include "platform/video_player.h"
#include "support/movie_maker.h"
#include "support/temp_folder.h"
#include "support/watchdog.h"

namespace {

// In decimal this is 32769, the number the test player's log shows for it.
constexpr uint32_t kNotifyMessage = 0x8001;
// Not zero, so that clock time and movie time differ: movie time 40 of a first run is clock 5040,
// and code that mixes the two up fails.
constexpr uint32_t kStart = 5000;  // virtual clock at the start of each test
constexpr uint32_t kWait = 10000;  // real milliseconds a caught-up wait may take
constexpr uint32_t kGrey = 0xFF404040;

// Joins the bytes B, G, R, A into 0xAARRGGBB. Rows must be packed without padding, and x and y
// must lie inside the image, as nothing here checks them.
uint32_t PixelAt(const std::vector<uint8_t>& image, int width, int x, int y) {
    const uint8_t* p = image.data() + (static_cast<size_t>(y) * width + x) * 4;
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Each of B, G, R within `tolerance` of the 0xRRGGBB colour, and opaque.
bool Near(uint32_t bgra, uint32_t rgb, int tolerance) {
    // The shifts pick B, G and R in turn. Both sides become int before subtracting, so 0x10
    // against 0x20 gives 16 and not a wrapped unsigned number.
    for (int shift : {0, 8, 16}) {
        if (std::abs(static_cast<int>((bgra >> shift) & 0xFF) - static_cast<int>((rgb >> shift) & 0xFF)) > tolerance) {
            return false;
        }
    }
    return (bgra >> 24) == 0xFF;
}

// Empties the whole queue and drops every other event on the way, so a second call counts only
// notices that came after the first.
int NotifyEvents(plat::WindowId window) {
    int n = 0;
    plat::WindowEvent e;
    while (plat::HeadlessWindows().PollEvent(e)) {
        if (e.type == plat::WindowEventType::Notify && e.window == window && e.key == static_cast<int>(kNotifyMessage)) {
            ++n;
        }
    }
    return n;
}

// The FFmpeg player under the virtual clock, over a headless window that
// shows grey, with the null audio device keeping what it mixes.
class FfmpegPlayer : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before the device is opened, so the open below already finds it.
        setenv("TALVEK_AUDIO", "null", 1);
        plat::UseVirtualClock(true, kStart);
        ASSERT_EQ(plat::OpenAudioDevice(), plat::AudioOpenResult::Ok);
        plat::StartNullAudioCapture();
        plat::ResetHeadlessWindows();
        plat::WindowCreateParams p;
        p.clientWidth = kWindowWidth;
        p.clientHeight = kWindowHeight;
        window = plat::HeadlessWindows().Create(p);
        // Fills the whole client area, so a pixel outside the movie's rectangle can later be
        // compared with exactly this grey.
        std::vector<uint32_t> grey(static_cast<size_t>(kWindowWidth) * kWindowHeight, kGrey);
        plat::HeadlessWindows().Present(window, reinterpret_cast<const uint8_t*>(grey.data()), kWindowWidth,
                                        kWindowHeight, kWindowWidth * 4,
                                        plat::RectI{0, 0, kWindowWidth, kWindowHeight}, 0, 0);
        folder = support::MakeTempFolder("talvek-movie-");
        ASSERT_FALSE(folder.empty());
        movie = (folder / "tone.mpg").string();
        ASSERT_TRUE(support::WriteTestMovie(movie));
    }
    void TearDown() override {
        // The player goes first, while the audio device, the clock and the movie file its thread
        // uses still exist. GoogleTest calls TearDown even after a fatal failure in SetUp, so
        // Close may come without an Open.
        player.Close();
        plat::StopNullAudioCapture();
        plat::CloseAudioDevice();
        plat::UseVirtualClock(false);
        std::filesystem::remove_all(folder);
    }

    // Hands back a refused Open at once, without touching owner, rectangle or notice; otherwise
    // the result is that of Run.
    int32_t OpenAndRun(const std::string& hostPath) {
        int32_t opened = player.Open(plat::EnginePathFromHost(hostPath));
        if (opened != plat::kMovieOk) return opened;
        player.SetOwner(window);
        player.SetRect(kRect);
        player.SetNotify(window, kNotifyMessage);
        player.SetVisible(true);
        // Read just before Run. The virtual clock stands still until a test sets it, so this is
        // exactly movie time 0.
        runStart = plat::TimeMs();
        return player.Run();
    }

    // Moves the clock to movie time `ms` of the last run and waits for the
    // player to do what is due.
    void At(uint32_t ms) {
        plat::SetVirtualClock(runStart + ms);
        // A failed assertion leaves only this helper, not the test that called it. The sum above
        // holds only while the movie has not been stopped since Run, because a stop makes clock
        // and movie time drift apart.
        ASSERT_TRUE(plat::WaitFfmpegMovieCaughtUp(ms, kWait)) << "at " << ms;
    }

    // Samples window pixel 84,58, the middle of the rectangle, far from edges where scaling could
    // blend in other colours.
    uint32_t RectCentre() {
        int w = 0, h = 0;
        std::vector<uint8_t> image = plat::HeadlessWindowImage(window, w, h);
        return PixelAt(image, w, kRect.x + kRect.w / 2, kRect.y + kRect.h / 2);
    }

    static constexpr int kWindowWidth = 200, kWindowHeight = 150;
    // Ends at x 148 and y 106 in a window of 200 by 150, which leaves grey on all four sides for
    // the tests to look at.
    static constexpr plat::RectI kRect{20, 10, 128, 96};  // twice the movie's size
    const plat::VideoPlayerBackend& player = plat::FfmpegVideoPlayer();
    plat::WindowId window = plat::kNoWindow;
    uint32_t runStart = kStart;
    std::filesystem::path folder;
    std::string movie;
};

TEST_F(FfmpegPlayer, ShowsEachFrameAtItsTimeInsideTheRectangleAndCompletesOnce) {
    ASSERT_EQ(OpenAndRun(movie), plat::kMovieOk);
    constexpr int kFrameMs = 40;  // 25 frames a second
    for (int k = 0; k < 10; ++k) {
        // Looks in the middle of each frame's time: frame 3 lasts from 120 to 160 ms and is
        // checked at 140, so rounding at a boundary cannot pick its neighbour.
        At(k * kFrameMs + kFrameMs / 2);
        EXPECT_TRUE(Near(RectCentre(), support::MovieFrameColour(k), 24))
            << "frame " << k << " shows " << std::hex << RectCentre();
    }
    int w = 0, h = 0;
    std::vector<uint8_t> image = plat::HeadlessWindowImage(window, w, h);
    // Scaled to the rectangle: its corners are the movie, just outside is not.
    EXPECT_TRUE(Near(PixelAt(image, w, kRect.x, kRect.y), support::MovieFrameColour(9), 24));
    // The last pixel inside is 147,105, hence the -1. The grey checks below step one pixel out to
    // the left, the bottom and the right.
    EXPECT_TRUE(Near(PixelAt(image, w, kRect.x + kRect.w - 1, kRect.y + kRect.h - 1), support::MovieFrameColour(9), 24));
    EXPECT_EQ(PixelAt(image, w, kRect.x - 1, kRect.y), kGrey);
    EXPECT_EQ(PixelAt(image, w, kRect.x, kRect.y + kRect.h), kGrey);
    EXPECT_EQ(PixelAt(image, w, kRect.x + kRect.w, kRect.y + kRect.h - 1), kGrey);

    // Each frame once, in order, never before its time.
    std::vector<plat::ShownMovieFrame> shown = plat::FfmpegShownFrames();
    // The clock stands at 380 ms; the eleventh frame would be due at 400.
    ASSERT_EQ(shown.size(), 10u);
    for (size_t k = 0; k < shown.size(); ++k) {
        EXPECT_EQ(shown[k].mPtsMs, static_cast<int64_t>(k) * kFrameMs);
        EXPECT_GE(static_cast<int64_t>(shown[k].mMovieMs), shown[k].mPtsMs);
    }

    int32_t code = 0;
    EXPECT_FALSE(player.GetEvent(code)) << "no event before the end";
    EXPECT_EQ(NotifyEvents(window), 0);
    // Goes on in steps of one frame until well past the end, which must have come by 1200 ms.
    for (uint32_t ms = 400; ms <= 1200; ms += 40) At(ms);
    EXPECT_EQ(NotifyEvents(window), 1);
    // The window notice and the event queue are separate: the notice is counted from the window's
    // events, while the code is fetched here, and fetching it removes it.
    ASSERT_TRUE(player.GetEvent(code));
    EXPECT_EQ(code, plat::kMovieEventComplete);
    EXPECT_FALSE(player.GetEvent(code));
    At(2000);
    EXPECT_EQ(NotifyEvents(window), 0) << "the completion is posted once";
}

// The sound's strongest frequency by counting rising zero crossings of the
// left channel over its loud part.
double ToneFrequency(const std::vector<int16_t>& stereo, double& peak) {
    peak = 0;
    // Start values crossed on purpose: if no sample is loud, first stays above last and the
    // function returns 0 before it can divide by a length of zero. The peak is set even then.
    size_t first = stereo.size(), last = 0;
    // Samples alternate left and right, so steps of two stay on the left channel.
    for (size_t i = 0; i < stereo.size(); i += 2) {
        peak = std::max(peak, std::abs(static_cast<double>(stereo[i])));
        // Trims the quiet start and end, which would lengthen the time without adding crossings. A
        // tone that never gets above 2000 counts as silence here.
        if (std::abs(stereo[i]) > 2000) {
            first = std::min(first, i);
            last = i;
        }
    }
    if (first >= last) return 0;
    int crossings = 0;
    // Starts one left sample after the first loud one, so that i - 2 is still inside the loud
    // part.
    for (size_t i = first + 2; i <= last; i += 2) {
        if (stereo[i - 2] < 0 && stereo[i] >= 0) ++crossings;
    }
    // Indices count both channels, so half their distance is the number of sample pairs. With 220
    // crossings in half a second the result is 440.
    const double seconds = static_cast<double>((last - first) / 2) / plat::kAudioOutputRate;
    return crossings / seconds;
}

TEST_F(FfmpegPlayer, TheToneReachesTheAudioDeviceAtItsLevel) {
    ASSERT_EQ(OpenAndRun(movie), plat::kMovieOk);
    for (uint32_t ms = 10; ms <= 800; ms += 10) At(ms);
    double peak = 0;
    std::vector<int16_t> mixed = plat::TakeNullAudioCapture();
    const double hz = ToneFrequency(mixed, peak);
    // Over 0.8 s one crossing more or less moves the result by about 1.25 Hz, well within the
    // tolerance.
    EXPECT_NEAR(hz, 440.0, 10.0);
    EXPECT_GT(peak, 8000.0);  // written at 12000
    EXPECT_LT(peak, 16000.0);

    // At -20 dB a second play is a tenth as loud.
    player.SetVolume(-2000);
    // The volume was set before this Open and must outlive it. 2000 hundredths of a decibel down
    // is a factor of 10^(-20/20), or 0.1.
    ASSERT_EQ(OpenAndRun(movie), plat::kMovieOk);
    for (uint32_t ms = 10; ms <= 800; ms += 10) At(ms);
    double quiet = 0;
    // The ratio needs a capture without samples of the first play; if they were still in it, both
    // peaks would be equal.
    mixed = plat::TakeNullAudioCapture();
    // The result is ignored: a tenth of 12000 is 1200, below the loudness limit, so it would be 0.
    // Only the peak matters.
    ToneFrequency(mixed, quiet);
    EXPECT_NEAR(quiet / peak, 0.1, 0.03);
}

TEST_F(FfmpegPlayer, StopHoldsTheMovieAndRunGoesOnFromThere) {
    ASSERT_EQ(OpenAndRun(movie), plat::kMovieOk);
    At(100);  // frame 2
    player.Stop();
    // The clock leaps 900 ms while stopped, and the sleep gives the player's thread time to show a
    // frame if it wrongly followed.
    plat::SetVirtualClock(runStart + 1000);
    plat::SleepMs(20);
    // Frames 0, 1 and 2: the single jump to 100 ms showed the earlier ones too.
    EXPECT_EQ(plat::FfmpegShownFrames().size(), 3u) << "nothing moves while stopped";
    EXPECT_TRUE(Near(RectCentre(), support::MovieFrameColour(2), 24));
    int32_t code = 0;
    EXPECT_FALSE(player.GetEvent(code));
    ASSERT_EQ(player.Run(), plat::kMovieOk);
    // Movie time goes on from 100 ms: 60 ms later frame 4 is due.
    plat::SetVirtualClock(runStart + 1000 + 60);
    // At cannot be used here, since it takes clock offset and movie time as equal; now the offset
    // is 1060 and the movie time 160.
    ASSERT_TRUE(plat::WaitFfmpegMovieCaughtUp(160, kWait));
    EXPECT_TRUE(Near(RectCentre(), support::MovieFrameColour(4), 24));
}

TEST_F(FfmpegPlayer, ASecondOpenEndsTheFirstMovieCleanly) {
    ASSERT_EQ(OpenAndRun(movie), plat::kMovieOk);
    At(200);
    // Opened again while it plays: the first thread ends, nothing of it stays.
    ASSERT_EQ(OpenAndRun(movie), plat::kMovieOk);
    // Counts from the second Run, because OpenAndRun has renewed runStart.
    At(20);
    EXPECT_TRUE(Near(RectCentre(), support::MovieFrameColour(0), 24));
    // One entry, so the frames of the first play have left the list.
    ASSERT_EQ(plat::FfmpegShownFrames().size(), 1u);
    for (uint32_t ms = 60; ms <= 1200; ms += 40) At(ms);
    int32_t code = 0;
    ASSERT_TRUE(player.GetEvent(code));
    EXPECT_EQ(code, plat::kMovieEventComplete);
    EXPECT_FALSE(player.GetEvent(code));
    // The queue was not read earlier in this test, so a notice from the abandoned first movie
    // would show up as a second one.
    EXPECT_EQ(NotifyEvents(window), 1);
}

TEST_F(FfmpegPlayer, FilesItCannotPlayAreRefused) {
    const std::string text = (folder / "notes.mpg").string();
    // The temporary stream closes at the end of the statement, so the text is on disk before Open
    // reads it.
    std::ofstream(text) << "this is not a movie, only some words in a file";
    const std::string empty = (folder / "empty.avi").string();
    std::ofstream(empty).flush();
    for (const std::string& path : {(folder / "missing.mpg").string(), text, empty}) {
        EXPECT_EQ(player.Open(plat::EnginePathFromHost(path)), plat::kMovieCannotRender) << path;
        // A refused Open leaves nothing to run, and the refusal must not queue an event either.
        EXPECT_EQ(player.Run(), plat::kMovieCannotRun) << path;
        int32_t code = 0;
        EXPECT_FALSE(player.GetEvent(code));
    }
    // A name that reaches another protocol is refused, not fetched.
    EXPECT_EQ(player.Open("tcp://127.0.0.1:9"), plat::kMovieCannotRender);
}

TEST_F(FfmpegPlayer, ASilentMovieEndsAfterItsLastFrame) {
    const std::string silent = (folder / "silent.mpg").string();
    support::MovieSpec spec;
    spec.toneHz = 0;
    // Five frames of 40 ms end at 200 ms. With no sound to wait for, the end of the last frame's
    // time decides the completion.
    spec.frames = 5;
    ASSERT_TRUE(support::WriteTestMovie(silent, spec));
    ASSERT_EQ(OpenAndRun(silent), plat::kMovieOk);
    At(180);
    int32_t code = 0;
    EXPECT_FALSE(player.GetEvent(code)) << "the last frame still shows until 200 ms";
    At(200);
    ASSERT_TRUE(player.GetEvent(code));
    EXPECT_EQ(code, plat::kMovieEventComplete);
}

TEST_F(FfmpegPlayer, AClosedOwnerWindowEndsTheMovieAsTheUserWould) {
    ASSERT_EQ(OpenAndRun(movie), plat::kMovieOk);
    At(40);
    plat::HeadlessWindows().Destroy(window);
    At(80);
    int32_t code = 0;
    // The abort comes from the player's thread, so it is polled for. The call that succeeds takes
    // the event out and leaves its code behind for the check below.
    for (int i = 0; i < static_cast<int>(kWait) && !player.GetEvent(code); ++i) plat::SleepMs(1);
    EXPECT_EQ(code, plat::kMovieEventUserAbort);
    EXPECT_FALSE(player.GetEvent(code)) << "posted once";
}

// The test player: nothing decoded, completion after its scripted length.
TEST(TestVideoPlayer, CompletesAfterItsLengthOfPlayingTime) {
    plat::UseVirtualClock(true, kStart);
    plat::ResetTestVideoPlayer();
    plat::ResetHeadlessWindows();
    plat::WindowId window = plat::HeadlessWindows().Create(plat::WindowCreateParams{});
    const plat::VideoPlayerBackend& player = plat::TestVideoPlayer();
    plat::SetTestMovieLength(300);
    plat::SetTestMovieOpenResult(plat::kMovieOk);
    ASSERT_EQ(player.Open("movie\\a.mpg"), plat::kMovieOk);
    player.SetNotify(window, kNotifyMessage);
    ASSERT_EQ(player.Run(), plat::kMovieOk);
    // 200 of the 300 ms are played before the stop. The second Run starts at 5000, so the
    // remaining 100 end at 5100: at 5099 only 299 have passed.
    plat::SetVirtualClock(kStart + 200);
    player.Stop();
    plat::SetVirtualClock(kStart + 5000);  // stopped time does not count
    ASSERT_EQ(player.Run(), plat::kMovieOk);
    plat::SetVirtualClock(kStart + 5099);
    plat::SleepMs(20);
    int32_t code = 0;
    EXPECT_FALSE(player.GetEvent(code));
    plat::SetVirtualClock(kStart + 5100);
    for (int i = 0; i < 2000 && !player.GetEvent(code); ++i) plat::SleepMs(1);
    EXPECT_EQ(code, plat::kMovieEventComplete);
    EXPECT_EQ(NotifyEvents(window), 1);
    player.Close();
    // Every call the player received, in order, with the completion logged between the second run
    // and the close.
    const std::vector<std::string> expected = {
        "open movie\\a.mpg", "notify " + std::to_string(window) + " 32769", "run", "stop", "run", "complete", "close"};
    EXPECT_EQ(plat::TestVideoPlayerLog(), expected);
    plat::ResetTestVideoPlayer();
    plat::UseVirtualClock(false);
}

}  // namespace

namespace {

// On SDL's dummy driver presents run on the main thread. A close from the
// main thread while the player's thread waits there to present ends that
// thread instead of waiting for it for ever; the completion arrives through
// SDL's own event queue.
TEST(FfmpegPlayerOnSdl, MainThreadClosesWhileAPresentWaitsAndTheEndIsPosted) {
    // What goes wrong here is a wait without end rather than a failed check, so the test needs a
    // limit from outside.
    support::Watchdog watchdog{60, "movie on SDL"};
    // SDL reads this variable when its video part starts, so it must be set before that.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    setenv("TALVEK_AUDIO", "null", 1);
    // Makes this thread the one on which presents from the player's thread have to run.
    plat::SetMainThread();
    if (!plat::StartSdlVideo()) GTEST_SKIP() << "SDL video cannot start here";
    const plat::WindowBackend* sdl = plat::SdlWindows();
    ASSERT_NE(sdl, nullptr);
    plat::WindowCreateParams params;
    params.clientWidth = 160;
    params.clientHeight = 120;
    const plat::WindowId window = sdl->Create(params);
    ASSERT_NE(window, plat::kNoWindow);
    // Must come before the movie opens, so that its frames go to the SDL window.
    plat::SetWindowBackend(*sdl);
    const std::filesystem::path folder = support::MakeTempFolder("talvek-movie-sdl-");
    const std::string movie = (folder / "tone.mpg").string();
    ASSERT_TRUE(support::WriteTestMovie(movie));
    const plat::VideoPlayerBackend& player = plat::FfmpegVideoPlayer();

    // Both rounds use the same player, so the second also shows that closing in the middle of a
    // present left it able to play again.
    for (int round = 0; round < 2; ++round) {
        ASSERT_EQ(player.Open(plat::EnginePathFromHost(movie)), plat::kMovieOk);
        player.SetOwner(window);
        player.SetRect(plat::RectI{8, 8, 64, 48});
        player.SetNotify(window, kNotifyMessage);
        ASSERT_EQ(player.Run(), plat::kMovieOk);
        if (round == 0) {
            // Nothing serves the main thread meanwhile: the first present waits.
            plat::SleepMs(100);
            player.Close();
            continue;
        }
        // Pumped as the main loop does, the movie plays to its end.
        int notices = 0;
        const uint32_t start = plat::HostTimeMs();
        while (notices == 0 && plat::HostTimeMs() - start < 20000) {
            plat::WindowEvent e;
            // Polling lets the waiting present run on this thread. Emptying the queue each time
            // also counts a doubled notice, which the check for exactly 1 then catches.
            while (sdl->PollEvent(e)) {
                notices += e.type == plat::WindowEventType::Notify && e.key == static_cast<int>(kNotifyMessage);
            }
            plat::SleepMs(5);
        }
        EXPECT_EQ(notices, 1);
        int32_t code = 0;
        EXPECT_TRUE(player.GetEvent(code));
        EXPECT_EQ(code, plat::kMovieEventComplete);
        player.Close();
    }
    // The headless back end is put back before the SDL window and SDL itself go, so nothing later
    // presents to them.
    plat::SetWindowBackend(plat::HeadlessWindows());
    sdl->Destroy(window);
    plat::StopSdlVideo();
    std::filesystem::remove_all(folder);
}

}  // namespace
