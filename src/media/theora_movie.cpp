/*
 * Reads a whole movie file into memory, lets the bound decoder write pictures into a buffer of
 * rows, and copies them into a layer's image. Opening has a fixed order: library, 1 x 1 buffer,
 * file, picture decoder, then sound. A failure in the first four returns -1, while missing sound
 * is tolerated. The decoder calls back for file bytes, row addresses and a new buffer size, and
 * those callbacks share their globals with the frame copy. Closing frees the decoders before the
 * memory that was handed to them.
 */
#include "media/theora_movie.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "core/types/resource_file.h"
#include "layer/dirty_rect.h"
#include "layer/layer_hooks.h"
#include "pixel/row_kernels.h"
#include "resource/resource_file.h"

TheoraProcs g_theoraProcs{};
plat::TheoraMovie* g_theoraMovie = nullptr;
plat::TheoraSound* g_theoraSound = nullptr;
uint8_t* g_theoraData = nullptr;
int64_t g_theoraDataSize = 0;
uint8_t* g_theoraFrameBuffer = nullptr;
uint8_t** g_theoraRows = nullptr;
// Both are 1 while no buffer exists, so the size alone does not prove that there is one;
// TheoraResizeCallback tests the pointer as well.
int32_t OGV_SX = 1;
int32_t OGV_SY = 1;
uint8_t g_theoraPlaying = 0;
ObjectNode* g_theoraLayer = nullptr;
uint32_t g_theoraStartTime = 0;
int32_t g_theoraFrame = 0;
int32_t g_theoraFrameCount = 0;

namespace {

bool BindTheoraDirect(TheoraProcs& p) {
    // The decoder library is bound here, as the module would be loaded.
    if (!plat::TheoraDecoderAvailable()) return false;
    p.theoralib_m_create = plat::theoralib_m_create;
    p.theoralib_m_free = plat::theoralib_m_free;
    p.theoralib_m_load = plat::theoralib_m_load;
    p.theoralib_m_decodeframe = plat::theoralib_m_decodeframe;
    p.theoralib_m_setvrevers = plat::theoralib_m_setvrevers;
    p.theoralib_m_totalframe = plat::theoralib_m_totalframe;
    p.theoralib_w_create = plat::theoralib_w_create;
    p.theoralib_w_free = plat::theoralib_w_free;
    p.theoralib_w_load = plat::theoralib_w_load;
    p.theoralib_w_nowsample = plat::theoralib_w_nowsample;
    return true;
}

// Largest frame side the player takes from the module, as for any image.
constexpr int32_t kLargestSide = 8192;

// Frees through g_theoraProcs, so it must run before the table is cleared; afterwards the pointers
// would be nulled and the decoders leaked. A second call finds nulls and does nothing.
void FreeDecoders() {
    if (g_theoraMovie && g_theoraProcs.theoralib_m_free) g_theoraProcs.theoralib_m_free(g_theoraMovie);
    if (g_theoraSound && g_theoraProcs.theoralib_w_free) g_theoraProcs.theoralib_w_free(g_theoraSound);
    g_theoraMovie = nullptr;
    g_theoraSound = nullptr;
}

void FreeFrameBuffer() {
    std::free(g_theoraFrameBuffer);
    g_theoraFrameBuffer = nullptr;
    delete[] g_theoraRows;
    g_theoraRows = nullptr;
    OGV_SX = OGV_SY = 1;
}

}  // namespace

TheoraBinder g_bindTheora = BindTheoraDirect;

void ResetTheoraBinder() { g_bindTheora = BindTheoraDirect; }

void FreeTheoraLibrary() {
    // Decoders made by the module die before it.
    FreeDecoders();
    g_theoraProcs = TheoraProcs{};
}

int LoadTheoraLibrary() {
    FreeTheoraLibrary();
    // The binder fills a local table that is published only on success, so a refused bind leaves
    // g_theoraProcs empty.
    TheoraProcs procs{};
    if (!g_bindTheora || !g_bindTheora(procs)) return 0;
    procs.loaded = true;
    g_theoraProcs = procs;
    return 1;
}

int AllocTheoraFrameBuffer(int32_t width, int32_t height) {
    // The size is checked before anything changes, so a refused one leaves
    // the rows the module writes through whole.
    if (width < 1 || height < 1 || width > kLargestSide || height > kLargestSide) return -1;
    ShowMessageBox("", Sj(u8"メモリ確保します. OGV_SX = %d, OGV_SY = %d"), width, height);
    // At 4 bytes a pixel the largest size, 8192 x 8192, takes 268435456 bytes, so the product fits
    // even a 32-bit size_t.
    const size_t stride = static_cast<size_t>(width) * 4u;
    auto* buffer = static_cast<uint8_t*>(std::malloc(stride * static_cast<size_t>(height)));
    auto* rows = new (std::nothrow) uint8_t*[static_cast<size_t>(height)];
    // Both allocations report failure as null instead of throwing, so this one branch releases
    // whichever of them succeeded.
    if (!buffer || !rows) {
        std::free(buffer);
        delete[] rows;
        ShowMessageBox("", Sj(u8"メモリ確保失敗. OGV_SX = %d, OGV_SY = %d"), width, height);
        return -1;
    }
    for (int32_t i = 0; i < height; ++i) rows[i] = buffer + stride * static_cast<size_t>(i);
    // The old buffer goes only after both new blocks exist. This call also sets the size back to 1
    // x 1, so the new size has to be stored after it.
    FreeFrameBuffer();
    g_theoraFrameBuffer = buffer;
    g_theoraRows = rows;
    OGV_SX = width;
    OGV_SY = height;
    return 0;
}

