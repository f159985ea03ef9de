/*
 * Walks GIF data block by block and unpacks the LZW codes of its images row by row. DecodeGif
 * reads the screen header and then loops over the blocks: extensions only update running values,
 * while an image descriptor goes to DecodeFrame, which copies those values and the colours into a
 * frame record. One GifLzwState serves all rows of a frame, because codes and strings run across
 * row ends; InitGifLzw must set it up before the first row, and SkipGifLzwData afterwards leaves
 * the shared reader behind the frame's data. The picture is made only once the walk has reached
 * the trailer.
 */
#include "resource/image_gif.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/errors.h"
#include "core/types/cg_record.h"
#include "resource/image_buffer.h"
#include "resource/image_decoders.h"

namespace {

// Past the end of the file every byte reads as 0, never as later data.
void SkipBytes(core::ByteReader& r, size_t n) {
    if (!r.Skip(n)) r.Seek(r.size());
}

// Data sub-blocks up to the zero-length one.
void SkipSubBlocks(core::ByteReader& r) {
    for (;;) {
        // A file cut short ends the loop as well, since a length read past the end is 0.
        const uint8_t n = r.U8();
        if (n == 0) return;
        SkipBytes(r, n);
    }
}

void ReadColourTable(core::ByteReader& r, uint8_t* colours, uint8_t packed) {
    // Gives 2 to 256 entries: packed bits of 7 mean 1 << 8 = 256, so `colours` needs room for 768
    // bytes.
    const int entries = 1 << ((packed & 7) + 1);
    for (int i = 0; i < entries * 3; ++i) colours[i] = r.U8();
}

uint8_t NextDataByte(GifLzwState& s) {
    if (s.mEndOfData) return 0;
    if (s.mBlockPos >= s.mBlockSize) {
        const uint8_t n = s.mFile->U8();
        if (n == 0) {
            s.mEndOfData = 1;
            return 0;
        }
        // A block is copied whole, so the file position always lies on a block boundary between
        // calls; SkipGifLzwData relies on that.
        for (int i = 0; i < n; ++i) s.mBlock[i] = s.mFile->U8();
        s.mBlockSize = n;
        s.mBlockPos = 0;
    }
    return s.mBlock[s.mBlockPos++];
}

// Codes are packed from the lowest bit up. With width 3 the byte 0x8C gives 4, then 1, and its two
// left-over bits become the low bits of the next code. At most 11 bits are waiting when a byte is
// added, so 19 of the 32 are the most in use.
int32_t ReadCode(GifLzwState& s) {
    while (s.mBitCount < s.mCodeWidth) {
        s.mBits |= static_cast<uint32_t>(NextDataByte(s)) << s.mBitCount;
        s.mBitCount += 8;
    }
    const int32_t code = static_cast<int32_t>(s.mBits & ((1u << s.mCodeWidth) - 1u));
    s.mBits >>= s.mCodeWidth;
    s.mBitCount -= s.mCodeWidth;
    return code;
}

// Needs mEnd and mMinCodeSize to be set. Only the prefixes are emptied, as an entry without one is
// never looked up in mLast. The bits already read stay, because they belong to the codes after the
// clear code.
void ClearLzwTable(GifLzwState& s) {
    for (uint16_t& p : s.mPrefix) p = kLzwNone;
    s.mCounter = s.mEnd + 1;
    s.mCodeWidth = s.mMinCodeSize + 1;
    s.mWidthLimit = 1 << s.mCodeWidth;
    s.mPrevious = kLzwNone;
}

// The counter goes no higher: entry counter - 2 is then beyond the table.
constexpr int32_t kCounterCap = kLzwTableSize + 2;

}  // namespace

// minCodeSize must be 1 to 11. For 8 the clear code is 256, the end code 257, the first free entry
// 258 and the first code width 9. The zeroed block size and position make the first data byte
// fetch a sub-block.
void InitGifLzw(GifLzwState& s, int32_t minCodeSize, core::ByteReader& file) {
    std::memset(&s, 0, sizeof s);
    s.mMinCodeSize = minCodeSize;
    s.mClear = 1 << minCodeSize;
    s.mEnd = s.mClear + 1;
    s.mFile = &file;
    ClearLzwTable(s);
}

