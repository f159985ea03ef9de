// Files by engine path on POSIX hosts.
#include "platform/files.h"
#include "platform/host.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <unordered_map>

#include "platform/lead_byte.h"
#include "platform/text.h"

namespace plat {

namespace {

// An engine path may use either slash between components; on the host side only '/' separates.
bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Only A to Z change ('A', 65, becomes 'a', 97). Bytes above 0x7F pass through untouched, so names
// that differ in the case of a non-ASCII letter stay different names.
char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool EqualNoAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
    }
    return true;
}

// Splits an engine path into its components with the real CP932 rule, as
// the host file functions did (half-width katakana are single bytes).
std::vector<std::string> SplitEnginePath(std::string_view path, bool& absolute) {
    // Empty components are dropped: \save\\a.dat gives absolute = true and the parts save and
    // a.dat, and a trailing separator adds nothing.
    std::vector<std::string> parts;
    absolute = !path.empty() && IsSeparator(path[0]);
    std::string current;
    for (size_t i = 0; i < path.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(path[i]);
        // An embedded NUL ends the path, as it would for a C string.
        if (c == 0) break;
        // A lead byte takes the next byte with it, because a CP932 trail byte can be 0x5C, the
        // code of the backslash: 0x83 0x5C is one character and must not split the name. A lead
        // byte with nothing after it is kept as a single byte.
        if (IsCp932LeadByte(c) && i + 1 < path.size() && path[i + 1] != 0) {
            current += path[i];
            current += path[i + 1];
            ++i;
        } else if (IsSeparator(path[i])) {
            if (!current.empty()) parts.push_back(std::move(current));
            // The move leaves the string in an unspecified state, so it is cleared before the next
            // component is gathered.
            current.clear();
        } else {
            current += path[i];
        }
    }
    if (!current.empty()) parts.push_back(std::move(current));
    return parts;
}

// Maps a prefix of engine paths to the host folder that stands for it; HostPathMatching swaps one
// for the other.
struct Root {
    std::string engine;  // without trailing separator
    std::string host;
};

// Guards both g_roots and g_listings. It is not recursive, so nothing that takes it, such as
// ForgetListing or MatchInFolder, may be called while it is held.
std::mutex g_lock;
// Kept sorted by the length of the engine prefix, longest first; HostPathMatching takes the first
// root that fits and relies on that order.
std::vector<Root> g_roots;
// Cached entry names by host folder, with the folder spelled as HostPathMatching builds it; the
// empty key is the current folder. Code here that adds or removes an entry must call
// ForgetListing, or look-ups may answer from the old names.
std::unordered_map<std::string, std::vector<std::string>> g_listings;

// A folder's entry names with the type the listing gives (DT_UNKNOWN where
// the file system gives none).
struct ListedName {
    std::string mName;
    unsigned char mType;
    // Byte order of the names. Sorting makes the result independent of the order the file system
    // lists in, so when SAVE.DAT and save.dat both exist a caseless look-up finds the same one
    // each time.
    bool operator<(const ListedName& o) const { return mName < o.mName; }
};

// An empty folder name means the current folder, matching JoinHost, which leaves names under an
// empty base relative. Returns false when the folder cannot be opened, with the list left empty.
bool ReadTypedListing(const std::string& folder, std::vector<ListedName>& names) {
    names.clear();
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir) return false;
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.push_back(ListedName{std::move(name), entry->d_type});
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return true;
}

bool ReadListing(const std::string& folder, std::vector<std::string>& names) {
    std::vector<ListedName> typed;
    names.clear();
    if (!ReadTypedListing(folder, typed)) return false;
    names.reserve(typed.size());
    for (ListedName& n : typed) names.push_back(std::move(n.mName));
    return true;
}

// Finds `name` in `folder` without regard to ASCII case; empty when absent.
std::string MatchInFolder(const std::string& folder, const std::string& name) {
    std::lock_guard<std::mutex> guard(g_lock);
    // The first turn trusts a cached listing; the second reads the folder again, so a file added
    // from outside is still found. The price is that a name which is absent costs a fresh reading
    // on each look-up.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto it = g_listings.find(folder);
        if (it == g_listings.end() || attempt == 1) {
            std::vector<std::string> names;
            if (!ReadListing(folder, names)) return std::string();
            it = g_listings.insert_or_assign(folder, std::move(names)).first;
        }
        for (const std::string& candidate : it->second) {
            if (EqualNoAsciiCase(candidate, name)) return candidate;
        }
    }
    return std::string();
}

