// Code files: the key, decoding, label resolution, loading once, and the
// refusal of malformed files.
#include <cstring>

#include "resource/crc32.h"
#include "resource/pack_index.h"
#include "script_files_fixture.h"
#include "vm/code_file.h"
#include "vm/scheduler.h"

using scriptfiles::ReadCount;
using scriptfiles::ScriptFilesTest;
using scriptfiles::Served;

namespace {

// Script text or hand-built instruction lists are turned into code files in memory, served under
// their pack paths and loaded, and the decoded records in g_codeFiles are then inspected. The
// fixture loads the tables first, because decoding a code file relies on the command, file and
// label tables. LoadCodeFile returns 1 for a usable file and 0 otherwise; a listed file that fails
// still gets a record, with mLoaded 0 and no entries. The key tests work on raw bytes, since each
// area of a file is XORed with a four-byte key.
class CodeFileTest : public ScriptFilesTest {
protected:
    // Serves and loads every table a code file load needs.
    tkasm::AssembleResult Load(const std::string& text) {
        tkasm::AssembleResult r = Serve(text);
        EXPECT_EQ(LoadCommandTable(), 0);
        EXPECT_EQ(LoadVarTableSize(), 0);
        EXPECT_EQ(LoadScriptFileList(), 0);
        EXPECT_EQ(LoadVarDefinitions(), 0);
        EXPECT_EQ(LoadLabels(), 0);
        return r;
    }
};

// Labels and dot lines produce no instructions, so file 0 holds five, numbered 0 to 4 from "goto
// FAR" to "goto NOWHERE", and file 1 holds wait and return as 0 and 1. The tests index the records
// by these numbers.
constexpr const char* kTwoFiles = R"(
.file 0 "main.txt"
.var string target = "x"
*SYSTEM_START
goto FAR
goto (target)
gosub FAR, i1=1, i2=2, r1=1.5, s1="t"
gosub (target)
goto NOWHERE
.file 1 "far.txt"
*FAR
wait frames=1
return i1=7
)";

}  // namespace

// An area of zeros shows the key stream itself, and the fifth byte wraps back to key byte 0. XOR
// undoes itself, so a second pass with the same key restores the zeros.
TEST(CodeKey, AreaOfFiveBytesUsesKeyBytesZeroToThreeThenZero) {
    const uint8_t key[4] = {0x11, 0x22, 0x44, 0x88};
    uint8_t area[5] = {0, 0, 0, 0, 0};
    ScrambleCodeArea(area, key);
    const uint8_t expected[5] = {0x11, 0x22, 0x44, 0x88, 0x11};
    EXPECT_EQ(std::memcmp(area, expected, 5), 0);
    ScrambleCodeArea(area, key);
    EXPECT_EQ(std::memcmp(area, "\0\0\0\0\0", 5), 0);
}

// A CRC of 0x12345678 would give the key bytes 12, 34, 56, 78, whatever the byte order of the
// machine.
TEST(CodeKey, IsTheTitleCrcMostSignificantByteFirst) {
    ASSERT_EQ(InitPackNameTableAndCodeKey(), 0);
    uint32_t crc = Crc32(g_codeKeyTitle.data(), g_codeKeyTitle.size());
    const uint8_t expected[4] = {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)};
    EXPECT_EQ(std::memcmp(g_codeKey, expected, 4), 0);
}

TEST_F(CodeFileTest, AFileScrambledWithAnotherKeyIsNotRun) {
    Load(".file 0 \"m\"\n*SYSTEM_START\nwait frames=1, ms=2\nif 1\nendif\n");
    tkasm::ScriptSet set;
    // Flipping one bit of the first key byte is enough: instruction records are four bytes long,
    // so the command id at the start of each one meets that key byte, and 104 reads as 232.
    const uint8_t otherKey[4] = {uint8_t(g_codeKey[0] ^ 0x80), g_codeKey[1], g_codeKey[2], g_codeKey[3]};
    tkasm::InstrSpec in;
    in.cmd = 104;
    // The byte-code is a letter, a two-byte length with the low byte first, and the value: 'B',
    // length 1, value 1.
    in.args.push_back(tkasm::ArgSpec{0, 1, 0, {'B', 1, 0, 1}, false, 0});
    Served()["tkbin\\tkt00000.tbn"] = tkasm::BuildCodeFile({in, in, in}, otherKey);
    EXPECT_EQ(LoadCodeFile(0), 0);  // command id 104 ^ 0x80 is past the table
    EXPECT_EQ(LastErrorCode(), 105000);
}

