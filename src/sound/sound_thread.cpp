// The sound thread, its start with a watchdog over the device set-up, the
// request ring and the pass loop.
#include "sound/sound_thread.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "core/clock_pause.h"
#include "core/engine_config.h"
#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/locks.h"
#include "core/object_tree.h"
#include "core/sjis_literal.h"
#include "core/thread_start.h"
#include "platform/audio.h"
#include "platform/host.h"
#include "platform/sync.h"
#include "sound/sound_tree.h"

uint8_t g_directSound = 0;
uint8_t g_directSoundTried = 0;
std::atomic<uint8_t> g_soundThreadState{kThreadNeverStarted};
uint8_t g_soundPaused = 0;

ObjectNode* g_soundReqNode[kSoundRingSlots];
uint8_t g_soundReqCode[kSoundRingSlots];
char g_soundReqText[kSoundRingSlots][kSoundRequestTextBytes];
int32_t g_soundReqValue[kSoundRingSlots];
std::atomic<uint32_t> g_soundReqDone[kSoundRingSlots];
int32_t g_soundReqRead = 0;
int32_t g_soundReqWrite = 0;

SoundRequestHandler g_soundHandlers[kSoundRequestCodes];

namespace {

constexpr uint32_t kWatchdogMs = 3000;

// By request code.
constexpr SoundRequestHandler kSoundHandlers[kSoundRequestCodes] = {
    /*  0 */ nullptr,
    /*  1 */ DoSoundLoad,
    /*  2 */ DoSoundPlay,
    /*  3 */ DoSoundPause,
    /*  4 */ DoSoundFadeOut,
    /*  5 */ DoSoundSetVolume,
    /*  6 */ DoSoundSetTarget,
    /*  7 */ DoSoundSetPasses,
    /*  8 */ DoSoundSetEnd,
    /*  9 */ DoSoundSetStart,
    /* 10 */ DoSoundSetLoopStart,
    /* 11 */ DoSoundSetPan,
    /* 12 */ DoSoundSetFrequency,
    /* 13 */ DoSoundNothing,
    /* 14 */ DoSoundStop,
};

// The device set-up's messages: one per result, by sound mode 1 and 2.
struct DeviceErrorText {
    plat::AudioOpenResult result;
    const char8_t* mode1;
    const char8_t* mode2;  // null: as for mode 1
};
constexpr DeviceErrorText kDeviceErrorTexts[] = {
    {plat::AudioOpenResult::Allocated,
     u8"サウンドリソースが使用中でした。他の音楽プレーヤー等、起動、常駐しているソフトがあれば終了させてください。", nullptr},
    {plat::AudioOpenResult::NoDriver,
     u8"サウンド機能が無効になっています。アプリケーション終了までサウンドは出力されません。",
     u8"利用可能なサウンドドライバが存在しませんでした。起動にはサウンド機能が正常に動作している必要があります。"},
    {plat::AudioOpenResult::OutOfMemory, u8"メモリ不足です。", nullptr},
    {plat::AudioOpenResult::InvalidArg, u8"無効なパラメータです。", nullptr},
    {plat::AudioOpenResult::NoAggregation, u8"このオブジェクトは集合体をサポートしません。", nullptr},
};

// Ends the wait between passes early: a posted request is taken at once
// (its poster mostly waits for it), and at shutdown the quit is seen at once.
plat::Event g_soundWake;
// Set by the thread once the device set-up has returned, whatever the mode.
std::atomic<bool> g_pastSetUp{false};

// Under the virtual clock the thread runs a pass only when one is asked for:
// after each step of the clock and while a thread waits on it. So what the
// passes do falls at the same clock readings in every run. Each ask takes a
// ticket; a pass that begins after the ask serves it.
std::mutex g_passLock;
std::condition_variable g_passAsked;
std::condition_variable g_passRan;
uint64_t g_passesAsked = 0;  // under g_passLock
uint64_t g_passesRun = 0;
constexpr auto kPassWaitLimit = std::chrono::milliseconds(20);

// After everything the thread uses: at exit it is joined before they go,
// since its last steps (the ended state, the last notification) may still
// run while the process ends.
plat::Thread g_soundThread;

// exit() from anywhere but the shutdown (a library giving up, an error path
// that ends the process) runs the static destructors while the thread
// may be in a pass over the mixer's buffers. Registered once the thread has
// started, this runs before them: the thread is told to end and joined. One
// that does not end in time (stuck on a lock the exiting thread holds) is let go,
// so the exit does not hang on it.
constexpr auto kExitStopLimit = std::chrono::seconds(2);

void StopSoundThreadAtExit() {
    if (!g_soundThread.Running() || g_soundThread.IsCurrent()) return;
    SetQuitFlag();
    const auto limit = std::chrono::steady_clock::now() + kExitStopLimit;
    while (g_soundThreadState.load() != kSoundThreadEnded && std::chrono::steady_clock::now() < limit) {
        WakeSoundThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (g_soundThreadState.load() == kSoundThreadEnded && g_pastSetUp.load()) {
        g_soundThread.Join();
    } else {
        g_soundThread.Detach();
    }
}

bool RequestsPending() {
    EngineLockGuard guard(g_globalLock);
    return g_soundReqRead != g_soundReqWrite;
}

// Waits for the time of the next pass; false when there is none to run yet.
// `serves` is the last ticket the pass will serve.
bool WaitForPassTime(uint64_t& serves) {
    if (!plat::IsVirtualClock()) {
        g_soundWake.Wait(RequestsPending() ? 3 : 20);
        std::lock_guard<std::mutex> lock(g_passLock);
        serves = g_passesAsked;
        return true;
    }
    std::unique_lock<std::mutex> lock(g_passLock);
    // Bounded, so the quit flag is seen however it was set.
    g_passAsked.wait_for(lock, kPassWaitLimit, [] { return g_passesAsked != g_passesRun || QuitRequested(); });
    serves = g_passesAsked;
    return serves != g_passesRun || QuitRequested();
}

void NotePassRun(uint64_t served) {
    {
        std::lock_guard<std::mutex> lock(g_passLock);
        if (served > g_passesRun) g_passesRun = served;
    }
    g_passRan.notify_all();
}

int PostRequest(ObjectNode* node, uint8_t code, int32_t value, const char* text) {
    if (text) {
        size_t length = strnlen(text, kSoundRequestTextBytes);
        if (length >= kSoundRequestTextBytes) {
            std::string cut(text, core::CharBoundaryBefore(text, kMaxPathBytes));
            ReportError(100230, 0, cut.c_str());
            return -1;
        }
    }
    bool reported = false;
    for (;;) {
        bool running;
        {
            EngineLockGuard guard(g_globalLock);
            const int32_t slot = g_soundReqWrite;
            const int32_t next = (slot + 1) % kSoundRingSlots;
            if (next != g_soundReqRead) {
                g_soundReqNode[slot] = node;
                g_soundReqCode[slot] = code;
                g_soundReqValue[slot] = value;
                if (text) {
                    std::memcpy(g_soundReqText[slot], text, std::strlen(text) + 1);
                } else {
                    g_soundReqText[slot][0] = '\0';
                }
                g_soundReqDone[slot] = 0;
                g_soundReqWrite = next;
                g_soundWake.Set();
                return slot;
            }
            running = SoundThreadRunning();
        }
        // Full: said once, outside the lock, then wait for the thread to make
        // room. Without a thread nothing would, so the request is refused.
        if (!reported) {
            ReportErrorCode(110200, 0);
            reported = true;
        }
        if (!running) return -1;
        AwaitSoundPass();
    }
}

void PauseWholeTree(int flag) {
    g_soundPaused = uint8_t(flag);
    if (g_soundRoot) PauseSoundTree(g_soundRoot->mFirstChild, flag);
}

void ReleaseTree(ObjectNode* first) {
    for (ObjectNode* n = first; n; n = n->mNext) {
        ReleaseSoundChannel(static_cast<SoundChannel*>(n->mPayload));
        if (n->mIsGroup) ReleaseTree(n->mFirstChild);
    }
}

}  // namespace

void FollowInactivePause() {
    const uint8_t inactivePaused = g_inactivePaused.load();
    if (g_runInBackground) {
        if (inactivePaused == 1 && g_soundPaused == 0) {
            PauseWholeTree(1);
        } else if (inactivePaused == 0 && g_soundPaused == 1) {
            PauseWholeTree(0);
        }
        return;
    }
    const int active = g_mainWindowActiveSeen.load();
    if (inactivePaused == 1 || (active == 0 && g_soundPaused == 0)) {
        PauseWholeTree(1);
    } else if (inactivePaused == 0 && active == 1 && g_soundPaused == 1) {
        PauseWholeTree(0);
    }
}

const char* SoundDeviceErrorText(plat::AudioOpenResult result, uint8_t mode) {
    for (const DeviceErrorText& e : kDeviceErrorTexts) {
        if (e.result == result) return Sj(mode == 2 && e.mode2 ? e.mode2 : e.mode1);
    }
    return nullptr;
}

bool SoundThreadRunning() { return g_soundThreadState.load() == kThreadRunning; }

void WakeSoundThread() {
    g_soundWake.Set();
    // Under the virtual clock the thread waits for an ask instead; taking the
    // lock first means a waiter between its check and its wait is not missed.
    { std::lock_guard<std::mutex> lock(g_passLock); }
    g_passAsked.notify_all();
}

void InitSoundRequests() {
    EngineLockGuard guard(g_globalLock);
    for (int i = 0; i < kSoundRingSlots; ++i) {
        g_soundReqNode[i] = nullptr;
        g_soundReqCode[i] = 0;
        g_soundReqText[i][0] = '\0';
        g_soundReqValue[i] = 0;
        g_soundReqDone[i] = 1;
    }
    g_soundReqRead = 0;
    g_soundReqWrite = 0;
    for (int code = 0; code < kSoundRequestCodes; ++code) g_soundHandlers[code] = kSoundHandlers[code];
}

int PostSoundRequest(ObjectNode* node, uint8_t code, int32_t value) { return PostRequest(node, code, value, nullptr); }

int PostSoundRequestText(ObjectNode* node, uint8_t code, const char* text) {
    return PostRequest(node, code, 0, text ? text : "");
}

void WaitSoundRequest(int slot) {
    if (slot < 0 || slot >= kSoundRingSlots) return;
    while (g_soundReqDone[slot].load() != 1) {
        // A thread that has ended (or never ran) will not set it.
        if (!SoundThreadRunning()) return;
        AwaitSoundPass();
    }
}

void RunSoundRequests() {
    while (g_soundReqRead != g_soundReqWrite) {
        const int32_t slot = g_soundReqRead;
        const uint8_t code = g_soundReqCode[slot];
        if (g_soundReqNode[slot] && code < kSoundRequestCodes && g_soundHandlers[code]) {
            g_soundHandlers[code](slot);
        }
        g_soundReqDone[slot] = 1;
        g_soundReqRead = (slot + 1) % kSoundRingSlots;
    }
}

void ForgetSoundRequestsFor(const ObjectNode* node) {
    for (int32_t slot = g_soundReqRead; slot != g_soundReqWrite; slot = (slot + 1) % kSoundRingSlots) {
        if (g_soundReqNode[slot] == node) g_soundReqNode[slot] = nullptr;
    }
}

plat::AudioOpenResult CreateDirectSound() {
    plat::AudioOpenResult r = plat::OpenAudioDevice();
    if (r == plat::AudioOpenResult::Ok) g_directSound = 1;
    return r;
}

void CloseDirectSound() {
    if (!g_soundMode || !g_directSound) return;
    plat::CloseAudioDevice();
    g_directSound = 0;
}

int StartSoundThread() {
    JoinSoundThread();
    g_pastSetUp = false;
    static const bool stopAtExit = std::atexit(StopSoundThreadAtExit) == 0;
    (void)stopAtExit;
    if (!g_soundThread.Start([](const std::atomic<bool>&) { SoundThreadMain(); })) {
        ShowMessageBox(nullptr, Sj(u8"[エラー]\n\nSoundスレッドが作成できませんでした。"));
        return -1;
    }
    return 0;
}

void JoinSoundThread() {
    // A thread still stuck in the device set-up after the watchdog gave up
    // is left to end by itself.
    if (!g_soundThread.Running()) return;
    const uint8_t state = g_soundThreadState.load();
    if (state == kSoundThreadEnded && g_pastSetUp.load()) {
        g_soundThread.Join();
    } else if (state != kThreadRunning) {
        g_soundThread.Detach();
    }
}

int StartSoundEngine() {
    InitSoundRequests();
    {
        EngineLockGuard guard(g_globalLock);
        g_directSoundTried = 0;
        g_soundPaused = 0;
        // An ended state now would read as the watchdog's give-up.
        g_soundThreadState = kThreadNeverStarted;
    }
    // Without its thread there is nothing to wait for: the message is shown.
    if (StartSoundThread() != 0) return -1;
    const uint32_t t0 = plat::TimeMs();
    for (uint32_t round = 0;; ++round) {
        uint8_t state, tried;
        {
            EngineLockGuard guard(g_globalLock);
            state = g_soundThreadState.load();
            tried = g_directSoundTried;
        }
        if (state == kThreadRunning) {
            if (g_soundMode && StartRootSoundChannel() < 0) return -1;
            return 0;
        }
        if (!tried && plat::TimeMs() - t0 >= kWatchdogMs) {
            ShowMessageBox("", Sj(u8"DirectSoundの初期化でフリーズを検出しました。\r\n強制的に終了します。"));
            {
                EngineLockGuard guard(g_globalLock);
                g_soundThreadState = kSoundThreadEnded;
            }
            // It may never come back; nobody waits for it, not even at exit.
            g_soundThread.Detach();
            DebugTrace("sound", "  Prg.08-03b TimeOut.");
            return -1;
        }
        SleepBetweenPolls(round);
    }
}

void SoundThreadMain() {
    if (g_soundMode) {
        plat::AudioOpenResult r = CreateDirectSound();
        const uint8_t mode = g_soundMode;
        {
            EngineLockGuard guard(g_globalLock);
            g_directSoundTried = 1;
        }
        if (r == plat::AudioOpenResult::Ok) {
            g_soundMode = 1;
        } else {
            if (mode == 1 || mode == 2) {
                if (r == plat::AudioOpenResult::Refused) {
                    ReportErrorCode(110010, 0);
                } else if (const char* text = SoundDeviceErrorText(r, mode)) {
                    ShowMessageBox(Sj(u8"サウンド初期化エラー"), text);
                }
            }
            g_soundMode = 0;
        }
    }
    g_pastSetUp = true;
    {
        EngineLockGuard guard(g_globalLock);
        // The watchdog gave up on this thread: start-up has ended already.
        if (g_soundThreadState.load() == kSoundThreadEnded) {
            if (g_directSound) {
                plat::CloseAudioDevice();
                g_directSound = 0;
            }
            return;
        }
        g_soundThreadState = kThreadRunning;
    }
    SoundThreadLoop();
    ReleaseAllSound();
    CloseDirectSound();
    // Whoever waits for a pass sees that none will come. Said before the
    // state changes: once it has, the process may be ending.
    g_passRan.notify_all();
    EngineLockGuard guard(g_globalLock);
    g_soundThreadState = kSoundThreadEnded;
}

void SoundThreadLoop() {
    for (;;) {
        uint64_t serves = 0;
        if (!WaitForPassTime(serves)) continue;
        {
            EngineLockGuard guard(g_globalLock);
            if (g_soundRoot) {
                FollowInactivePause();
                RunSoundRequests();
                UpdateSoundFades();
                if (TrackSoundPositions() >= 0) RefillSoundBuffers();
            }
        }
        NotePassRun(serves);
        if (QuitRequested()) break;
    }
}

void AwaitSoundPass() {
    if (!plat::IsVirtualClock()) {
        // Until the next pass has ended, which is what a waiter looks for,
        // and never longer than the millisecond of a plain poll.
        std::unique_lock<std::mutex> lock(g_passLock);
        g_passRan.wait_for(lock, std::chrono::milliseconds(1));
        return;
    }
    std::unique_lock<std::mutex> lock(g_passLock);
    const uint64_t ticket = ++g_passesAsked;
    g_passAsked.notify_one();
    while (g_passesRun < ticket && SoundThreadRunning()) g_passRan.wait_for(lock, kPassWaitLimit);
}

void StepVirtualClockWithSound(uint32_t ms) {
    if (!SoundThreadRunning()) {
        plat::AdvanceVirtualClock(ms);
        return;
    }
    // What this frame asked of the sound thread happens at the frame's time,
    // then the thread plays the time that passes.
    if (RequestsPending()) AwaitSoundPass();
    plat::AdvanceVirtualClock(ms);
    AwaitSoundPass();
}

void ReleaseAllSound() {
    {
        EngineLockGuard guard(g_globalLock);
        // The last pass left every playing channel near silent: a device
        // that is heard gets the time to play that before the buffers go.
        // One that discards its output has nothing to wait for.
        if (plat::AudioOutputHeard()) plat::SleepMs(20);
    }
    // The frame thread may still unlink nodes while it winds down.
    EngineLockGuard guard(g_globalLock);
    if (g_soundRoot) ReleaseTree(g_soundRoot->mFirstChild);
}
