/*
 * Splits one line of C-like script text into tokens and writes each token's text and class code
 * into script variables through 64-bit element references. TokenizeScriptLine decodes the
 * references, reads the block-comment flag and starts Tokeniser::Run, which walks the bytes once
 * and hands each token to Emit or EmitCr. Both stores use the shared mCount as their index, so the
 * text and code arrays stay parallel. A store that fails sets mFailed, which ends the walk.
 * StoreTextLengths works apart from this and measures texts that already stand in a variable.
 */
#include "vm/script_tokeniser.h"

#include <cstddef>
#include <cstring>

#include "core/engine_globals.h"
#include "core/errors.h"
#include "core/utilities.h"
#include "vm/save_data.h"
#include "vm/variables.h"

namespace {

constexpr size_t kTokenTextBytes = 4095;  // the token buffer less its terminator

struct ElementRef {
    uint32_t mId;
    int64_t mFirst;
};

// The shift is done unsigned, so a reference with its top bit set still yields a plain 32-bit id.
// Example: 0x0000012C00000005 is variable 300, element 5.
ElementRef DecodeRef(int64_t ref) {
    const uint64_t u = static_cast<uint64_t>(ref);
    return {static_cast<uint32_t>(u >> 32), static_cast<int64_t>(static_cast<uint32_t>(u))};
}

// An index outside the variable stores nothing; false after 101140.
bool StoreNumber(const ElementRef& ref, int64_t k, int64_t value) {
    const VarRecord* v = FindVar(ref.mId);
    if (!IsValidVarIndex(v, ref.mFirst + k)) return true;
    if (v->mType == kVarText) {
        ReportErrorCodeAt(101140, 1);
        return false;
    }
    SetVarElementNumber(ref.mId, ref.mFirst + k, value);
    return true;
}

bool StoreText(const ElementRef& ref, int64_t k, const char* bytes, size_t length) {
    const VarRecord* v = FindVar(ref.mId);
    if (!IsValidVarIndex(v, ref.mFirst + k)) return true;
    if (v->mType != kVarText) {
        ReportErrorCodeAt(101140, 1);
        return false;
    }
    if (length > kTokenTextBytes) length = kTokenTextBytes;
    // A nonzero result from the store ends the walk only when a quit has been requested as well.
    return SetVarElementText(ref.mId, ref.mFirst + k, bytes, length) == 0 || !QuitRequested();
}

constexpr bool IsDigit(uint8_t b) { return b >= '0' && b <= '9'; }
constexpr bool IsLetter(uint8_t b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }
// Bytes that begin a double-byte character in a word (0xC7 and 0xC8 do not).
constexpr bool IsWordDoubleByte(uint8_t b) { return (b >= 0x81 && b <= 0xC6) || (b >= 0xC9 && b <= 0xFC); }
// A '-' can begin a word but not continue one, and '/' the reverse: "a-b" becomes the words "a"
// and "-b", while "a/b" is one word.
constexpr bool IsWordStart(uint8_t b) {
    return IsDigit(b) || b == '-' || IsLetter(b) || b == '_' || b == '.' || IsWordDoubleByte(b);
}
constexpr bool IsWordByte(uint8_t b) {
    return IsDigit(b) || IsLetter(b) || b == '_' || b == '.' || b == '/' || IsWordDoubleByte(b);
}

struct SingleToken {
    char mByte;
    uint8_t mCode;
};
constexpr SingleToken kSingleTokens[] = {
    {'\\', kTokenBackslash}, {'(', kTokenOpen}, {')', kTokenClose},
    {',', kTokenComma},      {'@', kTokenAt},   {'$', kTokenDollar},
};
struct PairToken {
    char mFirst, mSecond;
    uint8_t mCode;
};
// No pair starts with '-', because that byte is taken as the start of a word before this table is
// consulted.
constexpr PairToken kPairTokens[] = {
    {'+', '+', kTokenPlusPlus},
    {'+', '=', kTokenPlusAssign},
    {'*', '=', kTokenTimesAssign},
    {'/', '=', kTokenDivideAssign},
};

struct Tokeniser {
    const char* mText;
    size_t mLength;
    ElementRef mTexts, mCodes, mFlag;
    int64_t mCount = 0;
    bool mFailed = false;

    void Emit(size_t at, size_t length, uint8_t code) {
        if (mFailed) return;
        if (!StoreText(mTexts, mCount, mText + at, length) || !StoreNumber(mCodes, mCount, code)) {
            mFailed = true;
            return;
        }
        ++mCount;
    }
    // Stores a fixed CR instead of a slice of the text, so the wording of a comment is not kept
    // here.
    void EmitCr(uint8_t code) {
        if (mFailed) return;
        if (!StoreText(mTexts, mCount, "\r", 1) || !StoreNumber(mCodes, mCount, code)) {
            mFailed = true;
            return;
        }
        ++mCount;
    }
    int64_t Finish(bool inComment) {
        // After a failed store the flag element keeps the value it had before the call.
        if (!mFailed) StoreNumber(mFlag, 0, inComment ? 1 : 0);
        return mCount;
    }
    // The end of a word starting at i, or mLength when it runs to the end of
    // the text (or a lead byte stands last): such a word is never emitted.
    size_t WordEnd(size_t i) const {
        size_t j = i;
        bool first = true;
        while (j < mLength) {
            const uint8_t b = static_cast<uint8_t>(mText[j]);
            // The first byte is accepted untested, since it may be a '-', which IsWordByte
            // refuses.
            if (!first && !IsWordByte(b)) return j;
            first = false;
            if (IsWordDoubleByte(b) && IsLeadByte(b)) {
                if (j + 1 >= mLength) return mLength;  // a lone lead byte ends the walk
                // The trail byte is skipped unexamined; it can have the value of an ASCII
                // character such as a backslash and would otherwise split the word.
                j += 2;
            } else {
                ++j;
            }
        }
        return mLength;
    }

