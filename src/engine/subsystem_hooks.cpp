#include "engine/subsystem_hooks.h"

#include "core/clock_pause.h"
#include "core/engine_config.h"
#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "core/locks.h"
#include "core/object_tree.h"
#include "core/sjis_literal.h"
#include "engine/message_queue.h"
#include "engine/process_entry.h"
#include "engine/settings_adapters.h"
#include "engine/system_info.h"
#include "layer/cg_record.h"
#include "layer/compose.h"
#include "layer/dirty_rect.h"
#include "pixel/blend_modes.h"
#include "pixel/pixel_tables.h"
#include "pixel/row_kernels.h"
#include "pixel/worker_pool.h"
#include "platform/files.h"
#include "platform/main_thread.h"
#include "platform/video.h"
#include "platform/window_host.h"
#include "resource/appended_pack.h"
#include "resource/decode_thread.h"
#include "resource/file_read_thread.h"
#include "resource/image_decoders.h"
#include "resource/pack_index.h"
#include "vm/assign_ops.h"
#include "vm/engine_config_load.h"
#include "vm/expression.h"
#include "vm/save_data.h"
#include "vm/scheduler.h"
#include "vm/script_data.h"
#include "vm/variables.h"
#include "window/display_state.h"
#include "window/input.h"
#include "window/window.h"
#include "window/window_proc.h"

