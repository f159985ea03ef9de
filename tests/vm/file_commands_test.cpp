// Commands 20, 21 and 98 in assembled scripts against a temporary game
// folder with mixed-case and Shift-JIS names.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings.h"
#include "layer_maker.h"
#include "platform/headless/video_headless_test_controls.h"
#include "resource/image_decoders.h"
#include "resource/preload_cache.h"
#include "platform/files.h"
#include "platform/host.h"
#include "support/temp_folder.h"
#include "vm/file_commands.h"
#include "work_folder_fixture.h"

using scriptfiles::WorkFolderFlowTest;
namespace fs = std::filesystem;

namespace {

// Drives the script commands that copy, delete, query, read and start files, save layers as
// images, and queue preloads. A test lays out real files with Put, runs one assembled script with
// Run, and then compares the folder, the script's variables, the error code or the message boxes
// with what it expects. Tests with a table of cases call Fresh before each case, since both the
// folder and the script state would otherwise carry over. Hooks, settings and environment values
// that a test replaces are process-wide, so they are put back after the script has run.
class FileCommandsTest : public WorkFolderFlowTest {
protected:
    FileCommandsTest() : WorkFolderFlowTest("talvek-files-") {}
    void SetUp() override {
        WorkFolderFlowTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function alone, so without this
        // check set-up would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        LoadWebpDll();  // as start-up does
    }
    void TearDown() override {
        // The write limit outlives a test object. Putting it back here keeps a test that left
        // early from making writes fail in the next one.
        plat::FailFileWritesAfterForTests(-1);
        WorkFolderFlowTest::TearDown();
    }
    // Writes around the platform layer, with the exact bytes given: binary mode keeps "\r\n" as it
    // is. The parent folders come first because ofstream does not create them. The temporary
    // stream is closed at the end of its statement, so the file is complete before the listing
    // cache is dropped and the script looks names up afresh.
    void Put(const std::string& name, const std::string& bytes) {
        fs::path p = mFolder / fs::path(name);
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        plat::InvalidateListingCache();
    }
    // Gives "(none)" for a file that cannot be opened, so that a missing file shows up in a failed
    // comparison as something other than an empty file, which gives "".
    std::string Get(const std::string& name) {
        std::ifstream in(mFolder / fs::path(name), std::ios::binary);
        if (!in) return "(none)";
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Exists(const std::string& name) { return fs::exists(mFolder / fs::path(name)); }
    // Every name below the folder, sorted, folders with a trailing "/".
    std::vector<std::string> Tree() {
        std::vector<std::string> out;
        for (const auto& e : fs::recursive_directory_iterator(mFolder)) {
            std::string n = fs::relative(e.path(), mFolder).string();
            // The "/" is part of the string that gets sorted and compared, so a folder and a file
            // of the same name never count as equal.
            out.push_back(e.is_directory() ? n + "/" : n);
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Runs the body within a single frame. Declarations go before the *SYSTEM_START label, and the
    // body is followed by an idle loop that waits a frame per round, so the task stays alive and
    // does not run off the end of the code. The returned result holds the variable ids that Var,
    // Real and Text need.
    tkasm::AssembleResult Run(const std::string& vars, const std::string& body) {
        auto r = Start(vars + "*SYSTEM_START\n" + body + "\n*IDLE\nwait frames=1\ngoto IDLE\n");
        Frames(1);
        return r;
    }
};

// The tree of a case lists changes and not the whole folder: a plain name is added, a name with
// "-" in front is removed, and an empty list means that nothing may change. New names are expected
// in lower case while existing folders keep theirs, so "DATA/New/" gives "Data/new/". The
// character "表" matters because its Shift-JIS bytes are 95 5C, and 5C alone is the backslash.
TEST_F(FileCommandsTest, FoldersCopiesAndDeletions) {
    struct Case {
        const char* statement;
        std::vector<std::string> tree;  // after the statement
    };
    // The folder holds "Data/Text.TXT" ("abc"), "Data/Old.txt" ("old"),
    // "Empty/", "Full/keep.txt" and "セーブ/表.txt" ("sjis").
    const Case cases[] = {
        {"file folder=\"Save/Sub\", mkdir=1", {"save/", "save/sub/"}},
        {"file folder=\"DATA/New/\", mkdir=1", {"Data/new/"}},  // an existing folder in another case
        {"file folder=\"表\", mkdir=1", {"表/"}},                 // its last byte is the second of "表"
        {"file folder=\"親/表/子\", mkdir=1", {"親/", "親/表/", "親/表/子/"}},
        {"file path=\"data/text.txt\", dest=\"data/copy.txt\", copy=1", {"Data/copy.txt"}},
        {"file path=\"DATA/TEXT.TXT\", dest=\"Data/Old.txt\", copy=1", {}},  // overwritten in place
        {"file path=\"セーブ/表.txt\", dest=\"セーブ/コピー.txt\", copy=1", {"セーブ/コピー.txt"}},
        {"file path=\"data/missing.txt\", dest=\"data/copy.txt\", copy=1", {}},
        {"file path=\"Data/Text.TXT\", delete=1", {"-Data/Text.TXT"}},
        {"file path=\"セーブ\\\\表.txt\", delete=1", {"-セーブ/表.txt"}},
        {"file folder=\"empty\", delete=1", {"-Empty/"}},
        {"file folder=\"full\", delete=1", {}},  // a folder with files stays
        {"file path=\"data/old.txt\", folder=\"Empty\", delete=1", {"-Data/Old.txt", "-Empty/"}},
        {"file path=\"data/t*.txt\", delete=1", {}},  // "*" is a character of the name
        {"file delete=1, copy=1, mkdir=1", {}},       // no paths: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statement);
        Fresh();
        Put("Data/Text.TXT", "abc");
        Put("Data/Old.txt", "old");
        fs::create_directory(mFolder / "Empty");
        Put("Full/keep.txt", "k");
        Put("セーブ/表.txt", "sjis");
        // Taken after the files are laid out and before the script runs, so the case's list has to
        // name just the difference.
        std::vector<std::string> expected = Tree();
        for (const std::string& n : c.tree) {
            // For "-Empty/" the name looked for is "Empty/", which matches because Tree puts the
            // same slash after folders.
            if (n[0] == '-') expected.erase(std::remove(expected.begin(), expected.end(), n.substr(1)), expected.end());
            else expected.push_back(n);
        }
        // Added names were appended at the end, while Tree returns sorted names, so the list is
        // sorted again before the two are compared.
        std::sort(expected.begin(), expected.end());
        Run("", c.statement);
        ExpectClean();
        EXPECT_EQ(Tree(), expected);
    }
    // The copies hold the source's bytes.
    Fresh();
    Put("Data/Text.TXT", "abc");
    Put("Data/Old.txt", "old");
    Put("セーブ/表.txt", "sjis");
    Run("", "file path=\"data/text.txt\", dest=\"data/old.txt\", copy=1\n"
            "file path=\"セーブ/表.txt\", dest=\"セーブ/コピー.txt\", copy=1");
    // Tree compares names alone, so the overwriting case above would pass even if no byte had been
    // copied. The content settles it.
    EXPECT_EQ(Get("Data/Old.txt"), "abc");
    EXPECT_EQ(Get("セーブ/コピー.txt"), "sjis");
}

// A copy must not touch its destination until the new content is complete. The old bytes must
// survive a failure in the middle, and whatever was written on the way must be gone afterwards.
TEST_F(FileCommandsTest, InterruptedCopyLeavesTheOldFileWhole) {
    Put("big.bin", std::string(100000, 'n'));
    Put("dest.bin", "the old file");
    // The source is 100000 bytes long, far above this limit, so the copy cannot finish.
    plat::FailFileWritesAfterForTests(4096);
    Run("", "file path=\"big.bin\", dest=\"dest.bin\", copy=1");
    plat::FailFileWritesAfterForTests(-1);
    // A failed copy is not a script error: the script goes on.
    ExpectClean();
    EXPECT_EQ(Get("dest.bin"), "the old file");
    EXPECT_EQ(Tree(), (std::vector<std::string>{"big.bin", "dest.bin"}));  // no temporary file left
}

// Puts each question to an integer and a real variable, and to a text variable where the case has
// a text. The variables start at -1 and "-", so an answer of 0 or "" can be told from a question
// that stored nothing. Where two names are given, the sound decides in both cases, once written
// last and once first, so the written order does not matter.
TEST_F(FileCommandsTest, Questions) {
    Put("Data/Text.TXT", "abcde");
    Put("BG/Title.PNG", "not really");
    Put("SE/Click.ogg", "x");
    Put("セーブ/表.txt", "123");
    Put("ab.txt", "12");
    Put("a*.txt", "1234567");
    fs::create_directories(mFolder / "Save" / "Slot");
    Put("tool.sh", "#!/bin/sh\n");
    fs::permissions(mFolder / "tool.sh", fs::perms::owner_all);
    struct Case {
        const char* args;
        int64_t number;        // into an integer variable
        const char* text;      // into a text variable, or null for a number-only question
    };
    const Case cases[] = {
        {"folder=\"save/slot\", exists=1", 1, nullptr},
        {"folder=\"SAVE\", exists=1", 1, nullptr},
        {"folder=\"data/text.txt\", exists=1", 0, nullptr},  // a file is no folder
        {"file=\"data/text.txt\", exists=1", 1, nullptr},
        {"file=\"DATA\\\\TEXT.TXT\", exists=1", 1, nullptr},
        {"file=\"セーブ/表.txt\", exists=1", 1, nullptr},
        {"file=\"data/none.txt\", exists=1", 0, nullptr},
        {"image=\"bg/title\", exists=1", 1, nullptr},
        {"image=\"bg/none\", exists=1", 0, nullptr},
        {"sound=\"se/click\", exists=1", 1, nullptr},
        {"folder=\"save\", sound=\"se/none\", exists=1", 0, nullptr},  // the highest id names
        {"sound=\"se/click\", folder=\"none\", exists=1", 1, nullptr},
        {"file=\"data/text.txt\", exists=1, size=1", 1, nullptr},    // existence first
        {"file=\"data/text.txt\", size=1", 5, nullptr},
        {"file=\"セーブ\\\\表.txt\", size=1", 3, nullptr},
        {"file=\"a*.txt\", size=1", 7, nullptr},                       // the exact name
        {"file=\"a?.txt\", size=1", 0, nullptr},
        {"file=\"save\", size=1", 0, nullptr},                          // a folder has no size
        {"folder=\"data/text.txt\", size=1", 0, nullptr},              // only file names have sizes
        {"exists=1", 0, nullptr},                                       // no name: nothing there
        {"file=\"tool.sh\", program=1", 0, "tool.sh"},
        {"file=\"data/text.txt\", program=1", 0, ""},
        {"folder=\"save\", program=1", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Fresh();
        Put("Data/Text.TXT", "abcde");
        Put("BG/Title.PNG", "not really");
        Put("SE/Click.ogg", "x");
        Put("セーブ/表.txt", "123");
        // The two sizes tell which file was found. "a*.txt" must give 7, while 2 would mean that
        // "*" had matched "ab.txt"; "a?.txt" must give 0 although as a pattern it would fit both
        // names.
        Put("ab.txt", "12");
        Put("a*.txt", "1234567");
        fs::create_directories(mFolder / "Save" / "Slot");
        Put("tool.sh", "#!/bin/sh\n");
        // A file made by Put has no execute permission, so it is added here. This is the one file
        // in the set for which program=1 gives a name.
        fs::permissions(mFolder / "tool.sh", fs::perms::owner_all);
        // The permissions were changed without going through Put, so the cached listing is dropped
        // once more.
        plat::InvalidateListingCache();
        // The third question is left out when the case has no text, because storing a number
        // answer in a text variable ends the script with an error, as QuestionErrorsAndLimits
        // shows.
        auto r = Run(".var int n = -1\n.var real x = -1\n.var string s = \"-\"\n",
                     std::string("filequery target=n, ") + c.args + "\nfilequery target=x, " + c.args +
                         (c.text ? std::string("\nfilequery target=s, ") + c.args : std::string()));
        ExpectClean();
        EXPECT_EQ(Var(r, "n"), c.number);
        EXPECT_DOUBLE_EQ(Real(r, "x"), static_cast<double>(c.number));
        if (c.text) {
            EXPECT_EQ(Text(r, "s"), c.text);
        }
    }
}

TEST_F(FileCommandsTest, QuestionErrorsAndLimits) {
    // A number answer into a text variable is fatal.
    Put("a.txt", "1");
    Run(".var string s\n", "filequery target=s, file=\"a.txt\", exists=1");
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(LastErrorCode(), 101140);

    // A name longer than the name buffer names nothing, even when it exists.
    Fresh();
    // Two nested folders of 200 characters give a path of 401, too long for the buffer, while 200
    // alone still fits. One name of that length would not do, as common file systems stop at 255
    // bytes for a single name.
    const std::string longName(200, 'd');
    fs::create_directories(mFolder / longName / longName);
    plat::InvalidateListingCache();
    auto r = Run(".var int n = -1\n.var int m = -1\n",
                 "filequery target=n, folder=\"" + longName + "/" + longName + "\", exists=1\n"
                 "filequery target=m, folder=\"" + longName + "\", exists=1");
    ExpectClean();
    // The long name gives a plain 0 without an error, and m below shows that the outer folder can
    // be found.
    EXPECT_EQ(Var(r, "n"), 0);
    EXPECT_EQ(Var(r, "m"), 1);
}

TEST_F(FileCommandsTest, SizeAboveFourGiB) {
    // This is 5368709127. Cut to 32 bits it would come out as 1073741831, so the test catches a
    // size that passes through a 32-bit value on its way.
    const uint64_t size = (5ull << 30) + 7;
    {
        // resize_file needs an existing file, so an empty one is created first.
        std::ofstream(mFolder / "Huge.bin");
    }
    std::error_code ec;
    fs::resize_file(mFolder / "Huge.bin", size, ec);  // sparse: nothing is written
    if (ec) GTEST_SKIP() << "the file system cannot hold a sparse 5 GiB file";
    plat::InvalidateListingCache();
    auto r = Run(".var int n = -1\n", "filequery target=n, file=\"huge.bin\", size=1");
    ExpectClean();
    EXPECT_EQ(Var(r, "n"), static_cast<int64_t>(size));
}

// Every stored line ends in "\r", whichever line end the file used. After the last line two more
// elements become empty and the rest keep their "-". So "a\nb\nc" fills three elements, empties
// two and leaves the sixth alone. A line end at the end of the file starts one more, empty line,
// which is stored as "\r". With the two-element array the third line is dropped without an error.
TEST_F(FileCommandsTest, ReadLines) {
    struct Case {
        std::string bytes;
        const char* array;  // "lines" has 6 elements, "two" 2
        std::vector<std::string> elements;
    };
    // 4094 bytes and the added "\r" make 4095, the longest text that FlowTest's Assignments test
    // also finds to fit. The two-byte character must be dropped whole, and the "yy" behind it goes
    // as well.
    const std::string longLine = std::string(4094, 'x') + "\x82\xa0" + "yy";  // the character at 4094 does not fit
    const Case cases[] = {
        {"a\nb\nc", "lines", {"a\r", "b\r", "c\r", "", "", "-"}},
        {"a\r\nb\r\nc\r\n", "lines", {"a\r", "b\r", "c\r", "\r", "", ""}},
        {"a\rb\n\nc", "lines", {"a\r", "b\r", "\r", "c\r", "", ""}},
        {"", "lines", {"\r", "", "", "-", "-", "-"}},
        {"a\nb\nc", "two", {"a\r", "b\r"}},
        {"\x95\x5c\n\x82\xa0\r\n", "lines", {"\x95\x5c\r", "\x82\xa0\r", "\r", "", "", "-"}},
        {longLine + "\nz", "lines", {std::string(4094, 'x') + "\r", "z\r", "", "", "-", "-"}},
        {"end\x82", "lines", {"end\x82\r\r", "", "", "-", "-", "-"}},  // a lead byte last takes the added CR
    };
    for (const Case& c : cases) {
        // Printed in escaped form and cut to 40 bytes, so the control bytes are readable and the
        // long line does not flood the output.
        SCOPED_TRACE(testing::PrintToString(c.bytes.substr(0, 40)));
        Fresh();
        Put("Text/Lines.TXT", c.bytes);
        auto r = Run(".var string lines[6] = \"-\"\n.var string two[2] = \"-\"\n",
                     std::string("readlines file=\"text/lines.txt\", target=") + c.array);
        ExpectClean();
        for (size_t k = 0; k < c.elements.size(); ++k) EXPECT_EQ(Text(r, c.array, k), c.elements[k]) << k;
    }
}

// The hook is a plain function without a context argument, so its count lives in a global that
// must be set to 0 before use.
int g_clearCount = 0;
void CountClear() { ++g_clearCount; }

TEST_F(FileCommandsTest, ReadLinesErrorsAndTheMessageBuffers) {
    // A missing file is reported by the read; nothing is stored.
    auto r = Run(".var string lines[3] = \"-\"\n", "readlines file=\"none.txt\", target=lines");
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(LastErrorCode(), 104060);
    EXPECT_EQ(Text(r, "lines", 0), "-");

    Fresh();
    Put("a.txt", "a\n");
    Run(".var int lines[3]\n", "readlines file=\"a.txt\", target=lines");
    // The same code as for a number answer put into a text variable: the type of the target does
    // not fit.
    EXPECT_EQ(LastErrorCode(), 101140);

    Fresh();
    Put("a.txt", "a\n");
    // The hook table is global, so the old entry is kept and put back right after the run, before
    // any check.
    auto saved = g_schedulerHooks.clearTextBuffers;
    g_schedulerHooks.clearTextBuffers = CountClear;
    g_clearCount = 0;
    r = Run(".var string lines[3]\n",
            "readlines file=\"a.txt\", target=lines, clearmessage=1\n"
            "readlines file=\"a.txt\", target=lines, clearmessage=2\nreadlines clearmessage=1");
    g_schedulerHooks.clearTextBuffers = saved;
    ExpectClean();
    // clearmessage=1 clears and clearmessage=2 does not. The third statement clears without naming
    // a file, which makes two calls in all.
    EXPECT_EQ(g_clearCount, 2);
    EXPECT_EQ(Text(r, "lines", 0), "a\r");
}

TEST_F(FileCommandsTest, ProgramsStartWithoutAShell) {
    // The parameters reach the program as words; shell syntax stays text.
    Put("Tools/Mark.sh", "#!/bin/sh\nprintf '%s|' \"$@\" > \"$1\"\n");
    // The program writes each argument followed by "|" into the file named by its first argument,
    // so the expected text shows exactly where the words were split.
    fs::permissions(mFolder / "Tools" / "Mark.sh", fs::perms::owner_all);
    // Quotes group words and are removed, while a space inside "$(...)" still separates. That
    // gives four words: out.txt, two words, $(touch and pwned);x. runwait=1 is needed because the
    // output is read straight after the script has run.
    Run("", "file path=\"tools/mark.sh\", args=\"out.txt \\\"two words\\\" $(touch pwned);x\", runwait=1");
    ExpectClean();
    EXPECT_EQ(Get("out.txt"), "out.txt|two words|$(touch|pwned);x|");
    // A shell would have run the command in the brackets and created this file.
    EXPECT_FALSE(Exists("pwned"));

    // A document goes to the desktop's opener as one argument.
    Fresh();
    Put("bin/xdg-open", "#!/bin/sh\nprintf '%s|' \"$@\" > opened.txt\n");
    fs::permissions(mFolder / "bin" / "xdg-open", fs::perms::owner_all);
    Put("Doc; rm -rf x.txt", "text");
    // PATH belongs to the whole test process, so it is kept and put back before the checks.
    const std::string path = plat::GetEnv("PATH");
    // The test's folder goes in front, so the stub is found before an xdg-open installed on the
    // machine.
    plat::SetEnv("PATH", (mFolder / "bin").string() + ":" + path);
    Run("", "file path=\"doc; rm -rf x.txt\", args=\"ignored\", runwait=1");
    plat::SetEnv("PATH", path);
    ExpectClean();
    // The single "|" at the end proves one argument, spaces and ";" included, and that args was
    // not passed on. The name has the case it has on disk, not the one the script wrote.
    EXPECT_EQ(Get("opened.txt"), "Doc; rm -rf x.txt|");
}

TEST_F(FileCommandsTest, LayerImagesInTheChosenFormat) {
    struct Case {
        const char* args;
        const char* file;   // what is written
        const char* magic;  // its first bytes, or null for none
    };
    // PNG is the format when no switch selects another. An extension is taken as the file's own
    // when it fits the chosen format, in any case: "shot.Bmp" with bmp=1 stays one file, while
    // "shot.png" with bmp=1 becomes "shot.png.bmp".
    const Case cases[] = {
        {"path=\"shot\"", "shot.png", "\x89PNG"},
        {"path=\"shot\", bmp=1", "shot.bmp", "BM"},
        {"path=\"shot\", bmp=1, jpeg=1", "shot.jpg", "\xff\xd8"},  // the later switch wins
        {"path=\"shot\", jpeg=1, bmp=1", "shot.jpg", "\xff\xd8"},  // whatever the written order
        {"path=\"shot\", bmp=2", "shot.png", "\x89PNG"},           // only the value 1 selects
        {"path=\"shot\", webp=1, png=1", "shot.webp", "RIFF"},
        {"path=\"Shots/SHOT.PNG\"", "Shots/shot.png", "\x89PNG"},  // no second extension
        {"path=\"shot.Bmp\", bmp=1", "shot.bmp", "BM"},
        {"path=\"shot.png\", bmp=1", "shot.png.bmp", "BM"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Fresh();
        // Saving does not create folders, so the one used by the "Shots/" case must already be
        // there.
        fs::create_directory(mFolder / "Shots");
        ASSERT_NE(vmtest::MakeLayer("pic", 6, 4), nullptr);
        Run("", std::string("file layer=\"pic\", ") + c.args);
        ExpectClean();
        const std::string bytes = Get(c.file);
        // Just as many bytes as the signature has are compared. A missing file fails too, since
        // "(none)" begins with none of the signatures.
        EXPECT_EQ(bytes.substr(0, std::strlen(c.magic)), c.magic);
    }

    // WebP quality above 101 is lossless; JPEG quality 0 is quality 1.
    Fresh();
    ASSERT_NE(vmtest::MakeLayer("pic", 6, 4), nullptr);
    // Another width than "pic" has, so that the saved file shows which of the two layers it came
    // from.
    ASSERT_NE(vmtest::MakeLayer("pic.2", 5, 3), nullptr);
    Run("", "file layer=\"pic\", path=\"a\", webp=1, quality=150\n"
            "file layer=\"pic\", path=\"b\", jpeg=1, quality=0\n"
            "file layer=\"pic\", path=\"c\", jpeg=1, quality=1\n"
            "file layer=\"pic\", layernumber=2, path=\"d\", bmp=1");
    ExpectClean();
    // In a WebP file the first chunk's name follows the 12 bytes of the RIFF header, and "VP8L" is
    // the lossless kind.
    EXPECT_EQ(Get("a.webp").substr(12, 4), "VP8L");
    EXPECT_EQ(Get("b.jpg"), Get("c.jpg"));
    // A BMP stores its width at offset 18 with the low byte first: 5 is the width of "pic.2",
    // where "pic" would give 6.
    EXPECT_EQ(Get("d.bmp").substr(18, 1), "\x05");  // the layer "pic.2"
}

TEST_F(FileCommandsTest, LayerImageFailures) {
    // The save comes before the folder is made: into a missing folder it
    // fails in the encoder, and the command ends before making the folder.
    ASSERT_NE(vmtest::MakeLayer("pic", 6, 4), nullptr);
    Run("", "file layer=\"pic\", path=\"new/shot\", folder=\"new\", mkdir=1, bmp=1");
    // The failed save is reported in a message box, and the script is not ended by it. A missing
    // layer, below, does end it.
    EXPECT_FALSE(QuitRequested());
    EXPECT_FALSE(Exists("new"));
    const auto boxes = plat::RecordedBoxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back().text, "File Create Error.");

    Fresh();
    Run("", "file layer=\"none\", path=\"shot\"");
    EXPECT_TRUE(QuitRequested());
    EXPECT_EQ(LastErrorCode(), 101250);
    EXPECT_FALSE(Exists("shot.png"));

    // Without a file name nothing is written.
    Fresh();
    ASSERT_NE(vmtest::MakeLayer("pic", 6, 4), nullptr);
    Run("", "file layer=\"pic\"");
    ExpectClean();
    EXPECT_EQ(Tree(), std::vector<std::string>{});
}

// Categories 1 and 4 are accepted and the values next to them, 0 and 5, are refused. A refused
// request leaves no error, so the length of the queue is the one thing to check.
TEST_F(FileCommandsTest, PreloadRequests) {
    struct Case {
        const char* args;
        uint8_t allowed;  // the settings word that allows preloading
        int32_t queued;
    };
    const std::string longName(261, 'p');
    const Case cases[] = {
        {"path=\"bg/title\", preload=1", 1, 1},
        {"path=\"bg/title\", preload=4", 1, 1},
        {"path=\"bg/title\", preload=5", 1, 0},   // no such category
        {"path=\"bg/title\", preload=-1", 1, 0},
        {"path=\"bg/title\", preload=0", 1, 0},
        {"path=\"bg/title\", preload=2", 0, 0},   // preloading is off
        {"preload=1", 1, 0},                         // no name
    };
    const uint8_t saved = g_allowSse2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Fresh();
        // The queue is global, so requests left from the case before would be counted again.
        ResetPreloadCacheForTests();
        // Whatever its name suggests, this is the setting that turns preloading on and off here.
        g_allowSse2 = c.allowed;
        Run("", std::string("file ") + c.args);
        ExpectClean();
        EXPECT_EQ(PreloadQueuedCount(), c.queued);
    }
    // A name that does not fit a ring slot is dropped, not cut.
    Fresh();
    ResetPreloadCacheForTests();
    g_allowSse2 = 1;
    // The first name has 261 characters and is dropped. The second has 260 and is queued, so the
    // count below must be exactly 1.
    Run("", "file path=\"" + longName + "\", preload=1\nfile path=\"" + longName.substr(1) + "\", preload=1");
    ExpectClean();
    EXPECT_EQ(PreloadQueuedCount(), 1);
    ResetPreloadCacheForTests();
    g_allowSse2 = saved;
}

// The path is walked by characters and not by bytes, because the second byte of a Shift-JIS pair
// can look like a separator or a letter. In the second check "A" becomes "a", the pair 83 5C is
// kept, "/" becomes "\", the pair 82 60 is kept and "Z" becomes "z".
TEST(PrepareScriptPath, LowerCaseAndSeparators) {
    EXPECT_EQ(PrepareScriptPath("BG/Title.PNG"), "bg\\title.png");
    // "ソ" (0x83 0x5C) keeps its second byte; "Ａ" (0x82 0x60) is not a letter.
    EXPECT_EQ(PrepareScriptPath("A\x83\x5c/\x82\x60Z"), "a\x83\x5c\\\x82\x60z");
    EXPECT_EQ(PrepareScriptPath("x/\x83"), "x\\\x83");  // a lead byte last is left alone
}

}  // namespace

namespace {

// The extension is compared without regard to case and must follow a dot at the end of the name,
// so neither "png" nor "c.png.txt" passes the filter. Names come back in the case they have on
// disk and in Shift-JIS, which is why "表" is expected as the bytes 95 5C. A missing folder gives
// an empty list and no message box.
TEST_F(FileCommandsTest, FolderListingWithAFilter) {
    Put("Pics/A.PNG", "");
    Put("Pics/b.png", "");
    Put("Pics/c.png.txt", "");
    Put("Pics/表.Png", "");
    Put("Pics/png", "");
    // A folder that looks like an image file: it may appear just where folders are asked for, and
    // then with a "/" after it.
    fs::create_directories(mFolder / "Pics" / "Sub.png");
    struct Case {
        const char* folder;
        bool folders;
        const char* extension;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {"pics", false, "png", {"A.PNG", "b.png", "\x95\x5c.Png"}},
        {"PICS", false, "", {"A.PNG", "b.png", "c.png.txt", "png", "\x95\x5c.Png"}},
        {"pics\\", true, "PNG", {"A.PNG", "Sub.png/", "b.png", "\x95\x5c.Png"}},  // folders pass the filter
        {"pics/sub.png", true, "", {}},
        {"none", true, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::vector<std::string> names = ListFolderNames(c.folder, c.folders, c.extension);
        // The order of a listing is not part of what is tested, so both sides are sorted.
        std::sort(names.begin(), names.end());
        std::vector<std::string> expected = c.names;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(names, expected);
    }
    EXPECT_TRUE(plat::RecordedBoxes().empty());
}

TEST_F(FileCommandsTest, FolderListingStopsAtItsLimit) {
    fs::create_directory(mFolder / "many");
    // Five files more than the limit, so the list must be cut and the user told once, not once for
    // each name left out.
    for (size_t i = 0; i < kListingNames + 5; ++i) std::ofstream(mFolder / "many" / ("f" + std::to_string(i)));
    plat::InvalidateListingCache();
    EXPECT_EQ(ListFolderNames("many", false, "").size(), kListingNames);
    const auto boxes = plat::RecordedBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "リストが 8192 個に達しました. 取得を中断します。");
}

}  // namespace
