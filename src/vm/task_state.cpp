/*
 * Turns a task's position and its IF, call and loop stacks into a text of letters and back.
 * TaskStateImage stands between the two forms: FormatTaskStateAt fills it from a task and
 * EncodeTaskState writes it out, while DecodeTaskState reads it and ParseTaskState applies it to a
 * task. Encoder and decoder must keep the same field order and widths, because the text carries no
 * field names. ParseTaskState changes the task's position and depths only after the checks,
 * allocations and file load have succeeded.
 */
#include "vm/task_state.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "vm/command_ids.h"
#include "vm/script_data.h"
#include "vm/task_frames.h"

namespace {


// Writes `digits` 4-bit digits of v, most significant first.
void PutDigits(std::string* out, uint32_t v, int digits) {
    // Each digit becomes a letter from a to p, so 0x2F in two digits is written as cp. Bits above
    // the requested digits are dropped.
    for (int i = digits - 1; i >= 0; --i) out->push_back(static_cast<char>('a' + ((v >> (4 * i)) & 15)));
}

// A cursor over the text that refuses every field not wholly inside it.
struct LetterReader {
    std::string_view mText;
    size_t mPos;
    // The first fault stays: later reads return 0 and do not move, so DecodeTaskState can read a
    // run of fields and test once.
    TaskStateFault mFault;

    uint32_t Digits(int digits) {
        if (mFault != TaskStateFault::kNone) return 0;
        if (mText.size() - mPos < static_cast<size_t>(digits)) {
            mFault = TaskStateFault::kShort;
            return 0;
        }
        uint32_t v = 0;
        for (int i = 0; i < digits; ++i) {
            const char c = mText[mPos + static_cast<size_t>(i)];
            if (c < 'a' || c > 'p') {
                mFault = TaskStateFault::kBadLetter;
                return 0;
            }
            // Reading cp gives 2, then 2 * 16 + 15 = 47.
            v = (v << 4) | static_cast<uint32_t>(c - 'a');
        }
        mPos += static_cast<size_t>(digits);
        return v;
    }
    uint8_t Byte() { return static_cast<uint8_t>(Digits(2)); }
    int32_t Word() { return static_cast<int32_t>(Digits(8)); }
    void Skip(size_t n) {
        if (mFault != TaskStateFault::kNone) return;
        if (mText.size() - mPos < n) mFault = TaskStateFault::kShort;
        else mPos += n;
    }
    // A fault gives depth 0, so the loop that reads the frames does not run on a bad count.
    int Depth() {
        const int d = Byte();
        if (mFault == TaskStateFault::kNone && d >= kStackFrames) mFault = TaskStateFault::kTooDeep;
        return mFault == TaskStateFault::kNone ? d : 0;
    }
};

// strnicmp over the first 262 bytes, the state's name being `name` bytes long.
bool SameFileName(std::string_view name, const char* file) {
    // Past its end the name reads as 0, so both must end at the same place: MAIN matches main, but
    // main and main2 differ at index 4. Names equal over the whole compared length count as the
    // same even if they go on differently.
    for (size_t i = 0; i < kTaskStateNameCompare; ++i) {
        const char a = i < name.size() ? name[i] : 0;
        const char b = file[i];
        const char la = (a >= 'A' && a <= 'Z') ? static_cast<char>(a + 32) : a;
        const char lb = (b >= 'A' && b <= 'Z') ? static_cast<char>(b + 32) : b;
        if (la != lb) return false;
        if (a == 0) return true;
    }
    return true;
}

int FindScriptFile(std::string_view name) {
    if (!g_scriptFileNames) return -1;
    for (int32_t i = 0; i < g_scriptFileCount; ++i) {
        if (g_scriptFileNames[i] && SameFileName(name, g_scriptFileNames[i])) return i;
    }
    return -1;
}

}  // namespace

