/*
 * Owns the table of script variables and the memory of their elements. A record can hold an
 * integer, a real and a text array, each with its own count, while its type says which one is in
 * use and mCount how many elements the dimensions give. The dimensions go into the record first;
 * the DefineVar functions then compute the count from them and build a new array before the old
 * one is released, so a failure leaves the old elements usable. Getters and setters check the
 * index and the typed array's own count before touching an element. The resize, insert and delete
 * functions work on a flat array and hand text buffers over by pointer together with their
 * capacities.
 */
#include "vm/variables.h"

#include <cstdlib>
#include <cstring>

#include "core/errors.h"
#include "core/format.h"
#include "vm/expression_numeric.h"
#include "vm/script_data.h"
#include "vm/system_variables.h"

VarRecord* g_varTable = nullptr;
// Is 0 whenever the table is null; FreeVarTable and AllocVarTable change the two together.
int32_t g_varCount = 0;

// Every option starts as 1, the state SetAllOptionFlags brings back.
std::array<uint8_t, kOptionFlagCount> g_optionFlags = [] {
    std::array<uint8_t, kOptionFlagCount> on{};
    on.fill(1);
    return on;
}();

void SetAllOptionFlags() { g_optionFlags.fill(1); }

namespace {

// Walks by mTextCount, the length the arrays were allocated with, as mCount may already describe
// another size or type. The fields are reset so that a second call finds nothing to free.
void FreeTexts(VarRecord& v) {
    if (v.mTexts) {
        for (int64_t i = 0; i < v.mTextCount; ++i) std::free(v.mTexts[i]);
    }
    std::free(v.mTexts);
    std::free(v.mCapacities);
    v.mTexts = nullptr;
    v.mCapacities = nullptr;
    v.mTextCount = 0;
}

// Frees all three kinds whatever the type is, because a variable redefined with another type keeps
// its earlier array.
void FreeArrays(VarRecord& v) {
    std::free(v.mInts);
    std::free(v.mReals);
    v.mInts = nullptr;
    v.mReals = nullptr;
    v.mIntCount = v.mRealCount = 0;
    FreeTexts(v);
}

// Grows a text element so it holds length + 1 bytes; false on memory failure.
bool ReserveText(VarRecord& v, int64_t index, size_t length) {
    // A buffer that is large enough is reused, so storing a shorter text does not allocate.
    if (v.mCapacities[index] >= length + 1 && v.mTexts[index]) return true;
    // The result goes to a separate pointer first: when realloc fails, the old buffer is still
    // valid and must stay in the element.
    char* grown = static_cast<char*>(std::realloc(v.mTexts[index], length + 1));
    if (!grown) return false;
    v.mTexts[index] = grown;
    v.mCapacities[index] = static_cast<uint16_t>(length + 1);
    return true;
}

size_t CutText(const char* text, size_t length) {
    // A long text is cut at a character boundary, so no element ends in half a double-byte
    // character.
    return length > kMaxElementText ? core::CharBoundaryBefore(text, kMaxElementText) : length;
}

}  // namespace

bool AllocVarTable(uint32_t count) {
    // The old table goes before the count is checked, so a refused count or failed allocation
    // leaves no table at all.
    FreeVarTable();
    if (count < 1 || count > 65536) {
        ReportErrorCode(100010, 1);
        return false;
    }
    // The zeroed records matter: null arrays and zero counts are what the free and define
    // functions expect of a variable without elements.
    g_varTable = static_cast<VarRecord*>(std::calloc(count, sizeof(VarRecord)));
    if (!g_varTable) {
        ReportErrorCode(100010, 1);
        return false;
    }
    g_varCount = static_cast<int32_t>(count);
    return true;
}

uint32_t ScriptVarCount() { return static_cast<uint32_t>(g_varCount); }

