// Engine code reaches the host only through the platform layer: no source
// outside src/platform/ includes a host, windowing, font or iconv header.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

namespace fs = std::filesystem;

TEST(EngineHeaders, OnlyThePlatformLayerSeesHostHeaders) {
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
    EXPECT_GT(scanned, 0);
    for (const char* folder : {"core", "engine", "layer", "pixel", "render", "resource", "vm", "window"}) {
        EXPECT_TRUE(scannedPerFolder.count(folder)) << "src/" << folder << " is missing";
    }
    for (const auto& [folder, count] : scannedPerFolder) {
        EXPECT_GT(count, 0) << "no source scanned in src/" << folder;
    }
}
