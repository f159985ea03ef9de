// The compiled engine configuration ("tkbin\tkcfg.tbn") as the rest of the
// engine reads it. LoadEngineConfig (src/vm/engine_config_load.h) fills these
// at start-up; until then they hold the defaults below.
#pragma once
#include <cstdint>

// Game screen of the main window (start-up copies them into its record).
extern int32_t g_configGameWidth;
extern int32_t g_configGameHeight;
// The main window's visibility byte: shown on the first frame when set.
extern uint8_t g_configWindowVisible;
// Order in which image (8 bytes) and sound (4 bytes) extensions are tried.
extern uint8_t g_imageExtOrder[8];
extern uint8_t g_soundExtOrder[4];
extern int32_t g_engineThreadMode;  // 0 or 1
extern uint8_t g_soundMode;         // 0 off, 1 or 2 on
extern uint8_t g_resizableWindow;
extern uint8_t g_windowCaption;
extern uint8_t g_looseFirstUnpacked;
extern uint8_t g_looseFirstPacked;
// The game title: at most 128 bytes and a terminator; never empty (" ").
extern char g_gameTitle[129];
// g_devMode, the debug switch, is declared in core/errors.h.

// The size of the monitor that holds the main window, for a configuration
// that asks for it (width and height 0). Start-up sets this hook to the
// desktop size it found; while it is null the size is 640 x 480.
using MonitorSizeHook = void (*)(int32_t& width, int32_t& height);
extern MonitorSizeHook g_monitorSizeHook;
