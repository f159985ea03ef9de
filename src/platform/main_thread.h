// The queue of calls that other threads hand to the main thread.
#pragma once

namespace plat {

// Runs every queued call; the main thread calls this while it pumps events.
void ServeMainThreadCalls();
// Wakes a main thread that is waiting for events (set by the back end).
using MainThreadWake = void (*)();
void SetMainThreadWake(MainThreadWake wake);

}  // namespace plat
