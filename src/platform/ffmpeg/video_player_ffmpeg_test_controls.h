// What tests observe of the FFmpeg video player: the frames it showed and
// the movie time its thread has caught up with. Engine code never includes
// this header.
#pragma once
#include <cstdint>
#include <vector>

#include "platform/video_player.h"

namespace plat {

const VideoPlayerBackend& FfmpegVideoPlayer();

struct ShownMovieFrame {
    int64_t mPtsMs;     // the frame's presentation time in the movie
    uint32_t mMovieMs;  // the movie time when it was shown
};
// The frames shown since the last Open, in order.
std::vector<ShownMovieFrame> FfmpegShownFrames();
// Waits (up to timeoutMs of real time) until the player's thread has done
// everything due at movie time `movieMs`: frames due shown, sound written,
// the completion posted. False on timeout.
bool WaitFfmpegMovieCaughtUp(uint32_t movieMs, uint32_t timeoutMs);

}  // namespace plat
