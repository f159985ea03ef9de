// What the assembler refuses before a game ever runs, with the line and
// column of the mistake, and the source name it records for the Edit button.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "support/script_assembler.h"

TEST(AssemblerChecks, MistakesAreReportedWhereTheyAre) {
    struct Case {
        const char* text;
        bool checkSet;
        const char* error;  // empty: assembles
    } cases[] = {
        {"*SYSTEM_START\ncg name=\"bg\" image=\"bg.png\"\n", false, "line 2, column 14: missing comma before 'image=\"bg.png\"'"},
        {"*SYSTEM_START\ncg name=\"bg\", image=\"bg.png\"\n", true, ""},
        {".var int a = 0\n*SYSTEM_START\na = 1 2\n", false, "line 3, column 7: unexpected text after the expression"},
        {"*SYSTEM_START\ngoto NOWHERE\n", true, "line 2, column 6: label 'NOWHERE' is defined in no file"},
        {"*SYSTEM_START\ngosub LATER\n*LATER\nreturn\n", true, ""},
        {"*SYSTEM_START\ngoto NOWHERE\n", false, ""},  // fragments for tests may leave labels to the player
        {"*MAIN\nwait frames=1\n", true, "end: no *SYSTEM_START label (the player starts there)"},
    };
    for (const Case& c : cases) {
        tkasm::AssembleOptions options;
        options.checkSet = c.checkSet;
        tkasm::AssembleResult r = tkasm::Assemble(c.text, options);
        if (c.error[0] == 0) {
            EXPECT_TRUE(r.ok) << c.text << "\n" << r.error;
        } else {
            EXPECT_FALSE(r.ok) << c.text;
            EXPECT_NE(r.error.find(c.error), std::string::npos) << c.text << "\n" << r.error;
        }
    }
}

TEST(AssemblerChecks, TheSourceNameIsTheScriptFile) {
    tkasm::AssembleOptions options;
    options.sourceName = "title.txt";
    tkasm::AssembleResult named = tkasm::Assemble("*SYSTEM_START\nwait frames=1\n", options);
    ASSERT_TRUE(named.ok) << named.error;
    ASSERT_EQ(named.set.files.size(), 1u);
    EXPECT_EQ(named.set.files[0].name, "title.txt");
    // A ".file" line still names its own file.
    tkasm::AssembleResult own = tkasm::Assemble(".file 0 \"other.txt\"\n*SYSTEM_START\nwait frames=1\n", options);
    ASSERT_TRUE(own.ok) << own.error;
    EXPECT_EQ(own.set.files[0].name, "other.txt");
}

// The default error texts cover every error number the player can report, so
// a game made with tkasm shows what went wrong instead of the internal-error
// text. The numbers are the six-digit codes of the error areas in src/.
TEST(AssemblerChecks, EveryReportedErrorNumberHasADefaultText) {
    std::ifstream in(tkasm::DefaultErrorTablePath());
    std::stringstream table;
    table << in.rdbuf();
    std::map<int32_t, std::string> texts;
    std::string error;
    ASSERT_TRUE(tkasm::ParseErrorTable(table.str(), texts, error)) << error;
    const std::regex code(R"(\b(10[0-9]|110|120|160|90[01])[0-9]{3}\b)");
    std::set<std::string> missing;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(std::string(TALVEK_SOURCE_DIR) + "/src")) {
        if (entry.path().extension() != ".cpp") continue;
        std::ifstream file(entry.path());
        std::stringstream source;
        source << file.rdbuf();
        const std::string text = source.str();
        for (std::sregex_iterator it(text.begin(), text.end(), code), end; it != end; ++it) {
            if (!texts.count(std::stoi(it->str()))) missing.insert(it->str() + " (" + entry.path().filename().string() + ")");
        }
    }
    std::string list;
    for (const std::string& m : missing) list += " " + m;
    EXPECT_TRUE(missing.empty()) << "add a line for each to tools/tkasm/errors.txt:" << list;
}

TEST(AssemblerChecks, DefaultErrorTextsYieldToTheScriptsOwn) {
    tkasm::AssembleOptions options;
    options.defaultErrorTexts = true;
    tkasm::AssembleResult r = tkasm::Assemble(".error 108180 \"my own text\"\n*SYSTEM_START\nwait frames=1\n", options);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.set.errorTexts[108180], "my own text");
    EXPECT_EQ(r.set.errorTexts[900050].rfind("This command", 0), 0u);
    EXPECT_EQ(r.set.errorTexts[104100], "A damaged file was found in a pack.\n\nPack = %s\nFile = %s");
    // Without the option a set holds only its own texts.
    tkasm::AssembleResult plain = tkasm::Assemble("*SYSTEM_START\nwait frames=1\n");
    ASSERT_TRUE(plain.ok);
    EXPECT_TRUE(plain.set.errorTexts.empty());
}
