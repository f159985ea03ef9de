// State that the process entry, start-up and the frame step (src/engine)
// publish and that lower subsystems read or set: defined here so every
// subsystem can reach it without depending on the engine folder.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/host.h"

// --- process entry --------------------------------------------------------------
// The per-folder single-instance name: the executable's folder with each
// single-byte "\" turned into ":" (the per-game name, g_instanceName, is the
// main window's class name and lives with the window records).
extern std::string g_folderInstanceName;
// Per-user data and documents folders in engine form ("" when the host has none).
extern std::string g_appDataFolder;
extern std::string g_documentsFolder;
// 1 while the message loop runs; cleared when the quit message is taken.
extern std::atomic<uint8_t> g_messageLoopRunning;
// Set by the quit command: the program starts itself again after teardown.
extern std::atomic<uint8_t> g_restartFlag;

// --- start-up -----------------------------------------------------------------
extern uint8_t g_osCode;
extern uint8_t g_processorCount;
extern int32_t g_monitorBitsPerPixel;
extern int32_t g_monitorRefreshRate;  // -1 below 60
extern int32_t g_directXVersion;
extern plat::LocalTime g_startTime;
extern uint8_t g_readOnlyFolder;
// The folder of the game's data in engine form, ending in "\".
extern std::string g_dataFolder;

// --- frame step and pacing ----------------------------------------------------
extern int32_t g_framesPerSecond;
extern uint32_t g_frameSkipEnabled;
extern uint32_t g_frameStepAccumulator;
extern uint32_t g_lastFrameBase;
extern uint32_t g_frameTime;
// Read by tests and tools from other threads while the engine runs.
extern std::atomic<int64_t> g_frameCount;
extern int64_t g_passCount;
extern int64_t g_taskRerun;
extern uint8_t g_skipDraw;
extern uint8_t g_nextSkipDraw;
extern std::atomic<uint8_t> g_firstFrameShown;  // read by the sound thread
extern uint8_t g_composeForce;
extern std::atomic<uint32_t> g_frameThreadIdle;
// 255 never started, 0 running, 9 ended.
extern std::atomic<uint8_t> g_engineThreadState;

// Restarts the current frame period now, so time spent loading does not count
// as lateness; returns the time.
uint32_t StampLoadTime();
