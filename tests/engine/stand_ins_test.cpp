// The pieces not built yet: every stand-in in the code is listed in
// DESIGN-NOTES.md and every listed one still exists, and every subsystem
// fills every entry of the engine's hook table.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "engine/subsystem_hooks.h"

namespace {

namespace fs = std::filesystem;

// Compares names found by regular expression in the sources under src with those quoted in
// DESIGN-NOTES.md, in both directions, so either side falling behind fails with the name. Files
// are read whole, as a definition may run over several lines. A separate test looks at the default
// hook table as an array of pointers and wants no null among them.
std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Definitions of functions named ...NotBuilt under src/.
std::set<std::string> StandInsInCode() {
    // The brace must follow the closing parenthesis, so a prototype ending in a semicolon is
    // passed over: int DrawNotBuilt(int a) { yields DrawNotBuilt.
    const std::regex definition(R"(\b([A-Za-z]\w*NotBuilt)\s*\([^;{]*\)\s*\{)");
    std::set<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(fs::path(TALVEK_SOURCE_DIR) / "src")) {
        if (entry.path().extension() != ".cpp") continue;
        // Kept in a named string because the regex iterators point into it for the whole loop.
        const std::string text = ReadText(entry.path());
        for (auto it = std::sregex_iterator(text.begin(), text.end(), definition); it != std::sregex_iterator(); ++it) {
            names.insert((*it)[1].str());
        }
    }
    return names;
}

// Backticked ...NotBuilt names anywhere in DESIGN-NOTES.md.
std::set<std::string> StandInsInNotes() {
    const std::string notes = ReadText(fs::path(TALVEK_SOURCE_DIR) / "DESIGN-NOTES.md");
    const std::regex name(R"(`([A-Za-z]\w*NotBuilt)`)");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(notes.begin(), notes.end(), name); it != std::sregex_iterator(); ++it) {
        names.insert((*it)[1].str());
    }
    return names;
}

TEST(StandIns, TheNotesListExactlyTheStandInsOfTheCode) {
    const std::set<std::string> code = StandInsInCode();
    const std::set<std::string> notes = StandInsInNotes();
    // Without this, a scan that finds nothing would pass with empty notes.
    EXPECT_FALSE(code.empty());
    for (const std::string& n : code) EXPECT_TRUE(notes.count(n)) << n << " is in the code but not in DESIGN-NOTES.md";
    for (const std::string& n : notes) EXPECT_TRUE(code.count(n)) << n << " is in DESIGN-NOTES.md but not in the code";
}

TEST(StandIns, EveryEntryOfTheEngineHookTableIsFilled) {
    using Entry = void (*)();
    static_assert(sizeof(EngineHooks) % sizeof(Entry) == 0);
    constexpr size_t kEntries = sizeof(EngineHooks) / sizeof(Entry);
    Entry entries[kEntries];
    // The entries differ in signature, so their bytes are copied into one plain pointer type, only
    // to be compared with null and never called.
    std::memcpy(entries, &kDefaultEngineHooks, sizeof entries);
    for (size_t i = 0; i < kEntries; ++i) EXPECT_NE(entries[i], nullptr) << "entry " << i << " of EngineHooks";
}

}  // namespace
