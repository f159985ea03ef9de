#include "engine/subsystem_hooks.h"

#include "core/engine_config.h"
#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "core/sjis_literal.h"
#include "engine/message_queue.h"
#include "engine/process_entry.h"
#include "platform/files.h"
#include "platform/main_thread.h"
#include "platform/video.h"

namespace {

// --- stand-ins for subsystems that are not built yet ---------------------------
// Each is "not yet built": it does nothing, or the least that lets the later
// steps run, and is listed in DESIGN-NOTES.md. Replace it with the real call
// when the subsystem lands.

int NoResult() { return 0; }          // not yet built
void Nothing() {}                     // not yet built
bool No() { return false; }           // not yet built
bool Yes() { return true; }           // not yet built
uint8_t NeverStarted() { return 255; }  // not yet built
void NothingInt(int) {}               // not yet built
uint8_t NothingForWindow(int) { return 0; }  // not yet built

const char* FirstArgFromEntry() { return FirstGameArgument(); }  // not yet built: the settings loader keeps the args

void DefaultWorkerLimits(int& minimum, int& maximum) {  // not yet built: worker pool
    minimum = 1;
    maximum = 4;
}

bool DefaultDesktopMode(int& width, int& height, int& bits, int& hz) {  // not yet built: display modes
    width = 1920;
    height = 1080;
    bits = 32;
    hz = 60;
    return true;
}

// Not yet built: the settings loader. Until it lands, start-up needs the file
// and refuses to go on without it, with the loader's own message.
int LoadSettingsStandIn() {
    if (plat::PathExists(g_exeFolder + "tkcfg.dat")) return 0;
    ShowMessageBox(nullptr, Sj(u8"設定データファイル [ tkcfg.dat ] を読み込めませんでした。"));
    return -1;
}

void ConfiguredGameSize(int& width, int& height) {  // not yet built: window records
    width = g_configGameWidth;
    height = g_configGameHeight;
}

void NoSizes(int, int, int, int) {}  // not yet built: window records
bool KeepFrameBuffer(uint64_t) { return true; }  // not yet built: presentation

// Not yet built: window creation. Announces the main window's class, so a
// second copy of the game finds the running one.
int CreateMainWindowStandIn() {
    plat::PublishWindowClass(g_instanceName);
    return 0;
}

bool CreateRoots(int width, int height) { return CreateObjectRoots(width, height); }

// Not yet built: the window procedure. A close request destroys the window,
// whose destruction ends the message loop.
void WindowProcedureStandIn(const EngineMessage& message) {
    if (message.kind == MessageKind::Host &&
        (message.event.type == plat::WindowEventType::Close || message.event.type == plat::WindowEventType::Quit)) {
        RequestClose();
        return;
    }
    if (message.kind == MessageKind::Close && message.window == 0) {
        plat::WithdrawWindowClass(g_instanceName);
        PostQuitMessage(0);
    }
}

int InitDirect3DStandIn() { return 1; }  // not yet built: the software device
uint32_t ZeroTime() { return 0; }        // not yet built: movies
int32_t ZeroFrames() { return 0; }       // not yet built: movies
void NoFrame(int32_t) {}                 // not yet built: movies
void NoEmoteFeed(CGRecord*, float) {}    // not yet built: E-mote players
uint64_t NoCommand(int) { return 0; }    // not yet built: menus
void NoSlot(int) {}                      // not yet built: save slots
bool NoArgs(int) { return false; }       // not yet built: the command argument fetch
int64_t ZeroArg(int) { return 0; }       // not yet built: the command argument fetch


}  // namespace

