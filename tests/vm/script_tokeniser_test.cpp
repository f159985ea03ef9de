// The script text tokeniser and the text lengths, on variables of an
// assembled set.
#include <string>
#include <utility>
#include <vector>

#include "flow_fixture.h"
#include "support/report_state.h"
#include "vm/save_data.h"
#include "vm/script_tokeniser.h"

using scriptfiles::FlowTest;

namespace {

using Tokens = std::vector<std::pair<std::string, int64_t>>;

class TokeniserTest : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        mSet = Start(
            ".var string tok[24]\n.var int code[24]\n.var int flag\n.var real rflag\n"
            ".var string short_tok[2]\n.var real rcode[24]\n"
            ".var string texts[5]\n.var int lengths[6] = -1\n*SYSTEM_START\n");
    }
    int64_t Ref(const char* name, uint32_t first = 0) const {
        return (static_cast<int64_t>(mSet.varIds.at(name)) << 32) | first;
    }
    // Tokenises one line and reads back the tokens it reported.
    Tokens Line(const std::string& text, int64_t* count = nullptr, const char* codes = "code") {
        const int64_t n = TokenizeScriptLine(text.c_str(), Ref("tok"), Ref(codes), Ref("flag"));
        if (count) *count = n;
        Tokens out;
        for (int64_t k = 0; k < n && k < 24; ++k) out.emplace_back(Text(mSet, "tok", k), Var(mSet, codes, k));
        return out;
    }
    tkasm::AssembleResult mSet;
};

TEST_F(TokeniserTest, LinesIntoTokens) {
    struct Case {
        const char* text;
        Tokens tokens;
    };
    const Case cases[] = {
        {"a+=1;\r", {{"a", 32}, {"+=", 12}, {"1", 32}, {"\r", 16}}},
        {"a+=1", {{"a", 32}, {"+=", 12}}},  // a word open at the end is lost
        {"x // note", {{"x", 32}, {"\r", 0}}},
        {"x//\r", {{"x//", 32}, {"\r", 16}}},  // "/" goes on a word
        {"#=1\r", {{"#", 57}, {"1", 32}, {"\r", 16}}},
        {"-=\r", {{"-", 32}, {"=", 16}, {"\r", 16}}},
        {"a-b -5\r", {{"a", 32}, {"-b", 32}, {"-5", 32}, {"\r", 16}}},
        {"f(a, \"s t\")\r", {{"f", 32}, {"(", 52}, {"a", 32}, {",", 54}, {"\"s t\"", 31}, {")", 53}, {"\r", 16}}},
        {"\"open\r", {{"\"open\r", 31}}},  // a string ends at a CR
        {"\"open", {}},
        {"\\@$#\r", {{"\\", 51}, {"@", 55}, {"$", 56}, {"#", 57}, {"\r", 16}}},
        {"i++ *= /= ;;=\r", {{"i", 32}, {"++", 11}, {"*=", 14}, {"/=", 15}, {"=", 16}, {"\r", 16}}},
        {"\t\t a \t b\r", {{"a", 32}, {"b", 32}, {"\r", 16}}},
        {"dir/file.ext_2+\r", {{"dir/file.ext_2", 32}, {"+", 16}, {"\r", 16}}},
        // Delimiters at the ends and empty fields.
        {",a,\r", {{",", 54}, {"a", 32}, {",", 54}, {"\r", 16}}},
        {"f(,)\r", {{"f", 32}, {"(", 52}, {",", 54}, {")", 53}, {"\r", 16}}},
        {"", {}},
        {";", {}},
        // Double-byte characters: "あ" and "表" (second byte 0x5C, not a "\").
        {"\x82\xa0/x \x95\x5c\r", {{"\x82\xa0/x", 32}, {"\x95\x5c", 32}, {"\r", 16}}},
        {"x\x95\x5c\x95\x5c(\r", {{"x\x95\x5c\x95\x5c", 32}, {"(", 52}, {"\r", 16}}},
        {"\xa0z\r", {{"\xa0z", 32}, {"\r", 16}}},      // 0xA0 starts a word as one byte
        {"\xc7\xc8\r", {{"\xc7", 16}, {"\xc8", 16}, {"\r", 16}}},
        // A lone lead byte at the end ends the walk.
        {"ab \x82", {{"ab", 32}}},
        {"ab\x82", {}},
        {"\x82", {}},
        // Block comments closed on their line.
        {"/* a */ b\r", {{"b", 32}, {"\r", 16}}},
        {"a /* x\ry */ b\r", {{"a", 32}, {"\r", 0}, {"b", 32}, {"\r", 16}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.text));
        SetVarElementNumber(mSet.varIds.at("flag"), 0, 0);
        int64_t n = -1;
        EXPECT_EQ(Line(c.text, &n), c.tokens);
        EXPECT_EQ(n, static_cast<int64_t>(c.tokens.size()));
        EXPECT_EQ(Var(mSet, "flag"), 0);
        ExpectClean();
    }
}

