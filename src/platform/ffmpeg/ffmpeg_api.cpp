/*
 * Loads the FFmpeg shared libraries at run time and resolves each listed function into a table of
 * typed pointers. Binding is all or nothing: the libraries open in order, then the symbols are
 * looked up, and the caller's table is written only once both steps succeed. Ffmpeg() runs this
 * once and keeps the outcome for the process.
 */
#include "platform/ffmpeg/ffmpeg_api.h"

#include <dlfcn.h>

#include <cstdio>

namespace plat {

namespace {

// AV_STRINGIFY expands the version macro before quoting it, so a major of 59 would give
// "libavutil.so.59".
#define TALVEK_SONAME(base, major) "lib" base ".so." AV_STRINGIFY(major)
constexpr const char* kLibraryNames[kFfmpegLibraryCount] = {
    TALVEK_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),     TALVEK_SONAME("swresample", LIBSWRESAMPLE_VERSION_MAJOR),
    TALVEK_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),   TALVEK_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    TALVEK_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
};
#undef TALVEK_SONAME

}  // namespace

std::span<const char* const> FfmpegLibraryNames() { return kLibraryNames; }

bool BindFfmpeg(std::span<const char* const> libraries, FfmpegApi& api, std::string& why) {
    if (libraries.size() != kFfmpegLibraryCount) {
        why = "the FFmpeg library list is incomplete";
        return false;
    }
    void* handles[kFfmpegLibraryCount] = {};
    // Closes whatever was opened so far; unopened slots are still null and skipped.
    auto fail = [&](std::string text) {
        why = std::move(text);
        for (void* h : handles) {
            if (h) dlclose(h);
        }
        return false;
    };
    for (size_t i = 0; i < libraries.size(); ++i) {
        handles[i] = dlopen(libraries[i], RTLD_NOW | RTLD_LOCAL);
        if (!handles[i]) {
            // Read once into a variable, because dlerror clears its message when called.
            const char* error = dlerror();
            return fail(std::string("cannot load ") + libraries[i] + (error ? std::string(": ") + error : ""));
        }
    }
    // Filled locally so a missing symbol leaves `api` untouched. On success the handles are not
    // closed, since the pointers lead into those libraries.
    FfmpegApi bound;
#define TALVEK_FFMPEG_BIND(library, name)                                                \
    bound.name = reinterpret_cast<decltype(bound.name)>(dlsym(handles[library], #name)); \
    if (!bound.name) return fail(std::string(libraries[library]) + " has no " #name);
    TALVEK_FFMPEG_FUNCTIONS(TALVEK_FFMPEG_BIND)
#undef TALVEK_FFMPEG_BIND
    api = bound;
    return true;
}

const FfmpegApi* Ffmpeg() {
    // Bound once; a failure is final, as a missing library stays missing.
    static const FfmpegApi* const api = [] {
        // Static, because the returned pointer must outlive this lambda.
        static FfmpegApi table;
        std::string why;
        if (BindFfmpeg(FfmpegLibraryNames(), table, why)) return static_cast<const FfmpegApi*>(&table);
        std::fprintf(stderr, "talvek: window movies cannot play: %s\n", why.c_str());
        return static_cast<const FfmpegApi*>(nullptr);
    }();
    return api;
}

}  // namespace plat
