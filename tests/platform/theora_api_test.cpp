// libtheoradec is bound when the first Theora movie opens, never linked into
// the player: binding fails with a reason that names what is missing.
#include <gtest/gtest.h>

#include <string>

#include "platform/codecs/theora_api.h"
#include "platform/codecs/theora_codec.h"

namespace {

TEST(TheoraBinding, TheLibraryOfTheHeaderBindsEveryFunction) {
    plat::TheoraApi api;
    std::string why;
    ASSERT_TRUE(plat::BindTheora(plat::kTheoraLibraryName, api, why)) << why;
    // The bound functions are the library's own: an info record they fill
    // with the bitstream version it decodes (3.x).
    th_info info;
    info.version_major = 0;
    api.th_info_init(&info);
    EXPECT_EQ(info.version_major, 3);
    api.th_info_clear(&info);
    EXPECT_NE(plat::Theora(), nullptr);
    EXPECT_TRUE(plat::TheoraDecoderAvailable());
}

TEST(TheoraBinding, AMissingLibraryOrFunctionIsNamedAndNothingIsBound) {
    struct Case {
        const char* library;
        const char* reason;  // part of the reason given
    } cases[] = {
        {"libtalvek-no-such-library.so.1", "libtalvek-no-such-library.so.1"},
        {"libz.so.1", "libz.so.1 has no th_comment_clear"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.library);
        plat::TheoraApi api;
        std::string why;
        EXPECT_FALSE(plat::BindTheora(c.library, api, why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(api.th_info_init, nullptr);
    }
}

}  // namespace
