// PE resource directory walk: DOS header -> PE header -> section table ->
// resource directory (type, name, language) -> data entry. Every offset is
// checked against what was read; the walk never follows more than three levels.
#include "resource/pe_resource.h"

#include <algorithm>

#include "core/byte_reader.h"
#include "platform/files.h"

namespace {

// The virtual fields describe the section in the loaded image, the raw fields its bytes in the
// file.
struct Section {
    uint32_t virtualAddress, virtualSize, rawOffset, rawSize;
};

constexpr uint32_t kResourceDirectoryIndex = 2;
// Bounds how much of the resource tree is held in memory.
constexpr uint32_t kMaxResourceSectionBytes = 64u << 20;

// An empty read succeeds without touching the file.
bool ReadAt(plat::File& file, uint64_t offset, std::vector<uint8_t>& out, size_t n) {
    out.resize(n);
    return n == 0 || file.ReadAt(offset, out.data(), n);
}

// File offset of an RVA through the section table; false when no section holds it.
bool RvaToOffset(const std::vector<Section>& sections, uint32_t rva, uint32_t length, uint64_t& offset) {
    for (const Section& s : sections) {
        // Either size may be the larger one, so the larger decides whether an address belongs to
        // the section.
        uint32_t span = std::max(s.virtualSize, s.rawSize);
        if (rva >= s.virtualAddress && uint64_t(rva) - s.virtualAddress < span) {
            uint64_t within = uint64_t(rva) - s.virtualAddress;
            // Only raw bytes exist in the file. In a section at 0x3000 with raw offset 0x1200 and
            // raw size 0x400, address 0x3010 with length 0x20 gives 0x1210, while length 0x400
            // fails because it would end at 0x410.
            if (within + length > s.rawSize) return false;
            offset = uint64_t(s.rawOffset) + within;
            return true;
        }
    }
    return false;
}

// Looks through one directory level of the resource tree (at `at` inside
// `tree`) for a named entry (name non-empty) or an id; returns the entry's
// offset word or 0xFFFFFFFF.
uint32_t FindEntry(core::ByteReader tree, uint32_t at, std::string_view name, uint32_t id) {
    // A directory header has 16 bytes: 12 that are not needed here and the two counts. The reader
    // is passed by value, so the caller's position is not moved. An id of 0xFFFFFFFF accepts the
    // first entry without a name.
    if (!tree.Seek(at) || !tree.Skip(12)) return 0xFFFFFFFFu;
    uint32_t named = tree.U16();
    uint32_t ids = tree.U16();
    // Named and numbered entries form one run of eight-byte pairs. A count that is too large ends
    // at the end of the data through ok().
    for (uint32_t i = 0; i < named + ids && tree.ok(); ++i) {
        uint32_t nameWord = tree.U32();
        uint32_t target = tree.U32();
        if (!tree.ok()) break;
        bool isNamed = (nameWord & 0x80000000u) != 0;
        if (name.empty()) {
            if (!isNamed && (id == 0xFFFFFFFFu || (nameWord & 0xFFFF) == id)) return target;
            continue;
        }
        if (!isNamed) continue;
        // The label lies elsewhere in the tree; a copy of the reader leaves `tree` at the next
        // entry.
        core::ByteReader label = tree;
        if (!label.Seek(nameWord & 0x7FFFFFFFu)) continue;
        // The label is a count of UTF-16 units followed by the units themselves, without a
        // terminator.
        uint32_t length = label.U16();
        if (length != name.size()) continue;
        bool equal = true;
        for (size_t k = 0; k < length && equal; ++k) {
            uint16_t c = label.U16();
            if (c >= 'a' && c <= 'z') c = static_cast<uint16_t>(c - 32);
            char want = name[k];
            if (want >= 'a' && want <= 'z') want = static_cast<char>(want - 32);
            equal = label.ok() && c == static_cast<uint8_t>(want);
        }
        if (equal) return target;
    }
    return 0xFFFFFFFFu;
}

}  // namespace

