// What the host's window events do: notices for the scripts, key and mouse
// notices for the input update, the close behaviour of each window, the
// maximised state and the sizing rules that keep the main window at the
// game's aspect ratio. Nothing here calls into the script.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/types/window_record.h"
#include "platform/window_host.h"

// Depth of event dispatch; frames wait while it is above 0 (engine-thread mode).
extern std::atomic<int> g_inWndProc;
extern int32_t g_lastKey;
extern int32_t g_lastMouseButton;  // 1 left or touch, 2 right, 4 middle
extern uint8_t g_mouseMoved;       // 0x80 after a move; cleared by the input update
extern int16_t g_wheelDelta;
extern int64_t g_menuCommand;
extern uint8_t g_maximizeNotice, g_minimizeNotice, g_titleDblClickNotice;  // window number + 1
extern uint8_t g_closeNotice;
extern uint8_t g_clickCountdown;
extern uint8_t g_dragRequest;
// The drag layer (window command): clicks on its lit pixels drag the window.
// A freed layer is forgotten (g_forgetDragLayer).
extern ObjectNode* g_dragLayerNode;
extern CGRecord* g_dragLayerCG;
extern uint8_t g_dragLayerOn;
extern uint8_t g_quitConfirmOpen;
extern uint8_t g_quitPosted;  // the main loop ends: a window was destroyed outside close mode 3
extern uint8_t g_frameChangePending;
extern uint8_t g_restoreRequest;
struct MaximizeSaved {
    int32_t outputWidth, outputHeight, presentWidth, presentHeight;
};
extern MaximizeSaved g_maximizeSaved;
extern uint8_t g_pauseWhileDragging;
extern uint8_t g_blockScreenSaver;
// The desktop's screen saver is kept off while g_blockScreenSaver is set,
// except in a screen-saver run; call again when either changes.
void ApplyScreenSaverBlock();

// The dropped-file list (CP932 names; folders end with "\"), at most 65536.
constexpr size_t kMaxDroppedFiles = 65536;
extern std::mutex g_droppedFilesLock;
extern std::vector<std::string> g_droppedFiles;
// The count scripts read and assign (system variable 15); a drop sets it to
// the number of names. Names are read only below both it and the list's size.
extern uint32_t g_droppedFileCount;
uint32_t DroppedFileCount();

// --- the window movie, whose code sits above the windows ------------------------
// The message its player posts to the main window when it has events.
constexpr uint32_t kWindowMovieMessage = 0x8001;
// Takes the player's events; a movie that completed or that the user ended
// is closed and no longer playing. Null: nothing.
using WindowMovieNotifyHook = void (*)();
extern WindowMovieNotifyHook g_windowMovieNotify;
// Places a playing movie again after the main window's client changed,
// with the scales from game to client pixels. Null: nothing.
using PlaceWindowMovieHook = void (*)(double scaleX, double scaleY);
extern PlaceWindowMovieHook g_placeWindowMovie;

// Handles one host event; returns true when it was for one of our windows.
bool DispatchWindowEvent(const plat::WindowEvent& event);
// The close-box request of a window, by its close mode.
void OnCloseRequest(WindowRecord* record);
// 1 when neither fullscreen nor maximised.
int IsWindowedMode();

// The aspect rule of a plain windowed main window: the client size the host
// reported becomes the size to set (client sizes; the host keeps its frame).
struct AspectResult {
    int32_t width, height;  // new client size; 0 keeps that axis
};
AspectResult AspectFixOnSize(int32_t gameWidth, int32_t gameHeight, int32_t clientWidth, int32_t clientHeight,
                             int32_t monitorWidth, int32_t monitorHeight);

// Ends the main window's maximised state, bringing back the sizes saved
// when it was maximised.
void LeaveMaximisedState(WindowRecord* record);
// What a host resize event does, for a size the engine set itself.
void OnWindowResized(WindowRecord* record, int32_t width, int32_t height);

// Called by the main loop after it destroys a window.
void OnWindowDestroyed(WindowRecord* record);
