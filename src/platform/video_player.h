// The video player: one video file at a time, played into a rectangle of a
// window's client area over what the window shows, with its sound as one
// streaming voice of the audio device. The player posts a notification to a
// window when it has an event (the movie completed, or the user ended it);
// the window's code then takes the events with GetEvent.
//
// Back ends (list in video_player.cpp): "ffmpeg" decodes on a thread of its
// own, shows each frame at its presentation time on the host clock
// (plat::TimeMs), and scales it to the rectangle in B,G,R,A; "test" decodes
// nothing and completes after a scripted time (its controls are in
// headless/video_player_test_controls.h).
//
// Calls come from the thread that runs frames; the back end's own thread
// only presents, plays sound and posts.
#pragma once
#include <cstdint>
#include <deque>
#include <string_view>

#include "platform/window_host.h"

namespace plat {

// Results of Open and Run.
constexpr int32_t kMovieOk = 0;
constexpr int32_t kMovieCannotRender = -100;  // no playable stream in the file
constexpr int32_t kMovieCannotRun = -108;

// Event codes GetEvent gives.
constexpr int32_t kMovieEventComplete = 1;
constexpr int32_t kMovieEventUserAbort = 2;

struct VideoPlayerBackend {
    const char* name;
    // Opens the file at an engine path, closing any movie open before.
    int32_t (*Open)(std::string_view enginePath);
    // The window the movie is shown in and the rectangle of its client area.
    void (*SetOwner)(WindowId window);
    void (*SetRect)(RectI rect);
    void (*SetVisible)(bool visible);
    // Events are announced by a Notify event with `message` to `window`
    // (kNoWindow: not announced).
    void (*SetNotify)(WindowId window, uint32_t message);
    // Hundredths of a decibel, -10000 (silent) to 0.
    void (*SetVolume)(int32_t hundredthsDb);
    // Plays from where it stands (the start after Open).
    int32_t (*Run)();
    // Holds the movie where it is; the last frame stays where it was shown.
    void (*Stop)();
    // Takes the next event; false when there is none.
    bool (*GetEvent)(int32_t& code);
    // Ends the movie and frees everything of it; nothing is shown after.
    void (*Close)();
};

// The back end in use: the first of the list that starts, unless a test
// installed another.
const VideoPlayerBackend& VideoPlayer();
void SetVideoPlayerBackend(const VideoPlayerBackend& backend);

// GetEvent of a back end that queues its events; the caller holds the lock
// that guards `events`.
inline bool TakeQueuedMovieEvent(std::deque<int32_t>& events, int32_t& code) {
    if (events.empty()) return false;
    code = events.front();
    events.pop_front();
    return true;
}

}  // namespace plat
