// Code files: read on first use, unscrambled, decoded into dispatch tables,
// constant labels of jumps and calls resolved once.
#include "vm/code_file.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/byte_reader.h"
#include "core/errors.h"
#include "core/object_tree.h"
#include "vm/command_ids.h"
#include "vm/expression.h"
#include "vm/instr_forms.h"
#include "vm/scheduler.h"
#include "vm/script_data.h"

namespace {

// The instruction area starts right behind this header. The fields the decoder uses lie at bytes 8
// to 27, and a shorter image is refused because the computed total cannot fall below 32.
constexpr size_t kHeaderSize = 32;

// Records whose length field carries an instruction number, not byte-code.
bool IsBlockOperand(uint8_t cmd, uint32_t record) {
    // Records count from 0, so record 0 of these instructions stays byte-code and is treated like
    // other expressions. The label of a GOTO is not listed: it is an expression at decode time and
    // may turn into a number later, in ResolveConstantLabels.
    switch (cmd) {
        case kCmdIf: return record == 1 || record == 2;
        case kCmdElseIf: return record == 1;
        case kCmdLoop: return record == 1;
        default: return false;
    }
}

// The fewest records each block instruction needs for its handler to read
// its operands inside its own records (an ELSEIF without any is a plain else).
bool HasOperandRecords(uint8_t cmd, uint8_t argCount) {
    switch (cmd) {
        case kCmdIf: return argCount >= 3;
        case kCmdElseIf: return argCount == 0 || argCount >= 2;
        case kCmdLoop: return argCount >= 2;
        case kCmdGoto: return argCount >= 1;
        default: return true;
    }
}

// Zeroed storage that FreeCodeFileTables can hand to std::free. A request for 0 elements still
// asks for one, so a null result means out of memory and not an empty table.
template <class T>
T* AllocArray(size_t n) {
    return static_cast<T*>(std::calloc(n ? n : 1, sizeof(T)));
}

}  // namespace

void ScrambleCodeArea(std::span<uint8_t> area, const uint8_t key[4]) {
    for (size_t i = 0; i < area.size(); ++i) area[i] ^= key[i & 3];
}

// Even 65535 has five digits, so the path is 18 characters and a terminator, 19 of the 20 bytes:
// index 7 gives tkbin\tkt00007.tbn.
void CodeFilePath(uint16_t index, char out[20]) {
    std::snprintf(out, 20, "tkbin\\tkt%05u.tbn", unsigned(index));
}

// std::free ignores null pointers, so a half-built record may come here, and a second call finds
// nothing left to free. mExprArea is not freed on its own because it points at mExprStorage. The
// reset clears mLoaded as well; the file index survives it.
void FreeCodeFileTables(CodeFileRecord& file) {
    std::free(file.mEntries);
    std::free(file.mPackedCounts);
    std::free(file.mArgCounts);
    std::free(file.mArgRecords);
    std::free(file.mLines);
    std::free(file.mCommandIds);
    std::free(file.mArgArea);
    std::free(file.mExprStorage);
    std::free(file.mCompactIndex);
    std::free(file.mCompactForms);
    std::free(file.mInstrForms);
    uint16_t index = file.mFileIndex;
    file = CodeFileRecord{};
    file.mFileIndex = index;
}

