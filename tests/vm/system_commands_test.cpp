// The registry read, the quit command and the run-time settings in assembled
// scripts, on the virtual clock.
#include <filesystem>
#include <string>

#include "core/clock_pause.h"
#include "core/engine_state.h"
#include "core/types/window_record.h"
#include "flow_fixture.h"
#include "platform/files.h"
#include "render/presented_frame.h"
#include "support/temp_folder.h"
#include "vm/registry_store.h"
#include "window/window.h"
#include "window/window_proc.h"

using scriptfiles::FlowTest;

namespace {

// Runs regread, quit and settings in short assembled scripts and checks the variables and engine
// globals they change; one timer test calls the timer functions directly. Run() wraps a body in a
// script that ends in an idle loop, advances it and returns the assembler's result for reading
// variables. SetUp() puts a temporary registry file and the fixture's own window record in place
// of the real ones and restarts the timers, so registry values and window changes belong after it.
// Elapsed times are exact because the clock moves only by frames and explicit advances.
class SystemCommandsTest : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        mHost = support::MakeTempFolder("syscmd");
        SetRegistryFiles(plat::EnginePathFromHost(mHost.string()) + "\\registry.txt", "");
        g_restartFlag = 0;
        // mMain survives Fresh(), so it is rebuilt here; otherwise a row that set 800x600 would
        // leak into the next.
        mMain = WindowRecord{};
        mMain.mActive = 1;
        mMain.mGameWidth = 640;
        mMain.mGameHeight = 480;
        // Saved before the replacement. Without a TearDown() in between, a second SetUp() would
        // save &mMain itself and lose the real pointer.
        mSavedMain = g_windows[0];
        g_windows[0] = &mMain;
        g_runInBackground = 0;
        // Timers count from zero after this, which lets a test expect exact totals such as 6000.
        ResetTimerBases();
    }
    void TearDown() override {
        // The global must stop pointing at mMain before the fixture object is destroyed.
        g_windows[0] = mSavedMain;
        g_restartFlag = 0;
        g_runInBackground = 0;
        g_blockScreenSaver = 0;
        ResetTimerBases();
        SetRegistryFiles("", "");
        std::filesystem::remove_all(mHost);
        FlowTest::TearDown();
    }
    void Fresh() {
        TearDown();
        SetUp();
    }
    // The body runs once, since the loop jumps to IDLE below it. One frame is enough for a body
    // without waits.
    tkasm::AssembleResult Run(const std::string& vars, const std::string& body, int frames = 1) {
        auto r = Start(vars + "*SYSTEM_START\n" + body + "\n*IDLE\nwait frames=1\ngoto IDLE\n");
        Frames(frames);
        return r;
    }
    std::filesystem::path mHost;
    WindowRecord mMain;
    WindowRecord* mSavedMain = nullptr;
};

