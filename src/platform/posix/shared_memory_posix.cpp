// Shared blocks over POSIX shared memory; child processes over posix_spawn
// and waitpid.
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "platform/posix/shared_memory_test_controls.h"

// Maps named shared memory that processes can exchange data through, and starts and polls child
// programs. A block's host name is built once at creation and kept in the block, so the deleter
// unlinks that same name even if the suffix has changed since. Words inside a block are passed
// with a release store and an acquire load. A child goes from start through polling to deletion,
// and its ended flag tells the deleter whether the process still has to be reaped.
extern char** environ;

namespace plat {

namespace {

std::mutex g_suffixLock;
std::string g_nameSuffix;

std::string HostBlockName(std::string_view name) {
    std::lock_guard<std::mutex> guard(g_suffixLock);
    // With the suffix "-7", "frame" becomes "/frame-7". The leading slash is added here, so
    // CreateSharedBlock refuses names that contain one.
    return "/" + std::string(name) + g_nameSuffix;
}

}  // namespace

struct SharedBlock {
    std::string name;
    uint8_t* bytes = nullptr;
    size_t size = 0;
};

void SetSharedBlockNameSuffix(const std::string& suffix) {
    std::lock_guard<std::mutex> guard(g_suffixLock);
    g_nameSuffix = suffix;
}

void SharedBlockDeleter::operator()(SharedBlock* block) const {
    if (!block) return;
    if (block->bytes) munmap(block->bytes, block->size);
    // Removes the name; mappings that other processes already hold stay valid until they unmap
    // them.
    shm_unlink(block->name.c_str());
    delete block;
}

SharedBlockHandle CreateSharedBlock(std::string_view name, size_t bytes) {
    if (bytes == 0 || name.empty() || name.find('/') != std::string_view::npos) return nullptr;
    const std::string host = HostBlockName(name);
    // Without O_EXCL an existing block of this name is opened rather than refused.
    const int fd = shm_open(host.c_str(), O_RDWR | O_CREAT, S_IRUSR | S_IWUSR);
    if (fd < 0) return nullptr;
    SharedBlockHandle block(new SharedBlock{host, nullptr, bytes});
    void* map = MAP_FAILED;
    if (ftruncate(fd, off_t(bytes)) == 0) map = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    // The mapping outlives the descriptor.
    close(fd);
    if (map == MAP_FAILED) return nullptr;  // the deleter removes the name
    block->bytes = static_cast<uint8_t*>(map);
    return block;
}

std::span<uint8_t> SharedBlockBytes(SharedBlock* block) {
    if (!block) return {};
    return {block->bytes, block->size};
}

uint32_t LoadSharedWord(SharedBlock* block, size_t offset) {
    if (!block || offset % 4 || offset + 4 > block->size) return 0;
    // Acquire pairs with the release in StoreSharedWord: a reader that sees the stored value also
    // sees what the writer wrote before it.
    return __atomic_load_n(reinterpret_cast<uint32_t*>(block->bytes + offset), __ATOMIC_ACQUIRE);
}

void StoreSharedWord(SharedBlock* block, size_t offset, uint32_t value) {
    if (!block || offset % 4 || offset + 4 > block->size) return;
    __atomic_store_n(reinterpret_cast<uint32_t*>(block->bytes + offset), value, __ATOMIC_RELEASE);
}

// --- child processes -----------------------------------------------------------

struct ChildProcess {
    pid_t pid = 0;
    bool ended = false;
};

void ChildProcessDeleter::operator()(ChildProcess* child) const {
    if (!child) return;
    if (!child->ended) {
        // Still running: a detached reaper keeps it from lingering as a zombie.
        const pid_t pid = child->pid;
        // Takes the pid by value, since the child object may be gone before the thread runs.
        std::thread([pid] {
            int status = 0;
            while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    delete child;
}

ChildProcessHandle StartChildProcess(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return nullptr;
    std::vector<char*> args;
    // The pointers borrow argv's strings, which outlive the call; posix_spawn needs the closing
    // null.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0].c_str(), nullptr, nullptr, args.data(), environ) != 0) return nullptr;
    return ChildProcessHandle(new ChildProcess{pid, false});
}

bool ChildProcessRunning(ChildProcess* child) {
    if (!child || child->ended) return false;
    int status = 0;
    pid_t r;
    while ((r = waitpid(child->pid, &status, WNOHANG)) < 0 && errno == EINTR) {
    }
    if (r == 0) return true;
    // Once reaped, the pid can be reused, so later polls stop at this flag instead of waiting
    // again.
    child->ended = true;  // ended and reaped, or not ours to wait for
    return false;
}

}  // namespace plat