TEST(CodeKey, EachAreaRestartsTheKey) {
    const uint8_t key[4] = {1, 2, 3, 4};
    tkasm::InstrSpec in;
    in.cmd = 104;
    in.line = 0;
    tkasm::ArgSpec a;
    a.code = {'B', 1, 0, 9};  // 4 + 1 bytes of byte-code with the record
    in.args.push_back(a);
    std::vector<uint8_t> file = tkasm::BuildCodeFile({in}, key);
    // instruction area at 32 (4 bytes), argument area at 36 (12), expression at 48 (4), lines at 52 (4).
    ASSERT_EQ(file.size(), 56u);
    // The first byte of an area meets key byte 0, which is 1 here: 104 becomes 105, 'B' (66)
    // becomes 67, and a zero reads as 1.
    EXPECT_EQ(file[32], 104 ^ 1);
    EXPECT_EQ(file[36], 0 ^ 1);    // parameter id 0, key restarted
    EXPECT_EQ(file[48], 'B' ^ 1);  // expression area, key restarted
    EXPECT_EQ(file[52], 0 ^ 1);    // line 0
}

TEST_F(CodeFileTest, DecodesInstructionsArgumentsAndLines) {
    tkasm::AssembleResult r = Load(".file 0 \"m\"\n*SYSTEM_START\nwait frames=3, ms=20\nloop 2\nendloop\n");
    ASSERT_EQ(LoadCodeFile(0), 1);
    const CodeFileRecord* f = g_codeFiles[0];
    // Three instructions come from the five source lines. mLines keeps the source line counted
    // from 1 with the dot line and the label included, so wait is 3 and endloop is 5.
    ASSERT_EQ(f->mInstrCount, 3);
    EXPECT_EQ(f->mCommandIds[0], 104);
    EXPECT_EQ(f->mArgCounts[0], 2);
    EXPECT_EQ(f->mLines[0], 3u);
    EXPECT_EQ(f->mLines[2], 5u);
    const ArgumentRecord* a = f->mArgRecords[0];
    EXPECT_EQ(a[0].mParamId, 0);
    EXPECT_EQ(a[1].mParamId, 1);
    EXPECT_EQ(a[0].mType, 1);
    // The span has to lie inside the expression area before the next lines index into it. The
    // value 20 sits at offset 3, behind the letter and the two length bytes.
    ASSERT_LE(a[1].mOffset + a[1].mLength, f->mExprSize);
    EXPECT_EQ(f->mExprArea[a[1].mOffset], 'B');
    EXPECT_EQ(int8_t(f->mExprArea[a[1].mOffset + 3]), 20);
    // The loop's second record holds the exit: the end instruction.
    EXPECT_EQ(f->mArgRecords[1], a + 2);
    // A record that carries an operand instead of byte-code keeps it in mLength; here it is 2, the
    // index of endloop. The records of all instructions lie in one array, so those of the loop
    // follow the two of wait.
    EXPECT_EQ(f->mArgRecords[1][1].mLength, 2u);
    // Slot 0 holds the stepping hook and slot 1 the handler of the command itself, found by its
    // id.
    EXPECT_EQ(f->mEntries[0].mEntry[0], StepInstructionHook);
    EXPECT_EQ(f->mEntries[0].mEntry[1], g_cmdHandlers[104]);
}

