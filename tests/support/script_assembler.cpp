// The text side of the assembler: command table files, infix expressions,
// statements, blocks and labels.
#include "support/script_assembler.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/utilities.h"
#include "platform/files.h"
#include "platform/text.h"
#include "support/pack_builder.h"
#include "vm/command_ids.h"

namespace tkasm {
namespace {

// The casts to uint8_t are needed because isspace is undefined for negative chars, and CP932 text
// has bytes above 0x7F. Text of nothing but spaces comes back empty.
std::string Trim(std::string_view s) {
    size_t a = 0, b = s.size();
    while (a < b && std::isspace(uint8_t(s[a]))) ++a;
    while (b > a && std::isspace(uint8_t(s[b - 1]))) --b;
    return std::string(s.substr(a, b - a));
}

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
}

// Base 0 accepts decimal, 0x hex and octal with a leading zero, so "010" is 8. The whole text must
// be used up: "12a" fails at *end. errno is cleared first because strtoll sets it on overflow but
// does not reset it. On failure out keeps its old value.
bool ParseInt(std::string_view s, int64_t& out) {
    std::string t(s);
    if (t.empty()) return false;
    char* end = nullptr;
    errno = 0;
    long long v = std::strtoll(t.c_str(), &end, 0);
    if (errno || *end) return false;
    out = v;
    return true;
}

// --- expressions ---------------------------------------------------------------

enum class Tok { End, Int, Real, String, Name, VarId, Op, LParen, RParen, LBracket, RBracket, Comma };

// i is set for integers and variable ids, d for reals. The fields that a kind does not use keep
// their defaults.
struct Token {
    Tok kind = Tok::End;
    std::string text;  // name, operator, or string bytes
    int64_t i = 0;
    double d = 0;
};

// Cuts CP932 text into tokens on demand. It holds a view, so the text must outlive the lexer.
// rest() begins right after the last token read, and the parser uses it both to peek ahead and to
// find where unexpected text starts.
class Lexer {
public:
    explicit Lexer(std::string_view s) : mS(s) {}
    size_t pos() const { return mPos; }
    std::string_view rest() const { return mS.substr(mPos); }

    // The end of the text is a success with kind End, so callers must look at the kind. False
    // means the text itself is malformed, with the reason in error.
    bool Next(Token& t, std::string& error) {
        t = Token{};
        while (mPos < mS.size() && std::isspace(uint8_t(mS[mPos]))) ++mPos;
        if (mPos >= mS.size()) return true;
        char c = mS[mPos];
        // A dot starts a number only when a digit follows, as in .5.
        if (std::isdigit(uint8_t(c)) || (c == '.' && mPos + 1 < mS.size() && std::isdigit(uint8_t(mS[mPos + 1])))) {
            return Number(t, error);
        }
        if (c == '"') return String(t, error);
        if (std::isalpha(uint8_t(c)) || c == '_') {
            size_t a = mPos;
            while (mPos < mS.size() && (std::isalnum(uint8_t(mS[mPos])) || mS[mPos] == '_')) ++mPos;
            t.kind = Tok::Name;
            t.text = std::string(mS.substr(a, mPos - a));
            return true;
        }
        if (c == '@') {
            ++mPos;
            size_t a = mPos;
            while (mPos < mS.size() && std::isdigit(uint8_t(mS[mPos]))) ++mPos;
            if (a == mPos) {
                error = "a variable id is expected after @";
                return false;
            }
            t.kind = Tok::VarId;
            // The id's range is not tested here. Variable rejects ids above 65535, which also
            // covers digits too long for 64 bits, since strtoll then returns its largest value.
            t.i = std::strtoll(std::string(mS.substr(a, mPos - a)).c_str(), nullptr, 10);
            return true;
        }
        ++mPos;
        switch (c) {
            case '(': t.kind = Tok::LParen; return true;
            case ')': t.kind = Tok::RParen; return true;
            case '[': t.kind = Tok::LBracket; return true;
            case ']': t.kind = Tok::RBracket; return true;
            case ',': t.kind = Tok::Comma; return true;
            default: break;
        }
        // Pairs are tried before single characters, otherwise "<=" would come out as "<" and "=".
        static const char* const kTwo[] = {"==", "!=", "<=", ">=", "&&", "||"};
        t.kind = Tok::Op;
        for (const char* two : kTwo) {
            if (c == two[0] && mPos < mS.size() && mS[mPos] == two[1]) {
                ++mPos;
                t.text = two;
                return true;
            }
        }
        if (std::strchr("+-*/%<>&|^`#=!", c)) {
            t.text = std::string(1, c);
            return true;
        }
        error = std::string("unexpected character '") + c + "'";
        return false;
    }

private:
    bool Number(Token& t, std::string& error) {
        size_t a = mPos;
        if (mS.substr(mPos, 2) == "0x" || mS.substr(mPos, 2) == "0X") {
            mPos += 2;
            while (mPos < mS.size() && std::isxdigit(uint8_t(mS[mPos]))) ++mPos;
            t.kind = Tok::Int;
            // Hex digits are kept as a 64-bit pattern, so 0xFFFFFFFFFFFFFFFF becomes -1.
            t.i = int64_t(std::strtoull(std::string(mS.substr(a + 2, mPos - a - 2)).c_str(), nullptr, 16));
            return true;
        }
        bool real = false;
        // A sign belongs to the number only right after an e: "1e-3" is one token, while "1-3" is
        // three. Looking at mPos - 1 stays in bounds because a number does not begin with a sign.
        while (mPos < mS.size() && (std::isdigit(uint8_t(mS[mPos])) || mS[mPos] == '.' || mS[mPos] == 'e' ||
                                    mS[mPos] == 'E' ||
                                    ((mS[mPos] == '-' || mS[mPos] == '+') && (mS[mPos - 1] == 'e' || mS[mPos - 1] == 'E')))) {
            if (mS[mPos] == '.' || mS[mPos] == 'e' || mS[mPos] == 'E') real = true;
            ++mPos;
        }
        std::string text(mS.substr(a, mPos - a));
        if (real) {
            t.kind = Tok::Real;
            t.d = std::strtod(text.c_str(), nullptr);
        } else {
            t.kind = Tok::Int;
            errno = 0;
            unsigned long long v = std::strtoull(text.c_str(), nullptr, 10);
            if (errno) {
                error = "number out of range: " + text;
                return false;
            }
            // Decimal values up to the unsigned 64-bit limit are accepted and wrap. This is what
            // lets -9223372036854775808 be written: the digits wrap to the lowest value, and
            // Unary's negation leaves that unchanged.
            t.i = int64_t(v);
        }
        return true;
    }
    bool String(Token& t, std::string& error) {
        ++mPos;
        std::string out;
        while (mPos < mS.size() && mS[mPos] != '"') {
            uint8_t c = uint8_t(mS[mPos]);
            // A double-byte character is copied whole, because its second byte can be 0x5C, the
            // code of a backslash, and would otherwise be read as an escape.
            if (IsLeadByte(c) && mPos + 1 < mS.size()) {
                out += mS.substr(mPos, 2);
                mPos += 2;
                continue;
            }
            if (c == '\\' && mPos + 1 < mS.size()) {
                char e = mS[mPos + 1];
                // \n and \t have a meaning of their own; after a backslash another character
                // stands for itself, which covers \" and \\.
                out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                mPos += 2;
                continue;
            }
            out += char(c);
            ++mPos;
        }
        if (mPos >= mS.size()) {
            error = "unterminated string";
            return false;
        }
        ++mPos;
        t.kind = Tok::String;
        t.text = out;
        return true;
    }

