// The save command through assembled scripts: the bytes of new, appended and
// rewritten ".sd" files, memory rows and the collection of the rows into slot
// 1024 against images built from the file layout; the name rule; failures
// that must leave the old file and the prepared slots whole.
#include "save_fixture.h"

using namespace savetest;

namespace {

// The tests run scripts of save commands and compare the resulting files, memory rows and prepared
// slots byte for byte with images built by the fixture's helpers. A save command with a slot
// prepares a record in g_saveSlots, where slot N has index N - 1; naming a file writes the
// prepared slots out and empties them, and naming a row puts them into g_memorySaveRows. Row 99999
// instead packs the rows into slot 1024, which a later file save writes. These globals and
// g_saveFolder are shared state, so tests that loop over scripts tear down and set up between
// cases. Expected records often need variable ids, which come from the result of Start.
const char* kVars = R"(
.var int n = 7
.var int grid[2, 3] = 0
.var string s[3] = "a"
.var real r = 2.5
)";

TEST_F(SaveTest, NewAppendAndRewriteFilesHoldTheLayout) {
    auto set = Start(std::string(kVars) + R"(
*SYSTEM_START
grid[1, 2] = 42
s[1] = "hello"
save slot=2, target=n
save slot=5, target=s[1]
save file="New"
save slot=2, target=n
save slot=5, target=s[1]
save file="grow"
save slot=3, target=grid[]
save file="Grow.SD"
save slot=2, target=n
save slot=5, target=s[1]
save file="edit"
save slot=3, target=grid[]
save file="edit"
n = 99
save slot=2, target=n
save slot=7, target=r
save file="edit"
)");
    Frames(1);
    ExpectClean();
    // The ids are read from the assembled set and narrowed to 16 bits, the form in which the
    // record helper takes them.
    const uint16_t n = static_cast<uint16_t>(Id(set, "n"));
    const uint16_t grid = static_cast<uint16_t>(Id(set, "grid"));
    const uint16_t s = static_cast<uint16_t>(Id(set, "s"));
    const uint16_t r = static_cast<uint16_t>(Id(set, "r"));
    const Bytes rec2 = VarRecordBytes(n, IntPayload({7}));
    const Bytes rec5 = VarRecordBytes(s, TextPayload({"hello"}));
    // Elements are stored row by row: grid[1, 2] in a 2 by 3 array is element 1*3 + 2 = 5, the
    // last of six.
    const Bytes rec3 = VarRecordBytes(grid, IntPayload({0, 0, 0, 0, 0, 42}, {2, 3}));
    // The name is lower-cased and gets ".sd" once.
    EXPECT_EQ(ReadHostFile(File("new.sd")), SaveImage({{2, rec2}, {5, rec5}}));
    // Slot 3 was saved by a second command under another spelling of the name. It follows slot 5
    // because appended records keep the order of writing, not of slot number.
    EXPECT_EQ(ReadHostFile(File("grow.sd")), SaveImage({{2, rec2}, {5, rec5}, {3, rec3}}));
    // The new slot 2 takes the old one's place; slot 7 is appended and counted.
    EXPECT_EQ(ReadHostFile(File("edit.sd")),
              SaveImage({{2, VarRecordBytes(n, IntPayload({99}))}, {5, rec5}, {3, rec3},
                         {7, VarRecordBytes(r, RealPayload(2.5))}}));
    // The files are new.sd, grow.sd and edit.sd; "grow" and "Grow.SD" are the same one.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mDir), {}), 3) << "no temporary file stays";
    // A successful file save must empty the slots, or the next command that prepares slot 2 would
    // be refused as already prepared.
    for (const SaveSlot& slot : g_saveSlots) EXPECT_TRUE(slot.mData.empty());
}

