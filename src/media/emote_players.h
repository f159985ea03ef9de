// The E-mote players, which the frame limiter feeds with elapsed time.
#pragma once

struct CGRecord;

constexpr int kEmotePlayerSlots = 128;
extern CGRecord* g_emotePlayers[kEmotePlayerSlots];
// Milliseconds each player has still to be advanced by.
extern float g_emotePendingMs[kEmotePlayerSlots];
