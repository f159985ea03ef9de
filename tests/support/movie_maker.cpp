/*
 * Encodes a short test movie with libavcodec and muxes it into one program stream through
 * libavformat. The writer opens the requested codecs on an Encoder, writes the header, then keeps
 * filling and encoding for whichever stream is behind in time. Both streams share one frame and
 * one packet, so a frame must be sent before the next is filled. At the end the encoders are
 * drained, and after that the trailer is written.
 */
#include "support/movie_maker.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
}

#include <cmath>
#include <numbers>

namespace support {

uint32_t MovieFrameColour(int k) {
    static constexpr uint32_t kColours[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00, 0x00FFFF,
                                            0xFF00FF, 0xFFFFFF, 0x808000, 0x008080, 0x800080};
    // The unsigned cast keeps a negative k inside the table. Colours repeat: k = 12 gives entry 2,
    // pure blue.
    return kColours[static_cast<unsigned>(k) % (sizeof kColours / sizeof kColours[0])];
}

namespace {

// Owns the libav objects of one movie, so an early return frees whatever was made so far. The two
// streams belong to out and go with it. The free calls accept null for parts that were not
// created.
struct Encoder {
    AVFormatContext* out = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    AVStream* videoStream = nullptr;
    AVStream* audioStream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;

    ~Encoder() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&audio);
        if (out) {
            // Freeing the format context does not close the output file, so that is done first,
            // while out still holds the handle.
            if (out->pb) avio_closep(&out->pb);
            avformat_free_context(out);
        }
    }
};

// Sends one frame (null: flush) and writes every packet it gives.
bool Encode(Encoder& e, AVCodecContext* codec, AVStream* stream, AVFrame* frame) {
    if (avcodec_send_frame(codec, frame) < 0) return false;
    for (;;) {
        int r = avcodec_receive_packet(codec, e.packet);
        // EAGAIN means the encoder wants more input, and EOF is the normal end after a flush. Both
        // count as success.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return false;
        // The muxer may choose its own time base when the header is written. With a base of
        // 1/90000, for example, frame 1 at 25 fps goes from tick 1 to tick 3600.
        av_packet_rescale_ts(e.packet, codec->time_base, stream->time_base);
        e.packet->stream_index = stream->index;
        if (av_interleaved_write_frame(e.out, e.packet) < 0) return false;
    }
}

bool OpenVideo(Encoder& e, const MovieSpec& s) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MPEG1VIDEO);
    if (!codec) return false;
    e.videoStream = avformat_new_stream(e.out, nullptr);
    e.video = avcodec_alloc_context3(codec);
    if (!e.videoStream || !e.video) return false;
    e.video->width = s.width;
    e.video->height = s.height;
    // One tick lasts one frame, which lets the frame number serve directly as its timestamp.
    e.video->time_base = AVRational{1, s.fps};
    e.video->framerate = AVRational{s.fps, 1};
    e.video->pix_fmt = AV_PIX_FMT_YUV420P;
    e.video->gop_size = 1;  // every frame whole: colours stay exact
    e.video->max_b_frames = 0;
    // Equal limits pin the quantiser, so rate control cannot coarsen the colours.
    e.video->qmin = e.video->qmax = 2;
    e.video->bit_rate = 4000000;
    if (avcodec_open2(e.video, codec, nullptr) < 0) return false;
    e.videoStream->time_base = e.video->time_base;
    return avcodec_parameters_from_context(e.videoStream->codecpar, e.video) >= 0;
}

bool OpenAudio(Encoder& e, const MovieSpec& s) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MP2);
    if (!codec) return false;
    e.audioStream = avformat_new_stream(e.out, nullptr);
    e.audio = avcodec_alloc_context3(codec);
    if (!e.audioStream || !e.audio) return false;
    e.audio->sample_fmt = AV_SAMPLE_FMT_S16;
    e.audio->sample_rate = s.sampleRate;
    av_channel_layout_default(&e.audio->ch_layout, 2);
    e.audio->bit_rate = 192000;
    // One tick lasts one sample, so an audio frame's timestamp is the number of its first sample.
    e.audio->time_base = AVRational{1, s.sampleRate};
    if (avcodec_open2(e.audio, codec, nullptr) < 0) return false;
    e.audioStream->time_base = e.audio->time_base;
    return avcodec_parameters_from_context(e.audioStream->codecpar, e.audio) >= 0;
}

