// Commands 5-8 and 10 in assembled scripts: the clipboard walk, the cells
// and counts of comma-separated files, message boxes answered headless and
// the input dialog with typed text.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/sjis_literal.h"
#include "platform/files.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/host.h"
#include "platform/window_host.h"
#include "support/temp_folder.h"
#include "vm/dialog_commands.h"
#include "work_folder_fixture.h"

using scriptfiles::WorkFolderFlowTest;
namespace fs = std::filesystem;

namespace {

class DialogCommandsTest : public WorkFolderFlowTest {
protected:
    DialogCommandsTest() : WorkFolderFlowTest("talvek-dialogs-") {}
    void SetUp() override {
        WorkFolderFlowTest::SetUp();
        if (HasFatalFailure()) return;
        plat::ClearRecordedBoxes();
        plat::ClearAnswers();
        plat::Windows().SetClipboardText("");
    }
    void Put(const std::string& name, const std::string& bytes) {
        std::ofstream(mFolder / name, std::ios::binary) << bytes;
        plat::InvalidateListingCache();
    }
    tkasm::AssembleResult Run(const std::string& vars, const std::string& body, int frames = 1) {
        auto r = Start(vars + "*SYSTEM_START\n" + body + "\n*IDLE\nwait frames=1\ngoto IDLE\n");
        Frames(frames);
        return r;
    }
};

TEST_F(DialogCommandsTest, CsvCellsAndCounts) {
    const std::string longCell(5000, 'x');
    struct Case {
        std::string bytes;
        std::vector<std::string> cells;  // elements 0-5 after csvread ("-" untouched)
        int64_t count;
    };
    const Case cases[] = {
        // No final line break: the last line is counted only at a line end.
        {"a,b", {"a", "b", "-", "-", "-", "-"}, 1},
        {"a,b\r\nc,d\r\n", {"a", "b", "c", "d", "", "-"}, 4},
        {"\"x,y\",z\n", {"\"x,y\"", "z", "", "-", "-", "-"}, 2},
        {"  a ,\tb\n", {"a ", "b", "", "-", "-", "-"}, 2},
        {",a\n", {"", "a", "", "-", "-", "-"}, 2},
        // A line with text and no comma stores nothing but counts; a blank
        // line (or one of quotes only) stores one empty text and counts nothing.
        {"text\n", {"", "-", "-", "-", "-", "-"}, 1},
        {"\n \"\"\n", {"", "", "", "-", "-", "-"}, 0},
        // A single quote stays open across line ends; a double quote does not.
        {"'a,b\nc,d'\n,e\n", {"", "e", "", "-", "-", "-"}, 4},
        {"\"a,b\nc,d\n", {"c", "d", "", "-", "-", "-"}, 3},
        // Lone CR and LF end lines too. The read adds CR LF to the file, so a
        // file ending in a line break ends with an empty line: one empty text.
        {"a\rb,c\r", {"b", "c", "", "-", "-", "-"}, 3},
        // A lead byte takes the next byte along, a comma included.
        {"\x82,\x82\xa0,x\n", {"\x82,\x82\xa0", "x", "", "-", "-", "-"}, 2},
        // A lead byte as the last byte of the file stays inside it.
        {"a,\x82", {"a", "\x82\r", "-", "-", "-", "-"}, 1},
        // Cells beyond the array are dropped; a long cell is cut to its buffer.
        {"1,2,3,4,5,6,7,8\n", {"1", "2", "3", "4", "5", "6"}, 8},
        {longCell + ",y\n", {std::string(4095, 'x'), "y", "", "-", "-", "-"}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 40)));
        Fresh();
        Put("cells.csv", c.bytes);
        auto r = Run(".var string cells[6] = \"-\"\n.var int n[2] = -1\n",
                     "csvread file=\"Cells.CSV\", target=cells[3]\ncsvcount file=\"cells.csv\", switch=1, target=n[1]");
        ExpectClean();
        for (size_t k = 0; k < c.cells.size(); ++k) EXPECT_EQ(Text(r, "cells", k), c.cells[k]) << k;
        EXPECT_EQ(Var(r, "n", 1), c.count);
        EXPECT_EQ(Var(r, "n", 0), -1);
    }
}

