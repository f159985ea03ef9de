// The software device's objects and states: the instance, devices,
// surfaces, textures, declarations and the effect, with the test controls.
#include <algorithm>
#include <cstring>
#include <new>

#include "platform/soft/gpu_soft_internal.h"

namespace plat {

namespace {

// Implements the software device's objects by reference counting, and the checks and stored states
// that drawing later reads. A device has two counts: references taken by callers and holds taken
// by the resources made from it; its memory goes when both reach zero, so a resource may outlive
// the last device reference. The test controls live in one process-wide record that makes chosen
// calls fail, sets the limits of new devices and marks devices lost. Drawing needs an open scene,
// and an effect needs a technique, Begin and BeginPass, in that order, before its parameters reach
// the device.
struct FaultPlan {
    // Calls still let through before the failures start.
    int mSkip = 0;
    // Failures still to come; 0 turns the plan off, and a negative value does not run out.
    int mTimes = 0;
};

struct Controls {
    FaultPlan mFaults[static_cast<int>(SoftGpuFault::kCount)];
    // Copied with the size limits into a device's caps when it is created, so a later change
    // leaves existing devices as they were.
    uint32_t mShaderVersion = 0x0300;
    uint32_t mMaxWidth = 8192, mMaxHeight = 8192;
    // Objects alive now. A texture counts once, together with its level.
    int mLive = 0;
    int mDevicesMade = 0;
    std::vector<GpuDevice*> mDevices;  // alive (not yet freed)
};

// Built on first use, so it is ready even when called while other static objects are being
// initialised.
Controls& C() {
    static Controls c;
    return c;
}

constexpr uint32_t kSdkVersion = 32;
constexpr uint32_t kDesktopWidth = 1920, kDesktopHeight = 1080, kDesktopRefresh = 60;
// 512 MiB in bytes. It is a fixed answer: creating textures does not lower it.
constexpr uint32_t kTextureMemory = 512u << 20;

// The device must leave the list before it is deleted, or LoseSoftGpuDevices would later walk into
// freed memory.
void FreeDeviceMemory(GpuDevice* d) {
    auto& list = C().mDevices;
    list.erase(std::remove(list.begin(), list.end(), d), list.end());
    delete d;
    SoftGpuCountObject(-1);
}

bool Belongs(const GpuDevice* d, const GpuSurface* s) { return s && s->mDevice == d; }

// Bits start as zero. With sides capped at 16384 the largest surface is 16384 * 16384 * 4 bytes =
// 1 GiB, so the 32-bit pitch cannot overflow. On failure the caller releases the object that holds
// the surface.
GpuResult NewSurfaceBits(GpuSurface& s, uint32_t w, uint32_t h, GpuFormat f) {
    if (w == 0 || h == 0 || w > 16384 || h > 16384) return GpuResult::InvalidCall;
    s.mWidth = w;
    s.mHeight = h;
    s.mFormat = f;
    // Rows have no padding. Surfaces of equal size and format therefore have bit vectors of equal
    // length, which lets the copies below assign the whole vector.
    s.mPitch = w * SoftBytesPerPixel(f);
    try {
        s.mBits.assign(static_cast<size_t>(s.mPitch) * h, 0);
    } catch (const std::bad_alloc&) {
        return GpuResult::OutOfMemory;
    }
    return GpuResult::Ok;
}

void SetDefaultStates(GpuDevice& d) {
    auto rs = [&](GpuRenderState s, uint32_t v) { d.mRender[static_cast<int>(s)] = v; };
    rs(GpuRenderState::CullMode, kGpuCullCcw);
    rs(GpuRenderState::ZEnable, 0);
    rs(GpuRenderState::ZWriteEnable, 1);
    rs(GpuRenderState::ZFunc, 4);
    rs(GpuRenderState::Lighting, 1);
    rs(GpuRenderState::AlphaBlendEnable, 0);
    rs(GpuRenderState::DitherEnable, 0);
    rs(GpuRenderState::SrcBlend, kGpuBlendOne);
    rs(GpuRenderState::DestBlend, kGpuBlendZero);
    rs(GpuRenderState::BlendOp, kGpuBlendOpAdd);
    rs(GpuRenderState::TextureFactor, 0xFFFFFFFFu);
    for (auto& s : d.mSampler) {
        s[static_cast<int>(GpuSamplerState::AddressU)] = kGpuAddressWrap;
        s[static_cast<int>(GpuSamplerState::AddressV)] = kGpuAddressWrap;
        s[static_cast<int>(GpuSamplerState::MagFilter)] = kGpuFilterPoint;
        s[static_cast<int>(GpuSamplerState::MinFilter)] = kGpuFilterPoint;
        s[static_cast<int>(GpuSamplerState::MipFilter)] = kGpuFilterNone;
    }
    for (uint32_t i = 0; i < kGpuStages; ++i) {
        auto& s = d.mStage[i];
        // Stage 0 alone starts active; the later ones stay disabled until a caller sets their
        // operations.
        s[static_cast<int>(GpuStageState::ColorOp)] = i == 0 ? kGpuTexOpModulate : kGpuTexOpDisable;
        s[static_cast<int>(GpuStageState::ColorArg1)] = kGpuArgTexture;
        s[static_cast<int>(GpuStageState::ColorArg2)] = kGpuArgCurrent;
        s[static_cast<int>(GpuStageState::AlphaOp)] = i == 0 ? kGpuTexOpSelectArg1 : kGpuTexOpDisable;
        s[static_cast<int>(GpuStageState::AlphaArg1)] = kGpuArgTexture;
        s[static_cast<int>(GpuStageState::AlphaArg2)] = kGpuArgCurrent;
    }
    for (auto& m : d.mTransforms) m = GpuMatrixIdentity();
}

// Takes the slots by reference so that they end up null and a second call releases nothing. The
// float values are left as they are.
void ClearParams(SoftEffectParams& p) {
    for (GpuTexture*& t : p.mTexture) {
        if (t) GpuRelease(t);
        t = nullptr;
    }
}

void CopyParams(SoftEffectParams& to, const SoftEffectParams& from) {
    for (int i = 0; i < 2; ++i) {
        // The new reference is taken before the old one goes. If both sides name the same texture
        // and that is its last reference, releasing first would delete it before it is stored
        // again.
        if (from.mTexture[i]) ++from.mTexture[i]->mRefs;
        if (to.mTexture[i]) GpuRelease(to.mTexture[i]);
        to.mTexture[i] = from.mTexture[i];
    }
    to.mAlphaValue = from.mAlphaValue;
    to.mFade = from.mFade;
    to.mFade2 = from.mFade2;
}

// Drops the texture references the committed copy held. The effect itself is a plain pointer with
// no reference behind it, so it is just cleared.
void EndDevicePass(GpuDevice* d) {
    if (!d) return;
    d->mPassEffect = nullptr;
    ClearParams(d->mPassParams);
}

// The device's last reference went: let go of everything it holds.
void RetireDevice(GpuDevice* d) {
    // Set first, so that Usable refuses the device from here on even though resources may keep its
    // memory for longer.
    d->mGone = true;
    EndDevicePass(d);
    for (GpuTexture*& t : d->mTextures) {
        if (t) GpuRelease(t);
        t = nullptr;
    }
    // The target may be a texture's level; the surface release then passes the reference on to the
    // texture.
    if (d->mTarget) GpuRelease(d->mTarget);
    d->mTarget = nullptr;
    if (d->mDecl) GpuRelease(d->mDecl);
    d->mDecl = nullptr;
    if (d->mBackBuffer) GpuRelease(d->mBackBuffer);
    d->mBackBuffer = nullptr;
}

bool Usable(const GpuDevice* d) { return d && !d->mGone; }

}  // namespace

// --- controls ----------------------------------------------------------------------
void SetSoftGpuFault(SoftGpuFault fault, int skip, int times) {
    C().mFaults[static_cast<int>(fault)] = FaultPlan{skip, times};
}
void SetSoftGpuPixelShaderVersion(uint32_t version) { C().mShaderVersion = version; }
void SetSoftGpuMaxTextureSize(uint32_t width, uint32_t height) {
    C().mMaxWidth = width;
    C().mMaxHeight = height;
}
// Touches devices that exist now and still have a reference. One created afterwards starts at Ok.
void LoseSoftGpuDevices(GpuResult level) {
    for (GpuDevice* d : C().mDevices) {
        if (!d->mGone) d->mLevel = level;
    }
}
// The live count is not reset, as it follows real objects that still have to be released. Existing
// devices go back to Ok but keep the caps they were made with.
void ResetSoftGpuControls() {
    for (FaultPlan& f : C().mFaults) f = FaultPlan{};
    C().mShaderVersion = 0x0300;
    C().mMaxWidth = C().mMaxHeight = 8192;
    C().mDevicesMade = 0;
    SetSoftGpuPlainDrawing(false);
    LoseSoftGpuDevices(GpuResult::Ok);
}
int SoftGpuLiveObjects() { return C().mLive; }
int SoftGpuDevicesMade() { return C().mDevicesMade; }

// Uses up the plan as it answers. With skip 2 and times 1, two calls pass, the third fails and
// brings mTimes to 0, and the fourth passes again. With times -1 the calls after the skipped ones
// keep failing.
bool SoftGpuFails(SoftGpuFault fault) {
    FaultPlan& f = C().mFaults[static_cast<int>(fault)];
    if (f.mTimes == 0) return false;
    if (f.mSkip > 0) {
        --f.mSkip;
        return false;
    }
    if (f.mTimes > 0) --f.mTimes;
    return true;
}

bool SoftGpuDrawable(const GpuDevice* d) { return Usable(d) && d->mLevel == GpuResult::Ok; }
void SoftGpuCountObject(int delta) { C().mLive += delta; }
void SoftGpuHold(GpuDevice* d) { ++d->mHolders; }
// Both counts must be zero. While a caller still has a reference, the last resource going leaves
// the device in place.
void SoftGpuLetGo(GpuDevice* d) {
    if (--d->mHolders == 0 && d->mRefs == 0) FreeDeviceMemory(d);
}

// --- releases ------------------------------------------------------------------------
void GpuRelease(GpuInstance* o) {
    // Devices keep no pointer to the instance, so it can be released while they are still in use.
    if (o && --o->mRefs == 0) {
        delete o;
        SoftGpuCountObject(-1);
    }
}

void GpuRelease(GpuDevice* o) {
    // At zero references the device is already retired and may just be kept in memory by its
    // resources; another release must not retire it twice.
    if (!o || o->mRefs == 0) return;
    if (--o->mRefs > 0) return;
    // Take a device whose one resource is its back buffer: the holds go from 1 to 2, retiring
    // releases the buffer and leaves 1, and the SoftGpuLetGo below reaches 0 and frees it. Without
    // the extra hold the device would be freed inside RetireDevice, which still writes to its
    // fields.
    ++o->mHolders;  // the retirement releases resources that let go of it
    RetireDevice(o);
    SoftGpuLetGo(o);
}

void GpuRelease(GpuTexture* o) {
    if (!o || --o->mRefs > 0) return;
    // Read before the delete, since the hold is given back afterwards and may free the device too.
    GpuDevice* d = o->mLevel.mDevice;
    delete o;
    SoftGpuCountObject(-1);
    if (d) SoftGpuLetGo(d);
}

void GpuRelease(GpuSurface* o) {
    if (!o) return;
    // A level is part of its texture and cannot be deleted by itself, so the texture's count is
    // the one that drops.
    if (o->mOwner) {
        GpuRelease(o->mOwner);
        return;
    }
    if (--o->mRefs > 0) return;
    GpuDevice* d = o->mDevice;
    delete o;
    SoftGpuCountObject(-1);
    if (d) SoftGpuLetGo(d);
}

void GpuRelease(GpuEffect* o) {
    if (!o || --o->mRefs > 0) return;
    GpuDevice* d = o->mDevice;
    // The device's pointer to this effect is uncounted, so an open pass has to end here or the
    // device would be left pointing at deleted memory.
    if (d && d->mPassEffect == o) EndDevicePass(d);
    // These textures may be freed here and give back their own holds. The effect's hold, returned
    // last, keeps the device in memory meanwhile.
    ClearParams(o->mParams);
    delete o;
    SoftGpuCountObject(-1);
    if (d) SoftGpuLetGo(d);
}

void GpuRelease(GpuVertexDecl* o) {
    if (!o || --o->mRefs > 0) return;
    GpuDevice* d = o->mDevice;
    delete o;
    SoftGpuCountObject(-1);
    if (d) SoftGpuLetGo(d);
}

// --- instance --------------------------------------------------------------------------
GpuResult GpuCreateInstance(uint32_t sdkVersion, GpuInstance** out) {
    if (!out) return GpuResult::InvalidCall;
    *out = nullptr;
    if (sdkVersion != kSdkVersion) return GpuResult::InvalidCall;
    // Asked after the argument checks, so a call that is refused anyway does not use up the plan.
    if (SoftGpuFails(SoftGpuFault::CreateInstance)) return GpuResult::NotAvailable;
    *out = new GpuInstance;
    SoftGpuCountObject(1);
    return GpuResult::Ok;
}

uint32_t GpuAdapterCount(GpuInstance* instance) { return instance ? 1 : 0; }

GpuResult GpuGetAdapterDisplayMode(GpuInstance* instance, uint32_t adapter, GpuDisplayMode& mode) {
    if (!instance || adapter != 0) return GpuResult::InvalidCall;
    if (SoftGpuFails(SoftGpuFault::DisplayMode)) return GpuResult::NotAvailable;
    mode = GpuDisplayMode{kDesktopWidth, kDesktopHeight, kDesktopRefresh, GpuFormat::X8R8G8B8};
    return GpuResult::Ok;
}

// One mode for each of the two 32-bit formats and none for the 16-bit one.
uint32_t GpuAdapterModeCount(GpuInstance* instance, uint32_t adapter, GpuFormat format) {
    if (!instance || adapter != 0) return 0;
    return format == GpuFormat::X8R8G8B8 || format == GpuFormat::A8R8G8B8 ? 1 : 0;
}

GpuResult GpuEnumAdapterMode(GpuInstance* instance, uint32_t adapter, GpuFormat format, uint32_t index,
                             GpuDisplayMode& mode) {
    // The count is 0 for a null instance, another adapter or an unlisted format, so this one
    // comparison refuses those too.
    if (index >= GpuAdapterModeCount(instance, adapter, format)) return GpuResult::InvalidCall;
    mode = GpuDisplayMode{kDesktopWidth, kDesktopHeight, kDesktopRefresh, format};
    return GpuResult::Ok;
}

GpuResult GpuCreateDevice(GpuInstance* instance, uint32_t adapter, GpuVertexProcessing, const GpuPresentParams& p,
                          GpuDevice** out) {
    if (!out) return GpuResult::InvalidCall;
    *out = nullptr;
    if (!instance || adapter != 0) return GpuResult::InvalidCall;
    if (p.mBackBufferWidth == 0 || p.mBackBufferHeight == 0 || p.mMultiSampleType != 0 ||
        p.mBackBufferFormat == GpuFormat::A4R4G4B4) {
        return GpuResult::InvalidCall;
    }
    if (SoftGpuFails(SoftGpuFault::CreateDevice)) return GpuResult::NotAvailable;
    auto* d = new GpuDevice;
    SoftGpuCountObject(1);
    C().mDevices.push_back(d);
    d->mCaps = GpuCaps{C().mMaxWidth, C().mMaxHeight, C().mShaderVersion};
    SetDefaultStates(*d);
    auto* bb = new GpuSurface;
    SoftGpuCountObject(1);
    bb->mDevice = d;
    SoftGpuHold(d);
    bb->mPool = GpuPool::Default;
    bb->mRenderTarget = true;
    // The buffer is A8R8G8B8 whichever accepted format was asked for. Any failure, a side above
    // 16384 included, is reported as OutOfMemory.
    if (NewSurfaceBits(*bb, p.mBackBufferWidth, p.mBackBufferHeight, GpuFormat::A8R8G8B8) != GpuResult::Ok) {
        // The device does not point at the buffer yet, so the two are released separately. The
        // buffer goes first: its hold drops to 0, but the device's own reference keeps it alive
        // for the next line.
        GpuRelease(bb);
        GpuRelease(d);
        return GpuResult::OutOfMemory;
    }
    d->mBackBuffer = bb;
    // The buffer now has two references, one for mBackBuffer and one for mTarget, which
    // RetireDevice gives back one by one.
    ++bb->mRefs;
    d->mTarget = bb;
    ++C().mDevicesMade;
    *out = d;
    return GpuResult::Ok;
}

// --- device -----------------------------------------------------------------------------
GpuResult GpuGetDeviceCaps(GpuDevice* d, GpuCaps& caps) {
    if (!Usable(d)) return GpuResult::InvalidCall;
    caps = d->mCaps;
    return GpuResult::Ok;
}

uint32_t GpuAvailableTextureMem(GpuDevice* d) { return Usable(d) ? kTextureMemory : 0; }

GpuResult GpuTestCooperativeLevel(GpuDevice* d) {
    if (!Usable(d)) return GpuResult::InvalidCall;
    return d->mLevel;
}

GpuResult GpuGetBackBuffer(GpuDevice* d, GpuSurface** out) {
    if (!out) return GpuResult::InvalidCall;
    *out = nullptr;
    if (!Usable(d) || !d->mBackBuffer) return GpuResult::InvalidCall;
    if (SoftGpuFails(SoftGpuFault::GetBackBuffer)) return GpuResult::InvalidCall;
    // This reference belongs to the caller. A buffer kept past the device's last reference stays
    // readable, as its hold keeps the device's memory too.
    ++d->mBackBuffer->mRefs;
    *out = d->mBackBuffer;
    return GpuResult::Ok;
}

GpuResult GpuCreateOffscreenPlainSurface(GpuDevice* d, uint32_t width, uint32_t height, GpuFormat format,
                                         GpuPool pool, GpuSurface** out) {
    if (!out) return GpuResult::InvalidCall;
    *out = nullptr;
    if (!Usable(d)) return GpuResult::InvalidCall;
    if (SoftGpuFails(SoftGpuFault::CreateSurface)) return GpuResult::OutOfMemory;
    auto* s = new GpuSurface;
    SoftGpuCountObject(1);
    s->mDevice = d;
    SoftGpuHold(d);
    s->mPool = pool;
    // The device pointer and the hold are set before the bits are allocated, so a plain release
    // undoes everything when this fails.
    if (GpuResult r = NewSurfaceBits(*s, width, height, format); r != GpuResult::Ok) {
        GpuRelease(s);
        return r;
    }
    *out = s;
    return GpuResult::Ok;
}

GpuResult GpuCreateTexture(GpuDevice* d, uint32_t width, uint32_t height, uint32_t levels, uint32_t usage,
                           GpuFormat format, GpuPool pool, GpuTexture** out) {
    if (!out) return GpuResult::InvalidCall;
    *out = nullptr;
    if (!Usable(d) || levels != 1 || format == GpuFormat::X8R8G8B8) return GpuResult::InvalidCall;
    const bool target = (usage & kGpuUsageRenderTarget) != 0;
    if (target && pool != GpuPool::Default) return GpuResult::InvalidCall;
    // Checked against the caps copied at creation, not the current controls. Plain surfaces skip
    // this test and have just the 16384 limit.
    if (width > d->mCaps.mMaxTextureWidth || height > d->mCaps.mMaxTextureHeight) return GpuResult::InvalidCall;
    if (SoftGpuFails(SoftGpuFault::CreateTexture)) return GpuResult::OutOfMemory;
    auto* t = new GpuTexture;
    SoftGpuCountObject(1);
    t->mLevel.mDevice = d;
    SoftGpuHold(d);
    // Marks the surface as a level, so references and releases made through it go to the texture.
    t->mLevel.mOwner = t;
    t->mLevel.mPool = pool;
    t->mLevel.mRenderTarget = target;
    if (GpuResult r = NewSurfaceBits(t->mLevel, width, height, format); r != GpuResult::Ok) {
        GpuRelease(t);
        return r;
    }
    *out = t;
    return GpuResult::Ok;
}

GpuResult GpuGetSurfaceLevel(GpuTexture* t, uint32_t level, GpuSurface** out) {
    if (!out) return GpuResult::InvalidCall;
    *out = nullptr;
    if (!t || level != 0) return GpuResult::InvalidCall;
    // The reference is counted on the texture, so the caller may release the level while someone
    // else keeps the texture, or the other way round.
    ++t->mRefs;
    *out = &t->mLevel;
    return GpuResult::Ok;
}

void GpuTextureSize(const GpuTexture* t, uint32_t& width, uint32_t& height) {
    width = t ? t->mLevel.mWidth : 0;
    height = t ? t->mLevel.mHeight : 0;
}

GpuResult GpuLockRect(GpuSurface* s, GpuLockedRect& locked, uint32_t) {
    // Cleared before the checks, so a refused lock leaves a null pointer and not the values of an
    // earlier one.
    locked = GpuLockedRect{};
    // Just system-memory surfaces can be locked, and one at a time. The copies in this code that
    // could replace such a surface's bits refuse while it is locked, so the pointer stays valid
    // until the unlock.
    if (!s || s->mPool != GpuPool::SystemMem || s->mLocked) return GpuResult::InvalidCall;
    s->mLocked = true;
    locked.mPitch = static_cast<int32_t>(s->mPitch);
    locked.mBits = s->mBits.data();
    return GpuResult::Ok;
}

GpuResult GpuUnlockRect(GpuSurface* s) {
    if (!s || !s->mLocked) return GpuResult::InvalidCall;
    s->mLocked = false;
    return GpuResult::Ok;
}

GpuResult GpuUpdateSurface(GpuDevice* d, GpuSurface* src, GpuSurface* dst) {
    if (!Usable(d) || !Belongs(d, src) || !Belongs(d, dst)) return GpuResult::InvalidCall;
    // The target needs no lock test, because a surface in the default pool cannot be locked.
    if (src->mPool != GpuPool::SystemMem || dst->mPool != GpuPool::Default || src->mLocked) {
        return GpuResult::InvalidCall;
    }
    if (src->mWidth != dst->mWidth || src->mHeight != dst->mHeight || src->mFormat != dst->mFormat) {
        return GpuResult::InvalidCall;
    }
    dst->mBits = src->mBits;
    return GpuResult::Ok;
}

GpuResult GpuGetRenderTargetData(GpuDevice* d, GpuSurface* target, GpuSurface* dst) {
    if (!Usable(d) || !Belongs(d, target) || !Belongs(d, dst)) return GpuResult::InvalidCall;
    if (!target->mRenderTarget || dst->mPool != GpuPool::SystemMem || dst->mLocked) return GpuResult::InvalidCall;
    if (target->mWidth != dst->mWidth || target->mHeight != dst->mHeight) return GpuResult::InvalidCall;
    // Comes after the argument checks: a wrong call is reported as InvalidCall even on a lost
    // device.
    if (d->mLevel != GpuResult::Ok) return GpuResult::DeviceLost;
    if (target->mFormat == dst->mFormat) {
        dst->mBits = target->mBits;
        return GpuResult::Ok;
    }
    // Formats differ here, so pixels go through the 0..255 channels one by one. Reading from X8
    // fills in alpha 255.
    for (uint32_t y = 0; y < dst->mHeight; ++y) {
        for (uint32_t x = 0; x < dst->mWidth; ++x) SoftWritePixel(*dst, x, y, SoftReadPixel(*target, x, y));
    }
    return GpuResult::Ok;
}

GpuResult GpuSetRenderTarget(GpuDevice* d, uint32_t index, GpuSurface* target) {
    if (!Usable(d) || index != 0 || !Belongs(d, target) || !target->mRenderTarget) return GpuResult::InvalidCall;
    GpuSurface* holder = target->mOwner ? nullptr : target;
    // The new target gets its reference before the old one is released, as both may be the same
    // surface with no other reference left. A level counts on its texture.
    if (target->mOwner) ++target->mOwner->mRefs;
    else ++holder->mRefs;
    if (d->mTarget) GpuRelease(d->mTarget);
    d->mTarget = target;
    return GpuResult::Ok;
}

GpuResult GpuClear(GpuDevice* d, uint32_t flags, uint32_t colour, float, uint32_t) {
    if (!Usable(d) || !d->mTarget || (flags & ~kGpuClearTarget) != 0) return GpuResult::InvalidCall;
    if (d->mLevel != GpuResult::Ok) return GpuResult::DeviceLost;
    // Reached with no flags set: the call succeeds and leaves the target alone.
    if ((flags & kGpuClearTarget) == 0) return GpuResult::Ok;
    GpuSurface& s = *d->mTarget;
    const SoftPixel p = SoftUnpackColour(colour);
    // Converts the colour for the first row and copies that row's bytes to the others. Row 0
    // exists because a surface cannot have height 0.
    for (uint32_t x = 0; x < s.mWidth; ++x) SoftWritePixel(s, x, 0, p);
    for (uint32_t y = 1; y < s.mHeight; ++y) {
        std::memcpy(s.mBits.data() + static_cast<size_t>(y) * s.mPitch, s.mBits.data(), s.mPitch);
    }
    return GpuResult::Ok;
}

GpuResult GpuBeginScene(GpuDevice* d) {
    if (!Usable(d) || d->mInScene) return GpuResult::InvalidCall;
    // Scenes do not nest. The flag does not depend on the device being lost; it is the draw that
    // answers DeviceLost.
    d->mInScene = true;
    return GpuResult::Ok;
}

GpuResult GpuEndScene(GpuDevice* d) {
    if (!Usable(d) || !d->mInScene) return GpuResult::InvalidCall;
    d->mInScene = false;
    return GpuResult::Ok;
}

GpuResult GpuSetRenderState(GpuDevice* d, GpuRenderState state, uint32_t value) {
    const int i = static_cast<int>(state);
    // The index comes from an enum that can be cast from any number, so it is checked before it
    // reaches the array. The value is stored unchecked.
    if (!Usable(d) || i < 0 || i >= kRenderStates) return GpuResult::InvalidCall;
    if (SoftGpuFails(SoftGpuFault::SetRenderState)) return GpuResult::InvalidCall;
    d->mRender[i] = value;
    return GpuResult::Ok;
}

GpuResult GpuSetSamplerState(GpuDevice* d, uint32_t sampler, GpuSamplerState state, uint32_t value) {
    const int i = static_cast<int>(state);
    if (!Usable(d) || sampler >= kGpuSamplers || i < 0 || i >= kSamplerStates) return GpuResult::InvalidCall;
    d->mSampler[sampler][i] = value;
    return GpuResult::Ok;
}

GpuResult GpuSetTextureStageState(GpuDevice* d, uint32_t stage, GpuStageState state, uint32_t value) {
    const int i = static_cast<int>(state);
    if (!Usable(d) || stage >= kGpuStages || i < 0 || i >= kStageStates) return GpuResult::InvalidCall;
    d->mStage[stage][i] = value;
    return GpuResult::Ok;
}

GpuResult GpuSetTexture(GpuDevice* d, uint32_t stage, GpuTexture* t) {
    if (!Usable(d) || stage >= kGpuStages) return GpuResult::InvalidCall;
    // Textures in system memory cannot be bound; their content has to be copied into a
    // default-pool one, as GpuUpdateSurface does. A null texture empties the stage.
    if (t && (t->mLevel.mDevice != d || t->mLevel.mPool != GpuPool::Default)) return GpuResult::InvalidCall;
    if (SoftGpuFails(SoftGpuFault::SetTexture)) return GpuResult::InvalidCall;
    if (t) ++t->mRefs;
    if (d->mTextures[stage]) GpuRelease(d->mTextures[stage]);
    d->mTextures[stage] = t;
    return GpuResult::Ok;
}

GpuResult GpuSetPixelShader(GpuDevice* d, GpuPixelShader* shader) {
    // Accepts null alone, which leaves nothing to change; pixel programs come in through an
    // effect's pass.
    return Usable(d) && !shader ? GpuResult::Ok : GpuResult::InvalidCall;
}

GpuResult GpuSetFvf(GpuDevice* d, uint32_t fvf) {
    if (!Usable(d)) return GpuResult::InvalidCall;
    const uint32_t need = kGpuFvfXyzRhw | kGpuFvfDiffuse;
    // Bits 8 to 11 hold the number of texture coordinate sets: 0x200 in the code means 2. Between
    // 1 and 8 are accepted.
    const uint32_t sets = (fvf >> 8) & 0xF;
    if ((fvf & need) != need || sets < 1 || sets > 8) return GpuResult::InvalidCall;
    d->mFvf = fvf;
    return GpuResult::Ok;
}

GpuResult GpuCreateVertexDeclaration(GpuDevice* d, std::span<const GpuVertexElement> elements, GpuVertexDecl** out) {
    if (!out) return GpuResult::InvalidCall;
    *out = nullptr;
    if (!Usable(d)) return GpuResult::InvalidCall;
    // The accepted layout is fixed: four floats at 0, the colour at 16 and two floats at 20, 28
    // bytes in total. When a usage appears twice the last element decides, and further coordinate
    // sets are allowed but ignored. The object stores none of this, as there is just one layout to
    // remember.
    bool position = false, colour = false, uv = false;
    for (const GpuVertexElement& e : elements) {
        if (e.mStream != 0) return GpuResult::InvalidCall;
        if (e.mUsage == GpuDeclUsage::PositionT) position = e.mOffset == 0 && e.mType == GpuDeclType::Float4;
        if (e.mUsage == GpuDeclUsage::Colour) colour = e.mOffset == 16 && e.mType == GpuDeclType::Colour;
        if (e.mUsage == GpuDeclUsage::TexCoord && e.mUsageIndex == 0) {
            uv = e.mOffset == 20 && e.mType == GpuDeclType::Float2;
        }
    }
    if (!position || !colour || !uv) return GpuResult::InvalidCall;
    if (SoftGpuFails(SoftGpuFault::CreateVertexDecl)) return GpuResult::OutOfMemory;
    auto* decl = new GpuVertexDecl;
    SoftGpuCountObject(1);
    decl->mDevice = d;
    SoftGpuHold(d);
    *out = decl;
    return GpuResult::Ok;
}

GpuResult GpuSetVertexDeclaration(GpuDevice* d, GpuVertexDecl* decl) {
    if (!Usable(d) || (decl && decl->mDevice != d)) return GpuResult::InvalidCall;
    if (decl) ++decl->mRefs;
    if (d->mDecl) GpuRelease(d->mDecl);
    d->mDecl = decl;
    return GpuResult::Ok;
}

GpuResult GpuSetTransform(GpuDevice* d, GpuTransform which, const GpuMatrix& m) {
    const int i = static_cast<int>(which);
    if (!Usable(d) || i < 0 || i > 2) return GpuResult::InvalidCall;
    d->mTransforms[i] = m;
    return GpuResult::Ok;
}

GpuResult GpuGetTransform(GpuDevice* d, GpuTransform which, GpuMatrix& m) {
    const int i = static_cast<int>(which);
    if (!Usable(d) || i < 0 || i > 2) return GpuResult::InvalidCall;
    m = d->mTransforms[i];
    return GpuResult::Ok;
}

GpuResult GpuDrawPrimitiveUp(GpuDevice* d, GpuPrimitive type, uint32_t primitives, const void* vertices,
                             uint32_t stride) {
    // 28 bytes is the size of the one vertex layout that declarations allow; a larger stride skips
    // extra data. A strip of n triangles takes n + 2 vertices, which the caller's memory must
    // hold.
    if (!Usable(d) || type != GpuPrimitive::TriangleStrip || !vertices || stride < 28 || primitives == 0) {
        return GpuResult::InvalidCall;
    }
    if (!d->mInScene || !d->mTarget) return GpuResult::InvalidCall;
    // Asked before the lost test, so a planned failure is used up on a lost device as well.
    if (SoftGpuFails(SoftGpuFault::Draw)) return GpuResult::InvalidCall;
    if (d->mLevel != GpuResult::Ok) return GpuResult::DeviceLost;
    return SoftDrawStrip(d, primitives, static_cast<const uint8_t*>(vertices), stride);
}

// --- effect -------------------------------------------------------------------------------
namespace {

// A null on either side does not match, so a parameter the description leaves unnamed cannot be
// set by passing a null name.
bool Named(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

}  // namespace

GpuResult GpuCreateEffect(GpuDevice* d, const GpuEffectDesc& desc, GpuEffect** out) {
    if (!out) return GpuResult::InvalidCall;
    *out = nullptr;
    if (!Usable(d) || !desc.mTechnique || desc.mPasses.empty()) return GpuResult::InvalidCall;
    // Looks at the version the device was created with; changing the control afterwards has no
    // effect on it.
    if (d->mCaps.mPixelShaderVersion < 0x0200) return GpuResult::InvalidCall;
    if (SoftGpuFails(SoftGpuFault::CreateEffect)) return GpuResult::InvalidCall;
    auto* e = new GpuEffect;
    SoftGpuCountObject(1);
    e->mDevice = d;
    SoftGpuHold(d);
    e->mDesc = desc;
    e->mPasses.assign(desc.mPasses.begin(), desc.mPasses.end());
    // The passes were copied into the effect's own vector, so the view of the caller's list is
    // dropped before it can go stale.
    e->mDesc.mPasses = {};
    *out = e;
    return GpuResult::Ok;
}

// An effect has one technique, whose handle is 1; 0 stands for no match and is refused by
// GpuEffectSetTechnique.
uint32_t GpuEffectTechniqueByName(GpuEffect* e, const char* name) {
    if (!e || !Named(e->mDesc.mTechnique, name)) return 0;
    if (SoftGpuFails(SoftGpuFault::EffectTechnique)) return 0;
    return 1;
}

GpuResult GpuEffectSetTechnique(GpuEffect* e, uint32_t technique) {
    if (!e || technique != 1 || e->mBegun) return GpuResult::InvalidCall;
    e->mTechnique = technique;
    return GpuResult::Ok;
}

GpuResult GpuEffectBegin(GpuEffect* e, uint32_t* passes, uint32_t) {
    // Needs a technique chosen first, and an End before the next Begin.
    if (!e || e->mTechnique == 0 || e->mBegun || !Usable(e->mDevice)) return GpuResult::InvalidCall;
    e->mBegun = true;
    if (passes) *passes = static_cast<uint32_t>(e->mPasses.size());
    return GpuResult::Ok;
}

GpuResult GpuEffectBeginPass(GpuEffect* e, uint32_t pass) {
    if (!e || !e->mBegun || pass >= e->mPasses.size() || !Usable(e->mDevice)) return GpuResult::InvalidCall;
    e->mPass = static_cast<int>(pass);
    GpuDevice* d = e->mDevice;
    d->mPassEffect = e;
    d->mPassProgram = e->mPasses[pass];
    // The device gets its own copy with its own texture references. Values set on the effect after
    // this stay unseen by draws until GpuEffectCommitChanges.
    CopyParams(d->mPassParams, e->mParams);
    return GpuResult::Ok;
}

GpuResult GpuEffectEndPass(GpuEffect* e) {
    if (!e || e->mPass < 0) return GpuResult::InvalidCall;
    e->mPass = -1;
    // Another effect may have begun a pass on the same device since; its parameters must then
    // stay.
    if (e->mDevice && e->mDevice->mPassEffect == e) EndDevicePass(e->mDevice);
    return GpuResult::Ok;
}

GpuResult GpuEffectEnd(GpuEffect* e) {
    if (!e || !e->mBegun) return GpuResult::InvalidCall;
    // A pass left open is closed here, so the device does not go on holding its textures.
    if (e->mPass >= 0) GpuEffectEndPass(e);
    e->mBegun = false;
    return GpuResult::Ok;
}

GpuResult GpuEffectSetTexture(GpuEffect* e, const char* name, GpuTexture* t) {
    if (!e) return GpuResult::InvalidCall;
    int slot = Named(e->mDesc.mTexture1, name) ? 0 : Named(e->mDesc.mTexture2, name) ? 1 : -1;
    if (slot < 0 || (t && t->mLevel.mDevice != e->mDevice)) return GpuResult::InvalidCall;
    // Takes the new reference before giving back the old, so setting the same texture again cannot
    // delete it. Null empties the slot.
    if (t) ++t->mRefs;
    if (e->mParams.mTexture[slot]) GpuRelease(e->mParams.mTexture[slot]);
    e->mParams.mTexture[slot] = t;
    return GpuResult::Ok;
}

GpuResult GpuEffectSetFloat(GpuEffect* e, const char* name, float value) {
    if (!e) return GpuResult::InvalidCall;
    // Names are tried in this order and the first match takes the value; an unknown name changes
    // nothing.
    if (Named(e->mDesc.mAlphaValue, name)) e->mParams.mAlphaValue = value;
    else if (Named(e->mDesc.mFade, name)) e->mParams.mFade = value;
    else if (Named(e->mDesc.mFade2, name)) e->mParams.mFade2 = value;
    else return GpuResult::InvalidCall;
    return GpuResult::Ok;
}

GpuResult GpuEffectCommitChanges(GpuEffect* e) {
    // Works just inside this effect's own pass: if another effect has taken over the device, its
    // committed values are not overwritten.
    if (!e || e->mPass < 0 || !e->mDevice || e->mDevice->mPassEffect != e) return GpuResult::InvalidCall;
    CopyParams(e->mDevice->mPassParams, e->mParams);
    return GpuResult::Ok;
}

}  // namespace plat
