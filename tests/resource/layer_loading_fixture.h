// The layer tree with both loader threads running, as command 1 needs them to
// load images: the set-up and tear-down that the layer-loading tests share.
#pragma once
#include <gtest/gtest.h>

#include "core/object_tree.h"
#include "layer/cg_record.h"
#include "layer/layer_hooks.h"
#include "resource/decode_thread.h"
#include "resource/file_read_thread.h"
#include "resource/image_decoders.h"

// Call with ASSERT_NO_FATAL_FAILURE from a fixture's SetUp.
inline void StartLayerLoading() {
    InstallLayerRecordHooks();
    ASSERT_TRUE(CreateObjectRoots(64, 48));
    g_decodeLayerImage = RequestLayerImageDecode;
    LoadWebpDll();
    ASSERT_EQ(StartFileReadThread(), 0);
    ASSERT_EQ(StartDecodeThread(), 0);
}

inline void StopLayerLoading() {
    StopDecodeThread();
    g_decodeLayerImage = nullptr;
    DestroyObjectRoots();
}
