// FFmpeg is bound when the first movie opens, never linked into the player:
// binding fails with a reason that names what is missing, and the player's
// start maps none of the libraries.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ffmpeg/ffmpeg_api.h"

namespace {

std::vector<const char*> DefaultNames() {
    std::span<const char* const> names = plat::FfmpegLibraryNames();
    return {names.begin(), names.end()};
}

TEST(FfmpegBinding, TheLibrariesOfTheHeadersBindEveryFunction) {
    plat::FfmpegApi api;
    std::string why;
    ASSERT_TRUE(plat::BindFfmpeg(plat::FfmpegLibraryNames(), api, why)) << why;
    EXPECT_NE(api.avformat_open_input, nullptr);
    EXPECT_NE(api.sws_scale, nullptr);
    // The bound functions are the libraries' own: a version that answers.
    AVFrame* frame = api.av_frame_alloc();
    ASSERT_NE(frame, nullptr);
    api.av_frame_free(&frame);
    EXPECT_EQ(frame, nullptr);
    EXPECT_NE(plat::Ffmpeg(), nullptr);
}

TEST(FfmpegBinding, AMissingLibraryOrFunctionIsNamedAndNothingIsBound) {
    struct Case {
        const char* what;
        plat::FfmpegLibrary slot;  // replaced by `name`
        const char* name;
        const char* reason;        // part of the reason given
    };
    const Case cases[] = {
        {"a library that does not exist", plat::kAvcodec, "libtalvek-no-such-library.so.1", "libtalvek-no-such-library.so.1"},
        {"a library without the functions", plat::kAvutil, "libz.so.1", "libz.so.1 has no av_channel_layout_default"},
        {"the last library without its functions", plat::kAvformat, "libz.so.1", "libz.so.1 has no av_find_best_stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<const char*> names = DefaultNames();
        names[c.slot] = c.name;
        plat::FfmpegApi api;
        std::string why;
        EXPECT_FALSE(plat::BindFfmpeg(names, api, why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(api.av_frame_alloc, nullptr);
    }
    std::vector<const char*> shortList = DefaultNames();
    shortList.pop_back();
    plat::FfmpegApi api;
    std::string why;
    EXPECT_FALSE(plat::BindFfmpeg(shortList, api, why));
    EXPECT_FALSE(why.empty());
}

// The dynamic loader's own list of what the player maps at start (the
// list ldd prints), without running it: no movie library is among them.
TEST(FfmpegBinding, ThePlayerDoesNotLoadMovieLibrariesAtStart) {
    const std::string command = std::string("LD_TRACE_LOADED_OBJECTS=1 '") + TALVEK_BINARY_DIR + "/talvek'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string listing;
    char buffer[4096];
    while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) listing.append(buffer, n);
    ASSERT_EQ(pclose(pipe), 0) << listing;
    ASSERT_NE(listing.find("libc.so"), std::string::npos) << listing;
    for (const char* library : {"libavformat", "libavcodec", "libavutil", "libswscale", "libswresample", "libtheoradec"}) {
        EXPECT_EQ(listing.find(library), std::string::npos) << library << " is linked:\n" << listing;
    }
}

}  // namespace