// `out` is empty unless the result is Found. A resource longer than maxBytes is cut and still
// counts as Found.
PeResourceResult ReadPeResource(const std::string& hostPath, std::string_view typeName, uint16_t id,
                                std::vector<uint8_t>& out, size_t maxBytes, uint64_t* fileOffset) {
    out.clear();
    plat::File file;
    if (!file.OpenHost(hostPath, plat::OpenMode::Read)) return PeResourceResult::NoFile;
    int64_t fileSize = file.Size();
    std::vector<uint8_t> bytes;
    if (fileSize < 64 || !ReadAt(file, 0, bytes, 64)) return PeResourceResult::NotPe;
    core::ByteReader dos(bytes);
    if (dos.U16() != 0x5A4D) return PeResourceResult::NotPe;  // "MZ"
    uint32_t peOffset = dos.U32At(0x3C);
    // Signature, file header (20) and the longest optional header we read.
    if (uint64_t(peOffset) + 24 > uint64_t(fileSize)) return PeResourceResult::NotPe;
    // 24 is the signature plus the file header, 240 the optional header of a 64-bit image with 16
    // directories. A file that ends sooner is read to its end, and the ok() tests below catch
    // missing fields.
    size_t headBytes = static_cast<size_t>(std::min<uint64_t>(24 + 240, uint64_t(fileSize) - peOffset));
    if (!ReadAt(file, peOffset, bytes, headBytes)) return PeResourceResult::NotPe;
    core::ByteReader pe(bytes);
    if (pe.U32() != 0x00004550u) return PeResourceResult::NotPe;  // "PE\0\0"
    pe.Skip(2);
    uint32_t sectionCount = pe.U16();
    pe.Skip(12);
    uint32_t optionalSize = pe.U16();
    pe.Skip(2);
    uint32_t magic = pe.U16();
    // The data directories begin at 96 in a 32-bit image and at 112 in a 64-bit one; 0 marks an
    // unknown format.
    uint32_t directoryStart = magic == 0x10B ? 96 : magic == 0x20B ? 112 : 0;
    if (!pe.ok() || directoryStart == 0 || sectionCount == 0 || sectionCount > 96) return PeResourceResult::NotPe;
    core::ByteReader optional(bytes.data() + 24, bytes.size() - 24);
    // The number of directories is stored in the four bytes before the first of them.
    uint32_t directoryCount = optional.U32At(directoryStart - 4);
    if (!optional.Seek(directoryStart + 8 * kResourceDirectoryIndex)) return PeResourceResult::NotPe;
    uint32_t resourceRva = optional.U32();
    uint32_t resourceSize = optional.U32();
    // The resource slot must also lie within the stated header size: 96 + 24 = 120 bytes for
    // 32-bit, 112 + 24 = 136 for 64-bit.
    if (!optional.ok() || directoryStart + 8 * (kResourceDirectoryIndex + 1) > optionalSize) {
        return PeResourceResult::NotPe;
    }
    if (directoryCount <= kResourceDirectoryIndex || resourceRva == 0 || resourceSize == 0) {
        return PeResourceResult::NoResource;
    }

    std::vector<uint8_t> table;
    // The section table follows the optional header by its stated size, not by the number of bytes
    // read above.
    uint64_t tableOffset = uint64_t(peOffset) + 24 + optionalSize;
    if (tableOffset + 40ull * sectionCount > uint64_t(fileSize) || !ReadAt(file, tableOffset, table, 40 * sectionCount)) {
        return PeResourceResult::NotPe;
    }
    core::ByteReader st(table);
    std::vector<Section> sections;
    for (uint32_t i = 0; i < sectionCount; ++i) {
        // Each 40-byte record is an 8-byte name, the four words kept here and 16 bytes that are
        // passed over.
        st.Skip(8);
        Section s{};
        s.virtualSize = st.U32();
        s.virtualAddress = st.U32();
        s.rawSize = st.U32();
        s.rawOffset = st.U32();
        st.Skip(16);
        // A section reaching past the end of the file counts as having no raw bytes, so
        // RvaToOffset refuses any non-empty range in it.
        if (uint64_t(s.rawOffset) + s.rawSize > uint64_t(fileSize)) s.rawSize = 0;
        sections.push_back(s);
    }
    resourceSize = std::min(resourceSize, kMaxResourceSectionBytes);
    uint64_t treeOffset = 0;
    // The directory may be shorter than its stated size; take what the section holds.
    while (resourceSize > 16 && !RvaToOffset(sections, resourceRva, resourceSize, treeOffset)) resourceSize /= 2;
    if (resourceSize < 16 || !RvaToOffset(sections, resourceRva, resourceSize, treeOffset)) return PeResourceResult::NotPe;
    std::vector<uint8_t> treeBytes;
    if (!ReadAt(file, treeOffset, treeBytes, resourceSize)) return PeResourceResult::NotPe;
    core::ByteReader tree(treeBytes);

    // The high bit of an offset word marks a further directory. Type and id must have it and the
    // language entry must not, since that one leads to the data entry. All these offsets count
    // from the start of the tree.
    uint32_t level1 = FindEntry(tree, 0, typeName, 0);
    if (level1 == 0xFFFFFFFFu || !(level1 & 0x80000000u)) return PeResourceResult::NoResource;
    uint32_t level2 = FindEntry(tree, level1 & 0x7FFFFFFFu, {}, id);
    if (level2 == 0xFFFFFFFFu || !(level2 & 0x80000000u)) return PeResourceResult::NoResource;
    uint32_t level3 = FindEntry(tree, level2 & 0x7FFFFFFFu, {}, 0xFFFFFFFFu);
    if (level3 == 0xFFFFFFFFu || (level3 & 0x80000000u)) return PeResourceResult::NoResource;
    if (!tree.Seek(level3)) return PeResourceResult::NotPe;
    // Unlike the tree's offsets this is an image address, so it has to go through the section
    // table again.
    uint32_t dataRva = tree.U32();
    uint32_t dataSize = tree.U32();
    if (!tree.ok()) return PeResourceResult::NotPe;
    size_t take = std::min<size_t>(dataSize, maxBytes);
    uint64_t dataOffset = 0;
    if (!RvaToOffset(sections, dataRva, static_cast<uint32_t>(take), dataOffset) ||
        !ReadAt(file, dataOffset, out, take)) {
        out.clear();
        return PeResourceResult::NotPe;
    }
    if (fileOffset) *fileOffset = dataOffset;
    return PeResourceResult::Found;
}

