// Commands 102, 103 and 14 in assembled scripts: conversions, cuts, width
// and case, array resizing, insertion and deletion, re-initialisation,
// variable queries and the option bytes.
#include <string>
#include <vector>

#include "flow_fixture.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/text.h"
#include "vm/variables.h"

using scriptfiles::FlowTest;

namespace {

// One case: declarations, the statements of SYSTEM's first frame, and either
// the text each named variable must read or the fatal error.
struct Case {
    // Placed before the SYSTEM_START label, one declaration per line.
    const char* declarations;
    // A plain pointer, so a statement built at run time has to stay in a named string until
    // RunCases returns.
    const char* statements;
    std::vector<std::pair<std::string, std::string>> expected;  // UTF-8 texts, numbers in decimal
    // With 0 the run must stay clean and the expected values are compared; with another code they
    // are not looked at.
    int error = 0;
};

// Turns a table row into a script, runs it for one frame and compares variables through Show. Each
// row gets a fresh fixture, so declarations and errors of one row cannot reach the next.
class VariableOpsTest : public FlowTest {
protected:
    void Fresh() {
        TearDown();
        SetUp();
    }
    // The value of a variable element as text: decimal for integers, "%g" for
    // reals, UTF-8 for texts.
    std::string Show(const tkasm::AssembleResult& r, const std::string& name) {
        std::string var = name;
        int64_t index = 0;
        // Splits "a[5]" into the name a and the index 5; stoll stops at the closing bracket. A
        // name without a bracket reads element 0, and a single index serves since the tables name
        // elements of one-dimensional arrays.
        if (const size_t at = name.find('['); at != std::string::npos) {
            var = name.substr(0, at);
            index = std::stoll(name.substr(at + 1));
        }
        // An undeclared name makes at() throw, so a typing error in a table fails the test and is
        // not read as 0.
        const uint32_t id = r.varIds.at(var);
        const VarRecord* v = FindVar(id);
        if (v->mType == kVarText) return plat::Cp932ToUtf8(Text(r, var, index));
        if (v->mType == kVarReal) {
            char buffer[64];
            // Drops trailing zeros, so the tables write 1.5 or 0, unlike the six decimals that the
            // script's own conversion produces.
            std::snprintf(buffer, sizeof buffer, "%g", GetVarElementReal(id, index));
            return buffer;
        }
        return std::to_string(GetVarElementInt(id, index));
    }
    void RunCases(const std::vector<Case>& cases) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.declarations) + "\n" + c.statements);
            Fresh();
            auto r = Start(std::string(c.declarations) + "\n*SYSTEM_START\n" + c.statements +
                           "\n*IDLE\nwait frames=1\ngoto IDLE\n");
            // One frame runs the statements up to the wait under IDLE, so a row must not wait
            // itself.
            Frames(1);
            if (c.error) {
                EXPECT_EQ(LastErrorCode(), c.error) << LastErrorMessage();
                EXPECT_TRUE(QuitRequested());
                // After a fatal error the variables are not compared and ExpectClean would fail,
                // so the row ends here.
                continue;
            }
            ExpectClean();
            for (const auto& [name, value] : c.expected) EXPECT_EQ(Show(r, name), value) << name;
        }
    }
};