    std::string_view mS;
    size_t mPos = 0;
};

// Appends one byte-code record: an operator byte, a 16-bit payload length with the low byte first,
// then the payload. Operators without data pass null and 0, which writes three bytes.
void Record(std::vector<uint8_t>& code, char op, const void* payload, size_t n) {
    code.push_back(uint8_t(op));
    code.push_back(uint8_t(n));
    code.push_back(uint8_t(n >> 8));
    const uint8_t* p = static_cast<const uint8_t*>(payload);
    code.insert(code.end(), p, p + n);
}

// Picks the shortest signed width that holds the value. Since b is filled lowest byte first, its
// leading bytes are already the shortened number: 127 becomes B with 7F, 128 becomes W with 80 00,
// and -1 becomes B with FF.
void EmitInt(std::vector<uint8_t>& code, int64_t v) {
    uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = uint8_t(uint64_t(v) >> (8 * i));
    if (v >= -128 && v <= 127) {
        Record(code, 'B', b, 1);
    } else if (v >= -32768 && v <= 32767) {
        Record(code, 'W', b, 2);
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
        Record(code, 'I', b, 4);
    } else {
        Record(code, 'L', b, 8);
    }
}

void EmitReal(std::vector<uint8_t>& code, double d) {
    uint8_t b[8];
    std::memcpy(b, &d, 8);
    Record(code, 'F', b, 8);
}

// A literal: backslashes doubled (outside double-byte characters), between
// delimiters that do not occur in the text.
void EmitString(std::vector<uint8_t>& code, const std::string& text) {
    std::string body;
    // Marks the single-byte characters in the text. Double-byte characters are skipped, so their
    // bytes do not rule out a delimiter.
    bool used[256] = {};
    for (size_t i = 0; i < text.size(); ++i) {
        uint8_t c = uint8_t(text[i]);
        if (IsLeadByte(c) && i + 1 < text.size()) {
            body += text.substr(i, 2);
            ++i;
            continue;
        }
        used[c] = true;
        if (c == '\\') body += '\\';
        body += char(c);
    }
    static const char kDelims[] = "\"'|~!$^";
    char delim = '"';
    // The candidates are tried in order. The text a"b contains the first one, so it is written as
    // 'a"b'.
    for (const char* d = kDelims; *d; ++d) {
        if (!used[uint8_t(*d)]) {
            delim = *d;
            break;
        }
    }
    std::string payload = delim + body + delim;
    Record(code, 'M', payload.data(), payload.size());
}

// Tells what kinds of literal an expression held. Variables set neither flag, because the parser
// does not know their types. The assembler chooses a value's default type from this.
struct ExprInfo {
    bool hasReal = false;
    bool hasString = false;
};

// Parses by recursive descent and appends postfix records as it goes, operands before their
// operator: a + b * 2 comes out as a, b, 2, *, +. The level methods run from Or, which binds
// loosest, to Unary. Each one expects mTok to be the first token of its part and leaves it on the
// first token after it. On failure, records written so far stay in the code buffer.
class ExprParser {
public:
    ExprParser(std::string_view text, const std::map<std::string, uint16_t>& vars, std::vector<uint8_t>& code)
        : mLex(text), mVars(vars), mCode(code) {}

    // Parses one expression; stops before a comma or the end at depth 0.
    bool Parse(std::string& error) {
        if (!Advance()) return Fail(error);
        if (!Or()) return Fail(error);
        return true;
    }
    bool AtEnd() const { return mTok.kind == Tok::End; }
    bool AtComma() const { return mTok.kind == Tok::Comma; }
    // Text after the current token (the current token is a comma).
    std::string_view Rest() const { return mLex.rest(); }
    const ExprInfo& info() const { return mInfo; }

private:
    bool Fail(std::string& error) {
        // The first recorded message is passed on, whether it came from the lexer or from a level
        // method.
        error = mError.empty() ? "bad expression" : mError;
        return false;
    }
    bool Advance() { return mLex.Next(mTok, mError); }
    bool IsOp(const char* op) const { return mTok.kind == Tok::Op && mTok.text == op; }

    using Level = bool (ExprParser::*)();
    // Handles one precedence level, with next as the level that binds tighter. The operator is
    // recorded once its right side is complete, and the loop goes on from there, so operators
    // group to the left: a - b - c gives a, b, -, c, -. A token that is no operator of this level
    // is left for the caller.
    bool Binary(Level next, std::initializer_list<std::pair<const char*, char>> ops) {
        if (!(this->*next)()) return false;
        for (;;) {
            char emit = 0;
            for (const auto& [text, op] : ops) {
                if (IsOp(text)) emit = op;
            }
            if (!emit) return true;
            if (!Advance() || !(this->*next)()) return false;
            Record(mCode, emit, nullptr, 0);
        }
    }
    // Record codes do not follow the source spelling: || is written as '|' but | as 'O', and && as
    // '&' but & as 'A'. Mixing these up still produces well-formed code with another meaning.
    bool Or() { return Binary(&ExprParser::And, {{"||", '|'}}); }
    bool And() { return Binary(&ExprParser::BitOr, {{"&&", '&'}}); }
    bool BitOr() { return Binary(&ExprParser::BitXor, {{"|", 'O'}}); }
    bool BitXor() { return Binary(&ExprParser::BitAnd, {{"^", '^'}}); }
    bool BitAnd() { return Binary(&ExprParser::Equality, {{"&", 'A'}}); }
    bool Equality() { return Binary(&ExprParser::Relation, {{"==", '='}, {"!=", '!'}}); }
    bool Relation() {
        return Binary(&ExprParser::Additive, {{"<", '<'}, {">", '>'}, {">=", 'Z'}, {"<=", 'S'}});
    }
    bool Additive() { return Binary(&ExprParser::Term, {{"+", '+'}, {"-", '-'}}); }
    bool Term() { return Binary(&ExprParser::Unary, {{"*", '*'}, {"/", '/'}, {"%", '%'}}); }
    bool Unary() {
        if (IsOp("-")) {
            if (!Advance()) return false;
            // A negative literal is written as one number.
            if (mTok.kind == Tok::Int) {
                // Negation is done unsigned, because negating the lowest 64-bit value as a signed
                // number would overflow. So -5 is a single B record, while -x is the variable
                // followed by R.
                EmitInt(mCode, int64_t(0 - uint64_t(mTok.i)));
                return Advance();
            }
            if (mTok.kind == Tok::Real) {
                mInfo.hasReal = true;
                EmitReal(mCode, -mTok.d);
                return Advance();
            }
            if (!Unary()) return false;
            Record(mCode, 'R', nullptr, 0);
            return true;
        }
        return Primary();
    }
    bool Primary() {
        switch (mTok.kind) {
            case Tok::Int:
                EmitInt(mCode, mTok.i);
                return Advance();
            case Tok::Real:
                mInfo.hasReal = true;
                EmitReal(mCode, mTok.d);
                return Advance();
            case Tok::String:
                mInfo.hasString = true;
                EmitString(mCode, mTok.text);
                return Advance();
            case Tok::LParen: {
                // Parentheses leave no record behind; the order of the postfix records already
                // expresses the grouping.
                if (!Advance() || !Or()) return false;
                if (mTok.kind != Tok::RParen) return Error("')' expected");
                return Advance();
            }
            case Tok::Name:
                // str and num are conversions only when a parenthesis follows. Otherwise they are
                // looked up as variables, so a script can still use these names.
                if ((mTok.text == "str" || mTok.text == "num") && PeekParen()) {
                    char op = mTok.text == "str" ? 's' : 'i';
                    // The first step moves onto the parenthesis, the second onto the argument. The
                    // conversion is recorded after the argument, like other operators.
                    if (!Advance() || !Advance() || !Or()) return false;
                    if (mTok.kind != Tok::RParen) return Error("')' expected");
                    Record(mCode, op, nullptr, 0);
                    return Advance();
                }
                return Variable(0);
            case Tok::VarId: return Variable(0);
            case Tok::Op:
                if (IsOp("`") || IsOp("#")) {
                    // The mark is not an operator record; it becomes the first payload byte of the
                    // variable that must follow. Variables without a mark have 0 there.
                    uint8_t prefix = uint8_t(mTok.text[0]);
                    if (!Advance()) return false;
                    return Variable(prefix);
                }
                return Error("unexpected '" + mTok.text + "'");
            default: return Error("operand expected");
        }
    }
    // Looks at the raw text after the current token, because reading another token would overwrite
    // mTok.
    bool PeekParen() const {
        std::string_view r = mLex.rest();
        size_t i = 0;
        while (i < r.size() && std::isspace(uint8_t(r[i]))) ++i;
        return i < r.size() && r[i] == '(';
    }
    // Writes one of three forms. A plain variable is an H record, empty brackets give a v record,
    // and indexes give a V record, the index expressions and a closing ')' record: a[1, 2] becomes
    // V, 1, 2, ). The variable must be known in the map or be written as @id.
    bool Variable(uint8_t prefix) {
        int64_t id;
        if (mTok.kind == Tok::VarId) {
            id = mTok.i;
        } else if (mTok.kind == Tok::Name) {
            auto it = mVars.find(mTok.text);
            if (it == mVars.end()) return Error("unknown variable '" + mTok.text + "'");
            id = it->second;
        } else {
            return Error("variable expected");
        }
        if (id < 0 || id > 65535) return Error("variable id out of range");
        // The id is stored low byte first, so variable 1000 is E8 03 after the prefix.
        uint8_t payload[3] = {prefix, uint8_t(id), uint8_t(id >> 8)};
        if (!Advance()) return false;
        if (mTok.kind != Tok::LBracket) {
            Record(mCode, 'H', payload, 3);
            return true;
        }
        if (!Advance()) return false;
        if (mTok.kind == Tok::RBracket) {
            Record(mCode, 'v', payload, 3);
            return Advance();
        }
        // This record must precede the index code, as it opens the list that the ')' record
        // closes.
        Record(mCode, 'V', payload, 3);
        for (;;) {
            if (!Or()) return false;
            if (mTok.kind == Tok::Comma) {
                if (!Advance()) return false;
                continue;
            }
            if (mTok.kind != Tok::RBracket) return Error("']' expected");
            break;
        }
        Record(mCode, ')', nullptr, 0);
        return Advance();
    }
    bool Error(std::string message) {
        // Keeps the first message. Callers further up also fail, and theirs would hide the real
        // cause.
        if (mError.empty()) mError = std::move(message);
        return false;
    }

