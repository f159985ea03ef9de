// What the system variables read of input and windows.
#include <cstring>

#include "vm/system_variables.h"
#include "window/display_state.h"
#include "window/input.h"
#include "window/window.h"
#include "window/window_proc.h"

namespace {

// Gate for the key tables below: a slot outside 0 to kKeySlots - 1 reads as 0 and a write to it is
// dropped, so a bad number never reaches the arrays.
bool SlotOk(int32_t slot) { return slot >= 0 && slot < kKeySlots; }

uint8_t KeyState(int32_t slot) { return SlotOk(slot) ? g_keyState[slot] : 0; }
int64_t HoldCount(int32_t slot) { return SlotOk(slot) ? g_keyHold[slot] : 0; }
void SetHoldCount(int32_t slot, int64_t v) {
    if (SlotOk(slot)) g_keyHold[slot] = v;
}
int64_t PressCount(int32_t slot) { return SlotOk(slot) ? g_keyPresses[slot] : 0; }
void SetPressCount(int32_t slot, int64_t v) {
    if (SlotOk(slot)) g_keyPresses[slot] = v;
}

// A negative number stands for window 0, and one at or above kWindowCount gives null. The table
// entry can be null as well, so callers test the result; MouseX and MouseY turn null into 0.
const WindowRecord* WindowOf(int window) {
    int i = window < 0 ? 0 : window;
    return i < kWindowCount ? g_windows[i] : nullptr;
}
int64_t MouseX(int window) {
    const WindowRecord* r = WindowOf(window);
    return r ? r->mMouseX : 0;
}
int64_t MouseY(int window) {
    const WindowRecord* r = WindowOf(window);
    return r ? r->mMouseY : 0;
}

int64_t LastKey() { return g_lastKey; }
void SetLastKey(int32_t v) { g_lastKey = v; }
int64_t LastMouseButton() { return g_lastMouseButton; }
void SetLastMouseButton(int32_t v) { g_lastMouseButton = v; }

// Notice and SetNotice both go through this mapping, so a number outside 0 to 3 reads as 0 and
// ignores writes.
uint8_t* NoticeByte(int which) {
    switch (which) {
        case 0: return &g_maximizeNotice;
        case 1: return &g_minimizeNotice;
        case 2: return &g_closeNotice;
        case 3: return &g_titleDblClickNotice;
        default: return nullptr;
    }
}
uint8_t Notice(int which) {
    uint8_t* p = NoticeByte(which);
    return p ? *p : 0;
}
void SetNotice(int which, uint8_t v) {
    if (uint8_t* p = NoticeByte(which)) *p = v;
}

int32_t DroppedCount() { return static_cast<int32_t>(DroppedFileCount()); }
void SetDroppedCount(int32_t v) {
    // The count is stored as given (its low 32 bits); the names stay.
    std::lock_guard<std::mutex> guard(g_droppedFilesLock);
    // -1 is stored as 4294967295, after which only the list's size limits DroppedFile.
    g_droppedFileCount = static_cast<uint32_t>(v);
}
const char* DroppedFile(int32_t index) {
    std::lock_guard<std::mutex> guard(g_droppedFilesLock);
    // The count can be set apart from the list, so both limits are needed. With 3 names and a
    // count of 10, index 3 passes the count and stops at the size; with a count of 1, index 1 is
    // already refused.
    if (index < 0 || static_cast<uint32_t>(index) >= g_droppedFileCount ||
        static_cast<size_t>(index) >= g_droppedFiles.size())
        return nullptr;
    return g_droppedFiles[static_cast<size_t>(index)].c_str();
}

int64_t MenuCommand() { return g_menuCommand; }
void SetMenuCommand(int64_t v) { g_menuCommand = v; }
int32_t MonitorWidth() { return g_monitorWidth; }
int32_t MonitorHeight() { return g_monitorHeight; }

}  // namespace

// Hands functions, not values, to the table, so a later read sees the globals as they are then.
// Key state, mouse position, dropped names and monitor size get no setter here.
void InstallInputSysVars() {
    SysVarSources& s = g_sysVarSources;
    s.keyState = KeyState;
    s.holdCount = HoldCount;
    s.setHoldCount = SetHoldCount;
    s.pressCount = PressCount;
    s.setPressCount = SetPressCount;
    s.mouseX = MouseX;
    s.mouseY = MouseY;
    s.lastKey = LastKey;
    s.setLastKey = SetLastKey;
    s.lastMouseButton = LastMouseButton;
    s.setLastMouseButton = SetLastMouseButton;
    s.notice = Notice;
    s.setNotice = SetNotice;
    s.droppedFileCount = DroppedCount;
    s.setDroppedFileCount = SetDroppedCount;
    s.droppedFile = DroppedFile;
    s.menuCommand = MenuCommand;
    s.setMenuCommand = SetMenuCommand;
    s.monitorWidth = MonitorWidth;
    s.monitorHeight = MonitorHeight;
}
