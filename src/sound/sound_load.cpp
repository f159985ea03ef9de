// Sound file loading: the file image, the Ogg Vorbis and WAV parsers, the
// conversion of non-PCM WAV, and the channel's buffers.
#include "sound/sound_load.h"

#include <vorbis/vorbisfile.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <vector>

#include "core/byte_reader.h"
#include "core/engine_config.h"
#include "core/utilities.h"
#include "platform/audio.h"
#include "resource/resource_file.h"
#include "sound/sound_stream.h"
#include "sound/sound_thread.h"
#include "sound/sound_tree.h"
#include "sound/wave_convert.h"

namespace {

// Size of the carry buffer and of the spare room in staging beyond half a device buffer. A fill
// may start a 4096-byte chunk just below the half, so both must hold the overshoot.
constexpr uint32_t kCarryBytes = 4096;

// The image belongs to the channel, so ov_clear has nothing to close through this callback.
int OggMemClose(void*) { return 0; }

const ov_callbacks g_oggMemCallbacks = {
    OggMemRead,
    [](void* source, ogg_int64_t offset, int origin) { return OggMemSeek(source, offset, origin); },
    OggMemClose,
    OggMemTell,
};

// Puts the first character in the lowest byte, the way a little-endian read of a chunk id comes
// out.
uint32_t FourCc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
           uint32_t(uint8_t(s[3])) << 24;
}

// Drops what a failed parse left: the buffers and a converted copy.
void DropParsed(SoundChannel* c) {
    ReleaseSoundBuffers(c);
    // PCM of a plain WAV points into the file image; only a converted copy is a block of its own
    // to free.
    if (c->mSource == kSoundSourceConverted) FreeBlock(c->mPcmData);
    c->mPcmData = nullptr;
    c->mPcmSize = 0;
}

// The chunk walk of a RIFF image from offset 12: the body of the first chunk
// with this id, bounded by the RIFF size and the image.
bool FindChunk(std::span<const uint8_t> image, uint32_t id, std::span<const uint8_t>& body) {
    core::ByteReader r(image.data(), image.size());
    r.Seek(4);
    // Summed in 64 bits, so a RIFF size near the 32-bit limit cannot wrap round to a small end.
    const uint64_t riffEnd = std::min<uint64_t>(uint64_t(r.U32()) + 8, image.size());
    uint64_t at = 12;
    while (at + 8 <= riffEnd) {
        r.Seek(size_t(at));
        const uint32_t chunkId = r.U32();
        const uint32_t size = r.U32();
        if (!r.ok()) return false;
        if (chunkId == id) {
            const uint64_t bodyAt = at + 8;
            // A chunk that claims more than the image holds is cut: 1000 bytes claimed at offset
            // 44 of a 544-byte image give 500.
            body = image.subspan(size_t(bodyAt), size_t(std::min<uint64_t>(size, image.size() - bodyAt)));
            return true;
        }
        // Chunk bodies are padded to an even length: a 5-byte body moves the walk on by 8 + 5 + 1
        // = 14.
        at += 8 + uint64_t(size) + (size & 1);
    }
    return false;
}

}  // namespace

// Makes a complete WAV image, so the silence takes the same parser as a file: 8000 Hz, mono, 8
// bits, with 4000 data bytes after the 44-byte header, which lasts 500 ms.
void BuildSilenceImage(uint8_t* out) {
    static constexpr uint8_t kHeader[44] = {
        'R', 'I', 'F', 'F', 0xC4, 0x0F, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0, 1, 0,
        1,   0,   0x40, 0x1F, 0, 0, 0x40, 0x1F, 0, 0, 1, 0, 8, 0, 'd', 'a', 't', 'a', 0xA0, 0x0F, 0, 0};
    std::memcpy(out, kHeader, sizeof kHeader);
    std::memset(out + sizeof kHeader, 0x80, kBuiltInSilenceBytes - sizeof kHeader);
}

