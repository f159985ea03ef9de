#include "engine/startup_sequence.h"

#include <string>

#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/utilities.h"
#include "engine/companion_binding.h"
#include "engine/engine_thread.h"
#include "engine/process_entry.h"
#include "engine/subsystem_hooks.h"
#include "engine/system_info.h"
#include "platform/files.h"
#include "platform/host.h"
#include "window/display_state.h"
#include "window/input.h"
#include "window/window.h"

namespace {

const EngineHooks& H() { return g_engineHooks; }
int s_endingStep = 0;
bool s_touchRegistered = false;

int CopyArgs() {
    H().CopyCommandLineArgs();
    return kStepGoOn;
}

int Settings() { return H().LoadSettingsFile() != 0 ? -1 : kStepGoOn; }

int SaveLocation() {
    H().LoadSaveLocation();
    return kStepGoOn;
}

int RowKernels() {
    H().InstallRowKernels();
    return kStepGoOn;
}

int SystemInfo() {
    QuerySystemInfo();
    return kStepGoOn;
}

int OldSystem() {
    if (g_osCode >= 1 && g_osCode <= 19) {
        ShowMessageBox(Sj(u8"エラー"), Sj(u8"Windows95/NT3.5/NT4 では起動できません。"));
        return -1;
    }
    return kStepGoOn;
}

bool s_endedWithoutFailure = false;

int PackNames() { return H().InitPackNameTableAndCodeKey() != 0 ? -1 : kStepGoOn; }


int Switches() {
    std::string first = H().FirstCommandLineArg();
    if (first == "/tkcfg") {
        LaunchShellExecute(Sj(u8"エンジン設定.exe"), "/tkcfg", false);
        s_endedWithoutFailure = true;
        return -1;
    }
    if (first == "/info") {
        g_errorDialogCaption = "License Information";
        ReportErrorCode(100000, 1);
        s_endedWithoutFailure = true;
        return -1;
    }
    return kStepGoOn;
}

int Zlib() {
    BindZlibLibrary();
    return kStepGoOn;
}

int Png() {
    BindPngLibrary();
    return kStepGoOn;
}

int Snappy() {
    BindSnappyLibrary();
    return kStepGoOn;
}

int PackIndex() { return H().LoadPackIndex() != 0 ? -1 : kStepGoOn; }

// Save data is always compressed with Snappy, so every entry is needed.
int SnappyRequired() { return SnappyLibraryUsable() ? kStepGoOn : -1; }

int FolderLock() {
    if (H().PacksInsideExecutable()) return kStepGoOn;
    if (CreateMutexSlot(2, g_folderInstanceName) != 0) {
        ActivateRunningInstance(g_instanceName);
        CloseStartupMutexes();
        s_endedWithoutFailure = true;  // another copy plays this folder
        return -1;
    }
    // From here the folder lock alone guards the instance.
    g_mutexSlots[1].reset();
    return kStepGoOn;
}

int DataFolder() {
    if (H().IsPackedMode()) {
        g_dataFolder = g_exeFolder;
        return kStepGoOn;
    }
    return H().LinkScriptCompiler() != 0 ? -1 : kStepGoOn;
}

int Tables() {
    InitEngineTables();
    return kStepGoOn;
}

int Writable() {
    TestFolderWritable();
    return kStepGoOn;
}

int CommonControls() { return kStepGoOn; }  // the host needs no control registration

int LoaderThreads() {
    // A loader that did not start would leave every image load waiting.
    int failed = H().StartDecodeThread();
    failed |= H().StartFileReadThread();
    failed |= H().StartPreloadThread();
    return failed != 0 ? -1 : kStepGoOn;
}

int WindowRecords() { return H().AllocWindowRecords() != 0 ? -1 : kStepGoOn; }

int EngineConfig() { return H().LoadEngineConfig() != 0 ? -1 : kStepGoOn; }

int Composition() {
    if (H().DwmOffRequested() && g_osCode >= 65) H().DisableDwmComposition();
    return kStepGoOn;
}

int Sizes() {
    H().ConfigureMainWindow();
    int width = 0, height = 0;
    H().MainGameSize(width, height);
    if (H().IsScreenSaverBuild()) {
        width = g_monitorWidth;
        height = g_monitorHeight;
    }
    // Its fatal reports end start-up: going on would present into a missing buffer.
    return H().InitDisplaySizes(width, height) != 0 ? -1 : kStepGoOn;
}

int MainWindow() {
    if (H().CreateMainWindow() != 0) {
        ShowMessageBox(Sj(u8"エラー"), Sj(u8"ウィンドウが生成できませんでした。"));
        return -1;
    }
    return kStepGoOn;
}

int InputMethod() {
    if (H().IsScreenSaverBuild()) H().DisableInputMethod();
    return kStepGoOn;
}

int TimerResolution() {
    InitTimerResolution();
    return kStepGoOn;
}

int FullscreenDepth() {
    H().SetFullscreenBitDepth(g_monitorBitsPerPixel);
    return kStepGoOn;
}

int MenuBar() {
    H().CreateMenuBarWindow();
    return kStepGoOn;
}

int ObjectRoots() {
    int width = 0, height = 0;
    H().MainGameSize(width, height);
    H().CreateObjectRoots(width, height);
    return kStepGoOn;
}

int Joysticks() {
    g_joysticksPresent = H().InitJoysticks();
    return kStepGoOn;
}

int Clocks() {
    g_frameTime = 0;
    g_startTime = plat::GetLocalTime();
    return kStepGoOn;
}

int Emote() {
    if (g_osCode >= 65 || plat::PathExists(g_exeFolder + "d3dx9_43.dll")) {
        if (H().LoadEmoteLibrary()) H().EnableGpuLayerPath();
    }
    return kStepGoOn;
}

int Touch() {
    if (g_osCode >= 80) s_touchRegistered = H().RegisterTouchWindow();
    return kStepGoOn;
}

int Webp() {
    H().LoadWebpLibrary();
    return kStepGoOn;
}

int EnvironmentReport() {
    if (H().GpuLayersOn()) WriteEnvironmentReport();
    return kStepGoOn;
}

int ScriptData() {
    if (H().LoadScriptData() != 0) {
        RequestClose();
        return 1;
    }
    return kStepGoOn;
}

int Workers() { return H().StartWorkerThreads() != 0 ? -1 : kStepGoOn; }

int Sound() { return H().StartSoundEngine() != 0 ? -1 : kStepGoOn; }

// Without its thread, engine-thread mode would never run a frame.
int EngineThread() { return StartEngineThread() != 0 ? -1 : kStepGoOn; }

int TimerBases() {
    H().ResetTimerBases();
    return kStepGoOn;
}

int MemorySaveRows() {
    H().ClearMemorySaveRows();
    return kStepGoOn;
}

int Direct3D() {
    if (!H().GpuLayersOn()) return kStepGoOn;
    int r = H().InitDirect3D();
    if (r == 1) {
        H().FallBackToCpuDrawing();
        ShowMessageBox("", Sj(u8"GPU描画が出来ませんでした。CPU描画に移行します。"));
    } else if (r == -1) {
        H().FallBackToCpuDrawing();
        SetQuitFlag();
        return -1;
    }
    return kStepGoOn;
}

int Done() { return kStepGoOn; }  // the first frame shows the main window

}  // namespace

