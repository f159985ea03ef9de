// The start-up tables: round trip through the assembler, the configuration
// bounds and the refusal of malformed files.
#include <cstring>

#include "core/engine_config.h"
#include "core/object_tree.h"
#include "core/sjis_literal.h"
#include "resource/resource_file.h"
#include "script_files_fixture.h"
#include "vm/code_file.h"
#include "vm/engine_config_load.h"

using scriptfiles::ScriptFilesTest;
using scriptfiles::Served;

namespace {

// File 1 is written before file 0, so that a table ordered by index can be told from one ordered
// by position. The fixed id 1200 shows where automatic numbering goes on, and .no_sysvars keeps
// the definitions down to the four written here.
constexpr const char* kRoundTripScript = R"(
.no_sysvars
// settings
.width 800
.height 600
.visible 0
.image_ext 3 1 2 0 0 0 0 0
.sound_ext 2 1
.engine_thread 1
.debug 1
.sound 2
.resizable 1
.caption 0
.loose_first_unpacked 1
.loose_first_packed 1
.title "テスト game"
.info -7
.errno 2 "No such file"
.key 5 40
.error 105000 "bad table [%s]"
.file 1 "sub.txt" 22
*SUB_ENTRY
return
.file 0 "main.txt" 11
.var int counter = 5
.var real ratio@1200 = -1.5
.var string names[3] = "x" + "y"
.var local class=2 int scratch[2, 4]
*SYSTEM_START
counter = counter + 1
gosub SUB_ENTRY
*END
wait frames=1
goto END
)";

// Builds an image from the fields the tests vary; the other settings keep the assembler's
// defaults.
std::vector<uint8_t> ConfigImage(int32_t w, int32_t h, int32_t thread, const std::string& title) {
    tkasm::SettingsSpec s;
    s.width = w;
    s.height = h;
    s.engineThread = thread;
    s.title = title;
    return tkasm::BuildConfig(s);
}

}  // namespace