namespace {

// --- stand-ins for subsystems that are not built yet ---------------------------
// Each is "not yet built": it does nothing, or the least that lets the later
// steps run, and is listed in DESIGN-NOTES.md. Replace it with the real call
// when the subsystem lands.

int NoResult() { return 0; }          // not yet built
void Nothing() {}                     // not yet built
bool No() { return false; }           // not yet built
uint8_t NeverStarted() { return 255; }  // not yet built
void NothingInt(int) {}               // not yet built

// Not yet built: the compiler link. Without a compiler the game's loose files
// are its data.
int LinkScriptCompilerStandIn() {
    g_dataFolder = g_exeFolder;
    return 0;
}

int InitDirect3DStandIn() { return 1; }  // not yet built: the software device
uint32_t ZeroTime() { return 0; }        // not yet built: movies
int32_t ZeroFrames() { return 0; }       // not yet built: movies
void NoFrame(int32_t) {}                 // not yet built: movies
void NoEmoteFeed(CGRecord*, float) {}    // not yet built: E-mote players
uint64_t NoCommand(int) { return 0; }    // not yet built: menus

// --- adapters to the subsystems that are built ----------------------------------

bool HostDesktopMode(int& width, int& height, int& bits, int& hz) {
    plat::RectI bounds;
    if (!plat::Windows().GetDisplayBounds(0, bounds) || bounds.w <= 0 || bounds.h <= 0) return false;
    width = bounds.w;
    height = bounds.h;
    bits = 32;  // hosts present 32-bit images
    hz = 60;
    return true;
}

bool PackedMode() { return g_packedMode != 0; }

// A configuration of 0 x 0 takes the desktop size found at start-up.
void MonitorSize(int32_t& width, int32_t& height) {
    width = g_monitorWidth;
    height = g_monitorHeight;
}
int LoadConfiguration() {
    g_monitorSizeHook = MonitorSize;
    return LoadEngineConfig();
}

uint8_t JoysticksPresent() { return static_cast<uint8_t>(InitJoysticks() != 0); }

// Threads that never started do not hold the pump back.
bool LoaderThreadsIdle() {
    bool fileIdle = !FileReadThreadRunning() || g_fileThreadIdle.load() == 1;
    bool decodeIdle = !DecodeThreadRunning() || g_decodeThreadIdle.load() == 1;
    return fileIdle && decodeIdle && (!WorkerThreadsRunning() || WorkersIdle());
}

// From start-up on, the layer image loader decodes through the decode thread.
int StartDecoding() {
    g_decodeLayerImage = RequestLayerImageDecode;
    return StartDecodeThread();
}

void LoadWebpLibrary() { LoadWebpDll(); }

bool ScreenSaverBuild() { return g_screenSaverMode != 0; }
bool PacksInsideExecutable() { return g_packsInExe != 0; }

void ShowCursorAgain() { plat::Windows().ShowCursor(true); }

void ResetLayerDirtyRects() {
    if (g_layerRoot) ResetDirtyRects(g_layerRoot->mFirstChild);
}

// Start-up copies the compiled configuration into the main window record.
void ConfigureMainWindow() {
    WindowRecord* r = g_windows[0];
    if (!r) return;
    r->mGameWidth = g_configGameWidth;
    r->mGameHeight = g_configGameHeight;
    r->mVisible = static_cast<int8_t>(g_configWindowVisible);
}

void MainGameSize(int& width, int& height) {
    width = g_windows[0] ? g_windows[0]->mGameWidth : g_configGameWidth;
    height = g_windows[0] ? g_windows[0]->mGameHeight : g_configGameHeight;
}

int CreateMainWindow() {
    WindowRecord* r = g_windows[0];
    if (!r) return 1;
    InitWindowRecord(r, g_gameTitle);
    g_windowCreated[0] = 1;
    if (CreateGameWindow(r, g_instanceName, g_gameTitle) != 1) return 1;
    // Another copy of the game finds this one by the class name.
    plat::PublishWindowClass(g_instanceName);
    return 0;
}

void SetMainWindowCloseMode(int mode) {
    if (g_windows[0]) g_windows[0]->mCloseMode = static_cast<int8_t>(mode);
}

bool MainWindowVisible() { return g_windows[0] && g_windows[0]->mVisible == 1; }

// Showing a top-level window of the running program activates it; the host's
// focus events correct this later when it does not.
void ShowMainWindow() {
    if (!WindowAlive(g_windows[0])) return;
    plat::Windows().Show(g_windows[0]->mHwnd, true);
    g_windows[0]->mActive = 1;
}

uint8_t PaintWindow(int index) { return PaintWindowStep(g_windows[index]); }

// -1 (failed) or a set quit flag end the frame.
uint8_t ComposeWindowAt(int index) { return ComposeWindow(g_windows[index]) != 0 ? 1 : 0; }

bool CreateRoots(int width, int height) {
    if (!CreateObjectRoots(width, height)) return false;
    // The "W0" group of the layer tree is what the main window shows.
    if (g_windows[0]) g_windows[0]->mLayerSet = FindNodeByPath(g_layerRoot, "W0", 1);
    return true;
}

// The window procedure: host events go to the window code; a close request
// closes the window by its close mode; a window destroyed outside close
// mode 3 ends the message loop.
void WindowProcedure(const EngineMessage& message) {
    switch (message.kind) {
        case MessageKind::Host:
            DispatchWindowEvent(message.event);
            break;
        case MessageKind::Close: {
            WindowRecord* r =
                message.window >= 0 && message.window < kWindowCount ? g_windows[message.window] : nullptr;
            if (WindowAlive(r)) {
                g_inWndProc++;
                OnCloseRequest(r);
                g_inWndProc--;
            } else if (message.window == 0) {
                // No main window to destroy: the close ends the run at once.
                SetQuitFlag();
                g_quitPosted = 1;
            }
            break;
        }
        case MessageKind::Command:  // not yet built: menu commands
        case MessageKind::Null:
        case MessageKind::Quit:
            break;
    }
    if (g_quitPosted) {
        g_quitPosted = 0;
        plat::WithdrawWindowClass(g_instanceName);
        PostQuitMessage(0);
    }
}

}  // namespace