const SequenceStep kStartSteps[kStartStepCount] = {
    {1, "command-line arguments", CopyArgs},
    {2, "settings file", Settings},
    {3, "save location", SaveLocation},
    {4, "row kernels", RowKernels},
    {5, "system facts", SystemInfo},
    {6, "refuse old systems", OldSystem},
    {7, "pack names and code key", PackNames},
    {8, "settings-tool and licence switches", Switches},
    {9, "zlib", Zlib},
    {10, "PNG", Png},
    {11, "Snappy", Snappy},
    {12, "pack index", PackIndex},
    {13, "Snappy required", SnappyRequired},
    {14, "folder lock", FolderLock},
    {15, "data folder or compiler link", DataFolder},
    {16, "engine tables", Tables},
    {17, "writable data folder", Writable},
    {18, "common controls", CommonControls},
    {19, "loader threads", LoaderThreads},
    {20, "window records", WindowRecords},
    {21, "engine configuration", EngineConfig},
    {22, "desktop composition", Composition},
    {23, "sizes and frame buffer", Sizes},
    {24, "main window", MainWindow},
    {25, "input method", InputMethod},
    {26, "timer resolution", TimerResolution},
    {27, "fullscreen bit depth", FullscreenDepth},
    {28, "menu-bar window", MenuBar},
    {29, "object roots", ObjectRoots},
    {30, "joysticks", Joysticks},
    {31, "frame time and start time", Clocks},
    {32, "E-mote", Emote},
    {33, "touch", Touch},
    {34, "WebP", Webp},
    {35, "environment report", EnvironmentReport},
    {36, "script data", ScriptData},
    {37, "image workers", Workers},
    {38, "sound engine", Sound},
    {39, "engine thread", EngineThread},
    {40, "timer bases", TimerBases},
    {41, "memory save rows", MemorySaveRows},
    {42, "Direct3D", Direct3D},
    {43, "done", Done},
};

