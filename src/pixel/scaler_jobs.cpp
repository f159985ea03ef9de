// The scaler bands (job codes 11, 21 and 41) on the image workers: the band
// words in the order the scalers number them, and the runner hook the
// threaded scalers post through.
#include "pixel/scalers.h"
#include "pixel/worker_pool.h"

namespace {

// The two pointers follow the twelve integers in one numbering. FillScaleJob writes by these
// numbers and BandOf reads by them, so a new word has to be added in both.
enum ScaleWord : int {
    kFirstRow, kEndRow, kFirstColumn, kEndColumn, kX0, kY0, kX1, kY1,
    kSourceWidth, kSourceHeight, kDestWidth, kDestHeight, kDestPixels, kSourcePixels,
};

void FillScaleJob(WorkerJob& job, int code, const ScaleBand& b) {
    job.mCode = code;
    SetJobInt(job, kFirstRow, b.firstRow);
    SetJobInt(job, kEndRow, b.endRow);
    SetJobInt(job, kFirstColumn, b.firstColumn);
    SetJobInt(job, kEndColumn, b.endColumn);
    SetJobInt(job, kX0, b.x0);
    SetJobInt(job, kY0, b.y0);
    SetJobInt(job, kX1, b.x1);
    SetJobInt(job, kY1, b.y1);
    SetJobInt(job, kSourceWidth, b.sourceWidth);
    SetJobInt(job, kSourceHeight, b.sourceHeight);
    SetJobInt(job, kDestWidth, b.destinationWidth);
    SetJobInt(job, kDestHeight, b.destinationHeight);
    SetJobPtr(job, kDestPixels, b.destination);
    SetJobPtr(job, kSourcePixels, b.source);
}

// Rebuilds the band on the thread that runs the job. The coordinate maps are not among the words:
// the row functions read them from tables shared by all bands.
ScaleBand BandOf(const WorkerJob& job) {
    ScaleBand b{};
    b.firstRow = JobInt(job, kFirstRow);
    b.endRow = JobInt(job, kEndRow);
    b.firstColumn = JobInt(job, kFirstColumn);
    b.endColumn = JobInt(job, kEndColumn);
    b.x0 = JobInt(job, kX0);
    b.y0 = JobInt(job, kY0);
    b.x1 = JobInt(job, kX1);
    b.y1 = JobInt(job, kY1);
    b.sourceWidth = JobInt(job, kSourceWidth);
    b.sourceHeight = JobInt(job, kSourceHeight);
    b.destinationWidth = JobInt(job, kDestWidth);
    b.destinationHeight = JobInt(job, kDestHeight);
    b.destination = JobPtr<uint8_t>(job, kDestPixels);
    b.source = JobPtr<const uint8_t>(job, kSourcePixels);
    return b;
}

void RunNearestJob(WorkerJob& job) { RunScaleNearestRows(BandOf(job)); }
void RunBilinearJob(WorkerJob& job) { RunScaleBilinearRows(BandOf(job)); }
void RunSupersampledJob(WorkerJob& job) { RunResizeSupersampledRows(BandOf(job)); }

// Posts the bands, at most one per worker a round.
void PostScaleBands(int jobCode, const ScaleBand* bands, int count) {
    // PostWorkerJobs cuts its count down to g_workerCount, so a larger round would lose its last
    // bands. With 3 workers, 4 bands go out as rounds of 3 and 1, the second after the first is
    // done.
    const int perRound = g_workerCount < 1 ? 1 : g_workerCount;
    for (int first = 0; first < count; first += perRound) {
        const int n = count - first < perRound ? count - first : perRound;
        PostWorkerJobs(n, [&](int i, WorkerJob& job) { FillScaleJob(job, jobCode, bands[first + i]); });
    }
}

}  // namespace

void InstallScalerJobs() {
    SetWorkerJobHandler(kJobScaleNearest, RunNearestJob);
    SetWorkerJobHandler(kJobScaleBilinear, RunBilinearJob);
    SetWorkerJobHandler(kJobResizeSupersample, RunSupersampledJob);
    // The handlers go in first: RunWorkerJob silently skips a code without a handler, which would
    // leave the band's rows unwritten.
    g_scaleBandRunner = PostScaleBands;
    g_scaleBandCount = g_workerCount;
}

// The handlers stay in the table; with the hook gone, RunBands runs a scaling inline as one band.
void RemoveScalerJobs() {
    g_scaleBandRunner = nullptr;
    g_scaleBandCount = 1;
}
