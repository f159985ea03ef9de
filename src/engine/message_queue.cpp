/*
 * Keeps posted messages and host window events in one first-in, first-out queue behind a mutex.
 * Peeking first pulls in waiting host events, so they line up after what was already posted;
 * taking then removes the front message and reports whether the loop goes on.
 */
#include "engine/message_queue.h"

#include <deque>
#include <mutex>

#include "engine/subsystem_hooks.h"

namespace {
std::mutex g_queueLock;
std::deque<EngineMessage> g_queue;
}  // namespace

void PostEngineMessage(const EngineMessage& message) {
    std::lock_guard<std::mutex> guard(g_queueLock);
    g_queue.push_back(message);
}

bool CloseMessageQueued(plat::WindowId window) {
    std::lock_guard<std::mutex> guard(g_queueLock);
    for (const EngineMessage& m : g_queue) {
        // A main-window close counts whichever host window the caller asked about.
        if ((m.kind == MessageKind::Close && m.window == 0) || m.kind == MessageKind::Quit) return true;
        if (m.kind != MessageKind::Host) continue;
        if (m.event.type == plat::WindowEventType::Quit) return true;
        if (m.event.type == plat::WindowEventType::Close && m.event.window == window) return true;
    }
    return false;
}

void PostQuitMessage(int exitCode) {
    EngineMessage m;
    m.kind = MessageKind::Quit;
    // Widening through int64_t keeps the sign, so -1 comes back as -1 when the loop casts wParam
    // to int.
    m.wParam = static_cast<uint64_t>(static_cast<int64_t>(exitCode));
    PostEngineMessage(m);
}

bool PeekEngineMessage(EngineMessage* out) {
    // Polling comes before the lock: PollHostWindowEvents posts through the same non-recursive
    // mutex and would deadlock under it.
    g_engineHooks.PollHostEvents();
    std::lock_guard<std::mutex> guard(g_queueLock);
    if (g_queue.empty()) return false;
    if (out) *out = g_queue.front();
    return true;
}

bool GetEngineMessage(EngineMessage& out) {
    std::lock_guard<std::mutex> guard(g_queueLock);
    if (g_queue.empty()) {
        // An empty queue yields a Null message and true, so it never looks like a quit.
        out = EngineMessage{};
        return true;
    }
    out = g_queue.front();
    g_queue.pop_front();
    return out.kind != MessageKind::Quit;
}

void ClearEngineMessages() {
    std::lock_guard<std::mutex> guard(g_queueLock);
    g_queue.clear();
}

void PollHostWindowEvents() {
    EngineMessage m;
    m.kind = MessageKind::Host;
    while (plat::Windows().PollEvent(m.event)) {
        m.window = 0;
        PostEngineMessage(m);
    }
}
