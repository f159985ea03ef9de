/*
 * Ties layer records to the players of an external animation runtime and carries them across
 * rebuilds of the GPU device. Opening the library fills the entry table and installs the decoder's
 * load hook; after that a driver is made, and image data loaded through the hook becomes a player
 * on its record. A copy of that data is kept per record, because a bulk release destroys players
 * and driver together and the next driver reloads the queued records from it. The slot table,
 * overflow list, data map and waiting list all hold plain record pointers, so a record that goes
 * away or moves must be reported through the release or move function.
 */
#include "media/emote_players.h"

#include <algorithm>
#include <map>
#include <numbers>
#include <vector>

#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/types/cg_record.h"
#include "platform/text.h"
#include "render/gpu_device.h"
#include "resource/image_decoders.h"

CGRecord* g_emotePlayers[kEmotePlayerSlots] = {};
// Shares its index with g_emotePlayers; an entry returns to 0 when its slot is filled or emptied,
// so no time passes from one player to the next.
float g_emotePendingMs[kEmotePlayerSlots] = {};
EmoteRuntimeModule g_emoteModule{};
EmoteProc g_emoteProcs[kEmoteProcCount] = {};
EmoteDriver* g_emoteDriver = nullptr;

bool OpenNoEmoteRuntime(EmoteRuntimeModule&) { return false; }
EmoteRuntimeOpener g_openEmoteRuntime = OpenNoEmoteRuntime;

namespace {

// Hosts whose player did not fit the table: still drawn, never fed time,
// and released with the others.
std::vector<CGRecord*> g_emoteOverflow;
// The motion data of every host with a player, so a device rebuild can load
// the player again on the new driver.
std::map<CGRecord*, std::vector<uint8_t>> g_emoteMotion;
// Hosts whose players a bulk release took, in table order, waiting for the
// next driver.
std::vector<CGRecord*> g_emoteMoving;

// Frames at 60 a second.
constexpr float kFramesPerMs = 0.06f;

template <class T>
void Erase(std::vector<T>& list, const T& value) {
    list.erase(std::remove(list.begin(), list.end(), value), list.end());
}

// The record's player goes, as the runtime's release asks; what the
// program keeps about it (data, waiting place) is the caller's business.
void DropPlayer(CGRecord* record) {
    for (int i = 0; i < kEmotePlayerSlots; ++i) {
        if (g_emotePlayers[i] == record) {
            g_emotePlayers[i] = nullptr;
            g_emotePendingMs[i] = 0.0f;
        }
    }
    Erase(g_emoteOverflow, record);
    if (auto release = EmoteEntry<emote_fn::Player>(202)) release(record->mEmote);
    record->mEmote = nullptr;
    record->mTexState = 0;
}

// A bulk release: the player goes, its data waits for the next driver, and
// its game-size tile goes with the device it was made on.
void StashPlayer(CGRecord* record) {
    if (!record->mEmote) return;
    // Only a record with kept data can be loaded again, and the search keeps it from being queued
    // twice.
    if (g_emoteMotion.count(record) && std::find(g_emoteMoving.begin(), g_emoteMoving.end(), record) ==
                                           g_emoteMoving.end()) {
        g_emoteMoving.push_back(record);
    }
    if (g_releaseCgTextures) g_releaseCgTextures(record);
    DropPlayer(record);
}

// The player is made and primed as after a decode.
int LoadHostPlayer(CGRecord& record, std::span<const uint8_t> data) {
    record.mTexState = 2;
    if (LoadEmotePlayer(&record, data.data(), static_cast<uint32_t>(data.size())) != 0) return 1;
    if (auto scale = EmoteEntry<emote_fn::PlayerValue3>(222)) scale(record.mEmote, 0.0f, 0.0f, 0.0f);
    if (auto start = EmoteEntry<emote_fn::Player>(205)) start(record.mEmote);
    return 0;
}

void MovePlayersToDriver() {
    std::vector<CGRecord*> moving;
    // Taking the whole list leaves the global one empty for the next bulk release.
    moving.swap(g_emoteMoving);
    for (CGRecord* record : moving) {
        auto found = g_emoteMotion.find(record);
        if (found == g_emoteMotion.end()) continue;
        // The data is moved out of the map first because LoadEmotePlayer assigns to the same map
        // entry, and a vector can't be assigned from its own storage. If the load fails before
        // storing it again, the data is gone and later rebuilds skip this record.
        const std::vector<uint8_t> data = std::move(found->second);
        g_emoteMotion.erase(found);
        // The load also returns 1 when the player was made but found no free slot; that record
        // keeps its state of 2, and only one without a player is reset.
        if (LoadHostPlayer(*record, data) != 0 && !record->mEmote) record->mTexState = 0;
    }
}

}  // namespace