    Lexer mLex;
    const std::map<std::string, uint16_t>& mVars;
    std::vector<uint8_t>& mCode;
    Token mTok;
    std::string mError;
    ExprInfo mInfo;
};

// --- statements --------------------------------------------------------------------

struct Block {
    bool isLoop;
    size_t openInstr;                // IF or LOOP instruction
    std::vector<size_t> elseJumps;   // ELSE (45) instructions that jump to the end
    size_t lastBranch;               // IF or ELSEIF whose branch target is still open
    bool sawPlainElse = false;
    uint32_t line;
};

// A label noted while reading and turned into its final form by Finish. file is a position in the
// set's file list, not the file's own index. instr is the number of the instruction that comes
// next, which may not exist yet.
struct PendingLabel {
    std::string name;
    size_t file;
    size_t instr;
    uint8_t ifDepth, loopDepth;
};

// Turns script lines into instructions, variables and settings inside the caller's AssembleResult.
// Run takes the lines in order and Finish completes the set. mSourceName and mCheckSet must be set
// before Run. Open blocks are kept on a stack, so that jump targets can be filled in when the
// matching end is reached.
class Assembler {
public:
    Assembler(AssembleResult& r, std::vector<CommandSpec> commands, std::vector<VarSpec> sysVars)
        : mR(r), mSysVars(std::move(sysVars)) {
        mR.set.commands = std::move(commands);
        // FindCommand can return ids up to 120, and parameter lookups index the table with them,
        // so the table must have at least 121 entries.
        if (mR.set.commands.size() < 121) mR.set.commands.resize(121);
    }

    bool Run(std::string_view text) {
        size_t lineStart = 0;
        uint32_t lineNo = 0;
        // The <= lets a last line without a newline be read. After a final newline it yields one
        // more empty line, which is skipped. A carriage return before the newline goes when the
        // line is trimmed.
        while (lineStart <= text.size()) {
            size_t end = text.find('\n', lineStart);
            if (end == std::string_view::npos) end = text.size();
            ++lineNo;
            mLine = lineNo;
            mLineText = std::string(text.substr(lineStart, end - lineStart));
            std::string line = StripComment(mLineText);
            if (!line.empty() && !Statement(line)) {
                // The column is given only when FailAt found one; 0 means unknown, as columns
                // count from 1.
                mR.error = "line " + std::to_string(lineNo) +
                           (mErrorColumn ? ", column " + std::to_string(mErrorColumn) : std::string()) + ": " + mError;
                return false;
            }
            lineStart = end + 1;
        }
        return Finish();
    }

private:
    // Cuts at the first // outside quotes, so "a//b" // note keeps its quoted part. Double-byte
    // characters are stepped over whole, because their second byte may look like a backslash.
    // Inside quotes a backslash hides the next character, so an escaped quote does not end the
    // string.
    static std::string StripComment(std::string_view s) {
        bool inString = false;
        for (size_t i = 0; i < s.size(); ++i) {
            uint8_t c = uint8_t(s[i]);
            if (IsLeadByte(c)) {
                ++i;
                continue;
            }
            if (inString && c == '\\') {
                ++i;
                continue;
            }
            if (c == '"') inString = !inString;
            if (!inString && c == '/' && i + 1 < s.size() && s[i + 1] == '/') return Trim(s.substr(0, i));
        }
        return Trim(s);
    }

    // Returns false so that callers can return it directly. A later message does not replace an
    // earlier one.
    bool Fail(std::string message) {
        if (mError.empty()) mError = std::move(message);
        return false;
    }
    // As Fail, with the column (from 1) where `near` starts in the current line.
    bool FailAt(std::string message, std::string_view near) {
        // The search is made in the raw line, before comments and spaces were removed, so the
        // column fits the script as written. It gives the first place where the text occurs.
        size_t at = near.empty() ? std::string::npos : mLineText.find(std::string(near));
        if (at != std::string::npos && mError.empty()) mErrorColumn = uint32_t(at + 1);
        return Fail(std::move(message));
    }

    // Gives the current file. A script that has not named one gets file 0, called after the
    // source, the first time it is needed. Adding another file may move the list, so the reference
    // should not be kept across a .file line.
    FileSpec& File() {
        if (mR.set.files.empty()) {
            mR.set.files.push_back(FileSpec{0, mSourceName, 0, {}});
            mFile = 0;
        }
        return mR.set.files[mFile];
    }
    std::vector<InstrSpec>& Code() { return File().instrs; }

    // Returns the instruction's index in the current file. That index serves as a jump target and
    // as the handle for filling in operands later.
    size_t Emit(uint8_t cmd, std::vector<ArgSpec> args = {}, uint16_t packed = 0) {
        InstrSpec in;
        in.cmd = cmd;
        in.line = mLine;
        in.args = std::move(args);
        in.packed = packed;
        Code().push_back(std::move(in));
        return Code().size() - 1;
    }

    // Makes a parameter that holds a raw number instead of byte-code. Jump targets begin as 0 this
    // way and are replaced when the target instruction exists.
    static ArgSpec Operand(uint8_t paramId, uint32_t value) {
        ArgSpec a;
        a.paramId = paramId;
        a.isOperand = true;
        a.operand = value;
        return a;
    }

    // Compiles text into arg.code and insists that the whole text is one expression. The value's
    // type is left to the caller, who can ask for info to choose it.
    bool Expr(std::string_view text, ArgSpec& arg, ExprInfo* info = nullptr) {
        std::string error;
        ExprParser p(text, mR.varIds, arg.code);
        if (!p.Parse(error)) return Fail(error);
        if (!p.AtEnd()) {
            // The parser has read one token past the value: start the rest
            // at that token (a name, when a comma is missing).
            size_t start = text.size() - p.Rest().size();
            while (start > 0 && std::isspace(uint8_t(text[start - 1]))) --start;
            while (start > 0 && (std::isalnum(uint8_t(text[start - 1])) || text[start - 1] == '_')) --start;
            std::string rest(Trim(text.substr(start)));
            // "name=..." right after a value: the comma between two parameters is missing.
            size_t eq = rest.find('=');
            bool named = eq != std::string::npos && eq > 0 && rest[eq + 1] != '=';
            // What stands before the '=' must look like a parameter with its type code and
            // operator, as in y:s= or y+=. In "x=1 y=2" the value is "1 y=2": parsing stops at y,
            // the rest is "y=2", and the message names the missing comma.
            for (size_t k = 0; named && k < eq; ++k) {
                uint8_t c = uint8_t(rest[k]);
                named = std::isalnum(c) || c == '_' || c == ':' || c == '+' || c == '-' || c == '*' || c == '/' ||
                        c == '%' || c == '&' || c == '|' || c == '^';
            }
            if (named) return FailAt("missing comma before '" + rest + "'", rest);
            return FailAt("unexpected text after the expression: " + std::string(text), rest);
        }
        if (info) *info = p.info();
        return true;
    }

    // Splits "a, b, c" at commas outside brackets, parentheses and strings.
    static std::vector<std::string> SplitArgs(std::string_view s) {
        std::vector<std::string> out;
        int depth = 0;
        bool inString = false;
        size_t start = 0;
        for (size_t i = 0; i < s.size(); ++i) {
            uint8_t c = uint8_t(s[i]);
            if (IsLeadByte(c)) {
                ++i;
                continue;
            }
            if (inString) {
                // Skipping the character after a backslash keeps an escaped quote from ending the
                // string.
                if (c == '\\') ++i;
                else if (c == '"') inString = false;
                continue;
            }
            if (c == '"') inString = true;
            else if (c == '(' || c == '[') ++depth;
            else if (c == ')' || c == ']') --depth;
            else if (c == ',' && depth == 0) {
                out.push_back(Trim(s.substr(start, i - start)));
                start = i + 1;
            }
        }
        std::string last = Trim(s.substr(start));
        // Empty text gives no parts, so a command may stand without arguments. A trailing comma
        // does give an empty last part, which NamedArgs reports.
        if (!last.empty() || !out.empty()) out.push_back(last);
        return out;
    }

