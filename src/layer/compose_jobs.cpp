// The blend jobs of composition (worker job codes 101-104): one row function
// per row of a band, chosen from the blend-mode dispatch tables.
#include <mutex>

#include "core/types/cg_record.h"
#include "core/types/worker_job.h"
#include "layer/compose.h"
#include "layer/layer_hooks.h"
#include "pixel/blend_modes.h"
#include "pixel/worker_pool.h"

namespace {

void RunBlendJob(WorkerJob& job) {
    const auto* target = JobPtr<CGRecord>(job, kBlendTarget);
    const auto* layer = JobPtr<const CGRecord>(job, kBlendLayer);
    const auto* rule = JobPtr<const uint8_t>(job, kBlendRulePixels);
    const int32_t width = JobInt(job, kBlendWidth);
    const int32_t srcX = JobInt(job, kBlendSrcX), srcY = JobInt(job, kBlendSrcY);
    const int32_t dstX = JobInt(job, kBlendDstX), dstY = JobInt(job, kBlendDstY);
    const auto* ruleRecord = JobPtr<const CGRecord>(job, kBlendRule);
    const size_t bytes = static_cast<size_t>(width) * 4;
    const int index = BlendRowIndex(layer->mBlend, layer->mOpacity);
    const int32_t opacity = BlendOpacity(layer->mOpacity);
    BlendRowFn plain = nullptr;
    BlendMaskRowFn mask = nullptr;
    switch (job.mCode) {
        case kJobBlendPlain: plain = g_blendRowPlain[index]; break;
        case kJobBlendAlpha: plain = g_blendRowAlpha[index]; break;
        case kJobBlendMask: mask = g_blendRowMask[index]; break;
        case kJobBlendMaskAlpha: mask = g_blendRowMaskAlpha[index & ~1]; break;
        default: return;
    }
    if ((mask && (!rule || !ruleRecord)) || (!plain && !mask)) return;
    for (int32_t r = JobInt(job, kBlendFirstRow); r < JobInt(job, kBlendEndRow); ++r) {
        uint8_t* dst = target->mPixels + (static_cast<size_t>(dstY + r) * target->mWidth + dstX) * 4;
        const uint8_t* src = layer->mPixels + (static_cast<size_t>(srcY + r) * layer->mWidth + srcX) * 4;
        if (plain) {
            plain(dst, src, opacity, bytes);
        } else {
            const uint8_t* ruleRow = rule + (static_cast<size_t>(srcY + r) * ruleRecord->mWidth + srcX) * 4;
            mask(dst, src, ruleRow, layer->mProgress, layer->mVague, bytes);
        }
    }
}

void FillBlendJob(WorkerJob& job, int32_t code, int32_t first, int32_t end, CGRecord* target,
                  const CGRecord* layer, const BlitRect& blit, const CGRecord* rule) {
    job.mCode = code;
    SetJobInt(job, kBlendFirstRow, first);
    SetJobInt(job, kBlendEndRow, end);
    SetJobInt(job, kBlendWidth, blit.mWidth);
    SetJobInt(job, kBlendSrcX, blit.mOffsetX);
    SetJobInt(job, kBlendSrcY, blit.mOffsetY);
    SetJobInt(job, kBlendDstX, blit.mDstX);
    SetJobInt(job, kBlendDstY, blit.mDstY);
    SetJobPtr(job, kBlendTarget, target);
    SetJobPtr(job, kBlendLayer, layer);
    SetJobPtr(job, kBlendRule, rule);
    SetJobPtr(job, kBlendRulePixels, rule ? rule->mPixels : nullptr);
}

}  // namespace

int64_t g_composeInlinePixels = 16384;

void PostBlendJobs(int32_t code, CGRecord* target, const CGRecord* layer, const BlitRect& blit,
                   const CGRecord* rule) {
    static std::once_flag installed;
    std::call_once(installed, InstallCompositor);
    const int32_t h = blit.mHeight;
    if (h <= 0 || blit.mWidth <= 0) return;
    if (!WorkerThreadsRunning() || static_cast<int64_t>(blit.mWidth) * h < g_composeInlinePixels) {
        WorkerJob job{};
        FillBlendJob(job, code, 0, h, target, layer, blit, rule);
        RunWorkerJob(job);
        return;
    }
    const int n = g_workerCount < 1 ? 1 : g_workerCount;
    PostWorkerJobs(n, [&](int i, WorkerJob& job) {
        FillBlendJob(job, code, WorkerBandStart(h, i, n), WorkerBandStart(h, i + 1, n), target, layer, blit, rule);
    });
}

void InstallCompositor() {
    for (int32_t code : {kJobBlendPlain, kJobBlendMask, kJobBlendAlpha, kJobBlendMaskAlpha}) {
        SetWorkerJobHandler(code, RunBlendJob);
    }
    g_composeGroupImage = ComposeGroupImage;
}

namespace {
// The blend jobs and the group-image hook are in place before start-up runs.
const bool kCompositorInstalled = (InstallCompositor(), true);
}  // namespace
