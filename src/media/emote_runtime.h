// The animation-player runtime: a companion library outside the program that
// exposes 80 entry points by ordinal (1-3, 101-121, 201-256). It is opened
// through a seam; no runtime exists on this platform, so the default opener
// finds none, and only a test installs one.
#pragma once
#include <cstdint>

struct EmotePlayer;  // a player handle, made and freed by the runtime
struct EmoteDriver;  // the runtime's driver handle
namespace plat {
struct GpuDevice;
}

// An entry point as the library hands it out; it is cast to the ordinal's own
// type below before it is called.
using EmoteProc = void (*)();

constexpr int kEmoteProcCount = 80;
// Index of an ordinal in the table; -1 for an ordinal the library does not have.
constexpr int EmoteProcIndex(int ordinal) {
    if (ordinal >= 1 && ordinal <= 3) return ordinal - 1;
    if (ordinal >= 101 && ordinal <= 121) return 3 + ordinal - 101;
    if (ordinal >= 201 && ordinal <= 256) return 24 + ordinal - 201;
    return -1;
}
static_assert(EmoteProcIndex(256) == kEmoteProcCount - 1);

// The record ordinal 2 reads: the device and two zero words.
struct EmoteDriverParams {
    plat::GpuDevice* mDevice;
    uint32_t mReserved1, mReserved2;
};

// The types of the ordinals the player calls (every other entry is taken and
// never called). Times are frames at 60 a second; texts are zero-terminated.
namespace emote_fn {
using CreateDriver = EmoteDriver* (*)(const EmoteDriverParams* params);                           // 2
using ReleaseDriver = void (*)(EmoteDriver* driver);                                              // 102
using StartDriver = void (*)(EmoteDriver* driver, int32_t flags);                                 // 110
using LoadPlayer = void (*)(EmoteDriver* driver, const uint8_t* data, uint32_t size, EmotePlayer** out);  // 119
using Player = void (*)(EmotePlayer* player);                                   // 202, 205, 236, 253, 256
using PlayerValue = void (*)(EmotePlayer* player, float value);                 // 214, 216, 218, 254
using PlayerCoord = void (*)(EmotePlayer* player, float x, float y, float, float);  // 220
using PlayerValue3 = void (*)(EmotePlayer* player, float value, float, float);  // 222, 224
using PlayerVariable = void (*)(EmotePlayer* player, const char* name, float value, float time, float);  // 233
using PlayerColour = void (*)(EmotePlayer* player, float, float, float, float, float);  // 235
using PlayerTextFlag = void (*)(EmotePlayer* player, const char* text, int32_t flag);      // 245
using PlayerTextBusy = uint8_t (*)(EmotePlayer* player, const char* text);                 // 246
using PlayerText = void (*)(EmotePlayer* player, const char* text);                        // 247
using PlayerBusy = uint8_t (*)(EmotePlayer* player);                                       // 255
}  // namespace emote_fn

// An opened runtime: its entry points by ordinal (null when it has none) and
// the release of the library.
struct EmoteRuntimeModule {
    EmoteProc (*mProcByOrdinal)(int ordinal);
    void (*mFree)();
};
// Opens the runtime: the driver library's presence first, then the library
// with the entry points. False when either is missing.
using EmoteRuntimeOpener = bool (*)(EmoteRuntimeModule& module);
extern EmoteRuntimeOpener g_openEmoteRuntime;
// The opener of this platform, which finds no runtime.
bool OpenNoEmoteRuntime(EmoteRuntimeModule& module);
