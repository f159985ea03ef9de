/*
 * Checks the error texts, the reports built from them, the error dialog, plain message boxes and
 * the command that opens an editor. Tests build text tables in memory, load them, raise reports
 * and then compare the last message, file and line with the boxes the headless platform recorded.
 * Error state, hooks and recorded boxes are shared by the whole process, so the fixture resets
 * them around each test. Dialog answers are queued, and must be pushed before the report that uses
 * them.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>
#include <vector>

#include "core/engine_globals.h"
#include "core/error_dialog.h"
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/text.h"
#include "platform/video.h"
#include "support/watchdog.h"

namespace fs = std::filesystem;

namespace {

// A "tke.tbn" image: 8 bytes, the count, 4 bytes, then code + text entries.
struct TbnBuilder {
    // The 16 zero bytes are the whole header, so the first entry starts at offset 16.
    std::vector<uint8_t> bytes = std::vector<uint8_t>(16, 0);
    // Writes the count at offset 8, low byte first. It is not tied to the number of Entry calls,
    // which lets tests declare a wrong one. The cast to unsigned keeps the shifts well defined for
    // negatives: -5 becomes FB FF FF FF.
    void Count(int32_t n) {
        for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<uint8_t>(static_cast<uint32_t>(n) >> (8 * i));
    }
    // With terminate false the text lacks its closing zero, so an image can end in the middle of
    // an entry.
    void Entry(int32_t code, const std::string& text, bool terminate = true) {
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(static_cast<uint32_t>(code) >> (8 * i)));
        bytes.insert(bytes.end(), text.begin(), text.end());
        if (terminate) bytes.push_back(0);
    }
};

std::string g_hookFile;
int g_hookLine = 0;
// Stands in for the running script's position. Returning false while no file is set means "no
// location", and the report then carries no file and line prefix.
bool LocationHook(std::string& file, int& line) {
    if (g_hookFile.empty()) return false;
    file = g_hookFile;
    line = g_hookLine;
    return true;
}

class ErrorsTest : public ::testing::Test {
protected:
    // Only the first report opens the dialog, so without the reset a test's result would depend on
    // which tests ran before it.
    void SetUp() override {
        ResetErrorStateForTests();
        plat::ClearRecordedBoxes();
        plat::ClearAnswers();
        g_quitFlag = 0;
        g_devMode = 0;
        g_errorLocationHook = nullptr;
        // With no hook, LoadErrorTexts reads the loose file below g_exeFolder.
        g_readResourceHook = nullptr;
        g_hookFile.clear();
    }
    // Runs the same reset again, so hooks and the quit flag do not leak into tests that use
    // another fixture.
    void TearDown() override { SetUp(); }
    // Engine texts are CP932 and recorded boxes are UTF-8; expected box texts pass through here.
    static std::string U(const std::string& cp932) { return plat::Cp932ToUtf8(cp932); }
};

}  // namespace

TEST_F(ErrorsTest, BuiltInTextsWinAndUnknownCodesGiveTheInternalText) {
    TbnBuilder tbn;
    tbn.Count(3);
    tbn.Entry(100010, "from the file");
    tbn.Entry(123456, "custom %d");
    tbn.Entry(123456, "second of the same code");
    // All three entries count, even the one hidden by a built-in text and the one that repeats a
    // code.
    EXPECT_EQ(ParseErrorTexts(tbn.bytes), 3);
    EXPECT_STREQ(LookupErrorText(100010), Sj(u8"メモリ不足です。"));
    EXPECT_STREQ(LookupErrorText(123456), "custom %d");  // the first entry of a code
    EXPECT_STREQ(LookupErrorText(999999),
                 Sj(u8"[内部エラー]\n\nエラー文字列の指定ミスです。\nシステム開発者までお問い合わせください。"));
    EXPECT_STREQ(LookupErrorText(104130), Sj(u8"パックファイルを同時に扱えるのは %d 個までです。"));
}

TEST_F(ErrorsTest, TkeTbnImagesOfEveryShape) {
    struct Case {
        const char* name;
        TbnBuilder tbn;
        int expected;
    };
    // The checks after the loop pick cases[2] and cases[4] by position, so new cases belong at the
    // end.
    std::vector<Case> cases;
    {
        Case c{"normal", {}, 2};
        c.tbn.Count(2);
        c.tbn.Entry(1, "a");
        // An empty text is a valid entry: four code bytes and a zero.
        c.tbn.Entry(2, "");
        cases.push_back(c);
    }
    {
        Case c{"count larger than the data", {}, 2};
        // The count is only an upper limit; reading stops where the data ends.
        c.tbn.Count(50);
        c.tbn.Entry(1, "a");
        c.tbn.Entry(2, "b");
        cases.push_back(c);
    }
    {
        Case c{"last text without terminator", {}, 1};
        c.tbn.Count(2);
        c.tbn.Entry(1, "a");
        c.tbn.Entry(2, "unterminated", false);
        cases.push_back(c);
    }
    {
        Case c{"code cut short", {}, 1};
        c.tbn.Count(2);
        c.tbn.Entry(1, "a");
        // Two of the four code bytes, so the second entry has no complete code.
        c.tbn.bytes.push_back(7);
        c.tbn.bytes.push_back(0);
        cases.push_back(c);
    }
    {
        Case c{"more than 256 entries", {}, 256};
        c.tbn.Count(300);
        // Codes run from 500000 to 500299; with room for 256 entries the last one kept is 500255.
        for (int i = 0; i < 300; ++i) c.tbn.Entry(500000 + i, "t" + std::to_string(i));
        cases.push_back(c);
    }
    {
        Case c{"negative count", {}, 0};
        // An entry follows, but a negative count means none is read.
        c.tbn.Count(-5);
        c.tbn.Entry(1, "a");
        cases.push_back(c);
    }
    {
        Case c{"header only", {}, 0};
        // 11 bytes end inside the count, which takes bytes 8 to 11.
        c.tbn.bytes.resize(11);
        cases.push_back(c);
    }
    for (Case& c : cases) {
        EXPECT_EQ(ParseErrorTexts(c.tbn.bytes), c.expected) << c.name;
        // Each parse replaces the table instead of adding to it, so the count matches this image
        // alone.
        EXPECT_EQ(g_errorCodeCount, c.expected) << c.name;
    }
    // Of the 300, the first 256 are kept and the rest are unknown.
    ParseErrorTexts(cases[4].tbn.bytes);
    // Entry 256 counted from one, the last that fits; the next code gets the same text as a code
    // that was never defined.
    EXPECT_STREQ(LookupErrorText(500255), "t255");
    EXPECT_STREQ(LookupErrorText(500256), LookupErrorText(999999));
    // The unterminated text is not taken.
    ParseErrorTexts(cases[2].tbn.bytes);
    EXPECT_STREQ(LookupErrorText(2), LookupErrorText(999999));
}

TEST_F(ErrorsTest, LoadErrorTextsReadsThroughTheResourceHook) {
    // These are static because a lambda without captures can only reach variables that outlive the
    // stack frame.
    static std::vector<uint8_t> image;
    static std::string askedFor;
    TbnBuilder tbn;
    tbn.Count(1);
    tbn.Entry(777000, "seven");
    image = tbn.bytes;
    g_readResourceHook = [](const char* path, std::vector<uint8_t>& bytes) {
        askedFor = path;
        bytes = image;
        return true;
    };
    // Success is 0, not the number of entries, which is 1 here.
    EXPECT_EQ(LoadErrorTexts(), 0);
    EXPECT_EQ(askedFor, "tkbin\\tke.tbn");
    EXPECT_STREQ(LookupErrorText(777000), "seven");
    g_readResourceHook = [](const char*, std::vector<uint8_t>&) { return false; };
    // A hook that fails makes the load fail.
    EXPECT_EQ(LoadErrorTexts(), -1);
}

TEST_F(ErrorsTest, WithoutAHookTheLooseFileIsReadOrReported) {
    // The process id keeps test runs at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("talvek-tke-" + std::to_string(getpid()));
    fs::remove_all(dir);
    // The folder and file are spelled in another case than the "tkbin\tke.tbn" the engine asks
    // for, so the load below also proves that case is ignored.
    fs::create_directories(dir / "TkBin");
    std::string oldFolder = g_exeFolder;
    g_exeFolder = plat::EnginePathFromHost(dir.string()) + "\\";
    // The file does not exist yet, so the load fails and also reports 104010 with the file's name.
    EXPECT_EQ(LoadErrorTexts(), -1);
    EXPECT_EQ(LastErrorCode(), 104010);
    EXPECT_NE(LastErrorMessage().find("tkbin\\tke.tbn"), std::string::npos);
    TbnBuilder tbn;
    tbn.Count(1);
    tbn.Entry(777001, "loose");
    std::ofstream(dir / "TkBin" / "TKE.tbn", std::ios::binary)
        .write(reinterpret_cast<const char*>(tbn.bytes.data()), static_cast<std::streamsize>(tbn.bytes.size()));
    // The failed load already looked here before the file existed; a listing kept from then would
    // hide it.
    plat::InvalidateListingCache();
    EXPECT_EQ(LoadErrorTexts(), 0);
    EXPECT_STREQ(LookupErrorText(777001), "loose");
    g_exeFolder = oldFolder;
    fs::remove_all(dir);
}

TEST_F(ErrorsTest, FatalFlagAndTheFirstReportOnly) {
    ReportErrorCode(110200, 0);
    EXPECT_EQ(g_quitFlag.load(), 0) << "a non-fatal report does not quit";
    // The second argument marks a report as fatal, and only that raises the quit flag.
    ReportErrorCode(100010, 1);
    EXPECT_EQ(g_quitFlag.load(), 1);
    ReportErrorCode(110200, 0);
    EXPECT_EQ(g_quitFlag.load(), 1) << "a pending quit stays pending";
    // Later reports still replace the last code and message although no further dialog opens.
    EXPECT_EQ(LastErrorCode(), 110200);
    auto boxes = plat::RecordedBoxes();
    ASSERT_EQ(boxes.size(), 1u) << "only the first report opens the dialog";
    EXPECT_EQ(boxes[0].kind, "dialog");
    EXPECT_EQ(boxes[0].caption, "TALVEK Debug Info.");
}

TEST_F(ErrorsTest, PercentInFileNamesAndStrayConversionsPrintSafely) {
    g_errorLocationHook = LocationHook;
    // The name is full of conversions on purpose: it must enter the message as plain text and
    // never be used as a format.
    g_hookFile = "scr\\100%s%n%d.txt";
    g_hookLine = 42;
    TbnBuilder tbn;
    tbn.Count(2);
    // With no arguments, %s and %d stay as they are but %% still turns into a single percent sign.
    tbn.Entry(200001, "[%s] and %d and 100%%");
    tbn.Entry(200002, "needs %s %s %n");
    ParseErrorTexts(tbn.bytes);

    ReportErrorCodeAt(200001, 0);
    std::string prefix = std::string(Sj(u8"[対象ファイル]\n")) + "scr\\100%s%n%d.txt" + Sj(u8"\n\n[場所]\n42 行目\n\n[内容]\n\n");
    EXPECT_EQ(LastErrorMessage(), prefix + "[%s] and %d and 100%");
    EXPECT_EQ(LastErrorFile(), "scr\\100%s%n%d.txt");
    EXPECT_EQ(LastErrorLine(), 42);

    ReportErrorAt(200002, 0, "only-one");
    // One argument fills the first %s; the second has none left and stays visible, and %n is
    // printed rather than carried out.
    EXPECT_EQ(LastErrorMessage(), prefix + "needs only-one %s %n");
    // Without the location forms, and without a running task, no prefix.
    ReportError(200002, 0, "x", "y");
    EXPECT_EQ(LastErrorMessage(), "needs x y %n");
    EXPECT_EQ(LastErrorFile(), "");
    // Without a location the file is empty and the line reads 1.
    EXPECT_EQ(LastErrorLine(), 1);
    // An empty name makes the hook return false, so even the form with a location prints no
    // prefix.
    g_hookFile.clear();
    ReportErrorAt(200002, 0, "x", "y");
    EXPECT_EQ(LastErrorMessage(), "needs x y %n");
}

TEST_F(ErrorsTest, MessagesAreCutButTheLicenceIsWhole) {
    std::string longName;
    // 800 characters of two bytes each make 1600 bytes, well above the limit of 1023.
    for (int i = 0; i < 800; ++i) longName += "\x82\xA0";
    ReportError(104010, 0, longName);
    std::string m = LastErrorMessage();
    // At most, not exactly: the cut steps back when it would fall inside a two-byte character, as
    // the next check confirms.
    EXPECT_LE(m.size(), 1023u);
    EXPECT_EQ(core::CharBoundaryBefore(m.c_str(), m.size()), m.size());

    ReportError(100000, 0);
    std::string licence = LastErrorMessage();
    EXPECT_EQ(licence, LookupErrorText(100000));
    // Longer than twice the usual limit, so this code has to bypass the cut.
    EXPECT_GT(licence.size(), 2048u);
    for (const char* library : {"SDL2", "FreeType", "libjpeg-turbo", "Independent JPEG Group", "libpng", "zlib",
                                "libogg", "libvorbis", "libtheora", "libwebp", "Snappy", "FFmpeg", "Fontconfig"}) {
        EXPECT_NE(licence.find(library), std::string::npos) << library;
    }
    EXPECT_EQ(licence.rfind(Sj(u8"■ライセンスについて"), 0), 0u);
    EXPECT_NE(licence.find("ADVISED OF THE POSSIBILITY OF SUCH DAMAGE."), std::string::npos);
    // The first report of this test opened the dialog; a licence report on
    // its own shows the notice whole in the dialog too.
    ResetErrorStateForTests();
    plat::ClearRecordedBoxes();
    g_errorDialogCaption = "License Information";
    ReportErrorCode(100000, 1);
    // Put back before the assertion below, which would leave the test early on failure and keep
    // the changed caption.
    g_errorDialogCaption = "TALVEK Debug Info.";
    auto boxes = plat::RecordedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "License Information");
    EXPECT_NE(boxes[0].text.find("ADVISED OF THE POSSIBILITY OF SUCH DAMAGE."), std::string::npos);
}

TEST_F(ErrorsTest, EditButtonFollowsTheDebugSwitchAndTheLocation) {
    // Edit is hidden without developer mode, disabled when there is no location, and the default
    // button otherwise. Exit is the default whenever Edit cannot be used.
    struct Case {
        uint8_t devMode;
        const char* file;
        const char* edit;
        const char* exit;
    } cases[] = {
        {0, "a.txt", "編集(&E) hidden", "終了(&X) default"},
        {1, "a.txt", "編集(&E) default", "終了(&X)"},
        {1, "", "編集(&E) disabled", "終了(&X) default"},
    };
    g_errorLocationHook = LocationHook;
    for (const Case& c : cases) {
        // Without this reset only the first row would open a dialog.
        ResetErrorStateForTests();
        plat::ClearRecordedBoxes();
        g_devMode = c.devMode;
        g_hookFile = c.file;
        g_hookLine = 3;
        // The id of the Exit button, which closes the dialog.
        plat::PushAnswer("1034");
        ReportErrorAt(100010, 0);
        auto boxes = plat::RecordedBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        ASSERT_EQ(boxes[0].buttons.size(), 2u);
        EXPECT_EQ(boxes[0].buttons[0], c.edit);
        EXPECT_EQ(boxes[0].buttons[1], c.exit);
        EXPECT_EQ(boxes[0].answer, "1034");
    }
}

TEST_F(ErrorsTest, DialogTextHasCrLfLineEnds) {
    ReportError(104010, 0, "x.png");
    auto boxes = plat::RecordedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, U(std::string("[x.png]") + Sj(u8"ファイルを\r\n読み込めませんでした。")));
    // Each LF becomes CR LF, so the result can be longer than the input.
    EXPECT_EQ(SetDialogTextCrLf("a\nb\n"), "a\r\nb\r\n");
    EXPECT_EQ(SetDialogTextCrLf("ab\n", 4), "ab");  // CR LF does not fit: cut before it
    // The limit counts the closing zero, so 3 leaves two bytes. After "a" only one is free, and
    // the two-byte character is dropped whole.
    EXPECT_EQ(SetDialogTextCrLf("a\x82\xA0", 3), "a");
    EXPECT_EQ(SetDialogTextCrLf("\xB1\n", 8), "\xB1\r\n");  // LF after a lead byte still ends the line
}

TEST_F(ErrorsTest, ConcurrentReportsOpenOneDialogWithAWholeMessage) {
    // Threads that block each other would otherwise hang the whole run.
    support::Watchdog dog(60, "concurrent report test");
    TbnBuilder tbn;
    tbn.Count(1);
    tbn.Entry(300000, "thread %d of the test");
    ParseErrorTexts(tbn.bytes);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([t] {
            // 400 reports in all race for the single dialog, so the test for the first report must
            // hold across threads.
            for (int i = 0; i < 50; ++i) ReportError(300000, 0, t);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(plat::RecordedBoxes().size(), 1u);
    // Whichever thread came last, the message must be one of these eight; a mix of two threads'
    // texts would match none.
    std::set<std::string> valid;
    for (int t = 0; t < 8; ++t) valid.insert("thread " + std::to_string(t) + " of the test");
    EXPECT_TRUE(valid.count(LastErrorMessage())) << LastErrorMessage();
}

TEST_F(ErrorsTest, MessageBoxCaptions) {
    ShowMessageBox(nullptr, "%s=%d", "x", 5);
    ShowMessageBox("", "plain %s");
    auto boxes = plat::RecordedBoxes();
    ASSERT_EQ(boxes.size(), 2u);
    // A null caption gets the default one, while an empty caption stays empty.
    EXPECT_EQ(boxes[0].caption, "エラー");
    EXPECT_EQ(boxes[0].text, "x=5");
    EXPECT_EQ(boxes[1].caption, "");
    // Without arguments the text is shown as given, %s included.
    EXPECT_EQ(boxes[1].text, "plain %s");
    std::string big(3000, 'z');
    ShowMessageBox("c", "%s", big);
    // Message boxes share the 1023-byte limit of the reports.
    EXPECT_EQ(plat::RecordedBoxes()[2].text.size(), 1023u);
}

TEST(EditorCommand, TableRowsBuildArgumentVectors) {
    // The space in the folder name shows that the path stays one argument and needs no quotes.
    const std::string path = "/games/my game/scr/main.txt";
    // Editors take the line number in different forms: as a separate argument, joined to an
    // option, or joined to the path. The second row has a folder and capitals, so a program is
    // recognised by its file name alone and in either case.
    struct Case {
        const char* program;
        std::vector<std::string> args;
    } cases[] = {
        {"sakura.exe", {path, "-Y=7"}},
        {"C:\\tools\\SAKURA.EXE", {path, "-Y=7"}},
        {"EmEditor.exe", {path, "/l", "7"}},
        {"MIW.exe", {path + "+7"}},
        {"TeraPad.exe", {"/jl=7", path}},
        {"QXW32.exe", {"-J7", path}},
        {"JmEdit2.exe", {path + "/7"}},
        {"GinnieFE.exe", {path, "/r7"}},
        {"whinny.exe", {path + "/7"}},
        {"/usr/bin/vim", {"+7", path}},
        {"gedit", {"+7", path}},
    };
    for (const Case& c : cases) {
        // The program comes first exactly as configured, with its folder.
        std::vector<std::string> want{c.program};
        want.insert(want.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(BuildEditorCommand(c.program, path, 7), want) << c.program;
    }
    // With no editor set the command is empty, so there is nothing to start.
    EXPECT_TRUE(BuildEditorCommand("", path, 1).empty());
}

TEST_F(ErrorsTest, EditOpensTheUsersEditorAtTheLine) {
    fs::path dir = fs::temp_directory_path() / ("talvek-editor-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "Scr");
    std::ofstream(dir / "Scr" / "Main.txt") << "line\n";
    fs::path editor = dir / "editor.sh";
    fs::path out = dir / "editor.out";
    // A small script plays the editor and writes its arguments one per line. It renames the
    // finished file into place, so the wait below never sees a half-written one.
    std::ofstream(editor) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" << out.string() << ".tmp\"\nmv \""
                          << out.string() << ".tmp\" \"" << out.string() << "\"\n";
    fs::permissions(editor, fs::perms::owner_all);
    std::string oldVisual = plat::GetEnv("VISUAL");
    // The value holds a program and an option; the option must reach the editor ahead of the line
    // and the path.
    setenv("VISUAL", (editor.string() + " --flag").c_str(), 1);
    std::string oldFolder = g_exeFolder;
    g_exeFolder = plat::EnginePathFromHost(dir.string()) + "\\";

    g_devMode = 1;
    g_errorLocationHook = LocationHook;
    // Lower case and a backslash, while the file on disk is Scr/Main.txt; the editor must receive
    // the real spelling.
    g_hookFile = "scr\\main.txt";
    g_hookLine = 12;
    // Edit does not close the dialog, so a second answer is needed to end it; both appear in the
    // recorded answer.
    plat::PushAnswer("1033");  // Edit: the dialog stays open
    plat::PushAnswer("1034");  // Exit
    ReportErrorAt(100010, 1);
    auto boxes = plat::RecordedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].answer, "1033,1034");

    // The editor runs on its own after the report returns, so poll for its output for up to 500
    // times 10 ms, about 5 seconds.
    for (int i = 0; i < 500 && !fs::exists(out); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    EXPECT_EQ(args, (std::vector<std::string>{"--flag", "+12", (dir / "Scr" / "Main.txt").string()}));

    // The environment belongs to the whole process and the fixture does not restore it. An empty
    // old value is put back as unset.
    if (oldVisual.empty()) unsetenv("VISUAL"); else setenv("VISUAL", oldVisual.c_str(), 1);
    g_exeFolder = oldFolder;
    fs::remove_all(dir);
}
