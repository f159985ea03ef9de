/*
 * Builds small instruction programs in memory and gives tests the engine state to run them
 * against. Expression bytes are chained together record by record, then a build step lays
 * instructions, arguments and expressions out in the arrays that a code file record points to, and
 * attaching hands those tables to a task. Set-up must come before variables are defined, because
 * definitions look their record up in the variable table it allocates. Task trees have a separate
 * release routine, which tear-down does not call.
 */
#include "exec_fixture.h"

#include <cstdlib>
#include <cstring>

#include "core/object_tree.h"
#include "core/utilities.h"

#include "core/engine_globals.h"
#include "core/errors.h"
#include "vm/assign_ops.h"
#include "vm/expression.h"
#include "vm/scheduler.h"
#include "vm/script_data.h"
#include "vm/system_variables.h"
#include "vm/task_frames.h"
#include "vm/variables.h"

namespace vmtest {

// The payload length goes in low byte first: 300 is stored as 0x2C, 0x01. Returning the object
// lets calls be chained.
Code& Code::Record(uint8_t op, const void* payload, uint16_t n) {
    mBytes.push_back(op);
    mBytes.push_back(static_cast<uint8_t>(n));
    mBytes.push_back(static_cast<uint8_t>(n >> 8));
    const auto* p = static_cast<const uint8_t*>(payload);
    mBytes.insert(mBytes.end(), p, p + n);
    return *this;
}

// The delimiters count towards the length, so "x" gives a payload of 3 bytes.
Code& Code::M(std::string_view text, char delim) {
    std::string payload;
    payload += delim;
    payload += text;
    payload += delim;
    return Record('M', payload.data(), static_cast<uint16_t>(payload.size()));
}

// A failed ASSERT returns from this helper only; the calling test runs on. The sizes given must
// fit in mSizes, as the copy has no bound.
void DefineTestVar(uint32_t id, uint8_t type, std::initializer_list<uint32_t> sizes) {
    VarRecord* v = FindVar(id);
    ASSERT_NE(v, nullptr) << id;
    v->mClass = 1;
    v->mDimCount = static_cast<uint8_t>(sizes.size());
    std::memset(v->mSizes, 0, sizeof v->mSizes);
    int d = 0;
    for (uint32_t s : sizes) v->mSizes[d++] = s;
    int r = type == kVarInt ? DefineVarInt(id, 0) : type == kVarReal ? DefineVarReal(id, 0.0) : DefineVarString(id, "", 0);
    ASSERT_EQ(r, 0);
}

// The record borrows pointers into this object's vectors, so another Build makes earlier pointers
// stale and tasks must be attached again.
void TestCodeFile::Build(const std::vector<TestInstr>& program, uint16_t fileIndex) {
    const size_t n = program.size();
    mEntries.assign(n, InstructionEntries{});
    mPacked.assign(n, 0);
    mArgCounts.assign(n, 0);
    mArgPointers.assign(n, nullptr);
    mLines.assign(n, 0);
    mCmds.assign(n, 0);
    mArgs.clear();
    mExpr.clear();
    size_t total = 0;
    for (const TestInstr& in : program) total += in.mArgs.size();
    mArgs.reserve(total + 1);
    std::vector<size_t> first(n);
    for (size_t i = 0; i < n; ++i) {
        const TestInstr& in = program[i];
        mEntries[i].mEntry[0] = StepInstructionHook;
        // The handler is read from the table now; one installed after Build is not picked up.
        mEntries[i].mEntry[1] = g_cmdHandlers[in.mCmd];
        mPacked[i] = in.mPacked;
        mArgCounts[i] = static_cast<uint8_t>(in.mArgs.size());
        mLines[i] = static_cast<uint32_t>(i + 1);
        mCmds[i] = in.mCmd;
        first[i] = mArgs.size();
        for (const TestArg& a : in.mArgs) {
            ArgumentRecord r{};
            r.mParamId = a.mParamId;
            r.mType = a.mType;
            r.mAssignOp = a.mAssignOp;
            // Offsets are running totals: codes of 4 and 7 bytes start at 0 and 4.
            r.mOffset = static_cast<uint32_t>(mExpr.size());
            if (a.mOperand >= 0) {
                // An operand of zero or more travels in the length field and adds no expression
                // bytes.
                r.mLength = static_cast<uint32_t>(a.mOperand);
            } else {
                r.mLength = static_cast<uint32_t>(a.mCode.size());
                mExpr.insert(mExpr.end(), a.mCode.bytes().begin(), a.mCode.bytes().end());
            }
            mArgs.push_back(r);
        }
    }
    // Pointers are taken only once mArgs has stopped growing.
    for (size_t i = 0; i < n; ++i) mArgPointers[i] = mArgs.data() + first[i];
    if (mExpr.empty()) mExpr.push_back(0);
    mRecord = CodeFileRecord{};
    mRecord.mInstrCount = static_cast<int32_t>(n);
    mRecord.mEntries = mEntries.data();
    mRecord.mPackedCounts = mPacked.data();
    mRecord.mArgCounts = mArgCounts.data();
    mRecord.mArgRecords = mArgPointers.data();
    mRecord.mExprArea = mExpr.data();
    mRecord.mLines = mLines.data();
    mRecord.mCommandIds = mCmds.data();
    mRecord.mArgArea = mArgs.data();
    mRecord.mArgRecordCount = static_cast<uint32_t>(mArgs.size());
    mRecord.mExprSize = static_cast<uint32_t>(mExpr.size());
    mRecord.mFileIndex = fileIndex;
    mRecord.mLoaded = 1;
}

void VmTest::SetUp() {
    g_quitFlag.store(0);
    ResetErrorStateForTests();
    ResetSysVarSources();
    FillExprOpTable(1);
    FillAssignOpTable();
    ASSERT_TRUE(AllocVarTable(2100));
    g_exprRefOnly = 0;
    g_curTask = nullptr;
    g_curTaskNode = nullptr;
}

void VmTest::TearDown() {
    FreeVarTable();
    // The current task may be a member of the test, so the global must not outlive it.
    g_curTask = nullptr;
    g_curTaskNode = nullptr;
    g_quitFlag.store(0);
}

void FreeTaskTree(ObjectNode* node) {
    if (!node) return;
    for (ObjectNode* c = node->mFirstChild; c;) {
        // The link is read first, since the recursive call releases the child.
        ObjectNode* next = c->mNext;
        FreeTaskTree(c);
        c = next;
    }
    if (auto* t = static_cast<TaskRecord*>(node->mPayload)) {
        for (int d = 0; d < kStackFrames; ++d) {
            std::free(t->mIfFrames[d]);
            std::free(t->mLoopFrames[d]);
            if (CallFrame* f = t->mCallFrames[d]) {
                // Texts belong to their call frame and go before it.
                for (int k = 0; k < kFrameValues; ++k) {
                    std::free(f->mTextArgs[k].mText);
                    std::free(f->mTextReturns[k].mText);
                }
                std::free(f);
            }
        }
        for (OwnedText& p : t->mStrParams) std::free(p.mText);
        FreeBlock(t);
    }
    DestroyNodeStorage(node);
}

// Call after Build, whose record supplies the tables and file index.
void AttachTask(TaskRecord* task, TestCodeFile& file, int32_t pc) {
    CopyCodeTables(task, &file.mRecord);
    task->mFile = file.mRecord.mFileIndex;
    task->mPc = pc;
}

}  // namespace vmtest