// Builds everything in the local record f and changes out at the very end, so a refusal leaves out
// as it came in.
int DecodeCodeFileImage(std::span<const uint8_t> image, const uint8_t key[4], CodeFileRecord& out) {
    core::ByteReader r(image);
    r.Seek(8);
    int32_t count = r.I32();
    uint32_t instrSize = r.U32();
    uint32_t argSize = r.U32();
    uint32_t exprSize = r.U32();
    uint32_t lineSize = r.U32();
    r.Skip(4);
    if (!r.ok() || count < 0) return 105000;
    uint64_t n = uint64_t(count);
    // Each instruction takes 4 bytes in its own area and 4 in the line area. The product is formed
    // in 64 bits: with a count of 0x40000000 it would wrap to 0 in 32 bits and pass.
    if (uint64_t(instrSize) < 4 * n || uint64_t(lineSize) < 4 * n) return 105000;
    uint64_t total = kHeaderSize + uint64_t(instrSize) + argSize + exprSize + lineSize;
    if (total > image.size()) return 105000;

    // Each area restarts the key position at 0.
    auto area = [&](size_t at, size_t size) {
        std::vector<uint8_t> bytes(image.begin() + at, image.begin() + at + size);
        ScrambleCodeArea(bytes, key);
        return bytes;
    };
    size_t at = kHeaderSize;
    std::vector<uint8_t> instr = area(at, instrSize);
    at += instrSize;
    std::vector<uint8_t> args = area(at, argSize);
    at += argSize;
    std::vector<uint8_t> expr = area(at, exprSize);
    at += exprSize;
    std::vector<uint8_t> lines = area(at, lineSize);

    CodeFileRecord f{};
    f.mFileIndex = out.mFileIndex;
    f.mInstrCount = count;
    f.mEntries = AllocArray<InstructionEntries>(n);
    f.mPackedCounts = AllocArray<uint16_t>(n);
    f.mArgCounts = AllocArray<uint8_t>(n);
    f.mArgRecords = AllocArray<ArgumentRecord*>(n);
    f.mLines = AllocArray<uint32_t>(n);
    f.mCommandIds = AllocArray<uint8_t>(n);
    // One record is 12 bytes: four single bytes, then length and offset of 4 each. Left-over bytes
    // are ignored, so 30 bytes give 2 records.
    f.mArgRecordCount = argSize / 12;
    f.mArgArea = AllocArray<ArgumentRecord>(f.mArgRecordCount);
    f.mExprStorage = AllocArray<uint8_t>(exprSize);
    f.mExprSize = exprSize;
    f.mExprArea = f.mExprStorage;
    // Zero from calloc means no compact form; a stored k refers to mCompactForms[k - 1].
    f.mCompactIndex = AllocArray<int32_t>(f.mArgRecordCount);
    std::vector<CompactExpr> compact;
    auto refuse = [&](int code) {
        FreeCodeFileTables(f);
        return code;
    };
    if (!f.mEntries || !f.mPackedCounts || !f.mArgCounts || !f.mArgRecords || !f.mLines || !f.mCommandIds ||
        !f.mArgArea || !f.mExprStorage || !f.mCompactIndex) {
        return refuse(100010);
    }
    if (exprSize) std::memcpy(f.mExprStorage, expr.data(), exprSize);

    core::ByteReader ar(args);
    for (uint32_t i = 0; i < f.mArgRecordCount; ++i) {
        ArgumentRecord& a = f.mArgArea[i];
        a.mParamId = ar.U8();
        a.mUnused = ar.U8();
        a.mType = ar.U8();
        a.mAssignOp = ar.U8();
        a.mLength = ar.U32();
        a.mOffset = ar.U32();
    }

    core::ByteReader ir(instr);
    core::ByteReader lr(lines);
    // Records belong to instructions in file order, each instruction taking the next argCount of
    // them: with counts 3, 0 and 2 they start at records 0, 3 and 3.
    uint64_t nextRecord = 0;
    for (uint64_t i = 0; i < n; ++i) {
        uint8_t cmd = ir.U8();
        uint8_t argCount = ir.U8();
        uint16_t packed = ir.U16();
        f.mLines[i] = lr.U32();
        if (cmd >= kCommandCount || !HasOperandRecords(cmd, argCount)) return refuse(105000);
        if (nextRecord + argCount > f.mArgRecordCount) return refuse(105000);
        f.mCommandIds[i] = cmd;
        f.mArgCounts[i] = argCount;
        f.mPackedCounts[i] = packed;
        f.mArgRecords[i] = f.mArgArea + nextRecord;
        f.mEntries[i].mEntry[0] = StepInstructionHook;
        f.mEntries[i].mEntry[1] = g_cmdHandlers[cmd] ? g_cmdHandlers[cmd] : CmdUnknown;
        for (uint32_t j = 0; j < argCount; ++j) {
            ArgumentRecord& a = f.mArgRecords[i][j];
            if (IsBlockOperand(cmd, j)) {
                if (a.mLength >= uint64_t(count)) return refuse(105000);
                // An operand carries no byte-code; its offset must not point
                // anywhere either, since the fetch maps every record.
                a.mOffset = 0;
            } else if (a.mOffset > exprSize || a.mLength > exprSize - a.mOffset) {
                // The offset is tested first so that the subtraction cannot wrap. With exprSize
                // 100 and offset 90, length 10 fits and 11 is refused.
                return refuse(105000);
            } else if (a.mType != 2 && a.mType != 4) {
                CompactExpr form;
                if (CompileCompactExpr(f.mExprArea + a.mOffset, a.mLength, form)) {
                    form.mOffset = a.mOffset;
                    compact.push_back(form);
                    f.mCompactIndex[&a - f.mArgArea] = static_cast<int32_t>(compact.size());
                }
            }
        }
        nextRecord += argCount;
    }
    if (!ir.ok() || !lr.ok()) return refuse(105000);
    if (!compact.empty()) {
        f.mCompactForms = AllocArray<CompactExpr>(compact.size());
        if (!f.mCompactForms) return refuse(100010);
        std::memcpy(f.mCompactForms, compact.data(), compact.size() * sizeof(CompactExpr));
    }
    if (!BuildInstrForms(f)) return refuse(100010);
    // The struct copy hands f's pointers to out, so the old tables are freed first and f must not
    // be freed after this.
    FreeCodeFileTables(out);
    out = f;
    return 0;
}

