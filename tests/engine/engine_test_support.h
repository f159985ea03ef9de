// Shared set-up of the engine tests: hooks that touch no real subsystem, a
// clean engine state, a watchdog, and a recorder of hook calls.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/engine_config.h"
#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/engine_state.h"
#include "engine/companion_binding.h"
#include "engine/engine_thread.h"
#include "engine/message_queue.h"
#include "engine/process_entry.h"
#include "engine/subsystem_hooks.h"
#include "engine/system_info.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/host.h"
#include "platform/video.h"
#include "support/temp_folder.h"

namespace enginetest {

// The engine's named locks (game, folder, window class) are files in
// $XDG_RUNTIME_DIR, shared by every process of the user. Each run of the
// engine tests keeps them in a folder of its own, so runs that share the
// machine never find each other's locks held.
inline const bool g_privateLockFolder = [] {
    // Kept for the whole process (the exit handler runs after statics are gone).
    static const std::filesystem::path* folder = new std::filesystem::path(support::MakeTempFolder("talvek-engine-locks-"));
    if (folder->empty()) return false;
    setenv("XDG_RUNTIME_DIR", folder->c_str(), 1);
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(*folder, ec);
    });
    return true;
}();

// Calls recorded by the fakes, in order.
inline std::mutex g_callsLock;
inline std::vector<std::string> g_calls;
inline void Record(const char* name) {
    std::lock_guard<std::mutex> guard(g_callsLock);
    g_calls.emplace_back(name);
}
inline std::vector<std::string> Calls() {
    std::lock_guard<std::mutex> guard(g_callsLock);
    return g_calls;
}
inline void ClearCalls() {
    std::lock_guard<std::mutex> guard(g_callsLock);
    g_calls.clear();
}

// Runs f and fails the whole run if it does not return in time: a hang must
// never stall the suite.
template <class F>
void WithinSeconds(int seconds, F f) {
    auto done = std::async(std::launch::async, f);
    if (done.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
        std::fprintf(stderr, "watchdog: no return within %d s\n", seconds);
        std::fflush(stderr);
        std::_Exit(3);
    }
    done.get();
}

// A window procedure for tests: a close request to the main window ends the loop.
inline void TestWindowProcedure(const EngineMessage& message) {
    if (message.kind == MessageKind::Close && message.window == 0) PostQuitMessage(0);
}

// The default table with every hook that would reach a real subsystem
// (threads, windows, files, the tree) replaced by one that succeeds quietly.
inline EngineHooks QuietHooks() {
    EngineHooks h = kDefaultEngineHooks;
    h.WindowProcedure = TestWindowProcedure;
    h.PollHostEvents = [] {};
    h.ServeMainThreadCalls = [] {};
    h.SnapshotInput = [] {};
    h.LoaderThreadsIdle = [] { return true; };
    h.CopyCommandLineArgs = [] {};
    h.LoadSettingsFile = [] { return 0; };
    h.LoadSaveLocation = [] {};
    h.InstallRowKernels = [] {};
    h.FirstCommandLineArg = [] { return ""; };
    h.OsCode = GetOsCode;
    h.DesktopMode = [](int& w, int& hgt, int& bits, int& hz) {
        w = 1920;
        hgt = 1080;
        bits = 32;
        hz = 60;
        return true;
    };
    h.BuildOpacityTables = [] {};
    h.BuildBlendTables = [] {};
    h.InstallKeyTransitions = [] {};
    h.StartFileReadThread = [] { return 0; };
    h.AllocWindowRecords = [] { return 0; };
    h.ConfigureMainWindow = [] {};
    h.MainGameSize = [](int& w, int& hgt) {
        w = 640;
        hgt = 480;
    };
    h.InitDisplaySizes = [](int, int) { return 0; };
    h.CreateMainWindow = [] { return 0; };
    h.CreateObjectRoots = [](int, int) { return true; };
    h.InitJoysticks = [] { return uint8_t{0}; };
    h.ResetTimerBases = [] {};
    h.StartWorkerThreads = [] { return 0; };
    h.StartSoundEngine = [] { return 0; };
    h.SoundThreadState = [] { return uint8_t{255}; };
    h.StopWorkerThreads = [] {};
    h.StopFileReadThread = [] {};
    h.UpdateInput = [] {};
    h.MainWindowVisible = [] { return false; };
    h.ShowMainWindow = [] {};
    h.PaintWindowStep = [](int) { return uint8_t{0}; };
    h.ResetDirtyRects = [] {};
    h.SetMainWindowCloseMode = [](int) {};
    h.CheckAppendedPayload = [] { return 0; };
    h.InitPackNameTableAndCodeKey = [] { return 0; };
    h.LoadPackIndex = [] { return 0; };
    h.PacksInsideExecutable = [] { return false; };
    h.IsPackedMode = [] { return true; };
    h.FillAssignOpTable = [] {};
    h.FillExprOpTable = [](int) {};
    h.LoadEngineConfig = [] { return 0; };
    h.LoadScriptData = [] { return 0; };
    h.StartDecodeThread = [] { return 0; };
    h.StopDecodeThread = [] {};
    h.LoadWebpLibrary = [] {};
    h.ComposeWindow = [](int) { return uint8_t{0}; };
    h.RunScriptTasks = [] {};
    h.ShowCursor = [] {};
    return h;
}

// Everything the engine tests touch, back to the state at load.
inline void ResetEngineState() {
    ResetProcessStateForTests();
    g_engineHooks = QuietHooks();
    ResetCompanionBinders();
    ResetEngineTablesGuardForTests();
    g_quitFlag = 0;
    g_engineThreadMode = 0;
    g_engineThreadState = 255;
    g_framesPerSecond = 60;
    g_frameSkipEnabled = 1;
    g_frameStepAccumulator = 0;
    g_lastFrameBase = 0;
    g_frameTime = 0;
    g_frameCount = 0;
    g_passCount = 0;
    g_taskRerun = 0;
    g_skipDraw = 0;
    g_nextSkipDraw = 0;
    g_firstFrameShown = 0;
    g_composeForce = 0;
    g_frameThreadIdle = 0;
    g_dataFolder.clear();
    g_readOnlyFolder = 0;
    ResetErrorStateForTests();
    g_errorDialogCaption = "TALVEK Debug Info.";
    plat::ClearRecordedBoxes();
    plat::ClearAnswers();
    plat::UseVirtualClock(false);
    ClearCalls();
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { ResetEngineState(); }
    void TearDown() override { ResetEngineState(); }
};

}  // namespace enginetest
