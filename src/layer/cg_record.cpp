#include "layer/cg_record.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/engine_state.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "core/types/object_node.h"
#include "core/utilities.h"
#include "layer/dirty_rect.h"
#include "layer/layer_buffer.h"
#include "layer/layer_hooks.h"
#include "resource/decode_thread.h"
#include "resource/file_read_lock.h"
#include "resource/file_read_thread.h"
#include "resource/image_buffer.h"
#include "resource/preload_cache.h"
#include "resource/resource_file.h"

DecodeLayerImageHook g_decodeLayerImage = RequestImageDecode;
CopyPreloadedImageHook g_copyPreloadedImage = CopyPreloadedImage;
LocateLayerImageHook g_locateLayerImage = LocateLayerImage;

int LocateLayerImage(ResourceFile& file, std::string& path, const char* name) {
    return LocateResourceByBaseName(file, path, name, LOOKUP_IMAGE);
}

namespace {

CGRecord* RecordOf(const ObjectNode* node) { return node ? static_cast<CGRecord*>(node->mPayload) : nullptr; }

void StampLoad() { StampLoadTime(); }

// Everything outside the tree that may still name this node or its record.
void ForgetLayerReferences(ObjectNode* node) {
    CGRecord* cg = RecordOf(node);
    // Windows are asked even when the flag is clear: two windows may show one
    // set, and switching one of them clears the flag of a set still shown.
    if (cg) cg->mWindowSet = 0;
    if (g_forgetWindowLayerSet) g_forgetWindowLayerSet(node);
    if (g_forgetDragLayer) g_forgetDragLayer(node, cg);
    if (g_forgetMovieLayer) g_forgetMovieLayer(node, cg);
    if (g_readbackLayer == node) g_readbackLayer = nullptr;
}

void FreeRecord(CGRecord* cg) {
    if (g_releaseCgTextures) g_releaseCgTextures(cg);
    FreeCGPixels(cg);
    FreeCGFrameSet(cg);
    if (cg->mGifFrames) {
        if (g_freeGifFrames) g_freeGifFrames(cg->mGifFrames);
        cg->mGifFrames = nullptr;
    }
    if (g_emoteAvailable) {
        if (g_releaseEmotePlayer) g_releaseEmotePlayer(cg);
        g_gpuRedraw = 1;
    }
    cg->mEmote = nullptr;
    cg->mTexState = 0;
    FreeBlock(cg);
}

// The node loses its hold on its record; the last holder frees it.
void ReleaseNodeRecord(ObjectNode* node) {
    CGRecord* cg = RecordOf(node);
    if (!cg) return;
    // A count already at 0 or below means the record is not ours to free.
    if (cg->mRefCount <= 0) return;
    node->mPayload = nullptr;
    if (--cg->mRefCount == 0) FreeRecord(cg);
}

}  // namespace

bool IsLayerImageType(int32_t type) {
    switch (type) {
        case kFileBmp:
        case kFilePng:
        case kFileJpg:
        case kFileGif:
        case kFilePsd:
        case kFileTcg:
        case kFilePsb:
        case kFileWebp:
            return true;
        default:
            return false;
    }
}

CGRecord* CreateBlankCG(const char* path, int64_t width, int64_t height, int64_t priority, ObjectNode** nodeOut) {
    if (nodeOut) *nodeOut = nullptr;
    ObjectNode* node = CreateNode(g_layerRoot, path, 1, priority);
    if (!node) return nullptr;
    CGRecord* cg = CreateNodeCG(node);
    if (!cg || !ReallocCGBuffer(cg->mImage, width, height)) {
        FreeLayerNode(node);
        return nullptr;
    }
    cg->mPixels = cg->mImage;
    cg->mWidth = cg->mBufWidth = static_cast<int32_t>(width);
    cg->mHeight = cg->mBufHeight = static_cast<int32_t>(height);
    ClearCGPixels(cg->mImage, cg->mWidth, cg->mHeight);
    cg->mDirty = 1;
    cg->mFullRedraw = 1;
    cg->mDirtyRect = Rect64{0, 0, width - 1, height - 1};
    PropagateDirtyRect(node);
    if (nodeOut) *nodeOut = node;
    return cg;
}

