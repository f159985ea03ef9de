// The main thread's message queue: messages posted to windows (close, quit,
// command) and the host's window events, taken in order by the main loop.
// Any thread may post.
#pragma once
#include <cstdint>

#include "platform/window_host.h"

enum class MessageKind : uint8_t {
    Null,     // wakes the loop; the window procedure sees it like any message
    Close,    // a request to close a window
    Quit,     // ends the message loop; wParam is the exit code
    Command,  // a menu command; wParam is the command id
    Host,     // a window event of the host
};

struct EngineMessage {
    MessageKind kind = MessageKind::Null;
    int32_t window = 0;  // window record index, 0 the main window
    uint64_t wParam = 0;
    int64_t lParam = 0;
    plat::WindowEvent event;  // Host only
};

void PostEngineMessage(const EngineMessage& message);
void PostQuitMessage(int exitCode);
// True while the main window's close, a quit, or the host's close of `window` or
// its quit waits.
bool CloseMessageQueued(plat::WindowId window);
// True when a message waits; copies it without taking it.
bool PeekEngineMessage(EngineMessage* out);
// Takes the next message (one must wait); false when it is the quit message.
bool GetEngineMessage(EngineMessage& out);
void ClearEngineMessages();
// Moves the host's waiting window events into the queue (main thread).
void PollHostWindowEvents();
// The main window's procedure: host events go to the window code; a close
// request closes the window by its close mode; a window destroyed outside
// close mode 3 ends the message loop.
void WindowProcedure(const EngineMessage& message);