const EngineHooks kDefaultEngineHooks = {
    // process entry
    .CheckAppendedPayload = CheckAppendedPayload,
    .IsScreenSaverBuild = ScreenSaverBuild,
    .HandleScreenSaverArgs = NoResult,
    .InitLocks = InitLocks,
    .DeleteLocks = DeleteLocks,
    .SnapshotInput = SnapshotInput,
    .PollHostEvents = PollHostWindowEvents,
    .ServeMainThreadCalls = plat::ServeMainThreadCalls,
    .WindowProcedure = WindowProcedure,
    .SetMainWindowCloseMode = SetMainWindowCloseMode,
    .LoaderThreadsIdle = LoaderThreadsIdle,
    // start-up
    .CopyCommandLineArgs = CopyScriptArguments,
    .LoadSettingsFile = LoadSettings,
    .LoadSaveLocation = LoadSaveFolder,
    .InstallRowKernels = InstallRowKernels,
    .FirstCommandLineArg = FirstScriptArgument,
    .OsCode = GetOsCode,
    .DesktopMode = HostDesktopMode,
    .InitPackNameTableAndCodeKey = InitPackNameTableAndCodeKey,
    .LoadPackIndex = LoadPackIndex,
    .PacksInsideExecutable = PacksInsideExecutable,
    .IsPackedMode = PackedMode,
    .LinkScriptCompiler = LinkScriptCompilerStandIn,
    .BuildOpacityTables = BuildProductTables,
    .BuildBlendTables = BuildBlendTables,
    .InitExprEvalTable = Nothing,
    .InstallKeyTransitions = InstallKeyTransitions,
    .FillAssignOpTable = FillAssignOpTable,
    .FillExprOpTable = FillExprOpTable,
    .SetAllOptionFlags = SetAllOptionFlags,
    .CreateTextState = Nothing,
    .BuildFontList = Nothing,
    .StartDecodeThread = StartDecoding,
    .StartFileReadThread = StartFileReadThread,
    .StartPreloadThread = NoResult,
    .AllocWindowRecords = AllocWindowRecords,
    .LoadEngineConfig = LoadConfiguration,
    .DwmOffRequested = DwmOffRequested,
    .DisableDwmComposition = Nothing,
    .ConfigureMainWindow = ConfigureMainWindow,
    .MainGameSize = MainGameSize,
    .InitDisplaySizes = InitDisplaySizes,
    .CreateMainWindow = CreateMainWindow,
    .DisableInputMethod = Nothing,
    .SetFullscreenBitDepth = NothingInt,
    .CreateMenuBarWindow = Nothing,
    .CreateObjectRoots = CreateRoots,
    .InitJoysticks = JoysticksPresent,
    .LoadEmoteLibrary = No,
    .EnableGpuLayerPath = Nothing,
    .RegisterTouchWindow = No,
    .LoadWebpLibrary = LoadWebpLibrary,
    .GpuLayersOn = No,
    .LoadScriptData = LoadScriptData,
    .StartWorkerThreads = StartWorkerThreads,
    .StartSoundEngine = NoResult,
    .ResetTimerBases = ResetTimerBases,
    .ClearMemorySaveRows = ClearMemorySaveRows,
    .InitDirect3D = InitDirect3DStandIn,
    .FallBackToCpuDrawing = Nothing,
    // shutdown
    .PreloadThreadState = NeverStarted,
    .SoundThreadState = NeverStarted,
    .StopWorkerThreads = StopWorkerThreads,
    .StopFileReadThread = EndFileReadThread,
    .StopDecodeThread = StopDecodeThread,
    .EmoteAvailable = No,
    .ReleaseEmotePlayers = Nothing,
    .ReleaseDirect3D = Nothing,
    .CloseDirectShowMovie = Nothing,
    .DestroyMenus = Nothing,
    .LeaveFullscreenIfNeeded = Nothing,
    .ShowCursor = ShowCursorAgain,
    .ReleaseGlyphGdi = Nothing,
    .FreeSaveSlots = FreeSaveSlots,
    .ReleaseFlashControl = Nothing,
    .UnregisterTouchWindow = Nothing,
    // frame step
    .TheoraPlaying = No,
    .TheoraStartTime = ZeroTime,
    .TheoraFrameCount = ZeroFrames,
    .SetTheoraFrame = NoFrame,
    .ShowTheoraFrame = Nothing,
    .CloseTheoraMovie = Nothing,
    .UpdateInput = UpdateInput,
    .RunScriptTasks = RunAllScriptTasks,
    .MoviePlaying = No,
    .ComposeWindow = ComposeWindowAt,
    .MainWindowVisible = MainWindowVisible,
    .ShowMainWindow = ShowMainWindow,
    .AnyEmotePlayerBusy = No,
    .SetGpuRedraw = Nothing,
    .AdvanceEmotePlayer = NoEmoteFeed,
    .UpdateMenuBarWindow = Nothing,
    .PaintWindowStep = PaintWindow,
    .ResetDirtyRects = ResetLayerDirtyRects,
    .PopupMenuRequest = NoResult,
    .TrackPopupMenu = NoCommand,
    .ClearPopupMenuRequest = Nothing,
};

EngineHooks g_engineHooks = kDefaultEngineHooks;
