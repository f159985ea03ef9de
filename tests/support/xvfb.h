// A private X server for tests that need a real display: starts Xvfb on a
// free display number and reads the screen back through xwd.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

class XvfbServer {
public:
    XvfbServer() = default;
    ~XvfbServer() { Stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // False when Xvfb is not installed or does not come up.
    bool Start(int width = 1024, int height = 768);
    void Stop();
    // ":N", for DISPLAY.
    const std::string& Display() const { return mDisplay; }

private:
    int mPid = -1;
    std::string mDisplay;
};

// The root window as 32-bit 0x00RRGGBB pixels, read with xwd.
struct Screenshot {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};
bool TakeScreenshot(const std::string& display, Screenshot& out);

// Asks a child process to end, waits up to 5 s for it, then kills it.
void StopProcess(int pid);

// Keeps every shared library loaded now mapped until the process ends. The
// display drivers SDL loads (Mesa's among them) hold heap blocks only from
// their own globals; unmapped when SDL's video stops, those blocks would
// show up as leaks.
void PinLoadedLibraries();

// Parses an XWD image of depth 24 and 32 bits per pixel.
bool ParseXwd(const std::vector<uint8_t>& bytes, Screenshot& out);

}  // namespace testsupport