TEST_F(TokeniserTest, BlockCommentCarriedAcrossLines) {
    EXPECT_EQ(Line("a /* open\r"), (Tokens{{"a", 32}, {"\r", 0}}));
    EXPECT_EQ(Var(mSet, "flag"), 1);
    EXPECT_EQ(Line("still \"inside\r"), (Tokens{{"\r", 0}}));
    EXPECT_EQ(Var(mSet, "flag"), 1);
    int64_t n = -1;
    EXPECT_EQ(Line("end */ d\r", &n), (Tokens{{"d", 32}, {"\r", 16}}));
    EXPECT_EQ(Var(mSet, "flag"), 0);

    // A closed comment's text stands at the next index until a token replaces it.
    EXPECT_EQ(Line("x /* c */", &n), (Tokens{{"x", 32}}));
    EXPECT_EQ(Text(mSet, "tok", 1), "/* c */");
    SetVarElementNumber(mSet.varIds.at("flag"), 0, 1);
    Line("tail */", &n);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(Text(mSet, "tok", 0), "tail */");

    // "/*/" does not close the comment it opens.
    SetVarElementNumber(mSet.varIds.at("flag"), 0, 0);
    EXPECT_EQ(Line("/*/ x\r"), (Tokens{{"\r", 0}}));
    EXPECT_EQ(Var(mSet, "flag"), 1);

    // A comment that closes before a line comment leaves the flag at 0.
    EXPECT_EQ(Line("*/ y // note"), (Tokens{{"y", 32}, {"\r", 0}}));
    EXPECT_EQ(Var(mSet, "flag"), 0);
    ExpectClean();
}

TEST_F(TokeniserTest, StoresThroughElementReferences) {
    // Offsets in the low 32 bits; a real array takes codes and the flag as reals.
    const int64_t n = TokenizeScriptLine("p q r\r", Ref("tok", 20), Ref("rcode", 1), Ref("rflag"));
    EXPECT_EQ(n, 4);
    EXPECT_EQ(Text(mSet, "tok", 20), "p");
    EXPECT_EQ(Text(mSet, "tok", 23), "\r");
    EXPECT_DOUBLE_EQ(Real(mSet, "rcode", 1), 32.0);
    EXPECT_DOUBLE_EQ(Real(mSet, "rcode", 4), 16.0);
    EXPECT_DOUBLE_EQ(Real(mSet, "rcode", 0), 0.0);
    // Tokens beyond the arrays are counted but not stored.
    EXPECT_EQ(TokenizeScriptLine("a b c\r", Ref("short_tok"), Ref("code"), Ref("flag")), 4);
    EXPECT_EQ(Text(mSet, "short_tok", 1), "b");
    ExpectClean();
}

TEST_F(TokeniserTest, WrongVariableTypesAreFatal) {
    TokenizeScriptLine("a b\r", Ref("tok"), Ref("texts"), Ref("flag"));
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(LastErrorCode(), 101140);
    support::ResetReports();
    TokenizeScriptLine("a b\r", Ref("code"), Ref("code"), Ref("flag"));
    EXPECT_EQ(LastErrorCode(), 101140);
    support::ResetReports();
    TokenizeScriptLine("a\r", Ref("tok"), Ref("code"), Ref("texts"));
    EXPECT_EQ(LastErrorCode(), 101140);
}

TEST_F(TokeniserTest, TextLengths) {
    const uint32_t texts = mSet.varIds.at("texts");
    struct Case {
        std::vector<std::string> texts;
        uint32_t first;
        int64_t result;
        std::vector<int64_t> lengths;  // all six, -1 untouched
    };
    const Case cases[] = {
        {{"abc", "hello", "", "x", ""}, 0, 2, {3, 5, 0, -1, -1, -1}},
        {{"", "a", "", "", ""}, 0, 0, {0, -1, -1, -1, -1, -1}},
        // No empty text before the end of the array: the walk stops there.
        {{"a", "bb", "ccc", "dddd", "e"}, 0, 5, {1, 2, 3, 4, 1, -1}},
        {{"a", "bb", "ccc", "dddd", "e"}, 3, 2, {4, 1, -1, -1, -1, -1}},
        {{"a", "bb", "ccc", "dddd", "e"}, 5, 0, {-1, -1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.first);
        for (int64_t k = 0; k < 5; ++k) SetVarElementString(texts, k, c.texts[k].c_str());
        for (int64_t k = 0; k < 6; ++k) SetVarElementNumber(mSet.varIds.at("lengths"), k, -1);
        EXPECT_EQ(StoreTextLengths(Ref("texts", c.first), Ref("lengths")), c.result);
        for (int64_t k = 0; k < 6; ++k) EXPECT_EQ(Var(mSet, "lengths", k), c.lengths[k]) << k;
    }
    ExpectClean();
}

}  // namespace
