// The test video player: no decoding, a scripted length on the host clock.
#include <atomic>
#include <deque>
#include <mutex>
#include <optional>

#include "platform/backend_list.h"
#include "platform/files.h"
#include "platform/headless/video_player_test_controls.h"
#include "platform/host.h"
#include "platform/video_player.h"
#include <thread>

namespace plat {

namespace {

// Plays a scripted movie: playing time is measured on the host clock, and its end is reported
// through a queue of event codes and, when asked for, a window notification. Open sets up the
// state, Run starts the clock and a watcher thread, and Watch compares the time played with
// g_length until PostLocked ends the movie; GetEvent then hands the code out. The state is shared
// with that thread under g_lock, which functions named Locked expect to be held already. Close
// must join the thread with the lock released, because Watch takes the same lock.
std::mutex g_lock;
std::vector<std::string> g_log;
uint32_t g_length = 1000;
std::optional<int32_t> g_openResult, g_runResult;

bool g_open = false;
bool g_running = false;
// Stop adds each finished run here, so a pause does not count: 300 ms played before a Stop leave
// 700 of 1000 for the next Run.
uint32_t g_playedMs = 0;   // playing time before the current run
uint32_t g_runStart = 0;   // clock at the current run's start
// Stays set until CloseLocked, so an ended movie can neither end twice nor be started again by
// Run.
bool g_ended = false;      // an event has ended the movie
WindowId g_notifyWindow = kNoWindow;
uint32_t g_notifyMessage = 0;
std::deque<int32_t> g_events;

// The thread that posts the completion; stopped before the process ends.
struct Watcher {
    std::thread thread;
    std::atomic<bool> stop{false};
    // Never call this with g_lock held: Watch may be waiting for it and the join would not return.
    // Clearing the flag afterwards lets a later Run start a new thread.
    void End() {
        stop = true;
        if (thread.joinable()) thread.join();
        stop = false;
    }
    ~Watcher() { End(); }
};
Watcher g_watch;

void LogLocked(std::string line) { g_log.push_back(std::move(line)); }

// Caller holds g_lock.
void PostLocked(int32_t code) {
    g_ended = true;
    g_running = false;
    g_events.push_back(code);
    LogLocked(code == kMovieEventComplete ? "complete" : "user abort");
    // The notification carries only the message number; the event code waits in g_events for
    // GetEvent, so it is queued first.
    if (g_notifyWindow != kNoWindow) {
        WindowEvent e;
        e.type = WindowEventType::Notify;
        e.window = g_notifyWindow;
        e.key = static_cast<int>(g_notifyMessage);
        Windows().PostEvent(e);
    }
}

void Watch() {
    while (!g_watch.stop.load()) {
        {
            std::lock_guard<std::mutex> guard(g_lock);
            // With 300 ms already played, a run started at clock 5000 and a length of 1000, this
            // holds from clock 5700 on.
            if (g_running && !g_ended && g_playedMs + (TimeMs() - g_runStart) >= g_length) {
                PostLocked(kMovieEventComplete);
            }
        }
        // Sleeps outside the guarded block so that other calls can get the lock.
        SleepMs(1);
    }
}

// The notification target, the length and the scripted results outlive the movie;
// ResetTestVideoPlayer restores those.
void CloseLocked() {
    g_open = g_running = g_ended = false;
    g_playedMs = 0;
    g_events.clear();
}

void Close() {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        if (g_open) LogLocked("close");
        CloseLocked();
    }
    g_watch.End();
}

int32_t Open(std::string_view path) {
    Close();
    std::lock_guard<std::mutex> guard(g_lock);
    LogLocked("open " + std::string(path));
    int32_t result = PathExists(path) ? kMovieOk : kMovieCannotRender;
    // A scripted kMovieOk opens even a path that does not exist.
    if (g_openResult) result = *g_openResult;
    g_openResult.reset();
    g_open = result == kMovieOk;
    return result;
}

void SetOwner(WindowId window) {
    std::lock_guard<std::mutex> guard(g_lock);
    LogLocked("owner " + std::to_string(window));
}

void SetRect(RectI r) {
    std::lock_guard<std::mutex> guard(g_lock);
    LogLocked("rect " + std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.w) + "x" +
              std::to_string(r.h));
}

void SetVisible(bool visible) {
    std::lock_guard<std::mutex> guard(g_lock);
    LogLocked(std::string("visible ") + (visible ? "1" : "0"));
}

void SetNotify(WindowId window, uint32_t message) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_notifyWindow = window;
    g_notifyMessage = message;
    LogLocked("notify " + std::to_string(window) + " " + std::to_string(message));
}

void SetVolume(int32_t db) {
    std::lock_guard<std::mutex> guard(g_lock);
    LogLocked("volume " + std::to_string(db));
}

int32_t Run() {
    {
        std::lock_guard<std::mutex> guard(g_lock);
        LogLocked("run");
        int32_t result = g_runResult.value_or(kMovieOk);
        g_runResult.reset();
        if (result != kMovieOk || !g_open) return result;
        // A Run during playback must not move g_runStart, or the time played so far would be lost.
        if (!g_running && !g_ended) {
            g_running = true;
            g_runStart = TimeMs();
        }
    }
    // The thread survives Stop and ends with Close, so a resumed movie uses the one it has.
    if (!g_watch.thread.joinable()) g_watch.thread = std::thread(Watch);
    return kMovieOk;
}

void Stop() {
    std::lock_guard<std::mutex> guard(g_lock);
    LogLocked("stop");
    if (g_running) g_playedMs += TimeMs() - g_runStart;
    g_running = false;
}

bool GetEvent(int32_t& code) {
    std::lock_guard<std::mutex> guard(g_lock);
    return TakeQueuedMovieEvent(g_events, code);
}

constexpr VideoPlayerBackend kTestPlayer = {
    .name = "test",
    .Open = Open,
    .SetOwner = SetOwner,
    .SetRect = SetRect,
    .SetVisible = SetVisible,
    .SetNotify = SetNotify,
    .SetVolume = SetVolume,
    .Run = Run,
    .Stop = Stop,
    .GetEvent = GetEvent,
    .Close = Close,
};

}  // namespace

// A const object at namespace scope has internal linkage unless it was declared extern first.
extern const Backend<VideoPlayerBackend> kTestVideoPlayerBackend;
const Backend<VideoPlayerBackend> kTestVideoPlayerBackend = {"test", StartAlways<VideoPlayerBackend, kTestPlayer>};

const VideoPlayerBackend& TestVideoPlayer() { return kTestPlayer; }

void SetTestMovieLength(uint32_t ms) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_length = ms;
}

void SetTestMovieOpenResult(int32_t code) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_openResult = code;
}

void SetTestMovieRunResult(int32_t code) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_runResult = code;
}

void EndTestMovieByUser() {
    std::lock_guard<std::mutex> guard(g_lock);
    // Only an open movie is needed, not a running one, so a stopped movie can be ended too.
    if (g_open && !g_ended) PostLocked(kMovieEventUserAbort);
}

std::vector<std::string> TestVideoPlayerLog() {
    std::lock_guard<std::mutex> guard(g_lock);
    return g_log;
}

void ClearTestVideoPlayerLog() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_log.clear();
}

void ResetTestVideoPlayer() {
    // Close locks g_lock itself, so it must come before the guard; the log is cleared after it
    // because it may add a line.
    Close();
    std::lock_guard<std::mutex> guard(g_lock);
    g_log.clear();
    g_length = 1000;
    g_openResult.reset();
    g_runResult.reset();
    g_notifyWindow = kNoWindow;
    g_notifyMessage = 0;
}

}  // namespace plat