    // `start` matters only inside a block comment, where it marks the text to store at the closing
    // mark. Example: "a = 1;\r" gives the word "a", "=" as kTokenOther, the word "1" and the CR as
    // kTokenOther; blanks and the semicolon give nothing, so the result is 4.
    int64_t Run(bool comment) {
        size_t start = 0, i = 0;
        while (i < mLength && !mFailed) {
            const char c = mText[i];
            const char next = i + 1 < mLength ? mText[i + 1] : 0;
            if (comment) {
                if (c == '*' && next == '/') {
                    // The closed comment stands at k until the next token replaces it.
                    if (!StoreText(mTexts, mCount, mText + start, i + 2 - start)) mFailed = true;
                    comment = false;
                    i += 2;
                    start = i;
                } else if (c == '\r') {
                    EmitCr(kTokenComment);
                    // Moving `start` past the CR limits the text stored at the closing mark to the
                    // comment's last line.
                    start = ++i;
                } else {
                    ++i;
                }
                continue;
            }
            const uint8_t b = static_cast<uint8_t>(c);
            if (IsWordStart(b)) {
                const size_t end = WordEnd(i);
                if (end >= mLength) break;
                Emit(i, end - i, kTokenWord);
                start = i = end;
                continue;
            }
            if (c == '"') {
                size_t j = i + 1;
                while (j < mLength && mText[j] != '"' && mText[j] != '\r') ++j;
                if (j >= mLength) break;  // an open string is not emitted
                // An unclosed string stops at the CR and includes it, so that CR gives no token of
                // its own.
                Emit(i, j + 1 - i, kTokenString);
                start = i = j + 1;
                continue;
            }
            if (c == ' ' || c == '\t') {
                while (i < mLength && mText[i] == c) ++i;
                start = i;
                continue;
            }
            if (c == '/' && next == '/') {
                EmitCr(kTokenComment);
                // The rest of the text is dropped, including any further lines in it.
                return Finish(false);
            }
            if (c == '/' && next == '*') {
                comment = true;
                start = i;
                i += 2;
                continue;
            }
            if (c == ';') {
                start = ++i;
                continue;
            }
            if (c == '#') {
                Emit(i, 1, kTokenHash);
                i += next == '=' ? 2 : 1;  // "#=" is the token "#"
                start = i;
                continue;
            }
            size_t length = 1;
            uint8_t code = kTokenOther;
            for (const SingleToken& t : kSingleTokens) {
                if (c == t.mByte) code = t.mCode;
            }
            // Runs after the single-byte table so that a pair overrides its result: "+=" gives
            // code 12 and length 2, while a '+' before a blank stays kTokenOther with length 1.
            for (const PairToken& t : kPairTokens) {
                if (c == t.mFirst && next == t.mSecond) {
                    code = t.mCode;
                    length = 2;
                }
            }
            Emit(i, length, code);
            start = i += length;
        }
        if (mFailed) return mCount;
        return Finish(comment);
    }
};

}  // namespace

int64_t TokenizeScriptLine(const char* text, int64_t textsRef, int64_t codesRef, int64_t flagRef) {
    Tokeniser t{text ? text : "", text ? std::strlen(text) : 0, DecodeRef(textsRef), DecodeRef(codesRef),
                DecodeRef(flagRef)};
    // Must be read before Run, which overwrites the same element at its end. For a null or empty
    // text the flag is written back as 0 or 1 and the count is 0.
    const bool comment = GetVarElementInt(t.mFlag.mId, t.mFlag.mFirst) != 0;
    return t.Run(comment);
}

int64_t StoreTextLengths(int64_t textsRef, int64_t lengthsRef) {
    const ElementRef texts = DecodeRef(textsRef), lengths = DecodeRef(lengthsRef);
    int64_t count = 0;
    for (int64_t k = 0;; ++k) {
        // The walk ends at the end of the string array even without an empty text.
        const char* s = GetVarElementText(texts.mId, texts.mFirst + k);
        if (!s) break;
        const size_t length = std::strlen(s);
        // The length is stored before it is tested, so the closing 0 is written too: "ab", "c", ""
        // store 2, 1, 0 and return 2.
        if (!StoreNumber(lengths, k, static_cast<int64_t>(length)) || length == 0) break;
        ++count;
    }
    return count;
}