std::string JoinHost(const std::string& base, const std::string& name) {
    if (base.empty()) return name;
    if (base.back() == '/') return base + name;
    return base + "/" + name;
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool ExistsHost(const std::string& path) {
    struct stat st{};
    return lstat(path.c_str(), &st) == 0;
}

// Drops the listing that holds the path and, in case the path is itself a folder, its own listing
// too. The parent is spelled as the cache keys are: /a/b gives /a, /a gives /, and a bare name
// gives the empty key.
void ForgetListing(const std::string& hostPath) {
    size_t slash = hostPath.rfind('/');
    std::string folder = slash == std::string::npos ? std::string() : hostPath.substr(0, slash == 0 ? 1 : slash);
    std::lock_guard<std::mutex> guard(g_lock);
    g_listings.erase(folder);
    g_listings.erase(hostPath);
}

}  // namespace

void SetEngineRoot(std::string_view enginePrefix, std::string_view hostPrefix) {
    std::string engine(enginePrefix);
    while (!engine.empty() && IsSeparator(engine.back())) engine.pop_back();
    // A lone "/" survives the trimming, since an empty host prefix would mean a relative path.
    std::string host(hostPrefix);
    while (host.size() > 1 && host.back() == '/') host.pop_back();
    std::lock_guard<std::mutex> guard(g_lock);
    for (Root& r : g_roots) {
        // Setting a prefix again, in whatever ASCII case, redirects the existing root instead of
        // adding a second one that the search might never reach.
        if (EqualNoAsciiCase(r.engine, engine)) {
            r.host = host;
            return;
        }
    }
    g_roots.push_back(Root{engine, host});
    // Longest prefix first, so nested roots win.
    std::sort(g_roots.begin(), g_roots.end(),
              [](const Root& a, const Root& b) { return a.engine.size() > b.engine.size(); });
}

void ClearEngineRoots() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_roots.clear();
}

namespace {

// The host path of an engine path; `match` looks each component that does
// not exist as written up in its folder's listing.
std::string HostPathMatching(std::string_view enginePath, bool match) {
    // With a root C:\game at /srv/game, the path c:\GAME\Data\a.txt leaves \Data\a.txt and starts
    // from /srv/game. If that folder holds only "data", matching turns the result into
    // /srv/game/data/a.txt, provided a.txt is there; without matching it stays
    // /srv/game/Data/a.txt and the disk is not touched.
    std::string base;
    std::string_view rest = enginePath;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        for (const Root& r : g_roots) {
            // The prefix must end at a component boundary, so a root C:\game does not capture
            // C:\gamedata\x.
            if (rest.size() >= r.engine.size() && EqualNoAsciiCase(rest.substr(0, r.engine.size()), r.engine) &&
                (rest.size() == r.engine.size() || IsSeparator(rest[r.engine.size()]))) {
                base = r.host;
                rest = rest.substr(r.engine.size());
                break;
            }
        }
    }
    bool absolute = false;
    std::vector<std::string> parts = SplitEnginePath(rest, absolute);
    // Only a path without a root can start at the host's "/"; after a root, the leading separator
    // merely divides the prefix from the rest.
    if (base.empty() && absolute) base.assign(1, '/');
    bool matching = match;
    for (const std::string& part : parts) {
        std::string name = Cp932ToUtf8(part);
        std::string exact = JoinHost(base, name);
        if (matching && !ExistsHost(exact)) {
            std::string found = MatchInFolder(base, name);
            if (!found.empty()) {
                base = JoinHost(base, found);
                continue;
            }
            // Nothing can exist below a missing component, so the remaining ones are appended as
            // written without further look-ups. This is also how a path for a new file is formed.
            matching = false;
        }
        base = exact;
    }
    // An empty path names the current folder.
    return base.empty() ? std::string(".") : base;
}

}  // namespace

std::string HostPath(std::string_view enginePath) { return HostPathMatching(enginePath, true); }

