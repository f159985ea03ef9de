// The system services in assembled scripts: each sub-code's result or effect,
// with the files, registry and settings they touch in a temporary folder.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/engine_globals.h"
#include "core/settings.h"
#include "core/sjis_literal.h"
#include "flow_fixture.h"
#include "platform/files.h"
#include "platform/headless/video_headless_test_controls.h"
#include "resource/pack_index.h"
#include "support/temp_folder.h"
#include "vm/dialog_commands.h"
#include "vm/registry_store.h"
#include "window/window_proc.h"

using scriptfiles::FlowTest;

namespace {

// Runs one or more service commands in a small assembled script and checks what they leave behind:
// script variables, files, registry text, engine globals and recorded dialog boxes. A test first
// prepares files, registry values or dialog answers, then starts the script, advances it with
// Frames() and reads the variables back through the assembler's result. SetUp() points the
// executable folder and the registry store into a new temporary folder, so preparation has to come
// after it. Much of the state is global to the process, so TearDown() puts it back, and table
// tests call Fresh() before each row.
class ServiceCommandsTest : public FlowTest {
protected:
    void SetUp() override {
        FlowTest::SetUp();
        mHost = support::MakeTempFolder("service");
        mFolder = plat::EnginePathFromHost(mHost.string());
        // Saved before it is replaced, for TearDown() to restore. The new value ends in a
        // backslash; the setting test relies on this folder when it places tkcfg.dat in mHost.
        mSavedExeFolder = g_exeFolder;
        g_exeFolder = mFolder + "\\";
        SetRegistryFiles(mFolder + "\\registry.txt", "");
        // Recorded boxes outlive a test, and the dialog tests count them from zero.
        plat::ClearRecordedBoxes();
    }
    void TearDown() override {
        // Globals go back before the folder they point into is deleted, and the base class is torn
        // down last, the reverse of SetUp().
        g_exeFolder = mSavedExeFolder;
        SetRegistryFiles("", "");
        ReplaceNames({});
        std::filesystem::remove_all(mHost);
        FlowTest::TearDown();
    }
    // A full tear-down and set-up inside one test, which gives a table row its own folder,
    // registry and box list. The framework's final TearDown() then matches the last SetUp() made
    // here. Files or registry values written before this call are lost.
    void Fresh() {
        TearDown();
        SetUp();
    }
    // The list and its count change under one lock, so code that holds the lock finds them equal.
    static void ReplaceNames(std::vector<std::string> names) {
        std::lock_guard<std::mutex> guard(g_droppedFilesLock);
        g_droppedFiles = std::move(names);
        g_droppedFileCount = static_cast<uint32_t>(g_droppedFiles.size());
    }
    // Runs `service code=N, ...` with the variables the services read.
    tkasm::AssembleResult Service(const std::string& args, const std::string& a = "", const std::string& b = "",
                                  const std::string& result = ".var int out = -1\n") {
        // `out` starts at -1 by default, so a stored 0 or 1 can be told from no store at all.
        // Callers that expect a text pass their own declaration of `out`.
        const std::string vars = result + ".var string a = \"" + Quoted(a) + "\"\n.var string b = \"" + Quoted(b) +
                                 "\"\n.var int n1 = 0\n";
        // The same text and number arguments go to whichever sub-code is tested. The script then
        // loops at IDLE, below the service line, so later frames do not run the service again.
        return Start(vars + "*SYSTEM_START\nservice target=out, texta=a, textb=b, n1=n1, " + args +
                     "\n*IDLE\nwait frames=1\ngoto IDLE\n");
    }
    // A script text literal writes "\" twice.
    static std::string Quoted(const std::string& text) {
        // C:\Games becomes C:\\Games in the script source. Double quotes are copied as they are,
        // so the text must not contain one.
        std::string out;
        for (char c : text) {
            out += c;
            if (c == '\\') out += c;
        }
        return out;
    }
    // Binary mode keeps CR LF as two bytes, which the text file test compares. A file that cannot
    // be opened reads as an empty string.
    std::string ReadHost(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::filesystem::path mHost;
    std::string mFolder;
    std::string mSavedExeFolder;
};

TEST_F(ServiceCommandsTest, NumberResults) {
    struct Case {
        int code;
        int64_t expected;
    };
    // Set by hand and put back to 0 after the loop, because this class's SetUp() and TearDown() do
    // not touch it.
    g_packedMode = 1;
    const Case cases[] = {{1, 502}, {29, 1}, {20021, 0}, {99999, -1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Fresh();
        auto r = Service("code=" + std::to_string(c.code));
        Frames(1);
        ExpectClean();
        EXPECT_EQ(Var(r, "out"), c.expected);
    }
    g_packedMode = 0;
}

TEST_F(ServiceCommandsTest, ANumberIntoATextIsAnError) {
    // Sub-code 1 yields the number 502, but `out` is declared as a text here. The store fails with
    // a fatal error and a quit request, so ExpectClean() is not called.
    Service("code=1", "", "", ".var string out = \"\"\n");
    Frames(1);
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(LastErrorCode(), 101140);
}

TEST_F(ServiceCommandsTest, TextFileWithCrLfInFolderForm) {
    std::filesystem::create_directories(mHost / "out");
    // The path mixes the engine form of mFolder with forward slashes. The five bytes of "hello"
    // come out as seven, with CR LF added.
    Service("code=15", mFolder + "/out/line.txt", "hello");
    Frames(1);
    ExpectClean();
    EXPECT_EQ(ReadHost(mHost / "out" / "line.txt"), "hello\r\n");
}

TEST_F(ServiceCommandsTest, FolderListingReplacesTheNameList) {
    ReplaceNames({"old"});
    std::filesystem::create_directories(mHost / "list" / "sub");
    // Each stream is a temporary that closes at the end of its statement, so the files are
    // complete before the service lists them.
    for (const char* n : {"a.png", "B.PNG", "c.txt"}) std::ofstream(mHost / "list" / n) << "x";
    const std::string folder = mFolder + "\\list";
    // The extension is given without a dot and matches in either case: a.png and B.PNG are listed,
    // while c.txt, the folder "sub" and the earlier entry "old" are not.
    Service("code=21", folder, "png");
    Frames(1);
    ExpectClean();
    std::vector<std::string> names = g_droppedFiles;
    // Listing order is not part of the check. Sorting by byte puts capitals first, hence B.PNG
    // before a.png.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"B.PNG", "a.png"}));
    EXPECT_EQ(g_droppedFileCount, 2u);
}

TEST_F(ServiceCommandsTest, RegistryDeletions) {
    // The scripts name only the path below the root. Sub-code 33 acts under HKEY_CURRENT_USER, 36
    // and 37 under HKEY_LOCAL_MACHINE.
    const std::string key = "HKEY_CURRENT_USER\\Software\\Game";
    ASSERT_TRUE(RegWriteValue(key, "v", "1"));
    ASSERT_TRUE(RegWriteValue(key, "w", "2"));
    ASSERT_TRUE(RegWriteValue("HKEY_LOCAL_MACHINE\\Software\\Game", "v", "3"));
    // Value and then the key, written with forward slashes.
    Service("code=33", "Software/Game", "v");
    Frames(1);
    ExpectClean();
    EXPECT_FALSE(RegReadValue(key, "v"));
    EXPECT_FALSE(RegReadValue(key, "w"));  // the key went with its other values
    // A failed read could also mean a key without values, so the section header is searched for to
    // show that the key itself is gone.
    EXPECT_EQ(RegistryStoreText().find("[HKEY_CURRENT_USER"), std::string::npos);
    Fresh();
    ASSERT_TRUE(RegWriteValue("HKEY_LOCAL_MACHINE\\Software\\Game", "v", "3"));
    Service("code=36", "Software/Game", "v");
    Frames(1);
    EXPECT_FALSE(RegReadValue("HKEY_LOCAL_MACHINE\\Software\\Game", "v"));
    Fresh();
    ASSERT_TRUE(RegWriteValue("HKEY_LOCAL_MACHINE\\Software\\Game", "v", "3"));
    // No value name is given: the key is removed together with the value it holds, and the store
    // text ends up empty.
    Service("code=37", "Software\\Game");
    Frames(1);
    ExpectClean();
    EXPECT_EQ(RegistryStoreText(), "");
}

TEST_F(ServiceCommandsTest, ScriptSettingKeepsTheFileWordOutsideItsRange) {
    // Builds a file of 32 four-byte words, all 0 except words 3 and 23. Only the lowest byte of a
    // word is written, so w23 has to stay small.
    auto words = [&](int32_t w23) {
        std::string bytes(128, '\0');
        bytes[3 * 4] = 1;
        bytes[23 * 4] = static_cast<char>(w23);
        std::ofstream(mHost / "tkcfg.dat", std::ios::binary) << bytes;
    };
    // The file says 2 and the script sets 5. Sub-code 56 then returns 5 from the running setting,
    // while word 23 in the file is still 2 and word 3 still 1.
    words(2);
    auto r = Start(".var int out = -1\n.var int n1 = 5\n*SYSTEM_START\nservice code=57, n1=n1\n"
                   "service code=56, target=out\n*IDLE\nwait frames=1\ngoto IDLE\n");
    Frames(1);
    ExpectClean();
    EXPECT_EQ(Var(r, "out"), 5);
    std::string file = ReadHost(mHost / "tkcfg.dat");
    // Stops the test on a short file, before bytes 92 and 12 are indexed.
    ASSERT_EQ(file.size(), 128u);
    EXPECT_EQ(file[23 * 4], 2);
    EXPECT_EQ(file[3 * 4], 1);
    g_scriptSetting = 0;
}

TEST_F(ServiceCommandsTest, HostSubstitutes) {
    // The answer is a fixed text, the same on whatever system runs the test.
    auto r = Service("code=21031", "", "", ".var string out = \"\"\n");
    Frames(1);
    ExpectClean();
    EXPECT_EQ(Text(r, "out"), "C:\\WINDOWS");
}

// The dialogs of the services answered headless: the answer, what the
// script then holds, and the box that was recorded.
TEST_F(ServiceCommandsTest, DialogSubCodes) {
    const std::string shot = (mHost / "shots" / "new.png").string();
    std::filesystem::create_directories(mHost / "shots");
    struct Case {
        int code;
        const char* answer;  // "" for none
        std::string a, b;
        std::string stored;  // the text result ("-" unchanged)
        const char* kind;
        std::string caption, text;
    };
    const std::string title = "保存する場所を指定してください。";
    // For 25 and 26, texta is the proposed name and the caption is fixed; for 21000, texta is the
    // starting folder and textb the caption. "ok" accepts what was proposed, and another text is
    // taken as the chosen path. Forward slashes come back as backslashes, as in saves/slot.
    const Case cases[] = {
        // The save-file dialogs take a new name; cancelled or unanswered they leave the result.
        {25, "", "pic.bmp", "", "-", "save", title, "pic.bmp"},
        {26, "cancel", "pic.png", "", "-", "save", title, "pic.png"},
        {26, "ok", "pic.png", "", "pic.png", "save", title, "pic.png"},
        {26, shot.c_str(), "", "", plat::EnginePathFromHost(shot), "save", title, ""},
        // The folder dialog answers an empty text when cancelled.
        {21000, "", "C:/Games", "Pick one", "", "folder", "Pick one", "C:\\Games"},
        {21000, "ok", "saves/slot", "Pick", "saves\\slot", "folder", "Pick", "saves\\slot"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " " + c.answer);
        Fresh();
        // An empty answer queues nothing, which leaves the dialog unanswered. Queued answers must
        // be in place before the frame that opens the dialog.
        if (*c.answer) plat::PushAnswer(c.answer);
        // Starting from "-" separates a result left alone, as after a cancelled save, from the
        // empty text of a cancelled folder dialog.
        auto r = Service("code=" + std::to_string(c.code), c.a, c.b, ".var string out = \"-\"\n");
        Frames(1);
        ExpectClean();
        EXPECT_EQ(Text(r, "out"), c.stored);
        ASSERT_EQ(plat::RecordedBoxes().size(), 1u);
        EXPECT_EQ(plat::RecordedBoxes()[0].kind, c.kind);
        EXPECT_EQ(plat::RecordedBoxes()[0].caption, c.caption);
        EXPECT_EQ(plat::RecordedBoxes()[0].text, c.text);
    }
}

TEST_F(ServiceCommandsTest, EditDialogKeepsTheLastAcceptedText) {
    // The accepted text lives in this global between dialogs, so it is cleared before the test and
    // again at its end.
    g_editDialog = EditDialogState{};
    const std::string vars = ".var int accepted[3] = -1\n.var string text[3] = \"-\"\n.var string a = \"first\"\n";
    // Answers are used up in order: the first dialog gets a typed text, the second a cancel and
    // the third finds none left. The LF typed here is read back as CR LF.
    plat::PushAnswer("text:line one\nline two");
    plat::PushAnswer("cancel");
    // Each 10201 opens the dialog and stores whether it was accepted; the 10205 after it fetches
    // the text held at that moment, so the pairs must stay together.
    auto r = Start(vars +
                   "*SYSTEM_START\nservice code=10201, target=accepted[0], texta=a\n"
                   "service code=10205, target=text[0]\n"
                   "service code=10201, target=accepted[1], texta=a\nservice code=10205, target=text[1]\n"
                   "service code=10201, target=accepted[2], texta=a\nservice code=10205, target=text[2]\n"
                   "*IDLE\nwait frames=1\ngoto IDLE\n");
    Frames(1);
    ExpectClean();
    EXPECT_EQ(Var(r, "accepted", 0), 1);
    EXPECT_EQ(Text(r, "text", 0), "line one\r\nline two");
    // Cancelled: the last accepted text stays.
    EXPECT_EQ(Var(r, "accepted", 1), 0);
    EXPECT_EQ(Text(r, "text", 1), "line one\r\nline two");
    // Unanswered: accepted with the initial text.
    EXPECT_EQ(Var(r, "accepted", 2), 1);
    EXPECT_EQ(Text(r, "text", 2), "first");
    ASSERT_EQ(plat::RecordedBoxes().size(), 3u);
    EXPECT_EQ(plat::RecordedBoxes()[0].kind, "edit");
    EXPECT_EQ(plat::RecordedBoxes()[0].caption, "編集");
    EXPECT_EQ(plat::RecordedBoxes()[0].text, "first");
    g_editDialog = EditDialogState{};
}

// The edit box driven by typed input between frames: the typed text reaches
// the script, a set text replaces it, focus follows the script, and a
// second box closes the first.
TEST_F(ServiceCommandsTest, EditBoxTypedTextReachesTheScript) {
    // Switched on and cleared before the script starts, so the box lines compared at the end come
    // from this test alone.
    plat::SetHeadlessWindowLog(true);
    plat::ClearHeadlessWindowLog();
    // Each wait hands control back to the test. Frame one opens and focuses the box, frame two
    // reads, replaces and unfocuses, frame three opens a second box, and frame four closes it and
    // reads again.
    auto r = Start(".var string out[3] = \"-\"\n.var string a = \"abc\"\n.var string b = \"xyz\"\n"
                   ".var int x = 10\n.var int y = 20\n.var int w = 200\n.var int h = 24\n"
                   "*SYSTEM_START\nservice code=10102, texta=a, n1=x, n2=y, n3=w, n4=h\nservice code=20005\n"
                   "wait frames=1\nservice code=10105, target=out[0]\n"
                   "service code=10104, texta=b\nservice code=10105, target=out[1]\nservice code=20006\n"
                   "wait frames=1\nservice code=10102, texta=a, n1=x, n2=y, n3=w, n4=h\n"
                   "wait frames=1\nservice code=10103\nservice code=10105, target=out[2]\n"
                   "*IDLE\nwait frames=1\ngoto IDLE\n");
    Frames(1);
    ExpectClean();
    plat::HeadlessEditBoxState box = plat::HeadlessEditBox();
    ASSERT_TRUE(box.open);
    EXPECT_TRUE(box.focused);
    EXPECT_EQ(box.rect.x, 10);
    EXPECT_EQ(box.rect.y, 20);
    EXPECT_EQ(box.rect.w, 200);
    EXPECT_EQ(box.rect.h, 24);
    EXPECT_EQ(box.maxChars, 256);
    // Typing lands after the initial "abc", so the script reads "abcde" and the kana. It is typed
    // as UTF-8 and reaches the script as Shift-JIS.
    ASSERT_TRUE(plat::TypeIntoHeadlessEditBox("deあ"));
    Frames(1);
    ExpectClean();
    EXPECT_EQ(Text(r, "out", 0), std::string("abcde") + Sj(u8"あ"));
    EXPECT_EQ(Text(r, "out", 1), "xyz");
    EXPECT_FALSE(plat::HeadlessEditBox().focused);
    // One frame for the second box to open and one for the script to close it.
    Frames(2);
    ExpectClean();
    // After the close the box hands back nothing.
    EXPECT_EQ(Text(r, "out", 2), "");
    EXPECT_FALSE(plat::HeadlessEditBox().open);
    EXPECT_EQ(plat::HeadlessEditBox().created, 2);
    std::vector<std::string> boxLines;
    for (const std::string& line : plat::HeadlessWindowLog()) {
        // Other window events may share the log, so only lines that begin with "editbox" are kept.
        // Their order shows the first box closing before the second is created.
        if (line.rfind("editbox", 0) == 0) boxLines.push_back(line);
    }
    EXPECT_EQ(boxLines, (std::vector<std::string>{"editbox create 10,20 200x24", "editbox close",
                                                  "editbox create 10,20 200x24", "editbox close"}));
    plat::SetHeadlessWindowLog(false);
}


TEST_F(ServiceCommandsTest, DeletedMessages) {
    // The box text carries the sub-code's own number, and the script runs on without an engine
    // error.
    Service("code=30");
    Frames(1);
    ExpectClean();
    ASSERT_EQ(plat::RecordedBoxes().size(), 1u);
    EXPECT_EQ(plat::RecordedBoxes()[0].text, "COM:30 Deleted.");
}

}  // namespace
