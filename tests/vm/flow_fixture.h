// Scripts assembled with the project's assembler and run through the
// scheduler headless, frame by frame; results are read back through the
// variable table.
#pragma once
#include <string>

#include "core/object_tree.h"
#include "core/types/task_record.h"
#include "platform/host.h"
#include "script_files_fixture.h"
#include "vm/assign_ops.h"
#include "vm/expression.h"
#include "vm/scheduler.h"

namespace scriptfiles {

// The system variables the scripts read: frame values and the loop counter.
inline constexpr const char* kFrameVars = R"(
.var int @48
.var int @53[17]
.var real @54[17]
.var string @55[17]
.var int @56[17]
.var int @57[17]
.var int @58[17]
.var int @59[17]
.var int @60[17]
.var real @61[17]
.var string @62[17]
.var int @63[17]
.var int @64[17]
.var int @65[17]
.var int @66[17]
.var real @10
.var int @50[1]
.var real @51[1]
.var string @52[1]
.var int @126
)";

class FlowTest : public ScriptFilesTest {
protected:
    void SetUp() override {
        ScriptFilesTest::SetUp();
        FillExprOpTable(1);
        FillAssignOpTable();
        ASSERT_TRUE(CreateObjectRoots(640, 480));
        plat::UseVirtualClock(true, 10000);
    }
    void TearDown() override {
        plat::UseVirtualClock(false);
        FreeDeletedTasks();
        DestroyObjectRoots();
        // The running task went with the tree; reports must not look at it.
        g_curTask = nullptr;
        g_curTaskNode = nullptr;
        ScriptFilesTest::TearDown();
    }
    tkasm::AssembleResult Start(const std::string& text) {
        tkasm::AssembleResult r = Serve(std::string(kFrameVars) + text);
        EXPECT_EQ(LoadScriptData(), 0) << LastErrorMessage();
        return r;
    }
    // Runs frames of scheduler passes, the clock moving 16 ms a frame.
    void Frames(int n) {
        for (int i = 0; i < n && !QuitRequested(); ++i) {
            RunSchedulerPasses(g_taskRoot);
            plat::AdvanceVirtualClock(16);
        }
    }
    int64_t Var(const tkasm::AssembleResult& r, const std::string& name, int64_t index = 0) {
        return GetVarElementInt(r.varIds.at(name), index);
    }
    double Real(const tkasm::AssembleResult& r, const std::string& name, int64_t index = 0) {
        return GetVarElementReal(r.varIds.at(name), index);
    }
    std::string Text(const tkasm::AssembleResult& r, const std::string& name, int64_t index = 0) {
        const char* t = PeekVarElementText(r.varIds.at(name), index);
        return t ? t : "(none)";
    }
    TaskRecord* SystemTask() {
        ObjectNode* node = FindNodeByPath(g_taskRoot, "SYSTEM", 0);
        return node ? static_cast<TaskRecord*>(node->mPayload) : nullptr;
    }
    void ExpectClean() { EXPECT_FALSE(QuitRequested()) << LastErrorMessage(); }
};

}  // namespace scriptfiles