// Calls the loaders one at a time so that each table can be checked on its own. The order matters:
// variables are created in the table sized by LoadVarTableSize, and labels are checked against the
// loaded file list.
TEST_F(ScriptFilesTest, EveryTableReadsBackAsWritten) {
    tkasm::AssembleResult r = Serve(kRoundTripScript);
    ASSERT_TRUE(r.ok);

    ASSERT_EQ(LoadCommandTable(), 0);
    EXPECT_STREQ(CommandName(104), "wait");
    ASSERT_EQ(g_cmdArgCount[104], 2);
    EXPECT_STREQ(CommandParamName(104, 0), "frames");
    EXPECT_EQ(CommandParamKind(104, 0), 0);
    EXPECT_EQ(CommandParamRule(104, 0), 1);
    ASSERT_EQ(g_cmdArgCount[43], 49);  // label, 16 integers, 16 reals, 16 texts
    // Position 0 is the label and 1 to 16 are the integers, so the first real stands at 17.
    EXPECT_STREQ(CommandParamName(43, 17), "r1");
    EXPECT_EQ(CommandParamKind(43, 17), 2);
    EXPECT_STREQ(g_errnoTexts[2], "No such file");
    // A number with no text of its own reads as an empty string.
    EXPECT_STREQ(g_errnoTexts[3], "");
    EXPECT_EQ(g_keyMap[5], 40);
    EXPECT_EQ(g_cmdHandlers[120], g_cmdHandlers[16]);  // both CmdUnknown unless installed

    ASSERT_EQ(LoadVarTableSize(), 0);
    EXPECT_EQ(g_scriptInfoValue, -7);
    // The count is the highest id plus one, 1202 + 1, and so covers the unused ids below it.
    EXPECT_EQ(ScriptVarCount(), 1203u);  // ids 1000, 1200, then 1201 and 1202

    ASSERT_EQ(LoadScriptFileList(), 0);
    ASSERT_EQ(g_scriptFileCount, 2);
    EXPECT_STREQ(g_scriptFileNames[0], "main.txt");
    EXPECT_STREQ(g_scriptFileNames[1], "sub.txt");
    // Values follow the entries' positions: sub.txt was written first.
    EXPECT_EQ(g_scriptFileValues[0], 22);
    EXPECT_EQ(g_scriptFileValues[1], 11);

    ASSERT_EQ(LoadVarDefinitions(), 0);
    core::ByteReader defs(g_varDefinitions);
    // Reads the number of definitions and leaves the reader at the first one. The calls below then
    // take them in the order of the script.
    ASSERT_EQ(BeginVarDefinitions(defs), 4);
    VarDefinition d;
    ASSERT_TRUE(NextVarDefinition(defs, d));
    EXPECT_EQ(d.mVarId, 1000);
    EXPECT_EQ(d.mType, 1);
    EXPECT_EQ(d.mInitInt, 5);
    ASSERT_TRUE(NextVarDefinition(defs, d));
    EXPECT_EQ(d.mVarId, 1200);
    // An exact comparison is fine because -1.5 has an exact binary form.
    EXPECT_EQ(d.mInitReal, -1.5);
    ASSERT_TRUE(NextVarDefinition(defs, d));
    EXPECT_EQ(d.mType, 3);
    EXPECT_EQ(d.mDimCount, 1);
    EXPECT_EQ(d.mDims[0], 3u);
    // A text initializer is stored as expression code to be run when the variable is created,
    // where the two numbers above were stored as plain values.
    EXPECT_GT(d.mInitCodeLength, 0);
    ASSERT_TRUE(NextVarDefinition(defs, d));
    // .var local gives lifetime 2, and the owning file is the one whose section the line stands
    // in, here file 0.
    EXPECT_EQ(d.mLifetime, 2);
    EXPECT_EQ(d.mClass, 2);
    EXPECT_EQ(d.mFile, 0);
    EXPECT_EQ(d.mDimCount, 2);
    EXPECT_EQ(d.mDims[1], 4u);
    EXPECT_EQ(CreateFileVariables(-1), 0);

    ASSERT_EQ(LoadLabels(), 0);
    // SUB_ENTRY, SYSTEM_START and END.
    ASSERT_EQ(g_labelCount, 3);
    EXPECT_EQ(g_labelBuckets[0], 0);
    // Compares the engine's lookup by name with the numbers the assembler gave out, so the hash
    // order of the table has to suit both sides.
    for (const auto& [name, number] : r.labelNumbers) {
        EXPECT_EQ(FindLabel(name.data(), name.size()), number) << name;
    }
    int32_t start = FindLabel("SYSTEM_START", 12);
    ASSERT_GE(start, 0);
    EXPECT_EQ(g_labels[start]->mFile, 0);
    EXPECT_EQ(g_labels[start]->mStart, 0);
    int32_t end = FindLabel("END", 3);
    ASSERT_GE(end, 0);
    // The assignment and the gosub take positions 0 and 1, which puts END at 2.
    EXPECT_EQ(g_labels[end]->mStart, 2);
    // A name one letter short must not match, and the next line shows that case counts.
    EXPECT_EQ(FindLabel("SYSTEM_STAR", 11), -1);
    EXPECT_EQ(FindLabel("system_start", 12), -1);

    ASSERT_EQ(LoadEngineConfig(), 0);
    EXPECT_EQ(g_configGameWidth, 800);
    EXPECT_EQ(g_configGameHeight, 600);
    EXPECT_EQ(g_configWindowVisible, 0);
    const uint8_t image[8] = {3, 1, 2, 0, 0, 0, 0, 0};
    // Compares the whole list, so the trailing zeros are checked too.
    EXPECT_EQ(std::memcmp(g_imageExtOrder, image, 8), 0);
    EXPECT_EQ(g_soundExtOrder[0], 2);
    EXPECT_EQ(g_soundExtOrder[1], 1);
    EXPECT_EQ(g_engineThreadMode, 1);
    EXPECT_EQ(g_devMode, 1);
    EXPECT_EQ(g_soundMode, 2);
    EXPECT_EQ(g_resizableWindow, 1);
    EXPECT_EQ(g_windowCaption, 0);
    EXPECT_EQ(g_looseFirstUnpacked, 1);
    EXPECT_EQ(g_looseFirstPacked, 1);
    EXPECT_STREQ(g_gameTitle, Sj(u8"テスト game"));
    // The loaded configuration turned this on; it is put back by hand so that later tests do not
    // run with it.
    g_devMode = 0;
}

