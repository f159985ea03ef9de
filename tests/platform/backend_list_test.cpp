// The back-end chooser: the named back end first, then list order, the first
// that starts winning; and the video list on the headless back end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/backend_list.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/video.h"
#include "platform/window_host.h"

namespace {

struct FakeTable {
    int id;
};

// Which back ends start, and every start attempt as "name" or "name!" (named).
bool g_fastStarts = true;
std::vector<std::string> g_tries;

const FakeTable kFast{1}, kPlain{2};

const FakeTable* StartFast(bool named) {
    g_tries.push_back(named ? "fast!" : "fast");
    return g_fastStarts ? &kFast : nullptr;
}
const FakeTable* StartPlain(bool named) {
    g_tries.push_back(named ? "plain!" : "plain");
    return &kPlain;
}

const plat::Backend<FakeTable> kFastBackend{"fast", StartFast};
const plat::Backend<FakeTable> kPlainBackend{"plain", StartPlain};
const plat::Backend<FakeTable>* const kList[] = {&kFastBackend, &kPlainBackend};

TEST(BackendList, NamedFirstThenInOrderFirstThatStartsWins) {
    struct Case {
        const char* wanted;
        bool fastStarts;
        const char* chosen;
        std::vector<std::string> tries;
        bool notes;  // a line on stderr says why the wanted one was not used
    } cases[] = {
        {"", true, "fast", {"fast"}, false},
        {"", false, "plain", {"fast", "plain"}, false},
        {"plain", true, "plain", {"plain!"}, false},
        {"fast", true, "fast", {"fast!"}, false},
        // A named back end that cannot start is not tried a second time.
        {"fast", false, "plain", {"fast!", "plain"}, true},
        {"vulkan", true, "fast", {"fast"}, true},
        {"FAST", true, "fast", {"fast"}, true},
    };
    for (const Case& c : cases) {
        g_fastStarts = c.fastStarts;
        g_tries.clear();
        testing::internal::CaptureStderr();
        plat::BackendChoice<FakeTable> choice = plat::ChooseBackend<FakeTable>(kList, c.wanted, "TALVEK_FAKE");
        std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(choice.table, nullptr) << c.wanted;
        EXPECT_STREQ(choice.name, c.chosen) << c.wanted;
        EXPECT_EQ(choice.table->id, std::string(c.chosen) == "fast" ? 1 : 2) << c.wanted;
        EXPECT_EQ(g_tries, c.tries) << c.wanted;
        EXPECT_EQ(!err.empty(), c.notes) << c.wanted << ": " << err;
        if (c.notes) {
            EXPECT_NE(err.find("TALVEK_FAKE"), std::string::npos) << err;
        }
    }
}

TEST(BackendList, NoBackendThatStartsGivesNoTable) {
    const plat::Backend<FakeTable>* const onlyFast[] = {&kFastBackend};
    g_fastStarts = false;
    plat::BackendChoice<FakeTable> choice = plat::ChooseBackend<FakeTable>(onlyFast, "", "TALVEK_FAKE");
    EXPECT_EQ(choice.table, nullptr);
    EXPECT_EQ(choice.name, nullptr);
    g_fastStarts = true;
}

// Installing a video back end installs its windows too, so boxes and windows
// never come from two different back ends.
TEST(BackendList, VideoBackendCarriesItsWindows) {
    const plat::VideoBackend& headless = plat::HeadlessVideo();
    EXPECT_STREQ(headless.name, "headless");
    ASSERT_EQ(headless.windows, &plat::HeadlessWindows());
    plat::SetVideoBackend(headless);
    EXPECT_EQ(&plat::Video(), &headless);
    EXPECT_EQ(&plat::Windows(), &plat::HeadlessWindows());

    setenv("TALVEK_VIDEO", "headless", 1);
    EXPECT_STREQ(plat::SelectVideoBackend(), "headless");
    EXPECT_EQ(&plat::Windows(), &plat::HeadlessWindows());
}

}  // namespace
