/*
 * Brings the engine up and down by walking two ordered tables of small steps. StartEngine runs the
 * start table until a step returns something other than kStepGoOn, then records that step's name
 * and hands its result to the caller. ShutdownEngine runs its whole table whatever the steps
 * return, beginning with the threads so that later steps can release what those threads used. Most
 * steps only adapt a subsystem hook to the common signature, turning a nonzero hook result into
 * -1. A few flags carry facts between steps, such as whether touch was registered.
 */
#include "engine/startup_sequence.h"

#include <string>

#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/thread_start.h"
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
// Points at a name in the start table, or at an empty string when no step has ended the start.
const char* g_endingStep = "";
bool g_touchRegistered = false;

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
    // Codes 1 to 19 are refused; 0 and anything from 20 up go on.
    if (g_osCode >= 1 && g_osCode <= 19) {
        ShowMessageBox(Sj(u8"エラー"), Sj(u8"Windows95/NT3.5/NT4 では起動できません。"));
        return -1;
    }
    return kStepGoOn;
}

// Tells a deliberate end from a failure, since both return -1. StartEngine clears it, and the
// steps that end the run on purpose set it before returning.
bool g_endedWithoutFailure = false;

int PackNames() { return H().InitPackNameTableAndCodeKey() != 0 ? -1 : kStepGoOn; }


