/*
 * Runs the settings code against real files in a temporary program folder: loading tkcfg.dat into
 * globals, choosing the save folder from tksfs.dat, writing one word back, and copying
 * command-line arguments. Both files are arrays of 32-bit little-endian words, and a word's
 * position decides its meaning. Tests write such a file, call a loader and read the globals. The
 * platform layer caches folder listings, so changes made behind its back are followed by an
 * invalidation before the next load.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/settings.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/video.h"
#include "support/temp_folder.h"

namespace fs = std::filesystem;

namespace {

// Points g_exeFolder at a private folder and puts the globals back afterwards, since they outlive
// a single test.
class SettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir = support::MakeTempFolder("talvek-settings-");
        ASSERT_FALSE(dir.empty());
        oldFolder = g_exeFolder;
        // File names are appended directly to this folder, so it must end in a separator, and
        // engine paths use backslashes.
        g_exeFolder = plat::EnginePathFromHost(dir.string()) + "\\";
        plat::InvalidateListingCache();
        ResetSettingsToDefaults();
        // Message boxes accumulate in a process-wide record; clearing it lets tests count from
        // zero.
        plat::ClearRecordedBoxes();
        plat::ClearAnswers();
    }
    void TearDown() override {
        g_exeFolder = oldFolder;
        fs::remove_all(dir);
        ResetSettingsToDefaults();
    }
    // The byte limit cuts the file after the words are laid out, which makes short files and files
    // ending inside a word. The default keeps everything.
    void WriteWords(const char* name, const std::vector<int32_t>& words, size_t bytes = SIZE_MAX) {
        std::vector<uint8_t> data;
        for (int32_t w : words) {
            // Shifting the unsigned form gives defined bytes for negative values: -1 is written as
            // four 0xFF bytes.
            for (int i = 0; i < 4; ++i) data.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
        }
        if (bytes < data.size()) data.resize(bytes);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the cache is dropped.
        std::ofstream(dir / name, std::ios::binary)
            .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        plat::InvalidateListingCache();
    }
    // Builds a full set of 32 words. A fill of 0 is a meaningful setting for many words, whereas
    // 99 lies outside their accepted values and leaves the defaults standing.
    static std::vector<int32_t> Words(std::initializer_list<std::pair<int, int32_t>> set, int32_t fill = 0) {
        std::vector<int32_t> w(32, fill);
        for (auto [k, v] : set) w[static_cast<size_t>(k)] = v;
        return w;
    }
    fs::path dir;
    std::string oldFolder;
};

}  // namespace

TEST_F(SettingsTest, MissingFileShowsTheMessageAndFails) {
    EXPECT_EQ(LoadSettingsFile(), -1);
    auto boxes = plat::RecordedBoxes();
    // A fatal check, because the lines below index the first box.
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "設定データファイル [ tkcfg.dat ] を読み込めませんでした。");
    EXPECT_EQ(boxes[0].caption, "エラー");
}

TEST_F(SettingsTest, WordTable) {
    struct Case {
        int word;
        int32_t value;
        const char* name;
        // A function rather than a value: the global has to be read after the load, not while the
        // table is being built. The lambdas capture nothing, so they convert to plain pointers.
        int32_t (*read)();
        // Often not the word itself. Word 7 maps 0, 1, 2, 3 to 1, 2, 3, 0, and word 8 maps n to 3
        // - n. An unknown value leaves the default, as 5 does for word 7.
        int32_t expected;
    } cases[] = {
        {0, 0, "vmr9 off", [] { return int32_t{g_useVmr9}; }, 0},
        {0, 7, "vmr9 keeps default", [] { return int32_t{g_useVmr9}; }, 1},
        {2, 0, "sse off", [] { return int32_t{g_allowSse}; }, 0},
        {3, 0, "sse2 off", [] { return int32_t{g_allowSse2}; }, 0},
        {4, 0, "one worker", [] { return int32_t{g_maxWorkers}; }, 1},
        {4, 2, "four workers", [] { return int32_t{g_maxWorkers}; }, 4},
        {6, 1, "best display mode", [] { return int32_t{g_bestDisplayMode}; }, 1},
        {7, 0, "fit", [] { return g_scaleMode; }, 1},
        {7, 1, "cover", [] { return g_scaleMode; }, 2},
        {7, 2, "stretch", [] { return g_scaleMode; }, 3},
        {7, 3, "1:1", [] { return g_scaleMode; }, 0},
        {7, 5, "fit kept", [] { return g_scaleMode; }, 1},
        {8, 0, "filter 3", [] { return g_presentFilter; }, 3},
        {8, 1, "filter 2", [] { return g_presentFilter; }, 2},
        {8, 2, "filter 1", [] { return g_presentFilter; }, 1},
        {8, 3, "filter 0", [] { return g_presentFilter; }, 0},
        {8, 3, "no cpu bilinear", [] { return int32_t{g_cpuBilinear}; }, 0},
        {8, 2, "cpu bilinear", [] { return int32_t{g_cpuBilinear}; }, 1},
        {8, -1, "filter default", [] { return g_presentFilter; }, 0},
        {9, 1, "double click", [] { return int32_t{g_titleDblClickMaximize}; }, 1},
        {10, 1, "sysvar", [] { return int32_t{g_settingsSysVar}; }, 1},
        {12, 1, "no hw vertex", [] { return int32_t{g_noHardwareVertexProcessing}; }, 1},
        {13, 1, "16-bit textures", [] { return g_textureFormat; }, kTextureFormatA4R4G4B4},
        {13, 0, "32-bit textures", [] { return g_textureFormat; }, kTextureFormatA8R8G8B8},
        {14, 0, "no dither", [] { return int32_t{g_ditherTextures}; }, 0},
        {22, 1, "dwm off", [] { return int32_t{g_dwmOff}; }, 1},
        {23, 3, "script setting", [] { return g_scriptSetting; }, 3},
        {23, 4, "script setting kept", [] { return g_scriptSetting; }, 0},
    };
    for (const Case& c : cases) {
        // Without this a row expecting the default could see the value set by the row before.
        ResetSettingsToDefaults();
        // Every other word holds a value outside its set, so only this word counts.
        WriteWords("tkcfg.dat", Words({{c.word, c.value}}, 99));
        ASSERT_EQ(LoadSettingsFile(), 0) << c.name;
        EXPECT_EQ(c.read(), c.expected) << c.name;
    }
}

TEST_F(SettingsTest, ShortFilesReadZerosAndFixedValuesAlwaysApply) {
    // These two start out wrong to show that the loader overwrites them although no word in the
    // file carries them.
    g_tileMaxWidth = 1;
    g_gpuPresent = 1;
    // 23 words: word 23 reads as 0, and zeros are meaningful values.
    WriteWords("TKCFG.DAT", Words({{23, 2}}, 0), 92);
    // 92 bytes hold words 0 to 22, so the 2 given for word 23 is cut off. Starting from 3 proves
    // that the missing word is applied as 0 instead of being skipped.
    g_scriptSetting = 3;
    ASSERT_EQ(LoadSettingsFile(), 0);
    EXPECT_EQ(g_scriptSetting, 0);
    EXPECT_EQ(g_maxWorkers, 1);
    EXPECT_EQ(g_useVmr9, 0);
    EXPECT_EQ(g_tileMaxWidth, 512);
    EXPECT_EQ(g_tileMaxHeight, 256);
    EXPECT_EQ(g_samplerMagFilter, 1);
    EXPECT_EQ(g_samplerMinFilter, 1);
    EXPECT_EQ(g_samplerMipFilter, 0);
    EXPECT_EQ(g_mipLevels, 0);
    EXPECT_EQ(g_gpuPresent, 0);
    // An empty file is all zeros too; an odd length keeps its whole words.
    ResetSettingsToDefaults();
    WriteWords("tkcfg.dat", Words({}, 1), 7);
    ASSERT_EQ(LoadSettingsFile(), 0);
    EXPECT_EQ(g_useVmr9, 1);
    // Seven bytes hold one whole word, the 1 for word 0. The three bytes left over are dropped, so
    // word 2 reads as 0 and turns this off.
    EXPECT_EQ(g_allowSse, 0);
    // A longer file: only the first 32 words count.
    std::vector<int32_t> longer = Words({{0, 0}}, 99);
    longer.resize(1000, 0);
    ResetSettingsToDefaults();
    WriteWords("tkcfg.dat", longer);
    ASSERT_EQ(LoadSettingsFile(), 0);
    EXPECT_EQ(g_useVmr9, 0);
    // Word 4 is 99, which is not accepted, so the default of 4 workers stays. The zeros from word
    // 32 onwards have no effect.
    EXPECT_EQ(g_maxWorkers, 4);
}

TEST_F(SettingsTest, SaveLocations) {
    // The folder has no tksfs.dat yet, which counts as location 0, the save folder beside the
    // program.
    LoadSaveLocation();
    EXPECT_EQ(g_saveLocation, 0);
    EXPECT_EQ(g_saveFolder, "save\\");
    const std::string suffix = "\\Duskmere_SaveData\\lumora_arc_xb\\save\\";
    struct Case {
        int32_t location;
        std::string appData;
        std::string documents;
        std::string expected;
    } cases[] = {
        {0, "/home/u/.local/share", "/home/u/Documents", "save\\"},
        {1, "/home/u/.local/share", "/home/u/Documents", "\\home\\u\\.local\\share" + suffix},
        {2, "/home/u/.local/share", "/home/u/Documents", "\\home\\u\\Documents" + suffix},
        {3, "/home/u/.local/share", "/home/u/Documents/", "\\home\\u\\Documents\\My Games" + suffix},
        {1, "", "/d", "save\\"},  // no such folder: the program folder
        {3, "/a", "", "save\\"},
        {2, "/a", "/" + std::string(250, 'x'), "save\\"},  // too long for the path buffers
    };
    for (const Case& c : cases) {
        // Both system folders are passed in, so no environment is involved. For location 3 the
        // trailing slash is dropped, slashes become backslashes, and "\My Games" goes in before
        // the suffix.
        EXPECT_EQ(BuildSaveFolder(c.location, c.appData, c.documents), c.expected) << c.location;
    }
    EXPECT_LE(("\\" + std::string(259 - suffix.size() - 1, 'x') + suffix).size(), kMaxSaveFolderBytes);
    // The suffix is 38 bytes, so 220 letters and one slash bring the result to exactly 259, which
    // is accepted. The row above with 250 letters would reach 289 and falls back.
    EXPECT_EQ(BuildSaveFolder(2, "", "/" + std::string(259 - suffix.size() - 1, 'x')).size(), 259u);
}

TEST_F(SettingsTest, SaveLocationFromTksfs) {
    // The variable belongs to the whole process, so the old value is kept and put back at the end;
    // an empty one is treated as unset.
    std::string oldData = plat::GetEnv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", "/xdg/data", 1);
    WriteWords("tksfs.dat", Words({{21, 1}}));
    LoadSaveLocation();
    EXPECT_EQ(g_saveLocation, 1);
    EXPECT_EQ(g_saveFolder, "\\xdg\\data\\Duskmere_SaveData\\lumora_arc_xb\\save\\");
    // 4 is outside the known locations, so the choice returns to 0 instead of keeping the earlier
    // 1.
    WriteWords("tksfs.dat", Words({{21, 4}}));
    LoadSaveLocation();
    EXPECT_EQ(g_saveLocation, 0);
    WriteWords("tksfs.dat", Words({{21, 2}}), 84);  // word 21 missing: 0
    LoadSaveLocation();
    EXPECT_EQ(g_saveLocation, 0);
    EXPECT_EQ(g_saveFolder, "save\\");
    if (oldData.empty()) unsetenv("XDG_DATA_HOME"); else setenv("XDG_DATA_HOME", oldData.c_str(), 1);
}

TEST_F(SettingsTest, ScriptSettingIsWrittenBackAsWord23) {
    // A settings file that is there but cannot be read is left alone.
    fs::create_directories(dir / "tkcfg.dat");
    g_scriptSetting = 1;
    EXPECT_EQ(WriteScriptSettingWord(), -1);
    ASSERT_EQ(plat::RecordedBoxes().size(), 1u);
    EXPECT_EQ(plat::RecordedBoxes()[0].text, "設定データファイル [ tkcfg.dat ] を読み込めませんでした。");
    EXPECT_TRUE(fs::is_directory(dir / "tkcfg.dat"));
    fs::remove(dir / "tkcfg.dat");
    plat::InvalidateListingCache();
    // A missing one is written with the start-up defaults.
    EXPECT_EQ(WriteScriptSettingWord(), 0);
    // The message appears for the missing file too, although the write then succeeds.
    EXPECT_EQ(plat::RecordedBoxes().size(), 2u);
    // Clears the globals so that the values checked below can only have come from the file.
    ResetSettingsToDefaults();
    plat::InvalidateListingCache();
    ASSERT_EQ(LoadSettingsFile(), 0);
    EXPECT_EQ(g_scriptSetting, 1);
    EXPECT_EQ(g_allowSse2, 1);
    EXPECT_EQ(g_useVmr9, 1);
    EXPECT_EQ(g_ditherTextures, 1);
    // A value outside 0-3 keeps the file's word 23.
    g_scriptSetting = 5;
    ASSERT_EQ(WriteScriptSettingWord(), 0);
    ASSERT_EQ(LoadSettingsFile(), 0);
    EXPECT_EQ(g_scriptSetting, 1);
    // A short file comes back whole: 32 words, only word 23 changed.
    WriteWords("tkcfg.dat", Words({{0, 0}, {7, 3}}, 0), 40);
    g_scriptSetting = 2;
    ASSERT_EQ(WriteScriptSettingWord(), 0);
    std::ifstream in(dir / "tkcfg.dat", std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 128u);
    // Offset 28 is the low byte of word 7, carried over from the short file; offset 92 below is
    // that of word 23.
    EXPECT_EQ(bytes[7 * 4], 3);
    EXPECT_EQ(bytes[23 * 4], 2);
    ResetSettingsToDefaults();
    plat::InvalidateListingCache();
    ASSERT_EQ(LoadSettingsFile(), 0);
    EXPECT_EQ(g_scriptSetting, 2);
    EXPECT_EQ(g_scaleMode, 0);
}

TEST_F(SettingsTest, SaveFolderUnderANameOutsideCp932) {
    // "é" has no CP932 form: the engine path holds "?" and still reaches the folder.
    fs::path data = dir / "caf\xC3\xA9";
    fs::create_directories(data);
    std::string oldData = plat::GetEnv("XDG_DATA_HOME");
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    WriteWords("tksfs.dat", Words({{21, 1}}));
    LoadSaveLocation();
    ASSERT_EQ(g_saveLocation, 1);
    EXPECT_NE(g_saveFolder.find("caf?"), std::string::npos);
    std::string folder = g_saveFolder;
    // Create the folders the way the save commands do, then a file in them.
    std::string base = folder.substr(0, folder.find("\\Duskmere_SaveData"));
    // Folders are made one level at a time, parents first.
    ASSERT_TRUE(plat::CreateFolder(base + "\\Duskmere_SaveData"));
    ASSERT_TRUE(plat::CreateFolder(base + "\\Duskmere_SaveData\\lumora_arc_xb"));
    ASSERT_TRUE(plat::CreateFolder(folder));
    std::vector<uint8_t> bytes{1, 2};
    ASSERT_TRUE(plat::WriteFileAtomic(folder + "save01.sd", bytes));
    // Looks through the host file system under the real name, proving that the "?" path led to
    // this folder and not to a new one.
    EXPECT_TRUE(fs::exists(data / "Duskmere_SaveData" / "lumora_arc_xb" / "save" / "save01.sd"));
    if (oldData.empty()) unsetenv("XDG_DATA_HOME"); else setenv("XDG_DATA_HOME", oldData.c_str(), 1);
    plat::ClearEngineRoots();
}

// Slot 0 holds the program name and is not counted. Of the ten arguments a9 and a10 are dropped,
// leaving slots 1 to 8 filled.
TEST(CommandLine, KeepsTheFirstEightArguments) {
    std::vector<std::string> args{"game.exe"};
    for (int i = 1; i <= 10; ++i) args.push_back("a" + std::to_string(i));
    CopyCommandLineArgs(args);
    EXPECT_EQ(g_cmdLineArgCount, 8);
    EXPECT_EQ(g_cmdLineArgs[0], "game.exe");
    EXPECT_EQ(g_cmdLineArgs[1], "a1");
    EXPECT_EQ(g_cmdLineArgs[8], "a8");
    CopyCommandLineArgs({"game.exe", "/info"});
    EXPECT_EQ(g_cmdLineArgCount, 1);
    EXPECT_EQ(g_cmdLineArgs[1], "/info");
    // A shorter second call must empty the slots left from the first.
    for (int i = 2; i <= 8; ++i) EXPECT_EQ(g_cmdLineArgs[i], "") << i;
    // With no program name either, the count stays at 0 instead of becoming -1.
    CopyCommandLineArgs({});
    EXPECT_EQ(g_cmdLineArgCount, 0);
    EXPECT_EQ(g_cmdLineArgs[0], "");
}

TEST_F(SettingsTest, TkcfgToolWritesWhatTheLoaderReads) {
    std::string tool = std::string(TALVEK_BINARY_DIR) + "/tkcfg";
    ASSERT_TRUE(fs::exists(tool));
    std::string out = (dir / "tkcfg.dat").string();
    // Each argument is a word number and its raw value, so "7=3" is read back below as scale mode
    // 0.
    auto r = plat::SpawnProcess({tool, "-o", out, "4=0", "7=3", "23=2"}, true);
    ASSERT_EQ(r.exitCode, 0);
    EXPECT_EQ(fs::file_size(out), 128u);
    // Another process created the file, so the cached listing may not contain it.
    plat::InvalidateListingCache();
    ASSERT_EQ(LoadSettingsFile(), 0);
    EXPECT_EQ(g_maxWorkers, 1);
    EXPECT_EQ(g_scaleMode, 0);
    EXPECT_EQ(g_scriptSetting, 2);
    EXPECT_EQ(g_useVmr9, 1);  // the tool's defaults are the player's
    EXPECT_EQ(g_ditherTextures, 1);
    // Words run from 0 to 31, so 32 is refused with its own exit code.
    EXPECT_EQ(plat::SpawnProcess({tool, "32=1"}, true).exitCode, 2);
    EXPECT_EQ(plat::SpawnProcess({tool, "--help"}, true).exitCode, 0);
}
