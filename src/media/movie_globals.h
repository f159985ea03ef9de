// The window movie's state that both kinds of movie read and set: its
// rectangle, volume and playing flag, and the MPEG kind of a movie file.
#pragma once
#include <cstdint>

struct MovieRect {
    int32_t mX, mY, mWidth, mHeight;  // game coordinates of the main window
};

extern MovieRect g_movieRect;
extern int32_t g_movieVolume;   // 0..256, 256 full
extern uint8_t g_moviePlaying;  // 1 while a window movie plays

// Kinds MpegKindOfFile tells apart.
enum MpegKind : int64_t {
    kMpegUnreadable = 0,  // the file cannot be opened
    kMpeg1 = 1,
    kMpeg2 = 2,
    kMpegOther = 255,
};

// The MPEG kind of the file the script names by `text`, below the game
// folder (lower-cased, "/" made "\"): a pack start code 00 00 01 BA and then
// a byte whose high nibble is 2 (MPEG-1) or whose top two bits are 01
// (MPEG-2).
int64_t MpegKindOfFile(const char* text);