TEST_F(ScriptFilesTest, WholeSequencePlacesSystemTask) {
    Serve(kRoundTripScript);
    ASSERT_TRUE(CreateObjectRoots(640, 480));
    EXPECT_EQ(LoadScriptData(), 0) << LastErrorMessage();
    ASSERT_NE(g_codeFiles[0], nullptr);
    // File 0 holds SYSTEM_START, so it is loaded along with the tables.
    EXPECT_EQ(g_codeFiles[0]->mLoaded, 1);
    EXPECT_EQ(g_codeFiles[1], nullptr);  // loaded only when a task needs it
    DestroyObjectRoots();
}

// The set is well formed and has a label, so the missing start label is the one thing left to
// refuse. The failure also asks the engine to quit.
TEST_F(ScriptFilesTest, SetWithoutSystemStartIsRefused) {
    Serve(".file 0 \"main.txt\"\n*OTHER\nwait frames=1\n");
    ASSERT_TRUE(CreateObjectRoots(640, 480));
    EXPECT_EQ(LoadScriptData(), 1);
    EXPECT_EQ(LastErrorCode(), 108180);
    EXPECT_TRUE(QuitRequested());
    DestroyObjectRoots();
}

TEST_F(ScriptFilesTest, ConfigurationBounds) {
    struct Case {
        int32_t w, h, thread;
        size_t titleLength;
        int result, error;
    };
    // The cases sit on both sides of the limits: width 128 to 8192, height from 16, thread mode 0
    // or 1, title up to 128 bytes. A size of 0 by 0 stands for the monitor's, but a single 0 is
    // refused.
    const Case cases[] = {
        {0, 0, 0, 5, 0, 0},          // the monitor size
        {0, 600, 0, 5, 1, 901020},
        {8192, 16, 0, 5, 0, 0},
        {127, 16, 0, 5, 1, 901020},
        {128, 15, 0, 5, 1, 901020},
        {8193, 600, 0, 5, 1, 901020},
        {640, 480, 2, 5, 1, 901020},
        {640, 480, -1, 5, 1, 901020},
        {640, 480, 0, 128, 0, 0},
        {640, 480, 0, 129, 1, 901000},
        {640, 480, 0, 0, 0, 0},
    };
    // Gives a fixed monitor size that no case uses, so the 0 by 0 case can be seen to have asked
    // for it. The hook is global and is taken out again at the end of the test.
    g_monitorSizeHook = [](int32_t& w, int32_t& h) {
        w = 1920;
        h = 1200;
    };
    for (const Case& c : cases) {
        // Cleared for every case, because accepted images are expected to leave error code 0 and a
        // refusal before them would still show.
        ResetErrorStateForTests();
        g_quitFlag.store(0);
        std::vector<uint8_t> image = ConfigImage(c.w, c.h, c.thread, std::string(c.titleLength, 'a'));
        EXPECT_EQ(ApplyEngineConfigImage(image), c.result) << c.w << "x" << c.h << " " << c.thread;
        EXPECT_EQ(LastErrorCode(), c.error) << c.w << "x" << c.h;
        if (c.result == 0 && c.w == 0) {
            EXPECT_EQ(g_configGameWidth, 1920);
            EXPECT_EQ(g_configGameHeight, 1200);
        }
        if (c.result == 0 && c.titleLength == 0) {
            // An empty title is replaced by a single space.
            EXPECT_STREQ(g_gameTitle, " ");
        }
        if (c.result == 0 && c.titleLength == 128) {
            // The longest title allowed arrives whole, with its terminator after the 128 bytes.
            EXPECT_EQ(std::strlen(g_gameTitle), 128u);
        }
    }
    g_monitorSizeHook = nullptr;
}

