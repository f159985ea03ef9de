// The start of the demo's playthrough in a real window: the title and, after
// a click on "start", the first scene look on the X server as they do on the
// headless back end (the same composition; the SDL path may round a little).
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/demo_play.h"
#include "support/temp_folder.h"
#include "support/xvfb.h"
#include "x11_windows.h"

namespace {

// The demo's menu bar lies above the picture inside the host window.
constexpr int kMenuBarHeight = 21;

namespace fs = std::filesystem;

struct Reference {
    int w = 0, h = 0;
    std::vector<uint8_t> bgra;
};

const std::vector<support::DemoStep> kSteps = {
    {-1, 0, 0, "title"},
    {0, support::DemoButtonX(), support::DemoButtonY(0), "room"},
};

// Plays the steps headless in a child process; each checkpoint's image is
// written to FOLDER/NAME.bgra after its width and height.
bool MakeReferences(const std::string& game, const fs::path& folder) {
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        const int rc = support::PlayDemoHeadless(game, kSteps, [&](const char* name, const std::vector<uint8_t>& image,
                                                                    int w, int h) {
            std::ofstream out(folder / (std::string(name) + ".bgra"), std::ios::binary);
            out.write(reinterpret_cast<const char*>(&w), sizeof w).write(reinterpret_cast<const char*>(&h), sizeof h);
            out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        });
        _exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool ReadReference(const fs::path& file, Reference& out) {
    std::ifstream in(file, std::ios::binary);
    if (!in.read(reinterpret_cast<char*>(&out.w), sizeof out.w).read(reinterpret_cast<char*>(&out.h), sizeof out.h)) {
        return false;
    }
    out.bgra.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return out.w > 0 && out.h > 0 && out.bgra.size() == static_cast<size_t>(out.w) * out.h * 4;
}

// Pixels of the screen at left, top that differ from the reference by more
// than 4 in a channel.
size_t Differing(const testsupport::Screenshot& shot, int left, int top, const Reference& ref) {
    if (left < 0 || top < 0 || left + ref.w > shot.width || top + ref.h > shot.height) return ref.bgra.size();
    size_t differing = 0;
    for (int y = 0; y < ref.h; ++y) {
        for (int x = 0; x < ref.w; ++x) {
            const uint8_t* p = &ref.bgra[(static_cast<size_t>(y) * ref.w + x) * 4];
            const uint32_t s = shot.At(left + x, top + y);
            const int dr = static_cast<int>((s >> 16) & 0xFF) - p[2], dg = static_cast<int>((s >> 8) & 0xFF) - p[1],
                      db = static_cast<int>(s & 0xFF) - p[0];
            differing += std::abs(dr) > 4 || std::abs(dg) > 4 || std::abs(db) > 4;
        }
    }
    return differing;
}

// Waits up to 10 s for the window's client area to show the reference
// (at most 1 pixel in 200 off); the last count of differing pixels.
size_t WaitForImage(Display* x, Window window, const std::string& display, const Reference& ref) {
    size_t differing = ref.bgra.size();
    for (int i = 0; i < 100 && differing * 200 > static_cast<size_t>(ref.w) * ref.h; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int left = 0, top = 0;
        Window child = 0;
        testsupport::Screenshot shot;
        if (XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, kMenuBarHeight, &left, &top, &child) &&
            testsupport::TakeScreenshot(display, shot)) {
            differing = Differing(shot, left, top, ref);
        }
    }
    return differing;
}

TEST(DemoOnXvfb, PlaythroughStartLooksAsHeadless) {
    if (access("/usr/bin/xdotool", X_OK) != 0) GTEST_SKIP() << "xdotool is not installed";
    const fs::path root = support::MakeTempFolder("talvek-demo-xvfb-");
    ASSERT_FALSE(root.empty());
    fs::create_directories(root / "headless");
    fs::create_directories(root / "run");
    const std::string game = std::string(TALVEK_BINARY_DIR) + "/games/demo/game";
    ASSERT_TRUE(MakeReferences(game, root / "headless")) << "the headless play failed";
    Reference title, room;
    ASSERT_TRUE(ReadReference(root / "headless/title.bgra", title));
    ASSERT_TRUE(ReadReference(root / "headless/room.bgra", room));

    testsupport::XvfbServer server;
    if (!server.Start(1024, 768)) {
        fs::remove_all(root);
        GTEST_SKIP() << "Xvfb is not available";
    }
    const std::string display = server.Display();
    pid_t pid = xvfbtest::StartPlayer(game, display, (root / "run").string());
    ASSERT_GE(pid, 0);
    Display* x = xvfbtest::OpenDisplay(display);
    Window window = xvfbtest::WaitForWindow(x, "talvek demo");
    size_t titleOff = window ? WaitForImage(x, window, display, title) : title.bgra.size();
    size_t roomOff = room.bgra.size();
    int left = 0, top = 0;
    Window child = 0;
    if (window && XTranslateCoordinates(x, window, DefaultRootWindow(x), 0, kMenuBarHeight, &left, &top, &child)) {
        const std::string cx = std::to_string(left + support::DemoButtonX());
        const std::string cy = std::to_string(top + support::DemoButtonY(0));
        // Held for a while: the game reads the button once a frame.
        if (xvfbtest::XdoTool(display, {"mousemove", cx, cy}) &&
            xvfbtest::XdoTool(display, {"mousedown", "1", "sleep", "0.2", "mouseup", "1"})) {
            roomOff = WaitForImage(x, window, display, room);
        }
    }
    int status = 0;
    kill(pid, SIGTERM);
    xvfbtest::WaitForPlayer(pid, status);
    if (x) XCloseDisplay(x);
    fs::remove_all(root);
    ASSERT_NE(window, 0u) << "the player's window never appeared";
    const size_t pixels = static_cast<size_t>(title.w) * title.h;
    EXPECT_LE(titleOff * 200, pixels) << titleOff << " pixels of the title differ from the headless frame";
    EXPECT_LE(roomOff * 200, pixels) << roomOff << " pixels of the first scene differ from the headless frame";
}

}  // namespace
