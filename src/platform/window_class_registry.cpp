// Window classes published across processes, kept as named locks: a lock is
// released by the kernel when its process dies, so a crashed copy leaves no
// stale window behind.
#include <map>
#include <mutex>

#include "platform/host.h"
#include "platform/video.h"

namespace plat {

namespace {
std::mutex g_lock;
std::map<std::string, NamedLockHandle> g_published;

std::string LockNameOf(const std::string& className) { return "window:" + className; }
}  // namespace

bool PublishWindowClass(const std::string& className) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_published.count(className)) return true;
    // Only one process publishes a class (the game's own locks see to that),
    // so a lock found held is another process's WindowClassExists probe,
    // which lets go at once: try again for a while rather than stay unfound.
    for (int attempt = 0; attempt < 200; ++attempt) {
        NamedLockHandle handle;
        LockResult result = AcquireNamedLock(LockNameOf(className), handle);
        if (result == LockResult::Created) {
            g_published.emplace(className, std::move(handle));
            return true;
        }
        if (result == LockResult::Failed) return false;
        SleepMs(1);
    }
    return false;
}

void WithdrawWindowClass(const std::string& className) {
    std::lock_guard<std::mutex> guard(g_lock);
    g_published.erase(className);
}

bool WindowClassExists(const std::string& className) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_published.count(className)) return true;
    NamedLockHandle probe;
    return AcquireNamedLock(LockNameOf(className), probe) == LockResult::AlreadyExists;
}

}  // namespace plat