TEST_F(ScriptFilesTest, ConfigurationTitleEndsAtItsFirstZeroAndNeverPastTheFile) {
    // A 200-byte title field with a zero after 3 bytes is a 3-byte title.
    std::string title = "abc";
    // Added as a character, since appending it as a C string would add nothing. The field comes to
    // 3 + 1 + 196 = 200 bytes.
    title += '\0';
    title += std::string(196, 'x');
    EXPECT_EQ(ApplyEngineConfigImage(ConfigImage(640, 480, 0, title)), 0);
    EXPECT_STREQ(g_gameTitle, "abc");
    // A title length beyond the file is a malformed file, not a read past it.
    std::vector<uint8_t> image = ConfigImage(640, 480, 0, "abc");
    // Byte 76 is the low byte of the title length. It turns 3 into 255, far more than the file
    // still holds.
    image[76] = 0xFF;
    EXPECT_EQ(ApplyEngineConfigImage(image), 1);
    EXPECT_EQ(LastErrorCode(), 105000);
    const std::vector<uint8_t> whole = ConfigImage(640, 480, 0, "abc");
    // The cuts leave nothing, part of the fixed fields, a title length broken after its first
    // byte, and a file one byte short. All are reported as malformed.
    for (size_t cut : {size_t(0), size_t(20), size_t(77), whole.size() - 1}) {
        std::vector<uint8_t> shortImage(whole.begin(), whole.begin() + ptrdiff_t(cut));
        ResetErrorStateForTests();
        EXPECT_EQ(ApplyEngineConfigImage(shortImage), 1) << cut;
        EXPECT_EQ(LastErrorCode(), 105000);
    }
}

TEST_F(ScriptFilesTest, VarTableVersionAndSize) {
    struct Case {
        int32_t version, highest;
        int result;
    };
    // The version must be 555 exactly. The highest id may be 65535, the largest that fits 16 bits,
    // while 65536 and -1 are refused.
    const Case cases[] = {{555, 999, 0}, {554, 999, 1}, {555, -1, 1}, {555, 65536, 1}, {555, 65535, 0}};
    for (const Case& c : cases) {
        ResetErrorStateForTests();
        tkasm::ScriptSet set;
        set.version = c.version;
        set.highestVarId = c.highest;
        // Replaces the file under the name the loader asks for, so no assembled set is needed.
        Served()["tkbin\\tkt.tbn"] = tkasm::BuildVarTable(set);
        EXPECT_EQ(LoadVarTableSize(), c.result) << c.version << " " << c.highest;
        if (c.result) {
            EXPECT_EQ(LastErrorCode(), 105000);
        }
    }
    Served()["tkbin\\tkt.tbn"] = std::vector<uint8_t>(15, 0);
    EXPECT_EQ(LoadVarTableSize(), 1);
    Served().erase("tkbin\\tkt.tbn");
    // Cleared so that the code read below belongs to this call. A missing file gives 104060,
    // reported by the fixture's reader, where a malformed one gives 105000.
    ResetErrorStateForTests();
    EXPECT_EQ(LoadVarTableSize(), 1);
    EXPECT_EQ(LastErrorCode(), 104060);
}

