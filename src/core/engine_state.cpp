/*
 * Defines the state shared by start-up, the frame step and the subsystems below them, with the
 * values it holds before start-up runs. The one function restarts frame timing by moving the
 * last-frame base to the current time.
 */
#include "core/engine_state.h"

std::string g_folderInstanceName;
std::string g_appDataFolder;
std::string g_documentsFolder;
std::atomic<uint8_t> g_messageLoopRunning{1};
std::atomic<uint8_t> g_restartFlag{0};

uint8_t g_osCode = 0;
uint8_t g_processorCount = 0;
int32_t g_monitorBitsPerPixel = 0;
int32_t g_monitorRefreshRate = 0;
int32_t g_directXVersion = 0;
plat::LocalTime g_startTime{};
uint8_t g_readOnlyFolder = 0;
std::string g_dataFolder;

int32_t g_framesPerSecond = 60;
uint32_t g_frameSkipEnabled = 1;
uint32_t g_frameStepAccumulator = 0;
uint32_t g_lastFrameBase = 0;
uint32_t g_frameTime = 0;
std::atomic<int64_t> g_frameCount{0};
int64_t g_passCount = 0;
int64_t g_taskRerun = 0;
uint8_t g_skipDraw = 0;
uint8_t g_nextSkipDraw = 0;
std::atomic<uint8_t> g_firstFrameShown{0};
uint8_t g_composeForce = 0;
std::atomic<uint32_t> g_frameThreadIdle{0};
std::atomic<uint8_t> g_engineThreadState{255};

// The caller gets the same time that was stored, not a second clock reading.
uint32_t StampLoadTime() {
    g_lastFrameBase = plat::TimeMs();
    return g_lastFrameBase;
}