bool LoadEmoteLibrary() {
    if (g_emoteAvailable) return true;
    EmoteRuntimeModule module{};
    if (!g_openEmoteRuntime || !g_openEmoteRuntime(module)) return false;
    // Without a lookup function the module is of no use, so it is freed here and the global state
    // stays untouched.
    if (!module.mProcByOrdinal) {
        if (module.mFree) module.mFree();
        return false;
    }
    g_emoteModule = module;
    // The three ranges hold 3, 21 and 56 ordinals and fill the 80 entries without gaps; ordinal
    // 119, for example, lands at 3 + 119 - 101 = 21.
    for (int ordinal : {1, 2, 3}) g_emoteProcs[EmoteProcIndex(ordinal)] = module.mProcByOrdinal(ordinal);
    for (int ordinal = 101; ordinal <= 121; ++ordinal) g_emoteProcs[EmoteProcIndex(ordinal)] = module.mProcByOrdinal(ordinal);
    for (int ordinal = 201; ordinal <= 256; ++ordinal) g_emoteProcs[EmoteProcIndex(ordinal)] = module.mProcByOrdinal(ordinal);
    // EmoteEntry returns null until this is set, so it follows the filling of the table.
    g_emoteAvailable = 1;
    g_psbPlayerLoadHook = LoadPsbPlayer;
    return true;
}

void FreeEmoteLibrary() {
    if (!g_emoteAvailable) return;
    // This must come while g_emoteAvailable is still set, or EmoteEntry would return null and the
    // runtime's release calls would be skipped.
    ReleaseEmotePlayers();
    // The bulk release has just queued the records for a next driver; with the library going,
    // queue and data are dropped.
    g_emoteMoving.clear();
    g_emoteMotion.clear();
    g_psbPlayerLoadHook = nullptr;
    g_emoteAvailable = 0;
    std::fill(std::begin(g_emoteProcs), std::end(g_emoteProcs), nullptr);
    // The free function is copied out so that the globals are already reset when the library goes.
    const EmoteRuntimeModule module = g_emoteModule;
    g_emoteModule = EmoteRuntimeModule{};
    if (module.mFree) module.mFree();
}

// Players belong to the driver they were loaded on, so all of them are released before a new
// driver is made.
int InitEmoteDriver(plat::GpuDevice* device) {
    ReleaseEmotePlayers();
    if (!g_emoteDriver) {
        if (auto create = EmoteEntry<emote_fn::CreateDriver>(2)) {
            const EmoteDriverParams params{device, 0, 0};
            g_emoteDriver = create(&params);
        }
        // On this failure the waiting list is kept, so a later successful call still reloads the
        // players.
        if (!g_emoteDriver) return 1;
        if (auto start = EmoteEntry<emote_fn::StartDriver>(110)) start(g_emoteDriver, 0);
    }
    MovePlayersToDriver();
    return 0;
}

void ReleaseEmotePlayers() {
    for (CGRecord* record : g_emotePlayers) {
        if (record) StashPlayer(record);
    }
    // StashPlayer removes records from g_emoteOverflow through DropPlayer, so the loop runs over a
    // copy.
    const std::vector<CGRecord*> overflow = g_emoteOverflow;
    for (CGRecord* record : overflow) StashPlayer(record);
    g_emoteOverflow.clear();
    // The driver goes after the players that were made on it.
    if (g_emoteDriver) {
        if (auto release = EmoteEntry<emote_fn::ReleaseDriver>(102)) release(g_emoteDriver);
    }
    g_emoteDriver = nullptr;
}

// This also works for a record whose player a bulk release has already taken: its queue place and
// data are removed before mEmote is looked at.
void ReleaseEmotePlayer(CGRecord* record) {
    if (!record) return;
    // Whatever happens to the record now, no rebuild brings its player back.
    Erase(g_emoteMoving, record);
    g_emoteMotion.erase(record);
    if (record->mEmote) DropPlayer(record);
}