    // The rest is trimmed and may be empty. The word is empty only for an empty line or one that
    // starts with a space, so callers pass trimmed text.
    static bool SplitWord(const std::string& line, std::string& word, std::string& rest) {
        size_t i = 0;
        while (i < line.size() && !std::isspace(uint8_t(line[i]))) ++i;
        word = line.substr(0, i);
        rest = Trim(std::string_view(line).substr(i));
        return !word.empty();
    }

    // "name[:t] op expr" -> parameter, type override, operator, expression.
    bool SplitNamedArg(const std::string& arg, std::string& name, std::string& typeCode, uint8_t& op,
                       std::string& expr) {
        size_t i = 0;
        while (i < arg.size() && (std::isalnum(uint8_t(arg[i])) || arg[i] == '_')) ++i;
        name = arg.substr(0, i);
        if (name.empty()) return Fail("parameter name expected in '" + arg + "'");
        typeCode.clear();
        if (i < arg.size() && arg[i] == ':') {
            size_t a = ++i;
            while (i < arg.size() && std::isalpha(uint8_t(arg[i]))) ++i;
            typeCode = arg.substr(a, i - a);
        }
        while (i < arg.size() && arg[i] == ' ') ++i;
        static const char* const kOps[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
        // The position in the table is the operator code kept in the instruction: 0 for =, 1 for
        // += and so on up to 8 for ^=. For "x:s += 1" this gives name x, type s, operator 1 and
        // expression 1. A comparison "==" is not taken for an assignment.
        for (int k = 8; k >= 0; --k) {
            size_t n = std::strlen(kOps[k]);
            if (arg.compare(i, n, kOps[k]) == 0 && !(k == 0 && arg.compare(i, 2, "==") == 0)) {
                op = uint8_t(k);
                expr = Trim(std::string_view(arg).substr(i + n));
                return true;
            }
        }
        return Fail("'=' expected in '" + arg + "'");
    }

    bool TypeFromCode(const std::string& code, uint8_t& type) {
        if (code == "i") type = 1;
        else if (code == "r") type = 2;
        else if (code == "s") type = 3;
        else if (code == "sr") type = 4;
        else return Fail("unknown type code '" + code + "' (i, r, s, sr)");
        return true;
    }

    // For kind 1 the choice is between 3 (s) and 4 (sr), depending on a real literal. Other kinds
    // follow the literals, with a string ahead of a real and a real ahead of an integer. An
    // expression of variables alone gets 1, so a script must add a type code where that does not
    // fit.
    static uint8_t DefaultType(uint8_t kind, const ExprInfo& info) {
        if (kind == 1) return info.hasReal ? 4 : 3;
        if (info.hasString) return 3;
        return info.hasReal ? 2 : 1;
    }

    // Accepts a name in either letter case or a number such as #53. The result is -1 for an
    // unknown word, which Statement then tries as an assignment.
    int FindCommand(const std::string& word) const {
        if (word.size() > 1 && word[0] == '#') {
            int64_t id;
            if (ParseInt(word.substr(1), id) && id >= 0 && id < 121) return int(id);
            return -1;
        }
        std::string w = Lower(word);
        for (size_t k = 0; k < mR.set.commands.size() && k < 121; ++k) {
            if (!mR.set.commands[k].name.empty() && Lower(mR.set.commands[k].name) == w) return int(k);
        }
        return -1;
    }

    int FindParam(int cmd, const std::string& name) const {
        const CommandSpec& c = mR.set.commands[size_t(cmd)];
        std::string n = Lower(name);
        for (size_t p = 0; p < c.params.size(); ++p) {
            if (Lower(c.params[p].name) == n) return int(p);
        }
        // Names from the table come first. After them p7 reaches parameter 7 even when the table
        // does not list it, up to the 255 that fits in a byte.
        if (n.size() > 1 && n[0] == 'p') {
            int64_t id;
            if (ParseInt(n.substr(1), id) && id >= 0 && id < 256) return int(id);
        }
        return -1;
    }

    // Parameters beyond the table have kind 0, so their type follows the literals in the value.
    uint8_t ParamKind(int cmd, int param) const {
        const CommandSpec& c = mR.set.commands[size_t(cmd)];
        return size_t(param) < c.params.size() ? c.params[size_t(param)].kind : 0;
    }

    // name=expr, ... for a command.
    bool NamedArgs(int cmd, const std::vector<std::string>& parts, std::vector<ArgSpec>& args) {
        for (const std::string& part : parts) {
            if (part.empty()) return Fail("empty argument");
            std::string name, typeCode, expr;
            uint8_t op = 0;
            if (!SplitNamedArg(part, name, typeCode, op, expr)) return false;
            int param = FindParam(cmd, name);
            if (param < 0) return Fail("command " + std::to_string(cmd) + " has no parameter '" + name + "'");
            ArgSpec a;
            a.paramId = uint8_t(param);
            a.assignOp = op;
            // This code is handled before TypeFromCode, which does not know it and would reject
            // it.
            if (typeCode == "b") {
                // The bytes of a text as the record's byte-code, unevaluated.
                std::string bytes;
                if (!StringValue(expr, bytes)) return false;
                a.code.assign(bytes.begin(), bytes.end());
                a.type = 3;
                args.push_back(std::move(a));
                continue;
            }
            ExprInfo info;
            if (!Expr(expr, a, &info)) return false;
            a.type = DefaultType(ParamKind(cmd, param), info);
            // An explicit type code replaces the default chosen just before.
            if (!typeCode.empty() && !TypeFromCode(typeCode, a.type)) return false;
            args.push_back(std::move(a));
        }
        return true;
    }

    // Packed counts of gosub and return: the highest i/r/s index given.
    static uint16_t PackedFromArgs(const std::vector<std::string>& parts) {
        // i1 and i3 without i2 make a count of 3, not 2, since the highest number decides. Names
        // that are not i, r or s with a digit after it are passed over.
        int counts[3] = {0, 0, 0};
        for (const std::string& p : parts) {
            if (p.size() < 2) continue;
            int kind = p[0] == 'i' ? 0 : p[0] == 'r' ? 1 : p[0] == 's' ? 2 : -1;
            if (kind < 0 || !std::isdigit(uint8_t(p[1]))) continue;
            int n = std::atoi(p.c_str() + 1);
            if (n > counts[kind]) counts[kind] = n;
        }
        return PackValueCountsLocal(counts[0], counts[1], counts[2]);
    }
    static uint16_t PackValueCountsLocal(int ints, int reals, int strings) {
        // Integers take bits 3 to 7 and strings bits 9 to 13. The real count is split: its low two
        // bits go to 14 and 15, its upper three to 0 to 2. Counts of 2 integers, 5 reals and 1
        // string give 16 + 1 + 16384 + 512 = 0x4211.
        return uint16_t((reals >> 2 & 7) | (ints & 31) << 3 | (strings & 31) << 9 | (reals & 3) << 14);
    }

    bool LabelArg(const std::string& text, ArgSpec& a) {
        a.paramId = 0;
        a.type = 3;
        // A label in parentheses is computed when the script runs, so it is compiled as an
        // expression and does not enter the list of references that Finish checks.
        if (!text.empty() && text[0] == '(') return Expr(text, a);
        for (char c : text) {
            // Bytes from 0x80 up are let through so that names can hold CP932 characters.
            if (!(std::isalnum(uint8_t(c)) || c == '_' || uint8_t(c) >= 0x80)) return Fail("bad label name '" + text + "'");
        }
        if (text.empty()) return Fail("label name expected");
        size_t at = mLineText.find(text);
        // Whether the label exists cannot be known yet, as it may be defined further down or in
        // another file. The place is kept for the message Finish may have to give.
        mLabelRefs.push_back({text, mLine, at == std::string::npos ? 0u : uint32_t(at + 1)});
        EmitString(a.code, text);
        return true;
    }

    // Counts the open if blocks. LoopDepth takes the rest of the stack, so a new kind of block
    // would need a change in both.
    uint8_t IfDepth() const {
        int n = 0;
        for (const Block& b : mBlocks) n += b.isLoop ? 0 : 1;
        return uint8_t(n);
    }
    uint8_t LoopDepth() const { return uint8_t(mBlocks.size() - IfDepth()); }

    // Expects a trimmed line with at least one character, which Run ensures. Keywords are tested
    // before the command table, and assignment comes last, so a line that starts with a keyword or
    // command name is not read as an assignment.
    bool Statement(const std::string& line) {
        if (line[0] == '.') return Directive(line.substr(1));
        if (line[0] == '*') return Label(Trim(std::string_view(line).substr(1)));
        std::string word, rest;
        SplitWord(line, word, rest);
        std::string w = Lower(word);
        if (w == "label") return Label(rest);
        if (w == "if") return If(rest);
        if (w == "elseif") return ElseIf(rest);
        if (w == "else") return Else();
        if (w == "endif") return EndIf();
        if (w == "loop") return Loop(rest);
        if (w == "endloop") return EndLoop();
        // These four share one form: an optional expression and no block of their own. Without
        // text after the word the instruction has no parameters.
        if (w == "break" || w == "continue" || w == "ifexit" || w == "ifrepeat") {
            uint8_t cmd = w == "break" ? kCmdLoopBreak : w == "continue" ? kCmdLoopContinue : w == "ifexit" ? kCmdIfExit : kCmdIfRepeat;
            std::vector<ArgSpec> args;
            if (!rest.empty()) {
                ArgSpec a;
                if (!Expr(rest, a)) return false;
                args.push_back(std::move(a));
            }
            Emit(cmd, std::move(args));
            return true;
        }
        if (w == "goto" || w == "gosub") {
            std::vector<std::string> parts = SplitArgs(rest);
            if (parts.empty()) return Fail("label expected");
            // "gosub name i1=..." without a comma after the name.
            std::string first = parts[0];
            // For "gosub draw i1=5, i2=7" the first part is "draw i1=5". It is split into "draw"
            // and "i1=5", so the rest of the code sees the same list as if the comma had been
            // written.
            if (first[0] != '(') {
                std::string lw, lr;
                SplitWord(first, lw, lr);
                if (!lr.empty()) {
                    first = lw;
                    parts[0] = lr;
                    parts.insert(parts.begin(), first);
                }
            }
            ArgSpec label;
            if (!LabelArg(first, label)) return false;
            std::vector<ArgSpec> args{label};
            std::vector<std::string> tail(parts.begin() + 1, parts.end());
            if (w == "goto") {
                if (!tail.empty()) return Fail("goto takes only a label");
                Emit(kCmdGoto, std::move(args));
                return true;
            }
            if (!NamedArgs(kCmdGosub, tail, args)) return false;
            // The counts are taken from the argument names as written, without the label.
            Emit(kCmdGosub, std::move(args), PackedFromArgs(tail));
            return true;
        }
        if (w == "return") {
            std::vector<std::string> parts = SplitArgs(rest);
            std::vector<ArgSpec> args;
            if (!NamedArgs(kCmdReturn, parts, args)) return false;
            Emit(kCmdReturn, std::move(args), PackedFromArgs(parts));
            return true;
        }
        int cmd = FindCommand(word);
        if (cmd >= 0) {
            std::vector<ArgSpec> args;
            if (!NamedArgs(cmd, SplitArgs(rest), args)) return false;
            Emit(uint8_t(cmd), std::move(args));
            return true;
        }
        return Assignment(line);
    }

    // target op expr  ->  command 53 with the target and the value.
    bool Assignment(const std::string& line) {
        static const char* const kOps[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^="};
        int depth = 0;
        bool inString = false;
        for (size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            if (IsLeadByte(uint8_t(c))) {
                ++i;
                continue;
            }
            if (inString) {
                if (c == '\\') ++i;
                else if (c == '"') inString = false;
                continue;
            }
            if (c == '"') inString = true;
            if (c == '[' || c == '(') ++depth;
            if (c == ']' || c == ')') --depth;
            // Brackets and strings are passed over, so an operator within an index or a text does
            // not split the line. In n[i] += 2 the first match at depth 0 makes n[i] the target, 1
            // the operator and 2 the value.
            if (depth != 0 || c == '"') continue;
            for (int k = 8; k >= 0; --k) {
                size_t n = std::strlen(kOps[k]);
                if (line.compare(i, n, kOps[k]) != 0) continue;
                // A single '=' must not be half of ==, !=, <= or >=. The character before it is
                // checked because the loop also stops at the second half of a comparison.
                if (k == 0 && (line.compare(i, 2, "==") == 0 || (i > 0 && std::strchr("!<>=", line[i - 1])))) continue;
                ArgSpec target, value;
                target.paramId = 0;
                target.type = 1;
                target.assignOp = uint8_t(k);
                value.paramId = 1;
                std::string targetText = Trim(std::string_view(line).substr(0, i));
                if (!Expr(targetText, target)) return false;
                ExprInfo info;
                if (!Expr(Trim(std::string_view(line).substr(i + n)), value, &info)) return false;
                // The value's type follows the declared type of the target: a string target takes
                // 3, or 4 with a real literal, and a real target takes 2. For integer or
                // undeclared targets the literals decide.
                uint8_t varType = TargetType(targetText);
                if (varType == 3) value.type = info.hasReal ? 4 : 3;
                else if (varType == 2) value.type = 2;
                else value.type = DefaultType(0, info);
                Emit(kCmdLet, {target, value});
                return true;
            }
        }
        // A line without an assignment operator is most likely a misspelt command, so its first
        // word is reported.
        std::string word, rest;
        SplitWord(line, word, rest);
        return Fail("unknown command '" + word + "'");
    }

    // Looks up the name in front of a bracket, so a[3] has the type of a. The result is 0 for @id
    // targets and for names no .var line has declared.
    uint8_t TargetType(const std::string& target) const {
        size_t i = 0;
        while (i < target.size() && (std::isalnum(uint8_t(target[i])) || target[i] == '_')) ++i;
        auto it = mVarTypes.find(target.substr(0, i));
        return it == mVarTypes.end() ? 0 : it->second;
    }

    // Names must be unique over the whole set, not just within a file. The label points at the
    // next instruction to be emitted, and the block depths are noted as they stand at this line.
    bool Label(const std::string& name) {
        if (name.empty()) return Fail("label name expected");
        for (const PendingLabel& l : mLabels) {
            if (l.name == name) return Fail("label '" + name + "' defined twice");
        }
        File();
        mLabels.push_back({name, mFile, Code().size(), IfDepth(), LoopDepth()});
        return true;
    }

    bool If(const std::string& cond) {
        ArgSpec c;
        c.paramId = 0;
        ExprInfo info;
        if (!Expr(cond, c, &info)) return false;
        c.type = info.hasReal ? 2 : 1;
        // Operand 1 is the target for a false condition and operand 2 the block's end. NextBranch
        // fills in the first and EndIf the second, so without an elseif or else operand 1 stays 0.
        size_t at = Emit(kCmdIf, {c, Operand(1, 0), Operand(2, 0)});
        // The IF is also the first branch whose false target is open, so at is given twice.
        mBlocks.push_back({false, at, {}, at, false, mLine});
        return true;
    }

    // The pointer leads into the block stack and holds until a block is pushed or popped. Emitting
    // instructions does not disturb it.
    Block* OpenIf(const char* what) {
        if (mBlocks.empty() || mBlocks.back().isLoop) {
            Fail(std::string(what) + " without if");
            return nullptr;
        }
        return &mBlocks.back();
    }

    // Ends the branch before an ELSEIF or ELSE: the true branch jumps to the
    // block end, and the previous condition's false target becomes here.
    bool NextBranch(Block& b, std::vector<ArgSpec> args) {
        // This check also protects the line that sets args[1] below: a plain else is emitted
        // without parameters, so no later branch may treat it as the one to be filled in.
        if (b.sawPlainElse) return Fail("branch after else");
        // ELSE must come first, as it ends the branch above. With IF at 0 and one statement at 1,
        // ELSE lands at 2 and ELSEIF at 3, and the IF's false target becomes 3.
        b.elseJumps.push_back(Emit(kCmdElse));
        size_t at = Emit(kCmdElseIf, std::move(args));
        Code()[b.lastBranch].args[1].operand = uint32_t(at);
        b.lastBranch = at;
        return true;
    }

    bool ElseIf(const std::string& cond) {
        Block* b = OpenIf("elseif");
        if (!b) return false;
        ArgSpec c;
        c.paramId = 0;
        ExprInfo info;
        if (!Expr(cond, c, &info)) return false;
        c.type = info.hasReal ? 2 : 1;
        return NextBranch(*b, {c, Operand(1, 0)});
    }

    bool Else() {
        Block* b = OpenIf("else");
        if (!b) return false;
        // A plain else goes through the same path as an ELSEIF without a condition.
        if (!NextBranch(*b, {})) return false;
        b->sawPlainElse = true;
        return true;
    }

    bool EndIf() {
        Block* b = OpenIf("endif");
        if (!b) return false;
        size_t end = Emit(kCmdIfEnd);
        // The end is written into the opening IF and not into its ELSEIF instructions.
        Code()[b->openInstr].args[2].operand = uint32_t(end);
        // Else jumps are plain ELSE instructions; they read the frame's end.
        mBlocks.pop_back();
        return true;
    }

    // Without a count the loop gets -1. The end operand is 0 until EndLoop emits the closing
    // instruction and fills in its index.
    bool Loop(const std::string& count) {
        ArgSpec c;
        c.paramId = 0;
        if (!Expr(count.empty() ? "-1" : count, c)) return false;
        size_t at = Emit(kCmdLoop, {c, Operand(1, 0)});
        mBlocks.push_back({true, at, {}, at, false, mLine});
        return true;
    }

    bool EndLoop() {
        if (mBlocks.empty() || !mBlocks.back().isLoop) return Fail("endloop without loop");
        size_t end = Emit(kCmdLoopEnd);
        Code()[mBlocks.back().openInstr].args[1].operand = uint32_t(end);
        mBlocks.pop_back();
        return true;
    }

    // Names the innermost open block and the line that opened it. It runs before a change of file
    // and at the end of the script.
    bool CheckBlocksClosed() {
        if (!mBlocks.empty()) {
            return Fail(std::string(mBlocks.back().isLoop ? "loop" : "if") + " opened at line " +
                        std::to_string(mBlocks.back().line) + " is not closed");
        }
        return true;
    }

    // --- directives ---------------------------------------------------------------

    bool IntValue(const std::string& text, int64_t& v) {
        if (!ParseInt(text, v)) return Fail("number expected: '" + text + "'");
        return true;
    }

    // Reads the text with the expression lexer, so quoted text in directives has the same escapes
    // as in expressions.
    bool StringValue(const std::string& text, std::string& out) {
        Lexer lex(text);
        Token t;
        std::string error;
        if (!lex.Next(t, error) || t.kind != Tok::String) return Fail("text in quotes expected");
        out = t.text;
        return true;
    }

    bool Directive(const std::string& line) {
        std::string word, rest;
        SplitWord(line, word, rest);
        std::string w = Lower(word);
        SettingsSpec& s = mR.set.settings;
        int64_t v = 0;
        // Parses the rest of the line and converts it to the field's own type, so one lambda
        // serves settings of different widths.
        auto intField = [&](auto& field) {
            if (!IntValue(rest, v)) return false;
            field = static_cast<std::remove_reference_t<decltype(field)>>(v);
            return true;
        };
        auto byteList = [&](uint8_t* out, size_t n) {
            std::istringstream in(rest);
            for (size_t i = 0; i < n; ++i) {
                int x = 0;
                if (!(in >> x)) {
                    // Numbers left out become 0, so ".image_ext 1 2" sets two entries and clears
                    // the other six.
                    out[i] = 0;
                    continue;
                }
                out[i] = uint8_t(x);
            }
            return true;
        };
        if (w == "width") return intField(s.width);
        if (w == "height") return intField(s.height);
        if (w == "visible") return intField(s.visible);
        if (w == "image_ext") return byteList(s.imageExt, 8);
        if (w == "sound_ext") return byteList(s.soundExt, 4);
        if (w == "engine_thread") return intField(s.engineThread);
        if (w == "debug") return intField(s.debug);
        if (w == "sound") return intField(s.sound);
        if (w == "resizable") return intField(s.resizable);
        if (w == "caption") return intField(s.caption);
        if (w == "loose_first_unpacked") return intField(s.looseFirstUnpacked);
        if (w == "loose_first_packed") return intField(s.looseFirstPacked);
        if (w == "title") return StringValue(rest, s.title);
        if (w == "info") return intField(mR.set.infoValue);
        if (w == "version") return intField(mR.set.version);
        if (w == "highest_var") {
            // Tells Finish to keep this value instead of working it out from the variables.
            mExplicitHighest = true;
            return intField(mR.set.highestVarId);
        }
        if (w == "file") return FileDirective(rest);
        if (w == "no_sysvars") {
            // Finish adds whatever is left in this list, so clearing it keeps the table's
            // variables out of the set.
            mSysVars.clear();
            return true;
        }
        if (w == "var") return VarDirective(rest);
        if (w == "error" || w == "errno") {
            std::string num, text;
            SplitWord(rest, num, text);
            std::string t;
            if (!IntValue(num, v) || !StringValue(text, t)) return false;
            if (w == "error") {
                mR.set.errorTexts[int32_t(v)] = t;
            } else {
                if (v < 0 || v > 36) return Fail("errno 0-36");
                mR.set.errnoTexts[size_t(v)] = t;
            }
            return true;
        }
        if (w == "key") {
            std::istringstream in(rest);
            int k = -1, slot = -1;
            if (!(in >> k >> slot) || k < 0 || k > 255) return Fail(".key NUMBER SLOT");
            mR.set.keyMap[size_t(k)] = uint8_t(slot);
            return true;
        }
        if (w == "command") {
            std::vector<CommandSpec> one;
            std::string error;
            if (!ParseCommandTable(rest, one, error)) return Fail(error);
            for (size_t k = 0; k < one.size() && k < 121; ++k) {
                // The parsed table is padded with unnamed entries up to its full size. Copying
                // these too would wipe the other commands.
                if (!one[k].name.empty()) mR.set.commands[k] = one[k];
            }
            return true;
        }
        return Fail("unknown directive '." + word + "'");
    }

    bool FileDirective(const std::string& rest) {
        // Jump targets are instruction numbers within one file, so a block must not reach over a
        // change of file.
        if (!CheckBlocksClosed()) return false;
        std::string num, tail;
        SplitWord(rest, num, tail);
        int64_t index;
        if (!IntValue(num, index) || index < 0 || index > 65535) return Fail(".file INDEX \"name\" [value]");
        FileSpec f;
        f.index = int32_t(index);
        std::string name, after;
        // "name" [value]
        size_t close = tail.find('"', 1);
        if (tail.empty() || tail[0] != '"' || close == std::string::npos) return Fail(".file INDEX \"name\" [value]");
        if (!StringValue(tail.substr(0, close + 1), f.name)) return false;
        after = Trim(std::string_view(tail).substr(close + 1));
        if (!after.empty()) {
            int64_t value;
            if (!IntValue(after, value)) return false;
            f.value = int32_t(value);
        }
        for (size_t i = 0; i < mR.set.files.size(); ++i) {
            // An index seen before makes that file current again and further code is added to its
            // end. The name and value from its first .file line remain.
            if (mR.set.files[i].index == f.index) {
                mFile = i;
                return true;
            }
        }
        mR.set.files.push_back(std::move(f));
        mFile = mR.set.files.size() - 1;
        return true;
    }

    // .var [local] [class=N] int|real|string NAME[@ID] [dims...] [= init]
    bool VarDirective(const std::string& rest) {
        VarSpec v;
        std::string text = rest;
        std::string word, tail;
        // Modifiers can come in mixed order; the first word that is not one must be the type.
        for (;;) {
            SplitWord(text, word, tail);
            std::string w = Lower(word);
            if (w == "local") {
                v.lifetime = 2;
                // A local variable belongs to the current file, and File() creates the default one
                // if the script has not named a file yet.
                v.file = uint16_t(File().index);
            } else if (w == "global3") {
                v.lifetime = 3;
            } else if (w.rfind("class=", 0) == 0) {
                int64_t c;
                if (!IntValue(w.substr(6), c) || c < 1 || c > 4) return Fail("class 1-4");
                v.varClass = uint8_t(c);
            } else {
                break;
            }
            text = tail;
        }
        std::string w = Lower(word);
        if (w == "int") v.type = 1;
        else if (w == "real") v.type = 2;
        else if (w == "string") v.type = 3;
        else return Fail("int, real or string expected");
        text = tail;
        // name, @id, [dims], = init
        size_t i = 0;
        while (i < text.size() && (std::isalnum(uint8_t(text[i])) || text[i] == '_')) ++i;
        std::string name = text.substr(0, i);
        int64_t id = -1;
        if (i < text.size() && text[i] == '@') {
            size_t a = ++i;
            while (i < text.size() && std::isdigit(uint8_t(text[i]))) ++i;
            if (!IntValue(text.substr(a, i - a), id) || id < 0 || id > 65535) return Fail("bad variable id");
        }
        if (name.empty() && id < 0) return Fail("variable name or @id expected");
        if (id < 0) id = mNextVarId++;
        // Automatic ids go on past the highest id given by hand: after a@1500 the next variable
        // without an id gets 1501. They start at 1000, above the range of the system variable
        // table.
        if (id >= mNextVarId) mNextVarId = id + 1;
        v.id = uint16_t(id);
        while (i < text.size() && text[i] == ' ') ++i;
        if (i < text.size() && text[i] == '[') {
            size_t close = text.find(']', i);
            if (close == std::string::npos) return Fail("']' expected");
            for (const std::string& d : SplitArgs(std::string_view(text).substr(i + 1, close - i - 1))) {
                int64_t size;
                if (!IntValue(d, size) || size < 0 || size > 0xFFFFFFFFll) return Fail("bad dimension size");
                v.dims.push_back(uint32_t(size));
            }
            if (v.dims.size() > 8) return Fail("at most 8 dimensions");
            i = close + 1;
        }
        std::string init = Trim(std::string_view(text).substr(i));
        // The name is optional when an id is given; such a variable is reached as @id. Its type is
        // noted for Assignment, which picks the value's type by it.
        if (!name.empty()) {
            mR.varIds[name] = v.id;
            mVarTypes[name] = v.type;
        }
        if (!init.empty()) {
            if (init[0] != '=') return Fail("'=' expected before the initial value");
            init = Trim(std::string_view(init).substr(1));
            if (v.type == 3) {
                // A string's initial value is a compiled expression and may use variables known at
                // this point. Numbers are stored as plain values instead.
                ArgSpec a;
                if (!Expr(init, a)) return false;
                v.initCode = std::move(a.code);
            } else {
                Lexer lex(init);
                Token t;
                std::string error;
                bool negative = false;
                if (!lex.Next(t, error)) return Fail(error);
                if (t.kind == Tok::Op && t.text == "-") {
                    negative = true;
                    if (!lex.Next(t, error)) return Fail(error);
                }
                if (t.kind != Tok::Int && t.kind != Tok::Real) return Fail("a number is expected as initial value");
                double d = t.kind == Tok::Int ? double(t.i) : t.d;
                // Both forms are filled in whatever the variable's type: "= -2.7" gives the
                // integer -2 and the real -2.7.
                int64_t n = t.kind == Tok::Int ? t.i : int64_t(t.d);
                v.initInt = negative ? int64_t(0 - uint64_t(n)) : n;
                v.initReal = negative ? -d : d;
            }
        }
        mR.set.vars.push_back(std::move(v));
        return true;
    }

    // Completes the set after the last line. The order counts: labels need the final file list,
    // padding needs the labels, and the highest id needs the system variables to have been added.
    bool Finish() {
        if (!CheckBlocksClosed()) {
            mR.error = "end: " + mError;
            return false;
        }
        // Checks that need the whole set, made only when asked for, so a partial script can also
        // be assembled. Labels computed at run time are not covered.
        if (mCheckSet) {
            for (const LabelRef& ref : mLabelRefs) {
                bool defined = false;
                for (const PendingLabel& l : mLabels) defined = defined || l.name == ref.name;
                if (!defined) {
                    mR.error = "line " + std::to_string(ref.line) + ", column " + std::to_string(ref.column) +
                               ": label '" + ref.name + "' is defined in no file";
                    return false;
                }
            }
            bool start = false;
            for (const PendingLabel& l : mLabels) start = start || l.name == "SYSTEM_START";
            if (!start) {
                mR.error = "end: no *SYSTEM_START label (the player starts there)";
                return false;
            }
        }
        // A script without code still gets one file.
        File();
        for (const PendingLabel& l : mLabels) {
            mR.set.labels.push_back({l.name, int32_t(l.instr), uint16_t(mR.set.files[l.file].index), l.ifDepth,
                                     l.loopDepth});
        }
        // A label at the very end of a file would start past its last
        // instruction: give it a no-operation to land on.
        for (size_t fi = 0; fi < mR.set.files.size(); ++fi) {
            FileSpec& f = mR.set.files[fi];
            // A file without instructions needs one too, with or without a label. Instructions are
            // added at the end, so the positions of labels do not shift.
            bool needEnd = f.instrs.empty();
            for (const PendingLabel& l : mLabels) {
                if (l.file == fi && l.instr >= f.instrs.size()) needEnd = true;
            }
            if (needEnd) {
                InstrSpec nop;
                nop.cmd = 0;
                nop.line = mLine;
                f.instrs.push_back(nop);
            }
        }
        // System variables the script did not define itself.
        for (const VarSpec& sys : mSysVars) {
            // Compared by id, so a script's own definition replaces the table's even under another
            // name.
            bool defined = false;
            for (const VarSpec& v : mR.set.vars) defined = defined || v.id == sys.id;
            if (!defined) mR.set.vars.push_back(sys);
        }
        if (!mExplicitHighest) {
            // The floor is 999 even when no variable has so high an id.
            int32_t highest = 999;
            for (const VarSpec& v : mR.set.vars) highest = std::max<int32_t>(highest, v.id);
            mR.set.highestVarId = highest;
        }
        std::vector<int32_t> order;
        // order[i] gives the number of label i; callers of the assembler find it by name in
        // labelNumbers.
        BuildLabels(mR.set.labels, &order);
        for (size_t i = 0; i < mR.set.labels.size(); ++i) mR.labelNumbers[mR.set.labels[i].name] = order[i];
        return true;
    }

public:
    std::string mSourceName = "main.txt";
    bool mCheckSet = false;

private:
    struct LabelRef {
        std::string name;
        uint32_t line, column;
    };
    AssembleResult& mR;
    // A position in the set's file list. It differs from the file's index when files are given out
    // of order or with gaps.
    size_t mFile = 0;
    uint32_t mLine = 0;
    std::string mLineText;
    std::string mError;
    uint32_t mErrorColumn = 0;
    std::vector<LabelRef> mLabelRefs;
    std::vector<Block> mBlocks;
    std::vector<PendingLabel> mLabels;
    std::map<std::string, uint8_t> mVarTypes;
    int64_t mNextVarId = 1000;
    bool mExplicitHighest = false;
    std::vector<VarSpec> mSysVars;
};

}  // namespace

// Reads lines of the form ID NAME PARAM:KIND[:RULE], with # starting a comment. Entries the text
// does not mention keep what out held, and a later line for the same id replaces the earlier one.
// A command is stored once its whole line has been accepted, so a bad line leaves its entry
// untouched, while earlier lines have already taken effect.
bool ParseCommandTable(std::string_view text, std::vector<CommandSpec>& out, std::string& error) {
    if (out.size() < 121) out.resize(121);
    std::istringstream in{std::string(text)};
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string idText;
        if (!(words >> idText)) continue;
        int64_t id;
        if (!ParseInt(idText, id) || id < 0 || id > 255) {
            error = "command table line " + std::to_string(lineNo) + ": command id expected";
            return false;
        }
        // Ids up to 255 may make the table longer than 121 entries; Assemble cuts it back.
        if (size_t(id) >= out.size()) out.resize(size_t(id) + 1);
        CommandSpec c;
        if (!(words >> c.name)) {
            error = "command table line " + std::to_string(lineNo) + ": name expected";
            return false;
        }
        std::string p;
        while (words >> p) {
            // NAME:KIND[:RULE], NAMEa-b:KIND[:RULE]
            size_t colon = p.find(':');
            if (colon == std::string::npos) {
                error = "command table line " + std::to_string(lineNo) + ": NAME:KIND expected, not " + p;
                return false;
            }
            std::string name = p.substr(0, colon);
            std::string kr = p.substr(colon + 1);
            int64_t kind = 0, rule = 0;
            size_t colon2 = kr.find(':');
            if (!ParseInt(kr.substr(0, colon2), kind) ||
                (colon2 != std::string::npos && !ParseInt(kr.substr(colon2 + 1), rule)) || kind < 0 || kind > 255 ||
                rule < 0 || rule > 28) {
                error = "command table line " + std::to_string(lineNo) + ": bad kind or rule in " + p;
                return false;
            }
            size_t dash = name.find('-');
            size_t digits = name.find_first_of("0123456789");
            // A dash means a range only when a digit comes before it. "i1-3:0:2" expands to i1, i2
            // and i3, with kind 0 and rule 2 for the three of them; "a-b" stays one name.
            if (dash != std::string::npos && digits != std::string::npos && digits < dash) {
                std::string base = name.substr(0, digits);
                int a = std::atoi(name.c_str() + digits), b = std::atoi(name.c_str() + dash + 1);
                for (int k = a; k <= b; ++k) c.params.push_back({base + std::to_string(k), uint8_t(kind), uint8_t(rule)});
            } else {
                c.params.push_back({name, uint8_t(kind), uint8_t(rule)});
            }
        }
        if (c.params.size() > 255) {
            error = "command table line " + std::to_string(lineNo) + ": more than 255 parameters";
            return false;
        }
        out[size_t(id)] = std::move(c);
    }
    return true;
}

// Reads lines of an id or id range, a type and optional sizes. "10-12 int 5" adds three integer
// arrays of 5 with the ids 10, 11 and 12. Variables are appended to out. Ids stop at 999, below
// those that scripts are given automatically.
bool ParseSysVarTable(std::string_view text, std::vector<VarSpec>& out, std::string& error) {
    std::istringstream in{std::string(text)};
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        std::istringstream words(line);
        std::string ids, type;
        if (!(words >> ids)) continue;
        auto fail = [&](const char* what) {
            error = "system variable table line " + std::to_string(lineNo) + ": " + what;
            return false;
        };
        if (!(words >> type)) return fail("type expected");
        int64_t first, last;
        size_t dash = ids.find('-');
        // Without a dash the same text serves as first and last, so a single id is a range of one.
        if (!ParseInt(ids.substr(0, dash), first) ||
            !ParseInt(dash == std::string::npos ? ids : ids.substr(dash + 1), last) || first < 0 || last > 999 ||
            last < first) {
            return fail("ID or ID-LAST (0-999) expected");
        }
        VarSpec v;
        if (type == "int") v.type = 1;
        else if (type == "real") v.type = 2;
        else if (type == "string") v.type = 3;
        else return fail("int, real or string expected");
        std::string size;
        while (words >> size) {
            int64_t n;
            if (!ParseInt(size, n) || n < 1 || n > 4000000) return fail("bad size");
            v.dims.push_back(uint32_t(n));
        }
        if (v.dims.size() > 8) return fail("at most 8 sizes");
        for (int64_t id = first; id <= last; ++id) {
            v.id = uint16_t(id);
            out.push_back(v);
        }
    }
    return true;
}