// The conversion goes between a number and a text in either direction; number to number and text
// to text are refused with 108200. "0x1F" is read as 1 * 16 + 15 = 31, and "2.75" loses its
// fraction on the way into an int. A decimal text with a tail, such as "12abc", is fatal, unlike
// the malformed hexadecimal ones.
TEST_F(VariableOpsTest, NumbersAndTexts) {
    RunCases({
        {".var int n = -42\n.var string s", "strop source=n, target=s, convert=1", {{"s", "-42"}}},
        {".var real x = 1.5\n.var string s", "strop source=x, target=s, convert=1", {{"s", "1.500000"}}},
        {".var string s = \"0x1F\"\n.var int n", "strop source=s, target=n, convert=1", {{"n", "31"}}},
        {".var string s = \"-12\"\n.var int n", "strop source=s, target=n, convert=1", {{"n", "-12"}}},
        {".var string s = \"2.75\"\n.var real x", "strop source=s, target=x, convert=1", {{"x", "2.75"}}},
        {".var string s = \"2.75\"\n.var int n", "strop source=s, target=n, convert=1", {{"n", "2"}}},
        // A hexadecimal text without digits or with more than 16 changes nothing, silently.
        {".var string s = \"0x\"\n.var int n = 5", "strop source=s, target=n, convert=1", {{"n", "5"}}},
        {".var string s = \"0x12345678901234567\"\n.var int n = 5", "strop source=s, target=n, convert=1",
         {{"n", "5"}}},
        {".var string s = \"12abc\"\n.var int n", "strop source=s, target=n, convert=1", {}, 108210},
        {".var string s = \"漢\"\n.var int n", "strop source=s, target=n, convert=1", {}, 108210},
        {".var int a\n.var real b", "strop source=a, target=b, convert=1", {}, 108200},
        {".var string a\n.var string b", "strop source=a, target=b, convert=1", {}, 108200},
    });
}

TEST_F(VariableOpsTest, CutsAndDeletionsCountCharacters) {
    // The text has three characters in four CP932 bytes, so counting bytes would give other
    // results. Because t starts as "unset", an empty result proves that it was written.
    const char* kText = ".var string s = \"aＢc\"\n.var string t = \"unset\"\n.var int n";
    // Positions start at 1, and 0 acts like 1. Start 4, just behind the last character, is allowed
    // with count 0, while 5 is refused. Start 2 with count 3 would need characters 2 to 4 of a
    // text of three, which is the second error. Deletion has the same two limits under its own
    // codes.
    RunCases({
        {kText, "strop source=s, target=t, substr=1, start=2, count=2", {{"t", "Ｂc"}, {"s", "aＢc"}}},
        {kText, "strop source=s, target=t, substr=1, start=0, count=1", {{"t", "a"}}},
        {kText, "strop source=s, target=t, substr=1, start=4, count=0", {{"t", ""}}},
        {kText, "strop source=s, target=t, substr=1, start=2, count=-3", {{"t", ""}}},
        {kText, "strop source=s, substr=1, start=3, count=1", {{"s", "c"}}},  // no target: back into s
        {kText, "strop source=s, target=t, substr=1, start=5, count=1", {}, 120010},
        {kText, "strop source=s, target=t, substr=1, start=2, count=3", {}, 120020},
        {kText, "strop source=s, target=t, delete=1, start=2, count=1", {{"t", "ac"}, {"s", "aＢc"}}},
        {kText, "strop source=s, delete=1, start=1, count=2", {{"s", "c"}}},
        {kText, "strop source=s, target=t, delete=1, start=5, count=1", {}, 120110},
        {kText, "strop source=s, target=t, delete=1, start=3, count=2", {}, 120120},
        {kText, "strop source=n, target=t, substr=1, start=1, count=1", {}, 108220},
        {kText, "strop source=s, target=n, delete=1, start=1, count=1", {}, 108220},
    });
}