TaskStateFault DecodeTaskState(std::string_view text, TaskStateImage* out) {
    if (text.size() < sizeof kTaskStateTag || std::memcmp(text.data(), kTaskStateTag, sizeof kTaskStateTag) != 0) {
        return TaskStateFault::kBadTag;
    }
    LetterReader r{text, sizeof kTaskStateTag, TaskStateFault::kNone};
    TaskStateImage& m = *out;
    m.mIfDepth = r.Depth();
    for (int i = 0; i < m.mIfDepth; ++i) {
        m.mIfs[i].mLoopDepth = r.Byte();
        m.mIfs[i].mIfInstr = r.Word();
        m.mIfs[i].mBlockEnd = r.Word();
    }
    m.mCallDepth = r.Depth();
    for (int i = 0; i < m.mCallDepth; ++i) {
        m.mCalls[i].mCallerIfDepth = r.Byte();
        m.mCalls[i].mCallerLoopDepth = r.Byte();
        m.mCalls[i].mReturnInstr = r.Word();
        r.Skip(4);  // a field that is written but never read back
        m.mCalls[i].mReturnFile = static_cast<uint16_t>(r.Digits(4));
    }
    m.mLoopDepth = r.Depth();
    for (int i = 0; i < m.mLoopDepth; ++i) {
        m.mLoops[i].mIfDepth = r.Byte();
        m.mLoops[i].mStart = r.Word();
        m.mLoops[i].mExit = r.Word();
        // Only the low 32 bits are kept: larger values come back negative.
        m.mLoops[i].mCounter = r.Word();
        m.mLoops[i].mCount = r.Word();
    }
    m.mWord = static_cast<uint32_t>(r.Word());
    m.mPc = r.Word();
    const uint32_t nameLength = static_cast<uint32_t>(r.Word());
    // Faults of the fields above are caught here, before the name length is used. The image may be
    // partly filled by then, so it counts only after kNone.
    if (r.mFault != TaskStateFault::kNone) return r.mFault;
    // Compared by subtraction, since adding a huge length to the position could wrap where size_t
    // has 32 bits.
    if (text.size() - r.mPos < nameLength) return TaskStateFault::kShort;
    // The name is a view into the caller's text and is valid only as long as that text. Letters
    // after it are allowed; mLength tells how many were used.
    m.mFileName = text.substr(r.mPos, nameLength);
    m.mLength = r.mPos + nameLength;
    return TaskStateFault::kNone;
}

// Appends to what out already holds and returns only the added length. With empty stacks and an
// eight-letter file name that is the tag plus 38: three depths of 2, three words of 8 and the
// name.
size_t EncodeTaskState(std::string* out, const TaskStateImage& m, std::string_view fileName) {
    const size_t start = out->size();
    out->append(kTaskStateTag, sizeof kTaskStateTag);
    PutDigits(out, static_cast<uint32_t>(m.mIfDepth), 2);
    for (int i = 0; i < m.mIfDepth; ++i) {
        PutDigits(out, m.mIfs[i].mLoopDepth, 2);
        PutDigits(out, static_cast<uint32_t>(m.mIfs[i].mIfInstr), 8);
        PutDigits(out, static_cast<uint32_t>(m.mIfs[i].mBlockEnd), 8);
    }
    PutDigits(out, static_cast<uint32_t>(m.mCallDepth), 2);
    for (int i = 0; i < m.mCallDepth; ++i) {
        PutDigits(out, m.mCalls[i].mCallerIfDepth, 2);
        PutDigits(out, m.mCalls[i].mCallerLoopDepth, 2);
        PutDigits(out, static_cast<uint32_t>(m.mCalls[i].mReturnInstr), 8);
        // Four zero digits, matching the four letters DecodeTaskState skips.
        out->append("aaaa");
        PutDigits(out, m.mCalls[i].mReturnFile, 4);
    }
    PutDigits(out, static_cast<uint32_t>(m.mLoopDepth), 2);
    for (int i = 0; i < m.mLoopDepth; ++i) {
        PutDigits(out, m.mLoops[i].mIfDepth, 2);
        PutDigits(out, static_cast<uint32_t>(m.mLoops[i].mStart), 8);
        PutDigits(out, static_cast<uint32_t>(m.mLoops[i].mExit), 8);
        PutDigits(out, static_cast<uint32_t>(m.mLoops[i].mCounter), 8);
        PutDigits(out, static_cast<uint32_t>(m.mLoops[i].mCount), 8);
    }
    PutDigits(out, m.mWord, 8);
    PutDigits(out, static_cast<uint32_t>(m.mPc), 8);
    PutDigits(out, static_cast<uint32_t>(fileName.size()), 8);
    out->append(fileName);
    return out->size() - start;
}

int FormatTaskState(std::string* out, const TaskRecord* task) {
    return task ? FormatTaskStateAt(out, task, task->mPc) : -1;
}

