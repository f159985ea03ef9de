#include "media/emote_players.h"

CGRecord* g_emotePlayers[kEmotePlayerSlots] = {};
float g_emotePendingMs[kEmotePlayerSlots] = {};

void MoveEmotePlayerHost(CGRecord* from, CGRecord* to) {
    for (CGRecord*& host : g_emotePlayers)
        if (host == from) host = to;
}
