// The player's registry store: what is written comes back after a reload
// from its file, keys and names compare without case, the seed fills in what
// the user file lacks, and deletions follow the desktop registry's rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/files.h"
#include "support/temp_folder.h"
#include "vm/registry_store.h"

namespace {

class RegistryStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        mHost = support::MakeTempFolder("registry");
        mFolder = plat::EnginePathFromHost(mHost.string());
        SetRegistryFiles(UserFile(), SeedFile());
    }
    void TearDown() override {
        SetRegistryFiles("", "");
        std::filesystem::remove_all(mHost);
    }
    std::string UserFile() const { return mFolder + "\\user\\registry.txt"; }
    std::string SeedFile() const { return mFolder + "\\seed.txt"; }
    void Reload() { SetRegistryFiles(UserFile(), SeedFile()); }
    void WriteHost(const std::filesystem::path& p, const std::string& text) {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << text;
    }
    std::filesystem::path mHost;
    std::string mFolder;
};

TEST_F(RegistryStoreTest, ValuesSurviveAReloadWithAwkwardBytes) {
    const std::string key = "HKEY_CURRENT_USER\\Software\\Maker\\Game";
    struct Case {
        std::string name, value;
    };
    const Case cases[] = {
        {"", "default value"},
        {"InstallPath", "C:\\Games\\Game"},
        {"a=b", "x=y"},                                   // "=" in a name
        {"lines", std::string("one\r\ntwo\0three", 15)},  // control bytes and NUL
        {"percent", "100%41"},                            // the escape byte itself
        {"\x83\x5c\x83\x74\x83\x67", "\x95\x5c"},         // double-byte with "\" trail bytes
    };
    for (const Case& c : cases) ASSERT_TRUE(RegWriteValue(key, c.name, c.value)) << c.name;
    Reload();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = RegReadValue(key, c.name);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(*got, c.value);
    }
}

TEST_F(RegistryStoreTest, KeysAndNamesCompareWithoutCase) {
    ASSERT_TRUE(RegWriteValue("HKEY_CURRENT_USER\\Software\\Game", "Serial", "1234"));
    EXPECT_EQ(RegReadValue("HKEY_CURRENT_USER\\SOFTWARE\\game\\", "serial").value_or("?"), "1234");
    EXPECT_FALSE(RegReadValue("HKEY_CURRENT_USER\\Software\\Gam", "Serial"));
    EXPECT_FALSE(RegReadValue("HKEY_CURRENT_USER\\Software\\Game", "Serial2"));
    // A trail byte that looks like a letter is not folded: two different
    // characters stay two keys.
    ASSERT_TRUE(RegWriteValue("HKEY_CURRENT_USER\\\x83\x41", "v", "A"));
    ASSERT_TRUE(RegWriteValue("HKEY_CURRENT_USER\\\x83\x61", "v", "a"));
    EXPECT_EQ(RegReadValue("HKEY_CURRENT_USER\\\x83\x41", "v").value_or("?"), "A");
    EXPECT_EQ(RegReadValue("HKEY_CURRENT_USER\\\x83\x61", "v").value_or("?"), "a");
}

TEST_F(RegistryStoreTest, ReadsAreBoundedTo1024Bytes) {
    const std::string big(3000, 'x');
    ASSERT_TRUE(RegWriteValue("HKEY_LOCAL_MACHINE\\Big", "v", big));
    EXPECT_EQ(RegReadValue("HKEY_LOCAL_MACHINE\\Big", "v").value_or("").size(), kRegistryValueLimit);
}

TEST_F(RegistryStoreTest, SeedFillsWhatTheUserFileLacks) {
    WriteHost(mHost / "seed.txt",
              "[HKEY_LOCAL_MACHINE\\Software\\Game]\r\nInstallPath=D:\\Game\r\nSerial=SEED\r\n"
              "garbage line without key value\r\n");
    WriteHost(mHost / "user" / "registry.txt", "[hkey_local_machine\\software\\game]\nserial=USER\n");
    Reload();
    EXPECT_EQ(RegReadValue("HKEY_LOCAL_MACHINE\\Software\\Game", "InstallPath").value_or("?"), "D:\\Game");
    EXPECT_EQ(RegReadValue("HKEY_LOCAL_MACHINE\\Software\\Game", "Serial").value_or("?"), "USER");
}

TEST_F(RegistryStoreTest, DeletionsOfValuesAndKeys) {
    const std::string key = "HKEY_CURRENT_USER\\Software\\Game";
    ASSERT_TRUE(RegWriteValue(key, "a", "1"));
    ASSERT_TRUE(RegWriteValue(key + "\\Sub", "b", "2"));
    EXPECT_TRUE(RegDeleteValue(key, "A"));
    EXPECT_FALSE(RegDeleteValue(key, "a"));  // already gone
    EXPECT_FALSE(RegDeleteKey(key));          // it still has a subkey
    EXPECT_FALSE(RegDeleteKey(key + "\\Missing"));
    EXPECT_TRUE(RegDeleteKey(key + "\\sub"));
    EXPECT_TRUE(RegDeleteKey(key));  // a key without values still existed
    Reload();
    EXPECT_FALSE(RegReadValue(key + "\\Sub", "b"));
    EXPECT_EQ(RegistryStoreText(), "");
}

TEST_F(RegistryStoreTest, AnUnreadableUserFileIsNeverOverwritten) {
    // A folder where the file should be: it exists but cannot be read.
    std::filesystem::create_directories(mHost / "user" / "registry.txt");
    Reload();
    EXPECT_FALSE(RegWriteValue("HKEY_CURRENT_USER\\Game", "v", "1"));
    EXPECT_TRUE(std::filesystem::is_directory(mHost / "user" / "registry.txt"));
}

}  // namespace