// Copies no more than what is left of the file: of 1000 bytes, a read of 100 at offset 960 gives
// 40, and one at offset 1000 gives 0. Subtracting the offset from the size, rather than adding
// count to it, keeps a huge count from overflowing.
int64_t TheoraReadCallback(const uint8_t* data, uint8_t* destination, int64_t offset, int64_t count) {
    if (!data || !destination || offset < 0 || count <= 0 || offset >= g_theoraDataSize) return 0;
    const int64_t n = std::min(count, g_theoraDataSize - offset);
    std::memcpy(destination, data + offset, static_cast<size_t>(n));
    return n;
}

int64_t TheoraSizeCallback() { return g_theoraDataSize; }

// Looks the row up in the current table, so rows asked for after a resize lie in the new buffer.
uint8_t* TheoraRowCallback(void*, int32_t row) {
    if (!g_theoraRows || row < 0 || row >= OGV_SY) return nullptr;
    return g_theoraRows[row];
}

// The same size keeps the buffer. A successful change frees the old one, so row addresses taken
// before this call must not be used after it.
int32_t TheoraResizeCallback(void*, int32_t width, int32_t height) {
    if (width == OGV_SX && height == OGV_SY && g_theoraFrameBuffer) return 0;
    return AllocTheoraFrameBuffer(width, height);
}

// The decoders go first because they were loaded with the file data and the frame buffer. The
// playing flag and the layer are left alone here; StopTheoraMovie clears those.
int CloseTheoraMovie() {
    FreeDecoders();
    FreeFrameBuffer();
    std::free(g_theoraData);
    g_theoraData = nullptr;
    g_theoraDataSize = 0;
    FreeTheoraLibrary();
    return 0;
}

int OpenTheoraMovie(const char* path) {
    // A freed layer that shows the movie stops it.
    g_forgetMovieLayer = ForgetTheoraLayer;
    if (!LoadTheoraLibrary()) {
        ShowMessageBox("", Sj(u8"DLLの読み込みに失敗しました。"));
        return -1;
    }
    // One pixel is enough to give the module a valid buffer to load with; its resize callback
    // replaces it with one of the real size.
    if (AllocTheoraFrameBuffer(1, 1) < 0) {
        CloseTheoraMovie();
        return -1;
    }
    ResourceFile file;
    if (ReadResource(file, path, 1, 1) != 0 || !file.mData) {
        std::free(file.mData);
        CloseTheoraMovie();
        return -1;
    }
    // From here the global owns the bytes and CloseTheoraMovie frees them; before this point the
    // failure branch has to free them itself.
    g_theoraData = file.mData;
    g_theoraDataSize = file.mSize;
    const TheoraProcs& p = g_theoraProcs;
    g_theoraMovie = p.theoralib_m_create ? p.theoralib_m_create() : nullptr;
    if (!g_theoraMovie) {
        CloseTheoraMovie();
        return -1;
    }
    if (p.theoralib_m_setvrevers) p.theoralib_m_setvrevers(g_theoraMovie, 1);
    // A file the module cannot read has no frames: the first frame step ends it.
    if (p.theoralib_m_load) {
        p.theoralib_m_load(g_theoraMovie, g_theoraData, TheoraReadCallback, TheoraSizeCallback, g_theoraFrameBuffer,
                           TheoraRowCallback, TheoraResizeCallback, nullptr);
    }
    g_theoraSound = p.theoralib_w_create ? p.theoralib_w_create() : nullptr;
    if (g_theoraSound && p.theoralib_w_load) {
        p.theoralib_w_load(g_theoraSound, g_theoraData, TheoraReadCallback, TheoraSizeCallback);
    }
    g_theoraFrameCount = p.theoralib_m_totalframe ? p.theoralib_m_totalframe(g_theoraMovie) : 0;
    return 0;
}

void ShowTheoraFrame(ObjectNode* node) {
    const TheoraProcs& p = g_theoraProcs;
    if (!g_theoraMovie || !p.theoralib_m_decodeframe) return;
    // Any result but 1 leaves the layer with the picture it has.
    if (p.theoralib_m_decodeframe(g_theoraMovie, g_theoraFrame) != 1) return;
    CGRecord* cg = node ? static_cast<CGRecord*>(node->mPayload) : nullptr;
    if (!cg || !cg->mPixels || !g_theoraRows || cg->mWidth <= 0 || cg->mHeight <= 0) return;
    // Rows are laid out at the movie's width; nothing past the layer's image
    // is written.
    const size_t limit = static_cast<size_t>(cg->mWidth) * 4u * static_cast<size_t>(cg->mHeight);
    const size_t rowBytes = static_cast<size_t>(OGV_SX) * 4u;
    for (int32_t i = 0; i < OGV_SY; ++i) {
        const size_t at = rowBytes * static_cast<size_t>(i);
        // A 4 x 4 movie has 16-byte rows. In a 5 x 2 image the limit is 40: rows 0 and 1 are
        // copied whole, row 2 starts at 32 and is cut to 8 bytes, and row 3 would start at 48, so
        // the loop ends.
        if (at >= limit) break;
        const size_t n = std::min(rowBytes, limit - at);
        if (g_rowKernels.RowKernelCopy) {
            g_rowKernels.RowKernelCopy(cg->mPixels + at, g_theoraRows[i], n);
        } else {
            std::memmove(cg->mPixels + at, g_theoraRows[i], n);
        }
    }
    MarkLayerDirty(node);
}

void StopTheoraMovie() {
    CloseTheoraMovie();
    g_theoraLayer = nullptr;
    g_theoraPlaying = 0;
}

void ForgetTheoraLayer(ObjectNode* node, CGRecord*) {
    // The null test is needed because g_theoraLayer is null too while no movie has a layer, and
    // two nulls would compare equal.
    if (node && node == g_theoraLayer) StopTheoraMovie();
}
