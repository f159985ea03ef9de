// Builds packs the engine reads: stored or zlib entries with the engine's
// name transform and length permutation, repair trailers, update packs
// (ordinary packs named update1.tpf..update9.tpf), damaged copies, and a
// pack appended to a minimal PE executable behind a "TKER" block.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace packbuild {

struct PackFileInput {
    std::string name;           // as the engine asks for it: CP932, lower case, "\"
    std::vector<uint8_t> data;
    int type = -1;              // file type code; -1 takes it from the name's extension
    bool compress = false;      // zlib
};

struct PackOptions {
    uint32_t version = 555;
    bool repairTrailer = true;
    int level = 9;
    // Progress: called before each file (index, count, name).
    std::function<void(size_t, size_t, const std::string&)> progress;
};

struct BuiltEntry {
    std::string name;
    uint32_t hash = 0;
    uint32_t lengthBytePos = 0;  // from the pack start
    uint64_t dataOffset = 0;
    uint32_t storedBytes = 0;    // bytes on disk (packed size when compressed)
    uint64_t trailerOffset = 0;
};

struct BuiltPack {
    std::vector<uint8_t> bytes;
    std::vector<BuiltEntry> entries;
};

BuiltPack BuildPack(const std::vector<PackFileInput>& files, const PackOptions& options = {});

// Files of a host folder (recursively), named by their path below it.
// False with a message in `error` when the folder cannot be read.
bool CollectFolder(const std::string& hostFolder, bool compress, std::vector<PackFileInput>& out,
                   std::string& error);
// A list file: one file a line, "HOSTPATH" or "HOSTPATH<TAB>NAME"; relative
// host paths are taken from the list's folder; names default to the host path.
bool CollectList(const std::string& listFile, bool compress, std::vector<PackFileInput>& out,
                 std::string& error);
// Engine name of a relative host path: UTF-8 to CP932, "/" to "\", lower case.
std::string EngineNameFromHost(const std::string& relativeHostPath);

// The entries of a pack's bytes (pack base 0); false when its header or
// index is damaged. type/compression/sizes go to the optional out lists.
struct ListedEntry {
    BuiltEntry entry;
    uint8_t type = 0;
    uint8_t compression = 0;
    uint32_t unpackedSize = 0;
};
bool ListPack(const std::vector<uint8_t>& bytes, std::vector<ListedEntry>& out);

// Flips bytes of one 1024-byte block of an entry's stored data (in place).
void DamageBlock(BuiltPack& pack, size_t entry, uint32_t block, size_t count = 1);

// A minimal PE32 executable; with a value, it holds resource "TK_RES" 201
// with those four bytes. valueOffset receives where the value lies.
std::vector<uint8_t> BuildMinimalPe(std::optional<uint32_t> resourceValue, uint64_t* valueOffset = nullptr);
// Appends a "TKER" block (with an optional bitmap) and the pack to an
// executable, and points its resource (at valueOffset) at the block.
void AppendPackToExe(std::vector<uint8_t>& exe, uint64_t valueOffset, const std::vector<uint8_t>& pack,
                     const std::vector<uint8_t>& bitmap = {});

bool ReadHostFile(const std::string& hostPath, std::vector<uint8_t>& out);
bool WriteHostFile(const std::string& hostPath, const std::vector<uint8_t>& bytes);

}  // namespace packbuild
