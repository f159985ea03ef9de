/*
 * Drives the host's video player for one movie in a window and maps game rectangles to client
 * pixels. g_movieOpen guards the player: a successful open sets it, closing clears it, and the
 * setters do not touch the player without it. OnWindowMovieMessage polls the player's events; an
 * ending event closes the movie, and only then is g_moviePlaying cleared.
 */
#include "media/window_movie.h"

#include "layer/dirty_rect.h"
#include "platform/video_player.h"
#include "render/presented_frame.h"
#include "sound/sound_stream.h"
#include "window/main_window.h"
#include "window/window.h"
#include "window/window_proc.h"

std::string g_movieFileName;

namespace {

bool g_movieOpen = false;  // the player holds a movie

const plat::VideoPlayerBackend& Player() { return plat::VideoPlayer(); }

}  // namespace

MovieRect PlaceGameRect(const MovieRect& game) {
    int gameWidth = 0, gameHeight = 0;
    MainGameSize(gameWidth, gameHeight);
    // A game size of 0 gives scale 1 instead of a division by zero. For an 800 x 600 game
    // presented at 1600 x 1200 with offset 160, 0, a 100 x 50 rectangle at 10, 20 becomes 200 x
    // 100 at 180, 40.
    const double sx = gameWidth ? static_cast<double>(g_presentWidth) / gameWidth : 1.0;
    const double sy = gameHeight ? static_cast<double>(g_presentHeight) / gameHeight : 1.0;
    MovieRect place;
    place.mX = static_cast<int32_t>(g_presentOffsetX + game.mX * sx);
    place.mY = static_cast<int32_t>(g_presentOffsetY + game.mY * sy);
    // Multiplied in 64 bits before the division, so the product cannot overflow and the fraction
    // is dropped once, at the end.
    place.mWidth = gameWidth ? static_cast<int32_t>(int64_t{game.mWidth} * g_presentWidth / gameWidth) : game.mWidth;
    place.mHeight =
        gameHeight ? static_cast<int32_t>(int64_t{game.mHeight} * g_presentHeight / gameHeight) : game.mHeight;
    return place;
}

int32_t SetDirectShowMovieRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    if (!g_movieOpen) return -1;
    Player().SetRect(plat::RectI{x, y, width, height});
    return 0;
}

int32_t SetDirectShowVolume(int32_t volume) {
    if (g_movieOpen) Player().SetVolume(VolumeToAttenuation(volume, DbRounding::Nearest));
    return 0;
}

void CloseDirectShowMovie() {
    if (!g_movieOpen) return;
    const plat::VideoPlayerBackend& player = Player();
    // Notification is detached first, so the window is not called about a movie that is already
    // being closed.
    player.SetNotify(plat::kNoWindow, 0);
    player.Stop();
    player.SetVisible(false);
    player.Close();
    g_movieOpen = false;
    // What the movie covered is the game's again: the main window is drawn
    // whole at the next frame.
    if (g_windows[0] && g_windows[0]->mLayerSet) PropagateDirtyRect(g_windows[0]->mLayerSet);
}

int32_t StopDirectShowMovie() {
    if (g_movieOpen) Player().Stop();
    return 0;
}

int32_t PlayDirectShowMovie(int32_t owner, const std::string& path, int32_t x, int32_t y, int32_t width,
                            int32_t height, int32_t volume, uint8_t /*useVmr9*/) {
    // An empty path returns before the close and so leaves the current movie running; a path that
    // fails to open has already ended it.
    if (path.empty()) return kMovieNoPath;
    CloseDirectShowMovie();
    const plat::VideoPlayerBackend& player = Player();
    if (player.Open(path) != plat::kMovieOk) return kMovieNoRender;
    // Must be set before the rectangle and volume calls below, which skip the player while it is
    // false.
    g_movieOpen = true;
    player.SetOwner(owner);
    SetDirectShowMovieRect(x, y, width, height);
    player.SetVisible(true);
    player.SetNotify(owner, kWindowMovieMessage);
    SetDirectShowVolume(volume);
    // After a failed run the player still holds the movie, and CloseDirectShowMovie is what
    // releases it.
    if (player.Run() != plat::kMovieOk) return kMovieNoRun;
    return kMoviePlayed;
}

int32_t PollDirectShowEvents() {
    if (!g_movieOpen) return 0;
    int32_t code = 0;
    // Other events are drained and ignored. The return right after the close matters, as the loop
    // would otherwise ask a closed player for its next event.
    while (Player().GetEvent(code)) {
        if (code == plat::kMovieEventComplete || code == plat::kMovieEventUserAbort) {
            CloseDirectShowMovie();
            return 1;
        }
    }
    return 0;
}

void OnWindowMovieMessage() {
    if (PollDirectShowEvents()) g_moviePlaying = 0;
}

void ReplaceWindowMovie(double sx, double sy) {
    if (!g_moviePlaying) return;
    // Centres the presented frame in the output: 1440 pixels within 1920 leave (1920 - 1440) / 2 =
    // 240 on each side.
    const int32_t marginX = (g_outputWidth - g_presentWidth) / 2;
    const int32_t marginY = (g_outputHeight - g_presentHeight) / 2;
    // The size as at the start; the place by the client's own scales.
    const MovieRect size = PlaceGameRect(g_movieRect);
    SetDirectShowMovieRect(static_cast<int32_t>(g_movieRect.mX * sx + marginX),
                           static_cast<int32_t>(g_movieRect.mY * sy + marginY), size.mWidth, size.mHeight);
}