uint8_t FollowLzwChain(const uint16_t* prefix, int32_t code, int32_t clear) {
    // The step limit ends a chain that loops, and an empty entry (4098) fails the range test below
    // and yields 0.
    for (int steps = 0; steps < kLzwTableSize && code > clear; ++steps) {
        if (code >= kLzwTableSize) return 0;
        code = prefix[code];
    }
    return static_cast<uint8_t>(code);
}

// Strings come out of the table last byte first, so they are stacked in mPending and popped in
// order. What does not fit in this row stays there and opens the next one. An early return leaves
// the rest of the row as the caller prepared it.
void DecodeGifLzwRow(GifLzwState& s, uint8_t* destination, int32_t count) {
    int32_t pos = 0;
    while (pos < count && s.mPendingCount > 0) destination[pos++] = s.mPending[--s.mPendingCount];
    while (pos < count) {
        const int32_t code = ReadCode(s);
        if (s.mCounter < kCounterCap) ++s.mCounter;
        // With minimum size 2 the counter starts at 6 and the limit is 8: the third code after a
        // clear makes it 9, so codes are 4 bits wide from the next one on. Width stops at 12,
        // which keeps every code below the table size.
        if (s.mCounter > s.mWidthLimit && s.mCodeWidth < 12) {
            ++s.mCodeWidth;
            s.mWidthLimit <<= 1;
        }
        if (code == s.mClear) {
            ClearLzwTable(s);
            continue;
        }
        // At the row's last pixel the end code leaves that pixel unwritten;
        // anywhere else it ends the row early. Either way the row is done.
        if (code == s.mEnd) return;
        // The first code after a clear has no previous code and defines nothing; there newEntry
        // equals mEnd. The second code defines mEnd + 1.
        const int32_t newEntry = s.mCounter - 2;
        uint8_t first;
        if (code < s.mClear) {
            first = static_cast<uint8_t>(code);
            destination[pos++] = first;
        } else {
            if (s.mPrefix[code] == kLzwNone) {
                // Only the entry about to be defined may be used before it is.
                if (code != newEntry || s.mPrevious == kLzwNone) return;
                first = FollowLzwChain(s.mPrefix, s.mPrevious, s.mClear);
                // The string is the previous one plus its own first byte. Entering it now lets the
                // loops below walk it like any other entry.
                s.mPrefix[code] = static_cast<uint16_t>(s.mPrevious);
                s.mLast[code] = first;
            } else {
                first = FollowLzwChain(s.mPrefix, code, s.mClear);
            }
            // The chain is measured before anything is stacked, so a broken or looping one leaves
            // mPending empty and a good one fits in it.
            int32_t length = 1;
            for (int32_t c = code; c > s.mClear; c = s.mPrefix[c]) {
                if (c >= kLzwTableSize || ++length > kLzwTableSize - 2) return;
            }
            for (int32_t c = code; c > s.mClear; c = s.mPrefix[c]) s.mPending[s.mPendingCount++] = s.mLast[c];
            s.mPending[s.mPendingCount++] = first;
            while (pos < count && s.mPendingCount > 0) destination[pos++] = s.mPending[--s.mPendingCount];
        }
        // Once the table is full, newEntry stays at 4096 and the entries remain as they are until
        // a clear code.
        if (s.mPrevious != kLzwNone && newEntry > s.mEnd && newEntry < kLzwTableSize) {
            s.mPrefix[newEntry] = static_cast<uint16_t>(s.mPrevious);
            s.mLast[newEntry] = first;
        }
        s.mPrevious = code;
    }
}

void SkipGifLzwData(GifLzwState& s) {
    // After the zero-length block the reader is already at the next introducer, which would
    // otherwise be taken for a block length.
    if (s.mEndOfData) return;
    SkipSubBlocks(*s.mFile);
    s.mEndOfData = 1;
}

void FreeGifFrames(GifFrameTable* table) {
    if (!table) return;
    for (GifFrame*& frame : table->mFrames) {
        std::free(frame);
        frame = nullptr;
    }
    std::free(table);
}

