/*
 * Computes the values of the built-in system variables on each read, with one getter each for
 * integers, reals and strings that selects by variable id and takes an element number e. Values
 * come from engine globals, the current task and its call frame, or the function table
 * g_sysVarSources, which starts out with neutral functions. Key and joystick ids are first turned
 * into slot numbers, where -1 means no slot and reads as 0. Some ids take e as a packed reference
 * to a user variable. An id that a getter does not handle gives 0, 0.0 or an empty text.
 */
#include "vm/system_variables.h"

#include <cstring>

#include "core/clock_pause.h"
#include "core/engine_config.h"
#include "core/engine_globals.h"
#include "core/engine_state.h"
#include "core/errors.h"
#include "core/format.h"
#include "core/object_tree.h"
#include "core/settings.h"
#include "vm/expression.h"
#include "vm/expression_numeric.h"
#include "vm/scheduler.h"
#include "vm/script_data.h"
#include "vm/task_frames.h"
#include "vm/variables.h"


namespace {

uint8_t NoByte() { return 0; }
uint8_t NoByteOf(int32_t) { return 0; }
uint8_t NoNotice(int) { return 0; }
int64_t NoCount(int32_t) { return 0; }
void NoStore(int32_t, int64_t) {}
int64_t NoMouse(int) { return 0; }
int64_t NoValue() { return 0; }
void NoStore32(int32_t) {}
void NoNoticeStore(int, uint8_t) {}
int32_t NoInt() { return 0; }
const char* NoText(int32_t) { return nullptr; }
void NoStore64(int64_t) {}
const char* NoBuffer(int) { return ""; }
void NoBufferStore(int, const char*, size_t) {}

// Fills every source the getters call, so they can call through the table without testing for
// null. With it in place there are no dropped files, no key is down and the counts are 0.
constexpr SysVarSources kNothingThere = {
    .keyState = NoByteOf,
    .holdCount = NoCount,
    .setHoldCount = NoStore,
    .pressCount = NoCount,
    .setPressCount = NoStore,
    .mouseX = NoMouse,
    .mouseY = NoMouse,
    .lastKey = NoValue,
    .setLastKey = NoStore32,
    .lastMouseButton = NoValue,
    .setLastMouseButton = NoStore32,
    .notice = NoNotice,
    .setNotice = NoNoticeStore,
    .droppedFileCount = NoInt,
    .setDroppedFileCount = NoStore32,
    .droppedFile = NoText,
    .menuCommand = NoValue,
    .setMenuCommand = NoStore64,
    .monitorWidth = NoInt,
    .monitorHeight = NoInt,
    .messageBuffer = NoBuffer,
    .setMessageBuffer = NoBufferStore,
    .gpuLayers = NoByte,
};

// The buffer must hold kTextBufferSize bytes. A longer text is cut at a character boundary, so a
// double-byte character is not split. A null text writes nothing and relies on the caller having
// emptied the buffer.
size_t CopyOut(char* buffer, const char* text) {
    if (!text) return 0;
    size_t len = std::strlen(text);
    if (len > kTextBufferSize - 1) len = core::CharBoundaryBefore(text, kTextBufferSize - 1);
    std::memcpy(buffer, text, len);
    buffer[len] = 0;
    return len;
}

int64_t TimeField(const plat::LocalTime& t, int64_t e) {
    switch (e) {
        case 0: return t.year;
        case 1: return t.month;
        case 2: return t.day;
        case 3: return t.weekday;
        case 4: return t.hour;
        case 5: return t.minute;
        case 6: return t.second;
        case 7: return t.millisecond;
        default: return 0;
    }
}

int64_t HoldOf(int32_t slot) { return slot >= 0 ? g_sysVarSources.holdCount(slot) : 0; }
int64_t PressOf(int32_t slot) { return slot >= 0 ? g_sysVarSources.pressCount(slot) : 0; }

// The user element a reference number names, or null.
const VarRecord* Referenced(int64_t r, int64_t* element) {
    const uint32_t id = static_cast<uint32_t>(static_cast<uint64_t>(r) >> 32);
    *element = static_cast<int64_t>(static_cast<uint32_t>(r));
    // System variable ids are refused, so a reference cannot lead back into these getters.
    if (id < kFirstUserVarId) return nullptr;
    const VarRecord* v = FindVar(id);
    if (!IsValidVarIndex(v, *element)) return nullptr;
    // Recorded only after the id and element have passed the checks; a bad reference leaves the
    // last one in place.
    g_lastVarRef.mId = id;
    g_lastVarRef.mElement = *element;
    g_lastVarRef.mSet = 1;
    return v;
}

// Null when no task is current or its call depth lies outside the frame array; the getters then
// return 0, 0.0 or an empty text.
const CallFrame* CurrentFrame() {
    const TaskRecord* t = g_curTask;
    if (!t || t->mCallDepth < 0 || t->mCallDepth >= kStackFrames) return nullptr;
    return t->mCallFrames[t->mCallDepth];
}

// A frame value e (1-based): valid for 1..min(count, 16).
inline bool FrameIndex(int64_t e, uint8_t count, int* k) {
    if (e < 1 || e > count || e > kFrameValues) return false;
    *k = static_cast<int>(e - 1);
    return true;
}

int64_t FrameInt(const int64_t* values, uint8_t count, int64_t e) {
    int k;
    return FrameIndex(e, count, &k) ? values[k] : 0;
}
double FrameReal(const double* values, uint8_t count, int64_t e) {
    int k;
    return FrameIndex(e, count, &k) ? values[k] : 0.0;
}
const char* FrameText(const OwnedText* values, uint8_t count, int64_t e) {
    int k;
    return FrameIndex(e, count, &k) && values[k].mText ? values[k].mText : "";
}
// Bounded by the array size and not by the count of values passed, unlike FrameInt and its
// siblings.
int64_t Given(const uint8_t* flags, int64_t e) { return (e >= 1 && e <= kFrameValues) ? flags[e - 1] : 0; }

inline bool ParamIndex(int64_t e, int* k) {
    if (e < 1 || e > kTaskParams) return false;
    *k = static_cast<int>(e - 1);
    return true;
}

}  // namespace

