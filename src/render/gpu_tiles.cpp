// Texture tiles: a layer image cut into a grid of power-of-two render-target
// textures, filled through a system-memory surface; refilled in place from
// another image; one unfilled game-size tile for an animation-player host.
#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/settings.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "layer/layer_hooks.h"
#include "render/gpu_device.h"

using namespace plat;

// Hands the arguments to CreateCgTextureTiles, which copies them and resets this variable at once.
// Each call therefore needs it filled anew, as UploadCgTextures does just before calling; with no
// owner set the call returns -1.
TextureUploadParams g_uploadParams{};

namespace {

// Keep this in descending order: TileSide takes the last entry that still covers the remaining
// pixels, which is the smallest such entry only in this order.
constexpr int32_t kTileSizes[] = {8192, 4096, 2048, 1024, 512, 256, 128, 64, 32, 16};
constexpr int kMaxTileLine = 32;  // columns or rows: reaching it overflows

// One scratch buffer for the pixels of one tile, kept for the run.
uint8_t* g_texScratch = nullptr;
size_t g_texScratchSize = 0;
constexpr size_t kTexScratchStart = 4u << 20;

// Makes the scratch buffer at least `bytes` long and never shrinks it. A 1024 x 1024 tile takes
// exactly the 4 MiB starting size, so only larger tiles make it grow. If realloc fails, the old
// block and its recorded size stay valid.
bool GrowScratch(size_t bytes) {
    if (!g_texScratch) {
        const size_t first = bytes > kTexScratchStart ? bytes : kTexScratchStart;
        g_texScratch = static_cast<uint8_t*>(std::malloc(first));
        if (!g_texScratch) return false;
        g_texScratchSize = first;
    }
    if (bytes <= g_texScratchSize) return true;
    auto* grown = static_cast<uint8_t*>(std::realloc(g_texScratch, bytes));
    if (!grown) return false;
    g_texScratch = grown;
    g_texScratchSize = bytes;
    return true;
}

// A limit of zero or less means no limit.
int32_t Lower(int32_t side, int32_t limit) { return limit > 0 && limit < side ? limit : side; }

// The side of the next tile for `remaining` pixels.
int32_t TileSide(int32_t remaining, int32_t deviceMax, int32_t settingMax, int32_t callMax) {
    // Without limits 700 pixels give 1024, 20 give 32 and 5 give 16; above 8192 no entry covers
    // the rest, so the largest size stands and more tiles follow.
    int32_t side = kTileSizes[0];
    for (int32_t s : kTileSizes) {
        if (s >= remaining) side = s;
    }
    // The limits come after the choice and are not rounded: 700 pixels under a limit of 600 give a
    // side of 600, leaving 100 for the next tile.
    return Lower(Lower(Lower(side, deviceMax), settingMax), callMax);
}

// Asked both when a texture is created and when it is filled; the direct copy in FillTile relies
// on the two answers agreeing.
GpuFormat TileFormat() {
    return g_textureFormat == kTextureFormatA4R4G4B4 ? GpuFormat::A4R4G4B4 : GpuFormat::A8R8G8B8;
}

// The tile's pixels from the scratch buffer into its texture.
void FillTile(GpuTexture* texture, int32_t tw, int32_t th) {
    GpuSurface* level = nullptr;
    if (GpuGetSurfaceLevel(texture, 0, &level) != GpuResult::Ok) {
        DebugTrace("D3D", "GetSurfaceLevel Error.");
        return;
    }
    GpuSurface* staging = nullptr;
    // The staging surface is A8R8G8B8 whatever the tile's format, because the scratch buffer holds
    // four bytes a pixel.
    if (GpuCreateOffscreenPlainSurface(g_lpD3DDevice, static_cast<uint32_t>(tw), static_cast<uint32_t>(th),
                                       GpuFormat::A8R8G8B8, GpuPool::SystemMem, &staging) != GpuResult::Ok) {
        DebugTrace("D3D", "CreateOffscreenPlainSurface Error.");
        GpuRelease(level);
        return;
    }
    GpuLockedRect locked;
    bool copied = false;
    if (GpuLockRect(staging, locked, kGpuLockDiscard) == GpuResult::Ok) {
        const size_t row = static_cast<size_t>(tw) * 4;
        for (int32_t y = 0; y < th; ++y) {
            // Scratch rows are packed at tw * 4 bytes, while the locked surface has its own pitch,
            // which may be larger, so the rows are copied one by one.
            std::memcpy(locked.mBits + static_cast<size_t>(y) * static_cast<size_t>(locked.mPitch),
                        g_texScratch + static_cast<size_t>(y) * row, row);
        }
        // The surface must be unlocked before it can be the source of a transfer, so a failed
        // unlock counts as a failed copy and the tile is left as it was.
        copied = GpuUnlockRect(staging) == GpuResult::Ok;
    }
    if (!copied) {
        ShowMessageBox(Sj(u8"エラー"), Sj(u8"サーフェス転送失敗。"));
    } else if (TileFormat() == GpuFormat::A8R8G8B8) {
        // UpdateSurface does not convert, so it serves only when both surfaces are A8R8G8B8.
        if (GpuUpdateSurface(g_lpD3DDevice, staging, level) != GpuResult::Ok) DebugTrace("D3D", "UpdateSurface Error.");
    } else {
        // Going from eight to four bits a channel needs a converting load; dithering spreads the
        // rounding error over neighbouring pixels.
        const uint32_t filter = kGpuFilterBox | (g_ditherTextures ? kGpuFilterDitherDiffusion : 0);
        if (GpuLoadSurfaceFromSurface(level, staging, filter) != GpuResult::Ok) {
            DebugTrace("D3D", "LoadSurfaceFromSurface Error.");
        }
    }
    GpuRelease(staging);
    GpuRelease(level);
}

// Tile (x, y, tw, th) of the source, rows of `stride` pixels, into the
// scratch buffer; what lies outside the image is transparent black.
void CopyTile(const uint8_t* pixels, int32_t stride, int32_t srcW, int32_t srcH, int32_t x, int32_t y, int32_t tw,
              int32_t th) {
    const size_t row = static_cast<size_t>(tw) * 4;
    for (int32_t j = 0; j < th; ++j) {
        uint8_t* out = g_texScratch + static_cast<size_t>(j) * row;
        // Counts the image pixels in this row. With srcW 700, x 512 and tw 256, 188 pixels are
        // copied and the other 68 cleared; a row below the image keeps 0 and is cleared whole.
        int32_t take = 0;
        if (y + j < srcH && x < srcW) {
            take = srcW - x < tw ? srcW - x : tw;
            // Rows advance by stride, the full width of the source image, since srcW may be only a
            // part of it.
            std::memcpy(out, pixels + (static_cast<size_t>(y + j) * static_cast<size_t>(stride) + static_cast<size_t>(x)) * 4,
                        static_cast<size_t>(take) * 4);
        }
        std::memset(out + static_cast<size_t>(take) * 4, 0, row - static_cast<size_t>(take) * 4);
    }
}

// Columns (or rows) for `size` pixels; false after the overflow box.
bool CutLine(int32_t size, bool columns, int32_t callMax, int32_t (&sides)[32], uint8_t& count, int32_t otherSize) {
    // Lays tiles from the start until the size is covered; the last may reach past the end, which
    // makes `remaining` negative. For 800 pixels under a limit of 512 that is 512 and 512. A size
    // of zero or less gives no tiles and still succeeds.
    count = 0;
    int32_t remaining = size;
    while (remaining > 0) {
        int32_t side = columns ? TileSide(remaining, g_maxTextureWidth, g_tileMaxWidth, callMax)
                               : TileSide(remaining, g_maxTextureHeight, g_tileMaxHeight, callMax);
        // A narrow image gets one 512 column, as far as the device can make it.
        if (columns && size < 512 && count == 0) side = Lower(512, g_maxTextureWidth);
        // The store comes before the check, so the 32nd entry is written and then refused even if
        // it completes the line; a usable line has at most 31 tiles.
        sides[count++] = side;
        remaining -= side;
        if (count == kMaxTileLine) {
            if (columns) ShowMessageBox(nullptr, "TXNUM Overflow Error.");
            else ShowMessageBox("", "TYNUM Overflow Error. SX = %d, SY = %d, mRest = %d", otherSize, size, remaining);
            return false;
        }
    }
    return true;
}

}  // namespace

