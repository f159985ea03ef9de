// The engine's own two-part image format. The header is checked against the
// file before anything is copied, and both halves are decoded the same way
// on the decode thread and on two image workers, so an image never depends
// on the number of processors.
#include <cstring>
#include <mutex>

#include "core/byte_reader.h"
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "core/types/worker_job.h"
#include "pixel/worker_pool.h"
#include "platform/codecs/snappy_codec.h"
#include "platform/codecs/webp_codec.h"
#include "platform/codecs/zlib_codec.h"
#include "resource/image_buffer.h"
#include "resource/image_decoders.h"

namespace {

constexpr size_t kTcgHeaderSize = 56;

enum TcgCompression : int32_t { kTcgRaw = 0, kTcgZlib = 1, kTcgSnappy = 2, kTcgWebp = 3 };

// Words of the part jobs, after the job code. Words 0-3, 8 and 9 stay 0;
// word 14 points at the two results, one per part, and word 15 names the
// part (the job's slot, which is also the worker's index once the pool runs).
enum TcgJobWord : int {
    kTcgPart1Unpacked = 4, kTcgPart1Packed = 5, kTcgPart2Unpacked = 6, kTcgPart2Packed = 7,
    kTcgWidth = 10, kTcgHeight = 11, kTcgDestination = 12, kTcgFile = 13, kTcgResults = 14, kTcgPart = 15,
};

struct TcgPart {
    const uint8_t* source;
    size_t packed;
    uint8_t* destination;
    size_t unpacked;
};

// Decodes one part; true when it filled exactly its unpacked size.
bool DecodeTcgPart(int32_t compression, const TcgPart& part, int32_t width) {
    switch (compression) {
        case kTcgRaw:
            std::memcpy(part.destination, part.source, part.unpacked);
            return true;
        case kTcgZlib: {
            size_t produced = part.unpacked;
            return plat::ZlibUncompress(part.destination, &produced, part.source, part.packed) == plat::kZlibOk &&
                   produced == part.unpacked;
        }
        case kTcgSnappy: {
            size_t produced = part.unpacked;
            return plat::SnappyUncompress(reinterpret_cast<const char*>(part.source), part.packed,
                                          reinterpret_cast<char*>(part.destination), &produced) == plat::kSnappyOk &&
                   produced == part.unpacked;
        }
        case kTcgWebp: {
            int32_t w = 0, h = 0;
            if (!plat::WebpGetInfo(part.source, part.packed, &w, &h)) return false;
            return w == width && plat::WebpDecodeBgra(part.source, part.destination, part.packed, w, h) != 0;
        }
        default: return true;
    }
}

TcgPart PartOf(const WorkerJob& job, int index) {
    const uint8_t* file = JobPtr<const uint8_t>(job, kTcgFile);
    uint8_t* buffer = JobPtr<uint8_t>(job, kTcgDestination);
    const size_t p1Unpacked = static_cast<size_t>(JobInt(job, kTcgPart1Unpacked));
    const size_t p1Packed = static_cast<size_t>(JobInt(job, kTcgPart1Packed));
    if (index == 0) return {file + kTcgHeaderSize, p1Packed, buffer, p1Unpacked};
    return {file + kTcgHeaderSize + p1Packed, static_cast<size_t>(JobInt(job, kTcgPart2Packed)), buffer + p1Unpacked,
            static_cast<size_t>(JobInt(job, kTcgPart2Unpacked))};
}

void RunTcgPartJob(WorkerJob& job) {
    const int part = JobInt(job, kTcgPart) == 0 ? 0 : 1;
    int32_t* results = JobPtr<int32_t>(job, kTcgResults);
    const bool ok = DecodeTcgPart(job.mCode - kJobDecodePartRaw, PartOf(job, part), JobInt(job, kTcgWidth));
    results[part] = ok ? 0 : 1;
}

void InstallTcgJobs() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int32_t c = kTcgRaw; c <= kTcgWebp; ++c) SetWorkerJobHandler(kJobDecodePartRaw + c, RunTcgPartJob);
    });
}

// The rows a WebP part holds must be the image's width and fit where the
// part goes.
bool WebpPartFits(const uint8_t* source, size_t packed, size_t offset, int32_t width, size_t total) {
    int32_t w = 0, h = 0;
    if (!plat::WebpGetInfo(source, packed, &w, &h) || w != width) return false;
    const uint64_t bytes = static_cast<uint64_t>(w) * 4u * static_cast<uint64_t>(h);
    return offset <= total && bytes <= total - offset;
}