SysVarSources g_sysVarSources = kNothingThere;

void ResetSysVarSources() { g_sysVarSources = kNothingThere; }

int32_t KeyMapSlot(int32_t key) { return key >= 0 && key < 256 ? g_keyMap[key] : -1; }

namespace {
// Compares in 64 bits before narrowing, so a huge number cannot wrap round into a valid slot.
int32_t BoundSlot(int64_t slot) { return slot >= 0 && slot < kKeySlotCount ? static_cast<int32_t>(slot) : -1; }
}  // namespace

// The joystick table holds 16 joysticks of 36 slots from slot 384; a number
// past it names no joystick (its slots would be other, unused slots).
constexpr int64_t kJoystickTable = 16;

// Example: joystick 1, direction 2 is slot 384 + 36 + 2 = 422.
int32_t JoystickDirectionSlot(int64_t j, int direction) {
    if (j < 0 || j >= kJoystickTable) return -1;
    return BoundSlot(384 + 36 * j + direction);
}

// e counts buttons across all joysticks, 32 to each, and the 4 direction slots come before a
// joystick's buttons. Example: e = 37 is joystick 1, button 5, slot 384 + 36 + 4 + 5 = 429.
int32_t JoystickButtonSlot(int64_t e) {
    if (e < 0 || e >= kJoystickTable * 32) return -1;
    return BoundSlot(384 + 36 * (e / 32) + 4 + (e % 32));
}

// Keeps the sign of the count in step with the key: a key that is up takes only values up to 0, a
// key that is down only values from 0. Writing 5 to a key that is up stores 0.
void SetKeyHoldCount(int32_t slot, int64_t value) {
    if (slot < 0 || slot >= kKeySlotCount) return;
    if (g_sysVarSources.keyState(slot) == 0) g_sysVarSources.setHoldCount(slot, value < 0 ? value : 0);
    else g_sysVarSources.setHoldCount(slot, value > 0 ? value : 0);
}

