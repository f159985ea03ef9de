#include <gtest/gtest.h>

#include <random>
#include <string>

#include "core/utilities.h"

TEST(Random, MatchesStdMt19937) {
    SeedRandom(5489);
    std::mt19937 reference(5489);
    EXPECT_EQ(RandomNext32(), 3499211612u);
    reference();
    for (int i = 0; i < 5000; ++i) ASSERT_EQ(RandomNext32(), reference()) << i;
    SeedRandom(0xDEADBEEF);
    std::mt19937 other(0xDEADBEEF);
    for (int i = 0; i < 2000; ++i) ASSERT_EQ(RandomNext32(), other()) << i;
}

TEST(LeadBytes, TableHoldsTheEngineRanges) {
    for (int b = 0; b < 256; ++b) {
        bool lead = (b >= 0x81 && b <= 0x9F) || (b >= 0xA1 && b <= 0xC6) || (b >= 0xC9 && b <= 0xFC);
        EXPECT_EQ(g_leadByteTable[b], lead ? 1 : 0) << std::hex << b;
    }
    // The single bytes among the high ones, named one by one.
    for (int b : {0x80, 0xA0, 0xC7, 0xC8, 0xFD, 0xFE, 0xFF}) EXPECT_EQ(g_leadByteTable[b], 0) << std::hex << b;
}

TEST(LeadBytes, WalkerSteps) {
    struct Case {
        const char* text;
        size_t at;
        size_t length;
    } cases[] = {
        {"a", 0, 1},
        {"", 0, 0},
        {"\xA5\x5C" "x", 0, 2},  // half-width range counts as a lead byte: its 0x5C is no separator
        {"\x83\x41", 0, 2},
        {"\x83", 0, 1},          // a lead byte before the terminator ends the walk without reading past it
        {"\xC7\x5C", 0, 1},
        {"\xFD\x41", 0, 1},
    };
    for (const Case& c : cases) EXPECT_EQ(CharLength(c.text, c.at), c.length) << c.text;
}

TEST(LowerCasePath, KeepsTrailBytesAndStopsAtALoneLeadByte) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"BG\\Title.PNG", "bg\\title.png"},
        {"\x83\x41" "B", "\x83\x41" "b"},           // trail byte 0x41 is not a letter
        {"\xB1" "A" "C", "\xB1" "A" "c"},           // half-width katakana swallows the next byte
        {"X\x83", "x\x83"},                         // lead byte at the end
        {"@[`{Z", "@[`{z"},
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        LowerCasePath(s);
        EXPECT_EQ(s, c.out);
        std::string buffer = c.in;
        LowerCasePath(buffer.data());
        EXPECT_EQ(buffer, c.out);
    }
}

TEST(GetFileNamePart, Table) {
    struct Case {
        const char* path;
        int result;
        const char* name;
    } cases[] = {
        {"c:\\tools\\editor.exe", 1, "editor.exe"},
        {"editor.exe", 0, ""},
        {"c:\\tools\\", 0, ""},
        {"a/b/c.txt", 1, "c.txt"},
        {"dir\\\x95\x5C.exe", 1, "\x95\x5C.exe"},  // 0x5C inside a character is no separator
        {"x\\\x95\x5C", 1, "\x95\x5C"},
        {"\x95\x5C", 0, ""},
        {"x\\\x83", 1, "\x83"},                   // lead byte before the terminator
        {"", 0, ""},
    };
    for (const Case& c : cases) {
        std::string out = "junk";
        EXPECT_EQ(GetFileNamePart(out, c.path), c.result) << c.path;
        EXPECT_EQ(out, c.name) << c.path;
    }
}

TEST(LaunchShellExecute, EmptyFileLaunchesNothing) {
    EXPECT_EQ(LaunchShellExecute("", "", false), -1);
    EXPECT_EQ(LaunchShellExecute("no-such-program-anywhere.exe", "/tkcfg", true), -1);
}

TEST(SplitParameterLine, QuotesGroupWords) {
    auto words = SplitParameterLine(" /a  \"b c\" d\"e f\"");
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0], "/a");
    EXPECT_EQ(words[1], "b c");
    EXPECT_EQ(words[2], "de f");
    EXPECT_TRUE(SplitParameterLine("").empty());
}
