// Channel records, the chain rules over ancestors, deletion and "ROOT".
#include "sound/sound_tree.h"

#include <cstring>

#include "core/errors.h"
#include "core/locks.h"
#include "core/object_tree.h"
#include "core/utilities.h"
#include "platform/host.h"
#include "sound/sound_thread.h"

namespace {

// It looks at the parent, not the node itself, so a loop that passes this test can follow mParent
// without a null check of its own.
bool HasNamedParent(const ObjectNode* node) {
    const ObjectNode* parent = node->mParent;
    return parent && parent->mName && parent->mNameLength > 0;
}

void* CreateChannelPayload(ObjectNode* node) { return CreateSoundChannel(node); }

// The lock is held for one read only, so a caller that polls leaves it free between reads. A node
// without a channel reads as idle, which ends such a wait at once.
uint8_t ChannelState(ObjectNode* node) {
    EngineLockGuard guard(g_globalLock);
    const SoundChannel* c = SoundChannelOf(node);
    return c ? c->mState : kSoundIdle;
}

}  // namespace

SoundChannel* CreateSoundChannel(ObjectNode* node) {
    if (!node) return nullptr;
    auto* c = static_cast<SoundChannel*>(AllocZeroed(sizeof(SoundChannel)));
    if (!c) {
        ReportErrorCode(100010, 1);
        return nullptr;
    }
    c->mVolume = 256;
    c->mTargetVolume = 256;
    c->mPreviousTarget = 256;
    c->mFadeStartVolume = 0;
    c->mPan = 256;
    c->mOnSwitch = 1;
    // The node owns the channel from here on, and ReleaseSoundPayload frees it. An earlier payload
    // would be overwritten without being freed, so the node must not have one yet.
    node->mPayload = c;
    return c;
}

uint8_t IsSoundChainOn(const ObjectNode* node) {
    const SoundChannel* c = SoundChannelOf(node);
    if (!c) return 0;
    uint8_t on = c->mOnSwitch;
    for (const ObjectNode* n = node; HasNamedParent(n); n = n->mParent) {
        const SoundChannel* p = SoundChannelOf(n->mParent);
        // A named ancestor without a channel counts as off. The AND is bitwise, so 1 and 2 would
        // combine to 0.
        on &= p ? p->mOnSwitch : 0;
    }
    return on;
}

uint8_t IsSoundChainPaused(const ObjectNode* node) {
    const SoundChannel* c = SoundChannelOf(node);
    if (!c) return 0;
    uint8_t paused = c->mPauseByte;
    for (const ObjectNode* n = node; HasNamedParent(n); n = n->mParent) {
        const SoundChannel* p = SoundChannelOf(n->mParent);
        // An ancestor without a channel is passed over here, while IsSoundChainOn lets it silence
        // the chain.
        if (p) paused |= p->mPauseByte;
    }
    return paused;
}

int32_t GetEffectiveVolume(const ObjectNode* node) {
    const SoundChannel* c = SoundChannelOf(node);
    if (!c) return 0;
    int64_t v = c->mOnSwitch == 1 ? c->mVolume : 0;
    // 256 is full scale: volume 128 below a named parent at 128 gives 128 * 128 >> 8 = 64. The
    // parent's result is already shifted when it is used, so the fraction is dropped at each
    // level. The product is formed in 64 bits.
    if (HasNamedParent(node)) v = (v * GetEffectiveVolume(node->mParent)) >> 8;
    return int32_t(v);
}

void DestroySoundNode(ObjectNode* node) {
    if (!node) return;
    // Children left behind would keep sounding where no walk reaches them.
    if (node->mFirstChild) DestroySoundChildren(node);
    WaitSoundRequest(PostSoundRequest(node, kSoundReqStop, 0));
    // A thread that has ended will not stop it; its release did.
    while (ChannelState(node) != kSoundIdle && SoundThreadRunning()) AwaitSoundPass();
    // Taken only after the waits, because ChannelState needs this lock too. Unlinking, dropping
    // requests and freeing then happen in one hold, and the payload goes before the node through
    // which it is reached.
    EngineLockGuard guard(g_globalLock);
    // The parent keeps its children both hashed and in a list; leaving out either removal would
    // keep a path to freed memory.
    if (ObjectNode* parent = node->mParent) {
        RemoveChildHashed(parent, node);
        RemoveChildFromList(parent, node);
        node->mParent = nullptr;
    }
    // No ring slot may reach the node once it is gone.
    ForgetSoundRequestsFor(node);
    ReleaseSoundPayload(node);
    DestroyNodeStorage(node);
}

void DestroySoundChildren(ObjectNode* group) {
    if (!group) return;
    ObjectNode* child;
    {
        EngineLockGuard guard(g_globalLock);
        child = group->mFirstChild;
    }
    while (child) {
        if (child->mIsGroup) DestroySoundChildren(child);
        ObjectNode* next;
        {
            EngineLockGuard guard(g_globalLock);
            // The sibling link must be read now, since it goes away with the child. The lock is
            // let go again before DestroySoundNode, which waits for the channel to fall idle.
            next = child->mNext;
        }
        DestroySoundNode(child);
        child = next;
    }
}

void DestroySoundGroup(ObjectNode* group) {
    DestroySoundChildren(group);
    DestroySoundNode(group);
}

int StartRootSoundChannel() {
    ObjectNode* root;
    {
        // The node, its channel and the first fields are set up in one hold of the lock, so no
        // other holder sees a half-filled "ROOT". The requests are posted after it is released.
        EngineLockGuard guard(g_globalLock);
        root = CreateNode(g_soundRoot, "ROOT", 0, ROOT_SOUND_PRIORITY);
        SoundChannel* c = root ? CreateSoundChannel(root) : nullptr;
        if (!c) return -1;
        // Two bytes: the space and its terminator, the same text the load request carries.
        std::memcpy(c->mPath, " ", 2);
        c->mFormat = kSoundFormatWave;
    }
    // Volume and load are posted ahead of play, so the order of these three calls matters. Volume
    // 2 of 256 is below one percent.
    PostSoundRequest(root, kSoundReqSetVolume, 2);
    PostSoundRequestText(root, kSoundReqLoad, " ");
    PostSoundRequest(root, kSoundReqPlay, 0);
    return 0;
}

void ReleaseSoundPayload(ObjectNode* node) {
    if (!node || !node->mPayload) return;
    auto* c = static_cast<SoundChannel*>(node->mPayload);
    ReleaseSoundChannel(c);
    FreeBlock(c);
    // With the pointer cleared a second call does nothing, and SoundChannelOf gives null.
    node->mPayload = nullptr;
}

void InstallSoundTreeHooks() {
    g_createSoundChannel = CreateChannelPayload;
    g_releaseSoundPayload = ReleaseSoundPayload;
}

namespace {
// Initialising this constant runs the installation at program start. The comma expression is there
// because the call itself returns nothing.
const bool kHooksInstalled = (InstallSoundTreeHooks(), true);
}  // namespace
