// The GPU layer path: the device and its fixed objects, texture tiles of
// layer records, drawing of window 0's layer tree into a render target, the
// frame with device loss and read-back into a layer.
//
// The path is on only while g_gpuLayers is set, which only the
// animation-player driver's start-up does; everything here runs on the
// thread that runs frames.
#pragma once
#include <cstdint>

#include "platform/gpu.h"

struct CGRecord;
struct ObjectNode;

// The vertex of all layer drawing: 84 bytes, pre-transformed.
struct LayerVertex {
    float x, y, z, rhw;
    uint32_t colour;
    float u, v;
    float mMoreCoords[7][2];  // texture coordinate sets 1-7, unused
};
static_assert(sizeof(LayerVertex) == 84);

// --- device objects (each cleared when released) ---------------------------------
extern plat::GpuInstance* g_lpD3D;
extern plat::GpuDevice* g_lpD3DDevice;
extern plat::GpuSurface* g_lpBackBuffer;
extern plat::GpuSurface* g_readbackSurface;
extern plat::GpuTexture* g_renderTexture;
extern plat::GpuSurface* g_renderSurface;
extern plat::GpuTexture* g_captureTexture;
extern plat::GpuSurface* g_captureSurface;
extern plat::GpuTexture* g_whiteTexture;
extern plat::GpuTexture* g_blackTexture;
extern plat::GpuVertexDecl* g_layerVertexDecl;
extern plat::GpuEffect* g_lpEffect;
extern uint32_t g_effectTechnique;
extern int32_t g_deviceWidth, g_deviceHeight;
// Tile-size limits from the device (256 until its capabilities are read).
extern int32_t g_maxTextureWidth, g_maxTextureHeight;
// The sizes changed while the path is on: the next frame rebuilds the device.
extern uint8_t g_deviceResetRequest;

// --- what the path needs from the animation players (installed by them) -----------
struct GpuEmoteHooks {
    void (*ResetEmoteTransforms)();
    // 0 when a driver exists, 1 when none could be made.
    int (*InitEmoteDriver)(plat::GpuDevice* device);
    void (*ReleaseEmotePlayers)();
    void (*SetEmotePlayerCoord)(CGRecord* record, float x, float y);
    void (*SetEmotePlayerScale)(CGRecord* record, float scale);
    void (*SetEmotePlayerRotation)(CGRecord* record, float radians);
    void (*SetEmoteTransforms)(float width, float height, float xShift, float yShift, float zDegrees);
    // The milliseconds the record's player has still to be advanced by (its
    // table slot's pending time), which become 0; 0 when it has no slot.
    float (*TakeEmotePendingMs)(CGRecord* record);
    void (*AdvanceEmotePlayer)(CGRecord* record, float milliseconds);
    void (*DrawEmotePlayer)(CGRecord* record);
};
// Every entry does nothing (or answers 0) until the players install theirs.
extern GpuEmoteHooks g_gpuEmoteHooks;

// --- the device ----------------------------------------------------------------------
// 0 ready; 1 fall back to CPU drawing; -1 fatal.
int InitDirect3D();
int CreateDirect3DDevice();
void FillPresentParameters(plat::GpuPresentParams& params);
int CreateDeviceWithFallback(uint32_t adapter);
int CheckDeviceCaps();
int SetDeviceStates();
// An in-memory 32-bit BMP file of w x h pixels of one colour (0: all zero).
uint8_t* BuildSolidBmp(int32_t width, int32_t height, uint32_t colour, uint32_t* outSize);
int CreateLayerVertexDecl();
int CreateEffect();
void ReleaseDirect3D();
void ReleaseLayerTextures();
void ClearRenderTarget();
void TraceAdapterModes(uint32_t adapter);
// The CPU drawing the path falls back to: the settings it changes.
void FallBackToCpuDrawing();

// --- texture tiles ---------------------------------------------------------------------
int UploadCgTextures(CGRecord* record, int mode, int maxWidth, int maxHeight);
int CreateCgTextureTiles(int refill);
void ReleaseCgTextures(CGRecord* record);
// The upload parameters: one set, valid during one upload.
struct TextureUploadParams {
    int32_t mSourceWidth, mSourceHeight;
    int64_t mPivotX, mPivotY;  // hundredths of a pixel
    int32_t mMaxWidth, mMaxHeight;
    CGRecord* mPixels;  // gives the pixels
    CGRecord* mOwner;   // owns the tiles
};
extern TextureUploadParams g_uploadParams;

// --- drawing -----------------------------------------------------------------------------
int DrawLayerTreeGpu(ObjectNode* group);
int DrawImageLayerGpu(CGRecord* record, CGRecord* rule, CGRecord* second, int mode);
void BuildLayerVertex(LayerVertex& vertex, float x, float y, float u, float v, uint32_t colour);
void TranslateQuad(LayerVertex (&quad)[4], float dx, float dy, float dz);
void EndEffect();

// --- the frame ------------------------------------------------------------------------------
int DrawFrameGpu();
int RecreateDevice();
int ReuploadTreeTextures(ObjectNode* group, int mode);
int TransOffscreen(plat::GpuSurface* surface, uint8_t* pixels, int32_t width, int32_t height);
int PasteSprite(ObjectNode* source, ObjectNode* target);
int CaptureLayerToCg(ObjectNode* source, ObjectNode* target);
int EndCaptureScene();

// Installs the path's hooks into the layer code (uploads, tile release, the
// frame, the paste and capture operations).
void InstallGpuLayerHooks();

// Test support: the mode listing and the capability check run again on the
// next device (the tile limits back to 256 until then), and the layer code's
// GPU hooks back to none.
void ResetGpuOnceChecks();
void RemoveGpuLayerHooks();
