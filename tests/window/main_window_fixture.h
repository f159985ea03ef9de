// The main window record of the window tests: 640 x 480, created on the
// headless back end, which the caller has installed.
#pragma once
#include <gtest/gtest.h>

#include "window/window.h"

namespace windowtest {

// Fails the test (and returns null) when the window cannot be made.
inline WindowRecord* MakeMainWindow() {
    if (AllocWindowRecords() != 0) {
        ADD_FAILURE() << "no window records";
        return nullptr;
    }
    WindowRecord* main = g_windows[0];
    main->mGameWidth = 640;
    main->mGameHeight = 480;
    InitWindowRecord(main, "t");
    if (CreateGameWindow(main, "c", "t") != 1) {
        ADD_FAILURE() << "no main window";
        return nullptr;
    }
    return main;
}

}  // namespace windowtest