int CreateVarFromDefinition(const VarDefinition& def, const char* text, size_t textLength) {
    VarRecord* v = FindVar(def.mVarId);
    if (!v) return -1;
    // Tested before the record is touched, so a bad definition changes nothing.
    if (def.mDimCount > kMaxVarDims) {
        ReportErrorCodeAt(101110, 1);
        return -1;
    }
    v->mClass = def.mClass;
    // The class is kept even for a definition without a value type, and the call still counts as
    // success.
    if (def.mType < kVarInt || def.mType > kVarText) return 0;  // no elements to create
    v->mDimCount = def.mDimCount;
    // The dimensions must be in the record before a DefineVar call, which takes its element count
    // from them. Unused sizes become 0.
    for (int d = 0; d < kMaxVarDims; ++d) v->mSizes[d] = d < def.mDimCount ? def.mDims[d] : 0;
    switch (def.mType) {
        case kVarInt: return DefineVarInt(def.mVarId, def.mInitInt);
        case kVarReal: return DefineVarReal(def.mVarId, def.mInitReal);
        default: return DefineVarString(def.mVarId, text, textLength);
    }
}

// May be called without a table: the count is then 0 and free accepts null.
void FreeVarTable() {
    for (int32_t i = 0; i < g_varCount; ++i) FreeArrays(g_varTable[i]);
    std::free(g_varTable);
    g_varTable = nullptr;
    g_varCount = 0;
}

int64_t GetVarElementInt(uint32_t id, int64_t index) {
    VarRecord* v = FindVar(id);
    if (!IsValidVarIndex(v, index)) return 0;
    // System variables pass the same index check but take their value from the system functions,
    // not from the record's arrays.
    if (id < kFirstUserVarId) return GetSysVarInt(id, index);
    if (v->mType == kVarInt && index < v->mIntCount) return v->mInts[index];
    // A real is converted on reading and the stored value stays as it is; a text or undefined
    // variable gives 0.
    if (v->mType == kVarReal && index < v->mRealCount) return vm::TruncToInt64(v->mReals[index]);
    return 0;
}

double GetVarElementReal(uint32_t id, int64_t index) {
    VarRecord* v = FindVar(id);
    if (!IsValidVarIndex(v, index)) return 0.0;
    if (id < kFirstUserVarId) return GetSysVarReal(id, index);
    if (v->mType == kVarReal && index < v->mRealCount) return v->mReals[index];
    // Integers beyond 2^53 may lose their lowest digits as a double: 9007199254740993 reads as
    // 9007199254740992.
    if (v->mType == kVarInt && index < v->mIntCount) return static_cast<double>(v->mInts[index]);
    return 0.0;
}

// Null means there is no such text element, while an element without a buffer reads as the empty
// text. The pointer goes into the variable's own storage, so storing a longer text or redefining
// the variable can invalidate it.
const char* PeekVarElementText(uint32_t id, int64_t index) {
    VarRecord* v = FindVar(id);
    if (!IsValidVarIndex(v, index) || v->mType != kVarText || index >= v->mTextCount) return nullptr;
    return v->mTexts[index] ? v->mTexts[index] : "";
}

// The variable's type decides how the number is stored; the type itself never changes here. An
// invalid index fails without a report, a text variable with one.
int SetVarElementNumber(uint32_t id, int64_t index, int64_t value) {
    VarRecord* v = FindVar(id);
    if (!IsValidVarIndex(v, index)) return -1;
    if (v->mType == kVarInt && index < v->mIntCount) {
        v->mInts[index] = value;
        return 0;
    }
    if (v->mType == kVarReal && index < v->mRealCount) {
        v->mReals[index] = static_cast<double>(value);
        return 0;
    }
    if (v->mType == kVarText) ReportErrorCodeAt(101140, 1);
    return -1;
}

int SetVarElementReal(uint32_t id, int64_t index, double value) {
    VarRecord* v = FindVar(id);
    if (!IsValidVarIndex(v, index)) return -1;
    if (v->mType == kVarInt && index < v->mIntCount) {
        // The fraction is lost here, so reading the element back as a real does not restore it.
        v->mInts[index] = vm::TruncToInt64(value);
        return 0;
    }
    if (v->mType == kVarReal && index < v->mRealCount) {
        v->mReals[index] = value;
        return 0;
    }
    if (v->mType == kVarText) ReportErrorCodeAt(101140, 1);
    return -1;
}

int SetVarElementString(uint32_t id, int64_t index, const char* text) {
    VarRecord* v = FindVar(id);
    if (!IsValidVarIndex(v, index)) return -1;
    // Checked here as well because SetVarElementText refuses a wrong type without a report. The
    // text must be zero-terminated for strlen.
    if (v->mType != kVarText) {
        ReportErrorCodeAt(101140, 1);
        return -1;
    }
    return SetVarElementText(id, index, text, std::strlen(text));
}