// Changes encoding and separators only; the roots are not applied in reverse.
std::string EnginePathFromHost(std::string_view hostPath) {
    std::string out = Utf8ToCp932(hostPath);
    // Only single-byte '/' are separators; CP932 trail bytes are never 0x2F.
    for (char& c : out) {
        if (c == '/') c = '\\';
    }
    return out;
}

// --- File ----------------------------------------------------------------------

File& File::operator=(File&& other) noexcept {
    if (this != &other) {
        // The file held so far is closed first, or its descriptor would leak; the source is then
        // emptied so that only one object closes the descriptor. The self check keeps `a =
        // std::move(a)` from closing its own file.
        Close();
        mFd = other.mFd;
        other.mFd = -1;
    }
    return *this;
}

bool File::Open(std::string_view enginePath, OpenMode mode, int64_t* size) {
    // A file read by the name as written needs no look-up of each component:
    // when every component exists as written, the match finds that same file.
    // Writing modes would create the file as written beside a match.
    if (mode == OpenMode::Read) {
        if (OpenHost(HostPathMatching(enginePath, false), mode, size)) return true;
        // Only a missing file or folder justifies the slower caseless look-up. Any other error,
        // such as denied permission or EISDIR from OpenHost, concerns the file that was asked for
        // and is reported as it is.
        if (errno != ENOENT && errno != ENOTDIR) return false;
    }
    return OpenHost(HostPath(enginePath), mode, size);
}

bool File::OpenHost(const std::string& hostPath, OpenMode mode, int64_t* size) {
    // The object lets go of its earlier file even when the new one fails to open.
    Close();
    int flags = O_CLOEXEC;
    // Only Write empties an existing file. ReadWrite and Append keep its contents, and all three
    // create a missing one.
    switch (mode) {
        case OpenMode::Read: flags |= O_RDONLY; break;
        case OpenMode::Write: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case OpenMode::ReadWrite: flags |= O_RDWR | O_CREAT; break;
        case OpenMode::Append: flags |= O_WRONLY | O_CREAT | O_APPEND; break;
    }
    mFd = open(hostPath.c_str(), flags, 0644);
    if (mFd >= 0) {
        struct stat st{};
        // A folder can be opened read-only on POSIX, so it is turned away here. errno is set after
        // Close, which could otherwise overwrite it.
        if (fstat(mFd, &st) != 0 || S_ISDIR(st.st_mode)) {
            Close();
            errno = EISDIR;
            return false;
        }
        if (size) *size = static_cast<int64_t>(st.st_size);
        // The open may have created the file, which makes the cached listing of its folder stale.
        if (mode != OpenMode::Read) ForgetListing(hostPath);
    }
    return mFd >= 0;
}

void File::Close() {
    if (mFd >= 0) close(mFd);
    mFd = -1;
}

