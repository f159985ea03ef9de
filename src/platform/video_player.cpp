// Choice of the video player back end: {ffmpeg, test}.
#include "platform/video_player.h"

#include <atomic>

#include "platform/backend_list.h"

namespace plat {

// Chooses the video player back end on first use instead of at start-up and keeps it in one atomic
// pointer, which the setter may replace later.
extern const Backend<VideoPlayerBackend> kFfmpegVideoPlayerBackend;  // ffmpeg/video_player_ffmpeg.cpp
extern const Backend<VideoPlayerBackend> kTestVideoPlayerBackend;    // headless/video_player_test.cpp

namespace {

constexpr const Backend<VideoPlayerBackend>* kVideoPlayerBackends[] = {&kFfmpegVideoPlayerBackend,
                                                                       &kTestVideoPlayerBackend};

std::atomic<const VideoPlayerBackend*> g_videoPlayer{nullptr};

}  // namespace

const VideoPlayerBackend& VideoPlayer() {
    if (const VideoPlayerBackend* b = g_videoPlayer.load()) return *b;
    BackendChoice<VideoPlayerBackend> choice =
        ChooseBackend<VideoPlayerBackend>(kVideoPlayerBackends, "", "video player");
    const VideoPlayerBackend* expected = nullptr;
    // Stores the choice only while the pointer is still null, so a back end installed meanwhile,
    // or by another thread racing here, wins. The reload returns whichever one stayed.
    g_videoPlayer.compare_exchange_strong(expected, choice.table);
    return *g_videoPlayer.load();
}

void SetVideoPlayerBackend(const VideoPlayerBackend& backend) { g_videoPlayer = &backend; }

}  // namespace plat