int FormatTaskStateAt(std::string* out, const TaskRecord* task, int32_t position) {
    if (!out || !task) return -1;
    // Depths are clamped to the stacks and frames never opened are written
    // as zeros: a jump into nested blocks sets depths without frames.
    auto depth = [](int8_t d) { return d < 0 ? 0 : (d >= kStackFrames ? kStackFrames - 1 : int(d)); };
    TaskStateImage m{};
    m.mIfDepth = depth(task->mIfDepth);
    for (int i = 0; i < m.mIfDepth; ++i) {
        if (task->mIfFrames[i]) m.mIfs[i] = *task->mIfFrames[i];
    }
    m.mCallDepth = depth(task->mCallDepth);
    for (int i = 0; i < m.mCallDepth; ++i) {
        // Only these four members of a call frame travel in the text; its mLine, for one, is not
        // saved.
        if (const CallFrame* f = task->mCallFrames[i]) {
            m.mCalls[i] = TaskStateCall{f->mCallerIfDepth, f->mCallerLoopDepth, f->mReturnInstr, f->mReturnFile};
        }
    }
    m.mLoopDepth = depth(task->mLoopDepth);
    for (int i = 0; i < m.mLoopDepth; ++i) {
        if (task->mLoopFrames[i]) m.mLoops[i] = *task->mLoopFrames[i];
    }
    m.mWord = task->mMessageWords[0];
    m.mPc = position;
    const char* name = (g_scriptFileNames && static_cast<int32_t>(task->mFile) < g_scriptFileCount &&
                        g_scriptFileNames[task->mFile])
                           ? g_scriptFileNames[task->mFile]
                           : "";
    return static_cast<int>(EncodeTaskState(out, m, name));
}

size_t ParseTaskState(std::string_view text, TaskRecord* task) {
    TaskStateImage m{};
    if (!task || DecodeTaskState(text, &m) != TaskStateFault::kNone) {
        ReportErrorCodeAt(900000, 1);
        return 0;
    }
    // The state names its file instead of numbering it, so the index is looked up afresh in the
    // present list.
    const int file = FindScriptFile(m.mFileName);
    if (file < 0) {
        const std::string name(m.mFileName.substr(0, std::min(m.mFileName.size(), kTaskStateNameCompare)));
        ReportErrorAt(102130, 1, CommandName(kCmdTaskStart), name.c_str());
        return 0;
    }
    // Everything that can fail comes first: the frames and the file.
    for (int i = 0; i < m.mIfDepth; ++i) {
        // A failure part way can leave new frames behind; the task's depths have not changed, so
        // they stay out of use until a later call needs them.
        if (!EnsureIfFrame(task, i)) return 0;
    }
    for (int i = 0; i < m.mCallDepth; ++i) {
        if (!EnsureCallFrame(task, i)) return 0;
    }
    for (int i = 0; i < m.mLoopDepth; ++i) {
        if (!EnsureLoopFrame(task, i)) return 0;
    }
    if (!PrepareTaskFile(task, static_cast<uint16_t>(file))) return 0;

    // From here on nothing returns early, so the task gets the whole state or none of it.
    for (int i = 0; i < m.mIfDepth; ++i) *task->mIfFrames[i] = m.mIfs[i];
    for (int i = 0; i < m.mCallDepth; ++i) {
        CallFrame* f = task->mCallFrames[i];
        f->mCallerIfDepth = m.mCalls[i].mCallerIfDepth;
        f->mCallerLoopDepth = m.mCalls[i].mCallerLoopDepth;
        f->mReturnInstr = m.mCalls[i].mReturnInstr;
        f->mReturnFile = m.mCalls[i].mReturnFile;
    }
    for (int i = 0; i < m.mLoopDepth; ++i) *task->mLoopFrames[i] = m.mLoops[i];
    task->mIfDepth = static_cast<int8_t>(m.mIfDepth);
    task->mCallDepth = static_cast<int8_t>(m.mCallDepth);
    task->mLoopDepth = static_cast<int8_t>(m.mLoopDepth);
    task->mMessageWords[0] = m.mWord;
    task->mPc = m.mPc;
    // Does not touch mPc, so the position set above stands; when the task already runs this file
    // the call changes nothing.
    ChangeTaskFile(task, static_cast<uint16_t>(file));  // prepared above: cannot fail
    return m.mLength;
}