int SetVarElementText(uint32_t id, int64_t index, const char* bytes, size_t length) {
    VarRecord* v = FindVar(id);
    if (!IsValidVarIndex(v, index) || v->mType != kVarText || index >= v->mTextCount) return -1;
    // Cut before reserving, so the buffer is sized for the length that is really stored.
    length = CutText(bytes, length);
    if (!ReserveText(*v, index, length)) {
        ReportErrorCode(100010, 1);
        return -1;
    }
    // Uses memmove because the source may lie in the element's own buffer, for example when a text
    // is stored back into itself.
    if (length) std::memmove(v->mTexts[index], bytes, length);
    v->mTexts[index][length] = 0;
    return 0;
}

int64_t CountVarElements(uint8_t dimCount, const uint32_t* sizes) {
    // The running product stops as soon as it passes the limit, so it never wraps.
    int64_t count = 1;
    for (uint8_t d = 0; d < dimCount && d < kMaxVarDims; ++d) {
        // Sizes 3 and 4 give 12, no dimensions at all give 1, and a size of 0 makes the product 0,
        // which is refused below.
        count *= sizes[d];
        if (count > kMaxVarElements) {
            ReportErrorAt(101100, 1, static_cast<int64_t>(kMaxVarElements));
            return -1;
        }
    }
    // The loop multiplies at most kMaxVarDims sizes, so a larger dimension count is refused here
    // and not by the product.
    if (count <= 0 || dimCount > kMaxVarDims) {
        ReportErrorCodeAt(101110, 1);
        return -1;
    }
    return count;
}

int ComputeVarElementCount(uint32_t id) {
    VarRecord* v = FindVar(id);
    if (!v) return -1;
    int64_t count = CountVarElements(v->mDimCount, v->mSizes);
    if (count < 0) return -1;
    // Only the count changes, not the arrays, so the caller must see that they match; on failure
    // the old count stays.
    v->mCount = count;
    return 0;
}

// The record's dimensions must already hold the wanted sizes. Until the new array is complete
// nothing in the record changes, and Declare relies on this when it restores the old dimensions
// after a failure.
int DefineVarInt(uint32_t id, int64_t value) {
    VarRecord* v = FindVar(id);
    if (!v) return -1;
    int64_t count = CountVarElements(v->mDimCount, v->mSizes);
    if (count < 0) return -1;
    auto* ints = static_cast<int64_t*>(std::malloc(static_cast<size_t>(count) * sizeof(int64_t)));
    if (!ints) {
        ReportErrorCode(100010, 1);
        return -1;
    }
    for (int64_t i = 0; i < count; ++i) ints[i] = value;
    // Only the old integer array is freed. Arrays of other types stay in the record, unread while
    // the type is different, until they are replaced or FreeArrays runs.
    std::free(v->mInts);
    v->mInts = ints;
    v->mIntCount = count;
    v->mCount = count;
    v->mType = kVarInt;
    return 0;
}

// Follows the same order as DefineVarInt: count, allocate, fill, then replace the old real array
// and switch the type last.
int DefineVarReal(uint32_t id, double value) {
    VarRecord* v = FindVar(id);
    if (!v) return -1;
    int64_t count = CountVarElements(v->mDimCount, v->mSizes);
    if (count < 0) return -1;
    auto* reals = static_cast<double*>(std::malloc(static_cast<size_t>(count) * sizeof(double)));
    if (!reals) {
        ReportErrorCode(100010, 1);
        return -1;
    }
    for (int64_t i = 0; i < count; ++i) reals[i] = value;
    std::free(v->mReals);
    v->mReals = reals;
    v->mRealCount = count;
    v->mCount = count;
    v->mType = kVarReal;
    return 0;
}

