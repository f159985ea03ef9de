// The Theora movie playing into a layer: one at a time, decoded by the movie
// module (platform/codecs/theora_codec.h) from the whole file in memory, its
// frame due at 30 frames a second copied into the layer by the frame step.
#pragma once
#include <cstdint>

#include "platform/codecs/theora_codec.h"

struct ObjectNode;

// The movie module's entries the player calls, bound when a movie opens; a
// null entry is never called.
struct TheoraProcs {
    bool loaded;
    plat::TheoraMovie* (*theoralib_m_create)();
    void (*theoralib_m_free)(plat::TheoraMovie* movie);
    int32_t (*theoralib_m_load)(plat::TheoraMovie* movie, const uint8_t* data, plat::TheoraReadCallback read,
                                plat::TheoraSizeCallback size, uint8_t* frameBuffer, plat::TheoraRowCallback rows,
                                plat::TheoraResizeCallback resize, void* context);
    int32_t (*theoralib_m_decodeframe)(plat::TheoraMovie* movie, int32_t frame);
    void (*theoralib_m_setvrevers)(plat::TheoraMovie* movie, int32_t reverse);
    int32_t (*theoralib_m_totalframe)(plat::TheoraMovie* movie);
    plat::TheoraSound* (*theoralib_w_create)();
    void (*theoralib_w_free)(plat::TheoraSound* sound);
    int32_t (*theoralib_w_load)(plat::TheoraSound* sound, const uint8_t* data, plat::TheoraReadCallback read,
                                plat::TheoraSizeCallback size);
    int64_t (*theoralib_w_nowsample)(plat::TheoraSound* sound);
};
extern TheoraProcs g_theoraProcs;

// Fills the table; false when the module cannot be had. Replaceable by tests.
using TheoraBinder = bool (*)(TheoraProcs& procs);
extern TheoraBinder g_bindTheora;
void ResetTheoraBinder();

extern plat::TheoraMovie* g_theoraMovie;
extern plat::TheoraSound* g_theoraSound;
extern uint8_t* g_theoraData;  // the movie file, read whole
extern int64_t g_theoraDataSize;
extern uint8_t* g_theoraFrameBuffer;  // OGV_SX x OGV_SY pixels of B,G,R,A
extern uint8_t** g_theoraRows;        // OGV_SY row pointers into it, top row first
extern int32_t OGV_SX, OGV_SY;
extern uint8_t g_theoraPlaying;
extern ObjectNode* g_theoraLayer;
extern uint32_t g_theoraStartTime;
extern int32_t g_theoraFrame;  // frame now due
extern int32_t g_theoraFrameCount;

// Nonzero when the module is bound. A module bound before is let go first,
// with any decoder still made by it.
int LoadTheoraLibrary();
void FreeTheoraLibrary();

// 0, or -1 (the size is refused or cannot be had: the old buffer stays).
int AllocTheoraFrameBuffer(int32_t width, int32_t height);
// 0, or -1 with nothing left open.
int OpenTheoraMovie(const char* path);
int CloseTheoraMovie();
// Copies the frame due into the layer when the module gives a new picture.
void ShowTheoraFrame(ObjectNode* node);
// Closes the movie, forgets its layer and clears the playing flag.
void StopTheoraMovie();
// The layer code's hook: a freed layer that shows the movie stops it.
void ForgetTheoraLayer(ObjectNode* node, struct CGRecord* record);

// The module's callbacks over g_theoraData.
int64_t TheoraReadCallback(const uint8_t* data, uint8_t* destination, int64_t offset, int64_t count);
int64_t TheoraSizeCallback();
uint8_t* TheoraRowCallback(void* context, int32_t row);
int32_t TheoraResizeCallback(void* context, int32_t width, int32_t height);