// The result counts bytes, which equals items for the item size of 1 that vorbisfile passes. At
// the end of the image it is 0, read as end of data.
size_t OggMemRead(void* destination, size_t size, size_t count, void* source) {
    auto* c = static_cast<SoundChannel*>(source);
    if (c->mReadPos < 0 || c->mReadPos >= c->mImageSize) return 0;
    const size_t left = size_t(c->mImageSize - c->mReadPos);
    const size_t bytes = std::min(size * count, left);
    std::memcpy(destination, c->mFileImage + c->mReadPos, bytes);
    c->mReadPos += int32_t(bytes);
    return bytes;
}

int OggMemSeek(void* source, int64_t offset, int origin) {
    auto* c = static_cast<SoundChannel*>(source);
    // Only the low 32 bits are used, as a signed number, so a backward step stays negative.
    const int64_t low = int32_t(uint32_t(uint64_t(offset)));
    int64_t to;
    switch (origin) {
        case SEEK_SET: to = low; break;
        case SEEK_CUR: to = int64_t(c->mReadPos) + low; break;
        case SEEK_END: to = int64_t(c->mImageSize) + low; break;
        default: return -1;
    }
    // The read position stays inside the image.
    if (to < 0 || to > c->mImageSize) return -1;
    // A position equal to the image size is accepted, since vorbisfile seeks to the end to learn
    // the length.
    c->mReadPos = int32_t(to);
    return 0;
}

long OggMemTell(void* source) { return static_cast<SoundChannel*>(source)->mReadPos; }

int OpenOggDecoder(SoundChannel* c, OggVorbis_File* vf) {
    // A probe with a local decoder closes the kept one, as both would move the same mReadPos. When
    // the kept decoder itself is being opened it must not be closed here.
    if (vf != c->mOggDecoder) CloseOggDecoder(c);
    c->mReadPos = 0;
    return ov_open_callbacks(c, vf, nullptr, 0, g_oggMemCallbacks);
}

void CloseOggDecoder(SoundChannel* c) {
    if (!c->mOggDecoder) return;
    ov_clear(c->mOggDecoder);
    delete c->mOggDecoder;
    c->mOggDecoder = nullptr;
}

int FindWaveChunks(std::span<const uint8_t> image, WaveChunks& out) {
    out = WaveChunks{};
    core::ByteReader r(image.data(), image.size());
    const uint32_t riff = r.U32();
    r.U32();
    const uint32_t wave = r.U32();
    if (!r.ok() || riff != FourCc("RIFF") || wave != FourCc("WAVE")) return 0;
    out.mHasFormat = FindChunk(image, FourCc("fmt "), out.mFormat);
    // 14 bytes reach through the block alignment; the bits per sample come after that and may be
    // absent.
    if (out.mHasFormat && out.mFormat.size() < 14) return 0;
    out.mHasData = FindChunk(image, FourCc("data"), out.mData);
    return 1;
}

// Sizes everything from one second of sound: 16-bit stereo at 44100 Hz gives a 176400-byte device
// buffer and 88200 + 4096 bytes of staging. A failure part-way leaves what was allocated for
// ParseSoundData to drop.
int CreateSoundBuffer(SoundChannel* c, uint16_t channels, uint32_t rate, uint32_t avgBytesPerSec,
                      uint16_t blockAlign, uint16_t bits) {
    c->mBufferFormat = plat::PcmFormat{1, channels, rate, avgBytesPerSec, blockAlign, bits, 0};
    const uint64_t bytes = uint64_t(blockAlign) * rate;
    if (bytes > plat::kAudioBufferBytesMax) return -1120;
    c->mBufferBytes = int32_t(bytes);
    c->mBytesPerSecond = int64_t(bytes);
    // Buffers still held are refused, not replaced, so they must be released before a channel is
    // parsed again.
    if (c->mCarry) return -1060;
    c->mCarry = static_cast<uint8_t*>(AllocZeroed(kCarryBytes));
    if (!c->mCarry) return -1070;
    if (c->mStaging) return -1080;
    c->mStaging = static_cast<uint8_t*>(AllocZeroed(bytes / 2 + kCarryBytes));
    if (!c->mStaging) return -1090;
    // Without the device mBuffer is left as it was and the parse still succeeds.
    if (g_directSound) {
        if (plat::CreateAudioBuffer(c->mBufferFormat, uint32_t(bytes), &c->mBuffer) != plat::AudioResult::Ok) {
            c->mBuffer = nullptr;
            return -1120;
        }
    }
    return 0;
}

