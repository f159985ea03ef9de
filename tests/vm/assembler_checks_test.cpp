// What the assembler refuses before a game ever runs, with the line and
// column of the mistake, and the source name it records for the Edit button.
#include <gtest/gtest.h>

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