int MakeEmptyCGImage(CGRecord* record) {
    if (!record) return -1;
    record->mBusy = 0;
    record->mAlpha = 0;
    record->mWidth = record->mHeight = record->mBufWidth = record->mBufHeight = 1;
    if (!ReallocCGBuffer(record->mImage, 1, 1)) {
        record->mPixels = record->mImage;
        return -1;
    }
    record->mPixels = record->mImage;
    // A pixel with alpha 0 takes the transparent key colour, as after any decode.
    std::memset(record->mImage, 0, 4);
    ApplyTransparentKeyColor(*record);
    DropToneCache(record);
    StampLoad();
    return 0;
}

namespace {

// Reads the located file by its source, under the file-read lock. 0 or negative.
int ReadBySource(ResourceFile& file, const std::string& path, CGRecord* record) {
    FileReadLockGuard lock;
    switch (file.mSource) {
        case kSourceLoose: return RequestLooseFileRead(file, path);
        case kSourcePack: return RequestPackEntryRead(file, path);
        case kSourceRegistered: return CopyRegisteredFile(file, path);
        case kSourcePreload: return g_copyPreloadedImage ? g_copyPreloadedImage(file, record, path.c_str()) : -1;
        default: return -1;
    }
}

}  // namespace

int LoadCGImageFile(CGRecord* record, const char* name, const char* commandName) {
    if (!record || !name) return -1;
    ResourceFile file;
    std::string path;
    int found = g_locateLayerImage ? g_locateLayerImage(file, path, name) : LocateLayerImage(file, path, name);
    if (found < 0) return -1;
    if (found > 0) {
        // Not an error: the layer gets the empty image. The user still learns why.
        std::string tried;
        for (const std::string& candidate : BaseNameCandidates(name, LOOKUP_IMAGE)) tried += (tried.empty() ? "" : ", ") + candidate;
        WarnUser(std::string("image \"") + name + "\" not found (tried " + tried + "); the layer stays empty");
        return MakeEmptyCGImage(record);
    }
    record->mAlpha = 0;
    if (!IsLayerImageType(file.mType)) {
        ReportError(100030, 1, commandName ? commandName : "", name);
        return -1;
    }
    if (ReadBySource(file, path, record) != 0) {
        ReleaseResourceData(file);
        return 1;
    }
    if (file.mSource != kSourcePreload) {
        int decoded = g_decodeLayerImage ? g_decodeLayerImage(path.c_str(), &file, record, file.mType) : -1;
        ReleaseResourceData(file);
        if (decoded != 0) return 1;
    }
    // A decoder that gave no pixels leaves an image nothing may read past.
    if (!record->mImage) record->mWidth = record->mHeight = 1;
    record->mBufWidth = record->mWidth;
    record->mBufHeight = record->mHeight;
    DropToneCache(record);
    StampLoad();
    return 0;
}

int LoadCGImage(CGRecord* record, const char* name, const char* commandName) {
    if (!name || name[0] == 0) return MakeEmptyCGImage(record);
    return LoadCGImageFile(record, name, commandName);
}

void FreeCGFrameSet(CGRecord* record) {
    if (!record || !record->mJpegFrames) return;
    if (g_freeJpegFrames) g_freeJpegFrames(record->mJpegFrames);
    record->mJpegFrames = nullptr;
}

void ReleaseLayerPayload(ObjectNode* node) {
    if (!node) return;
    ForgetLayerReferences(node);
    ReleaseNodeRecord(node);
}

void FreeLayerNode(ObjectNode* node) {
    if (!node) return;
    // Children would be left with a freed parent; free them first.
    FreeLayerChildren(node);
    ForgetLayerReferences(node);
    if (ObjectNode* parent = node->mParent) {
        RemoveChildFromList(parent, node);
        RemoveChildHashed(parent, node);
        node->mParent = nullptr;
    }
    ReleaseNodeRecord(node);
    DestroyNodeStorage(node);
}

void FreeLayerChildren(ObjectNode* node) {
    if (!node) return;
    while (ObjectNode* child = node->mFirstChild) {
        child->mParent = node;  // so that it always leaves this list
        FreeLayerNode(child);
    }
}

void DeleteLayerTree(ObjectNode* node) {
    FreeLayerChildren(node);
    FreeLayerNode(node);
}

void InstallLayerRecordHooks() { g_releaseLayerPayload = ReleaseLayerPayload; }

namespace {
// Installed before start-up, so that the tree frees layer records from the
// first node on.
const bool kHooksInstalled = (InstallLayerRecordHooks(), true);
}  // namespace
