// Engine code reaches the host only through the platform layer, and each
// subsystem includes only the subsystems it builds on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

TEST(EngineHeaders, OnlyThePlatformLayerSeesHostHeaders) {
    // Takes both quoted and angled includes and captures the bare name. The forbidden pattern must
    // match that whole name, so poll.h is caught but core/poll.h is not.
    const std::regex include(R"(^\s*#\s*include\s*[<"]([^>"]+)[>"])");
    const std::regex forbidden(
        R"(^(SDL.*|X11/.*|ft2build\.h|freetype/.*|fontconfig/.*|iconv\.h|unistd\.h|fcntl\.h|sys/.*|pthread\.h|)"
        R"(dirent\.h|spawn\.h|dlfcn\.h|poll\.h|termios\.h|semaphore\.h|sched\.h|pwd\.h|grp\.h|glob\.h|)"
        R"(fnmatch\.h|langinfo\.h|netinet/.*|arpa/.*|netdb\.h|strings\.h|libgen\.h|wordexp\.h|xcb/.*|cpuid\.h|)"
        R"(windows\.h)$)");
    fs::path src = fs::path(TALVEK_SOURCE_DIR) / "src";
    ASSERT_TRUE(fs::is_directory(src));
    // Every subsystem folder must be reached, so a new one is never skipped unseen.
    std::map<std::string, int> scannedPerFolder;
    // Folders start at zero from what is on disk, so one without a single scanned source still has
    // an entry to fail on.
    for (const auto& entry : fs::directory_iterator(src)) {
        if (entry.is_directory() && entry.path().filename() != "platform") {
            scannedPerFolder[entry.path().filename().string()] = 0;
        }
    }
    int scanned = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        fs::path rel = fs::relative(entry.path(), src);
        if (*rel.begin() == "platform") continue;
        std::string ext = entry.path().extension().string();
        if (ext != ".cpp" && ext != ".h" && ext != ".hpp" && ext != ".inc") continue;
        ++scanned;
        // A file directly in src counts towards the total but belongs to no folder.
        if (rel.has_parent_path()) ++scannedPerFolder[rel.begin()->string()];
        std::ifstream in(entry.path());
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            std::smatch m;
            if (std::regex_search(line, m, include) && std::regex_match(m[1].str(), forbidden)) {
                ADD_FAILURE() << rel.string() << ":" << number << " includes <" << m[1].str()
                              << ">; only src/platform/ may include host headers";
            }
        }
    }
    // Without this an empty scan would pass, as no file would have broken the rule.
    EXPECT_GT(scanned, 0);
    // The map was filled from disk, so a folder that was moved away would leave no trace there;
    // these names must be present.
    for (const char* folder : {"core", "engine", "layer", "pixel", "render", "resource", "vm", "window"}) {
        EXPECT_TRUE(scannedPerFolder.count(folder)) << "src/" << folder << " is missing";
    }
    for (const auto& [folder, count] : scannedPerFolder) {
        EXPECT_GT(count, 0) << "no source scanned in src/" << folder;
    }
}

namespace {

// What each subsystem builds on directly; an include may reach everything
// below along these edges. The pixel routines may be called from anywhere
// above core.
const std::map<std::string, std::vector<std::string>> kBuildsOn = {
    {"platform", {}},          {"core", {"platform"}}, {"pixel", {"core", "platform"}},
    {"resource", {"core"}},    {"vm", {"resource"}},   {"layer", {"vm"}},
    {"render", {"layer"}},     {"window", {"render"}}, {"sound", {"vm"}},
    {"media", {"window", "sound"}}, {"engine", {"media"}},
};

// Walks the edges down from one subsystem and returns everything it may include, itself among
// them. For "layer" that is layer, vm, resource, core and platform, plus pixel. The name must be a
// key of the table, since at() throws otherwise; the caller checks this first.
std::set<std::string> Reachable(const std::string& from) {
    std::set<std::string> seen = {from};
    std::vector<std::string> open = {from};
    while (!open.empty()) {
        // A copy, because pop_back destroys the element.
        const std::string at = open.back();
        open.pop_back();
        for (const std::string& below : kBuildsOn.at(at)) {
            // Only a name seen for the first time is queued, so shared bases are walked once and a
            // cycle in the table could not loop forever.
            if (seen.insert(below).second) open.push_back(below);
        }
    }
    // Pixel is added by hand instead of by an edge from each subsystem. Platform and core are left
    // out because pixel itself builds on them.
    if (from != "platform" && from != "core") seen.insert("pixel");
    return seen;
}

}  // namespace

TEST(EngineHeaders, IncludesFollowTheSubsystemOrder) {
    const std::regex include(R"(^\s*#\s*include\s*"([a-z_]+)/)");
    const fs::path src = fs::path(TALVEK_SOURCE_DIR) / "src";
    int checked = 0;
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const fs::path rel = fs::relative(entry.path(), src);
        if (!rel.has_parent_path()) continue;  // the program's main() may use everything
        const std::string folder = rel.begin()->string();
        // A new folder fails here until it is given a row in the table, and is skipped so that
        // Reachable is not asked for an unknown name.
        if (!kBuildsOn.count(folder)) {
            ADD_FAILURE() << "src/" << folder << " has no place in the subsystem order of this test";
            continue;
        }
        const std::set<std::string> allowed = Reachable(folder);
        std::ifstream in(entry.path());
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            std::smatch m;
            // Includes whose first folder is not a subsystem are passed over and not counted as
            // checked.
            if (!std::regex_search(line, m, include) || !kBuildsOn.count(m[1].str())) continue;
            ++checked;
            // For example, window may include render, but render including window fails.
            EXPECT_TRUE(allowed.count(m[1].str()))
                << rel.string() << ":" << number << " includes " << m[1].str() << "/ against the order: src/"
                << folder << " may not call up into src/" << m[1].str() << " (use a hook it installs)";
        }
    }
    EXPECT_GT(checked, 0);
}

// The controls tests use to drive a headless or null back end (injected
// events, recorded calls, answers) are not part of any interface the engine
// calls.
TEST(EngineHeaders, OnlyThePlatformLayerIncludesTestControls) {
    // The raw string needs its own delimiter because the pattern contains a closing parenthesis
    // followed by a quote, which would end a plain one.
    const std::regex include(R"re(^\s*#\s*include\s*"([^"]*_test_controls\.h)")re");
    const fs::path src = fs::path(TALVEK_SOURCE_DIR) / "src";
    for (const auto& entry : fs::recursive_directory_iterator(src)) {
        if (!entry.is_regular_file()) continue;
        const fs::path rel = fs::relative(entry.path(), src);
        if (*rel.begin() == "platform") continue;
        std::ifstream in(entry.path());
        std::string line;
        int number = 0;
        while (std::getline(in, line)) {
            ++number;
            std::smatch m;
            // A plain text search first, so the slower regex runs only on lines that name such a
            // header. A mention in a comment passes, as it is no include.
            if (line.find("_test_controls.h") == std::string::npos) continue;
            if (std::regex_search(line, m, include)) {
                ADD_FAILURE() << rel.string() << ":" << number << " includes " << m[1].str()
                              << "; test controls are for tests only";
            }
        }
    }
}
