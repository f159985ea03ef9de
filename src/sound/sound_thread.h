// The sound thread and its request ring. The frame thread never touches a
// device buffer: it posts requests, and the sound thread drains them, then
// runs the fades, positions and refills, in passes of 3 or 20 ms that hold
// g_globalLock throughout. Under the virtual clock it runs a pass only when
// asked (each step of the clock, each wait on it), so the device plays the
// same samples at the same clock readings in every run.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/types/sound_request.h"
#include "sound/sound_stream.h"

struct ObjectNode;

// 1 while the audio device is open (set up by the sound thread).
extern uint8_t g_directSound;
// 1 once the device set-up has returned (under g_globalLock).
extern uint8_t g_directSoundTried;
// 255 never started, 0 running, 1 ended (kSoundThreadEnded).
extern std::atomic<uint8_t> g_soundThreadState;
// 1 while the whole tree is paused for the inactive window.
extern uint8_t g_soundPaused;

// The ring, under g_globalLock. It is empty when the indices are equal, so it
// holds at most 1023 pending requests.
extern ObjectNode* g_soundReqNode[kSoundRingSlots];
extern uint8_t g_soundReqCode[kSoundRingSlots];
extern char g_soundReqText[kSoundRingSlots][kSoundRequestTextBytes];
extern int32_t g_soundReqValue[kSoundRingSlots];
extern std::atomic<uint32_t> g_soundReqDone[kSoundRingSlots];  // 0 posted, 1 handled
extern int32_t g_soundReqRead;   // advanced by the sound thread only
extern int32_t g_soundReqWrite;  // advanced by posters only

extern SoundRequestHandler g_soundHandlers[kSoundRequestCodes];

// Start-up: 0, or -1 when start-up must end (the message was shown).
int StartSoundEngine();
// Empties the ring and fills the handler table.
void InitSoundRequests();
// 0, or -1 after the thread-start message.
int StartSoundThread();
// Joins a sound thread that has ended (tests and a second start).
void JoinSoundThread();

// The device set-up's result; CloseDirectSound closes an open device.
plat::AudioOpenResult CreateDirectSound();
void CloseDirectSound();

// Posts a request and returns its slot, or -1 when it was refused: a text of
// 256 bytes or more (reported, 100230), or a full ring that no running sound
// thread will drain. A full ring is reported once (110200, not fatal) and
// the poster waits for room with the lock released. Callers must not hold
// g_globalLock, or a full ring could never drain.
int PostSoundRequest(ObjectNode* node, uint8_t code, int32_t value);
int PostSoundRequestText(ObjectNode* node, uint8_t code, const char* text);
// Waits (AwaitSoundPass polls, without the lock) until the slot is handled; returns
// at once for -1 and when no sound thread runs to handle it.
void WaitSoundRequest(int slot);
// One poll of a wait on the sound thread, without the lock: until the end of
// the next pass and at most 1 ms, or under the virtual clock a pass asked
// for and waited for (none when no sound thread runs).
void AwaitSoundPass();
// Moves the virtual clock by `ms` for the frame thread: the requests this
// frame posted are run first, at the frame's time, then the sound thread
// runs one pass over the time that passed; the step returns after it.
void StepVirtualClockWithSound(uint32_t ms);
// On the sound thread, under the lock: handles every pending slot in order.
void RunSoundRequests();
// The slots still pending that name this node forget it, so they are taken
// without effect (under the lock).
void ForgetSoundRequestsFor(const ObjectNode* node);
bool SoundThreadRunning();
// Ends the thread's wait between passes now (shutdown, once the quit flag is set).
void WakeSoundThread();

void SoundThreadMain();
void SoundThreadLoop();
// Under the pass lock: pauses the whole tree while the game window is
// inactive and resumes it when it is active again; with g_runInBackground
// only the clock's inactive pause counts.
void FollowInactivePause();
void ReleaseAllSound();

// The device error messages: caption "サウンド初期化エラー" (CP932), and
// the text for a result and sound mode; null when there is none.
const char* SoundDeviceErrorText(plat::AudioOpenResult result, uint8_t mode);
