// The text style commands and the message buffer commands through assembled
// scripts run by the scheduler, with the fake font back end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "core/sjis_literal.h"
#include "core/types/task_record.h"
#include "layer/message_text.h"
#include "layer/text_commands.h"
#include "layer/text_fixture.h"
#include "layer/text_slots.h"
#include "platform/host.h"
#include "vm/assign_ops.h"
#include "vm/expression.h"
#include "vm/scheduler.h"
#include "vm/script_files_fixture.h"
#include "vm/system_variables.h"
#include "vm/variables.h"

namespace {

using texttest::FakeFontScope;

// Runs small assembled scripts through the scheduler and checks what the text style, query and
// message commands leave in the slots, the live text state and the script's variables. Start wraps
// a body into a loadable script, Frames then runs it pass by pass, and Var and Text read the
// results by variable name. Commands act on global state, which SetUp prepares and TearDown takes
// down again. The MessageBuffer tests use no script: they call the buffer functions directly on a
// newly created text state.
class TextScript : public scriptfiles::ScriptFilesTest {
protected:
    void SetUp() override {
        ScriptFilesTest::SetUp();
        FillExprOpTable(1);
        FillAssignOpTable();
        ASSERT_TRUE(CreateObjectRoots(64, 48));
        // Time moves only when Frames advances it, so waits in a script don't depend on the
        // machine's speed.
        plat::UseVirtualClock(true, 10000);
        InstallTextHooks();
        // An entry is name, pitch and non-Japanese flag. Scripts count fonts from 1, so font 2 is
        // the Japanese Jp and font 3 its namesake flagged non-Japanese.
        FakeFontScope::List({{"Fixed", 0, 1}, {"Jp", 1, 0}, {"Jp", 1, 1}});
    }
    void TearDown() override {
        // Cleared before the tree is destroyed, so neither global is left pointing at a task of
        // that tree.
        g_curTask = nullptr;
        g_curTaskNode = nullptr;
        plat::UseVirtualClock(false);
        DestroyObjectRoots();
        ResetSysVarSources();
        // The hook table is global and outlives the fixture; an empty function leaves the
        // scheduler something it can still call.
        g_schedulerHooks.clearTextBuffers = [] {};
        ScriptFilesTest::TearDown();
    }
    tkasm::AssembleResult Start(const std::string& body, const std::string& vars = "") {
        // Variables 122 and 123 hold the message text and its codes, which the bodies read as @122
        // and @123. The idle loop keeps the task alive after the body, so it can be visited again
        // in later frames.
        tkasm::AssembleResult r = Serve(".var string @122\n.var string @123\n" + vars + "*SYSTEM_START\n" + body +
                                        "\n*IDLE\nwait frames=1\ngoto IDLE\n");
        // EXPECT rather than ASSERT: a fatal assertion can't return from a function that has a
        // result.
        EXPECT_EQ(LoadScriptData(), 0) << LastErrorMessage();
        return r;
    }
    void Frames(int n) {
        // A fatal script error requests quit; stopping there keeps that error as the last one for
        // the test to read.
        for (int i = 0; i < n && !QuitRequested(); ++i) {
            RunSchedulerPasses(g_taskRoot);
            plat::AdvanceVirtualClock(16);
        }
    }
    // An undeclared name makes at() throw, so a misspelt variable fails the test instead of
    // reading as 0.
    int64_t Var(const tkasm::AssembleResult& r, const std::string& name) { return GetVarElementInt(r.varIds.at(name), 0); }
    std::string Text(const tkasm::AssembleResult& r, const std::string& name) {
        const char* t = PeekVarElementText(r.varIds.at(name), 0);
        // A missing text stays distinct from an empty one, which some tests expect.
        return t ? t : "(none)";
    }
    FakeFontScope mFonts;
};

// Operators work on the live value and clamp to the parameter's bounds; "="
// stores unchecked.
TEST_F(TextScript, StyleOperatorsClampToTheirBounds) {
    struct Case {
        const char* param;
        const char* start;
        const char* change;
        int64_t expected;
    };
    // 20 - 300 is held to 0 and 7 * 100 to 256, while a plain "=300" stays 300. Division by zero
    // leaves the value alone, and so do "%=" and "|=": 100 %= 7 stays 100, not 2.
    const Case cases[] = {
        {"width", "250", "+=10", 256},   {"width", "20", "-=300", 0},     {"width", "7", "*=100", 256},
        {"width", "100", "/=0", 100},    {"width", "100", "%=7", 100},    {"width", "100", "/=3", 33},
        {"width", "1", "=300", 300},     {"height", "0", "+=999", 256},   {"colour1", "16777200", "+=100", 0xFFFFFF},
        {"colour2", "5", "-=9", 0},      {"gradient", "5", "+=9", 8},     {"orientation", "2", "*=9", 8},
        {"overlay", "0", "+=5", 1},      {"bold", "1", "-=5", 0},         {"bold", "0", "|=1", 0},
    };
    std::string body, vars;
    // Each case sets its own start value and queries straight after the change, so the cases can
    // share one script and one frame without affecting each other.
    for (size_t k = 0; k < std::size(cases); ++k) {
        const Case& c = cases[k];
        vars += ".var int r" + std::to_string(k) + "\n";
        body += std::string("textstyle ") + c.param + "=" + c.start + "\n";
        body += std::string("textstyle ") + c.param + c.change + "\n";
        body += std::string("textquery ") + c.param + "=1, target=r" + std::to_string(k) + "\n";
    }
    auto r = Start(body, vars);
    Frames(1);
    ASSERT_FALSE(QuitRequested()) << LastErrorMessage();
    for (size_t k = 0; k < std::size(cases); ++k) {
        EXPECT_EQ(Var(r, "r" + std::to_string(k)), cases[k].expected) << cases[k].param << cases[k].change;
    }
}

// A slot other than 0 has no live copy; its operators still start from slot
// 0's value, and the command leaves slot 0 current.
TEST_F(TextScript, OtherSlotsChangeAloneAndSlotZeroIsCurrentAfterwards) {
    // Slot 5's "+=" gives 25 + 5 = 30 from slot 0's width; from its own default of 20 it would
    // give 25. Smoothing 256 is 0x100, whose low byte is 0, and slot 9 lands in slot 7.
    auto r = Start(R"(
textstyle width=25
textstyle slot=3, width=30, colour1=1193046, smoothing=256
textstyle slot=5, width+=5
textquery width=1, target=w
textstyle slot=9, height=7
)", ".var int w\n");
    Frames(1);
    ASSERT_FALSE(QuitRequested()) << LastErrorMessage();
    EXPECT_EQ(Var(r, "w"), 25);
    EXPECT_EQ(g_textSlots[3].mWidth, 30);
    EXPECT_EQ(g_textSlots[3].mColour1, 0x123456);
    EXPECT_EQ(g_textSlots[3].mSmoothing, 0);  // the low byte
    EXPECT_EQ(g_textSlots[5].mWidth, 30);
    EXPECT_EQ(g_textSlots[7].mHeight, 7);     // slot numbers are held to 0-7
    EXPECT_EQ(g_textState->mWidth, 25);
    EXPECT_EQ(g_textState->mColour1, 0xFFFFFF);
    EXPECT_EQ(g_textState->mSmoothing, 1);
    EXPECT_EQ(g_currentFontSlot, 0);
}

TEST_F(TextScript, QueriesAndFontNumbers) {
    // The variable n starts at 5 to show that a query asking for nothing stores 0 instead of
    // leaving its target alone. An argument of 0 doesn't select its query: with count=0 the result
    // is the measured width, not the count of 3.
    auto r = Start(R"(
n = 5
textstyle font=2
textquery facename=1, target=name
textquery facename=1, font=1, target=first
textquery nonjapanese=1, font=2, target=nj2
textquery nonjapanese=1, font=3, target=nj3
textquery count=1, target=count
textquery count=0, measurewidth=1, text="A", target=measured
textquery width=1, colour1=1, target=order
textquery target=n
)", ".var int n\n.var string name\n.var string first\n.var int nj2\n.var int nj3\n.var int count\n"
    ".var int measured\n.var int order\n");
    Frames(1);
    ASSERT_FALSE(QuitRequested()) << LastErrorMessage();
    EXPECT_EQ(g_textSlots[0].mFace, 1);  // font numbers count from 1
    EXPECT_EQ(Text(r, "name"), "Jp");
    EXPECT_EQ(Text(r, "first"), "Fixed");
    EXPECT_EQ(Var(r, "nj2"), 0);
    EXPECT_EQ(Var(r, "nj3"), 1);
    EXPECT_EQ(Var(r, "count"), 3);
    EXPECT_EQ(Var(r, "measured"), 4);     // blank, proportional face: min(width, 4)
    EXPECT_EQ(Var(r, "order"), 0xFFFFFF);  // colour 1 comes before width
    EXPECT_EQ(Var(r, "n"), 0);
}