const EngineHooks kDefaultEngineHooks = {
    // process entry
    .CheckAppendedPayload = NoResult,
    .IsScreenSaverBuild = No,
    .HandleScreenSaverArgs = NoResult,
    .InitLocks = Nothing,
    .DeleteLocks = Nothing,
    .SnapshotInput = Nothing,
    .PollHostEvents = PollHostWindowEvents,
    .ServeMainThreadCalls = plat::ServeMainThreadCalls,
    .WindowProcedure = WindowProcedureStandIn,
    .SetMainWindowCloseMode = NothingInt,
    .LoaderThreadsIdle = Yes,
    // start-up
    .CopyCommandLineArgs = Nothing,
    .LoadSettingsFile = LoadSettingsStandIn,
    .LoadSaveLocation = Nothing,
    .InstallRowKernels = Nothing,
    .FirstCommandLineArg = FirstArgFromEntry,
    .WorkerLimits = DefaultWorkerLimits,
    .DesktopMode = DefaultDesktopMode,
    .InitPackNameTableAndCodeKey = NoResult,
    .LoadPackIndex = NoResult,
    .PacksInsideExecutable = No,
    .IsPackedMode = Yes,
    .LinkScriptCompiler = NoResult,
    .BuildOpacityTables = Nothing,
    .BuildBlendTables = Nothing,
    .InitExprEvalTable = Nothing,
    .InstallKeyTransitions = Nothing,
    .FillAssignOpTable = Nothing,
    .FillExprOpTable = NothingInt,
    .SetAllOptionFlags = Nothing,
    .CreateTextState = Nothing,
    .BuildFontList = Nothing,
    .StartDecodeThread = NoResult,
    .StartFileReadThread = NoResult,
    .StartPreloadThread = NoResult,
    .AllocWindowRecords = NoResult,
    .LoadEngineConfig = NoResult,
    .DwmOffRequested = No,
    .DisableDwmComposition = Nothing,
    .MainGameSize = ConfiguredGameSize,
    .SetMainWindowSizes = NoSizes,
    .AllocScaledFrameBuffer = KeepFrameBuffer,
    .CreateMainWindow = CreateMainWindowStandIn,
    .DisableInputMethod = Nothing,
    .SetFullscreenBitDepth = NothingInt,
    .CreateMenuBarWindow = Nothing,
    .CreateObjectRoots = CreateRoots,
    .InitJoysticks = [] { return uint8_t{0}; },  // not yet built: input
    .LoadEmoteLibrary = No,
    .EnableGpuLayerPath = Nothing,
    .RegisterTouchWindow = No,
    .LoadWebpLibrary = Nothing,
    .GpuLayersOn = No,
    .LoadScriptData = NoResult,
    .StartWorkerThreads = NoResult,
    .StartSoundEngine = NoResult,
    .ResetTimerBases = Nothing,
    .ClearMemorySaveRows = Nothing,
    .InitDirect3D = InitDirect3DStandIn,
    .FallBackToCpuDrawing = Nothing,
    // shutdown
    .PreloadThreadState = NeverStarted,
    .SoundThreadState = NeverStarted,
    .StopWorkerThreads = Nothing,
    .StopFileReadThread = Nothing,
    .StopDecodeThread = Nothing,
    .EmoteAvailable = No,
    .ReleaseEmotePlayers = Nothing,
    .ReleaseDirect3D = Nothing,
    .CloseDirectShowMovie = Nothing,
    .DestroyMenus = Nothing,
    .LeaveFullscreenIfNeeded = Nothing,
    .ShowCursor = Nothing,
    .ReleaseGlyphGdi = Nothing,
    .FreeSaveSlots = NoSlot,
    .ReleaseFlashControl = Nothing,
    .UnregisterTouchWindow = Nothing,
    // frame step
    .TheoraPlaying = No,
    .TheoraStartTime = ZeroTime,
    .TheoraFrameCount = ZeroFrames,
    .SetTheoraFrame = NoFrame,
    .ShowTheoraFrame = Nothing,
    .CloseTheoraMovie = Nothing,
    .UpdateInput = Nothing,
    .RunScriptTasks = Nothing,
    .MoviePlaying = No,
    .ComposeWindow = NothingForWindow,
    .MainWindowVisible = No,
    .ShowMainWindow = Nothing,
    .AnyEmotePlayerBusy = No,
    .SetGpuRedraw = Nothing,
    .AdvanceEmotePlayer = NoEmoteFeed,
    .UpdateMenuBarWindow = Nothing,
    .PaintWindowStep = NothingForWindow,
    .ResetDirtyRects = Nothing,
    .PopupMenuRequest = NoResult,
    .TrackPopupMenu = NoCommand,
    .ClearPopupMenuRequest = Nothing,
    // commands
    .FetchCommandArgs = NoArgs,
    .ArgGiven = NoArgs,
    .ArgInt = ZeroArg,
};

EngineHooks g_engineHooks = kDefaultEngineHooks;
