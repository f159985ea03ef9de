// Shared by the save and load tests: assembled scripts run headless with a
// save folder of their own, and ".sd" images built from the file layout by
// the test itself (Snappy and zlib through the reference libraries).
#pragma once
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/object_tree.h"
#include "core/settings.h"
#include "core/types/cg_record.h"
#include "core/types/object_node.h"
#include "core/types/task_record.h"
#include "engine/command_table.h"
#include "engine/companion_binding.h"
#include "layer/cg_record.h"
#include "layer/layer_save.h"
#include "platform/codecs/snappy_codec.h"
#include "platform/files.h"
#include "platform/host.h"
#include "layer_maker.h"
#include "platform/headless/video_headless_test_controls.h"
#include "platform/video.h"
#include "support/temp_folder.h"
#include "vm/assign_ops.h"
#include "vm/expression.h"
#include "vm/save_data.h"
#include "vm/scheduler.h"
#include "vm/script_files_fixture.h"

namespace savetest {

using Bytes = std::vector<uint8_t>;

// Appends the low byte first whatever the host's own order, so 0x44534B54 goes out as 54 4B 53 44.
inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// The low half goes first, which keeps all eight bytes in little-endian order.
inline void Put64(Bytes& b, uint64_t v) {
    Put32(b, static_cast<uint32_t>(v));
    Put32(b, static_cast<uint32_t>(v >> 32));
}
// Overwrites four bytes in place and never grows the vector, so at + 4 must not pass its size.
inline void Set32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
// The top byte is widened to unsigned before the shift, because a byte of 0x80 or more shifted by
// 24 does not fit a signed int. The other three fit after the usual promotion.
inline uint32_t Get32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// Variable payloads: type, dimension count, sizes, value bytes, values.
inline Bytes IntPayload(std::vector<int64_t> values, std::vector<uint32_t> sizes = {}) {
    Bytes b;
    Put32(b, 1);
    // With no sizes given the dimension count is 0 and the byte length follows at once. Nothing
    // compares the sizes with the number of values, so the caller has to keep them in step.
    Put32(b, static_cast<uint32_t>(sizes.size()));
    for (uint32_t s : sizes) Put32(b, s);
    Put32(b, static_cast<uint32_t>(values.size() * 8));
    for (int64_t v : values) Put64(b, static_cast<uint64_t>(v));
    return b;
}
inline Bytes RealPayload(double value) {
    Bytes b;
    Put32(b, 2);
    Put32(b, 0);
    Put32(b, 8);
    // The bit pattern is copied out as an integer, so a real takes the same byte order as a 64-bit
    // integer.
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    Put64(b, bits);
    return b;
}
inline Bytes TextPayload(std::vector<std::string> texts, std::vector<uint32_t> sizes = {}) {
    Bytes b;
    Put32(b, 3);
    Put32(b, static_cast<uint32_t>(sizes.size()));
    for (uint32_t s : sizes) Put32(b, s);
    // The values are gathered apart because their total length is written before them. For "ab"
    // and "c" it is (4 + 2) + (4 + 1) = 11 bytes, the length words included.
    Bytes values;
    for (const std::string& t : texts) {
        Put32(values, static_cast<uint32_t>(t.size()));
        values.insert(values.end(), t.begin(), t.end());
    }
    Put32(b, static_cast<uint32_t>(values.size()));
    b.insert(b.end(), values.begin(), values.end());
    return b;
}
// The image payload: 1680, the pixel count, a block holding only the size, the pixels.
inline Bytes ImagePayload(uint32_t width, uint32_t height, const Bytes& pixels) {
    Bytes b;
    Put32(b, 1680);
    // The number written is the pixel data's length in bytes. It comes from the vector alone and
    // is not checked against width and height.
    Put32(b, static_cast<uint32_t>(pixels.size()));
    Bytes block(1680, 0);
    Set32(block, 136, width);
    Set32(block, 140, height);
    b.insert(b.end(), block.begin(), block.end());
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

inline Bytes Snappy(const Bytes& in) {
    Bytes out(plat::SnappyCompressedLength(in.size()));
    // n goes in as the room available and comes back as the length used, to which the buffer is
    // then trimmed.
    size_t n = out.size();
    EXPECT_EQ(plat::SnappyCompress(reinterpret_cast<const char*>(in.data()), in.size(),
                                   reinterpret_cast<char*>(out.data()), &n),
              0);
    out.resize(n);
    return out;
}
inline Bytes Zlib(const Bytes& in, int level) {
    // compressBound gives the worst case for this input size, and compress2 replaces it with the
    // real length. The check is an EXPECT because ASSERT cannot be used in a function that returns
    // a value.
    uLongf n = compressBound(in.size());
    Bytes out(n);
    EXPECT_EQ(compress2(out.data(), &n, in.data(), in.size(), level), Z_OK);
    out.resize(n);
    return out;
}

// A record without its slot number: kind, 1, id, L, U, body.
inline Bytes Record(uint8_t kind, uint16_t id, const Bytes& body, uint32_t unpacked) {
    Bytes b{kind, 1, static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
    // L is measured from the packed body, while U is taken from the caller as it stands, so a test
    // can write a record whose U is wrong. The fields before the body come to 12 bytes.
    Put32(b, static_cast<uint32_t>(body.size()));
    Put32(b, unpacked);
    b.insert(b.end(), body.begin(), body.end());
    return b;
}
// Kind 0 carries a Snappy body, and U is the payload's length before packing.
inline Bytes VarRecordBytes(uint16_t id, const Bytes& payload) {
    return Record(0, id, Snappy(payload), static_cast<uint32_t>(payload.size()));
}
// Kind 1 carries a zlib body, and its id field is 0.
inline Bytes ImageRecordBytes(const Bytes& payload) {
    return Record(1, 0, Zlib(payload, 9), static_cast<uint32_t>(payload.size()));
}

// A ".sd" image of (slot, record) pairs in the order given.
struct Entry {
    // Runs from 1 to 1024. The table position is 12 + 4 * slot, so slot 1 lands at byte 16, right
    // after the header, and slot 1024 at byte 4108, the last entry. Slot 0 would overwrite the
    // header's fourth word.
    uint32_t slot;
    Bytes record;
};
inline Bytes SaveImage(const std::vector<Entry>& entries) {
    Bytes b;
    Put32(b, 0x44534B54);
    Put32(b, 480);
    Put32(b, static_cast<uint32_t>(entries.size()));
    Put32(b, 1024);
    // The 16 header bytes and 1024 offsets of 4 bytes make 4112. Slots without an entry keep
    // offset 0.
    b.resize(4112, 0);
    for (const Entry& e : entries) {
        // The offset is taken before anything is appended, so it points at the record's slot
        // number; the first entry gets 4112. If a slot is given twice, both records stay in the
        // image and the table points at the later one.
        Set32(b, 12 + 4 * e.slot, static_cast<uint32_t>(b.size()));
        Put32(b, e.slot);
        b.insert(b.end(), e.record.begin(), e.record.end());
    }
    return b;
}

// A file that cannot be opened reads as empty, with no failure raised here.
inline Bytes ReadHostFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}
inline void WriteHostFile(const std::filesystem::path& p, const Bytes& b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// The texts of the message boxes shown so far (UTF-8).
inline std::vector<std::string> BoxTexts() {
    std::vector<std::string> texts;
    for (const plat::RecordedBox& box : plat::RecordedBoxes()) texts.push_back(box.text);
    return texts;
}

// Adds the operator tables, command handlers, layer hooks, codecs and an object tree to the
// script-set fixture. A test usually calls Start, then Frames, and looks at files, layers and
// message boxes afterwards.
class SaveTest : public scriptfiles::ScriptFilesTest {
protected:
    void SetUp() override {
        ScriptFilesTest::SetUp();
        FillExprOpTable(1);
        FillAssignOpTable();
        InstallCommandHandlers();
        InstallLayerSaveHooks();
        BindZlibLibrary();
        BindSnappyLibrary();
        ASSERT_TRUE(CreateObjectRoots(64, 48));
        plat::UseVirtualClock(true, 10000);
        plat::ClearRecordedBoxes();
        ResetSaveDataForTests();
        mDir = support::MakeTempFolder("talvek-save-");
        ASSERT_FALSE(mDir.empty());
        // Kept before the global is replaced, so that TearDown can put it back.
        mSavedFolder = g_saveFolder;
        g_saveFolder = plat::EnginePathFromHost(mDir.string()) + "\\";
    }
    void TearDown() override {
        // Lifts any write limit a test has set, so that it cannot reach the next test.
        plat::FailFileWritesAfterForTests(-1);
        g_saveFolder = mSavedFolder;
        // Cleared before the tree is destroyed, so that neither pointer outlives the node or task
        // it named.
        g_curTask = nullptr;
        g_curTaskNode = nullptr;
        ResetSaveDataForTests();
        plat::UseVirtualClock(false);
        DestroyObjectRoots();
        std::filesystem::remove_all(mDir);
        plat::ClearRecordedBoxes();
        ScriptFilesTest::TearDown();
    }
    // Assembles and loads a set; the script starts at *SYSTEM_START and
    // waits at its end.
    tkasm::AssembleResult Start(const std::string& text) {
        // The added loop waits a frame and jumps back, so the script does not run off its end. It
        // joins whatever file the text ends in, and the label SAVE_TEST_IDLE must not be used by
        // the test itself.
        tkasm::AssembleResult r = Serve(text + "\n*SAVE_TEST_IDLE\nwait frames=1\ngoto SAVE_TEST_IDLE\n");
        EXPECT_EQ(LoadScriptData(), 0) << LastErrorMessage();
        return r;
    }
    // One scheduler pass per frame.
    void Frames(int n) {
        // Stops early once the engine asks to quit. The clock moves only after a pass, by 16, so
        // ten full passes move it by 160.
        for (int i = 0; i < n && !QuitRequested(); ++i) {
            RunSchedulerPasses(g_taskRoot);
            plat::AdvanceVirtualClock(16);
        }
    }
    std::filesystem::path File(const std::string& name) const { return mDir / name; }
    uint32_t Id(const tkasm::AssembleResult& r, const std::string& name) const { return r.varIds.at(name); }
    CGRecord* MakeLayer(const char* name, int32_t w, int32_t h) { return vmtest::MakeLayer(name, w, h); }
    // Resolves the name against the current layer base path. Both a path that does not resolve and
    // a missing node give null.
    CGRecord* Layer(const char* name) {
        std::string path;
        if (ResolveNodePath(path, name, g_layerBasePath, false) < 0) return nullptr;
        ObjectNode* node = FindNodeByPath(g_layerRoot, path.c_str(), 0);
        return node ? static_cast<CGRecord*>(node->mPayload) : nullptr;
    }
    void ExpectClean() {
        EXPECT_FALSE(QuitRequested()) << LastErrorMessage();
        EXPECT_TRUE(BoxTexts().empty()) << (BoxTexts().empty() ? "" : BoxTexts()[0]);
    }

    std::filesystem::path mDir;
    std::string mSavedFolder;
};

}  // namespace savetest