TEST_F(DialogCommandsTest, CsvErrorsAndMissingParameters) {
    // A missing file is reported by the read and nothing is stored.
    auto r = Run(".var string cells[2] = \"-\"\n", "csvread file=\"none.csv\", target=cells");
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(LastErrorCode(), 104060);
    EXPECT_EQ(Text(r, "cells"), "-");
    // Cells into a number array.
    Fresh();
    Put("a.csv", "1,2\n");
    Run(".var int cells[2]\n", "csvread file=\"a.csv\", target=cells");
    EXPECT_EQ(LastErrorCode(), 101140);
    // Without its switch the count does nothing, not even read the file;
    // without a file name neither command does anything.
    Fresh();
    r = Run(".var int n = -1\n.var string cells[2] = \"-\"\n",
            "csvcount file=\"none.csv\", target=n\ncsvcount switch=1, target=n\ncsvread target=cells");
    ExpectClean();
    EXPECT_EQ(Var(r, "n"), -1);
    EXPECT_EQ(Text(r, "cells"), "-");
}

TEST_F(DialogCommandsTest, ClipboardTextIsCutAndFiltered) {
    struct Case {
        std::string clipboard;  // CP932, as the host hands it over
        std::string stored;
    };
    const Case cases[] = {
        {"ab\tc\r\nd\x01", "abcd"},
        {std::string(1100, 'x'), std::string(1024, 'x')},
        // A character that would cross byte 1024 is dropped.
        {std::string(1023, 'x') + "\x82\xa0", std::string(1023, 'x')},
        {std::string(1022, 'x') + "\x82\xa0", std::string(1022, 'x') + "\x82\xa0"},
        // A lead byte as the last byte ends the walk.
        {"ab\x82", "ab"},
        // Half-width katakana are single characters of the host's text.
        {"\xb1\xb2\xb3", "\xb1\xb2\xb3"},
        {"\x82\xa0\r\x82\xa2", "\x82\xa0\x82\xa2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.clipboard.substr(0, 40)));
        Fresh();
        plat::Windows().SetClipboardText(c.clipboard);
        auto r = Run(".var string s = \"-\"\n", "clipget switch=1, target=s");
        ExpectClean();
        EXPECT_EQ(Text(r, "s"), c.stored);
    }
}

TEST_F(DialogCommandsTest, ClipboardSetAndTheEmptyClipboard) {
    // Set needs both its switch and its text.
    auto r = Run(".var string s = \"-\"\n.var int mark = 0\n",
                 "clipset text=\"first\"\nclipset switch=1\nclipset switch=1, text=\"あ-copy\"\n"
                 "clipget switch=1, target=s");
    ExpectClean();
    std::string text;
    ASSERT_TRUE(plat::Windows().GetClipboardText(text));
    EXPECT_EQ(text, Sj(u8"あ-copy"));
    EXPECT_EQ(Text(r, "s"), Sj(u8"あ-copy"));
    // An empty clipboard ends the task's turn and leaves the variable alone.
    Fresh();
    r = Run(".var string s = \"-\"\n.var int mark = 0\n", "clipget switch=1, target=s\nmark = 1");
    ExpectClean();
    EXPECT_EQ(Text(r, "s"), "-");
    EXPECT_EQ(Var(r, "mark"), 0);
    Frames(1);
    EXPECT_EQ(Var(r, "mark"), 1);
}

TEST_F(DialogCommandsTest, MessageBoxButtonsDefaultsIconsAndAnswers) {
    struct Case {
        std::string args;
        const char* answer;  // "" for none
        std::vector<std::string> buttons;
        const char* defaultButton;
        plat::MessageIcon icon;
        int64_t stored;
    };
    const Case cases[] = {
        {"", "", {"ok"}, "ok", plat::MessageIcon::None, 1},
        {"okcancel=1, icon=1", "cancel", {"ok", "cancel"}, "ok", plat::MessageIcon::Info, 2},
        {"yesno=1, icon=2", "no", {"yes", "no"}, "yes", plat::MessageIcon::Question, 2},
        {"yesno=1, icon=3", "yes", {"yes", "no"}, "yes", plat::MessageIcon::Warning, 1},
        // Yes/No/Cancel wins over the others.
        {"okcancel=1, yesnocancel=1, icon=4", "no", {"yes", "no", "cancel"}, "yes", plat::MessageIcon::Error, 2},
        {"yesnocancel=1, icon=9", "cancel", {"yes", "no", "cancel"}, "yes", plat::MessageIcon::None, 3},
        // Unanswered boxes take their default; a default past the buttons is the first.
        {"yesno=1, default=2", "", {"yes", "no"}, "no", plat::MessageIcon::None, 2},
        {"yesnocancel=1, default=3", "", {"yes", "no", "cancel"}, "cancel", plat::MessageIcon::None, 3},
        {"okcancel=1, default=3", "", {"ok", "cancel"}, "ok", plat::MessageIcon::None, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Fresh();
        if (*c.answer) plat::PushAnswer(c.answer);
        const std::string sep = c.args.empty() ? "" : ", ";
        auto r = Run(".var int n = -1\n.var real x = -1\n",
                     "msgbox caption=\"Title\", message=\"Text\", button=n" + sep + c.args + "\n" +
                         (*c.answer ? std::string("msgbox button=x, ") + c.args.substr(0, c.args.find(','))
                                    : std::string("x = 0")));
        ExpectClean();
        ASSERT_GE(plat::RecordedBoxes().size(), 1u);
        const plat::RecordedBox box = plat::RecordedBoxes()[0];
        EXPECT_EQ(box.kind, "message");
        EXPECT_EQ(box.caption, "Title");
        EXPECT_EQ(box.text, "Text");
        EXPECT_EQ(box.buttons, c.buttons);
        EXPECT_EQ(box.defaultButton, c.defaultButton);
        EXPECT_EQ(box.icon, c.icon);
        EXPECT_EQ(Var(r, "n"), c.stored);
    }
}

TEST_F(DialogCommandsTest, MessageBoxAnswerIntoRealsTextsAndNothing) {
    plat::PushAnswer("no");
    auto r = Run(".var real x = -1\n", "msgbox yesno=1, button=x");
    ExpectClean();
    EXPECT_EQ(Real(r, "x"), 2.0);
    // A text variable cannot take the button number.
    Fresh();
    Run(".var string s = \"\"\n", "msgbox button=s");
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(LastErrorCode(), 101140);
    // With its "nothing" switch no box opens and nothing is stored.
    Fresh();
    r = Run(".var int n = -1\n", "msgbox nothing=1, button=n, input=1");
    ExpectClean();
    EXPECT_TRUE(plat::RecordedBoxes().empty());
    EXPECT_EQ(Var(r, "n"), -1);
}

int g_cursorShows = 0;
void CountCursorShow() { ++g_cursorShows; }

TEST_F(DialogCommandsTest, InputDialogStoresTheTypedText) {
    auto savedHook = g_showCursorHook;
    g_showCursorHook = CountCursorShow;
    g_cursorShows = 0;
    struct Case {
        const char* answer;
        std::string args;
        std::string text;
    };
    const Case cases[] = {
        {"text:名前", "", Sj(u8"名前")},
        {"Alice", "", "Alice"},
        // Only OK ends it: a cancel takes the shown text, as does no answer.
        {"cancel", "", "start"},
        {"", "", "start"},
        // The limit counts characters, a double-byte one as one.
        {"text:あいうえお", ", maxlength=3", Sj(u8"あいう")},
        {"abcdef", ", maxlength=0", "abcdef"},
    };
    int shown = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        Fresh();
        if (*c.answer) plat::PushAnswer(c.answer);
        auto r = Run(".var string s = \"-\"\n.var int n = -1\n",
                     std::string("msgbox input=1, caption=\"Name\", message=\"Who?\", initial=\"start\", text=s, "
                                 "button=n") + c.args);
        ExpectClean();
        ++shown;
        EXPECT_EQ(Text(r, "s"), c.text);
        EXPECT_EQ(Var(r, "n"), 1);
        ASSERT_EQ(plat::RecordedBoxes().size(), 1u);
        EXPECT_EQ(plat::RecordedBoxes()[0].kind, "input");
        EXPECT_EQ(plat::RecordedBoxes()[0].caption, "Name");
        EXPECT_EQ(plat::RecordedBoxes()[0].text, "Who?");
    }
    // The cursor was shown for every dialog.
    EXPECT_EQ(g_cursorShows, shown);
    g_showCursorHook = savedHook;
}

}  // namespace
