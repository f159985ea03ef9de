/*
 * Connects the movie and animation player code to the engine by filling its hook table and a few
 * hook variables of other modules. The small functions above InstallMediaHooks read the globals
 * when called, so the engine sees the current state and not that of the installation.
 */
#include "media/media_engine_hooks.h"

#include "core/engine_hooks.h"
#include "core/errors.h"
#include "layer/layer_hooks.h"
#include "media/emote_players.h"
#include "media/flash_movie.h"
#include "media/jpeg_frames.h"
#include "media/theora_movie.h"
#include "media/window_movie.h"
#include "window/window_proc.h"

namespace {

bool EmoteAvailable() { return g_emoteAvailable != 0; }

// The layer movie, as the frame step sees it.
bool TheoraPlaying() { return g_theoraPlaying != 0; }
uint32_t TheoraStartTime() { return g_theoraStartTime; }
int32_t TheoraFrameCount() { return g_theoraFrameCount; }
void SetTheoraFrame(int32_t frame) { g_theoraFrame = frame; }
// The hook takes no argument, so the layer is looked up at the time of the call.
void ShowDueTheoraFrame() { ShowTheoraFrame(g_theoraLayer); }

}  // namespace

void InstallMediaHooks(EngineHooks& h) {
    g_freeJpegFrames = FreeJpegFrameSet;
    h.LoadEmoteLibrary = LoadEmoteLibrary;
    h.EmoteAvailable = EmoteAvailable;
    h.ReleaseEmotePlayers = ReleaseEmotePlayers;
    h.FreeEmoteLibrary = FreeEmoteLibrary;
    h.CloseDirectShowMovie = CloseDirectShowMovie;
    // This hook gets the full close: window, file name and values are cleared along with the
    // control.
    h.ReleaseFlashControl = CloseFlashMovie;
    g_forgetMovieLayer = ForgetTheoraLayer;
    h.TheoraPlaying = TheoraPlaying;
    h.TheoraStartTime = TheoraStartTime;
    h.TheoraFrameCount = TheoraFrameCount;
    h.SetTheoraFrame = SetTheoraFrame;
    h.ShowTheoraFrame = ShowDueTheoraFrame;
    h.CloseTheoraMovie = StopTheoraMovie;
    h.MoviePlaying = [] { return g_moviePlaying != 0; };
    g_windowMovieNotify = OnWindowMovieMessage;
    g_placeWindowMovie = ReplaceWindowMovie;
    h.AnyEmotePlayerBusy = AnyEmotePlayerBusy;
    h.AdvanceEmotePlayer = AdvanceEmotePlayer;
    // The renderer's and the layer code's ways to the players.
    InstallEmoteHooks();
}
