// The frame the main window presents: the output area, the presented size
// and its offset inside it, the buffer the CPU scalers fill, and the window
// modes presentation depends on. The display-mode code sets them.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

extern int32_t g_outputWidth, g_outputHeight;
extern int32_t g_presentWidth, g_presentHeight;
// Written where the engine presents, read by the main thread's input
// snapshot and cursor warps.
extern std::atomic<int32_t> g_presentOffsetX, g_presentOffsetY;
extern uint8_t* g_scaledFrameBuffer;
extern size_t g_scaledFrameBufferBytes;
extern uint8_t g_fullscreen;
extern uint8_t g_maximised;

// The buffer rule for the presented size; 0, or -1 after a fatal report.
int ReallocScaledFrameBuffer();