int64_t GetSysVarInt(uint32_t id, int64_t e) {
    const SysVarSources& s = g_sysVarSources;
    // Only ids 53 to 66 read the call frame, so other ids skip the lookup.
    const CallFrame* f = (id >= 53 && id <= 66) ? CurrentFrame() : nullptr;
    switch (id) {
        case 0:
            // Elements 0-7 take a fresh clock reading on every call, so two reads can fall on
            // either side of a change; 8-15 give the same fields of the stored g_startTime.
            if (e >= 0 && e < 8) return TimeField(plat::GetLocalTime(), e);
            if (e >= 8 && e < 16) return TimeField(g_startTime, e - 8);
            return 0;
        case 1:
            if (e == 0) return plat::TimeMs();
            if (e >= 1 && e <= kTimerCount) return TimerElapsed(static_cast<int>(e - 1));
            return 0;
        case 2: return g_osCode;
        case 3: return g_directXVersion;
        case 4: return g_soundMode > 0 ? 1 : 0;
        case 5: return static_cast<int64_t>(plat::PhysicalMemoryBytes());
        case 6: {
            const uint64_t total = plat::PhysicalMemoryBytes(), avail = plat::AvailableMemoryBytes();
            // Percentage of memory in use: 8000 total with 2000 available gives 75. Capping the
            // available amount at the total keeps the unsigned subtraction from wrapping, and a
            // total of 0 gives 0 instead of a division by zero.
            return total ? static_cast<int64_t>((total - (avail < total ? avail : total)) * 100 / total) : 0;
        }
        case 7: return static_cast<int64_t>(plat::AvailableMemoryBytes());
        case 9: return g_readOnlyFolder;
        case 11: return g_devMode;
        case 13: return g_cmdLineArgCount;
        case 15: return s.droppedFileCount();
        case 48: return InnermostLoopCounter(g_curTask);
        case 49: return 999;
        case 50: {
            int64_t el;
            const VarRecord* v = Referenced(e, &el);
            if (!v) return 0;
            if (v->mType == kVarInt && el < v->mIntCount) return v->mInts[el];
            // A real element read as an integer loses its fraction; a text element gives 0.
            if (v->mType == kVarReal && el < v->mRealCount) return vm::TruncToInt64(v->mReals[el]);
            return 0;
        }
        case 53: return f ? FrameInt(f->mIntArgs, f->mIntArgCount, e) : 0;
        case 56:
            // Tells whether value e was given in any of the three types; 57 to 59 ask for one type
            // each.
            return f ? (Given(f->mIntArgGiven, e) | Given(f->mRealArgGiven, e) | Given(f->mTextArgGiven, e)) : 0;
        case 57: return f ? Given(f->mIntArgGiven, e) : 0;
        case 58: return f ? Given(f->mRealArgGiven, e) : 0;
        case 59: return f ? Given(f->mTextArgGiven, e) : 0;
        case 60: return f ? FrameInt(f->mIntReturns, f->mIntReturnCount, e) : 0;
        case 63:
            return f ? (Given(f->mIntReturnGiven, e) | Given(f->mRealReturnGiven, e) |
                        Given(f->mTextReturnGiven, e))
                     : 0;
        case 64: return f ? Given(f->mIntReturnGiven, e) : 0;
        case 65: return f ? Given(f->mRealReturnGiven, e) : 0;
        case 66: return f ? Given(f->mTextReturnGiven, e) : 0;
        case 67: {
            int k;
            return g_curTask && ParamIndex(e, &k) ? g_curTask->mIntParams[k] : 0;
        }
        case 70: {
            // Only the id half of the reference is used. The element is not checked and
            // g_lastVarRef stays unchanged, since this asks only for the variable's type.
            const uint32_t target = static_cast<uint32_t>(static_cast<uint64_t>(e) >> 32);
            const VarRecord* v = target >= kFirstUserVarId ? FindVar(target) : nullptr;
            return v ? v->mType : 0;
        }
        case 108: return 555;
        case 109: return g_frameCount;
        case 110: return g_passCount;
        case 111: return TimerElapsed(0);
        case 112: return g_saveLocation;
        case 113: return s.gpuLayers();
        case 114: return g_monitorBitsPerPixel;
        case 115: return s.monitorWidth();
        case 116: return s.monitorHeight();
        case 117: case 118: case 119: case 120: return s.notice(static_cast<int>(id - 117));
        case 121: return g_settingsSysVar;
        case 124: return g_scriptInfoValue;
        case 126: return g_taskRoot ? g_taskRoot->mListCount : 0;
        case 132: return s.menuCommand();
        // The argument -1 asks for the plain position; ids 134 to 137 pass 0 to 3 instead. The
        // mouseY ids below follow the same pattern.
        case 133: return s.mouseX(-1);
        case 134: case 135: case 136: case 137: return s.mouseX(static_cast<int>(id - 134));
        case 138: return s.mouseY(-1);
        case 139: case 140: case 141: case 142: return s.mouseY(static_cast<int>(id - 139));
        case 144: return e >= 1 ? HoldOf(BoundSlot(e)) : 0;
        case 145: return s.lastKey();
        case 146: return s.lastMouseButton();
        case 280: return HoldOf(JoystickButtonSlot(e));
        case 414: return PressOf(JoystickButtonSlot(e));
        case 547: return 384 + 36 * (e / 32) + 4 + (e % 32);
        default: break;
    }
    // The key code is part of the id, and g_keyMap turns it into a slot: id 160 reads the hold
    // count of slot g_keyMap[13]. The press counts from 281 and the slot numbers from 415 work
    // alike.
    if (id >= 147 && id <= 275) return HoldOf(KeyMapSlot(static_cast<int32_t>(id - 147)));
    if (id >= 276 && id <= 279) return HoldOf(JoystickDirectionSlot(e, static_cast<int>(id - 276)));
    if (id >= 281 && id <= 408) return PressOf(KeyMapSlot(static_cast<int32_t>(id - 281)));
    if (id >= 410 && id <= 413) return PressOf(JoystickDirectionSlot(e, static_cast<int>(id - 410)));
    if (id >= 415 && id <= 542) return KeyMapSlot(static_cast<int32_t>(id - 415));
    // Gives the slot number itself, without a range check. e comes from the script, so the sum
    // wraps instead of overflowing a signed value. Example: id 544 with e = 2 is 72 + 385 = 457.
    if (id >= 543 && id <= 546) return vm::WrapAdd(vm::WrapMul(36, e), 384 + (id - 543));
    return 0;
}

