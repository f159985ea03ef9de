// The four window records, their host windows and screen images, the paint
// step, and the small window services.
#pragma once
#include <cstdint>
#include <vector>

#include "core/types/window_record.h"
#include "platform/window_host.h"

extern WindowRecord* g_windows[kWindowCount];
extern int32_t g_windowCreated[kWindowCount];  // -1 no host window, 1 created
// The instance name the main window class carries (set by the process entry).
extern char g_instanceName[261];

int AllocWindowRecords();
void FreeWindowRecords();
void ConstructWindowRecord(WindowRecord* record, int index);
int InitWindowRecord(WindowRecord* record, const char* title);
void InitWindowBitmapInfo(WindowRecord* record);
// 1 ok, 0 failure.
int CreateGameWindow(WindowRecord* record, const char* className, const char* windowName);
// 0 ok, 1 failure (reported).
int AllocWindowImage(int index, int width, int height);
// Returns the quit flag.
uint8_t PaintWindowStep(WindowRecord* record);
void BlackenWindow(WindowRecord* record);
void MoveWindowTo(WindowRecord* record, int x, int y);
int FlashGameWindow(WindowRecord* record, uint32_t timeoutMs, uint32_t count);

// The window shape of a layer: runs of pixels other than opaque black
// (0xFF000000), one rectangle per run. False when the layer has no pixels or
// needs more than kMaxRegionRects rectangles.
constexpr int kMaxRegionRects = 1999;
bool BuildRegionFromPixels(const uint8_t* pixels, int width, int height, std::vector<plat::RectI>& rects);
int SetWindowRegionFromLayer(WindowRecord* record, const struct CGRecord* cg);

// Keeps g_monitorRect, g_monitorWidth/Height and g_displayIndex on the
// display that holds the main window.
void TrackMainWindowMonitor(WindowRecord* record);
// The main window's smallest and largest drag sizes in plain windowed mode: a
// quarter of the game's shorter side, and the largest client of the game's
// aspect on its monitor (none in fullscreen or maximised).
void ApplyMainWindowTrackSizes(WindowRecord* record);

// The record of a host window; null when none.
WindowRecord* RecordOfHostWindow(plat::WindowId id);
// A window that has a live host window.
bool WindowAlive(const WindowRecord* record);
// Clears a record's host window after it was destroyed.
void ForgetHostWindow(WindowRecord* record);
