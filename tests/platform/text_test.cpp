#include <gtest/gtest.h>

#include <iconv.h>

#include <string>

#include "platform/text.h"

namespace {

// Converts with iconv directly, as an outside reference.
std::string IconvReference(const char* to, const char* from, const std::string& in) {
    iconv_t cd = iconv_open(to, from);
    EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char* dst = out.data();
    size_t dstLeft = out.size();
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    EXPECT_NE(rc, static_cast<size_t>(-1));
    iconv_close(cd);
    out.resize(out.size() - dstLeft);
    return out;
}

}  // namespace

TEST(Cp932, RoundTripMatchesIconvAndKeepsBackslash) {
    const std::string samples[] = {
        "bg\\title.png",
        "\x95\x5C\\\x83\x5C",                 // two characters whose second byte is 0x5C, then a backslash
        "\x82\xB1\x82\xF1\x82\xC9\x82\xBF\x82\xCD",
        "\xB1\xB2\xB3 half-width",
        "~\\",                                  // stays tilde and backslash, not overline and yen
        "\x81\x60\x81\x5F",                     // wave dash and backslash-like full-width forms
        "\x87\x40\xFA\x40",                     // NEC and IBM extensions
    };
    for (const std::string& cp : samples) {
        std::string utf8 = plat::Cp932ToUtf8(cp);
        EXPECT_EQ(utf8, IconvReference("UTF-8", "CP932", cp));
        EXPECT_EQ(plat::Utf8ToCp932(utf8), IconvReference("CP932", "UTF-8", utf8));
        EXPECT_EQ(plat::Utf8ToCp932(utf8), cp);
    }
    EXPECT_EQ(plat::Cp932ToUtf8("\x95\x5C"), "\xE8\xA1\xA8");  // U+8868
    EXPECT_EQ(plat::Cp932ToUtf8("\\"), "\\");
}

TEST(Cp932, BadInputIsReplacedAndReported) {
    std::string out;
    EXPECT_FALSE(plat::Cp932ToUtf8("a\x81", out));  // lead byte without its second byte
    EXPECT_EQ(out, "a?");
    EXPECT_FALSE(plat::Utf8ToCp932("x\xC3\xA9y", out));  // e-acute has no CP932 form: one replacement
    EXPECT_EQ(out, "x?y");
    EXPECT_FALSE(plat::Utf8ToCp932("\xFF", out));
    EXPECT_EQ(out, "?");
    EXPECT_TRUE(plat::Utf8ToCp932("", out));
    EXPECT_EQ(out, "");
}
