// Whether the executable carries the game's pack behind itself.
#include "resource/appended_pack.h"

#include <cstring>
#include <vector>

#include "core/byte_reader.h"
#include "core/engine_globals.h"
#include "core/errors.h"
#include "platform/files.h"
#include "resource/pe_resource.h"
#include "resource/pack_index.h"

uint8_t g_screenSaverMode = 0;
uint32_t g_appendedBlockOffset = 0;
uint32_t g_appendedPackOffset = 0;

namespace {

constexpr uint16_t kPayloadResourceId = 201;
// What a build without an appended pack holds in its resource.
constexpr uint32_t kNoPayload = 4;

// A resource that is not found counts as no payload, so start-up goes on. One too short to hold
// the value gives 0, which CheckAppendedPayload answers with a message and -1.
uint32_t PayloadResourceValue() {
    std::vector<uint8_t> bytes;
    PeResourceResult r = ReadPeResource(g_exePathHost, "TK_RES", kPayloadResourceId, bytes, 4);
    if (r != PeResourceResult::Found) return kNoPayload;
    core::ByteReader reader(bytes);
    uint32_t v = reader.U32();
    return reader.ok() ? v : 0;
}

}  // namespace

int CheckAppendedPayload() {
    g_appendedBlockOffset = 0;
    g_appendedPackOffset = 0;
    uint32_t v = PayloadResourceValue();
    if (v == 0) {
        ShowMessageBox(nullptr, "FS");
        return -1;
    }
    plat::File exe;
    int64_t length = exe.OpenHost(g_exePathHost, plat::OpenMode::Read) ? exe.Size() : 0;
    if (length < 0) length = 0;
    uint64_t l = static_cast<uint64_t>(length);
    // An executable that cannot be opened has length 0 here, and one that ends exactly at v has
    // nothing behind it; both go on without a pack.
    if (v == kNoPayload || l == 0 || l == v) return 0;
    // The block's fixed head must lie inside the file before it is read.
    uint8_t head[16];
    // The sum is made in 64 bits, since an offset near the 32-bit limit would wrap round and seem
    // to fit.
    if (uint64_t(v) + sizeof head > l || !exe.ReadAt(v, head, sizeof head)) return 0;
    if (std::memcmp(head, "TKER", 4) != 0) return 0;
    core::ByteReader r(head, sizeof head);
    r.Skip(4);
    uint32_t packOffset = r.U32();
    uint32_t bitmapBytes = r.U32();
    if (bitmapBytes != 0) g_screenSaverMode = 1;
    // Set before the pack's place is checked, so a block whose pack does not fit still leaves this
    // offset and the screen-saver flag behind.
    g_appendedBlockOffset = v;
    if (uint64_t(v) + packOffset + kPackHeaderBytes > l) return 0;
    // Relative to the block: with v 1000 and packOffset 200 the pack starts at byte 1200 of the
    // file.
    g_appendedPackOffset = packOffset;
    g_packedMode = 1;
    g_packsInExe = 1;
    return 1;
}
