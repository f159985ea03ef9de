// The headless host and the main window record of the window tests: 640 x
// 480, created on the headless back end.
#pragma once
#include <gtest/gtest.h>

#include "platform/headless/video_headless_test_controls.h"
#include "platform/video.h"
#include "platform/window_host.h"
#include "render/presented_frame.h"
#include "window/window.h"

namespace windowtest {

// A fresh headless host in use: no windows, its log on, no boxes recorded
// and no answers waiting.
inline void UseHeadlessHost() {
    plat::ResetHeadlessWindows();
    plat::SetHeadlessWindowLog(true);
    plat::SetWindowBackend(plat::HeadlessWindows());
    plat::SetVideoBackend(plat::HeadlessVideo());
    plat::ClearRecordedBoxes();
    plat::ClearAnswers();
}

// Fails the test (and returns null) when the window cannot be made.
inline WindowRecord* MakeMainWindow(const char* title = "t") {
    if (AllocWindowRecords() != 0) {
        ADD_FAILURE() << "no window records";
        return nullptr;
    }
    WindowRecord* main = g_windows[0];
    main->mGameWidth = 640;
    main->mGameHeight = 480;
    InitWindowRecord(main, title);
    if (CreateGameWindow(main, "c", title) != 1) {
        ADD_FAILURE() << "no main window";
        return nullptr;
    }
    return main;
}

// The main window active, its game presented 1:1 at the client's origin.
inline void PresentUnscaled(WindowRecord* main) {
    main->mActive = 1;
    g_presentWidth = 640;
    g_presentHeight = 480;
    g_presentOffsetX = g_presentOffsetY = 0;
}

}  // namespace windowtest