TEST_F(VariableOpsTest, WidthAndCase) {
    // Mixes ASCII letters, a full-width capital, a space, a half-width katakana with its separate
    // voicing mark, and a digit, so one text exercises width and case together.
    const char* kText = ".var string s = \"aＢc ｶﾞ1\"\n.var string t\n.var int n";
    // Widening joins the katakana and its mark into one character, and narrowing leaves the
    // already half-width parts alone. The full-width Ｂ tells c9 from c10: the first leaves it, the
    // second lowers it. It is a capital already, so c7 and c8 agree on this text.
    RunCases({
        {kText, "strop source=s, target=t, c11=1", {{"t", "ａＢｃ　ガ１"}}},
        {kText, "strop source=s, target=t, c12=1", {{"t", "aBc ｶﾞ1"}}},
        {kText, "strop source=s, target=t, c7=1", {{"t", "AＢC ｶﾞ1"}}},
        {kText, "strop source=s, target=t, c8=1", {{"t", "AＢC ｶﾞ1"}}},
        {kText, "strop source=s, target=t, c9=1", {{"t", "aＢc ｶﾞ1"}}},
        {kText, "strop source=s, target=t, c10=1", {{"t", "aｂc ｶﾞ1"}}},
        {kText, "strop source=s, c10=1", {{"s", "aｂc ｶﾞ1"}}},
        // Each given conversion reads s; the last one decides.
        {kText, "strop source=s, target=t, c11=1, c7=1", {{"t", "AＢC ｶﾞ1"}}},
        {kText, "strop source=s, target=n, c7=1", {}, 108220},
        // A half-width katakana is not a lead byte here: the letter after it converts.
        {".var string s = \"ｱa\"\n.var string t", "strop source=s, target=t, c7=1", {{"t", "ｱA"}}},
    });
}

TEST_F(VariableOpsTest, FullWidthOfALongTextStaysInsideItsBuffer) {
    // The script builds the long text by appending, since 4095 letters are unwieldy as a literal.
    // The loop has no wait and so completes within the single frame run below.
    auto r = Start(R"(
.var string big = ""
.var string t
*SYSTEM_START
loop 4095
  big += "a"
endloop
strop source=big, target=t, c11=1
*IDLE
wait frames=1
goto IDLE
)");
    Frames(1);
    ExpectClean();
    EXPECT_EQ(Text(r, "big").size(), 4095u);
    const std::string t = Text(r, "t");
    // 4095 bytes hold 2047 two-byte characters, which is 4094 bytes; the odd byte stays unused.
    // The next check reads the last pair, from offset 4092, to show that it is a whole character.
    EXPECT_EQ(t.size(), 4094u);
    EXPECT_EQ(t.substr(4092), plat::Utf8ToCp932("ａ"));
}

