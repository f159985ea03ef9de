// One of the four game windows: 0 is the main window, 1-3 sub-windows.
#pragma once
#include <atomic>
#include <cstdint>

struct ObjectNode;
struct CGRecord;

struct WindowBitmapInfo {
    int32_t mWidth;   // width of the image put on screen
    int32_t mHeight;  // height; negative for top-down rows
};

struct WindowRecord {
    int32_t mIndex;
    int32_t mX, mY;                  // position last asked for by the window command
    int32_t mGameWidth, mGameHeight; // the window's game screen
    int32_t mAlpha;                  // 0..256
    int8_t mVisible;
    int8_t mClassRegistered;
    int8_t mCloseMode;               // 0 tell the script, 1 ask and quit, 2 quit, 3 close this window only
    int8_t mAllowMaximize;
    int8_t mAllowMinimize;
    char mTitle[263];
    ObjectNode* mLayerSet;           // layer group shown in this window
    CGRecord* mScreenImage;          // the window's own screen image
    char mMenuPath[256];             // menu tree path of the menu bar; "" = none
    int8_t mPainted;
    int32_t mHwnd;                   // host window id (plat::WindowId); -1 = none
    int8_t mActive;
    int32_t mMouseX, mMouseY;        // cursor in game coordinates
    int8_t mMouseOutside;
    int8_t mMouseOutsideMargin;
    int8_t mShowCursorOnMove, mShowCursorOnButton, mShowCursorOnWheel;
    int8_t mIdleArmed;
    uint32_t mIdleStartMs;
    WindowBitmapInfo mBitmapInfo;
};

constexpr int kWindowCount = 4;

// The active byte is written by the window procedure and read by the sound
// thread's inactive-window pause, so both go through these.
inline int8_t WindowActive(const WindowRecord* r) {
    return std::atomic_ref<int8_t>(const_cast<int8_t&>(r->mActive)).load(std::memory_order_relaxed);
}
inline void SetWindowActive(WindowRecord* r, int8_t active) {
    std::atomic_ref<int8_t>(r->mActive).store(active, std::memory_order_relaxed);
}
