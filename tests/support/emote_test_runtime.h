// A stand-in for the animation-player runtime, opened through the players'
// seam: it records every call with its arguments, hands out players, answers
// the two busy queries as a test sets them and draws each player as a marker
// rectangle through the GPU device. Installing it is the one way a test
// switches the GPU layer path on as a real run would.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct EmotePlayer;

namespace emotetest {

// What a test knows of one player the runtime handed out.
struct PlayerState {
    int mId = 0;
    uint32_t mColour = 0;          // the marker, 0xAARRGGBB
    int mWidth = 0, mHeight = 0;   // of the marker, in pixels at scale 1
    float mX = 0, mY = 0, mScale = 1, mRadians = 0;
    float mFrames = 0;             // time given, in frames
    uint8_t mBusy = 0, mBusyWithText = 0;  // answers of 255 and 246
    bool mFreed = false;
};

// Motion data the runtime accepts: "TKEM", the marker colour (B, G, R, A),
// its width and height; anything else is refused (no player).
std::vector<uint8_t> MotionData(uint32_t colour, int width, int height);

// g_openEmoteRuntime opens this runtime (or, with `present` false, finds the
// driver library missing). Reset forgets every player and the call log.
void InstallRuntime(bool present = true);
void RemoveRuntime();
void Reset();

std::vector<std::string> Calls();
void ClearCalls();
// Calls made on a player after its release or with a released driver.
std::vector<std::string> Misuses();

PlayerState* Player(const EmotePlayer* handle);
// Players handed out and not released.
int LivePlayers();
// True once the runtime's library was released.
bool LibraryFreed();

}  // namespace emotetest
