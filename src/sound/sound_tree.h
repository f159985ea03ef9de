// The sound tree: below g_soundRoot the group "S0", under which scripts make
// their channels and groups, and the leaf "ROOT", which keeps the device busy.
// Every node's payload is a SoundChannel; groups scale what is below them.
// Ancestors count only while they have a name: the root ends every chain.
//
// Creating, linking and unlinking sound nodes happens under g_globalLock,
// so the sound thread never walks a sibling list while it changes.
#pragma once
#include <cstdint>

#include "core/types/object_node.h"
#include "core/types/sound_channel.h"

constexpr int64_t ROOT_SOUND_PRIORITY = 999999999;

// A zero-filled channel with volume, target and previous target 256, pan 256
// and the on-switch 1 becomes the node's payload; null for a null node, and
// null after 100010 (fatal) when memory runs out.
SoundChannel* CreateSoundChannel(ObjectNode* node);
inline SoundChannel* SoundChannelOf(const ObjectNode* node) {
    return node ? static_cast<SoundChannel*>(node->mPayload) : nullptr;
}

// The on-switch bytes of the node and its named ancestors, ANDed.
uint8_t IsSoundChainOn(const ObjectNode* node);
// The pause bytes, ORed.
uint8_t IsSoundChainPaused(const ObjectNode* node);
// The node's volume (0 unless its on-switch is 1) times each named
// ancestor's, shifted right by 8 at each step; 0 for a null node or payload.
int32_t GetEffectiveVolume(const ObjectNode* node);

// Stops the channel (request 14), waits until it is idle, then unlinks the
// node and frees it with its channel. Requests still pending for it are
// taken without effect. A group's children go first. Callers do not hold
// g_globalLock.
void DestroySoundNode(ObjectNode* node);
// Depth first: each child's own children before the child.
void DestroySoundChildren(ObjectNode* group);
void DestroySoundGroup(ObjectNode* group);

// Creates "ROOT" below g_soundRoot and starts it: volume 2, the built-in
// silence, play. 0, or -1 when it could not be created.
int StartRootSoundChannel();

// Frees a channel with what it holds (the payload release of the tree).
void ReleaseSoundPayload(ObjectNode* node);
void InstallSoundTreeHooks();
