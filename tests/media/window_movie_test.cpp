// Window movies through assembled scripts, over the test video player: what
// the commands ask of the player (file, place, volume, run, stop, close), the
// errors, the queries, the end of a movie and its place after a resize.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>

#include "core/engine_config.h"
#include "layer/cg_script_fixture.h"
#include "media/window_movie.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/headless/video_player_test_controls.h"
#include "platform/host.h"
#include "render/presented_frame.h"
#include "sound/sound_stream.h"

namespace {

using Log = std::vector<std::string>;

// The expected values follow 4000 * log10(volume / 256): 128 gives -1204.1 and so -1204, and 1
// gives -9632.96, which rounds to -9633. Zero and negative volumes have no logarithm and take the
// floor of -10000, and 300 counts as the full 256.
TEST(WindowMovieVolume, RoundsToTheNearestHundredthOfADecibel) {
    struct Case {
        int64_t volume;
        int32_t db;
    } cases[] = {{256, 0}, {128, -1204}, {64, -2408}, {1, -9633}, {0, -10000}, {-7, -10000}, {300, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(VolumeToAttenuation(c.volume, DbRounding::Nearest), c.db) << c.volume;
    }
    // Sound levels cut toward zero instead.
    EXPECT_EQ(VolumeToAttenuation(1), -9632);
}

// Runs assembled scripts with the test video player in place of a real one. The movie state and
// the screen sizes are process globals, so SetUp saves the sizes and TearDown puts both back, or
// one test's movie would leak into the next.
class MovieScript : public cgscript::CgScript {
protected:
    void SetUp() override {
        CgScript::SetUp();
        plat::UseVirtualClock(true, 5000);
        plat::ClearRecordedBoxes();
        // The test player is cleared before it is installed, so its log and its set results do not
        // carry over from an earlier test.
        plat::ResetTestVideoPlayer();
        plat::SetVideoPlayerBackend(plat::TestVideoPlayer());
        // TearDown restores by index, so the order here must stay the same as there.
        mSaved = {g_configGameWidth, g_configGameHeight, g_presentWidth, g_presentHeight, g_presentOffsetX,
                  g_presentOffsetY, g_outputWidth, g_outputHeight};
        // The presented frame is twice the game size, so script coordinates double on their way to
        // the player: x=100, y=50, 400 x 300 becomes 200,100 800x600.
        SetScreen(800, 600, 1600, 1200);
        // The files have to exist, because a movie command that names a missing file keeps the old
        // name. What they contain does not matter to these tests.
        std::ofstream(mDir / "op.mpg") << "movie";
        std::ofstream(mDir / "ed.mpg") << "movie";
    }
    void TearDown() override {
        // The movie is closed while the test player still holds it; only then are the globals and
        // the player reset.
        CloseDirectShowMovie();
        g_movieFileName.clear();
        g_moviePlaying = 0;
        g_movieVolume = 256;
        g_movieRect = MovieRect{};
        plat::ResetTestVideoPlayer();
        plat::UseVirtualClock(false);
        g_configGameWidth = mSaved[0];
        g_configGameHeight = mSaved[1];
        g_presentWidth = mSaved[2];
        g_presentHeight = mSaved[3];
        g_presentOffsetX = mSaved[4];
        g_presentOffsetY = mSaved[5];
        g_outputWidth = mSaved[6];
        g_outputHeight = mSaved[7];
        CgScript::TearDown();
    }
    // Output and presented frame get the same size and no offset, so there are no bars. A test
    // that wants bars changes g_outputWidth afterwards.
    static void SetScreen(int32_t gameW, int32_t gameH, int32_t presentW, int32_t presentH) {
        g_configGameWidth = gameW;
        g_configGameHeight = gameH;
        g_outputWidth = g_presentWidth = presentW;
        g_outputHeight = g_presentHeight = presentH;
        g_presentOffsetX = g_presentOffsetY = 0;
    }
    // The script, then idle, for one pass; the player's log from its start.
    Log RunOnce(const std::string& script) {
        // Cleared before the script starts, so the returned log holds only the calls this script
        // caused. The script must end in a newline, as the IDLE label is appended straight after
        // it.
        plat::ClearTestVideoPlayerLog();
        Start(script + "*IDLE\nwait frames=60\ngoto IDLE\n");
        RunPasses(1);
        return plat::TestVideoPlayerLog();
    }
    size_t BoxesSaying(const std::string& text) {
        size_t n = 0;
        // The comparison adds 0 or 1 for each recorded box.
        for (const plat::RecordedBox& b : plat::RecordedBoxes()) n += b.text.find(text) != std::string::npos;
        return n;
    }
    std::array<int32_t, 8> mSaved{};
};

// The main window is not made in these tests: the player is given no owner.
const Log kStartOp = {"open op.mpg", "owner -1", "rect 200,100 800x600", "visible 1", "notify -1 32769",
                      "volume -1204", "run"};

// The script writes OP.mpg while the disk has op.mpg; the name is stored and opened in lower case.
// The first command only stores its fields, and the player is reached by play=1.
TEST_F(MovieScript, PlayMapsTheRectangleToThePresentedFrameAndSetsTheVolume) {
    const Log log = RunOnce(R"(
.var int playing
*SYSTEM_START
movie file="OP.mpg", x=100, y=50, width=400, height=300, volume=128
movie play=1
moviequery playing=1, target=playing
)");
    ASSERT_EQ(LastErrorCode(), 0);
    EXPECT_EQ(log, kStartOp);
    // Variables are read by number: 1000 is the first one the script declares, 1001 the second.
    EXPECT_EQ(GetVarElementInt(1000, 0), 1);
    EXPECT_EQ(g_movieFileName, "op.mpg");
}

// Here the frame is as large as the game, so the scale is 1 and the player's rectangle shows the
// stored numbers directly.
TEST_F(MovieScript, AFileAloneTakesTheWholeGameScreenWhereNoRectangleIsGiven) {
    SetScreen(800, 600, 800, 600);
    const Log log = RunOnce(R"(
.var int rect[4]
.var int volume
*SYSTEM_START
movie x=5, y=6, width=7, height=8
movie file="op.mpg", y+=4, play=1
moviequery x=1, target=rect[0]
moviequery y=1, width=1, target=rect[1]
moviequery width=1, target=rect[2]
moviequery height=1, target=rect[3]
moviequery volume=1, target=volume
)");
    ASSERT_EQ(LastErrorCode(), 0);
    // Given fields keep their values (the first given selector decides).
    EXPECT_EQ(GetVarElementInt(1000, 0), 0);
    // The first command stored y=6 and y+=4 made it 10. The x, width and height of that first
    // command were not given again with the file, so they became 0, 800 and 600.
    EXPECT_EQ(GetVarElementInt(1000, 1), 10);
    EXPECT_EQ(GetVarElementInt(1000, 2), 800);
    EXPECT_EQ(GetVarElementInt(1000, 3), 600);
    EXPECT_EQ(GetVarElementInt(1001, 0), 256);
    EXPECT_EQ(log[2], "rect 0,10 800x600");
    EXPECT_EQ(log[5], "volume 0");
}

TEST_F(MovieScript, AMissingFileChangesNothingAndSaysNothing) {
    const Log log = RunOnce(R"(
.var int playing = 7
*SYSTEM_START
movie file="op.mpg"
movie file="missing.mpg"
moviequery playing=1, target=playing
)");
    ASSERT_EQ(LastErrorCode(), 0);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(g_movieFileName, "op.mpg");
    // The variable started at 7, so 0 proves that the query ran and the script went on past the
    // missing file.
    EXPECT_EQ(GetVarElementInt(1000, 0), 0);
    EXPECT_TRUE(plat::RecordedBoxes().empty());
}

TEST_F(MovieScript, StartFailuresAreReportedAndTheGameGoesOn) {
    struct Case {
        const char* what;
        const char* lines;
        int32_t openResult;
        int32_t runResult;
        // The script error code. Only the case without a file sets one; a failure of the player
        // leaves it 0 and shows a message box instead.
        int error;
        const char* box;
    } cases[] = {
        {"no file named", "movie play=1", plat::kMovieOk, plat::kMovieOk, 101510, nullptr},
        {"the player cannot open it", "movie file=\"op.mpg\", play=1", plat::kMovieCannotRender, plat::kMovieOk, 0,
         "ムービー再生エラー (Error No.-100)"},
        {"the player cannot run it", "movie file=\"op.mpg\", play=1", plat::kMovieOk, plat::kMovieCannotRun, 0,
         "ムービー再生エラー (Error No.-108)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both results are set for each case, so a failure chosen for one case cannot decide the
        // next.
        plat::SetTestMovieOpenResult(c.openResult);
        plat::SetTestMovieRunResult(c.runResult);
        RunOnce(std::string(".var int after\n*SYSTEM_START\n") + c.lines + "\nafter = 1\n");
        EXPECT_EQ(LastErrorCode(), c.error);
        EXPECT_FALSE(QuitRequested()) << "not fatal";
        // Where no box is expected the search is for a control character, which the message texts
        // do not hold, so the count has to be 0.
        EXPECT_EQ(BoxesSaying(c.box ? c.box : "\x01"), c.box ? 1u : 0u);
        EXPECT_EQ(g_moviePlaying, 0);
        // The failing command yields; the task goes on at the next pass.
        EXPECT_EQ(GetVarElementInt(1000, 0), 0);
        RunPasses(1);
        EXPECT_EQ(GetVarElementInt(1000, 0), 1);
        // Run by hand so that each case gets a fresh player and script. SetUp comes last because
        // gtest calls TearDown once more after the loop.
        TearDown();
        SetUp();
    }
}

TEST_F(MovieScript, StopKeepsTheMovie) {
    const Log log = RunOnce(R"(
.var int playing
*SYSTEM_START
movie file="op.mpg", play=1
movie play=0
moviequery playing=1, target=playing
)");
    EXPECT_EQ(GetVarElementInt(1000, 0), 0);
    ASSERT_FALSE(log.empty());
    // Closing would add "visible 0" and "close" after the stop, so a log that ends here means the
    // movie is still open.
    EXPECT_EQ(log.back(), "stop") << "stopped, not closed";
}

TEST_F(MovieScript, ASecondPlayReplacesTheFirst) {
    const Log log = RunOnce(R"(
*SYSTEM_START
movie file="op.mpg", play=1
movie file="ed.mpg", play=1
)");
    ASSERT_EQ(LastErrorCode(), 0);
    // The first movie is closed before the second opens.
    const auto open = [&](const char* name) { return std::find(log.begin(), log.end(), std::string("open ") + name); };
    ASSERT_NE(open("op.mpg"), log.end());
    ASSERT_NE(open("ed.mpg"), log.end());
    // Built only after both names were found, since stepping past end() would be undefined.
    const Log between(open("op.mpg") + 1, open("ed.mpg"));
    EXPECT_NE(std::find(between.begin(), between.end(), "close"), between.end());
    EXPECT_EQ(log.back(), "run");
    EXPECT_EQ(g_moviePlaying, 1);
}

TEST_F(MovieScript, CloseForgetsTheFileAndTheVolume) {
    const Log log = RunOnce(R"(
.var int volume
*SYSTEM_START
movie file="op.mpg", play=1, volume=64
movieclose
moviequery volume=1, target=volume
movie play=1
)");
    // 64 was set with the play; 256 is the default that the close brings back.
    EXPECT_EQ(GetVarElementInt(1000, 0), 256);
    EXPECT_TRUE(g_movieFileName.empty());
    // The play after the close has no file.
    EXPECT_EQ(LastErrorCode(), 101510);
    // Closed, and the play after it never reaches the player.
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(Log(log.end() - 3, log.end()), (Log{"stop", "visible 0", "close"}));
}

TEST_F(MovieScript, TheEndOfTheMovieClosesItWhenTheWindowIsTold) {
    plat::SetTestMovieLength(500);
    RunOnce("*SYSTEM_START\nmovie file=\"op.mpg\", play=1\n");
    ASSERT_EQ(g_moviePlaying, 1);
    OnWindowMovieMessage();  // a notice before the end changes nothing
    EXPECT_EQ(g_moviePlaying, 1);
    plat::AdvanceVirtualClock(500);
    // The end is logged some time after the clock moves, so the test polls for it. The limit turns
    // a lost end into a failure instead of a hang.
    for (int i = 0; i < 5000 && plat::TestVideoPlayerLog().back() != "complete"; ++i) plat::SleepMs(1);
    OnWindowMovieMessage();
    EXPECT_EQ(g_moviePlaying, 0);
    EXPECT_EQ(plat::TestVideoPlayerLog().back(), "close");
    EXPECT_EQ(g_movieFileName, "op.mpg") << "the file stays for another play";
}

TEST_F(MovieScript, AResizedWindowPlacesAPlayingMovieAgain) {
    RunOnce("*SYSTEM_START\nmovie file=\"op.mpg\", x=100, y=50, width=400, height=300, play=1\n");
    // Maximised to 2000 x 1200 with the frame at 1600 x 1200 in its middle.
    g_outputWidth = 2000;
    plat::ClearTestVideoPlayerLog();
    ReplaceWindowMovie(2000.0 / 800, 1200.0 / 600);
    // The whole log is compared, so the movie is moved by a single call and is neither reopened
    // nor restarted.
    EXPECT_EQ(plat::TestVideoPlayerLog(), Log{"rect 450,100 800x600"});
    // Not playing: nothing is moved.
    g_moviePlaying = 0;
    plat::ClearTestVideoPlayerLog();
    // The flag was cleared by hand with the movie still open, so the empty log shows that the flag
    // decides.
    ReplaceWindowMovie(1.0, 1.0);
    EXPECT_TRUE(plat::TestVideoPlayerLog().empty());
}

TEST_F(MovieScript, TheQueryTellsMpegFilesApart) {
    const auto write = [&](const char* name, std::vector<uint8_t> bytes) {
        // The length comes from the vector, so the leading zero bytes are written too and do not
        // end the data as they would in a C string.
        std::ofstream(mDir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    };
    write("one.mpg", {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00});
    write("two.mpg", {0x00, 0x00, 0x01, 0xBA, 0x44, 0x00});
    write("avi.mpg", {'R', 'I', 'F', 'F', 0x21, 0x00});
    RunOnce(R"(
.var int kind[4]
*SYSTEM_START
moviequery mpeg="ONE.mpg", target=kind[0]
moviequery mpeg="two.mpg", playing=1, target=kind[1]
moviequery mpeg="avi.mpg", target=kind[2]
moviequery mpeg="none.mpg", target=kind[3]
)");
    ASSERT_EQ(LastErrorCode(), 0);
    // The MPEG query answers 1 here, 255 for a file that is not MPEG and 0 for a file that does
    // not exist, without a script error in any of these cases.
    EXPECT_EQ(GetVarElementInt(1000, 0), 1);
    EXPECT_EQ(GetVarElementInt(1000, 1), 0) << "the playing flag comes first";
    EXPECT_EQ(GetVarElementInt(1000, 2), 255);
    EXPECT_EQ(GetVarElementInt(1000, 3), 0);
}

}  // namespace
