/*
 * Runs the script commands that start, close and query the Flash movie. Each one fetches its
 * arguments first and stops the handler if that fails. The start command edits g_flashRect,
 * records the file, then makes the window and the control that plays in it; the query reads the
 * same globals back, so what one command leaves there is what the next one sees.
 */
#include "media/flash_commands.h"

#include <string>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "media/flash_movie.h"
#include "media/query_args.h"
#include "resource/resource_file.h"
#include "vm/assign_ops.h"
#include "vm/command_args.h"
#include "vm/command_ids.h"
#include "vm/save_data.h"
#include "vm/variables.h"
#include "window/main_window.h"

namespace {

enum Param : uint8_t {
    kFile = 0,
    kShow = 1,      // 1: start the movie
    kX = 2,         // 2-5: the rectangle
    kHeight = 5,
    kUserValue = 6,
    kPlaying = 0,   // command 24: the first given of 0-8 is stored
    kVariable = 1,
    kCurrentFrame = 6,
    kStoredUserValue = 7,
    kTotalFrames = 8,
    kTarget = 9,
};

// The root variable command 24 reads.
constexpr const char* kFlashVariableName = "talvik";

// The parameter must be 2 to 5, since it indexes the array directly: 4 gives fields[2], the width.
int32_t* RectField(uint8_t param) {
    int32_t* fields[] = {&g_flashRect.mX, &g_flashRect.mY, &g_flashRect.mWidth, &g_flashRect.mHeight};
    return fields[param - kX];
}

uint8_t Continue() { return QuitRequested() ? kHandlerStop : kHandlerContinue; }

}  // namespace

uint8_t CmdFlashPlay() {
    if (!FetchCommandArgs(kCmdFlashPlay)) return kHandlerStop;
    for (uint8_t p = kX; p <= kHeight; ++p) {
        if (!ArgGiven(p)) continue;
        int32_t* field = RectField(p);
        *field = static_cast<int32_t>(ApplyAssignOp(ArgAssignOp(p), *field, ArgInt(p)));
    }
    const int32_t userValue = ArgGiven(kUserValue) ? static_cast<int32_t>(ArgInt(kUserValue)) : 0;
    if (ArgGiven(kFile)) {
        const std::string name = NormalizeSaveName(ArgText(kFile));
        int gameWidth = 0, gameHeight = 0;
        MainGameSize(gameWidth, gameHeight);
        const int32_t whole[] = {0, 0, gameWidth, gameHeight};
        // A new file resets the rectangle parts not given to the whole game screen: with only x
        // given in an 800x600 game, y becomes 0, the width 800 and the height 600.
        for (uint8_t p = kX; p <= kHeight; ++p) {
            if (!ArgGiven(p)) *RectField(p) = whole[p - kX];
        }
        if (IsLooseFile(name) != 1) {
            ReportError(104060, 1, name.c_str());
            return kHandlerStop;
        }
        g_flashFileName = name;
        // With the flag at 0, queries for frame, user value and total give 0 until a start sets it
        // again.
        g_flashActive = 0;
    }
    if (!ArgGiven(kShow) || ArgInt(kShow) != 1) return kHandlerContinue;
    // One movie at a time: a start without a close ends the one playing, so
    // no window is left that nothing can close.
    if (g_flashWindow) ReleaseFlashControl();
    // The window has to come first, because CreateFlashControl starts nothing for a null window.
    FlashRect* window = CreateFlashWindow();
    g_flashTotalFrames = CreateFlashControl(window, g_flashFileName);
    g_flashUserValue = userValue;
    g_flashActive = 1;
    return Continue();
}

uint8_t CmdFlashClose() {
    if (!FetchCommandArgs(kCmdFlashClose)) return kHandlerStop;
    CloseFlashMovie();
    return kHandlerContinue;
}

uint8_t CmdFlashQuery() {
    if (!FetchCommandArgs(kCmdFlashQuery)) return kHandlerStop;
    StoreFirstGivenQuery(kTarget, kPlaying, kTotalFrames, [](uint8_t p) -> int64_t {
        if (p == kPlaying) return IsFlashPlaying();
        if (p == kVariable) return GetFlashVariable(kFlashVariableName);
        // Parameters 0 and 1 are already answered, so this test leaves just 2 to 5 for RectField.
        if (p <= kHeight) return *RectField(p);
        if (!g_flashActive) return 0;
        if (p == kCurrentFrame) return GetFlashCurrentFrame();
        if (p == kStoredUserValue) return g_flashUserValue;
        return g_flashTotalFrames;
    });
    return Continue();
}
