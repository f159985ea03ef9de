// The load command through assembled scripts: round trips of every kind the
// save command writes, from files and memory rows, and a table of damaged
// files, each refused with its report and without changing the target.
#include "save_fixture.h"

using namespace savetest;

namespace {

// Slots 1 to 5 are collected and written by the file save, slots 6 and 7 by the row save. The
// variables loaded back are overwritten or start with another value, so a load that did nothing
// would fail the checks. The second load spells the name in capitals with its extension and must
// reach the same file.
TEST_F(SaveTest, RoundTripsOfEveryKind) {
    auto set = Start(R"(
.var int n = 7
.var real r = 2.5
.var string s[10] = "x"
.var int grid[2, 3] = 0
.var string names[2] = "n"
.var int from_row = 0
.var string text_row = ""
*SYSTEM_START
grid[1, 2] = 42
grid[0, 1] = -9
s[2] = "element two"
names[1] = "second"
save slot=1, target=n
save slot=2, target=r
save slot=3, target=s[2]
save slot=4, target=grid[]
save slot=5, target=names[]
save file="trip"
save slot=6, target=n
save slot=7, target=s[2]
save row=3
n = 0
r = 0
s[2] = "changed"
grid[1, 2] = 0
grid[0, 1] = 0
names[0] = ""
names[1] = ""
load file="trip", slot=1, target=n
load file="TRIP.sd", slot=2, target=r
load file="trip", slot=3, target=s[7]
load file="trip", slot=4, target=grid[]
load file="trip", slot=5, target=names[]
load row=3, slot=6, target=from_row
load row=3, slot=7, target=text_row
)");
    Frames(1);
    ExpectClean();
    auto I = [&](const char* v, int64_t e = 0) { return GetVarElementInt(Id(set, v), e); };
    // Null text becomes "(none)", since building a std::string from a null pointer is undefined; a
    // missing element then shows as an ordinary mismatch.
    auto T = [&](const char* v, int64_t e = 0) {
        const char* t = PeekVarElementText(Id(set, v), e);
        return std::string(t ? t : "(none)");
    };
    EXPECT_EQ(I("n"), 7);
    EXPECT_EQ(GetVarElementReal(Id(set, "r"), 0), 2.5);
    // One element goes into the element named, nowhere else.
    EXPECT_EQ(T("s", 7), "element two");
    EXPECT_EQ(T("s", 2), "changed");
    EXPECT_EQ(T("s", 6), "x");
    // Elements are numbered with the last index running fastest: grid[1, 2] of a 2 by 3 array is 1
    // * 3 + 2 = 5, and grid[0, 1] is 1.
    EXPECT_EQ(I("grid", 5), 42);
    EXPECT_EQ(I("grid", 1), -9);
    EXPECT_EQ(T("names", 0), "n");
    EXPECT_EQ(T("names", 1), "second");
    // The record in slot 6 was saved from n, yet it loads into from_row: source and target may be
    // different variables of the same type.
    EXPECT_EQ(I("from_row"), 7);
    EXPECT_EQ(T("text_row"), "element two");
}

// The load names no target, so the members come from the record itself. The assignment after it
// tells the two passes apart: it must not have run after the first and must have run after the
// second.
TEST_F(SaveTest, GroupLoadRestoresEveryMemberAndEndsTheTurn) {
    auto set = Start(R"(
.var class=2 int a = 1
.var class=2 int b[3] = 2
.var class=1 int other = 3
.var int after = 0
*SYSTEM_START
save slot=8, int2=1, file="group"
a = 10
b[1] = 20
other = 30
load file="group", slot=8
after = 1
)");
    RunSchedulerPasses(g_taskRoot);
    EXPECT_EQ(GetVarElementInt(Id(set, "a"), 0), 1);
    EXPECT_EQ(GetVarElementInt(Id(set, "b"), 1), 2);
    EXPECT_EQ(GetVarElementInt(Id(set, "other"), 0), 30) << "another class is no member";
    EXPECT_EQ(GetVarElementInt(Id(set, "after"), 0), 0) << "the turn ends after the group";
    RunSchedulerPasses(g_taskRoot);
    EXPECT_EQ(GetVarElementInt(Id(set, "after"), 0), 1);
    ExpectClean();
}

// The script saves the layer and loads it back in one frame, so the layer has to exist before
// Frames runs.
TEST_F(SaveTest, ImageLoadReplacesTheLayerWithADefaultOne) {
    Start(R"(
*SYSTEM_START
save slot=9, layer="pic", file="image"
load file="image", slot=9, layer="pic"
)");
    CGRecord* before = MakeLayer("pic", 5, 4);
    ASSERT_NE(before, nullptr);
    // The pixels are copied out because the load replaces the layer; the comparison below must not
    // depend on the old record.
    const Bytes pixels(before->mImage, before->mImage + 5 * 4 * 4);
    // Position and opacity get values other than the defaults, so the 0 and 256 expected
    // afterwards prove that they came from a new layer and were not carried over.
    before->mX = 30;
    before->mOpacity = 100;
    Frames(1);
    ExpectClean();
    CGRecord* after = Layer("pic");
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(after->mWidth, 5);
    EXPECT_EQ(after->mHeight, 4);
    EXPECT_EQ(after->mX, 0);
    EXPECT_EQ(after->mOpacity, 256);
    ASSERT_EQ(after->mPixels, after->mImage);
    EXPECT_EQ(Bytes(after->mImage, after->mImage + pixels.size()), pixels);
}

// Row 4 is saved with n = 7, the rows go to a file, then row 4 is saved again with n = 8 and row 7
// is filled. Loading slot 1024 must undo both later changes.
TEST_F(SaveTest, CollectedRowsComeBackFromAFile) {
    auto set = Start(R"(
.var int n = 7
.var int m = 0
*SYSTEM_START
save slot=3, target=n, row=4
save row=99999
save file="rows"
n = 8
save slot=3, target=n, row=4
save slot=1, target=n, row=7
load file="rows", slot=1024
load row=4, slot=3, target=m
)");
    Frames(1);
    ExpectClean();
    // The expected row is a complete save image of its own, built by hand with the id of n and the
    // value 7, so the stored bytes are checked as well as the value loaded from them.
    const Bytes row4 = SaveImage({{3, VarRecordBytes(static_cast<uint16_t>(Id(set, "n")), IntPayload({7}))}});
    // The length is asserted first because the next line reads that many bytes from the row. The
    // buffer itself may be longer than mLength, so just this prefix is compared.
    ASSERT_EQ(g_memorySaveRows[4].mLength, row4.size());
    EXPECT_EQ(Bytes(g_memorySaveRows[4].mBuffer.begin(), g_memorySaveRows[4].mBuffer.begin() + row4.size()), row4);
    EXPECT_EQ(g_memorySaveRows[7].mLength, 0u) << "an empty row in the file empties the row";
    EXPECT_EQ(GetVarElementInt(Id(set, "m"), 0), 7);
}

// Damaged files: each is refused with its report and the targets keep their
// values. Payloads are built by hand and compressed as the format says.
struct Damage {
    const char* what;
    Bytes file;
    const char* load;  // the LOAD arguments
    int code;          // 0: no numbered error
    const char* box;   // text the message box holds, or null
};

// Takes the bytes by value and returns the changed copy, so one good file can serve many cases,
// each with a single word damaged.
Bytes WithWord(Bytes b, size_t at, uint32_t v) {
    Set32(b, at, v);
    return b;
}

std::vector<Damage> DamagedFiles() {
    const Bytes good = SaveImage({{2, VarRecordBytes(1000, IntPayload({5}))}});
    // The table starts at byte 12 with one 4-byte entry for each slot from 0 to 1024, so the
    // record begins at 12 + 1025 * 4 = 4112, and slot 2 has its entry at 12 + 8. From rec, the
    // kind word is at 4, the stored length at 8, the unpacked length at 12 and the body at 16.
    const size_t rec = 4112;  // the slot word of the only record
    const char* intLoad = "slot=2, target=n";
    // These helpers wrap a damaged payload in a well-formed file, so the load gets past the file
    // checks and fails on the payload. Ids 1000 and 1002 are those of n and s in the test script.
    auto var = [](const Bytes& payload) { return SaveImage({{2, VarRecordBytes(1000, payload)}}); };
    auto text = [](const Bytes& payload) { return SaveImage({{2, VarRecordBytes(1002, payload)}}); };
    auto image = [](const Bytes& payload) { return SaveImage({{2, ImageRecordBytes(payload)}}); };
    // A payload for a single value has its type at byte 0, the dimension count at 4 and the number
    // of value bytes at 8; the variants below each change one of these words.
    Bytes header = IntPayload({5});
    Bytes manyDims = header;
    Set32(manyDims, 4, 9);
    Bytes type4 = header;
    Set32(type4, 0, 4);
    Bytes tooLong = header;
    Set32(tooLong, 8, 40000001);
    Bytes pastEnd = header;
    Set32(pastEnd, 8, 16);
    // Four bytes really follow the header, so nothing runs past the end; the count itself is
    // refused, as four bytes do not make one number.
    Bytes shortValue = IntPayload({});
    Set32(shortValue, 8, 4);
    shortValue.resize(shortValue.size() + 4, 0);
    Bytes longText = TextPayload({std::string(4097, 'q')});
    Bytes textPastEnd = TextPayload({"abc"});
    Set32(textPastEnd, 12, 200);
    Bytes wrongCgHeader = ImagePayload(2, 2, Bytes(16, 1));
    Set32(wrongCgHeader, 0, 1679);
    // A 2 by 2 image needs 2 * 2 * 4 = 16 bytes; the count says 12 while 16 are present.
    Bytes lyingPixels = ImagePayload(2, 2, Bytes(16, 1));
    Set32(lyingPixels, 4, 12);
    Bytes hugeHeight = ImagePayload(2, 2, Bytes(16, 1));
    // Height is the word after the width in the image header. 2 * 0x40000000 * 4 is 2^33, whose
    // low 32 bits are zero, so the size has to be worked out in more than 32 bits to be compared
    // correctly.
    Set32(hugeHeight, 8 + 140, 0x40000000);
    Bytes memberPastBody;
    {
        Bytes m = VarRecordBytes(1000, IntPayload({5}));
        // The member claims 5000 bytes, far more than the group body around it holds, while the
        // outer record stays consistent.
        Set32(m, 4, 5000);
        memberPastBody = SaveImage({{2, Record(2, 0, m, 100)}});
    }
    Bytes rowsPastEnd;
    {
        // The two words are the whole body, so no row data follows them.
        Bytes body;
        Put32(body, 4200);
        Put32(body, 9999);
        rowsPastEnd = SaveImage({{1024, Record(0, 0, body, 0)}});
    }
    // Code 0 marks refusals that show in a message box without setting an error number. Some cases
    // also fix the order of checks: the image 8193 wide disagrees with its 16 pixel bytes too, yet
    // the size error must be the one reported.
    return {
        {"shorter than the table", Bytes(good.begin(), good.begin() + 2000), intLoad, 108030, nullptr},
        {"wrong magic", WithWord(good, 0, 0x44534B55), intLoad, 108030, nullptr},
        {"wrong version", WithWord(good, 4, 481), intLoad, 108040, nullptr},
        {"slot not in the file", good, "slot=3, target=n", 102110, nullptr},
        {"slot 0", good, "slot=0, target=n", 102110, nullptr},
        {"slot above 1024", good, "slot=2000, target=n", 102110, nullptr},
        {"table entry past the end", WithWord(good, 12 + 8, 900000), intLoad, 108030, nullptr},
        {"stored length past the end", WithWord(good, rec + 8, 100000), intLoad, 108030, nullptr},
        {"record cut short", Bytes(good.begin(), good.end() - 3), intLoad, 108030, nullptr},
        {"unpacked length too small", WithWord(good, rec + 12, 4), intLoad, 0, "Snp Uncompress Error."},
        {"unpacked length absurd", WithWord(good, rec + 12, 0xFFFFFFF0), intLoad, 0, "[Load]"},
        {"body not Snappy", WithWord(good, rec + 16, 0xFFFFFFFF), intLoad, 0, "Snp Uncompress Error."},
        {"stored type 4", var(type4), intLoad, 900000, nullptr},
        {"dimension count 9", var(manyDims), intLoad, 900000, nullptr},
        {"type of another variable", var(RealPayload(1.5)), intLoad, 102120, nullptr},
        {"value bytes over the limit", var(tooLong), intLoad, 108070, nullptr},
        {"value bytes past the payload", var(pastEnd), intLoad, 0, "不正セーブファイル"},
        {"value bytes not one number", var(shortValue), intLoad, 108070, nullptr},
        {"payload cut in its header", var(Bytes(header.begin(), header.begin() + 6)), intLoad, 0,
         "不正セーブファイル"},
        {"array into a single element", var(IntPayload({1, 2, 3}, {3})), intLoad, 108080, nullptr},
        {"dimension count differs", var(IntPayload({1, 2, 3, 4, 5, 6}, {6})), "slot=2, target=grid[]", 108080,
         nullptr},
        {"dimension sizes differ", var(IntPayload({1, 2, 3, 4, 5, 6}, {3, 2})), "slot=2, target=grid[]", 108090,
         nullptr},
        {"text over 4096 bytes", text(longText), "slot=2, target=s[1]", 0, "不正セーブファイル"},
        {"text past the payload", text(textPastEnd), "slot=2, target=s[1]", 0, "不正セーブファイル"},
        {"image into a variable", image(ImagePayload(1, 1, Bytes(4, 0))), intLoad, 108050, nullptr},
        {"variable into a layer", good, "slot=2, layer=\"pic\"", 108100, nullptr},
        {"image block not 1680", image(wrongCgHeader), "slot=2, layer=\"pic\"", 108110, nullptr},
        {"image wider than 8192", image(WithWord(ImagePayload(2, 2, Bytes(16, 1)), 8 + 136, 8193)),
         "slot=2, layer=\"pic\"", 100010, "ＣＧサイズが大きすぎます。X=8193, Y=2"},
        {"pixel count not the size", image(lyingPixels), "slot=2, layer=\"pic\"", 108110, nullptr},
        {"image taller than its pixels", image(hugeHeight), "slot=2, layer=\"pic\"", 108110, nullptr},
        {"group member past the body", memberPastBody, intLoad, 0, "不正セーブファイル"},
        {"memory rows past the body", rowsPastEnd, "slot=1024", 0, "Load Error."},
        {"kind 3", WithWord(good, rec + 4, 3 | (1 << 8) | (1000 << 16)), intLoad, 900000, nullptr},
    };
}

TEST_F(SaveTest, DamagedFilesAreRefusedAndChangeNothing) {
    for (const Damage& d : DamagedFiles()) {
        SCOPED_TRACE(d.what);
        WriteHostFile(File("bad.sd"), d.file);
        auto set = Start(std::string(R"(
.var int n = 11
.var int grid[2, 3] = 4
.var string s[3] = "keep"
*SYSTEM_START
load file="bad", )") + d.load + "\n");
        // The payloads and the checks below use these ids as literals, so another order of the
        // .var lines would make the cases test something else.
        ASSERT_EQ(Id(set, "n"), 1000u);
        ASSERT_EQ(Id(set, "s"), 1002u);
        CGRecord* layer = MakeLayer("pic", 2, 2);
        ASSERT_NE(layer, nullptr);
        const Bytes pixels(layer->mImage, layer->mImage + 16);
        // Row 6 gets a known content because a load of slot 1024 writes to the rows; its length
        // must still be 64 after the refusal.
        g_memorySaveRows[6].mBuffer.assign(64, 9);
        g_memorySaveRows[6].mLength = 64;
        // Errors, the quit flag and recorded boxes are cleared last, so whatever is found after
        // the pass comes from this load.
        ResetErrorStateForTests();
        g_quitFlag.store(0);
        plat::ClearRecordedBoxes();
        RunSchedulerPasses(g_taskRoot);
        EXPECT_EQ(LastErrorCode(), d.code);
        if (d.box) {
            bool found = false;
            for (const std::string& t : BoxTexts()) found = found || t.find(d.box) != std::string::npos;
            EXPECT_TRUE(found) << (BoxTexts().empty() ? "no box" : BoxTexts()[0]);
        }
        EXPECT_EQ(GetVarElementInt(1000, 0), 11);
        for (int64_t e = 0; e < 6; ++e) EXPECT_EQ(GetVarElementInt(Id(set, "grid"), e), 4);
        EXPECT_STREQ(PeekVarElementText(1002, 1), "keep");
        // The pointer is compared as well as the pixels: a layer rebuilt with equal content would
        // still count as a change.
        EXPECT_EQ(Layer("pic"), layer) << "the layer stays";
        EXPECT_EQ(Bytes(layer->mImage, layer->mImage + 16), pixels);
        EXPECT_EQ(g_memorySaveRows[6].mLength, 64u);
        // The fixture is renewed by hand so that no case inherits variables, rows or layers from
        // the one before. The closing SetUp pairs with the TearDown that the test framework runs
        // at the end.
        TearDown();
        SetUp();
    }
}

TEST_F(SaveTest, RowsThatHoldNoRecordAreRefused) {
    struct Case {
        const char* what;
        const char* load;
        int code;
    };
    const Case cases[] = {
        {"row never written", "row=5, slot=1, target=n", 108030},
        {"slot not in the row", "row=2, slot=9, target=n", 102110},
        // Rows never hold the collection: slot 1024 is an ordinary slot there.
        {"slot 1024 of a row", "row=2, slot=1024, target=n", 102110},
        {"row past the rows", "row=501, slot=1, target=n", 900000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Row 2 holds n = 3 in slot 1 and n is then set to 4, so a load that wrongly found that
        // record would bring back 3.
        Start(std::string(R"(
.var int n = 3
*SYSTEM_START
save slot=1, target=n, row=2
n = 4
load )") + c.load + "\n");
        RunSchedulerPasses(g_taskRoot);
        EXPECT_EQ(LastErrorCode(), c.code);
        // n is the first variable declared, which gives it id 1000.
        EXPECT_EQ(GetVarElementInt(1000, 0), 4);
        TearDown();
        SetUp();
    }
}

}  // namespace