// The folder is fixed when the program is built with the macro. Otherwise the path is relative,
// and the program must be started in a matching folder. The other two default paths work the same
// way.
std::string DefaultErrorTablePath() {
#ifdef TALVEK_TKASM_DIR
    return std::string(TALVEK_TKASM_DIR) + "/errors.txt";
#else
    return "tools/tkasm/errors.txt";
#endif
}

// Reads lines of a code, a tab and a UTF-8 text, and stores the text as CP932. Lines that are
// empty or start with # are skipped, but a # later in the line is part of the text. When a code
// comes twice, the later text stays.
bool ParseErrorTable(std::string_view text, std::map<int32_t, std::string>& out, std::string& error) {
    size_t lineNo = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNo;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        size_t tab = line.find('\t');
        int64_t code = 0;
        if (tab == std::string_view::npos || !ParseInt(std::string(line.substr(0, tab)), code) || code < 0 ||
            code > INT32_MAX) {
            error = "error table line " + std::to_string(lineNo) + ": CODE<tab>text expected";
            return false;
        }
        std::string utf8;
        for (size_t i = tab + 1; i < line.size(); ++i) {
            // Only the pair \n is turned into a newline; other backslashes stay as they are.
            if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
                utf8 += '\n';
                ++i;
            } else {
                utf8 += line[i];
            }
        }
        std::string cp932;
        if (!plat::Utf8ToCp932(utf8, cp932)) {
            error = "error table line " + std::to_string(lineNo) + ": not valid UTF-8";
            return false;
        }
        out[int32_t(code)] = cp932;
    }
    return true;
}

