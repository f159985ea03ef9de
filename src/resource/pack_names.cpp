// The name-length permutation of pack indexes and the key of the code files.
#include "resource/crc32.h"
#include "resource/pack_index.h"

uint8_t g_packNameLengthTable[256];
uint8_t g_codeKey[4] = {0, 0, 0, 0};
std::string g_codeKeyTitle = "TALVEK";

// Lengths above 255 are looked up as 255, which keeps the index inside the 256-entry table.
uint8_t EncodePackNameLength(size_t length) {
    return static_cast<uint8_t>(255 - kPackNameLengthPermutation[length > 255 ? 255 : length]);
}

// Splits the title's CRC with the highest byte first: 0x11223344 gives 11 22 33 44. A changed
// g_codeKeyTitle reaches g_codeKey only when this runs again.
int InitPackNameTableAndCodeKey() {
    for (int i = 0; i < 256; ++i) g_packNameLengthTable[i] = kPackNameLengthPermutation[i];
    uint32_t crc = Crc32(g_codeKeyTitle.data(), g_codeKeyTitle.size());
    g_codeKey[0] = static_cast<uint8_t>(crc >> 24);
    g_codeKey[1] = static_cast<uint8_t>(crc >> 16);
    g_codeKey[2] = static_cast<uint8_t>(crc >> 8);
    g_codeKey[3] = static_cast<uint8_t>(crc);
    return 0;
}