TEST_F(VariableOpsTest, ArraySizeInsertAndDelete) {
    const char* kInts = ".var int a[3]\n.var int b[2, 2]";
    // Gives the elements different values, so a shifted element can be told from one that stayed.
    const char* kFill = "a[0] = 1\na[1] = 2\na[2] = 3\n";
    auto with = [&](const char* op) { return std::string(kFill) + op; };
    // These strings are named because the table stores their c_str() pointers, which must stay
    // valid while RunCases runs.
    const std::string ins1 = with("strop source=a[0], insert=1");
    const std::string ins0 = with("strop source=a[0], insert=0");
    const std::string insLast = with("strop source=a[0], insert=7");
    const std::string insNeg = with("strop source=a[0], insert=-1");
    const std::string del0 = with("strop source=a[0], remove=0");
    const std::string delLast = with("strop source=a[0], remove=2");
    const std::string delNeg = with("strop source=a[0], remove=-2");
    const std::string grow = with("strop source=a[0], size += 3");
    const std::string shrink = with("strop source=a[0], size = 2");
    // Insertion and removal keep the array's size. From 1, 2, 3, inserting at 1 gives 1, 0, 2 and
    // drops the 3; removing at 0 gives 2, 3, 0. An insertion index beyond the end acts on the last
    // element, and a negative index changes nothing. New places hold 0 or an empty text, not the
    // declared initial value. Writing "w" into the vacated s[2] shows that it shares no text with
    // s[1].
    RunCases({
        {kInts, ins1.c_str(), {{"a[0]", "1"}, {"a[1]", "0"}, {"a[2]", "2"}}},
        {kInts, ins0.c_str(), {{"a[0]", "0"}, {"a[1]", "1"}, {"a[2]", "2"}}},
        {kInts, insLast.c_str(), {{"a[0]", "1"}, {"a[1]", "2"}, {"a[2]", "0"}}},
        {kInts, insNeg.c_str(), {{"a[0]", "1"}, {"a[1]", "2"}, {"a[2]", "3"}}},
        {kInts, del0.c_str(), {{"a[0]", "2"}, {"a[1]", "3"}, {"a[2]", "0"}}},
        {kInts, delLast.c_str(), {{"a[0]", "1"}, {"a[1]", "2"}, {"a[2]", "0"}}},
        {kInts, delNeg.c_str(), {{"a[0]", "1"}, {"a[1]", "2"}, {"a[2]", "3"}}},
        {kInts, grow.c_str(), {{"a[0]", "1"}, {"a[2]", "3"}, {"a[3]", "0"}, {"a[5]", "0"}}},
        {kInts, shrink.c_str(), {{"a[0]", "1"}, {"a[1]", "2"}}},
        {".var string s[3] = \"v\"", "s[0] = \"x\"\ns[2] = \"z\"\nstrop source=s[0], insert=0",
         {{"s[0]", ""}, {"s[1]", "x"}, {"s[2]", "v"}}},
        {".var string s[3] = \"v\"", "s[0] = \"x\"\nstrop source=s[0], remove=0\ns[2] = \"w\"",
         {{"s[0]", "v"}, {"s[1]", "v"}, {"s[2]", "w"}}},
        {".var real x[2] = 1.5", "strop source=x[0], insert=0", {{"x[0]", "0"}, {"x[1]", "1.5"}}},
        {".var string s[2] = \"q\"", "strop source=s[1], size *= 3", {{"s[1]", "q"}, {"s[5]", ""}}},
    });
    // Show reads single elements, so the record's own count and first dimension are checked
    // separately: both must follow the growth from 3 to 6.
    Fresh();
    auto r = Start(std::string(kInts) + "\n*SYSTEM_START\n" + grow + "\n*IDLE\nwait frames=1\ngoto IDLE\n");
    Frames(1);
    const VarRecord* a = FindVar(r.varIds.at("a"));
    EXPECT_EQ(a->mCount, 6);
    EXPECT_EQ(a->mSizes[0], 6u);
}

// A wrong shape or size is reported in a message box and is not fatal. The array stays as it was,
// and the task does not reach its next statement in that frame.
TEST_F(VariableOpsTest, ArrayMessagesForWrongShapesAndSizes) {
    struct MessageCase {
        const char* statement;
        const char8_t* message;
    };
    // Both size rows end below 1: 0 directly, and 3 - 9 = -6. The two-dimensional b is refused for
    // resizing, insertion and removal, with a message for each.
    const MessageCase cases[] = {
        {"strop source=a[0], size = 0", u8"変更後の配列サイズが不正です。"},
        {"strop source=a[0], size -= 9", u8"変更後の配列サイズが不正です。"},
        {"strop source=b[0, 0], size = 4",
         u8"配列サイズを変更しようとしましたが、この変数は１次元配列ではありません。"},
        {"strop source=b[0, 0], insert=0", u8"配列挿入処理をしようとしましたが、この変数は１次元配列ではありません。"},
        {"strop source=b[0, 0], remove=0", u8"配列削除処理をしようとしましたが、この変数は１次元配列ではありません。"},
    };
    for (const MessageCase& c : cases) {
        SCOPED_TRACE(c.statement);
        Fresh();
        // Empties the record so that the count of one box below belongs to this case alone.
        plat::ClearRecordedBoxes();
        auto r = Start(std::string(".var int a[3]\n.var int b[2, 2]\n.var int after = 0\n*SYSTEM_START\n") +
                       c.statement + "\nafter = 1\n*IDLE\nwait frames=1\ngoto IDLE\n");
        Frames(1);
        ExpectClean();  // a plain message, no error
        const auto boxes = plat::RecordedBoxes();
        // Stops the test unless there is exactly one box, because the next line reads boxes[0].
        ASSERT_EQ(boxes.size(), 1u);
        // The expected text is a char8_t literal and the recorded one plain char; both are UTF-8,
        // so the cast changes the type and not the bytes.
        EXPECT_EQ(boxes[0].text, reinterpret_cast<const char*>(c.message));
        EXPECT_EQ(FindVar(r.varIds.at("a"))->mCount, 3);
        EXPECT_EQ(Var(r, "after"), 0);  // the task stopped for the pass
    }
}

