// The E-mote players, which the frame limiter feeds with elapsed time.
#pragma once

struct CGRecord;

constexpr int kEmotePlayerSlots = 128;
extern CGRecord* g_emotePlayers[kEmotePlayerSlots];
// Milliseconds each player has still to be advanced by.
extern float g_emotePendingMs[kEmotePlayerSlots];
// Every entry that names `from` names `to` instead (the layer code's
// g_moveEmoteHost).
void MoveEmotePlayerHost(CGRecord* from, CGRecord* to);