int DefineVarString(uint32_t id, const char* text, size_t length) {
    VarRecord* v = FindVar(id);
    if (!v) return -1;
    int64_t count = CountVarElements(v->mDimCount, v->mSizes);
    if (count < 0) return -1;
    if (!text) text = "";
    length = CutText(text, length);
    // The zeroed pointer array lets the failure path free all count entries, since those not
    // reached yet are null.
    auto* texts = static_cast<char**>(std::calloc(static_cast<size_t>(count), sizeof(char*)));
    auto* caps = static_cast<uint16_t*>(std::calloc(static_cast<size_t>(count), sizeof(uint16_t)));
    bool ok = texts && caps;
    for (int64_t i = 0; ok && i < count; ++i) {
        texts[i] = static_cast<char*>(std::malloc(length + 1));
        if (!texts[i]) {
            ok = false;
            break;
        }
        // Each element gets its own copy in its own buffer, so elements can later grow or move
        // separately. The copies are finished before the old texts are freed, so the initial text
        // may come from this same variable.
        if (length) std::memcpy(texts[i], text, length);
        texts[i][length] = 0;
        caps[i] = static_cast<uint16_t>(length + 1);
    }
    if (!ok) {
        if (texts) {
            for (int64_t i = 0; i < count; ++i) std::free(texts[i]);
        }
        std::free(texts);
        std::free(caps);
        ReportErrorCode(100010, 1);
        return -1;
    }
    // The old texts go by the count they were made with.
    FreeTexts(*v);
    v->mTexts = texts;
    v->mCapacities = caps;
    v->mTextCount = count;
    v->mCount = count;
    v->mType = kVarText;
    return 0;
}

namespace {

// An empty text element with capacity 1; false on memory failure.
bool EmptyText(char** text, uint16_t* capacity) {
    *text = static_cast<char*>(std::malloc(1));
    if (!*text) return false;
    (*text)[0] = 0;
    *capacity = 1;
    return true;
}

// Clears element i of whichever array the variable's type uses.
void ClearElement(VarRecord& v, int64_t i) {
    // A text is emptied by its first byte only; the buffer and its capacity stay for the next
    // store.
    if (v.mType == kVarInt && i < v.mIntCount) v.mInts[i] = 0;
    else if (v.mType == kVarReal && i < v.mRealCount) v.mReals[i] = 0.0;
    else if (v.mType == kVarText && i < v.mTextCount && v.mTexts[i]) v.mTexts[i][0] = 0;
}

// Elements of the type's own array; the record's count bounds every walk.
int64_t TypedCount(const VarRecord& v) {
    // An undefined type gives 0, which makes the insert and delete functions return at once.
    const int64_t n = v.mType == kVarInt ? v.mIntCount : v.mType == kVarReal ? v.mRealCount
                    : v.mType == kVarText ? v.mTextCount : 0;
    return n < v.mCount ? n : v.mCount;
}

}  // namespace

// Meant for one-dimensional variables, which the caller checks: only the first size is replaced,
// and the count computed at the end equals the array length only when there is no other dimension.
int ResizeVarElements(uint32_t id, int64_t count) {
    VarRecord* v = FindVar(id);
    if (!v) return -1;
    if (count > kMaxVarElements) {
        ReportErrorAt(101100, 1, static_cast<int64_t>(kMaxVarElements));
        return -1;
    }
    if (count < 1) {
        ReportErrorCodeAt(101110, 1);
        return -1;
    }
    // The number of elements that survive: growing from 10 to 15 keeps 10, shrinking from 10 to 4
    // keeps 4.
    const int64_t keep = TypedCount(*v) < count ? TypedCount(*v) : count;
    const size_t n = static_cast<size_t>(count);
    if (v->mType == kVarInt || v->mType == kVarReal) {
        const size_t size = v->mType == kVarInt ? sizeof(int64_t) : sizeof(double);
        void* grown = std::calloc(n, size);  // new elements are 0 and 0.0
        if (!grown) {
            ReportErrorCode(100010, 1);
            return -1;
        }
        void*& old = v->mType == kVarInt ? reinterpret_cast<void*&>(v->mInts) : reinterpret_cast<void*&>(v->mReals);
        // With nothing to keep, the old array may be null, so the copy is skipped.
        if (keep) std::memcpy(grown, old, static_cast<size_t>(keep) * size);
        std::free(old);
        old = grown;
        (v->mType == kVarInt ? v->mIntCount : v->mRealCount) = count;
    } else if (v->mType == kVarText) {
        auto* texts = static_cast<char**>(std::calloc(n, sizeof(char*)));
        auto* caps = static_cast<uint16_t*>(std::calloc(n, sizeof(uint16_t)));
        bool ok = texts && caps;
        // Only the new elements get buffers here; the entries below keep stay null until the old
        // buffers move in. If memory runs out, the old array has not been touched yet.
        for (int64_t i = keep; ok && i < count; ++i) ok = EmptyText(&texts[i], &caps[i]);
        if (!ok) {
            if (texts) {
                // Frees from keep on, the only entries that can hold new buffers; those not
                // reached are null.
                for (int64_t i = keep; i < count; ++i) std::free(texts[i]);
            }
            std::free(texts);
            std::free(caps);
            ReportErrorCode(100010, 1);
            return -1;
        }
        for (int64_t i = 0; i < keep; ++i) {
            // The buffers change owner without their text being copied, so from here on the old
            // array must not free them.
            texts[i] = v->mTexts[i];
            caps[i] = v->mCapacities[i];
        }
        // Frees only the texts cut off by shrinking, then the two old arrays themselves. FreeTexts
        // would be wrong here, as it would also free the buffers just moved.
        for (int64_t i = keep; i < v->mTextCount; ++i) std::free(v->mTexts[i]);
        std::free(v->mTexts);
        std::free(v->mCapacities);
        v->mTexts = texts;
        v->mCapacities = caps;
        v->mTextCount = count;
    }
    // Reached for an undefined type too, where only the size and the count change.
    v->mSizes[0] = static_cast<uint32_t>(count);
    return ComputeVarElementCount(id);
}

