// Shared test helpers for the script VM: a byte-code builder, a variable table
// set-up and a hand-built code file that a task can run.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/code_file_record.h"
#include "core/types/object_node.h"
#include "core/types/task_record.h"

namespace vmtest {

// Expression byte-code, record by record.
class Code {
public:
    Code& B(int8_t v) { return Record('B', &v, 1); }
    Code& W(int16_t v) { return Record('W', &v, 2); }
    Code& I(int32_t v) { return Record('I', &v, 4); }
    Code& L(int64_t v) { return Record('L', &v, 8); }
    Code& F(double v) { return Record('F', &v, 8); }
    // A literal with '"' as delimiter; the text is taken as written.
    Code& M(std::string_view text, char delim = '"');
    Code& H(uint16_t id, char prefix = 0) { return Var('H', id, prefix); }
    Code& V(uint16_t id, char prefix = 0) { return Var('V', id, prefix); }
    Code& Whole(uint16_t id, char prefix = 0) { return Var('v', id, prefix); }
    Code& Close() { return Op(')'); }
    Code& Op(char op) { return Record(static_cast<uint8_t>(op), nullptr, 0); }
    Code& Raw(std::initializer_list<uint8_t> bytes) {
        mBytes.insert(mBytes.end(), bytes);
        return *this;
    }
    Code& Record(uint8_t op, const void* payload, uint16_t n);
    const std::vector<uint8_t>& bytes() const { return mBytes; }
    const uint8_t* data() const { return mBytes.data(); }
    size_t size() const { return mBytes.size(); }

private:
    Code& Var(char op, uint16_t id, char prefix) {
        const uint8_t p[3] = {static_cast<uint8_t>(prefix), static_cast<uint8_t>(id), static_cast<uint8_t>(id >> 8)};
        return Record(static_cast<uint8_t>(op), p, 3);
    }
    std::vector<uint8_t> mBytes;
};

// Defines a variable with the given type and sizes (every element zero/"").
void DefineTestVar(uint32_t id, uint8_t type, std::initializer_list<uint32_t> sizes = {});

// An instruction of a hand-built code file.
struct TestArg {
    uint8_t mParamId = 0;
    uint8_t mType = 1;
    uint8_t mAssignOp = 0;
    Code mCode;
    int64_t mOperand = -1;  // >= 0: the length field holds this number instead of byte-code
};
struct TestInstr {
    uint8_t mCmd = 0;
    std::vector<TestArg> mArgs;
    uint16_t mPacked = 0;
};

// A code file built in memory from instructions, its handlers taken from
// g_cmdHandlers at build time.
struct TestCodeFile {
    CodeFileRecord mRecord{};
    std::vector<InstructionEntries> mEntries;
    std::vector<uint16_t> mPacked;
    std::vector<uint8_t> mArgCounts;
    std::vector<ArgumentRecord*> mArgPointers;
    std::vector<ArgumentRecord> mArgs;
    std::vector<uint8_t> mExpr;
    std::vector<uint32_t> mLines;
    std::vector<uint8_t> mCmds;
    void Build(const std::vector<TestInstr>& program, uint16_t fileIndex = 0);
};

// Resets the evaluator, errors, quit flag and variable table (ids 0..count-1).
struct VmTest : ::testing::Test {
    void SetUp() override;
    void TearDown() override;
};

// Frees a node, its subtree and their task records (unlinked nodes too).
void FreeTaskTree(ObjectNode* node);

// Points the task at the file from instruction pc.
void AttachTask(TaskRecord* task, TestCodeFile& file, int32_t pc = 0);

}  // namespace vmtest