TEST_F(ScriptFilesTest, FileListPlacesNamesByIndexAndRefusesBadOnes) {
    tkasm::ScriptSet set;
    // The entries are out of order on purpose. Names go to their index, but values stay with the
    // entry's position, so value 0 is 30, which was written with c.txt.
    set.files = {{2, "c.txt", 30, {}}, {0, "a.txt", 10, {}}, {1, "b.txt", 20, {}}};
    Served()["tkbin\\tkt_list.tbn"] = tkasm::BuildFileList(set);
    ASSERT_EQ(LoadScriptFileList(), 0);
    EXPECT_STREQ(g_scriptFileNames[0], "a.txt");
    EXPECT_STREQ(g_scriptFileNames[2], "c.txt");
    EXPECT_EQ(g_scriptFileValues[0], 30);
    EXPECT_EQ(g_scriptFileValues[2], 20);

    // A duplicate index leaves the other name empty, never null.
    ResetScriptDataForTests();
    // Two entries make a list of two names. The later entry takes index 0, and index 1 has to hold
    // an empty string.
    set.files = {{0, "a.txt", 0, {}}, {0, "again.txt", 0, {}}};
    Served()["tkbin\\tkt_list.tbn"] = tkasm::BuildFileList(set);
    ASSERT_EQ(LoadScriptFileList(), 0);
    EXPECT_STREQ(g_scriptFileNames[0], "again.txt");
    EXPECT_STREQ(g_scriptFileNames[1], "");

    ResetScriptDataForTests();
    // Two entries allow the indexes 0 and 1, so 2 is out of range. That has a code of its own,
    // apart from the one for malformed files.
    set.files = {{0, "a.txt", 0, {}}, {2, "b.txt", 0, {}}};
    Served()["tkbin\\tkt_list.tbn"] = tkasm::BuildFileList(set);
    EXPECT_EQ(LoadScriptFileList(), 1);
    EXPECT_EQ(LastErrorCode(), 901030);

    // A name length past the end of the file.
    ResetScriptDataForTests();
    ResetErrorStateForTests();
    set.files = {{0, "a.txt", 0, {}}};
    std::vector<uint8_t> image = tkasm::BuildFileList(set);
    // Byte 16 starts the length of the only name. It now claims 127 bytes where the name has 5.
    image[16] = 0x7F;
    Served()["tkbin\\tkt_list.tbn"] = image;
    EXPECT_EQ(LoadScriptFileList(), 1);
    EXPECT_EQ(LastErrorCode(), 105000);

    // A count that the file cannot hold.
    ResetScriptDataForTests();
    ResetErrorStateForTests();
    image = tkasm::BuildFileList(set);
    // The count starts at byte 8, so these two bytes turn 1 into 65535 entries in a file that
    // holds one.
    image[8] = 0xFF;
    image[9] = 0xFF;
    Served()["tkbin\\tkt_list.tbn"] = image;
    EXPECT_EQ(LoadScriptFileList(), 1);
    EXPECT_EQ(LastErrorCode(), 105000);
}

TEST_F(ScriptFilesTest, CommandTableShorterThanTheIdsAndTruncated) {
    tkasm::ScriptSet set;
    // Commands 0 and 1 stay blank and only command 2 has parameters, which leaves higher ids such
    // as 50 without any entry in the file.
    set.commands.resize(3);
    set.commands[2] = {"two", {{"a", 0, 3}, {"b", 1, 0}}};
    Served()["tkbin\\tkc.tbn"] = tkasm::BuildCommandTable(set);
    ASSERT_EQ(LoadCommandTable(), 0);
    EXPECT_STREQ(CommandName(2), "two");
    EXPECT_STREQ(CommandName(50), "");
    EXPECT_EQ(g_cmdArgCount[50], 0);
    // Lookups beyond a command's list stay inside the tables.
    EXPECT_EQ(CommandParamKind(2, 2), 255);
    // Parameter 200 is far past the two that exist and must still give a plain 0. For the kind,
    // the value for a parameter that does not exist is 255.
    EXPECT_EQ(CommandParamRule(2, 200), 0);
    EXPECT_EQ(CommandParamKind(50, 0), 255);
    EXPECT_STREQ(CommandParamName(2, 9), "");

    std::vector<uint8_t> full = tkasm::BuildCommandTable(set);
    // Two cuts fall near the front and two near the end, so both an early and a late read run out
    // of data. A table that is not whole must be refused, not loaded in part.
    for (size_t cut : {size_t(10), size_t(20), full.size() - 257, full.size() - 1}) {
        ResetErrorStateForTests();
        Served()["tkbin\\tkc.tbn"] = std::vector<uint8_t>(full.begin(), full.begin() + ptrdiff_t(cut));
        EXPECT_EQ(LoadCommandTable(), 1) << cut;
        EXPECT_EQ(LastErrorCode(), 105000) << cut;
    }
}

