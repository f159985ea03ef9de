// A temporary game folder for resource tests: host folder mapped to the
// engine folder "c:\tkgame\", current folder set to it, resource state reset.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/files.h"
#include "platform/video.h"
#include "resource/appended_pack.h"
#include "resource/file_read_thread.h"
#include "resource/resource_file.h"
#include "support/pack_builder.h"
#include "support/temp_folder.h"

// SetUp changes state of the whole process, the current folder and many globals, so tests built on
// this cannot run side by side in one process. TearDown resets the file-read thread first, while
// the globals and the folder are still in place.
class GameFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace fs = std::filesystem;
        mOldCwd = fs::current_path();
        mHost = support::MakeTempFolder("tkres-");
        ASSERT_FALSE(mHost.empty());
        plat::ClearEngineRoots();
        // From here on an engine path such as c:\tkgame\data.tpf leads to data.tpf in the
        // temporary folder.
        plat::SetEngineRoot("c:\\tkgame", mHost.string());
        g_exeFolder = "c:\\tkgame\\";
        g_exeFolderHost = mHost.string() + "/";
        g_exePath = "c:\\tkgame\\game.exe";
        g_exePathHost = (mHost / "game.exe").string();
        fs::current_path(mHost);
        ResetResourceState();
    }
    void TearDown() override {
        ResetFileReadThreadForTests();
        g_quitFlag.store(0);
        ResetResourceState();
        // Leaves the folder before deleting it, since Windows refuses to remove a current folder.
        // With the error code, a failed removal does not throw.
        std::filesystem::current_path(mOldCwd);
        std::error_code ec;
        std::filesystem::remove_all(mHost, ec);
        plat::ClearEngineRoots();
    }
    // Called by both SetUp and TearDown, so a test starts from these values whatever ran before it
    // and passes none of its own settings on.
    static void ResetResourceState() {
        ResetPackIndex();
        g_packedMode = 0;
        g_packsInExe = 0;
        g_screenSaverMode = 0;
        g_appendedBlockOffset = 0;
        g_appendedPackOffset = 0;
        g_looseFirstUnpacked = 1;
        g_looseFirstPacked = 0;
        const uint8_t imageOrder[8] = {1, 2, 3, 4, 5, 6, 0, 0};
        std::copy(imageOrder, imageOrder + 8, g_imageExtOrder);
        g_soundExtOrder[0] = 1;
        g_soundExtOrder[1] = 2;
        g_registeredFiles = nullptr;
        g_registeredFileCount = 0;
        g_preloadLookupHook = nullptr;
        g_quitFlag.store(0);
        ResetErrorStateForTests();
        plat::ClearRecordedBoxes();
        plat::InvalidateListingCache();
    }

    // Writes a file below the game folder (relative host path, "/" separators).
    void Write(const std::string& rel, const std::vector<uint8_t>& bytes) {
        std::filesystem::path p = mHost / rel;
        std::filesystem::create_directories(p.parent_path());
        ASSERT_TRUE(packbuild::WriteHostFile(p.string(), bytes));
        // A folder listing cached before the write would not contain the new file, and a lookup
        // could then miss it.
        plat::InvalidateListingCache();
    }
    // Stores the characters alone, without a terminating zero.
    void Write(const std::string& rel, const std::string& text) { Write(rel, Bytes(text)); }
    // Returns the built pack as well as writing it, so a test can look at the bytes it put on
    // disk.
    packbuild::BuiltPack WritePack(const std::string& rel, const std::vector<packbuild::PackFileInput>& files,
                                   const packbuild::PackOptions& options = {}) {
        packbuild::BuiltPack pack = packbuild::BuildPack(files, options);
        Write(rel, pack.bytes);
        return pack;
    }
    static std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }
    static packbuild::PackFileInput File(const std::string& name, const std::string& content, bool compress = false) {
        packbuild::PackFileInput f;
        f.name = name;
        f.data = Bytes(content);
        f.compress = compress;
        return f;
    }
    // Reads a path through the whole lookup; empty optional-like pair on failure.
    std::pair<int, std::string> Read(const std::string& path, uint8_t report = 0) {
        ResourceFile rec;
        int r = ReadResource(rec, path, report, 1);
        std::string text;
        // Copies the bytes out before they are released, which happens on failure too. A file read
        // successfully but empty gives the same empty string as a failure, so the result code has
        // to be checked as well.
        if (r == 0 && rec.mData) text.assign(reinterpret_cast<char*>(rec.mData), rec.mSize);
        ReleaseResourceData(rec);
        return {r, text};
    }
    static std::vector<std::string> BoxTexts() {
        std::vector<std::string> out;
        for (const plat::RecordedBox& b : plat::RecordedBoxes()) out.push_back(b.text);
        return out;
    }

    static packbuild::PackOptions NoTrailer() {
        packbuild::PackOptions o;
        o.repairTrailer = false;
        return o;
    }
    static packbuild::PackOptions Version(uint32_t v) {
        packbuild::PackOptions o;
        o.version = v;
        return o;
    }
    // Since C++20 a u8 literal consists of char8_t and does not convert to std::string. The cast
    // keeps the UTF-8 bytes as they are.
    static std::string U8(const char8_t* s) { return reinterpret_cast<const char*>(s); }

    std::filesystem::path mHost;
    std::filesystem::path mOldCwd;
};