TEST_F(SaveTest, MemoryRowsAndTheirCollectionIntoSlot1024) {
    // The first collection runs while slots 3 and 1023 are still prepared and all rows are empty.
    // Row 4 then takes those two slots, and row 2 takes slot 6. The second collection replaces
    // what the first left in slot 1024, so the file holds that single record.
    auto set = Start(std::string(kVars) + R"(
*SYSTEM_START
save slot=3, target=n
save slot=1023, target=s[0]
save row=99999, slot=9, target=n
save row=4
save slot=6, target=r
save row=2
save row=99999
save file="rows"
)");
    Frames(1);
    ExpectClean();
    const Bytes row4 = SaveImage({{3, VarRecordBytes(static_cast<uint16_t>(Id(set, "n")), IntPayload({7}))},
                                  {1023, VarRecordBytes(static_cast<uint16_t>(Id(set, "s")), TextPayload({"a"}))}});
    const Bytes row2 = SaveImage({{6, VarRecordBytes(static_cast<uint16_t>(Id(set, "r")), RealPayload(2.5))}});
    // Slot 1024, filled by the first collection, never goes into a row, and
    // row 99999 prepared nothing of its own (slot 9 stays empty).
    const MemorySaveRow& m4 = g_memorySaveRows[4];
    // The buffer may be larger than its contents, so mLength tells how much of it counts. The
    // length is asserted first because the comparison below builds its range from it.
    ASSERT_EQ(m4.mLength, row4.size());
    EXPECT_EQ(Bytes(m4.mBuffer.begin(), m4.mBuffer.begin() + m4.mLength), row4);
    EXPECT_GE(m4.mBuffer.size(), kMinRowRoom);
    ASSERT_EQ(g_memorySaveRows[2].mLength, row2.size());
    EXPECT_EQ(Bytes(g_memorySaveRows[2].mBuffer.begin(), g_memorySaveRows[2].mBuffer.begin() + row2.size()), row2);

    Bytes body;
    uint32_t unpacked = 0;
    // Rows are packed by index, so row 2 comes before row 4 although it was saved later. An empty
    // row still takes two zero words.
    for (int i = 0; i < 500; ++i) {
        const Bytes* row = i == 4 ? &row4 : i == 2 ? &row2 : nullptr;
        if (!row) {
            Put32(body, 0);
            Put32(body, 0);
            unpacked += 8;
            continue;
        }
        const Bytes packed = Zlib(*row, 1);
        Put32(body, static_cast<uint32_t>(row->size()));
        Put32(body, static_cast<uint32_t>(packed.size()));
        body.insert(body.end(), packed.begin(), packed.end());
        // The unpacked total counts each row's eight header bytes and its original size, not its
        // packed size: 500 * 8 = 4000 plus the sizes of the two filled rows.
        unpacked += 8 + static_cast<uint32_t>(row->size());
    }
    EXPECT_EQ(ReadHostFile(File("rows.sd")), SaveImage({{1024, Record(0, 0, body, unpacked)}}));
}