TEST_F(ScriptFilesTest, VariableDefinitionsAreCheckedEvenWhenSkipped) {
    tkasm::ScriptSet set;
    // Ids up to 1999 are valid, so the 2000 used below is the first one past the table.
    set.highestVarId = 1999;
    Served()["tkbin\\tkt.tbn"] = tkasm::BuildVarTable(set);
    ASSERT_EQ(LoadVarTableSize(), 0);

    tkasm::VarSpec global;
    global.id = 1000;
    // A local variable of file 3 is not created by a call for the globals, which is what -1 asks
    // for. Its id is still checked on the way past, so the call fails.
    tkasm::VarSpec local;
    local.lifetime = 2;
    local.file = 3;
    local.id = 2000;  // beyond the table
    Served()["tkbin\\tkv.tbn"] = tkasm::BuildVarDefinitions({global, local});
    // Loading takes the bytes in without looking at the definitions. Mistakes in them come out in
    // CreateFileVariables, which is why this succeeds and the next call returns -1.
    ASSERT_EQ(LoadVarDefinitions(), 0);
    EXPECT_EQ(CreateFileVariables(-1), -1);
    EXPECT_EQ(LastErrorCode(), 900070);

    // Nine dimensions do not fit a variable.
    ResetErrorStateForTests();
    tkasm::VarSpec wide;
    wide.id = 1001;
    // The id is valid here, so the number of dimensions alone causes the refusal, and the code is
    // the one for a malformed file.
    wide.dims.assign(9, 2);
    Served()["tkbin\\tkv.tbn"] = tkasm::BuildVarDefinitions({wide});
    ASSERT_EQ(LoadVarDefinitions(), 0);
    EXPECT_EQ(CreateFileVariables(-1), -1);
    EXPECT_EQ(LastErrorCode(), 105000);

    // A definition cut short.
    ResetErrorStateForTests();
    std::vector<uint8_t> image = tkasm::BuildVarDefinitions({global});
    // Dropping the last byte breaks the only definition while its count still says 1.
    image.pop_back();
    Served()["tkbin\\tkv.tbn"] = image;
    ASSERT_EQ(LoadVarDefinitions(), 0);
    EXPECT_EQ(CreateFileVariables(-1), -1);
    EXPECT_EQ(LastErrorCode(), 105000);
}

