// The main window as start-up and the frame step drive it: its record from
// the configuration, creation, showing, composing and painting by index, and
// the close request from the message queue.
#pragma once
#include <cstdint>

// Start-up copies the compiled configuration into the main window record.
void ConfigureMainWindow();
void MainGameSize(int& width, int& height);
// InitWindowRecord + CreateGameWindow; nonzero when it failed.
int CreateMainWindow();
void SetMainWindowCloseMode(int mode);
bool MainWindowVisible();
void ShowMainWindow();
// Compose and paint window `index`; nonzero ends the frame.
uint8_t ComposeWindowAt(int index);
uint8_t PaintWindowAt(int index);
// The object roots, with the main window showing the "W0" layer group.
bool CreateWindowObjectRoots(int width, int height);
// The first display's mode; false when the host has no display.
bool HostDesktopMode(int& width, int& height, int& bitsPerPixel, int& refreshHz);
// The engine configuration, with 0 x 0 taking the desktop size found at start-up.
int LoadEngineConfigForDisplay();
uint8_t JoysticksPresent();
void ShowCursorAgain();
// A close request for window `index`: closes it by its close mode; with no
// main window to close the run ends at once.
void HandleCloseRequest(int index);