// Loops until the buffer is full or the file ends, so a count below `size` means the end was
// reached. An error gives -1 even if earlier turns transferred bytes, and the file position has
// then moved.
int64_t File::Read(void* buffer, size_t size) {
    if (mFd < 0) return -1;
    size_t done = 0;
    while (done < size) {
        ssize_t n = read(mFd, static_cast<char*>(buffer) + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += static_cast<size_t>(n);
    }
    return static_cast<int64_t>(done);
}

namespace {
// Bytes that writes may still transfer before they fail; negative: no limit.
std::atomic<int64_t> g_writeBudget{-1};
}  // namespace

// Applies to every File in the process. With a budget of 10, a Write of 16 bytes puts 10 in the
// file, then finds the budget at 0 and returns -1 with ENOSPC, like a disk that fills up midway. A
// negative value lifts the limit.
void FailFileWritesAfterForTests(int64_t bytes) { g_writeBudget.store(bytes); }

// Returns either the full size or -1, never a short count; after -1 some of the bytes may already
// be in the file.
int64_t File::Write(const void* buffer, size_t size) {
    if (mFd < 0) return -1;
    size_t done = 0;
    while (done < size) {
        size_t want = size - done;
        int64_t budget = g_writeBudget.load();
        if (budget >= 0) {
            if (budget == 0) {
                errno = ENOSPC;
                return -1;
            }
            want = std::min(want, static_cast<size_t>(budget));
        }
        ssize_t n = write(mFd, static_cast<const char*>(buffer) + done, want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        done += static_cast<size_t>(n);
        if (budget >= 0) g_writeBudget.store(budget - n);
    }
    return static_cast<int64_t>(done);
}

// All or nothing: reaching the end before `size` bytes is a failure. pread leaves the file
// position alone, so this does not disturb Read, Write or Tell.
bool File::ReadAt(uint64_t offset, void* buffer, size_t size) {
    if (mFd < 0) return false;
    size_t done = 0;
    while (done < size) {
        ssize_t n = pread(mFd, static_cast<char*>(buffer) + done, size - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

bool File::Seek(int64_t offset) { return mFd >= 0 && offset >= 0 && lseek(mFd, offset, SEEK_SET) == offset; }

int64_t File::Tell() const { return mFd >= 0 ? static_cast<int64_t>(lseek(mFd, 0, SEEK_CUR)) : -1; }

// Asks the descriptor and not the path, so the answer holds even if the file has been renamed, and
// the position does not move.
int64_t File::Size() const {
    struct stat st{};
    if (mFd < 0 || fstat(mFd, &st) != 0) return -1;
    return static_cast<int64_t>(st.st_size);
}

// --- whole files and folders -----------------------------------------------------

uint64_t FreeDiskBytes(std::string_view enginePath) {
    struct statvfs info {};
    if (statvfs(HostPath(enginePath).c_str(), &info) != 0) return 0;
    // f_bavail counts the blocks open to ordinary users, in units of f_frsize; the cast keeps the
    // product in 64 bits. A result of 0 can also mean that the query failed, for instance because
    // the path does not exist.
    return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

// Unlike IsFolder and FileSize, this does not follow a final link, so a dangling link exists here
// but is neither a folder nor a file with a size.
bool PathExists(std::string_view enginePath) { return ExistsHost(HostPath(enginePath)); }

bool IsFolder(std::string_view enginePath) {
    struct stat st{};
    return stat(HostPath(enginePath).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int64_t FileSize(std::string_view enginePath) {
    struct stat st{};
    if (stat(HostPath(enginePath).c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

bool ReadWholeFile(std::string_view enginePath, std::vector<uint8_t>& out) {
    out.clear();
    File file;
    if (!file.Open(enginePath, OpenMode::Read)) return false;
    int64_t size = file.Size();
    if (size < 0) return false;
    out.resize(static_cast<size_t>(size));
    int64_t n = file.Read(out.data(), out.size());
    if (n < 0) return false;
    // The file may have become shorter since its size was taken, so the buffer is cut to what was
    // really read.
    out.resize(static_cast<size_t>(n));
    return true;
}

// Returns 0 or an errno value. The bytes go to a temporary file in the target's own folder, which
// keeps the rename within one file system; the target therefore holds its old contents or the new
// ones, not a mixture.
int WriteFileReplacing(std::string_view enginePath, std::span<const uint8_t> bytes) {
    static std::atomic<uint32_t> serial{0};
    std::string target = HostPath(enginePath);
    // Unique per process and call, so two writers never share a temporary file.
    std::string temp = target + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(serial.fetch_add(1));
    File file;
    // 0 means success to the caller, so a failure that left errno at 0 is reported as EIO.
    if (!file.OpenHost(temp, OpenMode::Write)) return errno ? errno : EIO;
    // An immediate exit (a second signal) removes the temporary file.
    const int partial = RegisterPartialFile(temp);
    int error = 0;
    if (file.Write(bytes.data(), bytes.size()) != static_cast<int64_t>(bytes.size())) error = errno ? errno : EIO;
    // The data is flushed before the rename, or a power cut could leave the new name on a file
    // whose contents never reached the disk.
    if (!error && fsync(file.Descriptor()) != 0) error = errno ? errno : EIO;
    file.Close();
    if (!error && rename(temp.c_str(), target.c_str()) != 0) error = errno ? errno : EIO;
    if (error) unlink(temp.c_str());
    // The slot is given up only after the temporary name has been renamed or removed, so an abrupt
    // exit at any earlier step still cleans up.
    UnregisterPartialFile(partial);
    if (error) return error;
    ForgetListing(target);
    return 0;
}

bool WriteFileAtomic(std::string_view enginePath, std::span<const uint8_t> bytes) {
    return WriteFileReplacing(enginePath, bytes) == 0;
}

// Entries come in byte order of their host names, with names converted to the engine's encoding. A
// caller that needs sizes must pass withSizes, since plain files are otherwise listed without a
// stat.
bool ListFolder(std::string_view enginePath, std::vector<FolderEntry>& out, bool withSizes) {
    out.clear();
    std::string folder = HostPath(enginePath);
    std::vector<ListedName> names;
    if (!ReadTypedListing(folder, names)) return false;
    for (const ListedName& name : names) {
        FolderEntry entry;
        // The listing's type answers for plain files and folders; links
        // (followed, and left out when dangling), unknown types and sizes
        // need a stat.
        const bool known = name.mType == DT_DIR || name.mType == DT_REG;
        if (known && (!withSizes || name.mType == DT_DIR)) {
            entry.isFolder = name.mType == DT_DIR;
        } else {
            struct stat st{};
            std::string full = JoinHost(folder, name.mName);
            if (stat(full.c_str(), &st) != 0) continue;
            entry.isFolder = S_ISDIR(st.st_mode);
            entry.size = entry.isFolder ? 0 : static_cast<uint64_t>(st.st_size);
        }
        entry.name = Utf8ToCp932(name.mName);
        out.push_back(std::move(entry));
    }
    return true;
}

// The listing is forgotten even on failure, which costs only a fresh reading; a file that someone
// else removed meanwhile then leaves the cache too.
bool DeleteFile(std::string_view enginePath) {
    std::string path = HostPath(enginePath);
    bool ok = unlink(path.c_str()) == 0;
    ForgetListing(path);
    return ok;
}

// rmdir removes only an empty folder.
bool DeleteFolder(std::string_view enginePath) {
    std::string path = HostPath(enginePath);
    bool ok = rmdir(path.c_str()) == 0;
    ForgetListing(path);
    return ok;
}

bool CopyFile(std::string_view from, std::string_view to, bool failIfExists) {
    std::string target = HostPath(to);
    if (failIfExists && ExistsHost(target)) return false;
    std::vector<uint8_t> bytes;
    // The source is in memory before the target is touched, so a failed read leaves the target as
    // it was.
    if (!ReadWholeFile(from, bytes)) return false;
    return WriteFileAtomic(to, bytes);
}

// An existing file at the new name is replaced, as POSIX rename does. Both folders change, hence
// both listings are dropped.
bool RenameFile(std::string_view from, std::string_view to) {
    std::string a = HostPath(from);
    std::string b = HostPath(to);
    bool ok = rename(a.c_str(), b.c_str()) == 0;
    ForgetListing(a);
    ForgetListing(b);
    return ok;
}

bool CreateFolder(std::string_view enginePath) {
    std::string path = HostPath(enginePath);
    // A folder that is already there counts as success, but EEXIST is also what a plain file
    // gives, so the stat below decides.
    if (mkdir(path.c_str(), 0755) != 0 && errno != EEXIST) return false;
    ForgetListing(path);
    struct stat st{};
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool CreateFolderPath(std::string_view enginePath) {
    // Each prefix that ends before a separator is a folder to make; the
    // separators are found with the host's own character rule.
    for (size_t i = 0; i < enginePath.size(); ++i) {
        uint8_t b = static_cast<uint8_t>(enginePath[i]);
        if (IsCp932LeadByte(b)) {
            // Steps over the trail byte, which may have the value of a backslash.
            ++i;
            continue;
        }
        if ((b == '\\' || b == '/') && i > 0) {
            char before = enginePath[i - 1];
            // For C:\a\b the separator after the colon is passed over, C:\a is made at the next
            // one, and the final call makes the whole path. Failures on the way are ignored
            // because the last CreateFolder fails if a parent is lacking.
            if (before != '\\' && before != '/' && before != ':') CreateFolder(enginePath.substr(0, i));
        }
    }
    return CreateFolder(enginePath);
}

// MatchInFolder rereads a folder only when a name is not found. A name that has vanished from the
// disk but is still cached keeps matching until its listing is dropped, here or by ForgetListing.
void InvalidateListingCache() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_listings.clear();
}

}  // namespace plat
