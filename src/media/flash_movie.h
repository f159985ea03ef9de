// The Flash movie of the main window: one at a time, played by the host's
// Flash runtime (platform/flash.h) inside a child window placed over the
// game screen.
#pragma once
#include <cstdint>
#include <string>

struct FlashRect {
    int32_t mX, mY, mWidth, mHeight;
};

extern FlashRect g_flashRect;  // game coordinates
// The child window the movie plays in: where it stands in the presented
// frame. Null when none.
extern FlashRect* g_flashWindow;
extern uint8_t g_flashActive;  // 1 while a movie has been started
extern int32_t g_flashTotalFrames;
extern int32_t g_flashUserValue;
extern std::string g_flashFileName;  // relative to the working folder

// The child window's place for g_flashRect in the presented frame.
FlashRect PlaceFlashWindow();

// Makes the child window at PlaceFlashWindow () and makes it g_flashWindow.
FlashRect* CreateFlashWindow();
// Starts the movie at `path` in the runtime: its total frames, 0 on any
// failure. The first call loads the runtime; a missing one shows its box
// once and every call then gives 0.
int32_t CreateFlashControl(FlashRect* window, const std::string& path);
void ReleaseFlashControl();
int32_t GetFlashCurrentFrame();
int32_t IsFlashPlaying();
// The integer root variable `name`; a missing one shows a box and gives 0.
int64_t GetFlashVariable(const char* name);
// Ends the movie and forgets its window, file and values.
void CloseFlashMovie();
