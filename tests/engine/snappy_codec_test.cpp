// The Snappy entry points with the companion library's result codes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/codecs/snappy_codec.h"

namespace {

// Packs a repetitive text of 2000 pieces and unpacks it again, then hands the same functions too
// little room, half a stream, bytes with no readable length and a null source, and expects a
// result code for each. Lengths go in as room and come back as bytes used, so the stream made
// first feeds the later checks. A second test packs nothing at all.
TEST(SnappyCodec, RoundTripAndResultCodes) {
    std::string text;
    for (int i = 0; i < 2000; ++i) text += "variable record " + std::to_string(i % 37) + ";";
    std::vector<char> packed(plat::SnappyCompressedLength(text.size()));
    size_t packedLength = packed.size();
    ASSERT_EQ(plat::SnappyCompress(text.data(), text.size(), packed.data(), &packedLength), plat::kSnappyOk);
    EXPECT_LT(packedLength, text.size());

    size_t length = 0;
    ASSERT_EQ(plat::SnappyUncompressedLength(packed.data(), packedLength, &length), plat::kSnappyOk);
    EXPECT_EQ(length, text.size());
    std::vector<char> out(length);
    size_t room = out.size();
    ASSERT_EQ(plat::SnappyUncompress(packed.data(), packedLength, out.data(), &room), plat::kSnappyOk);
    EXPECT_EQ(std::string(out.data(), room), text);

    // Too little room: refused before anything is written.
    size_t small = length - 1;
    EXPECT_EQ(plat::SnappyUncompress(packed.data(), packedLength, out.data(), &small), plat::kSnappyBufferTooSmall);
    size_t smallPack = packedLength;  // less than the worst case
    // The packed stream itself would fit in this room, so the call judges room by the worst case
    // and not by the outcome.
    EXPECT_EQ(plat::SnappyCompress(text.data(), text.size(), packed.data(), &smallPack), plat::kSnappyBufferTooSmall);

    // Damaged streams are invalid input, never a crash.
    std::vector<char> damaged(packed.begin(), packed.begin() + packedLength / 2);
    room = out.size();
    EXPECT_EQ(plat::SnappyUncompress(damaged.data(), damaged.size(), out.data(), &room), plat::kSnappyInvalidInput);
    // The length at the head of a stream carries on while a byte's top bit is set, so six such
    // bytes never end it.
    const char garbage[] = {'\xff', '\xff', '\xff', '\xff', '\xff', '\xff'};
    EXPECT_EQ(plat::SnappyUncompressedLength(garbage, sizeof garbage, &length), plat::kSnappyInvalidInput);
    EXPECT_EQ(plat::SnappyUncompress(nullptr, 4, out.data(), &room), plat::kSnappyInvalidInput);
}

TEST(SnappyCodec, EmptyInput) {
    char packed[64];
    size_t packedLength = sizeof packed;
    ASSERT_EQ(plat::SnappyCompress("", 0, packed, &packedLength), plat::kSnappyOk);
    // Starts at 99 so that the zero must come from the call.
    size_t length = 99;
    ASSERT_EQ(plat::SnappyUncompressedLength(packed, packedLength, &length), plat::kSnappyOk);
    EXPECT_EQ(length, 0u);
}

}  // namespace
