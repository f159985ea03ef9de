// ApplyFilter: the filter table by code, where the result goes, and the
// settings copy of the rectangle copy with properties.
#include <cstdlib>
#include <cstring>

#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "layer/dirty_rect.h"
#include "layer/filters.h"
#include "layer/layer_buffer.h"
#include "layer/transforms.h"
#include "layer/layer_hooks.h"

namespace {

CGRecord* RecordOf(const ObjectNode* node) { return node ? static_cast<CGRecord*>(node->mPayload) : nullptr; }

// One filter code: a rectangle filter writes a new w' x h' image, a
// whole-image filter works in the image itself (or a whole copy of it).
struct FilterEntry {
    int32_t mCode;
    RectFilterFn mRect;
    WholeFilterFn mWhole;
};

constexpr FilterEntry kFilters[] = {
    {kFilterBrightness, FilterBrightness, nullptr},
    {kFilterWeightedBlur, FilterWeightedBlur, nullptr},
    {kFilterBoxBlurH, FilterBoxBlurH, nullptr},
    {kFilterBoxBlurV, FilterBoxBlurV, nullptr},
    {kFilterBoxBlur2D, FilterBoxBlur2D, nullptr},
    {kFilterSoftShadow, FilterSoftShadow, nullptr},
    {kFilterBoxShadow, FilterBoxShadow, nullptr},
    {kFilterCopyWithProperties, FilterRectCopy, nullptr},
    {kFilterRectCopy, FilterRectCopy, nullptr},
    {kFilterScatter, FilterScatter, nullptr},
    {kFilterMirror, FilterMirror, nullptr},
    {kFilterTone, FilterTone, nullptr},
    {kFilterThreshold, nullptr, FilterThreshold},
    {kFilterMosaic, FilterMosaic, nullptr},
    {kFilterWaveH, FilterWave, nullptr},
    {kFilterWaveV, FilterWave, nullptr},
    {kFilterWaveHV, FilterWave, nullptr},
    {kFilterFill, nullptr, FilterFill},
    {25, nullptr, FilterFill},
    {26, nullptr, FilterFill},
    {kFilterAlphaRamp, nullptr, FilterAlphaRamp},
    {kFilterNegative, FilterNegative, nullptr},
    {kFilterSaturation, FilterSaturation, nullptr},
    {kFilterFlip, FilterFlip, nullptr},
    {kFilterSepia, FilterSepia, nullptr},
    {kFilterSwirl, FilterSwirl, nullptr},
};

const FilterEntry* FindFilter(int32_t code) {
    for (const FilterEntry& e : kFilters)
        if (e.mCode == code) return &e;
    return nullptr;
}

// The hosted animation player moves with the pixels of a rectangle copy: a
// player the target hosts already is released first.
void HandOverEmotePlayer(CGRecord* source, CGRecord* target) {
    if (source == target || source->mTexState != 2 || !source->mEmote) return;
    if (target->mTexState == 2 && target->mEmote && g_releaseEmotePlayer) g_releaseEmotePlayer(target);
    target->mTexState = 2;
    target->mEmote = source->mEmote;
    if (g_moveEmoteHost) g_moveEmoteHost(source, target);
    source->mTexState = 1;
    source->mEmote = nullptr;
}

// The new image of a rectangle filter, or null after the filter's own report.
uint8_t* RunRectFilter(const FilterEntry& e, const CGRecord* src, const FilterArea& area, const FilterValues& v) {
    uint8_t* image = NewClearedImage(area.Width(), area.Height());
    if (!image) return nullptr;
    if (!e.mRect(image, src->mImage, area, v)) {
        std::free(image);
        return nullptr;
    }
    return image;
}

}  // namespace

int ApplyFilter(int32_t code, ObjectNode* source, ObjectNode* target, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                int64_t a, int32_t b, uint8_t toTarget, uint8_t mode) {
    CGRecord* src = RecordOf(source);
    if (!src || !src->mImage) return 0;
    CGRecord* dst = toTarget ? RecordOf(target) : src;
    const FilterEntry* entry = FindFilter(code);
    // Rows are mWidth pixels long, whatever the buffer was made for.
    const FilterArea area{x0, y0, x1, y1, src->mWidth, src->mHeight};
    if (!dst || !entry || x0 < 0 || y0 < 0 || x0 > x1 || y0 > y1 || x1 >= area.mW || y1 >= area.mH) return 0;
    const FilterValues v{a, b, mode, src->mAlpha, code};

    if (entry->mWhole) {
        uint8_t* image = src->mImage;
        if (toTarget) {
            image = NewClearedImage(area.mW, area.mH);
            if (!image) return -1;
            std::memcpy(image, src->mImage, static_cast<size_t>(area.mW) * 4 * static_cast<size_t>(area.mH));
        } else {
            // Written in the image itself: the next composition tones it.
            DropToneCache(src);
        }
        const int alpha = entry->mWhole(image, area, v);
        if (toTarget) {
            ReplaceCGPixels(dst, image, area.mW, area.mH);
            dst->mAlpha = src->mAlpha;
        }
        if (alpha >= 0) dst->mAlpha = static_cast<uint8_t>(alpha);
        DirtyLayer(toTarget ? target : source);
        return 0;
    }

    uint8_t* image = RunRectFilter(*entry, src, area, v);
    if (!image) return -1;
    if (!toTarget) {
        DirtyLayer(source);
        ReplaceCGPixels(src, image, area.Width(), area.Height());
        DirtyLayer(source);
        return 0;
    }
    if (code == kFilterCopyWithProperties || code == kFilterRectCopy) HandOverEmotePlayer(src, dst);
    ReplaceCGPixels(dst, image, area.Width(), area.Height());
    DirtyLayer(target);
    if (code == kFilterCopyWithProperties) CopyLayerProperties(source, target);
    dst->mAlpha = src->mAlpha;
    return 0;
}

int CopyLayerProperties(ObjectNode* source, ObjectNode* target) {
    const CGRecord* s = RecordOf(source);
    CGRecord* t = RecordOf(target);
    if (!s || !t || s == t) return 0;
    t->mVisible = s->mVisible;
    t->mOpacity = s->mOpacity;
    t->mKey1 = s->mKey1;
    t->mKey2 = s->mKey2;
    t->mX = s->mX;
    t->mY = s->mY;
    t->mProgress = s->mProgress;
    t->mVague = s->mVague;
    t->mBlend = s->mBlend;
    t->mAlpha = s->mAlpha;
    std::memcpy(t->mRulePath, s->mRulePath, sizeof t->mRulePath);
    std::memcpy(t->mSubPath, s->mSubPath, sizeof t->mSubPath);
    t->mX100 = s->mX100;
    t->mY100 = s->mY100;
    t->mScaleX = s->mScaleX;
    t->mScaleY = s->mScaleY;
    t->mPivotX = s->mPivotX;
    t->mPivotY = s->mPivotY;
    t->mEmoteX = s->mEmoteX;
    t->mEmoteY = s->mEmoteY;
    t->mSpareValue = s->mSpareValue;
    t->mRotX = s->mRotX;
    t->mRotY = s->mRotY;
    t->mRotZ = s->mRotZ;
    t->mSpareSaturation = s->mSpareSaturation;
    t->mSpareTone = s->mSpareTone;
    t->mSpareFlag = s->mSpareFlag;
    t->mFade = s->mFade;
    // The target no longer animates a GIF; its frames go now.
    if (t->mGifFrames) {
        if (g_freeGifFrames) g_freeGifFrames(t->mGifFrames);
        t->mGifFrames = nullptr;
    }
    return 0;
}