int Switches() {
    // Only the first argument is compared, and it must match exactly; a switch in a later position
    // is ignored.
    std::string first = H().FirstCommandLineArg();
    if (first == "/tkcfg") {
        LaunchShellExecute(Sj(u8"エンジン設定.exe"), "/tkcfg", false);
        g_endedWithoutFailure = true;
        return -1;
    }
    if (first == "/info") {
        g_errorDialogCaption = "License Information";
        ReportErrorCode(100000, 1);
        g_endedWithoutFailure = true;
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
    // With the packs inside the executable no folder lock is taken, and the per-game lock in slot
    // 1 stays held.
    if (H().PacksInsideExecutable()) return kStepGoOn;
    // Any nonzero result ends the start, and the locks already held are closed so that this
    // process does not block another one while it exits. Slot 1 is released only after slot 2 is
    // held, which leaves no gap between the two locks.
    if (CreateMutexSlot(2, g_folderInstanceName) != 0) {
        ActivateRunningInstance(g_instanceName);
        CloseStartupMutexes();
        g_endedWithoutFailure = true;  // another copy plays this folder
        return -1;
    }
    // From here the folder lock alone guards the instance.
    g_mutexSlots[1].reset();
    return kStepGoOn;
}

int DataFolder() {
    // Packed games read their data from the executable's folder. Otherwise the script compiler
    // must link, or the start ends.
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
    // The results are combined with |= and not ||, so all three starts are attempted even when an
    // earlier one fails. StartEngine then sets the quit flag for those that did start.
    failed |= H().StartFileReadThread();
    failed |= H().StartPreloadThread();
    return failed != 0 ? -1 : kStepGoOn;
}

int WindowRecords() { return H().AllocWindowRecords() != 0 ? -1 : kStepGoOn; }

int EngineConfig() { return H().LoadEngineConfig() != 0 ? -1 : kStepGoOn; }

int Composition() {
    // Needs both the setting and a system code of at least 65; otherwise composition is left
    // alone.
    if (H().DwmOffRequested() && g_osCode >= 65) H().DisableDwmComposition();
    return kStepGoOn;
}

int Sizes() {
    // The window is configured before its game size is read. A screen saver then replaces that
    // size with the monitor's.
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
    // The roots take the game size even in a screen saver, where the display itself was sized to
    // the monitor.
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
    // From code 65 up the DLL is not looked for; below that it must lie in the game's folder. The
    // GPU layer path is enabled only once the E-mote library has loaded, and the environment
    // report and Direct3D steps later ask whether GPU layers are on.
    if (g_osCode >= 65 || plat::PathExists(g_exeFolder + "d3dx9_43.dll")) {
        if (H().LoadEmoteLibrary()) H().EnableGpuLayerPath();
    }
    return kStepGoOn;
}

int Touch() {
    // The result is remembered so that shutdown unregisters only a window that was really
    // registered.
    if (g_osCode >= 80) g_touchRegistered = H().RegisterTouchWindow();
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
    // The only start step here that returns 1 instead of -1. It also asks the main window to
    // close, so the quit flag is already set when StartEngine sees the result.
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
    // A result of 1 is survivable: drawing moves to the CPU, the player is told and the start goes
    // on. A result of -1 also moves to CPU drawing but ends the start.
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

// The order carries dependencies. Snappy is bound before it is required, the folder lock is
// settled before loader threads or a window exist, and E-mote may switch on GPU layers before
// Direct3D asks about them. A step moved ahead of "loader threads" no longer sets the quit flag
// when it fails.
const SequenceStep kStartSteps[kStartStepCount] = {
    {"command-line arguments", CopyArgs},
    {"settings file", Settings},
    {"save location", SaveLocation},
    {"row kernels", RowKernels},
    {"system facts", SystemInfo},
    {"refuse old systems", OldSystem},
    {"pack names and code key", PackNames},
    {"settings-tool and licence switches", Switches},
    {"zlib", Zlib},
    {"PNG", Png},
    {"Snappy", Snappy},
    {"pack index", PackIndex},
    {"Snappy required", SnappyRequired},
    {"folder lock", FolderLock},
    {"data folder or compiler link", DataFolder},
    {"engine tables", Tables},
    {"writable data folder", Writable},
    {"common controls", CommonControls},
    {"loader threads", LoaderThreads},
    {"window records", WindowRecords},
    {"engine configuration", EngineConfig},
    {"desktop composition", Composition},
    {"sizes and frame buffer", Sizes},
    {"main window", MainWindow},
    {"input method", InputMethod},
    {"timer resolution", TimerResolution},
    {"fullscreen bit depth", FullscreenDepth},
    {"menu-bar window", MenuBar},
    {"object roots", ObjectRoots},
    {"joysticks", Joysticks},
    {"frame time and start time", Clocks},
    {"E-mote", Emote},
    {"touch", Touch},
    {"WebP", Webp},
    {"environment report", EnvironmentReport},
    {"script data", ScriptData},
    {"image workers", Workers},
    {"sound engine", Sound},
    {"engine thread", EngineThread},
    {"timer bases", TimerBases},
    {"memory save rows", MemorySaveRows},
    {"Direct3D", Direct3D},
    {"done", Done},
};

int StartEngine() {
    // Both records are reset first, so a second start in the same process does not report the
    // ending of the earlier one.
    g_endingStep = "";
    g_endedWithoutFailure = false;
    bool threadsMayRun = false;
    for (const SequenceStep& step : kStartSteps) {
        // Turns true before the loader step itself runs, because that step can fail with some of
        // its threads already started. It stays true for each later step.
        threadsMayRun = threadsMayRun || step.run == LoaderThreads;
        int result = step.run();
        if (result == kStepGoOn) continue;
        g_endingStep = step.name;
        // Threads may already run: they end when they see the flag.
        if (threadsMayRun) SetQuitFlag();
        return result;
    }
    return 0;
}

// Meaningful after StartEngine returns; empty when the start ran through.
const char* LastEndingStartStep() { return g_endingStep; }

bool StartEndedWithoutFailure() { return g_endedWithoutFailure; }

// --- shutdown -------------------------------------------------------------------

namespace {

// A state of 255 means the thread never started and is not waited for. While
// waiting, the calls a thread handed to the main thread are still served, or
// a thread in the middle of one would never end.
template <class Pred>
void WaitForThread(uint8_t (*state)(), Pred ended) {
    // There is no time limit: the wait lasts until the thread reports its end, so each waited
    // thread must react to the quit flag. The state is read again each round, and the round number
    // goes to SleepBetweenPolls.
    for (uint32_t round = 0;; ++round) {
        uint8_t s = state();
        if (s == 255 || ended(s)) return;
        H().ServeMainThreadCalls();
        SleepBetweenPolls(round);
    }
}

uint8_t EngineThreadState() { return g_engineThreadState.load(); }

// Skipping state 255 lets this also run after a start that ended before some threads existed.
int WaitForThreads() {
    // Whatever ended the loop, the threads are told to end before anyone
    // waits, and woken so they need not finish an idle pass first.
    SetQuitFlag();
    H().WakePreloadThread();
    H().WakeSoundThread();
    WaitForThread(H().PreloadThreadState, [](uint8_t s) { return s == 9; });
    // The sound thread counts as ended at any nonzero state, while the preload and engine threads
    // must reach 9.
    WaitForThread(H().SoundThreadState, [](uint8_t s) { return s != 0; });
    WaitForThread(EngineThreadState, [](uint8_t s) { return s == 9; });
    // The join comes last, when the engine thread has reported 9 or never started. Joining earlier
    // would block the main thread while the engine thread might still need one of its calls
    // served.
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
    // The players go before the Direct3D step, and the library that made them is freed only in the
    // last step.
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
    if (g_touchRegistered) H().UnregisterTouchWindow();
    // Cleared so that a repeated shutdown does not unregister the window twice.
    g_touchRegistered = false;
    ReleaseCompanionLibraries();
    if (H().EmoteAvailable()) H().FreeEmoteLibrary();
    return kStepGoOn;
}

}  // namespace

// Threads end before anything they could use is released: the waits and worker stops come first,
// then players, device and windows, and the libraries last.
const SequenceStep kShutdownSteps[kShutdownStepCount] = {
    {"wait for the preload, sound and engine threads", WaitForThreads},
    {"quit flag", QuitFlag},
    {"image workers", StopWorkers},
    {"file-read and decode threads", StopLoaders},
    {"E-mote players", EmotePlayers},
    {"Direct3D", Device},
    {"window movie", WindowMovie},
    {"menus", Menus},
    {"fullscreen", Fullscreen},
    {"cursor, timer, glyphs, save slots, Flash", Resources},
    {"touch and libraries", Libraries},
};

void ShutdownEngine() {
    // The results are ignored on purpose of a full teardown: stopping at one step would leave the
    // later resources unreleased.
    for (const SequenceStep& step : kShutdownSteps) step.run();
}
