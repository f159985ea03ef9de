// Named blocks of memory shared with another process, and child processes
// that the player starts and watches (the script compiler's link).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// --- shared blocks -----------------------------------------------------------
// A block of `bytes` under a name other processes open by the same name
// (host name "/" + name + the suffix of shared_memory_test_controls.h). The
// block exists while it is held; its creator's release removes the name.
struct SharedBlock;
struct SharedBlockDeleter { void operator()(SharedBlock* block) const; };
using SharedBlockHandle = std::unique_ptr<SharedBlock, SharedBlockDeleter>;
// Creates the block (or opens one left under that name, sized to `bytes`),
// readable and writable by this user only; null when the host refuses.
SharedBlockHandle CreateSharedBlock(std::string_view name, size_t bytes);
std::span<uint8_t> SharedBlockBytes(SharedBlock* block);
// A 32-bit word another process writes or reads while both run: loads see
// everything written before the other side's store. `offset` is a multiple
// of 4 inside the block.
uint32_t LoadSharedWord(SharedBlock* block, size_t offset);
void StoreSharedWord(SharedBlock* block, size_t offset, uint32_t value);

// --- child processes ---------------------------------------------------------
// Started from an argument vector (never a shell line): argv[0] is a path
// (relative to the current folder when it holds no leading '/').
struct ChildProcess;
struct ChildProcessDeleter { void operator()(ChildProcess* child) const; };
using ChildProcessHandle = std::unique_ptr<ChildProcess, ChildProcessDeleter>;
// Null when it cannot be started (missing, not executable, refused).
ChildProcessHandle StartChildProcess(const std::vector<std::string>& argv);
// False once the child has ended (it is then reaped).
bool ChildProcessRunning(ChildProcess* child);

}  // namespace plat
