// Weak stand-ins for loader and frame-step definitions that land from other
// branches; the real definitions replace them. Delete when both are on main.
#include <cstdint>

#include "vm/code_file.h"
#include "vm/script_data.h"

// A strong definition elsewhere takes the place of a weak one at link time; without it the
// counters start at 0 and the tables below are zero-filled.
__attribute__((weak)) int64_t g_passCount = 0;
__attribute__((weak)) int64_t g_taskRerun = 0;
__attribute__((weak)) const char* g_cmdNames[kCommandCount];
__attribute__((weak)) uint8_t g_cmdArgCount[kCommandCount];
__attribute__((weak)) const char* const* g_cmdArgNames[kCommandCount];
__attribute__((weak)) const uint8_t* g_cmdArgKinds[kCommandCount];
__attribute__((weak)) const uint8_t* g_cmdArgRules[kCommandCount];
__attribute__((weak)) CommandHandler g_cmdHandlers[kCommandCount];
__attribute__((weak)) uint8_t g_keyMap[256];
__attribute__((weak)) int32_t g_scriptInfoValue = 0;
__attribute__((weak)) int32_t g_scriptFileCount = 0;
__attribute__((weak)) char** g_scriptFileNames = nullptr;
__attribute__((weak)) CodeFileRecord** g_codeFiles = nullptr;
__attribute__((weak)) LabelRecord** g_labels = nullptr;
__attribute__((weak)) int32_t g_labelCount = 0;
// 0 is the failure result: PlaceSystemTask then reports 104060 unless a quit is under way.
__attribute__((weak)) int LoadCodeFile(uint16_t) { return 0; }
__attribute__((weak)) void CodeFilePath(uint16_t, char out[20]) { out[0] = 0; }
// -1 means not found, on which PlaceSystemTask reports 108180 and gives up.
__attribute__((weak)) int32_t FindLabel(const char*, size_t) { return -1; }
