// The image decoders run on the decode thread. Each takes the file bytes,
// the record that receives the image and the path for messages, and returns
// 0 or a failure code; each tells the decode thread when it no longer needs
// the request (MarkDecodeInputConsumed). None frees the file bytes. A failed
// decode leaves the record as it was, except where a buffer was already made.
#pragma once
#include <cstdint>
#include <span>

struct CGRecord;

// Decoder selectors: the file type codes of resource lookup.
enum ImageKind : int32_t {
    kImageBmp = 1, kImagePng = 2, kImageJpeg = 3, kImageGif = 4,
    kImagePsd = 7, kImageTcg = 8, kImagePsb = 9, kImageWebp = 10,
};

using ImageDecoderFn = int (*)(std::span<const uint8_t> data, CGRecord& target, const char* path);

int DecodeBmp(std::span<const uint8_t> data, CGRecord& target, const char* path);
int DecodePng(std::span<const uint8_t> data, CGRecord& target, const char* path);
int DecodeJpeg(std::span<const uint8_t> data, CGRecord& target, const char* path);
// One decoded JPEG row (width x components samples, 16 spare) as B, G, R,
// 255 pixels: 3 components are colour, any other count grey from the first.
void JpegRowToBgra(const uint8_t* in, uint8_t* out, int32_t width, int32_t components);
int DecodeWebp(std::span<const uint8_t> data, CGRecord& target, const char* path);
int RejectPsd(std::span<const uint8_t> data, CGRecord& target, const char* path);
int DecodePsbEmote(std::span<const uint8_t> data, CGRecord& target, const char* path);
// GIF: 0, -1 refused, 1 image buffer not allocated (frames in resource/image_gif.h).
int DecodeGif(std::span<const uint8_t> data, CGRecord& target, const char* path);
// TCG: 0 or -1; two-part images go to two image workers when there are two.
int DecodeTcg(std::span<const uint8_t> data, CGRecord& target, const char* path);

// Set when the WebP library is there (LoadWebpDll at start-up).
extern uint8_t g_webpAvailable;
int LoadWebpDll();

// The animation-player side of PSB files. The media subsystem sets the hook
// when its player driver is there: it releases any player the record holds,
// loads one from the bytes into the record and primes it; 0 on success.
// While it is null, PSB files give the 2 x 2 placeholder only.
using PsbPlayerLoadHook = int (*)(std::span<const uint8_t> data, CGRecord& target, const char* path);
extern PsbPlayerLoadHook g_psbPlayerLoadHook;

// Sets the decode request's consumed event; harmless outside a request.
void MarkDecodeInputConsumed();
