#include "media/media_engine_hooks.h"

#include "core/engine_hooks.h"
#include "core/errors.h"
#include "layer/layer_hooks.h"
#include "media/emote_players.h"
#include "media/flash_movie.h"
#include "media/jpeg_frames.h"

namespace {

// Silent: start-up, every frame and shutdown ask these; the answers mean
// "no E-mote driver, no movie playing, nothing to close".
bool LoadEmoteLibraryNotBuilt() { return false; }
bool EmoteAvailableNotBuilt() { return false; }
bool TheoraPlayingNotBuilt() { return false; }
bool MoviePlayingNotBuilt() { return false; }
void CloseDirectShowMovieNotBuilt() {}

// Reached only while E-mote is available or a layer movie plays, which the
// silent answers above never allow.
void ReleaseEmotePlayersNotBuilt() { ReportStandIn("ReleaseEmotePlayers"); }
bool AnyEmotePlayerBusyNotBuilt() {
    ReportStandIn("AnyEmotePlayerBusy");
    return false;
}
void AdvanceEmotePlayerNotBuilt(CGRecord*, float) { ReportStandIn("AdvanceEmotePlayer"); }
uint32_t TheoraStartTimeNotBuilt() {
    ReportStandIn("TheoraStartTime");
    return 0;
}
int32_t TheoraFrameCountNotBuilt() {
    ReportStandIn("TheoraFrameCount");
    return 0;
}
void SetTheoraFrameNotBuilt(int32_t) { ReportStandIn("SetTheoraFrame"); }
void ShowTheoraFrameNotBuilt() { ReportStandIn("ShowTheoraFrame"); }
void CloseTheoraMovieNotBuilt() { ReportStandIn("CloseTheoraMovie"); }

}  // namespace

void InstallMediaHooks(EngineHooks& h) {
    g_freeJpegFrames = FreeJpegFrameSet;
    h.LoadEmoteLibrary = LoadEmoteLibraryNotBuilt;
    h.EmoteAvailable = EmoteAvailableNotBuilt;
    h.ReleaseEmotePlayers = ReleaseEmotePlayersNotBuilt;
    h.CloseDirectShowMovie = CloseDirectShowMovieNotBuilt;
    h.ReleaseFlashControl = CloseFlashMovie;
    h.TheoraPlaying = TheoraPlayingNotBuilt;
    h.TheoraStartTime = TheoraStartTimeNotBuilt;
    h.TheoraFrameCount = TheoraFrameCountNotBuilt;
    h.SetTheoraFrame = SetTheoraFrameNotBuilt;
    h.ShowTheoraFrame = ShowTheoraFrameNotBuilt;
    h.CloseTheoraMovie = CloseTheoraMovieNotBuilt;
    h.MoviePlaying = MoviePlayingNotBuilt;
    h.AnyEmotePlayerBusy = AnyEmotePlayerBusyNotBuilt;
    h.AdvanceEmotePlayer = AdvanceEmotePlayerNotBuilt;
    // The layer code's hand-over of a hosted player renames its table entry.
    g_moveEmoteHost = MoveEmotePlayerHost;
}
