// Theora movies over libogg and libtheora, shaped like the engine's movie
// companion library: a video decoder that reads an Ogg file through its
// user's callbacks, reports the picture size through a resize callback and
// writes each picture as B,G,R,255 rows (BT.601, studio range) into the rows
// a row callback hands out; and an audio side that tells the sample position
// of the picture last decoded. Only the entry points the engine calls exist.
// A decoder and its data belong to one thread at a time.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plat {

struct TheoraMovie;
struct TheoraSound;

// Copies up to `count` bytes of the file at `offset` into destination; the
// bytes copied (0 at the end of the file).
using TheoraReadCallback = int64_t (*)(const uint8_t* data, uint8_t* destination, int64_t offset, int64_t count);
// The file's size in bytes.
using TheoraSizeCallback = int64_t (*)();
// Row `row` (0 to height - 1) of the user's frame buffer, at least width * 4
// bytes.
using TheoraRowCallback = uint8_t* (*)(void* context, int32_t row);
// The picture is width x height; negative when the user cannot take it.
using TheoraResizeCallback = int32_t (*)(void* context, int32_t width, int32_t height);

// Largest picture side the decoder hands to its user.
constexpr int32_t kTheoraMaxSide = 8192;

// True once the Theora decoder library is bound (on the first call, when a
// movie first opens); false when it cannot be.
bool TheoraDecoderAvailable();

// Null when out of memory or without the decoder library.
TheoraMovie* theoralib_m_create();
void theoralib_m_free(TheoraMovie* movie);
// 1: row 0 is the picture's top row (the default, 0, gives the bottom row first).
void theoralib_m_setvrevers(TheoraMovie* movie, int32_t reverse);
// Reads the headers of the file's first Theora stream, reports the picture
// size and finds the frame count. 1 when the movie can be decoded; 0 when the
// file holds no usable Theora stream or the resize callback refused the size
// (nothing is decoded then). frameBuffer is the user's; rows come from the
// row callback.
int32_t theoralib_m_load(TheoraMovie* movie, const uint8_t* data, TheoraReadCallback read, TheoraSizeCallback size,
                         uint8_t* frameBuffer, TheoraRowCallback rows, TheoraResizeCallback resize, void* context);
// Frames in the stream: the last granule position's frame + 1; 0 unloaded.
int32_t theoralib_m_totalframe(TheoraMovie* movie);
// Decodes up to frame `frame` (0-based) and writes its picture: 1 when the
// rows now hold that frame and did not before; 0 when they already did, when
// the stream ends first or when nothing is loaded. An earlier frame than the
// last one decoded restarts the stream from its beginning.
int32_t theoralib_m_decodeframe(TheoraMovie* movie, int32_t frame);

TheoraSound* theoralib_w_create();
void theoralib_w_free(TheoraSound* sound);
// Reads the file's Vorbis stream header (its sample rate). 1 when the file
// has a Vorbis stream, else 0.
int32_t theoralib_w_load(TheoraSound* sound, const uint8_t* data, TheoraReadCallback read, TheoraSizeCallback size);
// The sample position of the picture last decoded by a live movie decoder of
// the same file data: its start time times the sample rate. 0 without
// audio, without such a decoder or before its first picture.
int64_t theoralib_w_nowsample(TheoraSound* sound);

// Pixels x0 to x0 + width - 1 of one picture row to B,G,R,255 from the
// plane rows y, cb and cr (each from the frame's first column). chromaShift
// 1: one chroma sample for two pixels (4:2:0, 4:2:2); 0: one a pixel (4:4:4).
void TheoraRowToBgra(const uint8_t* y, const uint8_t* cb, const uint8_t* cr, int chromaShift, int32_t x0,
                     int32_t width, uint8_t* out);

}  // namespace plat