TEST_F(SaveTest, NameRule) {
    struct Case {
        const char* name;
        const char* file;  // "" when refused
        int code;
    };
    // The length limit is 32 characters before ".sd" is added, so the row with 32 passes and the
    // one with 33 is refused. An ending counts as present only if it is exactly ".sd" in any case,
    // so "a.sdx" gets another one.
    const Case cases[] = {
        {"Slot01", "slot01.sd", 0},
        {"ONE.SD", "one.sd", 0},
        {"two.Sd", "two.sd", 0},
        {"a.sdx", "a.sdx.sd", 0},
        {"12345678901234567890123456789012", "12345678901234567890123456789012.sd", 0},
        {"123456789012345678901234567890123", "", 102160},
        {"dir/name", "", 102150},
        {"dir\\name", "", 102150},
        // Double-byte characters keep their second byte: "A" and "\" inside them.
        {"\x83\x41Z", "\x83\x41z.sd", 0},
        {"\x83\x5C", "\x83\x5C.sd", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Error code and quit flag outlive a call, so both are cleared or a refused name would
        // colour the next case.
        ResetErrorStateForTests();
        g_quitFlag.store(0);
        std::string path = SaveFilePath(NormalizeSaveName(c.name), "save");
        if (c.code) {
            EXPECT_EQ(path, "");
            EXPECT_EQ(LastErrorCode(), c.code);
        } else {
            EXPECT_EQ(path, g_saveFolder + c.file);
            EXPECT_EQ(LastErrorCode(), 0);
        }
    }
}

TEST_F(SaveTest, SlotAlreadyPreparedIsRefusedAndKept) {
    auto set = Start(std::string(kVars) + R"(
*SYSTEM_START
save slot=5, target=n
save slot=5, target=r
)");
    Frames(1);
    EXPECT_EQ(LastErrorCode(), 102170);
    // Slot 5 has index 4. It must still hold the record of n from the first command, not the one
    // of r.
    EXPECT_EQ(g_saveSlots[4].mData, VarRecordBytes(static_cast<uint16_t>(Id(set, "n")), IntPayload({7})));
}

TEST_F(SaveTest, GroupSwitchesTakeTheHighestClassAndType) {
    // Here int2 supplies the highest class, 2, and str1 the highest type, string. The choice
    // combines them, which leaves out both first, a string of class 1, and number, an integer of
    // class 2.
    auto set = Start(R"(
.var class=1 string first = "one"
.var class=2 string second[2] = "two"
.var class=2 int number = 5
.var class=2 string third = "three"
*SYSTEM_START
save slot=4, int2=1, str1=1, file="group"
)");
    Frames(1);
    ExpectClean();
    // Strings of class 2 only, ascending id; a variable without dimensions
    // stores none.
    const uint16_t second = static_cast<uint16_t>(Id(set, "second"));
    const uint16_t third = static_cast<uint16_t>(Id(set, "third"));
    const Bytes p1 = TextPayload({"two", "two"}, {2});
    const Bytes p2 = TextPayload({"three"});
    // The group record's body is made of complete variable records, each with its own header, one
    // after the other.
    Bytes body, m1 = VarRecordBytes(second, p1), m2 = VarRecordBytes(third, p2);
    body.insert(body.end(), m1.begin(), m1.end());
    body.insert(body.end(), m2.begin(), m2.end());
    EXPECT_EQ(ReadHostFile(File("group.sd")),
              SaveImage({{4, Record(2, 0, body, static_cast<uint32_t>(24 + p1.size() + p2.size()))}}));
}

TEST_F(SaveTest, ImageRecordHoldsSizeAndPixels) {
    Start(R"(
*SYSTEM_START
save slot=9, layer="pic", file="image"
)");
    // The layer must exist before Frames, because the save command runs in that frame and looks it
    // up by name.
    CGRecord* cg = MakeLayer("pic", 3, 2);
    ASSERT_NE(cg, nullptr);
    Frames(1);
    ExpectClean();
    // The layer is 3 by 2 pixels at four bytes each, so 24 bytes are compared.
    const Bytes pixels(cg->mImage, cg->mImage + 3 * 2 * 4);
    EXPECT_EQ(ReadHostFile(File("image.sd")), SaveImage({{9, ImageRecordBytes(ImagePayload(3, 2, pixels))}}));
}

// A rewrite that fails, whether at a damaged old record or while the new
// file is written, leaves the old file whole and the slots prepared.
TEST_F(SaveTest, FailedRewriteLeavesTheOldFileWhole) {
    struct Case {
        const char* what;
        int64_t writeBudget;  // -1: writes do not fail
        uint32_t badSlotAt;   // replace the slot word of the second record
        int code;
        const char* box;
    };
    // The file's slot table alone reaches byte 4112, so a budget of 3000 runs out before the first
    // record is written. The slot number is read as signed, which is why 0xFFFFFFFF is reported as
    // -1.
    const Case cases[] = {
        {"write fails half-way", 3000, 0, 102140, nullptr},
        {"write fails at once", 0, 0, 102140, nullptr},
        {"slot number above 1024", -1, 2000, 0, "( DNO = 2000 )"},
        {"slot number below 1", -1, 0xFFFFFFFF, 0, "( DNO = -1 )"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(mDir);
        std::filesystem::create_directories(mDir);
        // The folder was emptied and remade behind the platform layer's back, so its cached
        // listing has to be dropped.
        plat::InvalidateListingCache();
        const Bytes oldImage =
            SaveImage({{2, VarRecordBytes(1000, IntPayload({1}))}, {5, VarRecordBytes(1000, IntPayload({2}))}});
        Bytes image = oldImage;
        // The table entry of slot 5 lies at 12 + 4*5 = 32 and holds the offset of its record. The
        // first word there is the slot number, so this damages the record but leaves the table
        // valid.
        if (c.badSlotAt) Set32(image, Get32(image, 12 + 4 * 5), c.badSlotAt);
        WriteHostFile(File("keep.sd"), image);
        auto set = Start(std::string(kVars) + R"(
*SYSTEM_START
save slot=2, target=n
save slot=8, target=r
save file="keep"
)");
        ResetSaveDataForTests();
        plat::ClearRecordedBoxes();
        plat::FailFileWritesAfterForTests(c.writeBudget);
        Frames(1);
        // The write limit is global and is lifted straight after the frame, so that it cannot
        // affect later writes.
        plat::FailFileWritesAfterForTests(-1);
        // The comparison is with the image as written, damage included: a failed rewrite must not
        // repair or shorten it.
        EXPECT_EQ(ReadHostFile(File("keep.sd")), image);
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(mDir), {}), 1) << "no temporary file stays";
        EXPECT_FALSE(g_saveSlots[1].mData.empty());
        EXPECT_FALSE(g_saveSlots[7].mData.empty());
        // A bad slot number is reported only in a message box, so the code stays 0 in those cases.
        EXPECT_EQ(LastErrorCode(), c.code);
        if (c.box) {
            ASSERT_EQ(BoxTexts().size(), 1u);
            EXPECT_NE(BoxTexts()[0].find(c.box), std::string::npos) << BoxTexts()[0];
        }
        TearDown();
        SetUp();
    }
}