// The array keeps its length, so the last element drops out: inserting at 1 in 1 2 3 4 moves two
// elements and gives 1 0 2 3.
void InsertVarElement(uint32_t id, int64_t m) {
    VarRecord* v = FindVar(id);
    if (!v || m < 0) return;
    const int64_t count = TypedCount(*v);
    if (count <= 0) return;
    // At or past the last position there is nothing to shift, so just the last element is cleared.
    if (m >= count - 1) {
        ClearElement(*v, count - 1);
        return;
    }
    const size_t moved = static_cast<size_t>(count - 1 - m);
    if (v->mType == kVarInt) {
        std::memmove(v->mInts + m + 1, v->mInts + m, moved * sizeof(int64_t));
    } else if (v->mType == kVarReal) {
        std::memmove(v->mReals + m + 1, v->mReals + m, moved * sizeof(double));
    } else if (v->mType == kVarText) {
        // The text pushed off the end goes; its buffer becomes the new empty element.
        char* last = v->mTexts[count - 1];
        // Capacity and buffer have to travel together: ReserveText trusts the capacity, and a
        // wrong one would let a later store run past the buffer.
        const uint16_t lastCap = v->mCapacities[count - 1];
        std::memmove(v->mTexts + m + 1, v->mTexts + m, moved * sizeof(char*));
        std::memmove(v->mCapacities + m + 1, v->mCapacities + m, moved * sizeof(uint16_t));
        v->mTexts[m] = last;
        v->mCapacities[m] = lastCap;
    }
    // After the shift, slot m still holds its old number or, for texts, the reused buffer with the
    // dropped text, so it must be emptied.
    ClearElement(*v, m);
}

// The length stays the same and the end is filled with an empty element: deleting at 1 in 1 2 3 4
// gives 1 3 4 0.
void DeleteVarElement(uint32_t id, int64_t m) {
    VarRecord* v = FindVar(id);
    if (!v || m < 0) return;
    const int64_t count = TypedCount(*v);
    if (count <= 0) return;
    // An index at or past the last element moves nothing, so the call only clears the last
    // element.
    if (m < count - 1) {
        const size_t moved = static_cast<size_t>(count - 1 - m);
        if (v->mType == kVarInt) {
            std::memmove(v->mInts + m, v->mInts + m + 1, moved * sizeof(int64_t));
        } else if (v->mType == kVarReal) {
            std::memmove(v->mReals + m, v->mReals + m + 1, moved * sizeof(double));
        } else if (v->mType == kVarText) {
            // The removed text's buffer goes to the end instead of being freed, so each slot keeps
            // a buffer of its own and no pointer appears twice.
            char* removed = v->mTexts[m];
            const uint16_t removedCap = v->mCapacities[m];
            std::memmove(v->mTexts + m, v->mTexts + m + 1, moved * sizeof(char*));
            std::memmove(v->mCapacities + m, v->mCapacities + m + 1, moved * sizeof(uint16_t));
            v->mTexts[count - 1] = removed;
            v->mCapacities[count - 1] = removedCap;
        }
    }
    // For numbers the last slot still repeats its neighbour after the shift, and for texts it
    // holds the removed text, so it is cleared in each case.
    ClearElement(*v, count - 1);
}
