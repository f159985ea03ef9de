// Files by engine path.
//
// An engine path is CP932 bytes with "\" (or "/") separators, mostly lower
// case. Only this interface turns it into a host path: separators become "/"
// outside double-byte characters, the bytes become UTF-8, and each component
// is matched without regard to ASCII case against the real folder listing
// (cached), so "bg\title.png" opens "BG/Title.PNG".
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace plat {

// Maps engine paths that start with `enginePrefix` (compared without ASCII
// case) to the host folder `hostPrefix`. Used for the game folder, whose true
// host name may not survive a round trip through CP932.
void SetEngineRoot(std::string_view enginePrefix, std::string_view hostPrefix);
void ClearEngineRoots();

// Host path (UTF-8) for an engine path. Existing components are matched
// case-insensitively; components that do not exist are converted as they
// stand, so the result can be used to create a file.
std::string HostPath(std::string_view enginePath);
// Engine form (CP932, "\" separators) of a host path.
std::string EnginePathFromHost(std::string_view hostPath);

enum class OpenMode { Read, Write, ReadWrite, Append };

class File {
public:
    File() = default;
    ~File() { Close(); }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    File(File&& other) noexcept : mFd(other.mFd) { other.mFd = -1; }
    File& operator=(File&& other) noexcept;

    // `size`, when given, receives the file's size at the open.
    bool Open(std::string_view enginePath, OpenMode mode, int64_t* size = nullptr);
    bool OpenHost(const std::string& hostPath, OpenMode mode, int64_t* size = nullptr);
    void Close();
    bool IsOpen() const { return mFd >= 0; }

    // Returns the bytes transferred, or -1 on failure. Read returns fewer
    // bytes than asked only at the end of the file.
    int64_t Read(void* buffer, size_t size);
    int64_t Write(const void* buffer, size_t size);
    // Reads exactly `size` bytes at `offset`; false on failure or short read.
    bool ReadAt(uint64_t offset, void* buffer, size_t size);
    bool Seek(int64_t offset);
    int64_t Tell() const;
    int64_t Size() const;
    int Descriptor() const { return mFd; }

private:
    int mFd = -1;
};

bool PathExists(std::string_view enginePath);
// Bytes free for this user on the file system holding the path; 0 when it
// cannot be asked.
uint64_t FreeDiskBytes(std::string_view enginePath);
bool IsFolder(std::string_view enginePath);
// Size in bytes, or -1 when there is no such file.
int64_t FileSize(std::string_view enginePath);

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(std::string_view enginePath, std::vector<uint8_t>& out);
// Writes through a temporary file in the same folder and renames it over the
// target, so a failure leaves the old file whole.
bool WriteFileAtomic(std::string_view enginePath, std::span<const uint8_t> bytes);
// The same, with the C library error number of the failure (0 on success).
int WriteFileReplacing(std::string_view enginePath, std::span<const uint8_t> bytes);
// Creates a folder and every folder above it that is missing; true when it
// exists afterwards.
bool CreateFolderPath(std::string_view enginePath);

// Test support: writes fail (ENOSPC) once `bytes` more bytes have been
// written; a negative value lifts the limit.
void FailFileWritesAfterForTests(int64_t bytes);

struct FolderEntry {
    std::string name;  // CP932
    bool isFolder = false;
    uint64_t size = 0;
};
// Entries of a folder (without "." and ".."), sorted by name; false when the
// folder cannot be read. Without `withSizes` every size is 0, which spares a
// stat of each plain file and folder.
bool ListFolder(std::string_view enginePath, std::vector<FolderEntry>& out, bool withSizes = true);

bool DeleteFile(std::string_view enginePath);
bool DeleteFolder(std::string_view enginePath);
bool CopyFile(std::string_view from, std::string_view to, bool failIfExists);
bool RenameFile(std::string_view from, std::string_view to);
// Creates one folder; true when it exists afterwards.
bool CreateFolder(std::string_view enginePath);

// Drops the cached folder listings (after another process changed files).
void InvalidateListingCache();

}  // namespace plat
