// Life of layer records: blank group images, loading an image file into a
// record, and freeing layer nodes with everything that points at them.
// (The record constructors CreateNodeCG / ShareCGRecord are in core/object_tree.h.)
#pragma once
#include <cstdint>
#include <string>

#include "core/types/cg_record.h"

struct ObjectNode;

// A group node at `path` with a transparent black w x h image, dirty as a
// whole and propagated upward. Null (after the report) when the node, the
// record or the buffer cannot be made; a half-made node is removed again.
CGRecord* CreateBlankCG(const char* path, int64_t width, int64_t height, int64_t priority);

// Image type codes of located resources.
enum : int32_t {
    kImageTypeBmp = 1,
    kImageTypePng = 2,
    kImageTypeJpeg = 3,
    kImageTypeGif = 4,
    kImageTypePsd = 7,
    kImageTypeTcg = 8,
    kImageTypePsb = 9,
    kImageTypeWebp = 10,
};
bool IsLayerImageType(int32_t type);

// A layer image found by base name: its type code, its source (1 loose file,
// 2 pack entry, 3 handed over by the script compiler, 4 preload cache) and
// the path that was found.
struct LocatedLayerImage {
    int32_t mType = 0;
    int32_t mSource = 0;
    std::string mPath;
};
// The resource side of image loading. Locate: 0 found, 1 no source holds the
// name, -1 a failure it reported. Read: reads the located file by its source
// (under the file-read lock) and decodes it into the record, which then holds
// its new mImage (the old buffer freed or reused), mPixels, mWidth, mHeight
// and mAlpha; 0 ok, 1 read or decode failure.
using LocateLayerImageHook = int (*)(const char* name, LocatedLayerImage& out);
using ReadLayerImageHook = int (*)(CGRecord* record, const LocatedLayerImage& image);
extern LocateLayerImageHook g_locateLayerImage;
extern ReadLayerImageHook g_readLayerImage;

// Empty name: MakeEmptyCGImage; else LoadCGImageFile. `commandName` names the
// running command in reports.
int LoadCGImage(CGRecord* record, const char* name, const char* commandName);
// A 1 x 1 image of the transparent key colour; 0, or -1 without memory.
int MakeEmptyCGImage(CGRecord* record);
// 0 ok, 1 read or decode failure, -1 other failure (reported). A name that no
// source holds gives the empty image, not an error.
int LoadCGImageFile(CGRecord* record, const char* name, const char* commandName);

// Frees a layer node: windows, the drag, movie and read-back layers forget it,
// it leaves its parent's list and index, its record loses a holder (and is
// freed with the last), then its storage goes. Children are freed first.
void FreeLayerNode(ObjectNode* node);
// Frees every child of the node, depth first.
void FreeLayerChildren(ObjectNode* node);
// FreeLayerChildren, then FreeLayerNode of the node itself.
void DeleteLayerTree(ObjectNode* node);
// Frees the multi-frame JPEG set of the record and clears mJpegFrames.
void FreeCGFrameSet(CGRecord* record);

// The payload release of the layer tree (g_releaseLayerPayload): the node's
// references are forgotten and its record loses a holder; the node stays.
void ReleaseLayerPayload(ObjectNode* node);
// Installs the layer subsystem's hooks into the core (start-up and tests).
void InstallLayerRecordHooks();
