// JPEG reading over the IJG library (interface version 62), from memory.
//
// The source hands the library the file once and never reads past it: a file
// that ends before the library is done is an error, like any data the library
// rejects. Library errors never print; they end the call with kJpegRejected.
// Each reader keeps its own data and size, so two readers on two threads
// never see each other's file.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat {

constexpr int kJpegOk = 0;
constexpr int kJpegRejected = -2;  // the library rejected the data (or ran out of it)
constexpr int kJpegTooLarge = -3;  // the output is wider or taller than the limit given

struct JpegReader;  // one decompression in progress

struct JpegImageInfo {
    int32_t width;       // output size with the library's defaults
    int32_t height;
    int32_t components;  // samples per pixel in a row: 3 for colour, 1 for grey
};

// Reads the header of data[0..size) and computes the output size. When it is
// at most maxSide both ways, starts decompression and allocates one row
// buffer of width * components + 16 samples. On every result *out is a
// reader to close (or null when none could be made) and info holds what was
// learnt (zeros when the header could not be read).
int JpegOpen(JpegReader** out, const uint8_t* data, size_t size, int32_t maxSide, JpegImageInfo* info);
// The next output row (width * components samples), or null when the library
// rejected the data. Valid until the next call.
const uint8_t* JpegReadRow(JpegReader* reader);
// Finishes decompression after the last row; kJpegOk or kJpegRejected.
int JpegFinish(JpegReader* reader);
// A reader made once and reused for image after image on one thread: the
// library's decompressor stays, each JpegRestart aborts what the last image
// left (also after an error) and opens the next like JpegOpen. Null when it
// cannot be made; closed with JpegClose.
JpegReader* JpegCreateReusable();
int JpegRestart(JpegReader* reader, const uint8_t* data, size_t size, int32_t maxSide, JpegImageInfo* info);
// Destroys the decompressor and frees the reader; null is ignored.
void JpegClose(JpegReader* reader);

// Compresses width x height B, G, R, A pixels (rows top-down, no gap) as a
// baseline RGB JPEG of the given quality into out (replaced); kJpegOk, or
// kJpegRejected when the library failed.
int JpegEncodeBgra(const uint8_t* pixels, int32_t width, int32_t height, int quality, std::vector<uint8_t>& out);

}  // namespace plat
