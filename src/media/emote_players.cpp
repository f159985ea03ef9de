#include "media/emote_players.h"

CGRecord* g_emotePlayers[kEmotePlayerSlots] = {};
float g_emotePendingMs[kEmotePlayerSlots] = {};
