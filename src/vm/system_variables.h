// System variables: ids below 1000, computed when read. Values that belong to
// subsystems above the script VM (input, windows and menus, layers and text)
// come through g_sysVarSources, which those subsystems fill at start-up; each
// entry has a default that answers "nothing there".
#pragma once
#include <cstddef>
#include <cstdint>

#include "platform/host.h"

struct SysVarSources {
    // Input (key slots 0-1023, mouse). window: -1 the main window, 0-3 the windows.
    uint8_t (*keyState)(int32_t slot);  // nonzero while held
    int64_t (*holdCount)(int32_t slot);
    void (*setHoldCount)(int32_t slot, int64_t value);
    int64_t (*pressCount)(int32_t slot);
    void (*setPressCount)(int32_t slot, int64_t value);
    int64_t (*mouseX)(int window);
    int64_t (*mouseY)(int window);
    int64_t (*lastKey)();
    void (*setLastKey)(int32_t value);
    int64_t (*lastMouseButton)();
    void (*setLastMouseButton)(int32_t value);
    // Windows and menus. notice: 0 maximise, 1 minimise, 2 close, 3 title double click.
    uint8_t (*notice)(int which);
    void (*setNotice)(int which, uint8_t value);
    int32_t (*droppedFileCount)();
    void (*setDroppedFileCount)(int32_t value);
    const char* (*droppedFile)(int32_t index);  // null beyond the count
    int64_t (*menuCommand)();
    void (*setMenuCommand)(int64_t value);
    // The monitor that holds the main window.
    int32_t (*monitorWidth)();
    int32_t (*monitorHeight)();
    // The message text buffers. which: 0 the text, 1 the code string.
    const char* (*messageBuffer)(int which);
    void (*setMessageBuffer)(int which, const char* text, size_t length);
    // Layers.
    uint8_t (*gpuLayers)();
};

extern SysVarSources g_sysVarSources;
// Puts every entry back to its default.
void ResetSysVarSources();

// The readers; the string reader fills a 4096-byte buffer and returns the length.
int64_t GetSysVarInt(uint32_t id, int64_t index);
double GetSysVarReal(uint32_t id, int64_t index);
size_t GetSysVarString(uint32_t id, char* buffer, int64_t index);

// Stores an input hold counter: a released key keeps only negative values, a
// held key only positive ones; anything else stores 0.
void SetKeyHoldCount(int32_t slot, int64_t value);

constexpr int32_t kKeySlotCount = 1024;
// The input slot a key or joystick system variable stands for, or -1.
int32_t KeyMapSlot(int32_t key);           // g_keyMap at key (0-255)
int32_t JoystickDirectionSlot(int64_t j, int direction);
int32_t JoystickButtonSlot(int64_t e);
