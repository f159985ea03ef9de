// What the layer code needs from subsystems above it (windows, the GPU path,
// movies) and from image attachments it only holds. Each hook
// is set at start-up by its owner; a null hook does nothing.
#pragma once
#include <cstdint>

struct ObjectNode;
struct CGRecord;
struct GifFrameTable;
struct JpegFrameSet;
struct WindowRecord;

// --- references to a layer that die with it ----------------------------------
// Every window whose shown layer set is `node` forgets it.
using ForgetWindowLayerSetHook = void (*)(ObjectNode* node);
extern ForgetWindowLayerSetHook g_forgetWindowLayerSet;
// Drag layer and movie layer: forget `node` (and its record) when they hold it.
using ForgetLayerHook = void (*)(ObjectNode* node, CGRecord* record);
extern ForgetLayerHook g_forgetDragLayer;
extern ForgetLayerHook g_forgetMovieLayer;

// --- attachments released with the record ---------------------------------------
using ReleaseRecordHook = void (*)(CGRecord* record);
extern ReleaseRecordHook g_releaseCgTextures;   // texture tiles of the GPU path
extern ReleaseRecordHook g_releaseEmotePlayer;  // the hosted animation player
// The player table's entries that name `from` name `to` instead (a rectangle
// copy hands the hosted player over).
using MoveEmoteHostHook = void (*)(CGRecord* from, CGRecord* to);
extern MoveEmoteHostHook g_moveEmoteHost;
// The frame tables are freed with their data by their owners; without a hook
// the table is let go (it cannot be freed without knowing its layout).
using FreeGifFramesHook = void (*)(GifFrameTable* frames);
using FreeJpegFramesHook = void (*)(JpegFrameSet* frames);
extern FreeGifFramesHook g_freeGifFrames;
extern FreeJpegFramesHook g_freeJpegFrames;

// --- window screen images ---------------------------------------------------------
// The screen image of window `index` (0-3), or null.
using WindowScreenImageHook = CGRecord* (*)(int index);
extern WindowScreenImageHook g_windowScreenImage;

// --- GPU path state (off on this platform; kept so commands store and read it) ---
extern uint8_t g_gpuLayers;               // GPU drawing of layers is on
extern uint8_t g_gpuRedraw;               // the GPU frame must be drawn again
extern uint8_t g_emoteAvailable;          // the animation-player driver loaded
extern uint8_t g_renderToPresentTexture;  // frames go to the present texture
extern ObjectNode* g_readbackLayer;       // layer that receives the GPU frame; null = none
// GPU operations command 1 asks for; null hooks report failure (-1) or do nothing.
using UploadCgTexturesHook = int (*)(CGRecord* record, int mode, int maxWidth, int maxHeight);
extern UploadCgTexturesHook g_uploadCgTextures;
using DrawFrameGpuHook = int (*)();
extern DrawFrameGpuHook g_drawFrameGpu;
// Flattens a group's children into its own image (the compositor sets it).
using ComposeGroupImageHook = int (*)(ObjectNode* group);
extern ComposeGroupImageHook g_composeGroupImage;

// --- window records -------------------------------------------------------------
// The record of window `index` (0-3), or null (the window code sets it).
using WindowRecordHook = const WindowRecord* (*)(int index);
extern WindowRecordHook g_windowRecord;