TEST_F(VariableOpsTest, ReinitialiseByClassAndType) {
    // The declarations differ in class and type so that each selector can be seen to pick some and
    // pass over others. The variable keep has the class and type that sel17 picks, but it is
    // global3 and must keep its 0.
    const char* kVars = R"(
.var class=1 int i1 = 5
.var class=2 int i2 = 6
.var class=1 real r1 = 1.5
.var class=3 string s3 = "three"
.var global3 class=1 int keep = 7
.var int arr[2] = 4
)";
    // Overwrites the initial values first; otherwise a variable that was restored would look like
    // one that was left alone.
    const char* kClear = "i1 = 0\ni2 = 0\nr1 = 0\ns3 = \"\"\nkeep = 0\narr[1] = 0\n";
    const std::string only17 = std::string(kClear) + "strop source=i1, reinit=1, sel17=1";
    // These selectors restore i2, r1 and s3. The source i1 itself stays 0, so naming a variable as
    // source does not select it.
    const std::string all = std::string(kClear) + "strop source=i1, reinit=1, sel18=1, sel21=1, sel27=1";
    const std::string none = std::string(kClear) + "strop source=i1, reinit=1";
    // With sel17 the array comes back to 4 as well, so a variable declared without a class is
    // treated like one of class 1. With reinit but no selector nothing is restored.
    RunCases({
        {kVars, only17.c_str(), {{"i1", "5"}, {"i2", "0"}, {"r1", "0"}, {"s3", ""}, {"keep", "0"}, {"arr[1]", "4"}}},
        {kVars, all.c_str(), {{"i1", "0"}, {"i2", "6"}, {"r1", "1.5"}, {"s3", "three"}, {"keep", "0"}}},
        {kVars, none.c_str(), {{"i1", "0"}, {"i2", "0"}, {"arr[1]", "0"}}},
    });
}