int StartEngine() {
    s_endingStep = 0;
    s_endedWithoutFailure = false;
    for (const SequenceStep& step : kStartSteps) {
        int result = step.run();
        if (result == kStepGoOn) continue;
        s_endingStep = step.number;
        // Threads may already run: they end when they see the flag.
        if (step.number >= kFirstThreadedStep) SetQuitFlag();
        return result;
    }
    return 0;
}

int LastEndingStartStep() { return s_endingStep; }

bool StartEndedWithoutFailure() { return s_endedWithoutFailure; }

// --- shutdown -------------------------------------------------------------------

namespace {

// A state of 255 means the thread never started and is not waited for. While
// waiting, the calls a thread handed to the main thread are still served, or
// a thread in the middle of one would never end.
template <class Pred>
void WaitForThread(uint8_t (*state)(), Pred ended) {
    for (;;) {
        uint8_t s = state();
        if (s == 255 || ended(s)) return;
        H().ServeMainThreadCalls();
        plat::SleepMs(1);
    }
}

uint8_t EngineThreadState() { return g_engineThreadState.load(); }

int WaitForThreads() {
    // Whatever ended the loop, the threads are told to end before anyone waits.
    SetQuitFlag();
    WaitForThread(H().PreloadThreadState, [](uint8_t s) { return s == 9; });
    WaitForThread(H().SoundThreadState, [](uint8_t s) { return s != 0; });
    WaitForThread(EngineThreadState, [](uint8_t s) { return s == 9; });
    JoinEngineThread();
    return kStepGoOn;
}

int QuitFlag() {
    SetQuitFlag();
    return kStepGoOn;
}

int StopWorkers() {
    H().StopWorkerThreads();
    return kStepGoOn;
}

int StopLoaders() {
    H().StopFileReadThread();
    H().StopDecodeThread();
    return kStepGoOn;
}

int EmotePlayers() {
    if (H().EmoteAvailable()) H().ReleaseEmotePlayers();
    return kStepGoOn;
}

int Device() {
    if (H().GpuLayersOn()) H().ReleaseDirect3D();
    return kStepGoOn;
}

int WindowMovie() {
    H().CloseDirectShowMovie();
    return kStepGoOn;
}

int Menus() {
    H().DestroyMenus();
    return kStepGoOn;
}

int Fullscreen() {
    H().LeaveFullscreenIfNeeded();
    return kStepGoOn;
}

int Resources() {
    H().ShowCursor();
    EndTimerPeriod();
    H().ReleaseGlyphGdi();
    H().FreeSaveSlots(-1);
    H().ReleaseFlashControl();
    return kStepGoOn;
}

int Libraries() {
    if (s_touchRegistered) H().UnregisterTouchWindow();
    s_touchRegistered = false;
    ReleaseCompanionLibraries();
    return kStepGoOn;
}

}  // namespace

const SequenceStep kShutdownSteps[kShutdownStepCount] = {
    {1, "wait for the preload, sound and engine threads", WaitForThreads},
    {2, "quit flag", QuitFlag},
    {3, "image workers", StopWorkers},
    {4, "file-read and decode threads", StopLoaders},
    {5, "E-mote players", EmotePlayers},
    {6, "Direct3D", Device},
    {7, "window movie", WindowMovie},
    {8, "menus", Menus},
    {9, "fullscreen", Fullscreen},
    {10, "cursor, timer, glyphs, save slots, Flash", Resources},
    {11, "touch and libraries", Libraries},
};

void ShutdownEngine() {
    for (const SequenceStep& step : kShutdownSteps) step.run();
}