namespace {

struct RunningValues {
    int32_t disposal = 0, transparent = 0, delay = 0, transparentIndex = 0, loopCount = 1;
};

void ReadGraphicControl(core::ByteReader& r, RunningValues& v) {
    const uint8_t size = r.U8();
    uint8_t fields[255] = {};
    for (int i = 0; i < size; ++i) fields[i] = r.U8();
    if (size >= 4) {
        // A first byte of 0x09 gives disposal 2 and transparent 1. The delay is stored low byte
        // first.
        v.disposal = (fields[0] >> 2) & 7;
        v.transparent = fields[0] & 1;
        v.delay = fields[1] | (fields[2] << 8);
        v.transparentIndex = fields[3];
    }
    // A size of 0 was itself the end of the sub-blocks, so nothing more may be skipped then.
    if (size != 0) SkipSubBlocks(r);
}

void ReadApplication(core::ByteReader& r, RunningValues& v) {
    const uint8_t idSize = r.U8();
    if (idSize == 0) return;
    SkipBytes(r, idSize);
    const uint8_t size = r.U8();
    if (size == 0) return;
    uint8_t first[255] = {};
    for (int i = 0; i < size; ++i) first[i] = r.U8();
    // Only the loop block (3 bytes, id 1) carries a loop count.
    if (size == 3 && first[0] == 1) v.loopCount = first[1] | (first[2] << 8);
    SkipSubBlocks(r);
}

// One image descriptor onwards. 0, or -1 when the frame is refused.
int DecodeFrame(core::ByteReader& r, GifFrameTable& table, int32_t index, uint8_t* colours,
                const RunningValues& v) {
    const int32_t left = r.U16(), top = r.U16(), width = r.U16(), height = r.U16();
    const uint8_t packed = r.U8();
    if (packed & 0x80) ReadColourTable(r, colours, packed);
    if (width > kImageMaxSide || height > kImageMaxSide) return -1;
    const size_t pixels = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Frames past the limit are still decoded, into a block freed at the end, so that the reader
    // gets past their data.
    const bool kept = index < kGifMaxFrames;
    GifFrame* frame = static_cast<GifFrame*>(
        std::realloc(kept ? table.mFrames[index] : nullptr, sizeof(GifFrame) + (pixels ? pixels : 1)));
    if (!frame) return -1;
    // Stored at once, because realloc may have moved the block and the old pointer is then dead.
    // If the frame is refused later, TrimFrames frees it from this slot.
    if (kept) table.mFrames[index] = frame;
    // Rows that the decoder ends early keep index 0 from here.
    std::memset(frame, 0, sizeof(GifFrame) + pixels);
    frame->mLeft = left;
    frame->mTop = top;
    frame->mWidth = width;
    frame->mHeight = height;
    frame->mDisposal = v.disposal;
    frame->mTransparent = v.transparent;
    frame->mDelay = v.delay;
    frame->mTransparentIndex = v.transparentIndex;
    frame->mLoopCount = v.loopCount;
    std::memcpy(frame->mColours, colours, sizeof frame->mColours);

    const int32_t minCodeSize = r.U8();
    // Beyond 11 the clear code would lie outside the 4096-entry table.
    std::unique_ptr<GifLzwState> lzw(minCodeSize >= 1 && minCodeSize <= 11 ? new (std::nothrow) GifLzwState
                                                                            : nullptr);
    if (!lzw) {
        if (!kept) std::free(frame);
        return -1;
    }
    InitGifLzw(*lzw, minCodeSize, r);
    uint8_t* rows = GifFrameIndexes(frame);
    const size_t stride = static_cast<size_t>(width);
    // Interlaced rows arrive in four passes: for height 10 the order is 0, 8, 4, 2, 6, 1, 3, 5, 7,
    // 9.
    if (packed & 0x40) {
        constexpr int32_t kStart[4] = {0, 4, 2, 1};
        constexpr int32_t kStep[4] = {8, 8, 4, 2};
        for (int pass = 0; pass < 4; ++pass) {
            for (int32_t y = kStart[pass]; y < height; y += kStep[pass]) {
                DecodeGifLzwRow(*lzw, rows + stride * static_cast<size_t>(y), width);
            }
        }
    } else {
        for (int32_t y = 0; y < height; ++y) DecodeGifLzwRow(*lzw, rows + stride * static_cast<size_t>(y), width);
    }
    SkipGifLzwData(*lzw);
    if (!kept) std::free(frame);
    return 0;
}

// Draws the frame at its offset and clips it at the right and bottom edges of the target. Target
// pixels outside the frame are not touched.
void ConvertFirstFrame(const GifFrame& frame, CGRecord& target) {
    const uint8_t* indexes = GifFrameIndexes(&frame);
    for (int32_t y = 0; y < frame.mHeight; ++y) {
        const int64_t sy = static_cast<int64_t>(frame.mTop) + y;
        if (sy >= target.mHeight) break;
        uint8_t* out = target.mPixels + static_cast<size_t>(sy) * static_cast<size_t>(target.mWidth) * 4u;
        const uint8_t* in = indexes + static_cast<size_t>(y) * static_cast<size_t>(frame.mWidth);
        for (int32_t x = 0; x < frame.mWidth; ++x) {
            const int64_t sx = static_cast<int64_t>(frame.mLeft) + x;
            if (sx >= target.mWidth) break;
            const uint8_t index = in[x];
            uint8_t* p = out + static_cast<size_t>(sx) * 4u;
            p[0] = frame.mColours[index * 3 + 2];
            p[1] = frame.mColours[index * 3 + 1];
            p[2] = frame.mColours[index * 3 + 0];
            p[3] = frame.mTransparent && index == frame.mTransparentIndex ? 0 : 255;
        }
    }
}

// Frees what an earlier decode into the table left beyond this one's frames.
void TrimFrames(GifFrameTable& table, int32_t count) {
    table.mCount = count < kGifMaxFrames ? count : kGifMaxFrames;
    // Slots are filled from 0 without gaps, so the first empty one ends the search.
    for (int32_t i = table.mCount; i < kGifMaxFrames && table.mFrames[i]; ++i) {
        std::free(table.mFrames[i]);
        table.mFrames[i] = nullptr;
    }
}

}  // namespace