TEST_F(VariableOpsTest, VariableQueries) {
    const char* kVars = R"(
.var int n = -7
.var real x = -7
.var string s = "漢a"
.var string empty = ""
.var int m[2, 3]
.var int list[3]
.var real reals[3]
.var string words[4]
)";
    // Puts the same array contents before each query: list is 5, 7, 5, reals[1] is 2, and words is
    // b, a, c, a. The repeated 5 and "a" are there to test start positions and ties.
    auto q = [](const char* query) {
        return std::string("list[0] = 5\nlist[1] = 7\nlist[2] = 5\nreals[1] = 2\n"
                           "words[0] = \"b\"\nwords[1] = \"a\"\nwords[2] = \"c\"\nwords[3] = \"a\"\n") + query;
    };
    // The rows below refer to these by index, so a query added in the middle shifts the numbers
    // after it. The vector also owns the text behind the c_str() pointers.
    const std::vector<std::string> s = {
        q("varinfo source=x, target=n, q2=1, q4=1"),             // 0 type decides
        q("varinfo source=s, target=n, q3=1"),                   // 1
        q("varinfo source=s, target=x, q3=1"),                   // 2
        q("varinfo source=m[0, 0], target=n, q4=1"),             // 3
        q("varinfo source=m[0, 0], target=n, q6=1"),             // 4
        q("varinfo source=s, target=n, q13=1"),                  // 5
        q("varinfo source=list[0], target=n, q14=1, int=5, start=1"),   // 6
        q("varinfo source=list[0], target=n, q14=1, int=9"),            // 7
        q("varinfo source=reals[0], target=n, q14=1, real=2"),          // 8
        q("varinfo source=words[0], target=n, q14=1, text=\"c\""),      // 9
        q("varinfo source=list[0], target=n, q14=1, int=5, start=9"),   // 10
        q("varinfo source=words[0], target=n, q15=1"),                  // 11
        q("varinfo source=words[0], target=n, q15=1, start=2"),         // 12
        q("varinfo source=words[0], target=n, q15=1, end=0"),           // 13
        q("varinfo source=s, target=n, q16=1"),                         // 14
        q("varinfo source=empty, target=n, q16=1"),                     // 15
        q("varinfo source=words[1], target=n, q16=1"),                  // 16
        q("varinfo source=s, target=n, q3=1, q13=1"),                   // 17
        q("varinfo source=empty, target=n, q3=1"),                      // 18
        q("varinfo source=n, target=n, q13=1"),                         // 19
        q("varinfo source=s, target=s, q3=1"),                          // 20
    };
    // Searching for 5 from start 1 passes over list[0] and finds index 2; a value that is absent
    // gives -1. The smallest word from start 2 is the "a" at index 3, and an end of 0 leaves
    // words[0] alone in the range. For s, both q3 and q13 give 2, although the text takes three
    // CP932 bytes. The last three rows are refused: an empty source, a number as source, and a
    // text as target for q3.
    RunCases({
        {kVars, s[0].c_str(), {{"n", "2"}}},
        {kVars, s[1].c_str(), {{"n", "2"}}},
        {kVars, s[2].c_str(), {{"x", "2"}}},
        {kVars, s[3].c_str(), {{"n", "2"}}},
        {kVars, s[4].c_str(), {{"n", "3"}}},
        {kVars, s[5].c_str(), {{"n", "2"}}},
        {kVars, s[6].c_str(), {{"n", "2"}}},
        {kVars, s[7].c_str(), {{"n", "-1"}}},
        {kVars, s[8].c_str(), {{"n", "1"}}},
        {kVars, s[9].c_str(), {{"n", "2"}}},
        {kVars, s[10].c_str(), {{"n", "9"}}},  // a start beyond the elements comes back
        {kVars, s[11].c_str(), {{"n", "1"}}},  // the first of two equal smallest
        {kVars, s[12].c_str(), {{"n", "3"}}},
        {kVars, s[13].c_str(), {{"n", "0"}}},
        {kVars, s[14].c_str(), {{"n", std::to_string(0x8ABF)}}},
        {kVars, s[15].c_str(), {{"n", "0"}}},
        {kVars, s[16].c_str(), {{"n", "97"}}},
        {kVars, s[17].c_str(), {{"n", "2"}}},
        {kVars, s[18].c_str(), {}, 101450},
        {kVars, s[19].c_str(), {}, 108220},
        {kVars, s[20].c_str(), {}, 101140},
    });
}

TEST_F(VariableOpsTest, OptionBytesTakeTheLowByteOfTheirParameters) {
    Start(R"(
*SYSTEM_START
options f3=0, f10=258, f123=7
ignored15
*IDLE
wait frames=1
goto IDLE
)");
    Frames(1);
    ExpectClean();
    // The parameter number less 2 is the index: f3 sets entry 1, f10 entry 8 and f123 entry 121.
    // The 258 given to f10 is 0x102, of which the low byte 2 is kept.
    EXPECT_EQ(g_optionFlags[1], 0);
    EXPECT_EQ(g_optionFlags[8], 2);
    EXPECT_EQ(g_optionFlags[121], 7);
    EXPECT_EQ(g_optionFlags[2], 1);  // not given: unchanged
    // The flags are global, so the changed ones are set again before another test reads them.
    SetAllOptionFlags();
}

}  // namespace
