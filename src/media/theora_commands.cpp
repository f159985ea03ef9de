/*
 * Turns script commands into calls on the layer movie. Each handler fetches its arguments first
 * and returns kHandlerStop when that fails. Play finds the target node, updates the shared
 * g_movieRect, opens the file and shows frame 0; stop closes it again. The query hands a lambda to
 * StoreFirstGivenQuery, so one call answers one question. What one command leaves for the next
 * lives in globals.
 */
#include "media/theora_commands.h"

#include <string>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "core/types/object_node.h"
#include "media/movie_globals.h"
#include "media/query_args.h"
#include "media/theora_movie.h"
#include "platform/host.h"
#include "resource/resource_file.h"
#include "vm/assign_ops.h"
#include "vm/command_args.h"
#include "vm/command_ids.h"
#include "vm/save_data.h"
#include "vm/script_data.h"
#include "vm/variables.h"
#include "window/main_window.h"

namespace {

// Two numberings share this enum: kName to kHeight are the play command's parameters, kPlaying to
// kTarget the query's, so 0 means kName in one and kPlaying in the other.
enum Param : uint8_t {
    kName = 0,
    kNumber = 1,
    kFile = 2,
    kWidth = 4,  // the window-movie rectangle's width and height
    kHeight = 5,
    kPlaying = 0,  // command 75: the first given of 0-4 is stored
    kSample = 1,
    kRectHeight = 2,
    kVolume = 3,
    kMpegFile = 4,
    kTarget = 5,
};

uint8_t Continue() { return QuitRequested() ? kHandlerStop : kHandlerContinue; }

int64_t NowSample() {
    // Nothing to ask before a movie has been opened.
    if (!g_theoraSound || !g_theoraProcs.theoralib_w_nowsample) return 0;
    return g_theoraProcs.theoralib_w_nowsample(g_theoraSound);
}

}  // namespace

uint8_t CmdTheoraPlay() {
    if (!FetchCommandArgs(kCmdTheoraPlay)) return kHandlerStop;
    ObjectNode* node = nullptr;
    if (ArgGiven(kName)) {
        std::string name = ArgText(kName);
        // Name and number join with a dot: "bg" and 3 look up "bg.3".
        if (ArgGiven(kNumber)) name += "." + std::to_string(ArgInt(kNumber));
        std::string path;
        if (ResolveNodePath(path, name.c_str(), g_layerBasePath, false) < 0) return kHandlerStop;
        node = FindNodeByPath(g_layerRoot, path.c_str(), 0);
        if (!node) {
            ReportErrorAt(101250, 1, CommandName(kCmdTheoraPlay), path.c_str());
            return kHandlerStop;
        }
    }
    // Indexed by p - kWidth, so parameter 4 reaches the width and 5 the height. This also runs
    // when no file is given, which lets a call change just the size.
    int32_t* size[] = {&g_movieRect.mWidth, &g_movieRect.mHeight};
    for (uint8_t p = kWidth; p <= kHeight; ++p) {
        if (ArgGiven(p)) *size[p - kWidth] = static_cast<int32_t>(ApplyAssignOp(ArgAssignOp(p), *size[p - kWidth], ArgInt(p)));
    }
    if (!ArgGiven(kFile)) return kHandlerContinue;
    const std::string file = NormalizeSaveName(ArgText(kFile));
    int gameWidth = 0, gameHeight = 0;
    MainGameSize(gameWidth, gameHeight);
    if (!ArgGiven(kWidth)) g_movieRect.mWidth = gameWidth;
    if (!ArgGiven(kHeight)) g_movieRect.mHeight = gameHeight;
    // Leaving here keeps a movie that is already playing; it is closed only once the new file and
    // node are known.
    if (IsLooseFile(file) != 1 || !node) return kHandlerContinue;
    // One movie at a time: the one playing is closed before the module is
    // bound again, so nothing of it outlives the module.
    if (g_theoraPlaying || g_theoraMovie) StopTheoraMovie();
    if (OpenTheoraMovie(file.c_str()) < 0) return Continue();
    g_theoraLayer = node;
    // ShowTheoraFrame decodes the number held here, and stopping a movie does not reset it, so it
    // must be zeroed before the first frame is shown.
    g_theoraFrame = 0;
    g_theoraStartTime = plat::TimeMs();
    ShowTheoraFrame(node);
    g_theoraPlaying = 1;
    return kHandlerContinue;
}

uint8_t CmdTheoraStop() {
    if (!FetchCommandArgs(kCmdTheoraStop)) return kHandlerStop;
    if (g_theoraPlaying) StopTheoraMovie();
    return kHandlerContinue;
}

uint8_t CmdTheoraQuery() {
    if (!FetchCommandArgs(kCmdTheoraQuery)) return kHandlerStop;
    // With parameters 1 and 3 both given, 1 comes first: the sample position is stored and the
    // volume is not asked.
    StoreFirstGivenQuery(kTarget, kPlaying, kMpegFile, [](uint8_t p) -> int64_t {
        if (p == kPlaying) return g_moviePlaying;
        if (p == kSample) return NowSample();
        if (p == kRectHeight) {
            NowSample();
            return g_movieRect.mHeight;
        }
        if (p == kVolume) return g_movieVolume;
        return MpegKindOfFile(ArgText(kMpegFile));
    });
    return Continue();
}

uint8_t CmdMovieNop() {
    if (!FetchCommandArgs(kCmdMovieNop)) return kHandlerStop;
    return kHandlerContinue;
}
