// GPU layer drawing: window 0's layer tree walked in drawing order, each
// textured layer drawn tile by tile as a screen-space quad with its
// position, scale, rotation about its pivot and opacity, through the
// fixed-function states of its blend mode or one pass of the effect.
#include <algorithm>
#include <cmath>
#include <string>

#include "core/errors.h"
#include "core/object_tree.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "layer/layer_hooks.h"
#include "render/gpu_device.h"

using namespace plat;

namespace {

// This is pi/180 rounded to single precision and kept in a double, so the angles of
// DrawImageLayerGpu carry that rounding.
constexpr double kDegreesToRadians = 0.01745329238474369;
constexpr float kPi = 3.1415927f;

// What a mode does to the device-wide texture factor. Keep leaves the value of an earlier draw in
// place, Opacity puts the layer's opacity into the alpha byte, and White sets all four bytes to
// 255.
enum class Factor : uint8_t { Keep, Opacity, White };
// Keep leaves on stage 1 what DrawImageLayerGpu has just bound there, the other layer's tile or
// nothing. White and Black put a solid texture in its place.
enum class Stage1Texture : uint8_t { Keep, White, Black };

// A member set to N is skipped when the stage is set, so the device keeps its previous value for
// that argument.
struct StageOps {
    uint32_t mColorOp, mColorArg1, mColorArg2, mAlphaOp, mAlphaArg1, mAlphaArg2;
};

// mMode is the search key, so a row's place in the table matters only for the first one, which
// StatesOf also uses as its fallback.
struct ModeStates {
    int mMode;
    Factor mFactor;
    Stage1Texture mTexture1;
    StageOps mStage0, mStage1;
    uint32_t mSrcBlend, mDestBlend, mBlendOp;
    bool mDisableStage2;
};

constexpr uint32_t T = kGpuArgTexture, D = kGpuArgDiffuse, CUR = kGpuArgCurrent, TF = kGpuArgTFactor;
constexpr uint32_t SEL1 = kGpuTexOpSelectArg1, MOD = kGpuTexOpModulate, BCA = kGpuTexOpBlendCurrentAlpha,
                   OFF = kGpuTexOpDisable;
constexpr uint32_t N = 0xFFFFFFFFu;  // an argument the mode leaves as it is

// The states of each blend mode the GPU path draws.
constexpr ModeStates kModeStates[] = {
    {0, Factor::Opacity, Stage1Texture::Keep, {SEL1, T, N, MOD, T, TF}, {SEL1, T, N, OFF, N, N},
     kGpuBlendSrcAlpha, kGpuBlendInvSrcAlpha, kGpuBlendOpAdd, true},
    {1, Factor::Keep, Stage1Texture::Keep, {SEL1, T, N, MOD, T, D}, {OFF, N, N, OFF, N, N},
     kGpuBlendSrcAlpha, kGpuBlendOne, kGpuBlendOpAdd, false},
    {2, Factor::Keep, Stage1Texture::Keep, {MOD, D, T, MOD, D, T}, {OFF, N, N, OFF, N, N},
     kGpuBlendSrcAlpha, kGpuBlendOne, kGpuBlendOpRevSubtract, false},
    {3, Factor::White, Stage1Texture::White, {MOD, D, T, MOD, D, T}, {BCA, CUR, T, SEL1, CUR, N},
     kGpuBlendZero, kGpuBlendSrcColor, kGpuBlendOpAdd, false},
    {5, Factor::Keep, Stage1Texture::Black, {MOD, T, D, MOD, T, D}, {BCA, CUR, T, SEL1, CUR, N},
     kGpuBlendInvDestColor, kGpuBlendOne, kGpuBlendOpAdd, false},
    {6, Factor::Keep, Stage1Texture::Keep, {MOD, T, D, MOD, T, D}, {OFF, N, N, OFF, N, N},
     kGpuBlendOne, kGpuBlendOne, kGpuBlendOpMax, false},
    {7, Factor::White, Stage1Texture::Keep, {MOD, T, D, MOD, T, D}, {BCA, CUR, TF, SEL1, CUR, N},
     kGpuBlendOne, kGpuBlendOne, kGpuBlendOpMin, false},
    {9, Factor::Keep, Stage1Texture::Keep, {MOD, T, D, MOD, T, D}, {OFF, N, N, OFF, N, N},
     kGpuBlendInvDestColor, kGpuBlendInvSrcColor, kGpuBlendOpAdd, false},
};

// Modes without states of their own (4, 8, 10-18 and any other) draw as
// mode 0: source over at the layer's opacity, never with what an earlier
// layer left set.
const ModeStates& StatesOf(int mode) {
    for (const ModeStates& m : kModeStates) {
        if (m.mMode == mode) return m;
    }
    // The fallback is taken by position: the mode 0 row must stay first in the table.
    return kModeStates[0];
}

// Tells which modes get the opacity in all four bytes of the vertex colour; the others get opaque
// black. Modes 98 and 100 have no row in the table and take the mode 0 states, which read opacity
// from the texture factor and not from the vertex.
bool OpacityColoured(int mode) {
    switch (mode) {
        case 0: case 1: case 2: case 3: case 5: case 6: case 7: case 9: case 98: case 100: return true;
        default: return false;
    }
}

// A refused stage state is only traced and the tile is still drawn, unlike a refused render state,
// which makes SetModeStates fail.
void StageState(uint32_t stage, GpuStageState state, uint32_t value) {
    if (value == N) return;
    if (GpuSetTextureStageState(g_lpD3DDevice, stage, state, value) != GpuResult::Ok) {
        DebugTrace("D3D", "SetTextureStageState Error.");
    }
}

void SetStage(uint32_t stage, const StageOps& ops) {
    StageState(stage, GpuStageState::ColorOp, ops.mColorOp);
    StageState(stage, GpuStageState::ColorArg1, ops.mColorArg1);
    StageState(stage, GpuStageState::ColorArg2, ops.mColorArg2);
    StageState(stage, GpuStageState::AlphaOp, ops.mAlphaOp);
    StageState(stage, GpuStageState::AlphaArg1, ops.mAlphaArg1);
    StageState(stage, GpuStageState::AlphaArg2, ops.mAlphaArg2);
}

// The mode's states; false when a render state or texture was refused.
bool SetModeStates(int mode, int opacity) {
    const ModeStates& m = StatesOf(mode);
    // This must run after the tiles are bound, because it replaces the stage 1 texture that
    // DrawImageLayerGpu has just set.
    if (m.mTexture1 != Stage1Texture::Keep) {
        GpuTexture* t = m.mTexture1 == Stage1Texture::White ? g_whiteTexture : g_blackTexture;
        if (GpuSetTexture(g_lpD3DDevice, 1, t) != GpuResult::Ok) return false;
    }
    if (m.mFactor != Factor::Keep) {
        // An opacity of 128 gives 0x80000000: alpha 128 with the colour bytes zero. The value must
        // already lie in 0-255, since higher bits would be shifted out of the word; the caller
        // clamps it.
        const uint32_t tf = m.mFactor == Factor::Opacity ? static_cast<uint32_t>(opacity) << 24 : 0xFFFFFFFFu;
        if (GpuSetRenderState(g_lpD3DDevice, GpuRenderState::TextureFactor, tf) != GpuResult::Ok) return false;
    }
    SetStage(0, m.mStage0);
    SetStage(1, m.mStage1);
    // A disabled colour operation ends the stage chain in Direct3D. Mode 0 still has a colour
    // operation on stage 1, so its chain is cut here at stage 2.
    if (m.mDisableStage2) StageState(2, GpuStageState::ColorOp, OFF);
    // The chain stops at the first refusal, so the blend states after it keep the values of the
    // previous draw.
    return GpuSetRenderState(g_lpD3DDevice, GpuRenderState::SrcBlend, m.mSrcBlend) == GpuResult::Ok &&
           GpuSetRenderState(g_lpD3DDevice, GpuRenderState::DestBlend, m.mDestBlend) == GpuResult::Ok &&
           GpuSetRenderState(g_lpD3DDevice, GpuRenderState::BlendOp, m.mBlendOp) == GpuResult::Ok;
}

// The fractional part in 1/65536 steps, truncated toward zero.
double Fraction(double p) { return std::fmod(std::trunc(p * 65536.0), 65536.0) / 65536.0; }

// A null record or an index past the tile table gives null, which the caller can bind as "no
// texture". That lets a layer without a rule or second layer go through the same code.
GpuTexture* TileOf(const CGRecord* record, size_t index) {
    if (!record || index >= static_cast<size_t>(kCgMaxTiles)) return nullptr;
    return reinterpret_cast<GpuTexture*>(record->mTiles[index]);
}

void EffectTexture(const char* name, GpuTexture* t) {
    if (GpuEffectSetTexture(g_lpEffect, name, t) != GpuResult::Ok) DebugTrace("D3D", "HLSL SetTexture Error.");
}
void EffectFloat(const char* name, float v) {
    if (GpuEffectSetFloat(g_lpEffect, name, v) != GpuResult::Ok) DebugTrace("D3D", "HLSL SetFloat Error.");
}

// A layer's path field as a record: null when the path names no layer;
// false when the path cannot be resolved.
bool ResolveLayer(const char* path, CGRecord*& out) {
    out = nullptr;
    if (!path[0]) return true;
    std::string resolved;
    if (ResolveNodePath(resolved, path, g_layerBasePath, false) < 0) return false;
    // A path that resolves but finds no node still answers true with a null record, so the layer
    // is drawn without that partner. Only a failed resolution answers false, which ends the tree
    // walk with -1.
    if (ObjectNode* node = FindNodeByPath(g_layerRoot, resolved.c_str(), 0)) out = static_cast<CGRecord*>(node->mPayload);
    return true;
}

// Draws the record's player into its own tile 0, which DrawImageLayerGpu then draws as an ordinary
// tile. It therefore has to run before that call, and position, scale and rotation are already in
// the picture when the quad is built.
void RenderEmoteHost(CGRecord* cg) {
    GpuSurface* tile = nullptr;
    // The surface taken from the tile is a reference of its own and is released on the failure
    // path as well as at the end.
    if (GpuGetSurfaceLevel(TileOf(cg, 0), 0, &tile) != GpuResult::Ok ||
        GpuSetRenderTarget(g_lpD3DDevice, 0, tile) != GpuResult::Ok) {
        // Clearing and drawing would land in the frame itself.
        DebugTrace("D3D", "E-mote SetRenderTarget Error.");
        if (tile) GpuRelease(tile);
        return;
    }
    // The clear colour is mid-grey with alpha 0, so pixels the player leaves untouched add nothing
    // when the tile is blended by its alpha.
    if (GpuClear(g_lpD3DDevice, kGpuClearTarget, 0x00808080u, 1.0f, 0) != GpuResult::Ok) {
        DebugTrace("D3D", "Clear Error.");
    }
    // Dividing by 200 halves a value in hundredths: mEmoteX 400 and mEmoteY 600 give ex 2 and ey
    // 3. The player's coordinate is then (-2, 3), as only x changes sign.
    const double ex = static_cast<double>(cg->mEmoteX) / 200.0, ey = static_cast<double>(cg->mEmoteY) / 200.0;
    g_gpuEmoteHooks.SetEmotePlayerCoord(cg, static_cast<float>(-ex), static_cast<float>(ey));
    // The player has a single scale, taken from mScaleX with 10000 as 1.0; mScaleY has no effect
    // here.
    g_gpuEmoteHooks.SetEmotePlayerScale(cg, static_cast<float>(static_cast<double>(cg->mScaleX) / 10000.0));
    // mRotZ is in hundredths of a degree and the turn is reversed for the player: 9000 becomes
    // about -1.571 radians.
    g_gpuEmoteHooks.SetEmotePlayerRotation(cg, -cg->mRotZ * kPi / 180.0f / 100.0f);
    // The shift is measured from the middle of the device, not from its top left corner. With a
    // width of 1280, mX100 of 64000 and ex of 2, it is 640 - 2 - 640 = -2.
    g_gpuEmoteHooks.SetEmoteTransforms(
        static_cast<float>(g_deviceWidth), static_cast<float>(g_deviceHeight),
        static_cast<float>(static_cast<double>(cg->mX100) / 100.0 - ex - g_deviceWidth / 2.0),
        static_cast<float>(static_cast<double>(cg->mY100) / 100.0 - ey - g_deviceHeight / 2.0), 0.0f);
    // Taking the pending time also zeroes it, so it has to be handed on at once or the animation
    // would lose it. A second draw with no new time finds 0 and does not advance the player.
    const float pending = g_gpuEmoteHooks.TakeEmotePendingMs(cg);
    if (pending != 0.0f) g_gpuEmoteHooks.AdvanceEmotePlayer(cg, pending);
    g_gpuEmoteHooks.DrawEmotePlayer(cg);
    if (GpuSetRenderTarget(g_lpD3DDevice, 0, g_lpBackBuffer) != GpuResult::Ok) {
        DebugTrace("D3D", "SetRenderTarget Error.");
    }
    if (tile) GpuRelease(tile);
}

}  // namespace

