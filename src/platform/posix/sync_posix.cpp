// Address waits on the Linux futex; elsewhere the standard library's.
#include "platform/sync.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace plat {

// Blocks a thread while a word still equals a given value, and wakes one waiter per call. The
// Linux futex works on a bare 32-bit word, hence the size check.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t));

void WaitOnAddress(std::atomic<uint32_t>& word, uint32_t value) {
#if defined(__linux__)
    // PRIVATE limits this to threads of one process; a signal can end the wait with the word
    // unchanged.
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
#else
    word.wait(value, std::memory_order_acquire);
#endif
}

void WakeAddress(std::atomic<uint32_t>& word) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
#else
    word.notify_one();
#endif
}

}  // namespace plat
