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
    NamedLockHandle handle;
    if (AcquireNamedLock(LockNameOf(className), handle) != LockResult::Created) return false;
    g_published.emplace(className, std::move(handle));
    return true;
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