// Results outside the list, 0 among them, map to 0.
int MapAcmError(int result) {
    switch (result) {
        case 5: return -10330;
        case 7: return -10350;
        case 10: return -10320;
        case 11: return -10340;
        case 512: return -10310;
        default: return 0;
    }
}

int OpenOggSound(SoundChannel* c) {
    // A temporary decoder, used just to read the format and length; StartSoundStream later opens
    // the one that is kept.
    OggVorbis_File vf;
    if (OpenOggDecoder(c, &vf) < 0) return -1030;
    int result = 0;
    const vorbis_info* info = nullptr;
    if (!ov_seekable(&vf)) {
        result = -1040;
    } else if (ov_streams(&vf) != 1) {
        // A single logical stream means one rate and channel count hold from start to end, as the
        // fixed buffer format needs.
        result = -1045;
    } else if (!(info = ov_info(&vf, -1))) {
        result = -1050;
    }
    if (result < 0) {
        ov_clear(&vf);
        return result;
    }
    // Copied before ov_clear, because info points into memory the decoder owns.
    const int channels = info->channels;
    const long rate = info->rate;
    c->mLength = int64_t(ov_time_total(&vf, -1) * 1000.0);
    c->mEnd = int32_t(std::clamp<int64_t>(c->mLength, 0, INT32_MAX));
    c->mSource = kSoundSourceOgg;
    ov_clear(&vf);
    if (channels < 1 || channels > 0xFFFF || rate <= 0) return -1120;
    // Two bytes per sample, matching the 16-bit output that FillHalf asks of ov_read.
    return CreateSoundBuffer(c, uint16_t(channels), uint32_t(rate), uint32_t(channels * rate * 2),
                             uint16_t(channels * 2), 16);
}