TEST_F(SystemCommandsTest, RegistryReadIntoEachVariableType) {
    struct Case {
        const char* what;
        const char* args;
        const char* var;  // declaration of `out`
        std::string text;  // expected text, or the number as text
    };
    const Case cases[] = {
        {"slash form reads the backslash key", "key=\"HKEY_CURRENT_USER/Software/Game\", value=\"Path\"",
         ".var string out = \"old\"\n", "C:\\Game"},
        {"no value name: the default value", "key=\"HKEY_CURRENT_USER\\\\Software\\\\Game\"",
         ".var string out = \"old\"\n", "dflt"},
        {"missing value empties a text", "key=\"HKEY_CURRENT_USER/Software/Game\", value=\"None\"",
         ".var string out = \"old\"\n", ""},
        {"unknown root changes nothing", "key=\"HKCU/Software/Game\", value=\"Path\"", ".var string out = \"old\"\n",
         "old"},
        {"root names compare with case", "key=\"hkey_current_user/Software/Game\", value=\"Path\"",
         ".var string out = \"old\"\n", "old"},
        {"no key: the read fails", "value=\"Path\"", ".var string out = \"old\"\n", ""},
        {"an integer never takes the data", "key=\"HKEY_CURRENT_USER/Software/Game\", value=\"Number\"",
         ".var int out = 7\n", "7"},
        {"an integer takes 0 on failure", "key=\"HKEY_CURRENT_USER/Software/Game\", value=\"None\"",
         ".var int out = 7\n", "0"},
        {"a real takes 0 on failure", "key=\"HKEY_CURRENT_USER/Software/Game\", value=\"None\"",
         ".var real out = 2.5\n", "0"},
        {"a protected root reads too", "key=\"HKEY_LOCAL_MACHINE/Software/Game\", value=\"Serial\"",
         ".var string out = \"old\"\n", "S-1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before the values are written, because it replaces the registry store.
        Fresh();
        ASSERT_TRUE(RegWriteValue("HKEY_CURRENT_USER\\Software\\Game", "Path", "C:\\Game"));
        // An empty value name is the key's default value, which the row without a value argument
        // reads.
        ASSERT_TRUE(RegWriteValue("HKEY_CURRENT_USER\\Software\\Game", "", "dflt"));
        // Present and readable, yet the integer row keeps its 7: a successful read stores nothing
        // in a number, while a failed one stores 0.
        ASSERT_TRUE(RegWriteValue("HKEY_CURRENT_USER\\Software\\Game", "Number", "42"));
        ASSERT_TRUE(RegWriteValue("HKEY_LOCAL_MACHINE\\Software\\Game", "Serial", "S-1"));
        auto r = Run(c.var, std::string("regread target=out, ") + c.args);
        ExpectClean();
        const VarRecord* v = FindVar(r.varIds.at("out"));
        ASSERT_NE(v, nullptr);
        // The declared type picks the reader. A real is cut to a whole number before the
        // comparison, so a stored 0.0 gives "0", and an untouched 2.5 would give "2" and fail.
        if (v->mType == kVarText) EXPECT_EQ(Text(r, "out"), c.text);
        else if (v->mType == kVarInt) EXPECT_EQ(std::to_string(Var(r, "out")), c.text);
        else EXPECT_EQ(std::to_string(static_cast<int>(Real(r, "out"))), c.text);
    }
}

TEST_F(SystemCommandsTest, RegistryReadWithoutTargetDoesNothing) {
    // A variable called `out` exists but is not named as the target, so it keeps its text and no
    // error is raised.
    auto r = Run(".var string out = \"old\"\n", "regread key=\"HKEY_CURRENT_USER/None\"");
    ExpectClean();
    EXPECT_EQ(Text(r, "out"), "old");
}

TEST_F(SystemCommandsTest, QuitSetsTheRestartFlagFromTheLowByte) {
    struct Case {
        const char* args;
        uint8_t restart;
    };
    // Only the low byte counts: 256 is 0x100 and gives 0, 257 is 0x101 and gives 1.
    const Case cases[] = {{"", 0}, {" restart=1", 1}, {" restart=256", 0}, {" restart=257", 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        // Clears g_restartFlag, so the 1 from the second row cannot reach the third, which expects
        // 0.
        Fresh();
        Run(".var int after = 0\n", std::string("quit") + c.args + "\nafter = 1");
        EXPECT_TRUE(QuitRequested());
        EXPECT_EQ(g_restartFlag.load(), c.restart);
    }
}

TEST_F(SystemCommandsTest, StoppedTimerLagsByTheTimeItStood) {
    // Timer 0 keeps running as the reference. After 5000 ms it reads 5000 and timer 1 reads 0;
    // after the restart both gain 1000, so the gap stays at 5000.
    SetTimerRunning(1, false);
    plat::AdvanceVirtualClock(5000);
    EXPECT_EQ(TimerElapsed(0) - TimerElapsed(1), 5000u);
    SetTimerRunning(1, true);
    plat::AdvanceVirtualClock(1000);
    EXPECT_EQ(TimerElapsed(0) - TimerElapsed(1), 5000u);
    EXPECT_EQ(TimerElapsed(0), 6000u);
    // Stopping twice keeps the first stop time.
    SetTimerRunning(2, false);
    plat::AdvanceVirtualClock(300);
    SetTimerRunning(2, false);
    plat::AdvanceVirtualClock(700);
    SetTimerRunning(2, true);
    // 300 ms before the second stop and 700 after it. If that stop had moved the stop time, the
    // gap would be 700.
    EXPECT_EQ(TimerElapsed(0) - TimerElapsed(2), 1000u);
}

TEST_F(SystemCommandsTest, SettingsTimerValuesOtherThanZeroAndOneChangeNothing) {
    // Script timers count from 1 and the array from 0, so timer1 is entry 0. The value 2 leaves
    // that entry at 1, and the 0 given to timer4 clears entry 3.
    Run("", "settings timer1=2, timer3=1, timer4=0");
    ExpectClean();
    EXPECT_EQ(g_timerPausable[0], 1);
    EXPECT_EQ(g_timerPausable[2], 1);
    EXPECT_EQ(g_timerPausable[3], 0);
}

TEST_F(SystemCommandsTest, SettingsTimersStartAgainFromAScript) {
    // The wait splits stop and restart over two frames, which gives the test a point between them
    // to move the clock.
    auto r = Start(
        "*SYSTEM_START\nsettings timer2=0\nwait frames=1\n*GO\nsettings timer2=1\n*IDLE\nwait frames=1\ngoto IDLE\n");
    Frames(1);
    EXPECT_EQ(g_timerPausable[1], 0);
    plat::AdvanceVirtualClock(5000);
    // The first of these frames restarts the timer. The other adds the same time to both timers
    // and leaves their difference alone.
    Frames(2);
    ExpectClean();
    EXPECT_EQ(g_timerPausable[1], 1);
    // Stopped from the first frame's pass until the second's: 16 ms of
    // frame time and the 5 seconds.
    EXPECT_EQ(TimerElapsed(0) - TimerElapsed(1), 5016u);
}

TEST_F(SystemCommandsTest, GameScreenSizeAndSwitches) {
    struct Case {
        const char* args;
        int32_t width, height;
        uint8_t background;
        int8_t active;
    };
    // Width and height apply only as a pair: a 0 in either one leaves both at 640x480. For
    // background, 257 is cut to its low byte, 1.
    const Case cases[] = {
        {"settings width=0, height=480", 640, 480, 0, 1},
        {"settings width=800, height=0", 640, 480, 0, 1},
        {"settings width=800, height=600", 800, 600, 0, 1},
        {"settings background=257", 640, 480, 1, 1},
        {"settings background=1", 640, 480, 0, 0},  // only while the main window is active
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Fresh();
        // Set after Fresh(), which puts the record back to active.
        mMain.mActive = c.active;
        g_fullscreen = g_maximised = 0;
        Run("", c.args);
        ExpectClean();
        EXPECT_EQ(mMain.mGameWidth, c.width);
        EXPECT_EQ(mMain.mGameHeight, c.height);
        EXPECT_EQ(g_runInBackground, c.background);
        // The output sizes are checked only in the row that changes them, as this fixture does not
        // reset those globals between rows.
        if (c.width == 800) {
            EXPECT_EQ(g_outputWidth, 800);
            EXPECT_EQ(g_presentHeight, 600);
        }
    }
    // The last row left the window inactive; this makes it active again.
    Fresh();
    // 513 is 0x201, so its low byte gives 1.
    Run("", "settings screensaver=513");
    EXPECT_EQ(g_blockScreenSaver, 1);
}

}  // namespace
