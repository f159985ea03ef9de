// Controls of the test video player, which decodes nothing: it logs every
// call, opens what exists, and completes a scripted time after Run (on the
// host clock, so the virtual clock drives it). Engine code never includes
// this header.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/video_player.h"

namespace plat {

const VideoPlayerBackend& TestVideoPlayer();
// Playing time until completion; 1000 ms unless set.
void SetTestMovieLength(uint32_t ms);
// The next Open gives this instead of its own answer (kMovieOk once a file
// exists, kMovieCannotRender otherwise); a second call replaces it.
void SetTestMovieOpenResult(int32_t code);
// The next Run gives this instead of kMovieOk.
void SetTestMovieRunResult(int32_t code);
// The user ends the movie: a user-abort event is posted as at completion.
void EndTestMovieByUser();
// One line a call: "open PATH", "owner W", "rect X,Y WxH", "visible 0|1",
// "notify W MESSAGE", "volume DB", "run", "stop", "close"; and "complete"
// or "user abort" when such an event is posted.
std::vector<std::string> TestVideoPlayerLog();
void ClearTestVideoPlayerLog();
// Back to the defaults, log cleared, no movie.
void ResetTestVideoPlayer();

}  // namespace plat
