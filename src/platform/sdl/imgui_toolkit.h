// The dialog toolkit of the SDL back end: Dear ImGui drawn into one SDL
// window over its presented image. Several clients (the engine's dialogs,
// the edit box, drawn menus) draw into the same ImGui frame; each is a draw
// callback registered for a window. Everything here runs on the main thread
// (callers on other threads go through RunOnMainThread).
#pragma once
#include <SDL.h>

#include "platform/window_host.h"

namespace plat {

// A client draws its ImGui windows when the host window is painted. Draw is
// called between ImGui::NewFrame and ImGui::Render, in the order the clients
// were added; `context` is handed back as given.
struct OverlayClient {
    const char* name;
    void (*Draw)(void* context);
    void* context;
    // A modal client's own input, offered before the toolkit's: true when it
    // took the event. Releases and window events still go on, so no game key
    // stays held and a close still reaches the engine.
    bool (*TakeEvent)(void* context, const SDL_Event& event) = nullptr;
};
using OverlayClientId = int;
constexpr OverlayClientId kNoOverlayClient = -1;

// Adds a client on `window`; the toolkit attaches to that window (the
// clients of the window it leaves stay registered, undrawn, until it comes
// back). kNoOverlayClient when the window has no renderer. Clients go with
// their window.
OverlayClientId AddOverlayClient(WindowId window, const OverlayClient& client);
void RemoveOverlayClient(OverlayClientId id);
// Whether a client is still drawn (clients go when the toolkit moves to
// another window), and the window the toolkit is on (kNoWindow: none).
bool OverlayClientPresent(OverlayClientId id);
WindowId OverlayWindow();
// Whether ImGui takes the mouse or the keyboard (text input included) at the
// moment; such events do not reach the game.
bool OverlayWantsMouse();
bool OverlayWantsKeyboard();
// Asks for a repaint of the host window at the next event pump, for a client
// whose look changed without an event (a blinking caret is repainted anyway).
void RequestOverlayRedraw();
// Runs frames with `client` on top until `finished(client.context)`: a modal
// dialog. Keyboard and mouse go to ImGui only; window events are queued for
// the engine as usual. A window that cannot host it (none, or no renderer)
// gets a window of the dialog's own (width x height) for the time it runs.
// True when the dialog finished; false when it could not be shown, or its
// window went away or a quit signal came first. Main thread only.
bool RunModalOverlay(WindowId window, const OverlayClient& client, bool (*finished)(void* context), int width,
                     int height);

// --- between the SDL window back end and the toolkit -----------------------------
// The window's SDL objects; false when it is unknown.
bool SdlWindowParts(WindowId window, SDL_Window*& sdlWindow, SDL_Renderer*& renderer);
// True when a close of `window` or a quit is among the events waiting for
// the engine.
bool SdlCloseQueued(WindowId window);
// Uploads the window's image, paints the overlay over it and shows the result.
void SdlRepaint(WindowId window);
// Turns an SDL event into the engine's window events (keyboard and mouse
// included); the event pump's own path.
void SdlTranslateEvent(const SDL_Event& event);
bool SdlIsWakeEvent(const SDL_Event& event);
// Called by the window back end: paint the overlay of `window` into its
// renderer (after the image, before the present); offer an event to ImGui
// (true: taken, not for the game); whether a repaint is due, and of which
// window; the window is going away.
void PaintOverlay(WindowId window, SDL_Renderer* renderer);
bool OverlayTakesEvent(const SDL_Event& event);
bool OverlayRepaintDue(WindowId& window);
void OverlayWindowDestroyed(WindowId window);

}  // namespace plat
