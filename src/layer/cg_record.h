// Life of layer records: blank group images, loading an image file into a
// record, and freeing layer nodes with everything that points at them.
// (The record constructors CreateNodeCG / ShareCGRecord are in core/object_tree.h.)
#pragma once
#include <cstdint>
#include <string>

#include "core/types/cg_record.h"
#include "core/types/resource_file.h"

struct ObjectNode;

// A group node at `path` with a transparent black w x h image, dirty as a
// whole and propagated upward. Null (after the report) when the node, the
// record or the buffer cannot be made; a half-made node is removed again.
// The new node is stored in *nodeOut when asked for.
CGRecord* CreateBlankCG(const char* path, int64_t width, int64_t height, int64_t priority,
                        ObjectNode** nodeOut = nullptr);

// True for the file type codes a layer can show (BMP, PNG, JPEG, GIF, PSD,
// TCG, PSB and WebP).
bool IsLayerImageType(int32_t type);

// The two steps of loading that belong to other parts of the program, as
// hooks their owners set: decoding file bytes into a record (the record then
// holds its new mImage with the old one freed or reused, mPixels, mWidth,
// mHeight and mAlpha; the file's bytes are freed; RequestImageDecode unless
// replaced), and copying a preloaded image into a record (set by the preload
// cache). Both return 0 on success; a null hook fails.
using DecodeLayerImageHook = int (*)(const char* path, ResourceFile* file, CGRecord* target, int32_t kind);
using CopyPreloadedImageHook = int (*)(ResourceFile& file, CGRecord* target, const char* path);
extern DecodeLayerImageHook g_decodeLayerImage;
extern CopyPreloadedImageHook g_copyPreloadedImage;
// Finds an image by the name a script gave (LocateResourceByBaseName in image
// mode unless replaced): 0 found, 1 no source holds it, -1 error.
using LocateLayerImageHook = int (*)(ResourceFile& file, std::string& path, const char* name);
extern LocateLayerImageHook g_locateLayerImage;
int LocateLayerImage(ResourceFile& file, std::string& path, const char* name);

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
