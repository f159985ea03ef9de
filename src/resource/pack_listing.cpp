/*
 * Gathers entry names from the registered packs, one pack after another, and keeps those whose
 * leading characters match the wanted prefix. ReadIndex loads a pack's index bytes, WalkPackIndex
 * passes each entry to a lambda, and the lambda decodes the name, filters it and tells the walk
 * whether to go on. The set of lowercased names lives across all packs, so a name found in several
 * packs is returned once, in the spelling of the first.
 */
#include "resource/pack_listing.h"

#include <unordered_set>

#include "core/byte_reader.h"
#include "core/errors.h"
#include "core/sjis_literal.h"
#include "core/utilities.h"
#include "resource/pack_index.h"

namespace {

constexpr size_t kListedNames = 8192;
constexpr size_t kComparedChars = 9;

std::string LowerName(std::string_view name) {
    std::string lower(name);
    LowerCasePath(lower);
    return lower;
}

// The pack's index bytes and entry count; false when the pack is too short
// or damaged (it then lists nothing).
bool ReadIndex(PackFileStream& stream, std::vector<uint8_t>& index, uint32_t& count) {
    uint8_t header[kPackHeaderBytes];
    if (!ReadPackBytes(stream, header, sizeof header)) return false;
    core::ByteReader head(header, sizeof header);
    head.Seek(8);
    count = head.U32();
    const uint32_t indexSize = head.U32();
    // Added in 64 bits, so an index size near 4 GiB cannot wrap to a small sum and pass.
    if (uint64_t(indexSize) + kPackHeaderBytes > stream.mLength - stream.mBase) return false;
    index.resize(indexSize);
    return ReadPackBytes(stream, index.data(), indexSize);
}

}  // namespace

int ListPackEntryNames(std::string_view prefix, std::vector<std::string>& names) {
    names.clear();
    const std::string wanted = LowerName(prefix.substr(0, kComparedChars));
    std::unordered_set<std::string> seen;
    std::vector<uint8_t> index;
    for (int32_t p = 0; p < g_packCount; ++p) {
        PackFileStream stream;
        if (OpenPackFile(stream, PackOpenPath(p)) != 0) {
            ReportError(901040, 1, g_packNames[static_cast<size_t>(p)]);
            return -1;
        }
        uint32_t count = 0;
        if (!ReadIndex(stream, index, count)) continue;
        bool full = false;
        WalkPackIndex(index.data(), index.size(), count, [&](const PackIndexEntryView& e) {
            std::string name(e.storedName);
            for (char& c : name) c = static_cast<char>(DecodePackNameByte(static_cast<uint8_t>(c)));
            // Both sides are cut to nine characters and must then be equal: "abcdefghij" is
            // compared as "abcdefghi" and matches "ABCDEFGHI2", while "ab" matches only "ab".
            if (LowerName(std::string_view(name).substr(0, kComparedChars)) != wanted) return true;
            if (!seen.insert(LowerName(name)).second) return true;
            names.push_back(std::move(name));
            if (names.size() == kListedNames) {
                ShowMessageBox("", Sj(u8"リストが %d 個に達しました. 取得を中断します。"), static_cast<int32_t>(kListedNames));
                full = true;
                return false;
            }
            return true;
        });
        if (full) break;
    }
    return 0;
}