TEST_F(ScriptFilesTest, MalformedLabelTables) {
    tkasm::ScriptSet set;
    // A list with one file comes first, because the file index of a label is checked against it.
    set.files = {{0, "a", 0, {}}};
    Served()["tkbin\\tkt_list.tbn"] = tkasm::BuildFileList(set);
    ASSERT_EQ(LoadScriptFileList(), 0);
    const std::vector<tkasm::LabelSpec> labels = {{"SYSTEM_START", 0, 0, 0, 0}, {"B", 3, 0, 1, 2}};
    const std::vector<uint8_t> good = tkasm::BuildLabels(labels);

    // A missing table fails without a report.
    EXPECT_EQ(LoadLabels(), -1);
    EXPECT_EQ(LastErrorCode(), 0);

    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        int error;
    };
    // Works on a fresh copy of the good table each time, so a case differs from it in one byte
    // only.
    auto patched = [&](size_t at, uint8_t v) {
        std::vector<uint8_t> b = good;
        b[at] = v;
        return b;
    };
    auto cut = [&](size_t n) { return std::vector<uint8_t>(good.begin(), good.begin() + ptrdiff_t(n)); };
    std::vector<tkasm::LabelSpec> foreign = labels;
    // The list has file 0 only, so index 1 is the first one past it.
    foreign[1].file = 1;
    std::vector<tkasm::LabelSpec> deep = labels;
    deep[1].ifDepth = 64;
    // The top byte of the hash picks one of 256 buckets. They start at byte 12, take 4 bytes each,
    // and hold the label number where the search begins.
    uint32_t hashB = MurmurHash2("B", 1, 0);
    std::vector<uint8_t> lateBucket = good;
    // Point B's bucket past B, where the lookup could never find it.
    size_t bucketAt = 12 + 4 * (hashB >> 24);
    // The labels are numbered 0 and 1, so a start of 2 lies behind both. Bucket 0 is left alone
    // because its stored value is not used, as the end of this test shows.
    if ((hashB >> 24) != 0) lateBucket[bucketAt] = 2;
    // The bucket table ends at 12 + 256 * 4 = 1036, so the 100-byte file breaks off inside it. The
    // count is raised from 2 to 3 with no third label behind it. Setting the high byte of bucket 7
    // to 0xFF makes that entry negative, and the 5 in bucket 9 is more than the two labels there
    // are.
    const Case cases[] = {
        {"short header", cut(100), 105000},
        {"count past the end", patched(8, 3), 105000},
        {"entry cut short", cut(good.size() - 1), 105000},
        {"negative bucket", patched(12 + 4 * 7 + 3, 0xFF), 105000},
        {"bucket past the count", patched(12 + 4 * 9, 5), 105000},
        {"label before its bucket", lateBucket, 105000},
        {"file index past the list", tkasm::BuildLabels(foreign), 901030},
        {"depth beyond the stacks", tkasm::BuildLabels(deep), 105000},
    };
    for (const Case& c : cases) {
        ResetErrorStateForTests();
        Served()["tkbin\\tkl.tbn"] = c.image;
        // Any value but 0 counts as a failure here; the error code tells the cases apart.
        EXPECT_NE(LoadLabels(), 0) << c.what;
        EXPECT_EQ(LastErrorCode(), c.error) << c.what;
    }

    // Bucket entry 0 is read as 0 whatever the file says.
    ResetErrorStateForTests();
    // The same 2 that is refused in another bucket must load here and still leave B to be found.
    Served()["tkbin\\tkl.tbn"] = patched(12, 2);
    ASSERT_EQ(LoadLabels(), 0);
    EXPECT_EQ(g_labelBuckets[0], 0);
    EXPECT_GE(FindLabel("B", 1), 0);
}