std::string DefaultSysVarTablePath() {
#ifdef TALVEK_TKASM_DIR
    return std::string(TALVEK_TKASM_DIR) + "/sysvars.txt";
#else
    return "tools/tkasm/sysvars.txt";
#endif
}

std::string DefaultCommandTablePath() {
#ifdef TALVEK_TKASM_DIR
    return std::string(TALVEK_TKASM_DIR) + "/commands.txt";
#else
    return "tools/tkasm/commands.txt";
#endif
}

// Appends to code without clearing it, and records written before an error remain there. A comma
// after the expression counts as unexpected text, since one value is asked for.
bool CompileExpression(std::string_view text, const std::map<std::string, uint16_t>& vars,
                       std::vector<uint8_t>& code, std::string& error) {
    ExprParser p(text, vars, code);
    if (!p.Parse(error)) return false;
    if (!p.AtEnd()) {
        error = "unexpected text after the expression";
        return false;
    }
    return true;
}

namespace {
bool ReadTextFile(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream all;
    all << in.rdbuf();
    out = all.str();
    return true;
}
}  // namespace

// Loads the tables, converts the script to CP932, runs the assembler and builds the output files.
// Each step returns early with a message in r.error, and r.ok is set only at the very end, so
// callers should look at it first. The table options hold table text, not paths; when one is empty
// the default file is read.
AssembleResult Assemble(std::string_view text, const AssembleOptions& options) {
    AssembleResult r;
    std::string table = options.commandTable;
    if (table.empty() && !ReadTextFile(DefaultCommandTablePath(), table)) {
        r.error = "cannot read the command table " + DefaultCommandTablePath();
        return r;
    }
    std::vector<CommandSpec> commands;
    if (!ParseCommandTable(table, commands, r.error)) return r;
    std::string sysTable = options.sysVarTable;
    if (sysTable.empty() && !ReadTextFile(DefaultSysVarTablePath(), sysTable)) {
        r.error = "cannot read the system variable table " + DefaultSysVarTablePath();
        return r;
    }
    std::vector<VarSpec> sysVars;
    if (!ParseSysVarTable(sysTable, sysVars, r.error)) return r;
    // Script commands have ids below 121, so further entries are not kept.
    if (commands.size() > 121) commands.resize(121);
    std::string source;
    // The mark must go before the conversion, or it would become part of the first line.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // a UTF-8 byte-order mark
    if (options.inputIsCp932) {
        source = std::string(text);
    } else if (!plat::Utf8ToCp932(text, source)) {
        r.error = "the script is not valid UTF-8 (or has characters without a CP932 form)";
        return r;
    }
    Assembler a(r, std::move(commands), std::move(sysVars));
    // A name that cannot be converted is used as it is, because it is no reason to reject the
    // script.
    if (!plat::Utf8ToCp932(options.sourceName, a.mSourceName)) a.mSourceName = options.sourceName;
    a.mCheckSet = options.checkSet;
    if (!a.Run(source)) return r;
    if (options.defaultErrorTexts) {
        std::string table = options.errorTable;
        if (table.empty() && !ReadTextFile(DefaultErrorTablePath(), table)) {
            r.error = "cannot read the error text table " + DefaultErrorTablePath();
            return r;
        }
        std::map<int32_t, std::string> defaults;
        if (!ParseErrorTable(table, defaults, r.error)) return r;
        // The script's own ".error" lines win.
        for (auto& [code, text] : defaults) r.set.errorTexts.emplace(code, std::move(text));
    }
    // Must come last, because it reads the set with the default error texts already merged in.
    r.files = BuildScriptSet(r.set);
    r.ok = true;
    return r;
}

