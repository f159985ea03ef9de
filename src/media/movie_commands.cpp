/*
 * Runs the script commands that play, stop, close and query the window movie. The play command
 * updates the stored rectangle, file name and volume first and acts on the play parameter last, so
 * Play works purely from the globals. The query reads those globals back, apart from the MPEG
 * kind, which it takes from a file the script names.
 */
#include "media/movie_commands.h"

#include <string>

#include "core/errors.h"
#include "core/settings.h"
#include "core/sjis_literal.h"
#include "media/query_args.h"
#include "media/window_movie.h"
#include "resource/resource_file.h"
#include "vm/assign_ops.h"
#include "vm/command_args.h"
#include "vm/command_ids.h"
#include "vm/save_data.h"
#include "vm/variables.h"
#include "window/main_window.h"
#include "window/window.h"

namespace {

enum Param : uint8_t {
    kFile = 0,
    kPlay = 1,    // 0 stops, 1 plays
    kX = 2,       // 2-5: the rectangle
    kHeight = 5,
    kVolume = 6,
    kPlaying = 0,  // command 72: the first given of 0-6 is stored
    kStoredX = 1,  // 1-4: the rectangle
    kStoredVolume = 5,
    kMpegKind = 6,
    kTarget = 7,
};

int32_t* RectField(uint8_t param) {
    int32_t* fields[] = {&g_movieRect.mX, &g_movieRect.mY, &g_movieRect.mWidth, &g_movieRect.mHeight};
    return fields[param - kX];
}

// Gives -1 as the handle when there is no main window.
int32_t MainWindowHost() { return g_windows[0] ? g_windows[0]->mHwnd : -1; }

uint8_t Play() {
    // The stored rectangle stays in game coordinates; only the converted copy goes to the player.
    const MovieRect place = PlaceGameRect(g_movieRect);
    const int32_t code = PlayDirectShowMovie(MainWindowHost(), g_movieFileName, place.mX, place.mY, place.mWidth,
                                             place.mHeight, g_movieVolume, g_useVmr9);
    if (code == kMoviePlayed) {
        g_moviePlaying = 1;
        return kHandlerContinue;
    }
    if (code == kMovieNoPath) {
        ReportErrorAt(101510, 0);
    } else {
        ShowMessageBox(nullptr, Sj(u8"ムービー再生エラー (Error No.%d)"), code);
    }
    return kHandlerStop;
}

}  // namespace

uint8_t CmdMoviePlay() {
    if (!FetchCommandArgs(kCmdMoviePlay)) return kHandlerStop;
    for (uint8_t p = kX; p <= kHeight; ++p) {
        if (!ArgGiven(p)) continue;
        int32_t* field = RectField(p);
        *field = static_cast<int32_t>(ApplyAssignOp(ArgAssignOp(p), *field, ArgInt(p)));
    }
    if (ArgGiven(kFile)) {
        const std::string name = NormalizeSaveName(ArgText(kFile));
        int gameWidth = 0, gameHeight = 0;
        MainGameSize(gameWidth, gameHeight);
        const int32_t whole[] = {0, 0, gameWidth, gameHeight};
        for (uint8_t p = kX; p <= kHeight; ++p) {
            // A new file fills the parts not given from the game size: in an 800x600 game a
            // missing width becomes 800.
            if (!ArgGiven(p)) *RectField(p) = whole[p - kX];
        }
        // A name that is not a loose file ends the command without a report. The former file name
        // stays, and volume and play are not acted on.
        if (IsLooseFile(name) != 1) return kHandlerContinue;
        g_movieFileName = name;
        g_moviePlaying = 0;
    }
    if (ArgGiven(kVolume)) {
        // Set ahead of the play parameter, so a movie started by the same command gets this
        // volume.
        g_movieVolume = static_cast<int32_t>(ArgInt(kVolume));
        SetDirectShowVolume(g_movieVolume);
    }
    if (!ArgGiven(kPlay)) return kHandlerContinue;
    switch (ArgInt(kPlay)) {
        case 0:
            StopDirectShowMovie();
            g_moviePlaying = 0;
            return kHandlerContinue;
        case 1: return Play();
        default: return kHandlerContinue;
    }
}

uint8_t CmdMovieClose() {
    if (!FetchCommandArgs(kCmdMovieClose)) return kHandlerStop;
    CloseDirectShowMovie();
    g_movieFileName.clear();
    g_moviePlaying = 0;
    // Closing restores full volume but leaves the rectangle for the next movie.
    g_movieVolume = 256;
    return kHandlerContinue;
}

uint8_t CmdMovieQuery() {
    if (!FetchCommandArgs(kCmdMovieQuery)) return kHandlerStop;
    StoreFirstGivenQuery(kTarget, kPlaying, kMpegKind, [](uint8_t p) -> int64_t {
        if (p == kPlaying) return g_moviePlaying;
        // Shifts the query's numbering to that of the play command: 3 becomes 3 - 1 + 2 = 4, the
        // width.
        if (p < kStoredVolume) return *RectField(static_cast<uint8_t>(p - kStoredX + kX));
        if (p == kStoredVolume) return g_movieVolume;
        // Here the parameter's own text is the name of the file to examine.
        return MpegKindOfFile(ArgText(p));
    });
    return kHandlerContinue;
}