// A return of 1 does not always mean that there is no player: when all 128 slots are taken, the
// record keeps its player and its data. Callers that need to know must look at mEmote.
int LoadEmotePlayer(CGRecord* record, const uint8_t* data, uint32_t size) {
    if (record->mEmote) {
        ShowMessageBox("", Sj(u8"EmotePlayerがすでに読み込まれています."));
        return 1;
    }
    // The runtime reports success only through the handle it writes, so a null handle covers both
    // a failed load and a missing entry.
    if (auto load = EmoteEntry<emote_fn::LoadPlayer>(119)) load(g_emoteDriver, data, size, &record->mEmote);
    if (!record->mEmote) {
        ShowMessageBox("", Sj(u8"EmotePlayer読み込みに失敗しました."));
        return 1;
    }
    // The copy is stored before a slot is sought, so players in the overflow list can be reloaded
    // too.
    g_emoteMotion[record].assign(data, data + size);
    CGRecord** slot = std::find(std::begin(g_emotePlayers), std::end(g_emotePlayers), nullptr);
    if (slot == std::end(g_emotePlayers)) {
        // The player stays on the record, drawn but never fed time, and
        // goes with the others when they are released.
        g_emoteOverflow.push_back(record);
        ShowMessageBox("", Sj(u8"EmotePlayer最大読込数をオーバーしました."));
        return 1;
    }
    *slot = record;
    g_emotePendingMs[slot - g_emotePlayers] = 0.0f;
    // The three values that command 12 can set start at 0.5, which a script would write as 5000.
    for (int ordinal : {214, 218, 216}) {
        if (auto set = EmoteEntry<emote_fn::PlayerValue>(ordinal)) set(record->mEmote, 0.5f);
    }
    return 0;
}

int LoadPsbPlayer(std::span<const uint8_t> data, CGRecord& target, const char*) {
    // LoadEmotePlayer refuses a record that already has a player, so the old one goes first, along
    // with its data.
    ReleaseEmotePlayer(&target);
    return LoadHostPlayer(target, data);
}

void SetEmoteTransforms(float width, float height, float xShift, float yShift, float zDegrees) {
    if (!g_lpD3DDevice) return;
    // A zero size would divide by zero in the projection.
    if (height == 0.0f || width == 0.0f) width = height = 1.0f;
    // Degrees become radians with the sign reversed: 90 gives -pi/2.
    const plat::GpuMatrix world = plat::GpuMatrixMultiply(
        plat::GpuMatrixIdentity(),
        plat::GpuMatrixRotationZ(-2.0f * std::numbers::pi_v<float> * zDegrees / 360.0f));
    // The eye stands height / 2 from the plane z = 0 and looks straight at it. With the projection
    // below, 800 x 600 puts the eye at 300; a point 300 above the view's centre gives 300 / 300 =
    // 1, and one 400 to the side gives 400 * 0.75 / 300 = 1, so the plane fills the view at one
    // unit per pixel.
    const plat::GpuVector3 eye{-0.5f - xShift, 0.5f - yShift, height / 2.0f};
    const plat::GpuVector3 at{-0.5f - xShift, 0.5f - yShift, height / 2.0f - 1.0f};
    plat::GpuMatrix view = plat::GpuMatrixLookAtLH(eye, at, plat::GpuVector3{0.0f, -1.0f, 0.0f});
    // Only the x factor changes sign; the shift that comes from the eye position stays as it was.
    view.m[0][0] = -view.m[0][0];
    const plat::GpuMatrix projection{{{height / width, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 1}, {0, 0, 0, 0}}};
    plat::GpuSetTransform(g_lpD3DDevice, plat::GpuTransform::World, world);
    plat::GpuSetTransform(g_lpD3DDevice, plat::GpuTransform::View, view);
    plat::GpuSetTransform(g_lpD3DDevice, plat::GpuTransform::Projection, projection);
}

void ResetEmoteTransforms() {
    if (g_emoteAvailable) SetEmoteTransforms(1.0f, 1.0f, 0.0f, 0.0f, 0.0f);
}

