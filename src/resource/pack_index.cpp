// Pack index: placeholder until the pack reader lands.
#include "resource/pack_index.h"

uint8_t g_packedMode = 0;
uint8_t g_packsInExe = 0;
uint8_t g_codeKey[4] = {0, 0, 0, 0};
std::string g_codeKeyTitle = "TALVEK";
uint8_t g_packNameLengthTable[256];
std::vector<std::string> g_packNames;
int32_t g_packCount = 0;
std::string g_updatePackPaths[9];
int32_t g_packEntryCount = 0;
std::vector<uint32_t> g_packEntryHashes;
std::vector<int32_t> g_packEntryPackNo;
std::vector<int32_t> g_packEntryOffsets;
std::vector<uint8_t> g_packEntryTypes;
std::vector<uint32_t> g_packEntryNameStart;
std::vector<char> g_packEntryNames;

int FindInPackIndex(ResourceFile&, std::string_view) { return 0; }
int ReadPackEntry(ResourceFile&, std::string_view) { return -3; }