// Clearing the slots makes a repeated call harmless and leaves no old pointer behind when the next
// grid is smaller.
void ReleaseCgTextures(CGRecord* record) {
    if (!record) return;
    for (CgTexture*& slot : record->mTiles) {
        if (slot) GpuRelease(reinterpret_cast<GpuTexture*>(slot));
        slot = nullptr;
    }
}

// Without `refill` the old tiles are released and a new grid is cut and created; with it the
// owner's grid and textures stay and only the pixels change. Returns 0, or -1 on failure, when
// tiles already made stay in the table until the next release.
int CreateCgTextureTiles(int refill) {
    TextureUploadParams p = g_uploadParams;
    g_uploadParams = TextureUploadParams{};
    CGRecord* owner = p.mOwner;
    CGRecord* source = p.mPixels;
    if (!owner || !g_lpD3DDevice) return -1;
    // For a host the source is not checked and may be null, so later uses of it depend on this
    // flag.
    const bool host = g_emoteAvailable && owner->mTexState == 2;
    // The release comes before the source is checked, so a rebuild refused for its source leaves
    // the owner without textures.
    if (!refill) ReleaseCgTextures(owner);
    if (!host) {
        // The source must cover the area read from it.
        if (!source || !source->mPixels || source->mWidth < p.mSourceWidth || source->mHeight < p.mSourceHeight) {
            return -1;
        }
    }
    if (!refill && host) {
        owner->mTileCols = owner->mTileRows = 1;
        owner->mTileWidths[0] = g_deviceWidth;
        owner->mTileHeights[0] = g_deviceHeight;
    } else if (!refill) {
        if (!CutLine(p.mSourceWidth, true, p.mMaxWidth, owner->mTileWidths, owner->mTileCols, 0)) return -1;
        if (!CutLine(p.mSourceHeight, false, p.mMaxHeight, owner->mTileHeights, owner->mTileRows, p.mSourceWidth)) {
            return -1;
        }
        // The tile table holds 256 textures: a larger grid is refused whole.
        if (int{owner->mTileCols} * owner->mTileRows > kCgMaxTiles) {
            int32_t fitted = 0;
            // Counts the height of the whole rows that fit, so the message can give the rest: with
            // 256 slots and 20 columns, 12 rows fit.
            for (int r = 0; r < kCgMaxTiles / owner->mTileCols; ++r) fitted += owner->mTileHeights[r];
            ShowMessageBox("", "TYNUM Overflow Error. SX = %d, SY = %d, mRest = %d", p.mSourceWidth, p.mSourceHeight,
                           p.mSourceHeight - fitted);
            return -1;
        }
    }
    int32_t y = 0;
    for (int r = 0; r < owner->mTileRows; ++r) {
        const int32_t th = owner->mTileHeights[r];
        int32_t x = 0;
        for (int c = 0; c < owner->mTileCols; ++c) {
            const int32_t tw = owner->mTileWidths[c];
            const size_t index = static_cast<size_t>(r) * owner->mTileCols + static_cast<size_t>(c);
            // On a refill the sides come from an earlier call and CutLine has not run, so they are
            // checked before they enter the size arithmetic.
            if (tw <= 0 || th <= 0 || index >= static_cast<size_t>(kCgMaxTiles)) return -1;
            if (!GrowScratch(static_cast<size_t>(tw) * 4 * static_cast<size_t>(th))) {
                // Nothing is copied past the buffer that could not grow.
                ShowMessageBox("", Sj(u8"メモリ不足エラー."));
                return -1;
            }
            if (!host) CopyTile(source->mPixels, source->mWidth, p.mSourceWidth, p.mSourceHeight, x, y, tw, th);
            if (!refill) {
                GpuTexture* t = nullptr;
                if (GpuCreateTexture(g_lpD3DDevice, static_cast<uint32_t>(tw), static_cast<uint32_t>(th), 1,
                                     kGpuUsageRenderTarget, TileFormat(), GpuPool::Default, &t) != GpuResult::Ok) {
                    ShowMessageBox(
                        "", Sj(u8"テクスチャを生成できませんでした。\r\nVRAM容量不足の可能性があります。\r\n\r\n"
                               u8"※解決方法\r\n一度ゲームを終了してから[エンジン設定.exe]を起動して頂き、"
                               u8"ゲーム画面の描画方法の項目を【 CPU(バイリニア) 】にセットして\r\n"
                               u8"起動し直していただければ動作いたします。"));
                    return -1;
                }
                // Stored before it is filled, so the record already owns the texture if a later
                // tile fails.
                owner->mTiles[index] = reinterpret_cast<CgTexture*>(t);
            }
            auto* tile = reinterpret_cast<GpuTexture*>(owner->mTiles[index]);
            // A refill passes over an empty slot. FillTile reports its own errors, and they do not
            // change the result of this call.
            if (!host && tile) FillTile(tile, tw, th);
            x += tw;
        }
        y += th;
    }
    // Reached only after the whole grid has been processed, so after a failure the record keeps
    // its earlier pivot and size, though its grid may already be the new one.
    owner->mPivotX = p.mPivotX;
    owner->mPivotY = p.mPivotY;
    owner->mWidth = owner->mBufWidth = p.mSourceWidth;
    owner->mHeight = owner->mBufHeight = p.mSourceHeight;
    owner->mTexMode = 0;
    owner->mTexMaxWidth = p.mMaxWidth;
    owner->mTexMaxHeight = p.mMaxHeight;
    return 0;
}

int UploadCgTextures(CGRecord* record, int, int maxWidth, int maxHeight) {
    if (!record) return -1;
    // The record is both owner and source, so its tiles are cut from its own pixels. The pivot is
    // half the size times 100: a width of 640 gives 32000. Widening first keeps the product from
    // overflowing 32 bits.
    g_uploadParams = TextureUploadParams{record->mWidth, record->mHeight, int64_t{record->mWidth} * 50,
                                         int64_t{record->mHeight} * 50, maxWidth, maxHeight, record, record};
    if (CreateCgTextureTiles(0) != 0) {
        DebugTrace("D3D", "TK_PASTESPRITE Error.");
        return -1;
    }
    return 0;
}
