// The job record of one image worker: its index, the job code and the job's
// words. Codes: 11 nearest-neighbour scaling rows, 21 bilinear scaling rows,
// 41 supersampled resize rows, 100 bands of a composed frame (its blends
// 101-104 and clears, in order), 1000-1003
// one part of a two-part image (1000 + compression). Any other code does
// nothing but report idle.
//
// The words are numbered as the posters number them. A word is wide enough
// to carry an address, since several jobs pass buffers and records; numbers
// are stored and read as signed 32-bit values.
#pragma once
#include <cstdint>

constexpr int kWorkerJobWords = 23;

struct WorkerJob {
    int32_t mIndex;  // worker number, written once before the thread starts
    int32_t mCode;
    intptr_t mWords[kWorkerJobWords];
};

// Job codes.
constexpr int32_t kJobScaleNearest = 11;
constexpr int32_t kJobScaleBilinear = 21;
constexpr int32_t kJobResizeSupersample = 41;
constexpr int32_t kJobBlendBand = 100;
constexpr int32_t kJobBlendPlain = 101;
constexpr int32_t kJobBlendMask = 102;
constexpr int32_t kJobBlendAlpha = 103;
constexpr int32_t kJobBlendMaskAlpha = 104;
constexpr int32_t kJobDecodePartRaw = 1000;  // + compression: 1001 zlib, 1002 Snappy, 1003 WebP

// Words of the band job 100: the queued blends with their bands.
enum BandJobWord : int { kBandBatch };

inline int32_t JobInt(const WorkerJob& job, int word) { return static_cast<int32_t>(job.mWords[word]); }
inline void SetJobInt(WorkerJob& job, int word, int32_t value) { job.mWords[word] = value; }
template <class T>
inline T* JobPtr(const WorkerJob& job, int word) { return reinterpret_cast<T*>(job.mWords[word]); }
inline void SetJobPtr(WorkerJob& job, int word, const void* p) { job.mWords[word] = reinterpret_cast<intptr_t>(p); }