int OpenWaveSound(SoundChannel* c) {
    // A resume parses the same image again, so the copy made by the previous parse goes first.
    if (c->mSource == kSoundSourceConverted) {
        FreeBlock(c->mPcmData);
        c->mPcmData = nullptr;
        c->mPcmSize = 0;
    }
    if (!c->mFileImage || c->mImageSize <= 0) return -10030;
    const std::span<const uint8_t> image(c->mFileImage, size_t(c->mImageSize));
    core::ByteReader r(image.data(), image.size());
    const uint32_t riff = r.U32();
    r.U32();
    if (!r.ok() || riff != FourCc("RIFF")) return -10040;
    const uint32_t wave = r.U32();
    if (!r.ok() || wave != FourCc("WAVE")) return -10050;
    std::span<const uint8_t> fmtChunk, dataChunk;
    if (!FindChunk(image, FourCc("fmt "), fmtChunk)) return -10060;
    // Read into a zero-filled block of at least 18 bytes, as the codec expects.
    std::vector<uint8_t> fmt(std::max<size_t>(fmtChunk.size(), 18), 0);
    std::copy(fmtChunk.begin(), fmtChunk.end(), fmt.begin());
    if (!FindChunk(image, FourCc("data"), dataChunk)) return -10080;
    core::ByteReader f(fmt.data(), fmt.size());
    WaveSourceFormat source{};
    source.mTag = f.U16();
    source.mChannels = f.U16();
    source.mSamplesPerSec = f.U32();
    f.U32();
    source.mBlockAlign = f.U16();
    source.mBitsPerSample = f.U16();
    // Reads as 0 for a 16-byte chunk, thanks to the zero fill.
    const uint16_t extraSize = f.U16();
    plat::PcmFormat pcm{};
    if (source.mTag == kWaveTagPcm) {
        WaveChunks chunks;
        if (!FindWaveChunks(image, chunks) || !chunks.mHasFormat || !chunks.mHasData) return -10090;
        core::ByteReader p(chunks.mFormat.data(), chunks.mFormat.size());
        pcm.mFormatTag = p.U16();
        pcm.mChannels = p.U16();
        pcm.mSamplesPerSec = p.U32();
        pcm.mAvgBytesPerSec = p.U32();
        pcm.mBlockAlign = p.U16();
        pcm.mBitsPerSample = chunks.mFormat.size() >= 16 ? p.U16() : 0;
        // Plain PCM is played in place, so the image must live as long as the channel plays.
        c->mPcmData = const_cast<uint8_t*>(chunks.mData.data());
        c->mPcmSize = int32_t(chunks.mData.size());
        c->mSource = kSoundSourceFilePcm;
    } else {
        // Only the extra bytes the chunk really holds are handed on.
        const size_t extraHeld = fmtChunk.size() > 18 ? fmtChunk.size() - 18 : 0;
        // The start is held to the chunk's length so that a short chunk gives an empty span. A
        // 50-byte chunk yields at most 32 extra bytes, even if it announces 40.
        source.mExtra = fmtChunk.subspan(std::min<size_t>(18, fmtChunk.size()), std::min<size_t>(extraSize, extraHeld));
        if (!CanConvertWave(source)) return -10200;
        std::vector<uint8_t> converted;
        ConvertWaveToPcm16(source, dataChunk, converted);
        auto* out = static_cast<uint8_t*>(AllocZeroed(converted.size() + 1024));
        if (!out) return -10220;
        std::memcpy(out, converted.data(), converted.size());
        // The RIFF image stays beside the PCM: a resume parses it again.
        c->mPcmData = out;
        c->mPcmSize = int32_t(converted.size());
        c->mSource = kSoundSourceConverted;
        pcm = plat::PcmFormat{1, source.mChannels, source.mSamplesPerSec,
                              uint32_t(source.mChannels) * 2 * source.mSamplesPerSec, uint16_t(source.mChannels * 2),
                              16, 0};
    }
    const double perSecond = double(pcm.mBlockAlign) * pcm.mSamplesPerSec;
    // 4000 bytes at 8000 bytes per second give 500 ms; a format with a zero rate or block size
    // gives length 0.
    c->mLength = perSecond > 0 ? int64_t(double(c->mPcmSize) / perSecond * 1000.0) : 0;
    c->mEnd = int32_t(std::clamp<int64_t>(c->mLength, 0, INT32_MAX));
    return CreateSoundBuffer(c, pcm.mChannels, pcm.mSamplesPerSec, pcm.mAvgBytesPerSec, pcm.mBlockAlign,
                             pcm.mBitsPerSample);
}

// With sound off, or a format that is neither of the two, this returns 0 without parsing anything,
// so 0 alone does not prove that buffers exist.
int ParseSoundData(SoundChannel* c) {
    if (!g_soundMode) return 0;
    int result = 0;
    if (c->mFormat == kSoundFormatOgg) {
        result = OpenOggSound(c);
    } else if (c->mFormat == kSoundFormatWave) {
        result = OpenWaveSound(c);
    }
    if (result < 0) DropParsed(c);
    return result;
}

int ReadSoundFile(SoundChannel* c, int64_t priority) {
    // An image already held is left alone; the channel has to be released before another load.
    if (c->mFileImage) return -1010;
    if (priority != ROOT_SOUND_PRIORITY) {
        ResourceFile record;
        if (ReadResource(record, std::string_view(c->mPath), 0, 1) < 0 || !record.mData) {
            FreeBlock(record.mData);
            return -1020;
        }
        // From here the channel owns the block, and ReleaseSoundChannel frees it.
        c->mFileImage = record.mData;
        c->mImageSize = int32_t(std::min<uint32_t>(record.mSize, INT32_MAX));
    } else {
        c->mFileImage = static_cast<uint8_t*>(AllocZeroed(kBuiltInSilenceBytes));
        if (!c->mFileImage) return -1020;
        BuildSilenceImage(c->mFileImage);
        c->mImageSize = int32_t(kBuiltInSilenceBytes);
    }
    const int result = ParseSoundData(c);
    if (result < 0) ReleaseSoundChannel(c);
    return result;
}
