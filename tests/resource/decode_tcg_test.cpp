/*
 * Checks the TCG decoder with files built in memory by support::MakeTcg. The fixture sets the
 * worker limits and runs its tests with one worker and again with four, because a TCG holds two
 * parts and the outcome must be the same however the work is spread. Good files must give back
 * their source pixels; damaged ones must return -1 with the expected error number or message box.
 * The last test has no fixture: it starts the workers and the decode thread itself and lets that
 * thread share the pool with a second poster.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/errors.h"
#include "pixel/worker_pool.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/video.h"
#include "resource/decode_thread.h"
#include "resource/image_decoders.h"
#include "support/image_makers.h"
#include "support/report_state.h"
#include "support/tcg_writer.h"

using support::Bytes;

namespace {

// One worker (the decode thread's own path) and four started workers.
class DecodeTcgTest : public ::testing::TestWithParam<int> {
protected:
    // The limits have to be set before ComputeWorkerCount, which works from them: a parameter of 8
    // with a maximum of 4 gives four workers. With a parameter of 1 no worker thread is started.
    void SetUp() override {
        support::ResetReports();
        LoadWebpDll();
        g_minWorkers = 1;
        g_maxWorkers = 4;
        ComputeWorkerCount(static_cast<unsigned>(GetParam()));
        if (GetParam() > 1) {
            ASSERT_EQ(StartWorkerThreads(), 0);
        }
    }
    // Runs for both parameters, so StopWorkerThreads is also called where none were started. The
    // worker count and the WebP flag are global, so both are put back for the tests that follow.
    void TearDown() override {
        StopWorkerThreads();
        ComputeWorkerCount(1);
        LoadWebpDll();
        support::ResetReports();
    }
};

// Gives the text of the newest message box, or an empty string when none was recorded, so a
// missing box fails the comparison instead of reading from an empty list.
std::string LastBox() {
    const auto boxes = plat::RecordedBoxes();
    return boxes.empty() ? std::string() : boxes.back().text;
}

// The zlib stream of part `part` gets some bytes in its middle inverted.
Bytes DamagePart(Bytes file, int part) {
    // Part 2 starts where the packed bytes of part 1 end, so its offset needs this size even when
    // part 2 is the one to damage.
    const size_t p1 = static_cast<size_t>(support::TcgField(file, support::kTcgPart1PackedAt));
    const size_t size = static_cast<size_t>(support::TcgField(file, part == 1 ? support::kTcgPart1PackedAt
                                                                             : support::kTcgPart2PackedAt));
    // Lands in the middle of the part. With a 56-byte header, a part 1 of 100 bytes and a part 2
    // of 80, damage to part 2 starts at 56 + 100 + 40 = 196. A part needs at least 11 packed bytes
    // for the six inverted ones to stay inside it.
    const size_t at = support::kTcgHeaderBytes + (part == 1 ? 0 : p1) + size / 2;
    for (size_t i = 0; i < 6; ++i) file[at + i] ^= 0xFF;
    return file;
}

}  // namespace

TEST_P(DecodeTcgTest, EveryCompressionGivesTheImage) {
    // The split is the number of rows that go into part 1, and -1 leaves it to MakeTcg. With 2 of
    // 9 rows the second part is much larger than the first.
    struct Case {
        const char* name;
        int32_t width, height, compression, split;
    } cases[] = {
        {"raw", 4, 2, support::kTcgRaw, -1},
        {"zlib", 37, 21, support::kTcgZlib, -1},
        {"zlib, uneven parts", 19, 9, support::kTcgZlib, 2},
        {"Snappy", 33, 17, support::kTcgSnappy, -1},
        {"lossless WebP", 24, 13, support::kTcgWebp, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // WebP keeps the colour of visible pixels only: opaque there.
        const Bytes px = support::PatternPixels(c.width, c.height, c.compression == support::kTcgWebp ? 255 : -1);
        const Bytes file = support::MakeTcg(px, c.width, c.height, c.compression, c.split);
        if (c.compression == support::kTcgRaw) {
            // A raw file is the header followed by the pixels as they are: 4 * 2 pixels of 4 bytes
            // make 32.
            EXPECT_EQ(file.size(), 56u + 32u);
        }
        support::TestRecord rec;
        ASSERT_EQ(DecodeTcg(file, rec.cg, "a.tcg"), 0);
        EXPECT_EQ(rec.cg.mWidth, c.width);
        EXPECT_EQ(rec.cg.mHeight, c.height);
        EXPECT_EQ(rec.cg.mAlpha, 1);
        EXPECT_EQ(rec.Pixels(), px);
        EXPECT_TRUE(plat::RecordedBoxes().empty());
    }
}

TEST_P(DecodeTcgTest, DamagedFilesAreRefusedAlike) {
    const Bytes px = support::PatternPixels(16, 12);
    const Bytes raw = support::MakeTcg(px, 16, 12, support::kTcgRaw);
    const Bytes zlib = support::MakeTcg(px, 16, 12, support::kTcgZlib);
    const Bytes snappy = support::MakeTcg(px, 16, 12, support::kTcgSnappy);
    const Bytes webp = support::MakeTcg(support::PatternPixels(16, 12, 255), 16, 12, support::kTcgWebp);
    auto patched = [](Bytes file, size_t at, int32_t value) {
        support::PatchTcgField(file, at, value);
        return file;
    };
    // Part 1 holds fewer rows than its header says: part 2 would land short.
    Bytes shortPart1 = support::MakeTcg(px, 16, 12, support::kTcgZlib);
    {
        // The first file has all of its 4 rows in part 1, 4 * 64 = 256 bytes unpacked, while the
        // 16 by 12 header kept in shortPart1 promises 6 rows, 384 bytes. The second file supplies
        // rows 6 to 11 for part 2.
        const Bytes half = support::MakeTcg(Bytes(px.begin(), px.begin() + 16 * 4 * 4), 16, 4, support::kTcgZlib, 4);
        const Bytes tail = support::MakeTcg(Bytes(px.begin() + 16 * 4 * 6, px.end()), 16, 6, support::kTcgZlib, 0);
        const int32_t p1 = support::TcgField(half, support::kTcgPart1PackedAt);
        const int32_t p2 = support::TcgField(tail, support::kTcgPart2PackedAt);
        // Cutting back to the header keeps the image size and the unpacked lengths. The packed
        // sizes are then patched to match the streams appended below, so the file gets past the
        // size checks and fails in part 1 itself.
        shortPart1.resize(support::kTcgHeaderBytes);
        support::PatchTcgField(shortPart1, support::kTcgPart1PackedAt, p1);
        support::PatchTcgField(shortPart1, support::kTcgPart2PackedAt, p2);
        shortPart1.insert(shortPart1.end(), half.begin() + 56, half.begin() + 56 + p1);
        shortPart1.insert(shortPart1.end(), tail.begin() + 56, tail.end());
    }
    // The recorded length at the start of the Snappy block of part 2.
    Bytes snappyDamaged = snappy;
    // Snappy stores the unpacked length in groups of 7 bits, lowest first. For 6 rows of 64 bytes,
    // 384 is stored as 0x80 0x03; flipping 0x40 gives 0xC0 0x03, which reads as 448 and no longer
    // agrees with the header.
    snappyDamaged[support::kTcgHeaderBytes + static_cast<size_t>(support::TcgField(snappy, support::kTcgPart1PackedAt))] ^=
        0x40;
    Bytes wrongWebpWidth = support::MakeTcg(support::PatternPixels(16, 12, 255), 16, 12, support::kTcgWebp);
    // The header now says 15 while the WebP parts are still 16 wide, so each is well formed and
    // the fault lies in their disagreement.
    support::PatchTcgField(wrongWebpWidth, support::kTcgWidthAt, 15);
    const std::string webpMissing = reinterpret_cast<const char*>(u8"WebP の読込に対応していません。");
    // A refusal shows in one of two ways: the two image size cases set a numbered error, the
    // others leave it at 0 and show a box. The box text is compared just where the number is 0.
    struct Case {
        const char* name;
        Bytes file;
        int32_t error;    // numbered error, or 0
        std::string box;  // message box, or empty
    } cases[] = {
        {"bad magic", patched(raw, 0, 0x00474358), 0, "File Check Error."},
        {"shorter than a header", Bytes(raw.begin(), raw.begin() + 20), 0, "File Check Error."},
        {"8193 wide", patched(raw, support::kTcgWidthAt, 8193), 100091, ""},
        {"negative height", patched(raw, support::kTcgHeightAt, -2), 100091, ""},
        {"parts beyond the file", Bytes(raw.begin(), raw.end() - 1), 0, "File Check Error."},
        {"negative packed size", patched(zlib, support::kTcgPart2PackedAt, -5), 0, "File Check Error."},
        {"parts larger than the image", patched(raw, support::kTcgPart2UnpackedAt, 16 * 6 * 4 + 4), 0,
         "File Check Error."},
        {"raw packed and unpacked differ", patched(raw, support::kTcgPart1PackedAt, 16 * 6 * 4 - 4), 0,
         "File Check Error."},
        {"zlib part 1 damaged", DamagePart(zlib, 1), 0, "Uncompress Status Error 1."},
        {"zlib part 2 damaged", DamagePart(zlib, 2), 0, "Uncompress Status Error 2."},
        {"Snappy part 2 damaged", snappyDamaged, 0, "Uncompress Status Error 2."},
        {"short part 1", shortPart1, 0, "Uncompress Status Error 1."},
        {"WebP part of another width", wrongWebpWidth, 0, "File Check Error."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case reported; a leftover 100091 would fail the next case that
        // expects 0.
        support::ResetReports();
        support::TestRecord rec;
        const int result = DecodeTcg(c.file, rec.cg, "bad.tcg");
        EXPECT_EQ(result, -1);
        EXPECT_EQ(LastErrorCode(), c.error);
        if (c.error == 0) {
            EXPECT_EQ(LastBox(), c.box);
        }
    }
    // A WebP TCG without the WebP library.
    g_webpAvailable = 0;
    // The file itself is valid, so the refusal comes from the cleared library flag. TearDown loads
    // the library again.
    support::ResetReports();
    support::TestRecord rec;
    EXPECT_EQ(DecodeTcg(webp, rec.cg, "a.tcg"), -1);
    EXPECT_EQ(LastBox(), webpMissing);
}

TEST_P(DecodeTcgTest, UnknownCompressionGivesAnEmptyImage) {
    // Compression 5 is not treated as an error: the size is taken from the header and the 6 * 4 *
    // 4 = 96 pixel bytes are zero.
    const Bytes file = support::MakeTcg(support::PatternPixels(6, 4), 6, 4, 5);
    support::TestRecord rec;
    ASSERT_EQ(DecodeTcg(file, rec.cg, "a.tcg"), 0);
    EXPECT_EQ(rec.cg.mWidth, 6);
    EXPECT_EQ(rec.cg.mHeight, 4);
    EXPECT_EQ(rec.Pixels(), Bytes(6 * 4 * 4, 0));
}

INSTANTIATE_TEST_SUITE_P(Workers, DecodeTcgTest, ::testing::Values(1, 8),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 1 ? std::string("OneWorker") : std::string("FourWorkers");
                         });

TEST(DecodeTcgPosting, DecodeThreadAndComposingThreadShareThePool) {
    // A decode on the workers while another thread posts its own jobs: the
    // pool serves one poster at a time, so both get their own results.
    g_minWorkers = 1;
    g_maxWorkers = 4;
    ComputeWorkerCount(8);
    ASSERT_EQ(StartWorkerThreads(), 0);
    ASSERT_EQ(StartDecodeThread(), 0);
    constexpr int32_t kCountJob = 9001;
    // Static because the handler lambda captures nothing and could not reach an ordinary local.
    static std::atomic<int> counted{0};
    SetWorkerJobHandler(kCountJob, [](WorkerJob& job) { counted += JobInt(job, 0); });
    const Bytes px = support::PatternPixels(64, 48);
    const Bytes file = support::MakeTcg(px, 64, 48, support::kTcgZlib);
    std::atomic<bool> stop{false};
    // Keeps the pool busy with rounds of four jobs, each adding 1 to the count, until stop is set.
    std::thread poster([&] {
        while (!stop) PostWorkerJobs(4, [](int, WorkerJob& job) {
            job.mCode = kCountJob;
            SetJobInt(job, 0, 1);
        });
    });
    for (int i = 0; i < 10; ++i) {
        support::TestRecord rec;
        // The decode thread does this work, so its jobs compete with the poster's for the pool. It
        // gets a malloc copy, which leaves the original bytes for the next round.
        ASSERT_EQ(RequestImageDecodeBytes("a.tcg", support::MallocCopy(file), file.size(), &rec.cg, kImageTcg), 0);
        ASSERT_EQ(rec.Pixels(), px) << i;
    }
    stop = true;
    poster.join();
    // A lost job, or one run twice, would put the total off a multiple of four. It is read after
    // the join, when no round is in progress.
    EXPECT_EQ(counted.load() % 4, 0);
    // The users of the pool go first: the poster has been joined, the decode thread stops next,
    // and then the workers both relied on.
    StopDecodeThread();
    StopWorkerThreads();
    ComputeWorkerCount(1);
}