// Returns 0 on success, 1 when no image buffer could be installed and -1 when the file is refused.
int DecodeGif(std::span<const uint8_t> data, CGRecord& target, const char* path) {
    MarkDecodeInputConsumed();
    core::ByteReader r(data);
    SkipBytes(r, 6);
    const int32_t screenWidth = r.U16();
    const int32_t screenHeight = r.U16();
    const uint8_t packed = r.U8();
    r.U8();
    r.U8();
    uint8_t colours[256 * 3] = {};
    if (packed & 0x80) ReadColourTable(r, colours, packed);
    if (screenWidth > kImageMaxSide || screenHeight > kImageMaxSide) {
        ReportError(100091, 1, path ? path : "");
        return -1;
    }
    // A table from an earlier decode is used again, and DecodeFrame resizes its blocks in place of
    // new ones.
    if (!target.mGifFrames) {
        target.mGifFrames = static_cast<GifFrameTable*>(std::calloc(1, sizeof(GifFrameTable)));
        if (!target.mGifFrames) return -1;
    }
    GifFrameTable& table = *target.mGifFrames;
    RunningValues running;
    int32_t frames = 0;
    for (bool walking = true; walking;) {
        const uint8_t introducer = r.U8();
        if (introducer == 0x2C) {
            if (DecodeFrame(r, table, frames, colours, running) != 0) {
                TrimFrames(table, frames);
                return -1;
            }
            ++frames;
        } else if (introducer == 0x21) {
            const uint8_t label = r.U8();
            if (label == 0xF9) {
                ReadGraphicControl(r, running);
            } else if (label == 0xFF) {
                ReadApplication(r, running);
            } else {
                // Comments, plain text and extensions of other makers: their
                // data sub-blocks are skipped whole.
                SkipSubBlocks(r);
            }
        } else if (introducer == 0x3B) {
            walking = false;
        } else {
            // Data that ends without a trailer reads as introducer 0 and is refused here; the
            // frames decoded so far stay in the table.
            TrimFrames(table, frames);
            return -1;
        }
    }
    TrimFrames(table, frames);
    if (!InstallImageBuffer(target, screenWidth, screenHeight, path)) return 1;
    // The image shows the first frame, so its alpha follows that frame.
    target.mAlpha = static_cast<uint8_t>(frames > 0 ? table.mFrames[0]->mTransparent : running.transparent);
    if (frames > 0) ConvertFirstFrame(*table.mFrames[0], target);
    return 0;
}