void SetEmotePlayerCoord(CGRecord* record, float x, float y) {
    if (!record || !record->mEmote) return;
    if (auto f = EmoteEntry<emote_fn::PlayerCoord>(220)) f(record->mEmote, x, y, 0.0f, 0.0f);
}

void SetEmotePlayerScale(CGRecord* record, float scale) {
    if (!record || !record->mEmote) return;
    if (auto f = EmoteEntry<emote_fn::PlayerValue3>(222)) f(record->mEmote, scale, 0.0f, 0.0f);
}

void SetEmotePlayerRotation(CGRecord* record, float radians) {
    if (!record || !record->mEmote) return;
    if (auto f = EmoteEntry<emote_fn::PlayerValue3>(224)) f(record->mEmote, radians, 0.0f, 0.0f);
}

// The runtime counts in frames, so 100 ms advance the player by 6.
void AdvanceEmotePlayer(CGRecord* record, float milliseconds) {
    if (!record || !record->mEmote) return;
    if (auto f = EmoteEntry<emote_fn::PlayerValue>(254)) f(record->mEmote, milliseconds * kFramesPerMs);
}

void DrawEmotePlayer(CGRecord* record) {
    if (!record || !record->mEmote) return;
    if (auto f = EmoteEntry<emote_fn::Player>(256)) f(record->mEmote);
}

// Reading and clearing in one step keeps the same time from being applied twice.
float TakeEmotePendingMs(CGRecord* record) {
    for (int i = 0; i < kEmotePlayerSlots; ++i) {
        if (g_emotePlayers[i] == record) {
            const float pending = g_emotePendingMs[i];
            g_emotePendingMs[i] = 0.0f;
            return pending;
        }
    }
    return 0.0f;
}

// Only players in the slot table are asked; those in the overflow list don't count as busy. A
// runtime that lacks both entries gives false.
bool AnyEmotePlayerBusy() {
    auto busy = EmoteEntry<emote_fn::PlayerBusy>(255);
    auto busyWith = EmoteEntry<emote_fn::PlayerTextBusy>(246);
    for (CGRecord* record : g_emotePlayers) {
        if (!record || !record->mEmote) continue;
        if (busy && busy(record->mEmote) == 1) return true;
        if (busyWith && busyWith(record->mEmote, "") == 1) return true;
    }
    return false;
}

std::string ConvertSjisToUtf8(std::string_view text) {
    std::string out;
    // Bytes that are no CP932 text give an empty text, as the host's
    // conversion would.
    if (!plat::Cp932ToUtf8(text, out)) out.clear();
    return out;
}

// Only the lists kept here are changed; the mEmote fields of both records are left to the caller.
void MoveEmotePlayerHost(CGRecord* from, CGRecord* to) {
    for (CGRecord*& host : g_emotePlayers)
        if (host == from) host = to;
    std::replace(g_emoteOverflow.begin(), g_emoteOverflow.end(), from, to);
    std::replace(g_emoteMoving.begin(), g_emoteMoving.end(), from, to);
    auto found = g_emoteMotion.find(from);
    if (found != g_emoteMotion.end()) {
        // The data is taken out and the old entry erased before the new one is written, which also
        // keeps it intact if both pointers are equal.
        std::vector<uint8_t> data = std::move(found->second);
        g_emoteMotion.erase(found);
        g_emoteMotion[to] = std::move(data);
    }
}

// The decoder's load hook is not among these; LoadEmoteLibrary sets it once a runtime is open.
void InstallEmoteHooks() {
    g_gpuEmoteHooks = GpuEmoteHooks{
        .ResetEmoteTransforms = ResetEmoteTransforms,
        .InitEmoteDriver = InitEmoteDriver,
        .ReleaseEmotePlayers = ReleaseEmotePlayers,
        .SetEmotePlayerCoord = SetEmotePlayerCoord,
        .SetEmotePlayerScale = SetEmotePlayerScale,
        .SetEmotePlayerRotation = SetEmotePlayerRotation,
        .SetEmoteTransforms = SetEmoteTransforms,
        .TakeEmotePendingMs = TakeEmotePendingMs,
        .AdvanceEmotePlayer = AdvanceEmotePlayer,
        .DrawEmotePlayer = DrawEmotePlayer,
    };
    g_releaseEmotePlayer = ReleaseEmotePlayer;
    g_moveEmoteHost = MoveEmotePlayerHost;
}
