// An assembled script shows a PNG, a JPEG and a BMP in three layers: the
// scheduler runs command 1, which finds each file in the game folder, reads
// it on the file-read thread and decodes it on the decode thread.
#include "core/object_tree.h"
#include "core/types/object_node.h"
#include "game_folder_fixture.h"
#include "layer_loading_fixture.h"
#include "layer/cg_record.h"
#include "layer/layer_hooks.h"
#include "resource/decode_thread.h"
#include "resource/image_decoders.h"
#include "support/image_makers.h"
#include "support/watchdog.h"
#include "vm/script_files_fixture.h"
#include "vm/assign_ops.h"
#include "vm/expression.h"
#include "vm/scheduler.h"
#include "engine/command_table.h"
#include "vm/script_data.h"

namespace {

// Runs the scheduler inside the test process, with scripts served from memory and images read from
// the game folder on disk.
class DecodeScriptTest : public GameFolderTest {
protected:
    support::Watchdog mWatchdog{120, "script decode test"};

    void SetUp() override {
        GameFolderTest::SetUp();
        ResetScriptDataForTests();
        // The engine installs the handlers at start-up; these tests run without it.
        g_commandHandlerInstaller = InstallCommandHandlers;
        // The served files are shared between tests, so a script left by an earlier one must go
        // first.
        scriptfiles::Served().clear();
        mSavedReader = g_scriptFileReader;
        g_scriptFileReader = scriptfiles::ServeFromMemory;
        g_readResourceHook = scriptfiles::ServeErrorTexts;
        InitPackNameTableAndCodeKey();
        FillExprOpTable(1);
        FillAssignOpTable();
        // Comes last, when the reader, the hook and the operator tables are in place. The macro is
        // needed because a fatal failure inside a helper would not stop SetUp by itself.
        ASSERT_NO_FATAL_FAILURE(StartLayerLoading());
    }
    void TearDown() override {
        // Undoes SetUp roughly backwards: loading stops before the variable table, the reader and
        // the hook it ran with are taken away.
        StopLayerLoading();
        FreeVarTable();
        g_scriptFileReader = mSavedReader;
        g_readResourceHook = nullptr;
        ResetScriptDataForTests();
        GameFolderTest::TearDown();
    }
    // Assembles the text, puts each output file under its own path where the replaced reader finds
    // it, then loads the script data from there.
    void Start(const std::string& text) {
        tkasm::AssembleResult r = tkasm::Assemble(text);
        ASSERT_TRUE(r.ok) << r.error;
        for (const tkasm::OutputFile& f : r.files) scriptfiles::Served()[f.path] = f.bytes;
        ASSERT_EQ(LoadScriptData(), 0) << LastErrorMessage();
        // The compiled configuration's extension order is the one the loader uses.
        const uint8_t imageOrder[8] = {1, 2, 3, 4, 5, 6, 0, 0};
        std::copy(imageOrder, imageOrder + 8, g_imageExtOrder);
    }
    void RunPasses(int n) {
        // Stops early once a quit is requested, so fewer than n passes may run; callers check
        // QuitRequested() afterwards.
        for (int i = 0; i < n && !QuitRequested(); ++i) {
            ++g_passCount;
            RunScriptTasks(g_taskRoot);
        }
    }
    // Returns a copy of the layer's pixels, or nothing if the node, its payload or its pixels are
    // missing. Without a node or payload w and h keep their old values, so check the pixels before
    // trusting the sizes.
    static support::Bytes LayerPixels(const char* path, int32_t& w, int32_t& h) {
        ObjectNode* node = FindNodeByPath(g_layerRoot, path, 0);
        if (!node || !node->mPayload) return {};
        const CGRecord* cg = static_cast<const CGRecord*>(node->mPayload);
        w = cg->mWidth;
        h = cg->mHeight;
        if (!cg->mPixels) return {};
        return support::Bytes(cg->mPixels, cg->mPixels + static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    }

    ScriptFileReader mSavedReader = nullptr;
};

}  // namespace

TEST_F(DecodeScriptTest, ThreeImageKindsInThreeLayers) {
    const support::Bytes rgba = support::PatternPixels(10, 6, -1);
    Write("cg/title.png", support::EncodePng(rgba, 10, 6, support::PngKind::Rgba));
    const support::Bytes jpeg = support::EncodeJpeg(support::PatternPixels(8, 8), 8, 8, false);
    Write("cg/photo.jpg", jpeg);
    support::BmpSpec spec;
    spec.width = 3;
    spec.height = 2;
    spec.bitCount = 8;
    spec.palette = {0x102030, 0x405060, 0x708090, 0xA0B0C0};
    // One palette index per pixel of the 3 x 2 image; the largest, 3, is the last of the four
    // entries.
    const std::vector<uint32_t> indexes = {0, 1, 2, 3, 2, 1};
    Write("cg/icon.bmp", support::MakeBmp(spec, indexes));

    // Covers both ways to name an image: a slash without extension, and a backslash with one.
    Start(R"(
*SYSTEM_START
cg name="back", priority=1, image="cg/title"
cg name="photo", priority=2, x=20, image="cg/photo"
cg name="icon", priority=3, image="cg\\icon.bmp"
*IDLE
wait frames=1
goto IDLE
)");
    RunPasses(2);
    ASSERT_FALSE(QuitRequested()) << LastErrorMessage();

    int32_t w = 0, h = 0;
    // The expected pixels go through WithTransparentKey first, unlike in the decoder's own tests,
    // which compare with the source directly.
    EXPECT_EQ(LayerPixels("W0/back", w, h), support::WithTransparentKey(rgba));
    EXPECT_EQ(w, 10);
    EXPECT_EQ(h, 6);

    support::Bytes reference;
    int32_t rw = 0, rh = 0;
    ASSERT_TRUE(support::ReferenceDecodeJpeg(jpeg, reference, rw, rh));
    EXPECT_EQ(LayerPixels("W0/photo", w, h), reference);
    EXPECT_EQ(w, rw);

    EXPECT_EQ(LayerPixels("W0/icon", w, h), support::ExpectedBmpPixels(spec, indexes));
    EXPECT_EQ(w, 3);
    EXPECT_EQ(h, 2);
}
