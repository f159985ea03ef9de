/*
 * Defines the configuration globals with usable values, so a reader that comes before any load
 * finds a visible 640 by 480 window, sound on and PNG tried first.
 */
#include "core/engine_config.h"

int32_t g_configGameWidth = 640;
int32_t g_configGameHeight = 480;
uint8_t g_configWindowVisible = 1;
// 1 png, 2 bmp, 3 jpg, 4 gif, 5 psb, 6 webp; 1 ogg, 2 wav.
uint8_t g_imageExtOrder[8] = {1, 2, 3, 4, 5, 6, 0, 0};
uint8_t g_soundExtOrder[4] = {1, 2, 0, 0};
int32_t g_engineThreadMode = 0;
uint8_t g_soundMode = 1;
uint8_t g_resizableWindow = 0;
uint8_t g_windowCaption = 1;
uint8_t g_looseFirstUnpacked = 0;
uint8_t g_looseFirstPacked = 0;
char g_gameTitle[129] = " ";
MonitorSizeHook g_monitorSizeHook = nullptr;