TEST_F(CodeFileTest, ConstantLabelsResolveAcrossFiles) {
    tkasm::AssembleResult r = Load(kTwoFiles);
    ASSERT_EQ(LoadCodeFile(0), 1);
    const CodeFileRecord* f = g_codeFiles[0];
    int32_t far = r.labelNumbers.at("FAR");
    ASSERT_EQ(f->mInstrCount, 5);
    // goto FAR: resolved with bit 28.
    EXPECT_TRUE(GotoIsResolved(f->mArgRecords[0][0]));
    EXPECT_EQ(GotoLabelNumber(f->mArgRecords[0][0]), far);
    // goto (variable): stays for run time.
    EXPECT_FALSE(GotoIsResolved(f->mArgRecords[1][0]));
    // gosub FAR: the label number in bytes 2-3 (0 would mean unresolved).
    EXPECT_EQ(GosubLabelNumber(f->mArgRecords[2][0]), far == 0 ? 0 : far);
    // The argument counts of a gosub share one packed value: i1 and i2 make two integers, r1 one
    // real and s1 one string.
    EXPECT_EQ(PackedIntCount(f->mPackedCounts[2]), 2);
    EXPECT_EQ(PackedRealCount(f->mPackedCounts[2]), 1);
    EXPECT_EQ(PackedStringCount(f->mPackedCounts[2]), 1);
    EXPECT_EQ(GosubLabelNumber(f->mArgRecords[3][0]), 0);
    // An unknown constant label is left for the jump to report.
    EXPECT_FALSE(GotoIsResolved(f->mArgRecords[4][0]));
    // The other file is loaded only when asked for.
    EXPECT_EQ(g_codeFiles[1], nullptr);
    // Resolving FAR needed the label table alone, so the jump in file 0 was complete while file 1
    // was still unread.
    ASSERT_EQ(LoadCodeFile(1), 1);
    EXPECT_EQ(g_labels[far]->mFile, 1);
    EXPECT_EQ(PackedIntCount(g_codeFiles[1]->mPackedCounts[1]), 1);
}

TEST_F(CodeFileTest, SecondLoadReadsNothing) {
    Load(kTwoFiles);
    ASSERT_EQ(LoadCodeFile(1), 1);
    const CodeFileRecord* first = g_codeFiles[1];
    // The count is taken after the first load, so a single further read would show. The record
    // must also stay the same object, not an equal copy.
    int reads = ReadCount();
    EXPECT_EQ(LoadCodeFile(1), 1);
    EXPECT_EQ(ReadCount(), reads);
    EXPECT_EQ(g_codeFiles[1], first);
}

TEST_F(CodeFileTest, MissingFileLeavesAnEmptyRecordThatNeverRuns) {
    Load(kTwoFiles);
    // The file is removed after the file list was loaded, so the list still names it and the
    // failure happens in the load itself.
    Served().erase("tkbin\\tkt00001.tbn");
    EXPECT_EQ(LoadCodeFile(1), 0);
    EXPECT_EQ(LastErrorCode(), 0);  // the caller reports it when it needs the file
    ASSERT_NE(g_codeFiles[1], nullptr);
    EXPECT_EQ(g_codeFiles[1]->mLoaded, 0);
    EXPECT_EQ(g_codeFiles[1]->mEntries, nullptr);
    // The empty record left by the first attempt must not be taken for a loaded file.
    EXPECT_EQ(LoadCodeFile(1), 0);
    EXPECT_EQ(LoadCodeFile(7), 0);  // beyond the file list
}

