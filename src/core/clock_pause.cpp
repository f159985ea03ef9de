#include "core/clock_pause.h"

#include "core/locks.h"
#include "platform/host.h"

uint32_t g_timerBase[kTimerCount] = {0, 0, 0, 0};
uint32_t g_timerStopTime[kTimerCount] = {0, 0, 0, 0};
uint8_t g_timerPausable[kTimerCount] = {1, 1, 1, 1};
std::atomic<uint8_t> g_scriptPaused{0};
uint32_t g_scriptPauseStart = 0;
std::atomic<uint8_t> g_inactivePaused{0};
uint32_t g_inactivePauseStart = 0;
uint8_t g_runInBackground = 0;
MainWindowActiveHook g_mainWindowActiveHook = nullptr;
std::atomic<int8_t> g_mainWindowActiveSeen{1};

namespace {

// Start of the span in which at least one pause is active.
uint32_t g_pauseSpanStart = 0;

bool AnyPause() { return g_scriptPaused.load() || g_inactivePaused.load(); }

// Called with g_globalLock held, just before a pause flag is set.
void OpenSpan(uint32_t now) {
    if (!AnyPause()) g_pauseSpanStart = now;
}

// Called with g_globalLock held, just after a pause flag was cleared.
void CloseSpan(uint32_t now) {
    if (AnyPause()) return;
    uint32_t paused = now - g_pauseSpanStart;
    for (int k = 0; k < kTimerCount; ++k) {
        if (g_timerPausable[k] == 1) g_timerBase[k] += paused;
    }
    g_pauseSpanStart = 0;
}

}  // namespace

void BeginScriptPause() {
    EngineLockGuard guard(g_globalLock);
    if (g_scriptPaused.load() != 0) return;
    uint32_t now = plat::TimeMs();
    OpenSpan(now);
    g_scriptPaused = 1;
    g_scriptPauseStart = now;
}

void EndScriptPause() {
    EngineLockGuard guard(g_globalLock);
    if (g_scriptPaused.load() != 1) return;
    g_scriptPaused = 0;
    CloseSpan(plat::TimeMs());
    g_scriptPauseStart = 0;
}

void BeginInactivePause() {
    EngineLockGuard guard(g_globalLock);
    if (g_inactivePaused.load() != 0) return;
    uint32_t now = plat::TimeMs();
    OpenSpan(now);
    g_inactivePaused = 1;
    g_inactivePauseStart = now;
}

void EndInactivePause() {
    EngineLockGuard guard(g_globalLock);
    if (g_inactivePaused.load() != 1) return;
    g_inactivePaused = 0;
    CloseSpan(plat::TimeMs());
    g_inactivePauseStart = 0;
}

void UpdateInactivePause() {
    EngineLockGuard guard(g_globalLock);
    const int active = g_mainWindowActiveHook ? g_mainWindowActiveHook() : 1;
    g_mainWindowActiveSeen = int8_t(active);
    if (g_runInBackground) {
        // Running in the background: the pause ends at once and its time is
        // not given back, so the timers jump forward by it.
        if (g_inactivePaused.load()) {
            g_inactivePaused = 0;
            g_inactivePauseStart = 0;
            if (g_scriptPaused.load()) {
                // The script pause keeps running; its span starts over with it.
                g_pauseSpanStart = g_scriptPauseStart;
            } else {
                g_pauseSpanStart = 0;
            }
        }
        return;
    }
    if (active == 0 && g_inactivePaused.load() == 0) {
        BeginInactivePause();
    } else if (active == 1 && g_inactivePaused.load() == 1) {
        EndInactivePause();
    }
}

void ResetTimerBases() {
    EngineLockGuard guard(g_globalLock);
    uint32_t now = plat::TimeMs();
    for (int k = 0; k < kTimerCount; ++k) {
        g_timerBase[k] = now;
        g_timerPausable[k] = 1;
    }
}

void SetTimerRunning(int k, bool running) {
    if (k < 0 || k >= kTimerCount) return;
    EngineLockGuard guard(g_globalLock);
    const uint32_t now = plat::TimeMs();
    if (!running && g_timerPausable[k] == 1) {
        g_timerPausable[k] = 0;
        g_timerStopTime[k] = now;
    } else if (running && g_timerPausable[k] == 0) {
        g_timerPausable[k] = 1;
        g_timerBase[k] += now - g_timerStopTime[k];
        g_timerStopTime[k] = 0;
    }
}

uint32_t TimerElapsed(int k) {
    if (k < 0 || k >= kTimerCount) return 0;
    EngineLockGuard guard(g_globalLock);
    const uint32_t end = g_timerPausable[k] == 1 ? plat::TimeMs() : g_timerStopTime[k];
    return end - g_timerBase[k];
}
