// The TCG decoder over arbitrary bytes, on the decode thread's own path and
// on two workers by turns (the first byte picks): a header that does not
// match its data is refused before anything is copied.
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/engine_globals.h"
#include "pixel/worker_pool.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/video.h"
#include "resource/image_buffer.h"
#include "resource/image_decoders.h"
#include "support/image_makers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const bool webp = LoadWebpDll() == 0;
    (void)webp;
    // Without started workers the two jobs run on this thread, one after the other.
    g_workerCount = (data[0] & 1) ? 2 : 1;
    support::TestRecord rec;
    if (DecodeTcg(std::span<const uint8_t>(data + 1, size - 1), rec.cg, "fuzz.tcg") == 0) {
        ApplyTransparentKeyColor(rec.cg);
    }
    g_quitFlag.store(0);
    plat::ClearRecordedBoxes();
    return 0;
}
