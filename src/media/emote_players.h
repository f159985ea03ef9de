// The animation players: the runtime's entry table, its driver on the GPU
// device, the 128-slot table of host layers that the frame limiter feeds
// with elapsed time, the transforms set before a player draws, and the
// per-player calls of the renderer and command 12.
//
// Everything is gated by g_emoteAvailable, which only a runtime opened
// through g_openEmoteRuntime sets; without one, ".psb" images stay 2 x 2
// placeholders and the GPU layer path stays off.
#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "layer/layer_hooks.h"
#include "media/emote_runtime.h"

struct CGRecord;

constexpr int kEmotePlayerSlots = 128;
extern CGRecord* g_emotePlayers[kEmotePlayerSlots];
// Milliseconds each player has still to be advanced by.
extern float g_emotePendingMs[kEmotePlayerSlots];
extern EmoteRuntimeModule g_emoteModule;
extern EmoteProc g_emoteProcs[kEmoteProcCount];
extern EmoteDriver* g_emoteDriver;

// Opens the runtime and takes its entry points; true when E-mote is
// available (then the decoder hands ".psb" data to the players).
bool LoadEmoteLibrary();
// Releases every player and the driver, then the library itself.
void FreeEmoteLibrary();

// Releases all players, then makes the driver on `device` when there is
// none; 0 when a driver exists, 1 when none could be made. Players released
// by a device rebuild are loaded again on the new driver from their data.
int InitEmoteDriver(plat::GpuDevice* device);
// Every player, those outside the table too, then the driver.
void ReleaseEmotePlayers();
void ReleaseEmotePlayer(CGRecord* record);
// 0, or 1 after its message box.
int LoadEmotePlayer(CGRecord* record, const uint8_t* data, uint32_t size);
// The decoder's hand-over of ".psb" data (g_psbPlayerLoadHook): 0 or 1.
int LoadPsbPlayer(std::span<const uint8_t> data, CGRecord& target, const char* path);

void SetEmoteTransforms(float width, float height, float xShift, float yShift, float zDegrees);
void ResetEmoteTransforms();
void SetEmotePlayerCoord(CGRecord* record, float x, float y);
void SetEmotePlayerScale(CGRecord* record, float scale);
void SetEmotePlayerRotation(CGRecord* record, float radians);
void AdvanceEmotePlayer(CGRecord* record, float milliseconds);
void DrawEmotePlayer(CGRecord* record);
// The pending time of the record's first table slot, which becomes 0; 0 when
// it stands in no slot.
float TakeEmotePendingMs(CGRecord* record);
bool AnyEmotePlayerBusy();
std::string ConvertSjisToUtf8(std::string_view text);

// Every entry that names `from` names `to` instead (the layer code's
// g_moveEmoteHost).
void MoveEmotePlayerHost(CGRecord* from, CGRecord* to);
// The hooks of the GPU path and the layer code that reach the players.
void InstallEmoteHooks();

// An entry point with its own type; null while E-mote is unavailable or the
// runtime lacks it.
template <class Fn>
Fn EmoteEntry(int ordinal) {
    const int i = EmoteProcIndex(ordinal);
    if (!g_emoteAvailable || i < 0) return nullptr;
    return reinterpret_cast<Fn>(g_emoteProcs[i]);
}