void FileCheckError() { ShowMessageBox("", "File Check Error."); }

}  // namespace

int DecodeTcg(std::span<const uint8_t> data, CGRecord& target, const char* path) {
    MarkDecodeInputConsumed();
    core::ByteReader r(data);
    const auto magic = r.Bytes(4);
    if (magic.size() != 4 || std::memcmp(magic.data(), "TCG\0", 4) != 0) {
        FileCheckError();
        return -1;
    }
    const int32_t width = r.I32();
    const int32_t height = r.I32();
    if (!r.ok()) {
        FileCheckError();
        return -1;
    }
    if (width > kImageMaxSide || height > kImageMaxSide || width < 0 || height < 0) {
        ReportError(100091, 1, path ? path : "");
        return -1;
    }
    r.Seek(16);
    const int32_t compression = r.I32();
    r.Seek(32);
    const int32_t p1Unpacked = r.I32(), p1Packed = r.I32();
    r.Seek(48);
    const int32_t p2Unpacked = r.I32(), p2Packed = r.I32();
    const bool known = compression >= kTcgRaw && compression <= kTcgWebp;
    const uint64_t total = static_cast<uint64_t>(width) * 4u * static_cast<uint64_t>(height);
    if (known) {
        // Every size is checked against the file and the image before a byte is copied.
        const bool fits = r.ok() && p1Unpacked >= 0 && p1Packed >= 0 && p2Unpacked >= 0 && p2Packed >= 0 &&
                          kTcgHeaderSize + static_cast<uint64_t>(p1Packed) + static_cast<uint64_t>(p2Packed) <=
                              data.size();
        bool sizesMatch = fits;
        if (fits && compression == kTcgWebp) {
            const uint8_t* part1 = data.data() + kTcgHeaderSize;
            sizesMatch = static_cast<uint64_t>(p1Unpacked) <= total &&
                         WebpPartFits(part1, static_cast<size_t>(p1Packed), 0, width, static_cast<size_t>(p1Unpacked)) &&
                         WebpPartFits(part1 + p1Packed, static_cast<size_t>(p2Packed), static_cast<size_t>(p1Unpacked),
                                      width, static_cast<size_t>(total));
        } else if (fits) {
            sizesMatch = static_cast<uint64_t>(p1Unpacked) + static_cast<uint64_t>(p2Unpacked) == total &&
                         (compression != kTcgRaw || (p1Packed == p1Unpacked && p2Packed == p2Unpacked));
        }
        if (compression == kTcgWebp && !g_webpAvailable) {
            ShowMessageBox("", Sj(u8"WebP の読込に対応していません。"));
            return -1;
        }
        if (!sizesMatch) {
            FileCheckError();
            return -1;
        }
    }
    uint8_t* pixels = InstallImageBuffer(target, width, height, path);
    if (!pixels) return -1;
    // TCG images always carry alpha.
    target.mAlpha = 1;
    if (!known) return 0;

    int32_t results[2] = {0, 0};
    auto fill = [&](int part, WorkerJob& job) {
        job.mCode = kJobDecodePartRaw + compression;
        std::memset(job.mWords, 0, sizeof job.mWords);
        SetJobInt(job, kTcgPart1Unpacked, p1Unpacked);
        SetJobInt(job, kTcgPart1Packed, p1Packed);
        SetJobInt(job, kTcgPart2Unpacked, p2Unpacked);
        SetJobInt(job, kTcgPart2Packed, p2Packed);
        SetJobInt(job, kTcgWidth, width);
        SetJobInt(job, kTcgHeight, height);
        SetJobPtr(job, kTcgDestination, pixels);
        SetJobPtr(job, kTcgFile, data.data());
        SetJobPtr(job, kTcgResults, results);
        SetJobInt(job, kTcgPart, part);
    };
    if (g_workerCount >= 2) {
        InstallTcgJobs();
        // The pool lock taken by the posting keeps it apart from the frame
        // thread's compositions.
        PostWorkerJobs(2, fill);
    } else {
        // Part 2 goes only where a whole part 1 ends.
        WorkerJob job{};
        for (int part = 0; part < 2 && results[0] == 0; ++part) {
            fill(part, job);
            RunTcgPartJob(job);
        }
    }
    if (results[0] != 0 || results[1] != 0) {
        if (compression == kTcgWebp) {
            FileCheckError();
        } else {
            ShowMessageBox("", results[0] != 0 ? "Uncompress Status Error 1." : "Uncompress Status Error 2.");
        }
        return -1;
    }
    return 0;
}
