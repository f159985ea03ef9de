// Process-wide state that every subsystem reads: the quit flag and the paths
// of the game. The process entry sets them; everyone else reads.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

// Set by whatever ends the run; never cleared during a run. Threads poll it.
extern std::atomic<uint8_t> g_quitFlag;

// The game's executable path and folder in engine form (CP932, "\"
// separators, lower case). The folder ends with "\".
extern std::string g_exePath;
extern std::string g_exeFolder;
// The same two as true host paths (UTF-8), for opening and for spawning.
extern std::string g_exePathHost;
extern std::string g_exeFolderHost;

inline bool QuitRequested() { return g_quitFlag.load(std::memory_order_relaxed) != 0; }
inline void SetQuitFlag() { g_quitFlag.store(1); }