namespace {

// Constant label names of jumps and calls become label numbers, so that a
// jump costs one table access. Variable names stay for run time.
void ResolveConstantLabels(CodeFileRecord& f, char* work) {
    for (int32_t i = 0; i < f.mInstrCount; ++i) {
        uint8_t cmd = f.mCommandIds[i];
        if (cmd != kCmdGoto && cmd != kCmdGosub) continue;
        for (uint32_t j = 0; j < f.mArgCounts[i]; ++j) {
            ArgumentRecord& a = f.mArgRecords[i][j];
            if (cmd == kCmdGoto && j > 0) break;
            if (cmd == kCmdGosub) {
                if (a.mParamId != 0) continue;
                // Cleared first, so a label that stays unresolved leaves 0 here.
                SetGosubLabelNumber(a, 0);
            }
            g_exprNotConstant = 0;
            work[0] = 0;
            int32_t length = EvalExprStringType3(work, f.mExprArea + a.mOffset, a.mLength);
            if (g_exprNotConstant || length < 0 || length > 4095) continue;
            int32_t label = FindLabel(work, size_t(length));
            if (label < 0) continue;
            if (cmd == kCmdGoto) {
                // The label number takes the place of the byte-code length, so the record must not
                // be evaluated as an expression afterwards. A number above the bound leaves the
                // record as it was.
                if (uint32_t(label) <= 0x0FFFFFFFu) a.mLength = uint32_t(label) + kGotoResolvedFlag;
            } else if (label <= 0xFFFF) {
                SetGosubLabelNumber(a, uint16_t(label));
            }
        }
    }
}

// Every label of this file must start inside it.
bool LabelsFitFile(uint16_t index, int32_t count) {
    for (int32_t i = 0; i < g_labelCount; ++i) {
        const LabelRecord* l = g_labels[i];
        if (l->mFile == index && (l->mStart < 0 || l->mStart >= count)) return false;
    }
    return true;
}

}  // namespace

int LoadCodeFile(uint16_t index) {
    if (!g_codeFiles || int32_t(index) >= g_scriptFileCount) return 0;
    if (CodeFileRecord* known = g_codeFiles[index]) return known->mLoaded ? 1 : 0;
    CodeFileRecord* rec = static_cast<CodeFileRecord*>(std::calloc(1, sizeof(CodeFileRecord)));
    if (!rec) {
        ReportErrorCode(100010, 1);
        return 0;
    }
    rec->mFileIndex = index;
    g_codeFiles[index] = rec;

    char path[20];
    CodeFilePath(index, path);
    std::vector<uint8_t> image;
    if (!g_scriptFileReader(path, false, image)) return 0;
    int code = DecodeCodeFileImage(image, g_codeKey, *rec);
    // Labels can be checked against the file once decoding has given the instruction count. One
    // bad label drops the new tables, and the file is reported like a malformed image.
    if (code == 0 && !LabelsFitFile(index, rec->mInstrCount)) {
        FreeCodeFileTables(*rec);
        code = 105000;
    }
    if (code != 0) {
        if (code == 100010) {
            ReportErrorCode(100010, 1);
        } else {
            ReportError(code, 1, path);
        }
        return 0;
    }

    char* work = new (std::nothrow) char[4096];
    if (!work) {
        FreeCodeFileTables(*rec);
        ReportErrorCode(100010, 1);
        return 0;
    }
    // Table 0 is in force just while the labels are evaluated. Nothing between the two fills
    // returns early, and a return added there would leave the load ops active, so that
    // CompactPathLive no longer finds the running state's variable op.
    FillExprOpTable(0);
    ResolveConstantLabels(*rec, work);
    FillExprOpTable(1);
    delete[] work;
    rec->mLoaded = 1;
    CreateFileVariables(int32_t(index));
    return 1;
}

int32_t FindLabel(const char* name, size_t length) {
    if (!g_labels || g_labelCount <= 0) return -1;
    uint32_t hash = MurmurHash2(name, length, 0);
    // The top byte of the hash picks the bucket: 0x2A001234 looks in bucket 0x2A. A negative entry
    // falls back to a scan from 0. The loop does not stop at the end of the bucket, so an unknown
    // name walks the rest of the table.
    int32_t start = g_labelBuckets[hash >> 24];
    if (start < 0) start = 0;
    for (int32_t i = start; i < g_labelCount; ++i) {
        const LabelRecord* l = g_labels[i];
        // Equal lengths are established before memcmp, which keeps it inside both names. Among
        // equal names the first one met wins.
        if (l->mHash == hash && l->mNameLength == length && std::memcmp(l->mName, name, length) == 0) return i;
    }
    return -1;
}