TEST_F(CodeFileTest, MalformedCodeFilesAreRefused) {
    auto code = [](std::vector<uint8_t> c) {
        tkasm::ArgSpec a;
        a.code = std::move(c);
        return a;
    };
    auto instr = [](uint8_t cmd, std::vector<tkasm::ArgSpec> args) {
        tkasm::InstrSpec in;
        in.cmd = cmd;
        in.args = std::move(args);
        return in;
    };
    const tkasm::ArgSpec one = code({'B', 1, 0, 1});
    // Command 44 is the IF: a condition, then two operand records, the last holding the index of
    // the block's end, 2. Instruction 2 is that end, and the label below starts there too.
    const std::vector<tkasm::InstrSpec> good = {
        instr(104, {one}),
        instr(44, {one, tkasm::ArgSpec{1, 1, 0, {}, true, 0}, tkasm::ArgSpec{2, 1, 0, {}, true, 2}}),
        instr(48, {}),
    };
    tkasm::ScriptSet set;
    // Ids 0 to 120 exist, which makes 121 the first one out of range.
    set.commands.resize(121);
    set.files = {{0, "m", 0, good}};
    set.labels = {{"SYSTEM_START", 2, 0, 0, 0}};
    ServeFiles(tkasm::BuildScriptSet(set));
    ASSERT_EQ(LoadCommandTable(), 0);
    ASSERT_EQ(LoadScriptFileList(), 0);
    ASSERT_EQ(LoadLabels(), 0);
    const std::vector<uint8_t> image = Served().at("tkbin\\tkt00000.tbn");

    // Overwrites four header bytes in place, low byte first. Offset 8 is the instruction count: 4
    // is one more than the file holds, and 0xFFFFFFFF reads as -1 when signed.
    auto patched = [&](size_t at, uint32_t v) {
        std::vector<uint8_t> b = image;
        for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
        return b;
    };
    // These files are rebuilt and scrambled with the right key, so they decode properly and are
    // refused for their content.
    auto with = [&](std::vector<tkasm::InstrSpec> instrs) { return tkasm::BuildCodeFile(instrs, g_codeKey); };
    std::vector<tkasm::InstrSpec> farEnd = good, badCmd = good, shortIf = good, spanOut = good;
    // Instructions are numbered 0 to 2, so 3 is the first index past the end.
    farEnd[1].args[2].operand = 3;  // the end must be an instruction of the file
    badCmd[2].cmd = 121;
    shortIf[1].args.pop_back();
    spanOut[0].args[0] = tkasm::ArgSpec{0, 1, 0, {}, true, 200};  // length 200 over a 4-byte area
    struct Case {
        const char* what;
        std::vector<uint8_t> file;
    };
    const Case cases[] = {
        {"short header", std::vector<uint8_t>(image.begin(), image.begin() + 20)},
        {"count past the instruction area", patched(8, 4)},
        {"negative count", patched(8, 0xFFFFFFFFu)},
        {"area sizes past the end", patched(20, 0xFFFFFF00u)},
        {"areas cut short", std::vector<uint8_t>(image.begin(), image.end() - 1)},
        {"argument records beyond the area", patched(16, 12)},
        {"byte-code span past the expression area", with(spanOut)},
        {"block end past the file", with(farEnd)},
        {"command id above 120", with(badCmd)},
        {"IF without its operand records", with(shortIf)},
        {"label start past the file", with({good[0], good[2]})},
    };
    for (const Case& c : cases) {
        // Data and error state are cleared for each case; a 105000 left by the case before would
        // hide a load that failed without reporting.
        ResetScriptDataForTests();
        ResetErrorStateForTests();
        ServeFiles(tkasm::BuildScriptSet(set));
        // Replacing the code file after the good set is served keeps the tables valid, so the
        // fault lies in this one file.
        Served()["tkbin\\tkt00000.tbn"] = c.file;
        ASSERT_EQ(LoadCommandTable(), 0);
        ASSERT_EQ(LoadScriptFileList(), 0);
        ASSERT_EQ(LoadLabels(), 0);
        EXPECT_EQ(LoadCodeFile(0), 0) << c.what;
        EXPECT_EQ(LastErrorCode(), 105000) << c.what;
        ASSERT_NE(g_codeFiles[0], nullptr);
        EXPECT_EQ(g_codeFiles[0]->mLoaded, 0) << c.what;
        EXPECT_EQ(g_codeFiles[0]->mEntries, nullptr) << c.what;
    }
    // The unpatched file loads.
    ResetScriptDataForTests();
    ServeFiles(tkasm::BuildScriptSet(set));
    ASSERT_EQ(LoadCommandTable(), 0);
    ASSERT_EQ(LoadScriptFileList(), 0);
    ASSERT_EQ(LoadLabels(), 0);
    // Success here shows that the hand-built set is valid in itself, so the refusals above come
    // from the single change each case makes.
    EXPECT_EQ(LoadCodeFile(0), 1);
}
