// The FFmpeg video player. Open demuxes the file and opens a decoder for its
// best video and audio streams; Run starts a thread that decodes ahead, shows
// each video frame when the movie time reaches it (scaled to the rectangle,
// B,G,R,A, presented into the owner window over what it shows), and keeps
// one looping voice of the audio device written a little ahead of its play
// cursor. Movie time is the host clock while running, so the virtual clock
// drives a movie exactly. When every stream has ended the thread posts the
// completion once.

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio.h"
#include "platform/backend_list.h"
#include "platform/ffmpeg/ffmpeg_api.h"
#include "platform/ffmpeg/video_player_ffmpeg_test_controls.h"
#include "platform/files.h"
#include "platform/host.h"
#include "platform/main_thread.h"
#include "platform/video_player.h"
#include "platform/window_host.h"

namespace plat {

namespace {

// The voice: one second of 16-bit stereo at the device's rate, written up to
// a quarter second ahead of its play cursor.
constexpr uint32_t kVoiceRate = kAudioOutputRate;
constexpr uint32_t kVoiceFrameBytes = 4;
constexpr uint32_t kVoiceBytes = kVoiceRate * kVoiceFrameBytes;
constexpr uint64_t kVoiceLeadBytes = kVoiceBytes / 4;
// Decoding runs ahead by a few frames and half a second of sound; the caps
// bound what one badly interleaved file can make it hold.
constexpr size_t kVideoAhead = 8;
constexpr size_t kVideoAheadMax = 64;
constexpr size_t kPcmAheadBytes = kVoiceBytes / 2;
constexpr size_t kPcmAheadMaxBytes = kVoiceBytes * 4;
// Larger rectangles are not drawn.
constexpr int kMaxSide = 16384;

struct QueuedFrame {
    int64_t ptsMs;
    AVFrame* frame;
};

// Owned by the decoding thread while it runs; by the calling thread otherwise.
struct Decoder {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* audio = nullptr;
    int videoStream = -1, audioStream = -1;
    int64_t videoStart = 0;  // the video stream's first time, in its time base
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    SwsContext* sws = nullptr;
    SwrContext* swr = nullptr;
    std::deque<QueuedFrame> videoQueue;
    int64_t videoEndMs = 0;  // end of the last decoded frame
    std::vector<uint8_t> pcm;  // converted sound not yet in the voice
    size_t pcmRead = 0;
    bool demuxEnded = false;
    std::vector<uint8_t> scaled;
    // The voice and how far it has been written and played (bytes).
    AudioBuffer* voice = nullptr;
    uint64_t written = 0, played = 0;
    uint64_t soundEnd = 0;  // where the last decoded sound ends in the voice
    uint32_t lastPlay = 0;
};

// Shared between the calls and the thread.
struct Control {
    std::mutex lock;
    bool open = false;
    WindowId owner = kNoWindow;
    RectI rect{};
    bool visible = true;
    WindowId notifyWindow = kNoWindow;
    uint32_t notifyMessage = 0;
    int32_t volume = 0;
    bool running = false;
    uint32_t playedMs = 0;  // movie time before the current run
    uint32_t runStart = 0;
    bool ended = false;
    std::deque<int32_t> events;
    std::vector<ShownMovieFrame> shown;
};

// Bound by the first Open; until then nothing of FFmpeg exists to free.
const FfmpegApi* g_av = nullptr;
Decoder g_decoder;
Control g_control;
std::thread g_thread;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_threadDone{true};
std::atomic<uint32_t> g_caughtUpTo{0};
std::atomic<bool> g_caughtUpValid{false};
// Set by the thread once the voice has played all the sound and stopped.
std::atomic<bool> g_soundEnded{false};

// Caller holds g_control.lock.
uint32_t MovieMsLocked() {
    return g_control.playedMs + (g_control.running ? TimeMs() - g_control.runStart : 0);
}

void FreeQueuedFrames(Decoder& d) {
    for (QueuedFrame& q : d.videoQueue) g_av->av_frame_free(&q.frame);
    d.videoQueue.clear();
}

void FreeDecoder(Decoder& d) {
    if (d.voice) {
        StopAudioBuffer(d.voice);
        ReleaseAudioBuffer(d.voice);
    }
    if (!g_av) {
        d = Decoder{};
        return;
    }
    FreeQueuedFrames(d);
    g_av->sws_freeContext(d.sws);
    g_av->swr_free(&d.swr);
    g_av->av_frame_free(&d.frame);
    g_av->av_packet_free(&d.packet);
    g_av->avcodec_free_context(&d.video);
    g_av->avcodec_free_context(&d.audio);
    g_av->avformat_close_input(&d.format);
    d = Decoder{};
}

AVCodecContext* OpenStreamDecoder(AVFormatContext* format, AVMediaType type, int& index) {
    const AVCodec* codec = nullptr;
    index = g_av->av_find_best_stream(format, type, -1, -1, &codec, 0);
    if (index < 0 || !codec) {
        index = -1;
        return nullptr;
    }
    AVCodecContext* context = g_av->avcodec_alloc_context3(codec);
    if (!context || g_av->avcodec_parameters_to_context(context, format->streams[index]->codecpar) < 0 ||
        g_av->avcodec_open2(context, codec, nullptr) < 0) {
        g_av->avcodec_free_context(&context);
        index = -1;
        return nullptr;
    }
    return context;
}

bool OpenSoundConverter(Decoder& d) {
    AVChannelLayout stereo;
    g_av->av_channel_layout_default(&stereo, 2);
    int failed = g_av->swr_alloc_set_opts2(&d.swr, &stereo, AV_SAMPLE_FMT_S16, kVoiceRate, &d.audio->ch_layout,
                                     d.audio->sample_fmt, d.audio->sample_rate, 0, nullptr);
    g_av->av_channel_layout_uninit(&stereo);
    return failed == 0 && g_av->swr_init(d.swr) >= 0;
}

// A voice only when the device is open: without one the movie plays silent.
void CreateVoice(Decoder& d) {
    if (!d.audio || !AudioDeviceOpen()) return;
    PcmFormat format{1, 2, kVoiceRate, kVoiceRate * kVoiceFrameBytes, kVoiceFrameBytes, 16, 0};
    if (CreateAudioBuffer(format, kVoiceBytes, &d.voice) != AudioResult::Ok) d.voice = nullptr;
}

// --- the thread ------------------------------------------------------------------

void Post(int32_t code) {
    WindowEvent e;
    {
        std::lock_guard<std::mutex> guard(g_control.lock);
        if (g_control.ended) return;
        g_control.ended = true;
        g_control.events.push_back(code);
        if (g_control.notifyWindow == kNoWindow) return;
        e.type = WindowEventType::Notify;
        e.window = g_control.notifyWindow;
        e.key = static_cast<int>(g_control.notifyMessage);
    }
    Windows().PostEvent(e);
}

void QueueVideoFrames(Decoder& d) {
    const AVRational tb = d.format->streams[d.videoStream]->time_base;
    while (g_av->avcodec_receive_frame(d.video, d.frame) == 0) {
        int64_t ts = d.frame->best_effort_timestamp;
        if (ts == AV_NOPTS_VALUE) ts = d.frame->pts;
        int64_t ptsMs = ts == AV_NOPTS_VALUE ? d.videoEndMs : g_av->av_rescale_q(ts - d.videoStart, tb, AVRational{1, 1000});
        int64_t durationMs = g_av->av_rescale_q(d.frame->pkt_duration, tb, AVRational{1, 1000});
        if (durationMs <= 0 && d.video->framerate.num > 0) {
            durationMs = g_av->av_rescale_q(1, av_inv_q(d.video->framerate), AVRational{1, 1000});
        }
        d.videoEndMs = std::max(d.videoEndMs, ptsMs + std::max<int64_t>(durationMs, 0));
        AVFrame* kept = g_av->av_frame_alloc();
        if (!kept) {
            g_av->av_frame_unref(d.frame);
            continue;
        }
        g_av->av_frame_move_ref(kept, d.frame);
        d.videoQueue.push_back(QueuedFrame{ptsMs, kept});
    }
}

void QueueSound(Decoder& d) {
    while (g_av->avcodec_receive_frame(d.audio, d.frame) == 0) {
        if (d.swr) {
            const int room = g_av->swr_get_out_samples(d.swr, d.frame->nb_samples);
            if (room > 0) {
                const size_t at = d.pcm.size();
                d.pcm.resize(at + static_cast<size_t>(room) * kVoiceFrameBytes);
                uint8_t* out = d.pcm.data() + at;
                const int got = g_av->swr_convert(d.swr, &out, room, const_cast<const uint8_t**>(d.frame->extended_data),
                                            d.frame->nb_samples);
                d.pcm.resize(at + static_cast<size_t>(std::max(got, 0)) * kVoiceFrameBytes);
            }
        }
        g_av->av_frame_unref(d.frame);
    }
}

void Drain(Decoder& d) {
    if (d.video) {
        g_av->avcodec_send_packet(d.video, nullptr);
        QueueVideoFrames(d);
    }
    if (d.audio) {
        g_av->avcodec_send_packet(d.audio, nullptr);
        QueueSound(d);
    }
}

// Reads and decodes one packet; at the end of the file drains the decoders.
void DemuxOne(Decoder& d) {
    if (g_av->av_read_frame(d.format, d.packet) < 0) {
        d.demuxEnded = true;
        Drain(d);
        return;
    }
    if (d.packet->stream_index == d.videoStream && d.video) {
        if (g_av->avcodec_send_packet(d.video, d.packet) >= 0) QueueVideoFrames(d);
    } else if (d.packet->stream_index == d.audioStream && d.audio) {
        if (g_av->avcodec_send_packet(d.audio, d.packet) >= 0) QueueSound(d);
    }
    g_av->av_packet_unref(d.packet);
}

size_t PendingPcm(const Decoder& d) { return d.pcm.size() - d.pcmRead; }

bool WantsMore(const Decoder& d) {
    if (d.demuxEnded || d.videoQueue.size() >= kVideoAheadMax || PendingPcm(d) >= kPcmAheadMaxBytes) return false;
    return (d.video && d.videoQueue.size() < kVideoAhead) || (d.audio && PendingPcm(d) < kPcmAheadBytes);
}

// Writes the voice up to its lead: decoded sound, then silence once the
// sound has ended, so the looping voice never repeats old sound.
void FeedVoice(Decoder& d) {
    if (!d.voice) return;
    uint32_t play = 0, write = 0;
    if (GetAudioBufferPosition(d.voice, &play, &write) != AudioResult::Ok) return;
    d.played += (play + kVoiceBytes - d.lastPlay) % kVoiceBytes;
    d.lastPlay = play;
    // After an underrun, go on writing where the voice plays now.
    if (d.played > d.written) d.written = d.played;
    while (d.written < d.played + kVoiceLeadBytes) {
        uint32_t n = static_cast<uint32_t>(d.played + kVoiceLeadBytes - d.written);
        const size_t pending = PendingPcm(d);
        const bool sound = pending > 0;
        if (sound) n = static_cast<uint32_t>(std::min<size_t>(n, pending));
        if (!sound && !d.demuxEnded) break;  // more sound is on its way
        AudioLockRegion region;
        if (LockAudioBuffer(d.voice, static_cast<uint32_t>(d.written % kVoiceBytes), n, region) != AudioResult::Ok) return;
        const uint8_t* from = sound ? d.pcm.data() + d.pcmRead : nullptr;
        if (from) {
            std::memcpy(region.mPart1, from, region.mBytes1);
            if (region.mPart2) std::memcpy(region.mPart2, from + region.mBytes1, region.mBytes2);
            d.pcmRead += n;
            d.soundEnd = d.written + n;
        } else {
            std::memset(region.mPart1, 0, region.mBytes1);
            if (region.mPart2) std::memset(region.mPart2, 0, region.mBytes2);
        }
        UnlockAudioBuffer(d.voice, region);
        d.written += n;
    }
    if (d.pcmRead > 0 && d.pcmRead == d.pcm.size()) {
        d.pcm.clear();
        d.pcmRead = 0;
    }
    if (d.demuxEnded && PendingPcm(d) == 0 && d.played >= d.soundEnd && !g_soundEnded.load()) {
        g_soundEnded = true;
        StopAudioBuffer(d.voice);
    }
}

bool SoundFinished(const Decoder& d) {
    if (!d.audio) return true;
    if (!d.voice) return d.demuxEnded;
    return g_soundEnded.load();
}

void Show(Decoder& d, AVFrame* frame, WindowId owner, RectI rect) {
    if (owner == kNoWindow || rect.w <= 0 || rect.h <= 0 || rect.w > kMaxSide || rect.h > kMaxSide) return;
    if (frame->width <= 0 || frame->height <= 0) return;
    d.sws = g_av->sws_getCachedContext(d.sws, frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), rect.w,
                                 rect.h, AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!d.sws) return;
    const size_t stride = static_cast<size_t>(rect.w) * 4;
    d.scaled.resize(stride * static_cast<size_t>(rect.h));
    uint8_t* planes[4] = {d.scaled.data(), nullptr, nullptr, nullptr};
    int strides[4] = {static_cast<int>(stride), 0, 0, 0};
    if (g_av->sws_scale(d.sws, frame->data, frame->linesize, 0, frame->height, planes, strides) != rect.h) return;
    Windows().Present(owner, d.scaled.data(), rect.w, rect.h, stride, RectI{0, 0, rect.w, rect.h}, rect.x, rect.y);
}

void PlayerThread() {
    Decoder& d = g_decoder;
    // Asking whether the window lives may wait for the main thread, so it
    // is asked a few times a second, not at every turn.
    constexpr uint32_t kOwnerCheckMs = 100;
    uint32_t ownerChecked = HostTimeMs();
    while (!g_stop.load()) {
        WindowId owner;
        RectI rect;
        bool visible, running, ended;
        uint32_t now;
        {
            std::lock_guard<std::mutex> guard(g_control.lock);
            owner = g_control.owner;
            rect = g_control.rect;
            visible = g_control.visible;
            running = g_control.running;
            ended = g_control.ended;
            now = MovieMsLocked();
        }
        if (ended || !running) {
            g_caughtUpTo = now;
            g_caughtUpValid = true;
            SleepMs(1);
            continue;
        }
        if (owner != kNoWindow && HostTimeMs() - ownerChecked >= kOwnerCheckMs) {
            ownerChecked = HostTimeMs();
            if (!Windows().IsAlive(owner)) {
                // The window it plays in is gone: the user ended the movie.
                Post(kMovieEventUserAbort);
                continue;
            }
        }
        FeedVoice(d);
        // The latest frame that is due; earlier ones are late and skipped.
        AVFrame* due = nullptr;
        int64_t duePts = 0;
        while (!d.videoQueue.empty() && d.videoQueue.front().ptsMs <= static_cast<int64_t>(now)) {
            g_av->av_frame_free(&due);
            due = d.videoQueue.front().frame;
            duePts = d.videoQueue.front().ptsMs;
            d.videoQueue.pop_front();
        }
        if (due) {
            if (visible) Show(d, due, owner, rect);
            g_av->av_frame_free(&due);
            std::lock_guard<std::mutex> guard(g_control.lock);
            g_control.shown.push_back(ShownMovieFrame{duePts, now});
        }
        if (WantsMore(d)) {
            DemuxOne(d);
            continue;
        }
        if (d.demuxEnded && d.videoQueue.empty() && static_cast<int64_t>(now) >= d.videoEndMs && SoundFinished(d)) {
            Post(kMovieEventComplete);
        }
        g_caughtUpTo = now;
        g_caughtUpValid = true;
        SleepMs(1);
    }
    g_threadDone = true;
}

// Ends the thread. A present it waits in may need the main thread, so a
// caller on the main thread serves its calls meanwhile.
void EndThread() {
    if (!g_thread.joinable()) return;
    g_stop = true;
    while (!g_threadDone.load()) {
        if (IsMainThread()) ServeMainThreadCalls();
        SleepMs(1);
    }
    g_thread.join();
    g_stop = false;
}

// --- the calls ---------------------------------------------------------------------

void Close() {
    EndThread();
    FreeDecoder(g_decoder);
    std::lock_guard<std::mutex> guard(g_control.lock);
    g_control.open = false;
    g_control.running = false;
    g_control.ended = false;
    g_control.playedMs = 0;
    g_control.events.clear();
    g_caughtUpValid = false;
    g_soundEnded = false;
}

int32_t Open(std::string_view enginePath) {
    Close();
    {
        std::lock_guard<std::mutex> guard(g_control.lock);
        g_control.shown.clear();
    }
    // Without the libraries no movie can play, as with a file that holds none.
    if (!g_av) g_av = Ffmpeg();
    if (!g_av) return kMovieCannotRender;
    g_av->av_log_set_level(AV_LOG_FATAL);
    Decoder& d = g_decoder;
    // Only the file itself: a name never reaches the network or a device.
    const std::string url = "file:" + HostPath(enginePath);
    AVDictionary* options = nullptr;
    g_av->av_dict_set(&options, "protocol_whitelist", "file", 0);
    const int opened = g_av->avformat_open_input(&d.format, url.c_str(), nullptr, &options);
    g_av->av_dict_free(&options);
    if (opened < 0 || g_av->avformat_find_stream_info(d.format, nullptr) < 0) {
        FreeDecoder(d);
        return kMovieCannotRender;
    }
    d.video = OpenStreamDecoder(d.format, AVMEDIA_TYPE_VIDEO, d.videoStream);
    d.audio = OpenStreamDecoder(d.format, AVMEDIA_TYPE_AUDIO, d.audioStream);
    if (d.audio && !OpenSoundConverter(d)) g_av->avcodec_free_context(&d.audio);
    d.packet = g_av->av_packet_alloc();
    d.frame = g_av->av_frame_alloc();
    if ((!d.video && !d.audio) || !d.packet || !d.frame) {
        FreeDecoder(d);
        return kMovieCannotRender;
    }
    if (d.video) {
        const int64_t start = d.format->streams[d.videoStream]->start_time;
        d.videoStart = start == AV_NOPTS_VALUE ? 0 : start;
    }
    CreateVoice(d);
    std::lock_guard<std::mutex> guard(g_control.lock);
    g_control.open = true;
    if (d.voice) SetAudioBufferVolume(d.voice, g_control.volume);
    return kMovieOk;
}

void SetOwner(WindowId window) {
    std::lock_guard<std::mutex> guard(g_control.lock);
    g_control.owner = window;
}

void SetRect(RectI rect) {
    std::lock_guard<std::mutex> guard(g_control.lock);
    g_control.rect = rect;
}

void SetVisible(bool visible) {
    std::lock_guard<std::mutex> guard(g_control.lock);
    g_control.visible = visible;
}

void SetNotify(WindowId window, uint32_t message) {
    std::lock_guard<std::mutex> guard(g_control.lock);
    g_control.notifyWindow = window;
    g_control.notifyMessage = message;
}

void SetVolume(int32_t hundredthsDb) {
    std::lock_guard<std::mutex> guard(g_control.lock);
    g_control.volume = std::clamp(hundredthsDb, kAudioVolumeMin, kAudioVolumeMax);
    // The voice belongs to the thread only for writing; its level may change here.
    if (g_decoder.voice) SetAudioBufferVolume(g_decoder.voice, g_control.volume);
}

int32_t Run() {
    std::lock_guard<std::mutex> guard(g_control.lock);
    if (!g_control.open) return kMovieCannotRun;
    if (g_control.running || g_control.ended) return kMovieOk;
    if (!g_thread.joinable()) {
        g_threadDone = false;
        try {
            g_thread = std::thread(PlayerThread);
        } catch (...) {
            g_threadDone = true;
            return kMovieCannotRun;
        }
    }
    g_control.running = true;
    g_control.runStart = TimeMs();
    if (g_decoder.voice && !g_soundEnded.load()) PlayAudioBuffer(g_decoder.voice, true);
    return kMovieOk;
}

void Stop() {
    std::lock_guard<std::mutex> guard(g_control.lock);
    if (!g_control.running) return;
    g_control.playedMs = MovieMsLocked();
    g_control.running = false;
    if (g_decoder.voice) StopAudioBuffer(g_decoder.voice);
}

bool GetEvent(int32_t& code) {
    std::lock_guard<std::mutex> guard(g_control.lock);
    return TakeQueuedMovieEvent(g_control.events, code);
}

constexpr VideoPlayerBackend kFfmpegPlayer = {
    .name = "ffmpeg",
    .Open = Open,
    .SetOwner = SetOwner,
    .SetRect = SetRect,
    .SetVisible = SetVisible,
    .SetNotify = SetNotify,
    .SetVolume = SetVolume,
    .Run = Run,
    .Stop = Stop,
    .GetEvent = GetEvent,
    .Close = Close,
};

// Ends a movie still playing when the process ends, before the globals go.
struct EndAtExit {
    ~EndAtExit() { EndThread(); }
} g_endAtExit;

}  // namespace

extern const Backend<VideoPlayerBackend> kFfmpegVideoPlayerBackend;
const Backend<VideoPlayerBackend> kFfmpegVideoPlayerBackend = {"ffmpeg", StartAlways<VideoPlayerBackend, kFfmpegPlayer>};

const VideoPlayerBackend& FfmpegVideoPlayer() { return kFfmpegPlayer; }

std::vector<ShownMovieFrame> FfmpegShownFrames() {
    std::lock_guard<std::mutex> guard(g_control.lock);
    return g_control.shown;
}

bool WaitFfmpegMovieCaughtUp(uint32_t movieMs, uint32_t timeoutMs) {
    const uint32_t start = HostTimeMs();
    while (!(g_caughtUpValid.load() && static_cast<int32_t>(g_caughtUpTo.load() - movieMs) >= 0)) {
        if (HostTimeMs() - start >= timeoutMs) return false;
        SleepMs(1);
    }
    return true;
}

}  // namespace plat