struct FontNumberCase {
    const char* statement;
    int code;
};
std::string FontNumberCaseName(const ::testing::TestParamInfo<FontNumberCase>& info) {
    // Names go by position, so this list must keep the order and length of the values passed to
    // INSTANTIATE_TEST_SUITE_P.
    static const char* const kNames[] = {"StyleBelowOne", "StyleAboveCount", "QueryBelowOne", "QueryAboveCount"};
    return kNames[info.index];
}

class TextFontNumber : public TextScript, public ::testing::WithParamInterface<FontNumberCase> {};

TEST_P(TextFontNumber, OutOfTheListIsFatal) {
    // Both targets are declared for every case, though only the queries use them.
    Start(GetParam().statement, ".var string s\n.var int n\n");
    Frames(1);
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(LastErrorCode(), GetParam().code);
    // Holds even for the case that had chosen slot 2 before its font number failed.
    EXPECT_EQ(g_currentFontSlot, 0);
}

// The list has three fonts, so 4 is the first number past it. Both commands share one code for
// numbers below 1 and another for numbers above the count.
INSTANTIATE_TEST_SUITE_P(Cases, TextFontNumber,
                         ::testing::Values(FontNumberCase{"textstyle font=0", 101010},
                                           FontNumberCase{"textstyle slot=2, font=4", 101240},
                                           FontNumberCase{"textquery facename=1, font=0, target=s", 101010},
                                           FontNumberCase{"textquery nonjapanese=1, font=9, target=n", 101240}),
                         FontNumberCaseName);