// Writes the files below the folder and creates subfolders as needed. It stops at the first
// failure and leaves the files already written in place.
bool WriteFiles(const std::vector<OutputFile>& files, const std::string& hostFolder, std::string& error) {
    for (const OutputFile& f : files) {
        std::string rel = f.path;
        for (char& c : rel) {
            // The set's paths use backslashes; as slashes they split into folders on the host.
            if (c == '\\') c = '/';
        }
        std::string host = hostFolder + "/" + rel;
        std::error_code ec;
        std::filesystem::create_directories(std::filesystem::path(host).parent_path(), ec);
        if (ec) {
            error = "cannot create the folder of " + host;
            return false;
        }
        std::FILE* out = std::fopen(host.c_str(), "wb");
        if (!out) {
            error = "cannot write " + host;
            return false;
        }
        bool ok = std::fwrite(f.bytes.data(), 1, f.bytes.size(), out) == f.bytes.size();
        // The file is closed first, so that happens even after a failed write. Closing can itself
        // report data that did not reach the disk, so its result counts as well.
        ok = std::fclose(out) == 0 && ok;
        if (!ok) {
            error = "cannot write " + host;
            return false;
        }
    }
    return true;
}

bool WritePack(const std::vector<OutputFile>& files, const std::string& hostPackPath, bool compress,
               std::string& error) {
    std::vector<packbuild::PackFileInput> inputs;
    // The -1 lets the pack builder take the file type from the name's extension.
    for (const OutputFile& f : files) inputs.push_back({f.path, f.bytes, -1, compress});
    packbuild::BuiltPack pack = packbuild::BuildPack(inputs);
    std::error_code ec;
    std::filesystem::path parent = std::filesystem::path(hostPackPath).parent_path();
    // A bare file name has no parent, and creating an empty path would report an error. ec then
    // stays clear, so the test below depends on the write alone.
    if (!parent.empty()) std::filesystem::create_directories(parent, ec);
    if (ec || !packbuild::WriteHostFile(hostPackPath, pack.bytes)) {
        error = "cannot write " + hostPackPath;
        return false;
    }
    return true;
}

}  // namespace tkasm
