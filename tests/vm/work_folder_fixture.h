// Flow tests whose scripts work on files: each runs in a fresh temporary
// folder made the current one; afterwards the folder before is current again
// and the temporary one is gone.
#pragma once
#include <filesystem>
#include <string>
#include <system_error>

#include "flow_fixture.h"
#include "platform/files.h"
#include "platform/host.h"
#include "support/temp_folder.h"

namespace scriptfiles {

class WorkFolderFlowTest : public FlowTest {
protected:
    explicit WorkFolderFlowTest(const char* prefix) : mPrefix(prefix) {}
    void SetUp() override {
        FlowTest::SetUp();
        mFolder = support::MakeTempFolder(mPrefix);
        ASSERT_FALSE(mFolder.empty());
        mSavedFolder = plat::CurrentDirectory();
        ASSERT_TRUE(plat::SetCurrentDirectory(mFolder.string()));
        plat::InvalidateListingCache();
    }
    void TearDown() override {
        plat::SetCurrentDirectory(mSavedFolder);
        plat::InvalidateListingCache();
        std::error_code ec;
        std::filesystem::remove_all(mFolder, ec);
        FlowTest::TearDown();
    }
    // A new folder, as for the next test.
    void Fresh() {
        TearDown();
        SetUp();
    }
    const char* mPrefix;
    std::filesystem::path mFolder;
    std::string mSavedFolder;
};

}  // namespace scriptfiles
