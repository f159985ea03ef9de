#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/format.h"

namespace {

template <class... Args>
std::string Fmt(size_t capacity, const char* format, const Args&... args) {
    std::string buffer(capacity, '\x7f');
    size_t n = core::Format(buffer.data(), capacity, format, args...);
    EXPECT_EQ(std::strlen(buffer.c_str()), n);
    return std::string(buffer.c_str());
}

}  // namespace

TEST(Format, Conversions) {
    struct Case {
        std::string got, want;
    } cases[] = {
        {Fmt(64, "%d/%5d/%-4d|", 42, -7, 3), "42/   -7/3   |"},
        {Fmt(64, "%s and %s", "a", std::string("b")), "a and b"},
        {Fmt(64, "%02d:%02d", 5, 30), "05:30"},
        {Fmt(64, "%x %X %08x", 255, 255u, 0xABCu), "ff FF 00000abc"},
        {Fmt(64, "%u %x", -1, -2), "4294967295 fffffffe"},  // 32-bit patterns of signed ints
        {Fmt(64, "%I64d %lld", int64_t{-5000000000}, int64_t{7}), "-5000000000 7"},
        {Fmt(64, "%.2f %g", 1.5, 0.25), "1.50 0.25"},
        {Fmt(64, "%c%c", 'o', 'k'), "ok"},
        {Fmt(64, "100%%"), "100%"},
        {Fmt(64, "%*d|%.*s|", 4, 1, 2, "abc"), "   1|ab|"},
        {Fmt(64, "%5s|%-3s|", "ab", "c"), "   ab|c  |"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, MissingArgumentsArePrintedAsWritten) {
    EXPECT_EQ(Fmt(64, "[%s] file"), "[%s] file");
    EXPECT_EQ(Fmt(64, "%d and %s", 1), "1 and %s");
    EXPECT_EQ(Fmt(64, "%*d", 3), "%*d");  // the width needs an argument too
    EXPECT_EQ(Fmt(64, "tail %"), "tail %");
    EXPECT_EQ(Fmt(64, "tail %-0"), "tail %-0");
    // A text argument where a number is expected prints 0, never the pointer.
    EXPECT_EQ(Fmt(64, "%d", "text"), "0");
    // A null text prints a marker instead of crashing.
    EXPECT_EQ(Fmt(64, "%s", static_cast<const char*>(nullptr)), "(null)");
}

TEST(Format, NoWritingConversion) {
    int before = 1234;
    EXPECT_EQ(Fmt(64, "a%nb", &before), "a%nb");
    EXPECT_EQ(before, 1234);
    EXPECT_EQ(Fmt(64, "%hn%d", 5), "%hn5");
    EXPECT_EQ(Fmt(64, "%q %k", 1), "%q %k");
}

TEST(Format, ArgumentTextIsNeverAFormat) {
    EXPECT_EQ(Fmt(64, "%s", "%s%d%n"), "%s%d%n");
}

TEST(Format, CutsOnACharacterBoundary) {
    // 7 bytes of room: "ab" + one double-byte character fits, the second would be split.
    EXPECT_EQ(Fmt(8, "ab%s", "\x82\xA0\x82\xA0\x82\xA0"), "ab\x82\xA0\x82\xA0");
    EXPECT_EQ(Fmt(6, "ab%s", "\x82\xA0\x82\xA0\x82\xA0"), "ab\x82\xA0");
    EXPECT_EQ(Fmt(6, "abc\x95\x5C\x95\x5C"), "abc\x95\x5C");
    EXPECT_EQ(Fmt(5, "abc\x95\x5C\x95\x5C"), "abc");
    EXPECT_EQ(Fmt(1, "anything"), "");
    char untouched = 'x';
    EXPECT_EQ(core::Format(&untouched, 0, "abc"), 0u);
    EXPECT_EQ(untouched, 'x');
    // Huge widths and precisions stay inside the buffer.
    std::string wide = Fmt(32, "%9999999d|%.99999f", 1, 1.0);
    EXPECT_LE(wide.size(), 31u);
}

TEST(Format, DoubleByteTextAroundConversions) {
    // 0x5C and '%'-free trail bytes copy through; a half-width katakana
    // before a conversion does not hide it.
    EXPECT_EQ(Fmt(64, "\x95\x5C%d\x83\x41", 3), "\x95\x5C" "3\x83\x41");
    EXPECT_EQ(Fmt(64, "\xB1%d", 9), "\xB1" "9");
}

// Error texts come from game files: a written width or precision of two
// billion must not make the formatter pad for seconds. Each is capped like a
// '*' width, and the output is still cut at the buffer.
TEST(Format, HugeWrittenWidthsAreCapped) {
    const char* formats[] = {"%2147483000d", "%.2147483000d", "%99999999999999999999s", "%-2147483000d|"};
    for (const char* f : formats) {
        std::string out = Fmt(8192, f, 7);
        EXPECT_GE(out.size(), 4096u) << f;
        EXPECT_LE(out.size(), 4097u) << f;
    }
    EXPECT_EQ(Fmt(16, "%2147483000d", 7), std::string(15, ' '));
}