TEST_F(SaveTest, ExistingFileThatIsNoSaveFileIsKept) {
    struct Case {
        const char* what;
        Bytes bytes;
        int code;
    };
    Bytes wrongVersion = SaveImage({});
    Set32(wrongVersion, 4, 479);
    Bytes wrongMagic = SaveImage({});
    wrongMagic[0] = 'X';
    Bytes shortRecord = SaveImage({{2, VarRecordBytes(1000, IntPayload({1}))}});
    // The first record starts right after the table, at 4112, and its length word is 8 bytes in. A
    // length of 5000 reaches far beyond the few bytes that follow.
    Set32(shortRecord, 4112 + 8, 5000);  // L past the end
    const Case cases[] = {
        {"too short for the table", Bytes(100, 0), 108030},
        {"wrong magic", wrongMagic, 108030},
        {"wrong version", wrongVersion, 108040},
        {"record past the end", shortRecord, 108030},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteHostFile(File("bad.sd"), c.bytes);
        Start(std::string(kVars) + R"(
*SYSTEM_START
save slot=2, target=n, file="bad"
)");
        // Clearing after Start means that the code checked below can only come from the frame with
        // the save command.
        ResetErrorStateForTests();
        g_quitFlag.store(0);
        Frames(1);
        EXPECT_EQ(LastErrorCode(), c.code);
        EXPECT_EQ(ReadHostFile(File("bad.sd")), c.bytes);
        TearDown();
        SetUp();
    }
}

// It has the signature of zlib's compress2 so that it can stand in the function table; it writes
// no output and returns zlib's out-of-memory code.
int FailingCompress(uint8_t*, size_t*, const uint8_t*, size_t, int) { return -4; }

TEST_F(SaveTest, CompressionErrorEmptiesSlot1024AndStopsTheTask) {
    // Row 0 has to be filled first: an empty row is stored as two zero words and would never reach
    // the compressor.
    auto set = Start(std::string(kVars) + R"(
.var int after = 0
*SYSTEM_START
save slot=3, target=n
save row=0
save row=99999
after = 1
)");
    g_zlibLibrary.compress2 = FailingCompress;
    RunSchedulerPasses(g_taskRoot);
    // The real functions are bound again before any check, so that a failing assertion cannot
    // leave the failing one in place for later tests.
    BindZlibLibrary();
    EXPECT_TRUE(g_saveSlots[1023].mData.empty());
    EXPECT_EQ(GetVarElementInt(Id(set, "after"), 0), 0) << "the task stopped for the pass";
    ASSERT_EQ(BoxTexts().size(), 1u);
    EXPECT_EQ(BoxTexts()[0], "圧縮エラー.");
}

}  // namespace

namespace {

// A save folder several levels deep (the data and documents locations) is
// made whole by the first save.
TEST_F(SaveTest, FirstSaveMakesEveryLevelOfTheSaveFolder) {
    // Only the folder variable changes here; the three added levels do not exist on disk until the
    // save creates them.
    g_saveFolder += "Maker_SaveData\\title\\save\\";
    Start(R"(
.var int n = 7
*SYSTEM_START
save slot=1, target=n, file="deep"
)");
    Frames(1);
    ExpectClean();
    // The script declares a single variable, and its id is 1000, so the expected record uses that
    // number directly.
    EXPECT_EQ(ReadHostFile(mDir / "Maker_SaveData" / "title" / "save" / "deep.sd"),
              SaveImage({{1, VarRecordBytes(1000, IntPayload({7}))}}));
}

}  // namespace
