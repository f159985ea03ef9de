// Stored index names against fixed bytes: each name byte is stored as its
// complement XOR 0x6B, and the length byte is 255 minus the length's entry of
// the exchanged-pairs permutation. A mistake shared by the encoder and the
// decoder would pass a round trip; it does not pass these bytes.
#include <cstring>

#include "game_folder_fixture.h"

namespace {

class PackNames : public GameFolderTest {};

struct StoredName {
    const char* label;
    std::string name;
    std::vector<uint8_t> stored;  // length byte, then the name bytes
};

const StoredName kStoredNames[] = {
    // 'a' 0x61: ~0x61 = 0x9E, ^ 0x6B = 0xF5; length 5 is not exchanged.
    {"plain ASCII", "a.txt", {0xFA, 0xF5, 0xBA, 0xE0, 0xEC, 0xE0}},
    // Length 7 is exchanged with 40: 255 - 40 = 0xD7.
    {"exchanged length 7", "bgm.ogg", {0xD7, 0xF6, 0xF3, 0xF9, 0xBA, 0xFB, 0xF3, 0xF3}},
    // Length 12 is exchanged with 85: 255 - 85 = 0xAA; "\" 0x5C -> 0xC8.
    {"exchanged length 12 with a folder", "se\\click.ogg",
     {0xAA, 0xE7, 0xF1, 0xC8, 0xF7, 0xF8, 0xFD, 0xF7, 0xFF, 0xBA, 0xFB, 0xF3, 0xF3}},
    // A double-byte character whose second byte is 0x5C.
    {"Shift-JIS lead byte", "\x95\x5C.txt", {0xF9, 0x01, 0xC8, 0xBA, 0xE0, 0xEC, 0xE0}},
    {"the configuration file", "tkbin\\tkcfg.tbn",
     {0xF0, 0xE0, 0xFF, 0xF6, 0xFD, 0xFA, 0xC8, 0xE0, 0xFF, 0xF7, 0xF2, 0xF3, 0xBA, 0xE0, 0xF6, 0xFA}},
};

// The pack maker writes these bytes, and the engine finds the file when its
// index holds them (written over the maker's own, so a maker fault cannot
// hide an engine fault).
TEST_F(PackNames, StoredBytesFollowTheTransform) {
    for (const StoredName& c : kStoredNames) {
        SCOPED_TRACE(c.label);
        ResetResourceState();
        packbuild::BuiltPack pack = packbuild::BuildPack({File(c.name, "content")});
        ASSERT_EQ(pack.entries.size(), 1u);
        const size_t at = pack.entries[0].lengthBytePos;
        ASSERT_LE(at + c.stored.size(), pack.bytes.size());
        const std::vector<uint8_t> written(pack.bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                           pack.bytes.begin() + static_cast<std::ptrdiff_t>(at + c.stored.size()));
        EXPECT_EQ(written, c.stored);

        std::memcpy(pack.bytes.data() + at, c.stored.data(), c.stored.size());
        Write("data.tpf", pack.bytes);
        ASSERT_EQ(LoadPackIndex(), 0);
        auto [result, text] = Read(c.name);
        EXPECT_EQ(result, 0);
        EXPECT_EQ(text, "content");
        EXPECT_EQ(g_packedMode, c.name == "tkbin\\tkcfg.tbn" ? 1 : 0);
    }
}

// The start-up table is the identity with twelve pairs exchanged, so it is
// its own inverse and decodes what the maker encodes for every length.
TEST_F(PackNames, LengthTableIsTwelveExchangedPairs) {
    ASSERT_EQ(InitPackNameTableAndCodeKey(), 0);
    int moved = 0;
    for (int i = 0; i < 256; ++i) {
        moved += g_packNameLengthTable[i] != i;
        EXPECT_EQ(g_packNameLengthTable[g_packNameLengthTable[i]], i) << i;
        EXPECT_EQ(g_packNameLengthTable[255 - EncodePackNameLength(static_cast<size_t>(i))], i) << i;
    }
    EXPECT_EQ(moved, 24);
}

}  // namespace
