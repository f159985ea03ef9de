/*
 * Loads multi-frame JPEG containers and decodes single frames into a layer's pixels.
 * LoadJpegFrameSet reads the file, checks its tables, unscrambles each JPEG in place and hands the
 * set to the layer's record. ShowJpegFrame then picks a frame, decodes its colour JPEG into the
 * BGRA buffer and, if the set has alpha, writes the alpha JPEG over the fourth byte of the pixels.
 * The frame accessors do not repeat the range checks, so a set must come from MakeJpegFrameSet.
 */
#include "media/jpeg_frames.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "core/byte_reader.h"
#include "core/errors.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "layer/cg_record.h"
#include "layer/dirty_rect.h"
#include "layer/layer_buffer.h"
#include "layer/layer_hooks.h"
#include "platform/codecs/jpeg_codec.h"
#include "resource/image_decoders.h"
#include "resource/resource_file.h"

namespace {

// The frame thread's decompressor, made on the first frame and kept for the
// run (the decode thread has its own).
plat::JpegReader* g_frameJpegReader = nullptr;
// Stays false when creation fails, so the next frame tries again.
bool g_frameJpegReaderMade = false;

// Largest side a JPEG can have; wider frames reach the buffer's size check.
constexpr int32_t kJpegLargestSide = 65535;

// The index is not checked here; callers keep it within 0 to the frame count less one. The copy
// through memcpy puts no alignment demand on the table pointer.
int32_t TableValue(const uint8_t* table, int32_t index) {
    int32_t v;
    std::memcpy(&v, table + static_cast<size_t>(index) * 4u, 4);
    return v;  // the host is little-endian, as the file
}

CGRecord* RecordOf(ObjectNode* node) { return node ? static_cast<CGRecord*>(node->mPayload) : nullptr; }

// Colour and alpha decoding share this reader. Each begins with JpegRestart, so one must be done
// with its rows before the other starts.
plat::JpegReader* FrameReader() {
    if (!g_frameJpegReaderMade) {
        g_frameJpegReader = plat::JpegCreateReusable();
        g_frameJpegReaderMade = g_frameJpegReader != nullptr;
    }
    return g_frameJpegReader;
}

}  // namespace

void ScrambleJpegFrameBytes(std::span<uint8_t> bytes) {
    // The mask counts from the start of the span, so a span has to begin at a JPEG's first byte.
    // The mask at 0 is 0x4B, which turns a stored 0xB4 into 0xFF, the byte every JPEG starts with.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] ^= JpegFrameMask(i);
}

bool CheckJpegFrameTables(std::span<const uint8_t> data) {
    core::ByteReader in(data);
    in.Seek(8);
    const int32_t count = in.I32();
    if (!in.ok() || count < 0) return false;
    // Two frames give 32 + 24 = 56. The sum is done in 64 bits so a huge count cannot wrap, and
    // the test against the size comes before the reserve, which keeps that allocation in
    // proportion to the file.
    const uint64_t tablesEnd = kJpegFrameHeaderBytes + uint64_t{12} * static_cast<uint64_t>(count);
    if (tablesEnd > data.size()) return false;
    struct Range {
        uint64_t begin, end;
    };
    std::vector<Range> ranges;
    ranges.reserve(static_cast<size_t>(count));
    const size_t n = static_cast<size_t>(count);
    // Reads entry i of the three tables that follow one another. For n = 2 and i = 1 the positions
    // are 36, 44 and 52.
    for (size_t i = 0; i < n; ++i) {
        core::ByteReader at(data);
        at.Seek(kJpegFrameHeaderBytes + 4 * i);
        const int32_t offset = at.I32();
        at.Seek(kJpegFrameHeaderBytes + 4 * (n + i));
        const int32_t colour = at.I32();
        at.Seek(kJpegFrameHeaderBytes + 4 * (2 * n + i));
        const int32_t alpha = at.I32();
        if (!at.ok() || offset < 0 || colour < 0 || alpha < 0) return false;
        const uint64_t begin = static_cast<uint64_t>(offset);
        // Three non-negative 32-bit values cannot overflow a 64-bit sum.
        const uint64_t end = begin + static_cast<uint64_t>(colour) + static_cast<uint64_t>(alpha);
        if (begin < tablesEnd || end > data.size()) return false;
        // Empty frames are left out: they have no bytes to unscramble, and one placed within
        // another frame's range would count as an overlap.
        if (end > begin) ranges.push_back({begin, end});
    }
    // Overlapping JPEGs would be unscrambled twice.
    std::sort(ranges.begin(), ranges.end(), [](const Range& a, const Range& b) { return a.begin < b.begin; });
    // Once sorted by start, comparing neighbours is enough. 56-100 followed by 90-120 fails, while
    // 56-100 followed by 100-120 passes, as the end is exclusive.
    for (size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].begin < ranges[i - 1].end) return false;
    }
    return true;
}

