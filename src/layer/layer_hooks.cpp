/*
 * Holds the replaceable hooks and GPU state shared by the layer code. Except for g_freeGifFrames
 * the hooks start null, so RunCgCreate tests them before calling.
 */
#include "layer/layer_hooks.h"

#include "resource/image_gif.h"

ForgetWindowLayerSetHook g_forgetWindowLayerSet = nullptr;
ForgetLayerHook g_forgetDragLayer = nullptr;
ForgetLayerHook g_forgetMovieLayer = nullptr;
ReleaseRecordHook g_releaseCgTextures = nullptr;
ReleaseRecordHook g_releaseEmotePlayer = nullptr;
MoveEmoteHostHook g_moveEmoteHost = nullptr;
FreeGifFramesHook g_freeGifFrames = FreeGifFrames;
FreeJpegFramesHook g_freeJpegFrames = nullptr;
WindowScreenImageHook g_windowScreenImage = nullptr;
WindowRecordHook g_windowRecord = nullptr;

uint8_t g_gpuLayers = 0;
uint8_t g_gpuRedraw = 0;
uint8_t g_emoteAvailable = 0;
uint8_t g_renderToPresentTexture = 0;
ObjectNode* g_readbackLayer = nullptr;
// While null, a texture upload with g_gpuLayers set stops the command; a null g_drawFrameGpu is
// just skipped.
UploadCgTexturesHook g_uploadCgTextures = nullptr;
DrawFrameGpuHook g_drawFrameGpu = nullptr;
ComposeGroupImageHook g_composeGroupImage = nullptr;