double GetSysVarReal(uint32_t id, int64_t e) {
    const CallFrame* f = CurrentFrame();
    switch (id) {
        case 10: return 3.141592653589793;
        case 51: {
            int64_t el;
            const VarRecord* v = Referenced(e, &el);
            if (!v) return 0.0;
            if (v->mType == kVarReal && el < v->mRealCount) return v->mReals[el];
            // An integer element is converted, so a reference to either number type can be read as
            // a real.
            if (v->mType == kVarInt && el < v->mIntCount) return static_cast<double>(v->mInts[el]);
            return 0.0;
        }
        case 54: return f ? FrameReal(f->mRealArgs, f->mRealArgCount, e) : 0.0;
        case 61: return f ? FrameReal(f->mRealReturns, f->mRealReturnCount, e) : 0.0;
        case 68: {
            int k;
            return g_curTask && ParamIndex(e, &k) ? g_curTask->mRealParams[k] : 0.0;
        }
        default: return 0.0;
    }
}

// Returns the text length without the terminator. The buffer must hold kTextBufferSize bytes, as
// CopyOut fills up to that size.
size_t GetSysVarString(uint32_t id, char* buffer, int64_t e) {
    const SysVarSources& s = g_sysVarSources;
    // Emptied first, so the paths that return 0 without copying still leave a valid empty text.
    buffer[0] = 0;
    const CallFrame* f = CurrentFrame();
    switch (id) {
        case 12:
            return e >= 0 && e <= kMaxCmdLineArgs ? CopyOut(buffer, g_cmdLineArgs[e].c_str()) : 0;
        case 14: {
            const int32_t count = s.droppedFileCount();
            const char* name = e >= 0 && e < count ? s.droppedFile(static_cast<int32_t>(e)) : nullptr;
            // An element outside the list is reported, not just read as empty; with no dropped
            // files this applies to every e.
            if (!name) {
                ReportErrorCodeAt(107010, 1);
                return 0;
            }
            return CopyOut(buffer, name);
        }
        case 52: {
            int64_t el;
            const VarRecord* v = Referenced(e, &el);
            if (!v || v->mType != kVarText || el >= v->mTextCount) return 0;
            return CopyOut(buffer, v->mTexts[el]);
        }
        case 55: return f ? CopyOut(buffer, FrameText(f->mTextArgs, f->mTextArgCount, e)) : 0;
        case 62: return f ? CopyOut(buffer, FrameText(f->mTextReturns, f->mTextReturnCount, e)) : 0;
        case 69: {
            int k;
            // A parameter whose text is null also reads as empty, through CopyOut.
            return g_curTask && ParamIndex(e, &k) ? CopyOut(buffer, g_curTask->mStrParams[k].mText) : 0;
        }
        case 103: return CopyOut(buffer, g_exeFolder.c_str());
        case 104: return CopyOut(buffer, g_dataFolder.c_str());
        case 105: return CopyOut(buffer, g_saveFolder.c_str());
        case 106: return CopyOut(buffer, g_appDataFolder.c_str());
        case 107: return CopyOut(buffer, g_documentsFolder.c_str());
        case 122: return CopyOut(buffer, s.messageBuffer(0));
        case 123: return CopyOut(buffer, s.messageBuffer(1));
        case 125: return g_curTaskNode ? CopyOut(buffer, g_curTaskNode->mName) : 0;
        case 127:
            // Builds a one-byte text from the low 8 bits: 65 and 321 both give "A", and 0 gives
            // the empty text with length 0.
            buffer[0] = static_cast<char>(e & 0xFF);
            buffer[1] = 0;
            return buffer[0] ? 1 : 0;
        case 128: return CopyOut(buffer, g_layerBasePath);
        case 129: return CopyOut(buffer, g_soundBasePath);
        case 130: return CopyOut(buffer, g_taskBasePath);
        case 131: return CopyOut(buffer, g_menuBasePath);
        default: return 0;
    }
}
