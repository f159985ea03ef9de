/*
 * Builds pack files in memory, damages chosen bytes, writes the result as data.tpf and checks what
 * a read through the loaded index returns. A case goes through build, damage, write, LoadPackIndex
 * and Read in that order, because damage made after the write would not reach the disk. Repair
 * from the parity trailer, compressed entries and a false unpacked size are covered this way. The
 * last test compares the checksum routine with zlib and needs no game folder.
 */
#include <zlib.h>

#include <random>

#include "game_folder_fixture.h"

namespace {

class PackRead : public GameFolderTest {
protected:
    static std::string Noise(size_t n, uint32_t seed) {
        // The standard fixes the sequence of mt19937, so a given seed yields the same bytes on
        // each run and platform.
        std::mt19937 rng(seed);
        std::string s(n, 0);
        for (char& c : s) c = static_cast<char>(rng());
        return s;
    }
};

TEST_F(PackRead, RepairFromParityTrailer) {
    const std::string content = Noise(3000, 7);  // three blocks, the last one short
    struct Case {
        const char* label;
        bool trailer;
        std::vector<uint32_t> damagedBlocks;
        std::function<void(packbuild::BuiltPack&)> trailerDamage;
        bool readable;
    };
    // Parity restores one lost block of an entry, so {0} and {2} stay readable and {0, 2} does
    // not. With blocks of 1024 bytes, block 2 holds 3000 - 2048 = 952 bytes. The last three cases
    // damage block 1 too, which makes the read depend on the spoiled trailer.
    const Case cases[] = {
        {"intact", true, {}, nullptr, true},
        {"first block damaged", true, {0}, nullptr, true},
        {"short last block damaged", true, {2}, nullptr, true},
        {"two blocks damaged", true, {0, 2}, nullptr, false},
        {"no trailer", false, {1}, nullptr, false},
        {"parity length not 1024",
         true, {1}, [](packbuild::BuiltPack& p) { core::PutU32(p.bytes.data() + p.entries[0].trailerOffset, 512); },
         false},
        {"wrong block count",
         true, {1}, [](packbuild::BuiltPack& p) { core::PutU32(p.bytes.data() + p.entries[0].trailerOffset + 4, 9); },
         false},
        {"trailer cut off", true, {1}, [](packbuild::BuiltPack& p) { p.bytes.resize(p.entries[0].trailerOffset + 20); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ResetResourceState();
        packbuild::PackOptions options;
        options.repairTrailer = c.trailer;
        packbuild::BuiltPack pack = packbuild::BuildPack({File("big.bin", content)}, options);
        for (uint32_t b : c.damagedBlocks) packbuild::DamageBlock(pack, 0, b, 40);
        if (c.trailerDamage) c.trailerDamage(pack);
        Write("data.tpf", pack.bytes);
        ASSERT_EQ(LoadPackIndex(), 0);
        auto [r, text] = Read("big.bin");
        if (c.readable) {
            EXPECT_EQ(r, 0);
            EXPECT_TRUE(text == content);
        } else {
            EXPECT_EQ(r, -1 + -1);  // -2 from the pack reader
            EXPECT_EQ(LastErrorCode(), 104100);
            EXPECT_NE(LastErrorMessage().find("PacFile = .\\data.tpf"), std::string::npos);
            EXPECT_NE(LastErrorMessage().find("File = big.bin"), std::string::npos);
        }
    }
}

TEST_F(PackRead, CompressedEntries) {
    const std::string text(5000, 'z');
    const std::string noisy = Noise(2500, 3) + std::string(4000, 'q');
    packbuild::BuiltPack pack =
        packbuild::BuildPack({File("plain.txt", text, true), File("noisy.bin", noisy, true)});
    packbuild::DamageBlock(pack, 1, 0, 16);  // packed bytes fail to inflate, then get repaired
    Write("data.tpf", pack.bytes);
    ASSERT_EQ(LoadPackIndex(), 0);
    EXPECT_TRUE(Read("plain.txt").second == text);
    auto [r, got] = Read("noisy.bin");
    EXPECT_EQ(r, 0);
    EXPECT_TRUE(got == noisy);
}

// The unpacked size in the index must be what the stream yields.
TEST_F(PackRead, InflatedLengthMustMatch) {
    struct Case {
        const char* label;
        int64_t sizeDelta;
        int error;
    };
    const Case cases[] = {{"stream yields less", +10, 104100}, {"stream yields more", -10, 900040}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ResetResourceState();
        packbuild::BuiltPack pack = packbuild::BuildPack({File("a.txt", std::string(300, 'a'), true)});
        // The length byte, the five characters of a.txt and two more bytes come before the
        // unpacked size. With 310 or 290 patched in, the index still loads; the mismatch shows
        // when the 300 bytes are inflated.
        uint8_t* unpacked = pack.bytes.data() + pack.entries[0].lengthBytePos + 1 + 5 + 2;
        core::PutU32(unpacked, static_cast<uint32_t>(300 + c.sizeDelta));
        Write("data.tpf", pack.bytes);
        ASSERT_EQ(LoadPackIndex(), 0);
        EXPECT_EQ(Read("a.txt").first, -2);
        EXPECT_EQ(LastErrorCode(), c.error);
    }
}

TEST(Crc32, MatchesZlib) {
    std::mt19937 rng(11);
    std::vector<uint8_t> data(4099);
    for (uint8_t& b : data) b = static_cast<uint8_t>(rng());
    // Lengths at and next to 4, 8 and 1024 catch mistakes in handling a tail after whole words or
    // blocks.
    for (size_t n : {0, 1, 3, 4, 5, 7, 8, 1023, 1024, 4099}) {
        EXPECT_EQ(Crc32(data.data(), n), crc32(0, data.data(), static_cast<uInt>(n))) << n;
    }
    // The third argument carries on from an earlier checksum: 10 bytes and then 100 must equal one
    // run over 110.
    uint32_t chained = Crc32(data.data() + 10, 100, Crc32(data.data(), 10));
    EXPECT_EQ(chained, crc32(0, data.data(), 110));
    EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
}

}  // namespace