bool JpegFrameColour(const JpegFrameSet& set, int32_t frame, std::span<const uint8_t>& out) {
    if (!set.mData || frame < 0 || frame >= set.mFrameCount) return false;
    const int32_t offset = TableValue(set.mOffsets, frame);
    const int32_t length = TableValue(set.mColourLengths, frame);
    out = std::span<const uint8_t>(set.mData + offset, static_cast<size_t>(length));
    return true;
}

bool JpegFrameAlpha(const JpegFrameSet& set, int32_t frame, std::span<const uint8_t>& out) {
    if (!set.mData || frame < 0 || frame >= set.mFrameCount) return false;
    // The alpha JPEG starts where the colour one ends: offset 56 and colour length 40 put it at
    // 96.
    const size_t begin = static_cast<size_t>(TableValue(set.mOffsets, frame)) +
                         static_cast<size_t>(TableValue(set.mColourLengths, frame));
    out = std::span<const uint8_t>(set.mData + begin, static_cast<size_t>(TableValue(set.mAlphaLengths, frame)));
    return true;
}

// The data came from malloc and the set from new, so each needs its own way of freeing.
void FreeJpegFrameSet(JpegFrameSet* set) {
    if (!set) return;
    std::free(set->mData);
    delete set;
}

JpegFrameSet* MakeJpegFrameSet(uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    if (!data || !CheckJpegFrameTables(bytes)) return nullptr;
    auto* set = new (std::nothrow) JpegFrameSet{};
    if (!set) return nullptr;
    core::ByteReader in(bytes);
    in.Seek(8);
    // The reader moves on four bytes with each call, so these reads must keep the header's order:
    // 8, 12, then 16, 20 and 24.
    set->mFrameCount = in.I32();
    set->mAlphaFlag = in.I32();
    for (int32_t& v : set->mHeader) v = in.I32();
    set->mData = data;
    set->mSize = size;
    const size_t n = static_cast<size_t>(set->mFrameCount);
    set->mOffsets = data + kJpegFrameHeaderBytes;
    set->mColourLengths = set->mOffsets + 4 * n;
    set->mAlphaLengths = set->mColourLengths + 4 * n;
    // The accessors need the data pointer, count and tables set above. Unscrambling cannot disturb
    // the tables being read, since the check put each frame's start at or after their end.
    for (int32_t i = 0; i < set->mFrameCount; ++i) {
        std::span<const uint8_t> colour, alpha;
        JpegFrameColour(*set, i, colour);
        JpegFrameAlpha(*set, i, alpha);
        // The tables were checked: both lie inside the data, and apart.
        ScrambleJpegFrameBytes({const_cast<uint8_t*>(colour.data()), colour.size()});
        ScrambleJpegFrameBytes({const_cast<uint8_t*>(alpha.data()), alpha.size()});
    }
    return set;
}

int LoadJpegFrameSet(ObjectNode* node, const char* path) {
    CGRecord* cg = RecordOf(node);
    if (!cg) return -1;
    ResourceFile file;
    // Checking here as well keeps the two reports apart: a damaged file gives 104010, so a null
    // set further down means that memory ran out.
    if (ReadResource(file, path, 1, 1) != 0 || !file.mData || !CheckJpegFrameTables({file.mData, file.mSize})) {
        std::free(file.mData);
        ReportError(104010, 1, path);
        return -1;
    }
    JpegFrameSet* set = MakeJpegFrameSet(file.mData, file.mSize);
    if (!set) {
        // MakeJpegFrameSet takes the data over just on success, so it is still ours to free.
        std::free(file.mData);
        ReportErrorCode(100010, 1);
        return -1;
    }
    // Frees of this set reach it through the layer code's hook.
    g_freeJpegFrames = FreeJpegFrameSet;
    // The old set goes only after the new one is complete, so a failed load leaves the layer's set
    // in place.
    FreeCGFrameSet(cg);
    cg->mJpegFrames = set;
    return 0;
}

