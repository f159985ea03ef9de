// The script text tokeniser of the system services: one line of C-like text
// into token texts and class codes, with a block comment carried between
// calls, and the lengths of consecutive texts. Element references are
// 64-bit numbers: the variable id in the high 32 bits, the first element in
// the low 32 bits.
#pragma once
#include <cstdint>

// Token class codes.
enum TokenClass : uint8_t {
    kTokenComment = 0,  // a line comment, or a CR inside a block comment (text: CR)
    kTokenPlusPlus = 11,
    kTokenPlusAssign = 12,
    kTokenTimesAssign = 14,
    kTokenDivideAssign = 15,
    kTokenOther = 16,  // any other single byte (the CR that ends a line)
    kTokenString = 31,
    kTokenWord = 32,
    kTokenBackslash = 51,
    kTokenOpen = 52,
    kTokenClose = 53,
    kTokenComma = 54,
    kTokenAt = 55,
    kTokenDollar = 56,
    kTokenHash = 57,
};

// Splits text into tokens: token k's text goes to element first + k of the
// string array of textsRef, its code to that of codesRef; flagRef names the
// element holding the block-comment flag (0 or 1), read first and written
// before every return. Returns the token count. A fatal 101140 (codes or
// flag into a text variable, texts into a number variable) ends the walk.
int64_t TokenizeScriptLine(const char* text, int64_t textsRef, int64_t codesRef, int64_t flagRef);

// Writes the byte lengths of the texts of textsRef's elements into codesRef's
// elements, up to and including the first empty one or the end of the string
// array; returns the count of non-empty texts.
int64_t StoreTextLengths(int64_t textsRef, int64_t lengthsRef);
