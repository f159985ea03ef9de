/*
 * Imitates the animation-player library so tests can see which calls arrive, in which order and
 * with which arguments. InstallRuntime makes g_openEmoteRuntime point to Open, which hands out
 * ProcByOrdinal, and that maps ordinals to the local functions. The functions log a line that
 * starts with their ordinal; those taking a player go through Use, which also notes calls on null
 * or released players. All state sits in namespace-level globals without a lock, and Reset
 * destroys the players and drivers, so pointers handed out before it must not be used afterwards.
 */
#include "support/emote_test_runtime.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <deque>

#include "media/emote_runtime.h"
#include "platform/gpu.h"

// Defined at global scope to match the header's forward declaration. Code under test holds only
// the pointer, while tests reach mState through Player.
struct EmotePlayer {
    emotetest::PlayerState mState;
};
struct EmoteDriver {
    plat::GpuDevice* mDevice = nullptr;
    bool mReleased = false;
};

namespace emotetest {
namespace {

std::vector<std::string> g_calls;
std::vector<std::string> g_misuses;
// Kept until Reset, so a call on a released player is seen, not a crash.
std::deque<EmotePlayer> g_players;
// A deque keeps the addresses of its elements when more are pushed at the end; a vector could move
// them and break the pointers already handed out.
std::deque<EmoteDriver> g_drivers;
bool g_present = true;
bool g_libraryFreed = false;

// The %g format drops trailing zeros, so 1.0 is logged as "1" and 0.5 as "0.5"; expected log lines
// have to be written that way.
std::string Num(float v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(v));
    return text;
}
std::string Who(const EmotePlayer* p) { return p ? "p" + std::to_string(p->mState.mId) : "null"; }

void Log(std::string text) { g_calls.push_back(std::move(text)); }

// A call on `p`: logged, and noted as a misuse when p is gone.
bool Use(EmotePlayer* p, const std::string& text) {
    // Logged before the check, so a misused call shows up in both lists. The false result tells
    // the caller to leave the player's state alone.
    Log(text);
    if (!p || p->mState.mFreed) {
        g_misuses.push_back(text);
        return false;
    }
    return true;
}

EmoteDriver* CreateDriver(const EmoteDriverParams* params) {
    g_drivers.push_back(EmoteDriver{params->mDevice, false});
    Log(std::string("2 ") + (params->mDevice ? "device" : "no device") + " " + std::to_string(params->mReserved1) +
        " " + std::to_string(params->mReserved2));
    return &g_drivers.back();
}
void ReleaseDriver(EmoteDriver* d) {
    Log("102");
    // The driver object stays in the deque after its release, which is why a second release can
    // still read this flag.
    if (d->mReleased) g_misuses.push_back("102 twice");
    d->mReleased = true;
}
void StartDriver(EmoteDriver*, int32_t flags) { Log("110 " + std::to_string(flags)); }

void LoadPlayer(EmoteDriver* d, const uint8_t* data, uint32_t size, EmotePlayer** out) {
    std::string text = "119 " + std::to_string(size);
    // Only noted: the load still goes ahead, so the test sees what follows as well.
    if (!d || d->mReleased) g_misuses.push_back(text + " on a released driver");
    // Ten bytes are the whole header: tag 4, colour 4, width 1, height 1. The size is tested
    // first, so the comparison does not read past short data. A refusal leaves *out untouched.
    if (size < 10 || std::memcmp(data, "TKEM", 4) != 0) {
        Log(text + " refused");
        return;
    }
    PlayerState s;
    // Players stay in the deque until Reset, so the numbers run 1, 2, 3 in load order and are not
    // reused after a release.
    s.mId = static_cast<int>(g_players.size()) + 1;
    // Lowest byte first: bytes 10 20 30 FF in hex become 0xFF302010.
    s.mColour = uint32_t{data[4]} | uint32_t{data[5]} << 8 | uint32_t{data[6]} << 16 | uint32_t{data[7]} << 24;
    s.mWidth = data[8];
    s.mHeight = data[9];
    g_players.push_back(EmotePlayer{s});
    *out = &g_players.back();
    Log(text + " -> " + Who(*out));
}

void Release(EmotePlayer* p) {
    // Only marks the player; the object remains so that later calls on it can be caught.
    if (Use(p, "202 " + Who(p))) p->mState.mFreed = true;
}
void Start(EmotePlayer* p) { Use(p, "205 " + Who(p)); }
void Skip(EmotePlayer* p) { Use(p, "253 " + Who(p)); }
void ColourOff(EmotePlayer* p) { Use(p, "236 " + Who(p)); }

// One body serves the calls with a single float. The function is not told its ordinal at run time,
// so each ordinal gets its own instance that logs the right number.
template <int Ordinal>
void Value(EmotePlayer* p, float v) {
    Use(p, std::to_string(Ordinal) + " " + Who(p) + " " + Num(v));
}
void Advance(EmotePlayer* p, float frames) {
    if (Use(p, "254 " + Who(p) + " " + Num(frames))) p->mState.mFrames += frames;
}
void Coord(EmotePlayer* p, float x, float y, float a, float b) {
    // The last two arguments are logged but have no effect; the position jumps at once.
    if (Use(p, "220 " + Who(p) + " " + Num(x) + " " + Num(y) + " " + Num(a) + " " + Num(b))) {
        p->mState.mX = x;
        p->mState.mY = y;
    }
}
void Scale(EmotePlayer* p, float v, float a, float b) {
    if (Use(p, "222 " + Who(p) + " " + Num(v) + " " + Num(a) + " " + Num(b))) p->mState.mScale = v;
}
void Rotate(EmotePlayer* p, float v, float a, float b) {
    if (Use(p, "224 " + Who(p) + " " + Num(v) + " " + Num(a) + " " + Num(b))) p->mState.mRadians = v;
}
void Variable(EmotePlayer* p, const char* name, float value, float time, float last) {
    Use(p, "233 " + Who(p) + " " + name + " " + Num(value) + " " + Num(time) + " " + Num(last));
}
void Colour(EmotePlayer* p, float a, float b, float c, float d, float e) {
    Use(p, "235 " + Who(p) + " " + Num(a) + " " + Num(b) + " " + Num(c) + " " + Num(d) + " " + Num(e));
}
void TextFlag(EmotePlayer* p, const char* text, int32_t flag) {
    Use(p, "245 " + Who(p) + " " + text + " " + std::to_string(flag));
}
void Text(EmotePlayer* p, const char* text) { Use(p, "247 " + Who(p) + " " + text); }
uint8_t BusyWithText(EmotePlayer* p, const char* text) {
    // The brackets make an empty text visible in the log. The answer is whatever the test stored
    // in the state, or 0 for a misused player.
    return Use(p, "246 " + Who(p) + " [" + text + "]") ? p->mState.mBusyWithText : 0;
}
uint8_t Busy(EmotePlayer* p) { return Use(p, "255 " + Who(p)) ? p->mState.mBusy : 0; }

// The marker: a rectangle of the player's colour, scaled, centred where the
// device's transforms put the player's origin (its rotation is only logged).
void Draw(EmotePlayer* p) {
    if (!Use(p, "256 " + Who(p))) return;
    // Takes the device of the driver created last, whichever driver loaded the player. Without a
    // device the call is still logged but nothing is drawn.
    plat::GpuDevice* device = g_drivers.empty() ? nullptr : g_drivers.back().mDevice;
    if (!device) return;
    plat::GpuMatrix world, view, projection;
    plat::GpuGetTransform(device, plat::GpuTransform::World, world);
    plat::GpuGetTransform(device, plat::GpuTransform::View, view);
    plat::GpuGetTransform(device, plat::GpuTransform::Projection, projection);
    // Points are row vectors here, so the world matrix comes first and the projection last.
    const plat::GpuMatrix all = plat::GpuMatrixMultiply(plat::GpuMatrixMultiply(world, view), projection);
    const plat::GpuVector3 origin = plat::GpuTransformCoord({p->mState.mX, p->mState.mY, 0.0f}, all);
    // The view stands half the target's height from the plane and the
    // projection holds height / width: together they give the target size
    // that turns the projected unit square into pixels.
    const float th = 2.0f * view.m[3][2];
    // With 240 in the view and 0.75 in the projection, the height is 480 and the width 480 / 0.75
    // = 640. A zero scale gives width 0 instead of a division by zero.
    const float tw = projection.m[0][0] != 0.0f ? th / projection.m[0][0] : 0.0f;
    // Maps -1..1 to pixels, with y flipped because pixel rows count downwards: in a 640 x 480
    // target, (0, 0.5) lands at (320, 120).
    const float cx = (origin.x + 1.0f) / 2.0f * tw;
    const float cy = (1.0f - origin.y) / 2.0f * th;
    const float hw = static_cast<float>(p->mState.mWidth) * p->mState.mScale / 2.0f;
    const float hh = static_cast<float>(p->mState.mHeight) * p->mState.mScale / 2.0f;
    struct Vertex {
        float x, y, z, rhw;
        uint32_t colour;
        float u, v;
    };
    const uint32_t c = p->mState.mColour;
    // Top left, top right, bottom left, bottom right: the order in which a strip of two triangles
    // covers the rectangle.
    const Vertex quad[4] = {{cx - hw, cy - hh, 0, 1, c, 0, 0},
                            {cx + hw, cy - hh, 0, 1, c, 1, 0},
                            {cx - hw, cy + hh, 0, 1, c, 0, 1},
                            {cx + hw, cy + hh, 0, 1, c, 1, 1}};
    using plat::GpuStageState;
    // Colour and alpha come from the vertices alone. Everything the result depends on is set here,
    // as the caller's drawing may have left other values; nothing is put back afterwards.
    plat::GpuSetTexture(device, 0, nullptr);
    plat::GpuSetTextureStageState(device, 0, GpuStageState::ColorOp, plat::kGpuTexOpSelectArg1);
    plat::GpuSetTextureStageState(device, 0, GpuStageState::ColorArg1, plat::kGpuArgDiffuse);
    plat::GpuSetTextureStageState(device, 0, GpuStageState::AlphaOp, plat::kGpuTexOpSelectArg1);
    plat::GpuSetTextureStageState(device, 0, GpuStageState::AlphaArg1, plat::kGpuArgDiffuse);
    for (uint32_t stage = 1; stage < plat::kGpuStages; ++stage) {
        plat::GpuSetTextureStageState(device, stage, GpuStageState::ColorOp, plat::kGpuTexOpDisable);
        plat::GpuSetTextureStageState(device, stage, GpuStageState::AlphaOp, plat::kGpuTexOpDisable);
    }
    // Source times one plus target times zero: the marker replaces the pixels, alpha included, so
    // a test can compare the exact colour.
    plat::GpuSetRenderState(device, plat::GpuRenderState::SrcBlend, plat::kGpuBlendOne);
    plat::GpuSetRenderState(device, plat::GpuRenderState::DestBlend, plat::kGpuBlendZero);
    plat::GpuSetRenderState(device, plat::GpuRenderState::BlendOp, plat::kGpuBlendOpAdd);
    plat::GpuDrawPrimitiveUp(device, plat::GpuPrimitive::TriangleStrip, 2, quad, sizeof(Vertex));
}

// All functions travel as one pointer type, so the caller must cast back to the exact signature
// before calling. Unknown ordinals give null.
EmoteProc ProcByOrdinal(int ordinal) {
    auto as = [](auto f) { return reinterpret_cast<EmoteProc>(f); };
    switch (ordinal) {
        case 2: return as(CreateDriver);
        case 102: return as(ReleaseDriver);
        case 110: return as(StartDriver);
        case 119: return as(LoadPlayer);
        case 202: return as(Release);
        case 205: return as(Start);
        case 214: return as(Value<214>);
        case 216: return as(Value<216>);
        case 218: return as(Value<218>);
        case 220: return as(Coord);
        case 222: return as(Scale);
        case 224: return as(Rotate);
        case 233: return as(Variable);
        case 235: return as(Colour);
        case 236: return as(ColourOff);
        case 245: return as(TextFlag);
        case 246: return as(BusyWithText);
        case 247: return as(Text);
        case 253: return as(Skip);
        case 254: return as(Advance);
        case 255: return as(Busy);
        case 256: return as(Draw);
        default: return nullptr;
    }
}

bool Open(EmoteRuntimeModule& module) {
    Log(g_present ? "open" : "open: no driver library");
    // The module is left untouched when the library is to appear missing.
    if (!g_present) return false;
    g_libraryFreed = false;
    module.mProcByOrdinal = ProcByOrdinal;
    module.mFree = [] {
        Log("free library");
        g_libraryFreed = true;
    };
    return true;
}

}  // namespace