void BuildLayerVertex(LayerVertex& vertex, float x, float y, float u, float v, uint32_t colour) {
    // Clearing the whole vertex first also zeroes the seven spare texture coordinate sets, which
    // would otherwise go to the device with stack contents.
    vertex = LayerVertex{};
    vertex.x = x;
    vertex.y = y;
    vertex.z = 0.0f;
    // With rhw at 1 the device takes x and y as finished screen pixels and applies no perspective.
    vertex.rhw = 1.0f;
    vertex.colour = colour;
    vertex.u = u;
    vertex.v = v;
}

// Moves positions only; texture coordinates and rhw stay. DrawImageLayerGpu calls it in pairs
// around the rotation, to the pivot and back.
void TranslateQuad(LayerVertex (&quad)[4], float dx, float dy, float dz) {
    for (LayerVertex& v : quad) {
        v.x += dx;
        v.y += dy;
        v.z += dz;
    }
}

// Closes the bracket opened by the effect's Begin at the start of a frame or capture, and must
// follow the last EndPass. Without an effect it does nothing.
void EndEffect() {
    if (g_lpEffect) GpuEffectEnd(g_lpEffect);
}

// Draws one layer into whatever target is current. It settles the transform, colour and effect
// pass once, then binds textures, sets the mode's states and draws a quad for each tile. It
// returns 0 when there is nothing to draw and -1 when a texture, state or draw is refused.
int DrawImageLayerGpu(CGRecord* cg, CGRecord* rule, CGRecord* second, int mode) {
    if (!cg || !cg->mTiles[0] || !g_lpD3DDevice) return 0;
    // A player's tile already holds the placed, scaled and turned picture, so its quad is drawn at
    // the origin with scale 1 and no rotation. Using the record's values here would apply them
    // twice.
    const bool host = g_emoteAvailable && cg->mTexState == 2;
    // Positions are stored in hundredths of a pixel and scales in ten-thousandths: mX100 12345 is
    // 123.45 pixels, and mScaleX 5000 is half size.
    const double X = host ? 0 : static_cast<double>(cg->mX100) / 100.0;
    const double Y = host ? 0 : static_cast<double>(cg->mY100) / 100.0;
    const double SX = host ? 1 : static_cast<double>(cg->mScaleX) / 10000.0;
    const double SY = host ? 1 : static_cast<double>(cg->mScaleY) / 10000.0;
    const double rx = host ? 0 : cg->mRotX / 100.0, ry = host ? 0 : cg->mRotY / 100.0;
    const double rz = host ? 0 : cg->mRotZ / 100.0;
    const float px = static_cast<float>(static_cast<double>(cg->mPivotX) / 100.0);
    const float py = static_cast<float>(static_cast<double>(cg->mPivotY) / 100.0);
    const int o = std::clamp<int>(cg->mOpacity, 0, 255);
    // The multiplication copies the opacity into all four bytes, so 128 becomes 0x80808080. As the
    // value is at most 255, no byte carries into the next.
    const uint32_t colour = OpacityColoured(mode) ? static_cast<uint32_t>(o) * 0x01010101u : 0xFF000000u;

    // The shader is cleared before BeginPass, so a layer without a pass gets the fixed-function
    // stages. Clearing it later would undo a shader set by the pass.
    if (GpuSetPixelShader(g_lpD3DDevice, nullptr) != GpuResult::Ok) DebugTrace("D3D", "SetPixelShader Error.");
    int pass = -1;
    // A rule counts only with a positive mVague, which also keeps the division by mVague below
    // from meeting zero. Such a rule wins over a second layer, and with neither the pass stays -1
    // and only the fixed-function states apply.
    if (rule && cg->mVague > 0) pass = 1;
    else if (second) pass = 0;
    if (pass >= 0 && g_lpEffect && GpuEffectBeginPass(g_lpEffect, static_cast<uint32_t>(pass)) != GpuResult::Ok) {
        DebugTrace("D3D", "BeginPass Error.");
    }
    CGRecord* other = pass == 1 ? rule : pass == 0 ? second : nullptr;
    const bool rotated = rx != 0 || ry != 0 || rz != 0;
    const GpuMatrix turn = GpuMatrixRotationYawPitchRoll(static_cast<float>(rx * kDegreesToRadians),
                                                          static_cast<float>(ry * kDegreesToRadians),
                                                          static_cast<float>(rz * kDegreesToRadians));
    // Direct3D 9 puts pixel centres on whole coordinates, so the quad moves half a pixel up and
    // left to line texels up with pixels. A layer at 10 with a 256-pixel tile spans 9.5 to 265.5.
    double y0 = Y - 0.5;
    for (int r = 0; r < cg->mTileRows && r < 32; ++r) {
        const int32_t th = cg->mTileHeights[r];
        const double y1 = y0 + SY * th;
        double x0 = X - 0.5;
        for (int c = 0; c < cg->mTileCols && c < 32; ++c) {
            const int32_t tw = cg->mTileWidths[c];
            const double x1 = x0 + SX * tw;
            // The index follows this layer's own column count: with 3 columns, row 1 and column 2
            // give 5. The other layer's tile is looked up by the same number, so the two match
            // only if both are cut into the same columns.
            const size_t index = static_cast<size_t>(r) * cg->mTileCols + static_cast<size_t>(c);
            // The texture edges move by a quarter of the position's fractional pixel. For x0 9.5
            // and a 256-pixel tile that is 0.5 / 256 * 0.25, about 0.0005. At x0 -0.5 the fraction
            // is -0.5, so the left edge falls slightly below 0.
            const float uL = static_cast<float>(Fraction(x0) / tw * 0.25);
            const float uR = static_cast<float>(1 + Fraction(x1) / tw * 0.25);
            const float vT = static_cast<float>(Fraction(y0) / th * 0.25);
            const float vB = static_cast<float>(1 + Fraction(y1) / th * 0.25);
            LayerVertex quad[4];
            // The corners go bottom left, bottom right, top left, top right, the order in which a
            // strip of two triangles covers the rectangle.
            BuildLayerVertex(quad[0], static_cast<float>(x0), static_cast<float>(y1), uL, vB, colour);
            BuildLayerVertex(quad[1], static_cast<float>(x1), static_cast<float>(y1), uR, vB, colour);
            BuildLayerVertex(quad[2], static_cast<float>(x0), static_cast<float>(y0), uL, vT, colour);
            BuildLayerVertex(quad[3], static_cast<float>(x1), static_cast<float>(y0), uR, vT, colour);
            if (rotated) {
                // The pivot is subtracted from screen positions, so (px, py) is a point of the
                // target, and every tile of the layer turns about that same point.
                TranslateQuad(quad, -px, -py, 0);
                for (LayerVertex& v : quad) {
                    const GpuVector3 p = GpuTransformCoord(GpuVector3{v.x, v.y, v.z}, turn);
                    v.x = p.x;
                    v.y = p.y;
                    v.z = p.z;
                }
                TranslateQuad(quad, px, py, 0);
            }
            GpuTexture* tile = TileOf(cg, index);
            GpuTexture* otherTile = TileOf(other, index);
            // The textures are bound anew for each tile, and a null one clears its stage, so
            // nothing from the previous layer is sampled by accident.
            if (GpuSetTexture(g_lpD3DDevice, 2, nullptr) != GpuResult::Ok ||
                GpuSetTexture(g_lpD3DDevice, 0, tile) != GpuResult::Ok ||
                GpuSetTexture(g_lpD3DDevice, 1, otherTile) != GpuResult::Ok) {
                DebugTrace("D3D", "SetTexture Error.");
                return -1;
            }
            // This has to be repeated for each tile: the binding above puts the other layer's
            // tile, or nothing, back on stage 1, where modes 3 and 5 need their solid texture.
            if (!SetModeStates(mode, o)) {
                DebugTrace("D3D", "SetRenderState Error.");
                return -1;
            }
            if (pass >= 0 && g_lpEffect) {
                EffectTexture("TK_Texture1", tile);
                EffectTexture("TK_Texture2", otherTile);
                // The effect gets the unclamped opacity over 256, so 255 arrives as about 0.996.
                EffectFloat("TK_AlphaVal", static_cast<float>(cg->mOpacity / 256.0));
                if (pass == 1) {
                    // The fade grows with the progress and is steeper for a small mVague. Progress
                    // 128 with mVague 2 gives 0.5 * (0.5 + 0.5) = 0.5; with mVague 1 it gives
                    // 0.75.
                    const double fade = (cg->mProgress / 256.0) * (1.0 / cg->mVague + 0.5);
                    EffectFloat("TK_FadeVal", static_cast<float>(fade));
                    EffectFloat("TK_FadeVal2", static_cast<float>(cg->mVague));
                } else {
                    EffectFloat("TK_FadeVal", static_cast<float>(cg->mFade / 256.0));
                }
                // Effect parameters changed inside an open pass reach the device only through this
                // call, so it must come before the draw.
                if (GpuEffectCommitChanges(g_lpEffect) != GpuResult::Ok) DebugTrace("D3D", "HLSL CommitChanges Error.");
            }
            if (GpuDrawPrimitiveUp(g_lpD3DDevice, GpuPrimitive::TriangleStrip, 2, quad, sizeof(LayerVertex)) !=
                GpuResult::Ok) {
                DebugTrace("D3D", "DrawPrimitiveUP E2.");
                return -1;
            }
            // The next tile starts at exactly the edge where this one ended, so scaled tiles meet
            // without gaps.
            x0 = x1;
        }
        y0 = y1;
    }
    if (pass >= 0 && g_lpEffect) GpuEffectEndPass(g_lpEffect);
    return 0;
}

