/*
 * Builds packs in memory and lists them again, gathers their input from folders or list files, and
 * makes small executables that can carry a pack. Building writes the header and index first, then
 * appends each file's stored bytes and trailer and fills in the index fields at remembered
 * positions. Listing depends on the same field order, so a change to the index must be made on
 * both sides. The entries returned with a built pack record where its pieces landed, and the
 * damage helper uses them to find stored data.
 */
#include "support/pack_builder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/byte_reader.h"
#include "core/object_tree.h"
#include "core/utilities.h"
#include "platform/codecs/zlib_codec.h"
#include "platform/text.h"
#include "resource/crc32.h"
#include "resource/pack_index.h"
#include "resource/resource_file.h"

namespace packbuild {

namespace {

// Appends four bytes, lowest first. The Patch helpers below overwrite bytes that must already
// exist.
void Put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Patch32(std::vector<uint8_t>& out, size_t at, uint32_t v) { core::PutU32(out.data() + at, v); }
void Patch64(std::vector<uint8_t>& out, size_t at, uint64_t v) { core::PutU64(out.data() + at, v); }

// Writes the block size, the block count, two checksum bytes for each block and one parity block.
// Without repair a single zero takes the place of the block size and nothing follows it.
void AppendTrailer(std::vector<uint8_t>& out, const uint8_t* data, size_t n, bool repair) {
    if (!repair) {
        Put32(out, 0);
        return;
    }
    // Rounds up: 2500 bytes in blocks of 1024 make 3 blocks, the last with 452 bytes. Empty data
    // gives 0 blocks and a parity block of zeros.
    uint32_t blocks = static_cast<uint32_t>((n + kRepairBlockBytes - 1) / kRepairBlockBytes);
    Put32(out, kRepairBlockBytes);
    Put32(out, blocks);
    uint8_t parity[kRepairBlockBytes] = {};
    for (uint32_t j = 0; j < blocks; ++j) {
        size_t start = size_t(j) * kRepairBlockBytes;
        size_t length = std::min<size_t>(kRepairBlockBytes, n - start);
        uint32_t crc = Crc32(data + start, length);
        // The low 16 bits of the CRC are kept, low byte first.
        out.push_back(static_cast<uint8_t>(crc));
        out.push_back(static_cast<uint8_t>(crc >> 8));
        // A short last block leaves the end of the parity untouched, as if it were padded with
        // zeros. XOR of the parity with the good blocks gives back one lost block.
        for (size_t k = 0; k < length; ++k) parity[k] ^= data[start + k];
    }
    out.insert(out.end(), parity, parity + kRepairBlockBytes);
}

}  // namespace

BuiltPack BuildPack(const std::vector<PackFileInput>& files, const PackOptions& options) {
    BuiltPack pack;
    std::vector<uint8_t>& out = pack.bytes;
    out.assign(kPackHeaderBytes, 0);
    std::memcpy(out.data(), "TPF\0", 4);
    Patch32(out, 4, options.version);
    Patch32(out, 8, static_cast<uint32_t>(files.size()));

    // Index first, with data fields patched once the data is placed.
    std::vector<size_t> fieldAt(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        const PackFileInput& f = files[i];
        BuiltEntry e;
        // The name is cut to fit its one length byte. The hash is taken from the cut name, before
        // the bytes are encoded.
        e.name = f.name.substr(0, 255);
        e.hash = MurmurHash2(e.name.data(), e.name.size(), 0);
        Put32(out, e.hash);
        e.lengthBytePos = static_cast<uint32_t>(out.size());
        out.push_back(EncodePackNameLength(e.name.size()));
        for (char c : e.name) out.push_back(EncodePackNameByte(static_cast<uint8_t>(c)));
        out.push_back(static_cast<uint8_t>(f.type >= 0 ? f.type : FileTypeFromExtension(e.name)));
        out.push_back(f.compress ? 1 : 0);
        // The 20 bytes hold the unpacked size, packed size, 64-bit data offset and hash: 4 + 4 + 8
        // + 4.
        fieldAt[i] = out.size();
        out.resize(out.size() + 20);
        pack.entries.push_back(std::move(e));
    }
    // This has to be done before data is appended, because the index size is taken from the
    // buffer's length less the header.
    Patch32(out, 12, static_cast<uint32_t>(out.size() - kPackHeaderBytes));

    for (size_t i = 0; i < files.size(); ++i) {
        const PackFileInput& f = files[i];
        if (options.progress) options.progress(i, files.size(), f.name);
        std::vector<uint8_t> stored;
        if (f.compress) {
            // room goes in as the buffer's capacity and is used afterwards as the packed length.
            size_t room = plat::ZlibCompressBound(f.data.size());
            stored.resize(room);
            plat::ZlibCompress2(stored.data(), &room, f.data.data(), f.data.size(), options.level);
            stored.resize(room);
        } else {
            stored = f.data;
        }
        BuiltEntry& e = pack.entries[i];
        e.dataOffset = out.size();
        e.storedBytes = static_cast<uint32_t>(stored.size());
        size_t at = fieldAt[i];
        Patch32(out, at, static_cast<uint32_t>(f.data.size()));
        // A stored entry has packed size 0, and ListPack then takes the unpacked size as the
        // length on disk.
        Patch32(out, at + 4, f.compress ? e.storedBytes : 0);
        Patch64(out, at + 8, e.dataOffset);
        // The hash covers the bytes as stored, so for a compressed entry it is that of the packed
        // form.
        Patch32(out, at + 16, MurmurHash2(stored.data(), stored.size(), 0));
        out.insert(out.end(), stored.begin(), stored.end());
        e.trailerOffset = out.size();
        AppendTrailer(out, stored.data(), stored.size(), options.repairTrailer);
    }
    return pack;
}

std::string EngineNameFromHost(const std::string& relativeHostPath) {
    std::string name = plat::Utf8ToCp932(relativeHostPath);
    for (size_t i = 0; i < name.size();) {
        // Steps by whole CP932 characters, so a slash is changed only where it is a character of
        // its own. A step of 0 ends the loop, which would otherwise stand still.
        size_t step = CharLength(name.c_str(), i);
        if (step == 0) break;
        if (step == 1 && name[i] == '/') name[i] = '\\';
        i += step;
    }
    LowerCasePath(name);
    return name;
}

// Replaces the contents of out. An empty file succeeds with no bytes.
bool ReadHostFile(const std::string& hostPath, std::vector<uint8_t>& out) {
    std::ifstream in(hostPath, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

bool WriteHostFile(const std::string& hostPath, const std::vector<uint8_t>& bytes) {
    std::ofstream f(hostPath, std::ios::binary | std::ios::trunc);
    if (!f) return false;
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(f);
}

bool CollectFolder(const std::string& hostFolder, bool compress, std::vector<PackFileInput>& out,
                   std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(hostFolder, ec)) {
        error = "not a folder: " + hostFolder;
        return false;
    }
    std::vector<fs::path> paths;
    // An error while walking ends the loop through ec and is reported after it.
    for (auto it = fs::recursive_directory_iterator(hostFolder, ec); !ec && it != fs::end(it); it.increment(ec)) {
        if (it->is_regular_file(ec)) paths.push_back(it->path());
    }
    if (ec) {
        error = "cannot read " + hostFolder + ": " + ec.message();
        return false;
    }
    // Directory order depends on the file system; sorting makes the order of pack entries
    // repeatable.
    std::sort(paths.begin(), paths.end());
    for (const fs::path& p : paths) {
        PackFileInput f;
        f.name = EngineNameFromHost(fs::relative(p, hostFolder).generic_string());
        f.compress = compress;
        if (!ReadHostFile(p.string(), f.data)) {
            error = "cannot read " + p.string();
            return false;
        }
        // Files are added to what out already holds, so several folders can be joined. After a
        // failure the ones read so far remain.
        out.push_back(std::move(f));
    }
    return true;
}

bool CollectList(const std::string& listFile, bool compress, std::vector<PackFileInput>& out,
                 std::string& error) {
    namespace fs = std::filesystem;
    std::ifstream in(listFile);
    if (!in) {
        error = "cannot open " + listFile;
        return false;
    }
    fs::path base = fs::path(listFile).parent_path();
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        std::string host = line.substr(0, tab);
        PackFileInput f;
        // A name given after the tab is converted to CP932 but keeps its slashes and case, unlike
        // a name made from the host path.
        f.name = tab == std::string::npos ? EngineNameFromHost(host) : plat::Utf8ToCp932(line.substr(tab + 1));
        f.compress = compress;
        fs::path hostPath = fs::path(host).is_absolute() ? fs::path(host) : base / host;
        if (!ReadHostFile(hostPath.string(), f.data)) {
            error = "cannot read " + hostPath.string();
            return false;
        }
        out.push_back(std::move(f));
    }
    return true;
}

bool ListPack(const std::vector<uint8_t>& bytes, std::vector<ListedEntry>& out) {
    out.clear();
    core::ByteReader head(bytes);
    if (bytes.size() < kPackHeaderBytes || std::memcmp(bytes.data(), "TPF\0", 4) != 0) return false;
    uint32_t count = head.U32At(8);
    uint32_t indexSize = head.U32At(12);
    // The sum is done in 64 bits, as an index size near the 32-bit limit would wrap and pass the
    // test.
    if (uint64_t(indexSize) + kPackHeaderBytes > bytes.size()) return false;
    return WalkPackIndex(bytes.data() + kPackHeaderBytes, indexSize, count, [&](const PackIndexEntryView& v) {
        core::ByteReader r(bytes);
        // Skips the length byte, the name and the type byte to land on the compression flag. The
        // position counts from the pack start, since r covers the whole pack.
        r.Seek(v.lengthBytePos + 1 + v.storedName.size() + 1);
        ListedEntry e;
        e.type = v.type;
        e.compression = r.U8();
        e.unpackedSize = r.U32();
        uint32_t packed = r.U32();
        e.entry.dataOffset = r.U64();
        e.entry.hash = v.hash;
        e.entry.lengthBytePos = v.lengthBytePos;
        e.entry.storedBytes = e.compression ? packed : e.unpackedSize;
        // The index does not store this; it follows from the trailer standing directly behind the
        // data.
        e.entry.trailerOffset = e.entry.dataOffset + e.entry.storedBytes;
        for (char c : v.storedName) e.entry.name += static_cast<char>(DecodePackNameByte(static_cast<uint8_t>(c)));
        out.push_back(std::move(e));
        return r.ok();
    });
}

// Block 1 starts at stored byte 1024. Bytes beyond the stored data are left alone, so the trailer
// stays intact. The change is an XOR, so the same call made twice restores the data. A bad entry
// index throws.
void DamageBlock(BuiltPack& pack, size_t entry, uint32_t block, size_t count) {
    const BuiltEntry& e = pack.entries.at(entry);
    size_t start = size_t(block) * kRepairBlockBytes;
    for (size_t k = 0; k < count && start + k < e.storedBytes; ++k) {
        pack.bytes[e.dataOffset + start + k] ^= static_cast<uint8_t>(0xA5 + k);
    }
}

std::vector<uint8_t> BuildMinimalPe(std::optional<uint32_t> resourceValue, uint64_t* valueOffset) {
    constexpr uint32_t kPeAt = 0x40, kSectionRva = 0x1000, kRawAt = 0x200, kRawSize = 0x200;
    // The file has 1024 bytes: headers in the first 512 and one section in the rest, mapped at
    // 0x1000.
    std::vector<uint8_t> pe(kRawAt + kRawSize, 0);
    uint8_t* p = pe.data();
    p[0] = 'M';
    p[1] = 'Z';
    core::PutU32(p + 0x3C, kPeAt);
    std::memcpy(p + kPeAt, "PE\0\0", 4);
    uint8_t* coff = p + kPeAt + 4;
    core::PutU16(coff + 0, 0x14C);  // i386
    core::PutU16(coff + 2, 1);      // one section
    core::PutU16(coff + 16, 224);   // optional header size
    core::PutU16(coff + 18, 0x0102);
    uint8_t* opt = coff + 20;
    core::PutU16(opt + 0, 0x10B);
    core::PutU32(opt + 16, kSectionRva);  // entry point
    core::PutU32(opt + 28, 0x400000);     // image base
    core::PutU32(opt + 32, 0x1000);       // section alignment
    core::PutU32(opt + 36, 0x200);        // file alignment
    core::PutU16(opt + 48, 4);            // subsystem version
    core::PutU32(opt + 56, 0x2000);       // image size
    core::PutU32(opt + 60, kRawAt);       // header size
    core::PutU16(opt + 68, 2);            // GUI subsystem
    core::PutU32(opt + 92, 16);           // data directories
    constexpr uint32_t kResourceBytes = 108;
    if (resourceValue) {
        // Directory entries take 8 bytes and the resource table is number 2, hence 96 + 16.
        // Without a value it stays empty, though the section is still filled.
        core::PutU32(opt + 96 + 16, kSectionRva);
        core::PutU32(opt + 96 + 20, kResourceBytes);
    }
    uint8_t* sec = opt + 224;
    std::memcpy(sec, ".rsrc", 5);
    core::PutU32(sec + 8, kResourceBytes);
    core::PutU32(sec + 12, kSectionRva);
    core::PutU32(sec + 16, kRawSize);
    core::PutU32(sec + 20, kRawAt);
    core::PutU32(sec + 36, 0x40000040u);  // initialised data, readable

    uint8_t* r = p + kRawAt;
    // Type level: one named entry "TK_RES".
    core::PutU16(r + 12, 1);
    // The high bit marks an offset to a name or a further directory, counted from the start of the
    // section. The language entry below lacks it, because it points at data.
    core::PutU32(r + 16, 0x80000000u | 72);
    core::PutU32(r + 20, 0x80000000u | 24);
    // Name level: id 201.
    core::PutU16(r + 24 + 14, 1);
    core::PutU32(r + 40, 201);
    core::PutU32(r + 44, 0x80000000u | 48);
    // Language level: one language, pointing at the data entry.
    core::PutU16(r + 48 + 14, 1);
    core::PutU32(r + 64, 0x411);
    core::PutU32(r + 68, 88);
    // The type name at 72 (length, UTF-16), the data entry at 88, the value at 104.
    const char* name = "TK_RES";
    core::PutU16(r + 72, 6);
    for (int i = 0; i < 6; ++i) core::PutU16(r + 74 + 2 * i, static_cast<uint16_t>(name[i]));
    // Unlike the offsets above, this is an address in the loaded image, so the section's address
    // is added.
    core::PutU32(r + 88, kSectionRva + 104);  // data RVA
    core::PutU32(r + 92, 4);
    core::PutU32(r + 104, resourceValue.value_or(0));
    // A file offset: 512 + 104 = 616.
    if (valueOffset) *valueOffset = kRawAt + 104;
    return pe;
}

void AppendPackToExe(std::vector<uint8_t>& exe, uint64_t valueOffset, const std::vector<uint8_t>& pack,
                     const std::vector<uint8_t>& bitmap) {
    // The length must be read before anything is appended: it is where the block will start, and
    // it becomes the resource value.
    uint32_t v = static_cast<uint32_t>(exe.size());
    core::PutU32(exe.data() + valueOffset, v);
    size_t block = exe.size();
    exe.resize(block + 16);
    std::memcpy(exe.data() + block, "TKER", 4);
    // The distance from the block to the pack: 16 header bytes plus the bitmap, so 16 when there
    // is no bitmap.
    core::PutU32(exe.data() + block + 4, static_cast<uint32_t>(16 + bitmap.size()));
    core::PutU32(exe.data() + block + 8, static_cast<uint32_t>(bitmap.size()));
    exe.insert(exe.end(), bitmap.begin(), bitmap.end());
    exe.insert(exe.end(), pack.begin(), pack.end());
}

}  // namespace packbuild
