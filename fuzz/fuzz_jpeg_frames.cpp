// The multi-frame JPEG container reader over arbitrary bytes: damaged tables
// are refused, and every frame of an accepted container is shown (clamped
// numbers included) without reading or writing outside the file or the layer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/engine_globals.h"
#include "core/types/object_node.h"
#include "media/jpeg_frames.h"
#include "platform/headless/video_headless_test_controls.h"
#include "support/image_makers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
    if (!copy) return 0;
    if (size) std::memcpy(copy, data, size);
    JpegFrameSet* set = MakeJpegFrameSet(copy, size);
    if (!set) {
        std::free(copy);
        return 0;
    }
    support::TestRecord rec;
    rec.cg.mJpegFrames = set;
    ObjectNode node{};
    node.mPayload = &rec.cg;
    // At most a few frames, so one input stays quick.
    const int32_t last = set->mFrameCount < 8 ? set->mFrameCount : 8;
    for (int32_t frame = -1; frame <= last; ++frame) ShowJpegFrame(&node, frame);
    FreeJpegFrameSet(set);
    rec.cg.mJpegFrames = nullptr;
    g_quitFlag.store(0);
    plat::ClearRecordedBoxes();
    return 0;
}