// Writes the layout LoadPlayer reads. Width and height take one byte each, so they must stay
// within 0 to 255; 300 would arrive as 44.
std::vector<uint8_t> MotionData(uint32_t colour, int width, int height) {
    std::vector<uint8_t> d = {'T', 'K', 'E', 'M'};
    for (int i = 0; i < 4; ++i) d.push_back(static_cast<uint8_t>(colour >> (8 * i)));
    d.push_back(static_cast<uint8_t>(width));
    d.push_back(static_cast<uint8_t>(height));
    return d;
}

void InstallRuntime(bool present) {
    // Must come first, because Reset sets g_present back to true and would undo a false passed in
    // here.
    Reset();
    g_present = present;
    g_openEmoteRuntime = Open;
}

void RemoveRuntime() {
    g_openEmoteRuntime = OpenNoEmoteRuntime;
    Reset();
}

void Reset() {
    g_calls.clear();
    g_misuses.clear();
    g_players.clear();
    g_drivers.clear();
    g_present = true;
    g_libraryFreed = false;
}

std::vector<std::string> Calls() { return g_calls; }
void ClearCalls() { g_calls.clear(); }
std::vector<std::string> Misuses() { return g_misuses; }

// Finds the state by address, so a null or foreign handle gives null, while a released player is
// still found until Reset.
PlayerState* Player(const EmotePlayer* handle) {
    for (EmotePlayer& p : g_players)
        if (&p == handle) return &p.mState;
    return nullptr;
}

int LivePlayers() {
    int n = 0;
    for (const EmotePlayer& p : g_players) n += p.mState.mFreed ? 0 : 1;
    return n;
}

bool LibraryFreed() { return g_libraryFreed; }

}  // namespace emotetest
