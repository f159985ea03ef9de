// The name-length permutation of pack indexes and the key of the code files.
#include <array>
#include <utility>

#include "resource/crc32.h"
#include "resource/pack_index.h"

uint8_t g_packNameLengthTable[256];
uint8_t g_codeKey[4] = {0, 0, 0, 0};
std::string g_codeKeyTitle = "TALVEK";

namespace {

// Twelve exchanged pairs; the table is its own inverse.
constexpr std::pair<uint8_t, uint8_t> kLengthSwaps[12] = {
    {3, 250}, {17, 66}, {29, 141}, {40, 7}, {52, 199}, {64, 111},
    {77, 230}, {85, 12}, {98, 173}, {120, 33}, {156, 211}, {188, 95},
};

constexpr std::array<uint8_t, 256> MakeLengthTable() {
    std::array<uint8_t, 256> t{};
    for (int i = 0; i < 256; ++i) t[i] = static_cast<uint8_t>(i);
    for (auto [a, b] : kLengthSwaps) {
        uint8_t x = t[a];
        t[a] = t[b];
        t[b] = x;
    }
    return t;
}
constexpr std::array<uint8_t, 256> kLengthTable = MakeLengthTable();

}  // namespace

uint8_t EncodePackNameLength(size_t length) {
    return static_cast<uint8_t>(255 - kLengthTable[length > 255 ? 255 : length]);
}

size_t DecodePackNameLength(uint8_t encoded) { return kLengthTable[255 - encoded]; }

int InitPackNameTableAndCodeKey() {
    for (int i = 0; i < 256; ++i) g_packNameLengthTable[i] = kLengthTable[i];
    uint32_t crc = Crc32(g_codeKeyTitle.data(), g_codeKeyTitle.size());
    g_codeKey[0] = static_cast<uint8_t>(crc >> 24);
    g_codeKey[1] = static_cast<uint8_t>(crc >> 16);
    g_codeKey[2] = static_cast<uint8_t>(crc >> 8);
    g_codeKey[3] = static_cast<uint8_t>(crc);
    return 0;
}