bool FillVideoFrame(Encoder& e, const MovieSpec& s, int k) {
    // The shared frame may still hold a buffer and fields from the other stream; they must go
    // before new ones are set.
    av_frame_unref(e.frame);
    e.frame->format = AV_PIX_FMT_YUV420P;
    e.frame->width = s.width;
    e.frame->height = s.height;
    if (av_frame_get_buffer(e.frame, 0) < 0) return false;
    const uint32_t c = MovieFrameColour(k);
    const double r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    // BT.601 limited range, as the decoder's conversion expects.
    const auto y = static_cast<uint8_t>(std::lround(16 + 0.257 * r + 0.504 * g + 0.098 * b));
    // Pure red, for example, gives y 82, u 90 and v 240.
    const auto u = static_cast<uint8_t>(std::lround(128 - 0.148 * r - 0.291 * g + 0.439 * b));
    const auto v = static_cast<uint8_t>(std::lround(128 + 0.439 * r - 0.368 * g - 0.071 * b));
    // Rows start at multiples of linesize, which can be larger than the width because of padding.
    for (int row = 0; row < s.height; ++row) {
        for (int x = 0; x < s.width; ++x) e.frame->data[0][row * e.frame->linesize[0] + x] = y;
    }
    // The chroma planes have half the size both ways: 32 x 24 for a 64 x 48 picture.
    for (int row = 0; row < s.height / 2; ++row) {
        for (int x = 0; x < s.width / 2; ++x) {
            e.frame->data[1][row * e.frame->linesize[1] + x] = u;
            e.frame->data[2][row * e.frame->linesize[2] + x] = v;
        }
    }
    e.frame->pts = k;
    return true;
}

bool FillAudioFrame(Encoder& e, const MovieSpec& s, int64_t first) {
    av_frame_unref(e.frame);
    e.frame->format = AV_SAMPLE_FMT_S16;
    e.frame->sample_rate = s.sampleRate;
    // The encoder sets frame_size when it is opened, so OpenAudio must have succeeded before this
    // runs.
    e.frame->nb_samples = e.audio->frame_size;
    if (av_channel_layout_copy(&e.frame->ch_layout, &e.audio->ch_layout) < 0) return false;
    if (av_frame_get_buffer(e.frame, 0) < 0) return false;
    auto* samples = reinterpret_cast<int16_t*>(e.frame->data[0]);
    for (int i = 0; i < e.frame->nb_samples; ++i) {
        // Time counts from the start of the movie, so the sine runs on without a jump between
        // frames.
        const double t = static_cast<double>(first + i) / s.sampleRate;
        const auto value = static_cast<int16_t>(std::lround(12000 * std::sin(2 * std::numbers::pi * s.toneHz * t)));
        samples[2 * i] = samples[2 * i + 1] = value;
    }
    e.frame->pts = first;
    return true;
}

}  // namespace

bool WriteTestMovie(const std::string& hostPath, const MovieSpec& s) {
    av_log_set_level(AV_LOG_FATAL);
    Encoder e;
    if (avformat_alloc_output_context2(&e.out, nullptr, "mpeg", hostPath.c_str()) < 0 || !e.out) return false;
    if (s.video && !OpenVideo(e, s)) return false;
    if (s.toneHz > 0 && !OpenAudio(e, s)) return false;
    e.frame = av_frame_alloc();
    e.packet = av_packet_alloc();
    if (!e.frame || !e.packet) return false;
    if (avio_open(&e.out->pb, hostPath.c_str(), AVIO_FLAG_WRITE) < 0) return false;
    if (avformat_write_header(e.out, nullptr) < 0) return false;

    // Video and sound in time order, so the muxer interleaves them evenly.
    const int64_t totalSamples = static_cast<int64_t>(s.frames) * s.sampleRate / s.fps;
    int k = 0;
    int64_t sample = 0;
    const bool sound = e.audio != nullptr;
    while ((e.video && k < s.frames) || (sound && sample < totalSamples)) {
        // A stream that is absent or finished gets a time far beyond the movie, so the other one
        // is picked. On a tie video goes first.
        const double videoTime = e.video && k < s.frames ? static_cast<double>(k) / s.fps : 1e30;
        const double soundTime = sound && sample < totalSamples ? static_cast<double>(sample) / s.sampleRate : 1e30;
        if (videoTime <= soundTime) {
            if (!FillVideoFrame(e, s, k) || !Encode(e, e.video, e.videoStream, e.frame)) return false;
            ++k;
        } else {
            if (!FillAudioFrame(e, s, sample) || !Encode(e, e.audio, e.audioStream, e.frame)) return false;
            sample += e.audio->frame_size;
        }
    }
    // Encoders may still hold packets; these must reach the muxer before the trailer closes the
    // file.
    if (e.video && !Encode(e, e.video, e.videoStream, nullptr)) return false;
    if (sound && !Encode(e, e.audio, e.audioStream, nullptr)) return false;
    return av_write_trailer(e.out) >= 0;
}

}  // namespace support
