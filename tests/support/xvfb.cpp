/*
 * Runs a private X server for tests and turns a dump of its root window into pixels. Start
 * launches Xvfb and learns the display number through a pipe; process id and display name are
 * stored only on success, and Stop ends and reaps that process. TakeScreenshot takes a display
 * name, runs xwd against it and hands the bytes to ParseXwd, which can also be used alone.
 * PinLoadedLibraries and StopProcess share no state with the server.
 */
#include "support/xvfb.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace testsupport {

void PinLoadedLibraries() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            // RTLD_NOLOAD finds only what is already loaded, and RTLD_NODELETE keeps it mapped
            // through later dlclose calls. Entries with an empty name, such as the main program,
            // are skipped.
            if (info->dlpi_name && info->dlpi_name[0]) dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

namespace {

bool ProgramExists(const char* path) { return access(path, X_OK) == 0; }

// Reads big-endian and checks no bounds; ParseXwd first makes sure that the fixed header is there.
uint32_t Be32(const std::vector<uint8_t>& b, size_t at) {
    return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | b[at + 3];
}

}  // namespace

bool XvfbServer::Start(int width, int height) {
    if (!ProgramExists("/usr/bin/Xvfb")) return false;
    // Xvfb picks a free display itself and writes its number once it takes
    // connections, so parallel tests never share a display and nobody has to
    // guess when it is up.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    // The depth of 24 is the one ParseXwd accepts.
    std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_t pid = fork();
    if (pid < 0) {
        close(ready[0]);
        close(ready[1]);
        return false;
    }
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 1);
            dup2(null, 2);
        }
        if (dup2(ready[1], 3) != 3) _exit(127);  // dup2 clears close-on-exec
        execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", screen.c_str(), "-nolisten", "tcp",
              static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit skips the exit handlers and stdio buffers that the
        // child inherited from the test.
        _exit(127);
    }
    // With the parent's copy of the write end closed, the read below reports the end of the pipe
    // if Xvfb dies, instead of waiting for the deadline.
    close(ready[1]);
    // A loaded machine has been seen taking 80 s to start it.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    bool done = false;
    while (!done && std::chrono::steady_clock::now() < deadline) {
        pollfd p{ready[0], POLLIN, 0};
        // Waits at most half a second at a time, so the deadline is checked even while nothing
        // arrives.
        int n = poll(&p, 1, 500);
        if (n < 0 && errno != EINTR) break;
        if (n <= 0) continue;
        char c = 0;
        ssize_t got = read(ready[0], &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;  // it ended without a display
        // The newline shows that the number is complete: "99" and a newline become display ":99".
        if (c == '\n') done = true;
        else if (c >= '0' && c <= '9') number += c;
    }
    close(ready[0]);
    if (!done || number.empty()) {
        // Kills and reaps the child, so a failed start leaves no process behind.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return false;
    }
    mPid = pid;
    mDisplay = ":" + number;
    return true;
}

void XvfbServer::Stop() {
    if (mPid > 0) {
        kill(mPid, SIGTERM);
        waitpid(mPid, nullptr, 0);
    }
    // Makes a second Stop do nothing, rather than signal a process id that may have been reused.
    mPid = -1;
}

bool ParseXwd(const std::vector<uint8_t>& b, Screenshot& out) {
    // The fixed part of an XWD header is 25 fields of 4 bytes.
    if (b.size() < 100) return false;
    uint32_t headerSize = Be32(b, 0);
    uint32_t depth = Be32(b, 12), width = Be32(b, 16), height = Be32(b, 20);
    uint32_t byteOrder = Be32(b, 28), bitsPerPixel = Be32(b, 44), bytesPerLine = Be32(b, 48);
    uint32_t colors = Be32(b, 76);
    if (depth != 24 || width == 0 || height == 0) return false;
    // Pixels are packed in 3 or 4 bytes; rows may be padded beyond that.
    if (bitsPerPixel != 24 && bitsPerPixel != 32) return false;
    uint32_t step = bitsPerPixel / 8;
    if (bytesPerLine < width * step) return false;
    // The pixels follow the header, whose size includes the window name, and a colour table of 12
    // bytes an entry: a 101-byte header with 256 colours puts them at 101 + 3072 = 3173.
    size_t data = headerSize + static_cast<size_t>(colors) * 12;
    if (data + static_cast<size_t>(bytesPerLine) * height > b.size()) return false;
    out.width = static_cast<int>(width);
    out.height = static_cast<int>(height);
    out.pixels.assign(static_cast<size_t>(width) * height, 0);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            size_t at = data + static_cast<size_t>(y) * bytesPerLine + x * step;
            // With byte order 0, the bytes 33 22 11 00 give 0x112233. In the other order a 4-byte
            // pixel has its padding first, so 00 11 22 33 gives the same value.
            uint32_t v = byteOrder == 0 || step == 3
                             ? (uint32_t(b[at]) | (uint32_t(b[at + 1]) << 8) | (uint32_t(b[at + 2]) << 16))
                             : (uint32_t(b[at + 3]) | (uint32_t(b[at + 2]) << 8) | (uint32_t(b[at + 1]) << 16));
            out.pixels[static_cast<size_t>(y) * width + x] = v & 0xFFFFFF;
        }
    }
    return true;
}

bool TakeScreenshot(const std::string& display, Screenshot& out) {
    if (!ProgramExists("/usr/bin/xwd")) return false;
    // Setting DISPLAY in the command affects xwd alone and leaves the test's own environment as it
    // was.
    std::string command = "DISPLAY=" + display + " /usr/bin/xwd -root -silent";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return false;
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    // The exit status is not used: a host library may have set SIGCHLD to be
    // ignored, which makes pclose fail although xwd succeeded.
    pclose(pipe);
    // Success depends on the bytes alone: if xwd wrote nothing, the length check in ParseXwd
    // fails.
    return ParseXwd(bytes, out);
}

// Gives a child process about 5 seconds (50 waits of 100 ms) to end after SIGTERM, then kills it.
// Values of 0 and below are ignored because kill would take them as process groups.
void StopProcess(int pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    int status = 0;
    for (int i = 0; i < 50 && waitpid(pid, &status, WNOHANG) == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // If the loop has already reaped the child, waitpid returns -1 here and no SIGKILL is sent.
    if (waitpid(pid, &status, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
}

}  // namespace testsupport
