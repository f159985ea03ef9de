// Presentation: a window's composed image into its client area, unscaled
// (only the update rectangle) or through the CPU scalers into the presented
// frame.
#pragma once

struct WindowRecord;
struct CGRecord;

void PresentWindow(WindowRecord* window);
void PresentWindowImage(WindowRecord* window, CGRecord* image);