TEST_F(TextScript, MessagePiecesAndTheirCodes) {
    // A value's control characters become spaces, while a literal keeps its tab. Codes go one per
    // character and give its size in bytes, so the two-byte あ adds a single "2". The text is 3 + 8
    // + 3 + 3 + 2 + 3 = 22 bytes long, with only 20 codes.
    auto r = Start(R"(
msgvalue value=-12
msgvalue value=1.5
msgvalue value="a\tb"
msgtext text:b="x\ty"
msgtext text:b="あ"
msgvalue value="い\n"
t = @122
c = @123
)", ".var string t\n.var string c\n");
    Frames(1);
    ASSERT_FALSE(QuitRequested()) << LastErrorMessage();
    const std::string a = Sj(u8"あ"), i = Sj(u8"い");
    EXPECT_EQ(Text(r, "t"), "-121.500000a bx\ty" + a + i + " ");
    EXPECT_EQ(Text(r, "c"), "111" "11111111" "111" "111" "2" "21");
    EXPECT_EQ(g_textState->mTextLength, 22);
}

// The end flags the buffers; the ending task's next visit empties them.
TEST_F(TextScript, EndedMessageIsEmptiedAtTheTasksNextVisit) {
    // Both msgend and #81 end the task's visit, so the body takes three frames. The first leaves
    // "E"; the second empties the buffers before t is read, then adds "ab" and a new end; the
    // third empties them again before t2 is read.
    auto r = Start(R"(
msgend
t = @123
msgtext text:b="ab"
#81 p0=5
t2 = @122
)", ".var string t\n.var string t2\n");
    Frames(1);
    EXPECT_STREQ(g_textState->mCodes, "E");
    EXPECT_EQ(g_textState->mTextLength, 0);
    EXPECT_EQ(g_textState->mDirty, 1);
    Frames(1);
    EXPECT_EQ(Text(r, "t"), "");
    EXPECT_STREQ(g_textState->mCodes, "11E");
    EXPECT_STREQ(g_textState->mText, "ab");
    TaskRecord* system = static_cast<TaskRecord*>(FindNodeByPath(g_taskRoot, "SYSTEM", 0)->mPayload);
    EXPECT_EQ(system->mMessageWords[0], 0x00010000u);  // parameter 0, type 1, "="
    EXPECT_GT(system->mMessageWords[1], 0u);           // its byte-code length
    EXPECT_EQ(system->mClearTextPending, 1);
    Frames(1);
    ASSERT_FALSE(QuitRequested()) << LastErrorMessage();
    EXPECT_EQ(Text(r, "t2"), "");
    EXPECT_EQ(g_textState->mCodeLength, 0);
    EXPECT_EQ(g_textState->mDirty, 0);
}

