// Writers of a record's image (mPixels: rows of B, G, R, A, top-down) to a
// file at an engine path: the file commands and the screenshot services call
// these. Each writes to a temporary file and renames it, so a failure leaves
// no new file and an older file of that name whole; a record without pixels
// is refused without a message.
#pragma once
#include <cstdint>

struct CGRecord;

// 24-bit BMP, alpha dropped. 0, or -1 ("File Create Error.").
int SaveBMP(const CGRecord* record, const char* path);
// PNG with alpha when the record's mAlpha is set; level 0-9. 0, or 1.
int SavePNG(const CGRecord* record, const char* path, int level);
// Baseline JPEG of the given quality. 0, -1 when the file cannot be
// written, -2 when the library failed.
int SaveJPEG(const CGRecord* record, const char* path, int quality);
// WebP; quality 101 is lossless. 0, or -1.
int SaveWEBP(const CGRecord* record, const char* path, int quality);