int DrawLayerTreeGpu(ObjectNode* node) {
    // The node passed in is not drawn itself, only its children are. Its record must still hold
    // pixels, or the whole branch is skipped.
    if (!node || !node->mPayload || !static_cast<CGRecord*>(node->mPayload)->mPixels) return 0;
    for (ObjectNode* child = node->mFirstChild; child; child = child->mNext) {
        // A group's children are drawn before the group's own record and so lie beneath it. This
        // happens ahead of the visibility and opacity tests, which therefore cover only the
        // group's own image. The result of the inner walk is not used.
        if (child->mIsGroup) DrawLayerTreeGpu(child);
        auto* cg = static_cast<CGRecord*>(child->mPayload);
        // A child without a record ends the walk of this list, so the siblings after it are not
        // drawn; an untextured or hidden child is merely passed over.
        if (!cg) return 0;
        if (cg->mTexState == 0 || cg->mVisible == 0 || cg->mOpacity == 0) continue;
        if (!cg->mPixels) return 0;
        if (g_emoteAvailable && cg->mTexState == 2) RenderEmoteHost(cg);
        CGRecord* rule = nullptr;
        CGRecord* second = nullptr;
        if (!ResolveLayer(cg->mRulePath, rule) || !ResolveLayer(cg->mSubPath, second)) return -1;
        // The result is dropped, so a refused draw costs this layer only and the walk goes on with
        // the next.
        DrawImageLayerGpu(cg, rule, second, cg->mBlend);
    }
    return 0;
}
