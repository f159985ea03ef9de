// POSIX host services.
#include "platform/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// Handed to posix_spawn, so children inherit the current environment, including what SetEnv has
// changed.
extern char** environ;

namespace plat {

namespace {
// While set, TimeMs returns g_virtualNow, which moves only when told to. The sleeps, GetLocalTime
// and HostTimeMs ignore it and keep to real time.
std::atomic<bool> g_virtual{false};
std::atomic<uint32_t> g_virtualNow{0};
}  // namespace

// CLOCK_BOOTTIME goes on counting while the machine is suspended. The result wraps to 0 after 2^32
// ms, about 49.7 days, so times should be compared by unsigned subtraction: 5 - 4294967290 gives
// 11.
uint32_t TimeMs() {
    if (g_virtual.load(std::memory_order_relaxed)) return g_virtualNow.load(std::memory_order_relaxed);
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void UseVirtualClock(bool on, uint32_t start) {
    g_virtualNow = start;
    g_virtual = on;
}
bool IsVirtualClock() { return g_virtual.load(); }
// Wraps at 2^32 just as the real clock does.
void AdvanceVirtualClock(uint32_t ms) { g_virtualNow.fetch_add(ms); }
void SetVirtualClock(uint32_t ms) { g_virtualNow = ms; }

// 1500000 becomes 1 s and 500000000 ns, which keeps the nanosecond field below the 1000000000 that
// nanosleep accepts.
void SleepMicroseconds(uint32_t us) {
    timespec ts{static_cast<time_t>(us / 1000000), static_cast<long>(us % 1000000) * 1000L};
    // A signal cuts the sleep short and nanosleep stores the time left in the same struct, so
    // repeating the call sleeps only the remainder.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

void SleepMs(uint32_t ms) {
    // Zero gives other threads a turn instead of sleeping.
    if (ms == 0) {
        std::this_thread::yield();
        return;
    }
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

LocalTime GetLocalTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm parts{};
    localtime_r(&ts.tv_sec, &parts);
    // tm counts years from 1900 and months from 0, hence the additions; the weekday is passed on
    // as it is, with 0 for Sunday.
    return LocalTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min,
                     parts.tm_sec, static_cast<int>(ts.tv_nsec / 1000000), parts.tm_wday};
}

unsigned ProcessorCount() {
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 when it cannot tell; callers get at least 1.
    return n > 0 ? static_cast<unsigned>(n) : 1u;
}

CpuFeatureBits QueryCpuFeatures() {
    CpuFeatureBits bits;
#if defined(__x86_64__) || defined(__i386__)
    unsigned maxLeaf = 0, b = 0, c = 0, d = 0;
    // Leaf 0 reports the highest leaf the processor answers. Each later leaf is asked for only
    // within that limit, since the bits returned for an unsupported leaf mean nothing. On
    // processors other than x86 the defaults are returned untouched.
    if (!__get_cpuid(0, &maxLeaf, &b, &c, &d)) return bits;
    bits.hasCpuid = true;
    if (maxLeaf == 0) return bits;
    unsigned a = 0;
    __cpuid(1, a, b, c, d);
    bits.mmx = (d >> 23) & 1;
    bits.sse = (d >> 25) & 1;
    bits.sse2 = (d >> 26) & 1;
    if (maxLeaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        bits.avx2 = (b >> 5) & 1;
    }
#endif
    return bits;
}

uint64_t PhysicalMemoryBytes() {
    struct sysinfo info{};
    if (sysinfo(&info) != 0) return 0;
    // The kernel counts in units of mem_unit bytes, which need not be 1; the cast makes the
    // product 64 bits wide.
    return static_cast<uint64_t>(info.totalram) * info.mem_unit;
}

uint64_t AvailableMemoryBytes() {
    struct sysinfo info{};
    if (sysinfo(&info) != 0) return 0;
    return static_cast<uint64_t>(info.freeram) * info.mem_unit;
}

std::string OsDescription() {
    utsname name{};
    if (uname(&name) != 0) return "Unix";
    return std::string(name.sysname) + " " + name.release;
}

std::string SelfExecutablePath() {
    char buffer[PATH_MAX + 1];
    ssize_t n = readlink("/proc/self/exe", buffer, PATH_MAX);
    if (n <= 0) return std::string();
    // readlink does not end its result with a NUL, so the length it returned has to be used.
    return std::string(buffer, static_cast<size_t>(n));
}

// The 1 replaces a value that is already set.
void SetEnv(const char* name, const std::string& value) { setenv(name, value.c_str(), 1); }

bool IsAdministrator() { return geteuid() == 0; }

// An unset variable and an empty one look the same to the caller.
std::string GetEnv(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

std::string CurrentDirectory() {
    char buffer[PATH_MAX + 1];
    if (!getcwd(buffer, sizeof buffer)) return std::string();
    return buffer;
}

bool SetCurrentDirectory(const std::string& hostPath) { return !hostPath.empty() && chdir(hostPath.c_str()) == 0; }

namespace {

bool EndsWithExe(const std::string& name) {
    if (name.size() < 4) return false;
    std::string tail = name.substr(name.size() - 4);
    for (char& c : tail) c = static_cast<char>((c >= 'A' && c <= 'Z') ? c + 32 : c);
    return tail == ".exe";
}

// stat follows links, so a link to a plain file passes, while a folder named like a program does
// not.
bool IsRegularHost(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// An existing path comes back with its links and dots resolved. realpath fails on a missing one,
// which is then only joined to the current folder as text, so a ".." in it remains.
std::string AbsoluteHost(const std::string& path) {
    char buffer[PATH_MAX + 1];
    if (realpath(path.c_str(), buffer)) return buffer;
    if (!path.empty() && path[0] == '/') return path;
    return CurrentDirectory() + "/" + path;
}

std::string ExeInFolder(const std::string& folder) {
    std::string found;
    int count = 0;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            if (EndsWithExe(name) && IsRegularHost(folder + "/" + name)) {
                found = name;
                ++count;
            }
        }
        closedir(dir);
    }
    // The program is named only when exactly one candidate was found. With none or several there
    // is no basis for a choice, and the conventional name is returned whether or not that file
    // exists.
    return folder + "/" + (count == 1 ? found : std::string("game.exe"));
}

}  // namespace

std::string AbsoluteHostPath(const std::string& path) { return AbsoluteHost(path); }

bool PrepareWritableHostFolder(const std::string& folder, std::string& why) {
    if (folder.empty()) {
        why = "no folder named";
        return false;
    }
    // Parents first, as mkdir -p does.
    for (size_t i = 1; i <= folder.size(); ++i) {
        // Starting at 1 skips the root slash: for /a/b the folders /a and then /a/b are made.
        // EEXIST is accepted for each, and the stat afterwards tells whether the last one really
        // is a folder.
        if (i == folder.size() || folder[i] == '/') {
            std::string part = folder.substr(0, i);
            if (mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) {
                why = std::strerror(errno);
                return false;
            }
        }
    }
    struct stat st {};
    if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        why = "not a folder";
        return false;
    }
    // Creating a file is the test, because permission bits alone do not show a read-only mount.
    // O_EXCL keeps an existing file of that name from being touched, and the process number keeps
    // parallel runs apart.
    std::string probe = folder + "/.talvek-write-test-" + std::to_string(getpid());
    int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        why = std::strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

// The first argument may name a folder or a program file; it is then used up and the others are
// passed on. If it does neither and does not look like a path, it belongs to the game and the
// current folder is searched.
GameCommandLine ResolveGameCommandLine(int argc, const char* const* argv) {
    GameCommandLine result;
    int first = 1;
    std::string folder;
    if (argc > 1 && argv[1] && argv[1][0]) {
        std::string given = argv[1];
        struct stat st{};
        if (stat(given.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            folder = AbsoluteHost(given);
            first = 2;
        } else if (EndsWithExe(given) && IsRegularHost(given)) {
            result.exePath = AbsoluteHost(given);
            // The search for '/' starts at the second character, so a switch such as /w stays an
            // argument, while games/foo is reported as a missing game. That return leaves exePath
            // and args empty, so callers must look at missingGame first.
            first = 2;
        } else if (EndsWithExe(given) || given.find('/', 1) != std::string::npos) {
            result.missingGame = given;
            return result;
        }
    }
    if (result.exePath.empty()) {
        if (folder.empty()) folder = AbsoluteHost(".");
        while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
        result.exePath = ExeInFolder(folder == "/" ? std::string() : folder);
    }
    // A null entry becomes an empty string, which keeps the later arguments at their positions.
    for (int i = first; i < argc; ++i) result.args.push_back(argv[i] ? argv[i] : "");
    return result;
}

namespace {

std::string HomeFolder() { return GetEnv("HOME"); }

// Reads XDG_DOCUMENTS_DIR from the user-dirs file, expanding $HOME.
std::string DocumentsFromUserDirs(const std::string& configHome) {
    std::ifstream in(configHome + "/user-dirs.dirs");
    std::string line;
    const std::string key = "XDG_DOCUMENTS_DIR=";
    while (std::getline(in, line)) {
        // The key must start the line, which also passes over commented-out entries.
        if (line.compare(0, key.size(), key) != 0) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        // With HOME at /home/u, the line XDG_DOCUMENTS_DIR="$HOME/Docs" loses its quotes and
        // becomes /home/u/Docs. A value that is still not absolute is skipped and the search goes
        // on.
        if (value.compare(0, 5, "$HOME") == 0) value = HomeFolder() + value.substr(5);
        if (!value.empty() && value[0] == '/') return value;
    }
    return std::string();
}

bool IsFolderHost(const std::string& path) {
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

// Returns an empty string when neither the environment nor HOME gives a place. The data folder is
// returned without checking that it exists; a documents folder must exist, otherwise the home
// folder serves.
std::string GetSpecialFolder(SpecialFolder which) {
    std::string home = HomeFolder();
    if (which == SpecialFolder::AppData) {
        std::string data = GetEnv("XDG_DATA_HOME");
        // Relative values are ignored, as the XDG base directory rules require.
        if (data.empty() || data[0] != '/') {
            if (home.empty()) return std::string();
            data = home + "/.local/share";
        }
        return data;
    }
    std::string config = GetEnv("XDG_CONFIG_HOME");
    if (config.empty() || config[0] != '/') config = home.empty() ? std::string() : home + "/.config";
    std::string docs = config.empty() ? std::string() : DocumentsFromUserDirs(config);
    if (!docs.empty() && IsFolderHost(docs)) return docs;
    if (!home.empty() && IsFolderHost(home + "/Documents")) return home + "/Documents";
    return home;
}

// Real time even under the virtual clock. CLOCK_MONOTONIC stops during suspend on Linux, so these
// values must not be compared with those of TimeMs.
uint32_t HostTimeMs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

// --- quit signals ----------------------------------------------------------

namespace {

// Borrowed from the caller of InstallQuitSignals; it must stay alive as long as a signal can
// arrive.
std::atomic<uint8_t>* g_quitFlagTarget = nullptr;
// The first quit signal received, 0 before any. OnQuitSignal never replaces it.
std::atomic<int> g_quitSignal{0};

constexpr int kPartialSlots = 16;
constexpr size_t kPartialPathMax = 4096;
// A slot is free (0), being filled (1) or armed (2); only armed paths are removed.
std::atomic<int> g_partialState[kPartialSlots];
// Fixed storage, because a signal handler may not allocate memory or touch a std::string that
// another thread is changing.
char g_partialPath[kPartialSlots][kPartialPathMax];

// Only async-signal-safe work here: atomics, unlink and _exit.
void OnQuitSignal(int sig) {
    int expected = 0;
    // The first signal only records itself and raises the flag, leaving the program to shut down
    // in order. A second finds the value no longer 0, removes the armed files and exits at once,
    // with 130 for SIGINT (128 + 2).
    if (!g_quitSignal.compare_exchange_strong(expected, sig)) {
        for (int i = 0; i < kPartialSlots; ++i) {
            if (g_partialState[i].load() == 2) unlink(g_partialPath[i]);
        }
        _exit(128 + sig);
    }
    if (g_quitFlagTarget) g_quitFlagTarget->store(1);
}

}  // namespace

void InstallQuitSignals(std::atomic<uint8_t>* quitFlag) {
    // Set before the handlers are installed, so the first signal already finds its target.
    g_quitFlagTarget = quitFlag;
    struct sigaction action {};
    action.sa_handler = OnQuitSignal;
    sigemptyset(&action.sa_mask);
    // Interrupted system calls such as read resume by themselves. nanosleep does not, but the
    // sleep loops here resume it, so a quit request is noticed through the flag and not by a call
    // being cut short.
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

int QuitSignal() { return g_quitSignal.load(); }

// Returns the slot to hand to UnregisterPartialFile, or -1 when the path is too long or all slots
// are in use. Callers need not treat -1 as an error: the file is merely not removed on an
// immediate exit.
int RegisterPartialFile(const std::string& hostPath) {
    if (hostPath.size() >= kPartialPathMax) return -1;
    for (int i = 0; i < kPartialSlots; ++i) {
        int expected = 0;
        // Moving the state from 0 to 1 in one step claims the slot against other threads. It
        // becomes 2 only after the whole path is copied, so a signal in between does not unlink a
        // half-written name.
        if (g_partialState[i].compare_exchange_strong(expected, 1)) {
            std::memcpy(g_partialPath[i], hostPath.c_str(), hostPath.size() + 1);
            g_partialState[i].store(2);
            return i;
        }
    }
    return -1;
}

void UnregisterPartialFile(int slot) {
    // The range check lets callers pass on the -1 of a failed registration.
    if (slot >= 0 && slot < kPartialSlots) g_partialState[slot].store(0);
}

// --- named locks -------------------------------------------------------------

struct NamedLock {
    // The open descriptor is what holds the flock; the path is kept so that the deleter can unlink
    // the file.
    int fd = -1;
    std::string path;
};

void NamedLockDeleter::operator()(NamedLock* lock) const {
    // The file goes while the lock is still held, so a process that opened it
    // meanwhile finds, once it gets the lock, that the path no longer names its
    // file and starts again (see AcquireNamedLock).
    if (lock->fd >= 0) {
        unlink(lock->path.c_str());
        close(lock->fd);  // closing releases the flock
    }
    delete lock;
}

namespace {

// Lock files live in $XDG_RUNTIME_DIR, or else in a folder of the user's own
// under /tmp (mode 0700, checked, never a link), not loose in /tmp.
std::string LockFolder() {
    std::string folder = GetEnv("XDG_RUNTIME_DIR");
    if (!folder.empty() && folder[0] == '/' && IsFolderHost(folder)) return folder;
    folder = "/tmp/talvek-" + std::to_string(getuid());
    // The result is not looked at, since the folder usually exists already; the lstat below judges
    // whatever is there, whoever made it.
    mkdir(folder.c_str(), 0700);
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0)
        return std::string();
    return folder;
}

std::string LockFileName(const std::string& folder, std::string_view name) {
    // The name may hold any bytes; keep a readable, safe file name.
    std::string file = folder + "/talvek-lock-" + std::to_string(getuid()) + "-";
    for (unsigned char c : name) {
        if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_') {
            file += static_cast<char>(c);
        } else {
            // Escaping '%' as well keeps different names from meeting: "A B" becomes A%20B, while
            // a literal "A%20B" becomes A%2520B.
            static const char hex[] = "0123456789abcdef";
            file += '%';
            file += hex[c >> 4];
            file += hex[c & 15];
        }
    }
    if (file.size() > 250) {
        // Long names are shortened with a hash so distinct names stay distinct.
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
        // The limit applies to the whole path, folder included. The shortened form has at most 221
        // characters: 200 kept, a dash and up to 20 digits.
        file = file.substr(0, 200) + "-" + std::to_string(h);
    }
    return file;
}

}  // namespace

LockResult AcquireNamedLock(std::string_view name, NamedLockHandle& out) {
    // Releases whatever lock the handle held, even if the new one is then not obtained.
    out.reset();
    std::string folder = LockFolder();
    if (folder.empty()) return LockResult::Failed;
    std::string file = LockFileName(folder, name);
    // A holder that releases unlinks the file before it unlocks; whoever gets
    // the lock on an unlinked file has lost the race and tries again on the
    // file now at the path. A few turns are plenty: each needs a release.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return LockResult::Failed;
        // LOCK_NB makes a held lock an immediate answer instead of a wait. The lock belongs to
        // this particular open of the file, so a second attempt within the same process is refused
        // as well.
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            // Saved because close may change errno.
            int err = errno;
            close(fd);
            return err == EWOULDBLOCK ? LockResult::AlreadyExists : LockResult::Failed;
        }
        struct stat held {}, named {};
        // Device and inode together identify a file. If they differ, or the path is gone, the lock
        // is on a file that a releasing holder has unlinked, and another process could lock the
        // new one at the same time.
        if (fstat(fd, &held) == 0 && stat(file.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
            held.st_ino == named.st_ino) {
            out.reset(new NamedLock{fd, file});
            return LockResult::Created;
        }
        close(fd);
    }
    return LockResult::Failed;
}

// --- processes ---------------------------------------------------------------

std::string FindProgram(std::string_view name) {
    if (name.empty()) return std::string();
    std::string n(name);
    // A name with a slash is taken as a path and not searched for, as shells do.
    if (n.find('/') != std::string::npos) return access(n.c_str(), X_OK) == 0 ? n : std::string();
    std::string path = GetEnv("PATH");
    size_t start = 0;
    // For /bin:/usr/bin, 13 characters long, `start` is 0, then 5, then 14, which ends the loop.
    // Empty entries are skipped, so the current folder is not searched through them.
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty()) {
            std::string candidate = dir + "/" + n;
            if (access(candidate.c_str(), X_OK) == 0 && !IsFolderHost(candidate)) return candidate;
        }
        start = end + 1;
    }
    return std::string();
}

// `started` stays false when there is nothing to run, the program is not found or the spawn fails.
// exitCode is set here only when `wait` is true.
SpawnResult SpawnProcess(const std::vector<std::string>& argv, bool wait, const std::string& workDir) {
    SpawnResult result;
    if (argv.empty() || argv[0].empty()) return result;
    std::string program = FindProgram(argv[0]);
    if (program.empty()) return result;
    std::vector<char*> args;
    // The pointers borrow the strings in `argv`, which must stay unchanged until the spawn
    // returns. The child sees argv[0] as the caller wrote it, not the path that was found.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The change of folder happens in the child; this process stays where it is.
    if (!workDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workDir.c_str());
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return result;
    result.started = true;
    if (wait) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child ended by a signal has no exit code and gives -1.
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    } else {
        // Nobody waits for it; a detached reaper keeps it from lingering as a zombie.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    return result;
}

}  // namespace plat
