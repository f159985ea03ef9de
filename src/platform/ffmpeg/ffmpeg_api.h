// The FFmpeg functions the video player calls, bound from the shared
// libraries when the first movie opens. Linking them instead would make
// every start of the player map FFmpeg and the hundred libraries it needs,
// for window movies that most runs never play.
#pragma once
extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <span>
#include <string>

namespace plat {

// The libraries, by their place in the list BindFfmpeg takes; each is
// bound after those it needs.
enum FfmpegLibrary { kAvutil, kSwresample, kSwscale, kAvcodec, kAvformat, kFfmpegLibraryCount };

// (library, function) for every function used.
#define TALVEK_FFMPEG_FUNCTIONS(X)                                                                                   \
    X(kAvutil, av_channel_layout_default)                                                                            \
    X(kAvutil, av_channel_layout_uninit)                                                                             \
    X(kAvutil, av_dict_free)                                                                                         \
    X(kAvutil, av_dict_set)                                                                                          \
    X(kAvutil, av_frame_alloc)                                                                                       \
    X(kAvutil, av_frame_free)                                                                                        \
    X(kAvutil, av_frame_move_ref)                                                                                    \
    X(kAvutil, av_frame_unref)                                                                                       \
    X(kAvutil, av_log_set_level)                                                                                     \
    X(kAvutil, av_rescale_q)                                                                                         \
    X(kSwresample, swr_alloc_set_opts2)                                                                              \
    X(kSwresample, swr_convert)                                                                                      \
    X(kSwresample, swr_free)                                                                                         \
    X(kSwresample, swr_get_out_samples)                                                                              \
    X(kSwresample, swr_init)                                                                                         \
    X(kSwscale, sws_freeContext)                                                                                     \
    X(kSwscale, sws_getCachedContext)                                                                                \
    X(kSwscale, sws_scale)                                                                                           \
    X(kAvcodec, av_packet_alloc)                                                                                     \
    X(kAvcodec, av_packet_free)                                                                                      \
    X(kAvcodec, av_packet_unref)                                                                                     \
    X(kAvcodec, avcodec_alloc_context3)                                                                              \
    X(kAvcodec, avcodec_free_context)                                                                                \
    X(kAvcodec, avcodec_open2)                                                                                       \
    X(kAvcodec, avcodec_parameters_to_context)                                                                       \
    X(kAvcodec, avcodec_receive_frame)                                                                               \
    X(kAvcodec, avcodec_send_packet)                                                                                 \
    X(kAvformat, av_find_best_stream)                                                                                \
    X(kAvformat, av_read_frame)                                                                                      \
    X(kAvformat, avformat_close_input)                                                                               \
    X(kAvformat, avformat_find_stream_info)                                                                          \
    X(kAvformat, avformat_open_input)

struct FfmpegApi {
#define TALVEK_FFMPEG_MEMBER(library, name) decltype(&::name) name = nullptr;
    TALVEK_FFMPEG_FUNCTIONS(TALVEK_FFMPEG_MEMBER)
#undef TALVEK_FFMPEG_MEMBER
};

// The names of the libraries the headers were built against (their major
// versions fix the binary interface), in FfmpegLibrary order.
std::span<const char* const> FfmpegLibraryNames();

// Opens the libraries named (in FfmpegLibrary order) and fills `api`; on
// failure says in `why` which library or function is missing. Libraries
// stay loaded for the life of the process.
bool BindFfmpeg(std::span<const char* const> libraries, FfmpegApi& api, std::string& why);

// The table bound from FfmpegLibraryNames on the first call, or null when
// that failed (said once on the error output). Any thread may call it.
const FfmpegApi* Ffmpeg();

}  // namespace plat