// Looks only at the assembler's own result, so it needs neither the loaders nor the fixture.
TEST(CommandTableFile, ParameterIdsFollowTheirPositions) {
    tkasm::AssembleResult r = tkasm::Assemble(R"(
*SYSTEM_START
task name="T", label="SYSTEM_START", now=1, r10=2
msgbox message="m", yesnocancel=1, nothing=1
options f3=1, f123=0
#104 p1=5
)");
    ASSERT_TRUE(r.ok) << r.error;
    const std::vector<tkasm::InstrSpec>& code = r.set.files[0].instrs;
    // The label gives no instruction of its own, so the four command lines are all there is.
    ASSERT_EQ(code.size(), 4u);
    EXPECT_EQ(code[0].cmd, 95);
    // Arguments stay in the order written while their ids come from the command's parameter list,
    // so the ids need not rise: 34, 37, 23.
    EXPECT_EQ(code[0].args[1].paramId, 34);
    EXPECT_EQ(code[0].args[2].paramId, 37);
    EXPECT_EQ(code[0].args[3].paramId, 23);
    EXPECT_EQ(code[1].args[1].paramId, 15);
    EXPECT_EQ(code[1].args[2].paramId, 20);
    EXPECT_EQ(code[2].args[0].paramId, 3);
    EXPECT_EQ(code[2].args[1].paramId, 123);
    // A command can be given by number with #, and a parameter with p and its number.
    EXPECT_EQ(code[3].cmd, 104);
    EXPECT_EQ(code[3].args[0].paramId, 1);
    // Text parameters default to the string type, numbers to the integer type.
    EXPECT_EQ(code[0].args[0].type, 3);
    EXPECT_EQ(code[0].args[2].type, 1);

    // The command is known but the parameter name is not. The whole text is refused, and the
    // message has to name the line.
    tkasm::AssembleResult bad = tkasm::Assemble("wait frames=1, colour=2\n");
    EXPECT_FALSE(bad.ok);
    EXPECT_NE(bad.error.find("line 1"), std::string::npos) << bad.error;
}

TEST_F(ScriptFilesTest, SequenceReadsInOrderAndStopsAtTheFirstFailure) {
    const char* kSet = ".error 105000 \"broken table %s\"\n*SYSTEM_START\nwait frames=1\n";
    Serve(kSet);
    ASSERT_TRUE(CreateObjectRoots(640, 480));
    ASSERT_EQ(LoadScriptData(), 0) << LastErrorMessage();
    const std::vector<std::string> order = {"tkbin\\tke.tbn", "tkbin\\tkc.tbn", "tkbin\\tkt.tbn",
                                            "tkbin\\tkt_list.tbn", "tkbin\\tkv.tbn", "tkbin\\tkl.tbn",
                                            "tkbin\\tkt00000.tbn"};
    // Comparing the whole log also shows that no table is read twice and that only the code file
    // with the start label is read.
    EXPECT_EQ(scriptfiles::ReadLog(), order);

    struct Case {
        const char* broken;
        std::vector<uint8_t> image;  // empty: the file is missing
        int error;
    };
    // A table that is whole but carries the wrong version, so it fails on its content and not on
    // its length.
    tkasm::ScriptSet oldVersion;
    oldVersion.version = 554;
    const Case cases[] = {
        {"tkbin\\tkc.tbn", {}, 104060},
        {"tkbin\\tkt.tbn", tkasm::BuildVarTable(oldVersion), 105000},
        {"tkbin\\tkt_list.tbn", std::vector<uint8_t>(9, 0), 105000},
        {"tkbin\\tkv.tbn", {}, 104060},
        {"tkbin\\tkl.tbn", {}, 0},  // missing without a report
    };
    for (const Case& c : cases) {
        ResetScriptDataForTests();
        ResetErrorStateForTests();
        g_quitFlag.store(0);
        scriptfiles::ReadLog().clear();
        // The set is served anew for every case, so that exactly one file is wrong and nothing is
        // left of the case before.
        Served().clear();
        Serve(kSet);
        if (c.image.empty()) {
            Served().erase(c.broken);
        } else {
            Served()[c.broken] = c.image;
        }
        // The result is 1 even for the missing label table, where LoadLabels itself returns -1 and
        // no error code is set.
        EXPECT_EQ(LoadScriptData(), 1) << c.broken;
        EXPECT_EQ(LastErrorCode(), c.error) << c.broken;
        // The reader logs a path before looking it up, so a missing file appears too. With the
        // broken file last in the log, nothing was read after the failure.
        EXPECT_EQ(scriptfiles::ReadLog().back(), c.broken);
        if (c.error == 105000) {
            // The error texts were loaded first, from the same set.
            EXPECT_NE(LastErrorMessage().find("broken table"), std::string::npos) << LastErrorMessage();
        }
    }
    DestroyObjectRoots();
}
