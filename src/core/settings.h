// The machine-level settings of "tkcfg.dat", the save folder from "tksfs.dat"
// and the command-line arguments the scripts read.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// --- "tkcfg.dat": 32 little-endian signed words beside the executable --------
constexpr int kSettingsWords = 32;

extern uint8_t g_useVmr9;              // word 0
extern uint8_t g_settingsUnused1;      // word 1, read by nothing
extern uint8_t g_allowSse;             // word 2
extern uint8_t g_allowSse2;            // word 3
extern uint8_t g_maxWorkers;           // word 4: 0 gives a single image worker
extern uint8_t g_settingsUnused5;      // word 5, read by nothing
extern uint8_t g_bestDisplayMode;      // word 6
extern int32_t g_scaleMode;            // word 7: 0 1:1, 1 fit, 2 cover, 3 stretch
extern int32_t g_presentFilter;        // word 8
extern uint8_t g_cpuBilinear;          // word 8
extern uint8_t g_titleDblClickMaximize;  // word 9
extern uint8_t g_settingsSysVar;       // word 10
extern uint8_t g_noHardwareVertexProcessing;  // word 12
extern uint8_t g_textures16Bit;        // word 13
extern int32_t g_textureFormat;        // from word 13
extern uint8_t g_ditherTextures;       // word 14
extern uint8_t g_settingsUnused15;     // word 15, read by nothing
extern uint8_t g_dwmOff;               // word 22
extern int32_t g_scriptSetting;        // word 23, 0-3; scripts read and change it

// Texture formats g_textureFormat takes.
constexpr int32_t kTextureFormatA8R8G8B8 = 21;
constexpr int32_t kTextureFormatA4R4G4B4 = 26;

// Fixed whatever the file holds.
extern int32_t g_tileMaxWidth;
extern int32_t g_tileMaxHeight;
extern int32_t g_samplerMagFilter;
extern int32_t g_samplerMinFilter;
extern int32_t g_samplerMipFilter;
extern int32_t g_mipLevels;
extern uint8_t g_gpuPresent;

// 0, or -1 after showing that "tkcfg.dat" could not be read (start-up ends).
int LoadSettingsFile();
// Applies the 32 words as the loader does; words missing from a short file are 0.
void ApplySettingsWords(const int32_t (&words)[kSettingsWords]);
// Writes g_scriptSetting back as word 23 of "tkcfg.dat" (the script command
// that changes it): reads at most the 32 words, replaces word 23 and writes
// them through a temporary file. 0, or -1 after showing why it failed.
int WriteScriptSettingWord();
// The defaults the program starts with (tests and a second load).
void ResetSettingsToDefaults();

// --- "tksfs.dat" and the save folder -------------------------------------------
extern int32_t g_saveLocation;  // 0 program folder, 1 data folder, 2 documents, 3 documents\My Games
// Engine path (CP932, "\" separators) with a trailing "\"; relative for location 0.
extern std::string g_saveFolder;
// Longest save folder accepted, in bytes (the 260-character path buffers).
constexpr size_t kMaxSaveFolderBytes = 259;
// Reads word 21 of "tksfs.dat" (absent or other values: 0) and builds
// g_saveFolder. A missing special folder or a path too long falls back to
// location 0.
void LoadSaveLocation();
// The save folder for a location with the data and documents folders given
// as host paths (empty when the host has none); "save\" when it cannot be built.
std::string BuildSaveFolder(int32_t location, const std::string& appDataHost, const std::string& documentsHost);

// --- command-line arguments -------------------------------------------------------
constexpr int kMaxCmdLineArgs = 8;
extern int32_t g_cmdLineArgCount;
extern std::string g_cmdLineArgs[kMaxCmdLineArgs + 1];
// args[0] is the program name as typed, the rest the arguments (CP932).
// Keeps the first 8 arguments; unused slots are empty.
void CopyCommandLineArgs(const std::vector<std::string>& args);
