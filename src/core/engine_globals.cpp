/*
 * Gives the quit flag and the four path strings their definitions.
 */
#include "core/engine_globals.h"

std::atomic<uint8_t> g_quitFlag{0};
std::string g_exePath;
std::string g_exeFolder;
std::string g_exePathHost;
std::string g_exeFolderHost;
