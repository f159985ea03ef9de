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

// Silent: start-up, every frame and shutdown ask these; the answers mean
// "no E-mote driver".
bool LoadEmoteLibraryNotBuilt() { return false; }
bool EmoteAvailableNotBuilt() { return false; }

// Reached only while E-mote is available, which the silent answer above
// never allows.
void ReleaseEmotePlayersNotBuilt() { ReportStandIn("ReleaseEmotePlayers"); }
bool AnyEmotePlayerBusyNotBuilt() {
    ReportStandIn("AnyEmotePlayerBusy");
    return false;
}
void AdvanceEmotePlayerNotBuilt(CGRecord*, float) { ReportStandIn("AdvanceEmotePlayer"); }

// The layer movie, as the frame step sees it.
bool TheoraPlaying() { return g_theoraPlaying != 0; }
uint32_t TheoraStartTime() { return g_theoraStartTime; }
int32_t TheoraFrameCount() { return g_theoraFrameCount; }
void SetTheoraFrame(int32_t frame) { g_theoraFrame = frame; }
void ShowDueTheoraFrame() { ShowTheoraFrame(g_theoraLayer); }

}  // namespace

void InstallMediaHooks(EngineHooks& h) {
    g_freeJpegFrames = FreeJpegFrameSet;
    h.LoadEmoteLibrary = LoadEmoteLibraryNotBuilt;
    h.EmoteAvailable = EmoteAvailableNotBuilt;
    h.ReleaseEmotePlayers = ReleaseEmotePlayersNotBuilt;
    h.CloseDirectShowMovie = CloseDirectShowMovie;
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
    h.AnyEmotePlayerBusy = AnyEmotePlayerBusyNotBuilt;
    h.AdvanceEmotePlayer = AdvanceEmotePlayerNotBuilt;
    // The layer code's hand-over of a hosted player renames its table entry.
    g_moveEmoteHost = MoveEmotePlayerHost;
}