void ShowJpegFrame(ObjectNode* node, int32_t frame) {
    CGRecord* cg = RecordOf(node);
    if (!cg || !cg->mJpegFrames || !cg->mJpegFrames->mData || cg->mJpegFrames->mFrameCount <= 0) return;
    const JpegFrameSet& set = *cg->mJpegFrames;
    // In a set of 10 frames, -1 shows frame 0 and 12 shows frame 9.
    frame = std::clamp(frame, 0, set.mFrameCount - 1);
    cg->mAlpha = set.mAlphaFlag == 1 ? 1 : 0;
    std::span<const uint8_t> colour, alpha;
    JpegFrameColour(set, frame, colour);
    // Colour goes first because it may replace the pixel buffer that the alpha pass writes into.
    DecodeJpegFrameColour(colour, node);
    if (set.mAlphaFlag != 0 && JpegFrameAlpha(set, frame, alpha)) DecodeJpegFrameAlpha(alpha, node);
    MarkLayerDirty(node);
}

uint8_t* AllocJpegFrameBuffer(uint8_t* buffer, int32_t width, int32_t height) {
    return ReallocCGBuffer(buffer, width, height) ? buffer : nullptr;
}

int DecodeJpegFrameColour(std::span<const uint8_t> data, ObjectNode* node) {
    CGRecord* cg = RecordOf(node);
    plat::JpegReader* reader = FrameReader();
    if (!reader) return -2;
    if (!cg) return -1;
    plat::JpegImageInfo info{};
    if (plat::JpegRestart(reader, data.data(), data.size(), kJpegLargestSide, &info) != plat::kJpegOk ||
        info.components < 1) {
        return -2;
    }
    // The buffer is replaced only when the size differs or there is none. The layer is marked
    // dirty before the swap with its old size and after it with the new one.
    if (info.width != cg->mWidth || info.height != cg->mHeight || !cg->mImage) {
        MarkLayerDirty(node);
        uint8_t* pixels = AllocJpegFrameBuffer(nullptr, info.width, info.height);
        if (!pixels) return -1;
        ReplaceCGPixels(cg, pixels, info.width, info.height);
        MarkLayerDirty(node);
    }
    const size_t stride = static_cast<size_t>(info.width) * 4u;
    for (int32_t y = 0; y < info.height; ++y) {
        const uint8_t* row = plat::JpegReadRow(reader);
        if (!row) return -2;
        JpegRowToBgra(row, cg->mImage + stride * static_cast<size_t>(y), info.width, info.components);
    }
    return plat::JpegFinish(reader) == plat::kJpegOk ? 0 : -2;
}

void DecodeJpegFrameAlpha(std::span<const uint8_t> data, ObjectNode* node) {
    CGRecord* cg = RecordOf(node);
    plat::JpegReader* reader = FrameReader();
    if (!cg || !cg->mImage || !reader) return;
    plat::JpegImageInfo info{};
    if (plat::JpegRestart(reader, data.data(), data.size(), kJpegLargestSide, &info) != plat::kJpegOk) return;
    // Only a greyscale JPEG carries alpha.
    if (info.components != 1) return;
    // Alpha never resizes the layer: a larger alpha JPEG is cropped, and a smaller one leaves the
    // remaining alpha bytes as they were.
    const int32_t rows = std::min(info.height, cg->mHeight);
    const int32_t columns = std::min(info.width, cg->mWidth);
    const size_t stride = static_cast<size_t>(cg->mWidth) * 4u;
    for (int32_t y = 0; y < rows; ++y) {
        const uint8_t* row = plat::JpegReadRow(reader);
        if (!row) return;
        // The offset of 3 lands on the alpha byte of a BGRA pixel, so x = 2 writes byte 11 of the
        // row.
        uint8_t* out = cg->mImage + stride * static_cast<size_t>(y) + 3;
        for (int32_t x = 0; x < columns; ++x) out[static_cast<size_t>(x) * 4u] = row[x];
    }
}