// With 8180 bytes in the text a literal may fill it to 8190, a value to
// 8189; a value above 1024 bytes is refused on its own.
TEST(MessageBuffer, Limits) {
    struct Case {
        int filled;
        bool literal;
        size_t length;
        int code;  // 0 accepted
    };
    // A literal of 10 reaches 8190 and passes, 11 would make 8191. A value of 9 reaches 8189, and
    // 10 is refused. The 1025-byte value fails even in an empty buffer, with its own code, and an
    // empty literal still fits a full one.
    const Case cases[] = {
        {8180, true, 10, 0},     {8180, true, 11, 102000}, {8180, false, 9, 0}, {8180, false, 10, 102000},
        {0, false, 1025, 102030}, {0, false, 1024, 0},     {8189, true, 1, 0},  {8190, true, 0, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(CreateTextState(), 0);
        // The error state and the quit flag outlast a case; without the reset a refused case would
        // make the next accepted one look failed.
        ResetErrorStateForTests();
        g_quitFlag.store(0);
        // Only the text is filled by hand, not the codes, so the code length expected below counts
        // just the new piece.
        std::memset(g_textState->mText, 'x', static_cast<size_t>(c.filled));
        g_textState->mTextLength = c.filled;
        const std::string piece(c.length, 'y');
        const int result = c.literal ? AppendMessageLiteral(reinterpret_cast<const uint8_t*>(piece.data()), piece.size())
                                     : AppendMessageValue(piece);
        SCOPED_TRACE(testing::Message() << c.filled << (c.literal ? " literal " : " value ") << c.length);
        EXPECT_EQ(result, c.code ? -1 : 0);
        EXPECT_EQ(c.code ? LastErrorCode() : 0, c.code);
        EXPECT_EQ(QuitRequested(), c.code != 0);
        EXPECT_EQ(g_textState->mTextLength, c.filled + (c.code ? 0 : static_cast<int32_t>(c.length)));
        EXPECT_EQ(g_textState->mCodeLength, c.code ? 0 : static_cast<int32_t>(c.length));
        EXPECT_EQ(g_textState->mText[g_textState->mTextLength], 0);
    }
    g_quitFlag.store(0);
}

TEST(MessageBuffer, EdgesOfTheBuffers) {
    ASSERT_EQ(CreateTextState(), 0);
    TextState& t = *g_textState;
    // A lead byte that ends a value is no character; other unprintable bytes
    // become spaces too.
    ASSERT_EQ(AppendMessageValue(std::string_view("a\x7F\x01\x82", 4)), 0);
    EXPECT_STREQ(t.mText, "a   ");
    EXPECT_STREQ(t.mCodes, "1111");
    // Several ends never run the codes off the buffer.
    t.mCodeLength = 8190;
    // The first end takes the last free place, moving the length from 8190 to 8191; the second
    // must change nothing, as index 8191 holds the terminator.
    EndMessage();
    EndMessage();
    EXPECT_EQ(t.mCodeLength, 8191);
    EXPECT_EQ(t.mCodes[8191], 0);
    // Clearing acts once per ended message.
    EXPECT_EQ(ClearTextBuffers(), 0);
    EXPECT_EQ(t.mCodeLength, 0);
    // Written without an end in between, so the second clear finds nothing flagged and must leave
    // it.
    std::strcpy(t.mText, "kept");
    ClearTextBuffers();
    EXPECT_STREQ(t.mText, "kept");
    // A stored text is cut to the buffer on a character boundary.
    std::string longText(8190, 'z');
    // The two-byte character starts at offset 8190; cutting one byte later would strand its lead
    // byte.
    longText += "\x82\xA0tail";
    StoreMessageBuffer(0, longText.c_str(), longText.size());
    EXPECT_EQ(std::strlen(t.mText), 8190u);
    // Storing a text leaves the append position at 0.
    EXPECT_EQ(t.mTextLength, 0);
}

}  // namespace
