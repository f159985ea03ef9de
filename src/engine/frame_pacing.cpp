/*
 * Measures the time since a moving base, sleeps off what is left of the frame period and tells the
 * caller whether to skip drawing. The frame lock is let go around the wait even when the frame is
 * late, so the main thread still gets a chance to dispatch messages.
 */
#include "engine/frame_pacing.h"

#include "core/engine_config.h"
#include "core/engine_state.h"
#include "engine/engine_thread.h"
#include "engine/subsystem_hooks.h"
#include "platform/host.h"
#include "media/emote_players.h"

namespace {

// On the virtual clock, waiting is what moves time, so each frame lasts
// exactly its period (and the sound thread plays that time before the next).
void PacingSleep(uint32_t ms) {
    if (plat::IsVirtualClock()) {
        g_engineHooks.StepVirtualClock(ms);
    } else {
        plat::SleepMs(ms);
    }
}

// Hands over the time stored by the previous call before storing the new one, so players run one
// frame behind.
void FeedEmotePlayers(uint32_t elapsed) {
    for (int i = 0; i < kEmotePlayerSlots; ++i) {
        if (g_emotePlayers[i] && g_emotePendingMs[i] != 0.0f) {
            g_engineHooks.AdvanceEmotePlayer(g_emotePlayers[i], g_emotePendingMs[i]);
            g_emotePendingMs[i] = 0.0f;
        }
    }
    for (int i = 0; i < kEmotePlayerSlots; ++i) {
        if (g_emotePlayers[i]) g_emotePendingMs[i] = elapsed > 10000 ? 16.0f : static_cast<float>(elapsed);
    }
}

}  // namespace

void SetFrameRate(int32_t framesPerSecond) {
    // The limiter divides by the rate.
    if (framesPerSecond < 1) return;
    g_framesPerSecond = framesPerSecond;
}

uint8_t PaceFrame() {
    int32_t fps = g_framesPerSecond < 1 ? 1 : g_framesPerSecond;
    uint32_t step = static_cast<uint32_t>(65536000 / fps);
    uint32_t now = plat::TimeMs();
    g_frameTime = now;
    // Only the fraction is carried over: at 60 fps the step is 1092266, so from zero the periods
    // run 16, 17, 16, 17 ms.
    g_frameStepAccumulator = (g_frameStepAccumulator & 0xFFFFu) + step;
    uint32_t frame = g_frameStepAccumulator >> 16;
    uint32_t elapsed = now - g_lastFrameBase;
    if (g_engineHooks.EmoteAvailable()) FeedEmotePlayers(elapsed);

    g_frameThreadIdle = 1;
    BeginPacingWait();
    uint8_t result = 0;
    if (elapsed < frame) {
        PacingSleep(frame - elapsed);
        // Moves by the period, not to the time after waking, so an overlong sleep shortens the
        // next wait.
        g_lastFrameBase += frame;
        g_frameTime = plat::TimeMs();
    } else {
        uint32_t late = elapsed - frame;
        if (late >= 250) late = 0;
        // With a 16 ms period, drawing is skipped when 48 to 249 ms late.
        result = (late >= 3 * frame && (g_frameSkipEnabled & 1u)) ? 1 : 0;
        g_frameTime = now + late;
        g_lastFrameBase = now + late;
    }
    EndPacingWait();
    g_frameThreadIdle = 0;
    return result;
}
