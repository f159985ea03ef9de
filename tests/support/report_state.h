// Clears what earlier reports left behind, so each case starts with no error
// shown, no quit requested and no recorded message box.
#pragma once

#include "core/engine_globals.h"
#include "core/errors.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/video.h"

namespace support {

inline void ResetReports() {
    g_quitFlag.store(0);
    ResetErrorStateForTests();
    plat::ClearRecordedBoxes();
}

}  // namespace support
