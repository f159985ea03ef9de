// The calls the process entry, start-up, shutdown and the frame step make
// into the subsystems, as one table of function pointers. Each subsystem
// fills its own entries (Install<Subsystem>Hooks in its folder, real
// functions or stand-ins named ...NotBuilt); the engine assembles the table.
#pragma once
#include <cstdint>

struct CGRecord;
struct EngineMessage;

struct EngineHooks {
    // --- process entry -------------------------------------------------------
    int (*CheckAppendedPayload)();        // negative: end the run
    bool (*IsScreenSaverBuild)();
    int (*HandleScreenSaverArgs)();       // nonzero: end the run
    void (*InitLocks)();
    void (*DeleteLocks)();
    void (*SnapshotInput)();
    // Moves waiting host events into the engine message queue.
    void (*PollHostEvents)();
    // Runs the calls other threads queued for the main thread.
    void (*ServeMainThreadCalls)();
    // The main window's procedure; returns after the message is handled.
    void (*WindowProcedure)(const EngineMessage& message);
    void (*SetMainWindowCloseMode)(int mode);
    // Idle flags of the image workers and the two loader threads.
    bool (*LoaderThreadsIdle)();

    // --- start-up --------------------------------------------------------------
    void (*CopyCommandLineArgs)();
    int (*LoadSettingsFile)();            // -1: the settings file is missing
    void (*LoadSaveLocation)();
    void (*InstallRowKernels)();
    // The first argument after the program name (CP932), "" when none.
    const char* (*FirstCommandLineArg)();
    int (*OsCode)();
    bool (*DesktopMode)(int& width, int& height, int& bitsPerPixel, int& refreshHz);
    int (*InitPackNameTableAndCodeKey)();
    int (*LoadPackIndex)();
    bool (*PacksInsideExecutable)();
    bool (*IsPackedMode)();
    int (*LinkScriptCompiler)();
    // One-time tables of other subsystems, in the order start-up builds them.
    void (*BuildOpacityTables)();
    void (*BuildBlendTables)();
    void (*InitExprEvalTable)();
    void (*InstallKeyTransitions)();
    void (*FillAssignOpTable)();
    void (*FillExprOpTable)(int mode);
    void (*SetAllOptionFlags)();
    void (*CreateTextState)();
    void (*BuildFontList)();
    int (*StartDecodeThread)();           // nonzero: the thread did not start
    int (*StartFileReadThread)();
    int (*StartPreloadThread)();
    int (*AllocWindowRecords)();
    int (*LoadEngineConfig)();
    bool (*DwmOffRequested)();
    void (*DisableDwmComposition)();
    // The main window record's game size and visibility from the configuration.
    void (*ConfigureMainWindow)();
    void (*MainGameSize)(int& width, int& height);
    // Output and presented sizes with the scaled frame buffer; nonzero after a fatal report.
    int (*InitDisplaySizes)(int gameWidth, int gameHeight);
    int (*CreateMainWindow)();            // InitWindowRecord + CreateGameWindow; nonzero: failed
    void (*DisableInputMethod)();
    void (*SetFullscreenBitDepth)(int bitsPerPixel);
    void (*CreateMenuBarWindow)();
    bool (*CreateObjectRoots)(int gameWidth, int gameHeight);
    uint8_t (*InitJoysticks)();
    bool (*LoadEmoteLibrary)();
    void (*EnableGpuLayerPath)();         // the E-mote driver loaded
    bool (*RegisterTouchWindow)();
    void (*LoadWebpLibrary)();
    bool (*GpuLayersOn)();
    int (*LoadScriptData)();
    int (*StartWorkerThreads)();
    int (*StartSoundEngine)();
    void (*ResetTimerBases)();
    void (*ClearMemorySaveRows)();
    int (*InitDirect3D)();                // 0 ok, 1 fall back to CPU drawing, -1 fatal
    void (*FallBackToCpuDrawing)();

    // --- shutdown -------------------------------------------------------------
    uint8_t (*PreloadThreadState)();
    uint8_t (*SoundThreadState)();
    // End the threads' waits between passes, so they see the quit flag now.
    void (*WakePreloadThread)();
    void (*WakeSoundThread)();
    void (*StopWorkerThreads)();
    void (*StopFileReadThread)();
    void (*StopDecodeThread)();
    bool (*EmoteAvailable)();
    void (*ReleaseEmotePlayers)();
    void (*ReleaseDirect3D)();            // the GPU frame's render textures, then the device
    void (*CloseDirectShowMovie)();
    void (*DestroyMenus)();
    void (*LeaveFullscreenIfNeeded)();
    void (*ShowCursor)();
    void (*ReleaseGlyphGdi)();
    void (*FreeSaveSlots)(int slot);
    void (*ReleaseFlashControl)();
    void (*UnregisterTouchWindow)();
    void (*FreeEmoteLibrary)();           // after the players and the device

    // --- frame step -------------------------------------------------------------
    // Wakes the image workers ahead of the frame's composition.
    void (*WakeImageWorkers)();
    // The virtual clock's step by the frame pacing: the plain advance, or the
    // sound engine's, which lets its thread play the time that passed.
    void (*StepVirtualClock)(uint32_t ms);
    bool (*TheoraPlaying)();
    uint32_t (*TheoraStartTime)();
    int32_t (*TheoraFrameCount)();
    void (*SetTheoraFrame)(int32_t frame);
    void (*ShowTheoraFrame)();
    void (*CloseTheoraMovie)();           // also forgets the layer and clears playing
    void (*UpdateInput)();
    void (*RunScriptTasks)();
    bool (*MoviePlaying)();
    uint8_t (*ComposeWindow)(int window);
    bool (*MainWindowVisible)();
    void (*ShowMainWindow)();
    bool (*AnyEmotePlayerBusy)();
    void (*SetGpuRedraw)();
    void (*AdvanceEmotePlayer)(CGRecord* player, float milliseconds);
    void (*UpdateMenuBarWindow)();
    uint8_t (*PaintWindowStep)(int window);
    void (*ResetDirtyRects)();            // on the first child of the layer root
    int (*PopupMenuRequest)();            // 0 none, 1 script pop-up, 2 tray menu
    // The chosen command id, 0 when none; false when the set has no menu to
    // show, and then nothing is posted.
    bool (*TrackPopupMenu)(int menuSet, uint64_t& command);
    void (*ClearPopupMenuRequest)();
};
