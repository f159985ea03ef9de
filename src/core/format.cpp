/*
 * Expands printf-style formats over typed arguments into a fixed-size buffer. FormatBounded walks
 * the format once, rebuilds a conversion as a small pattern with bounded width and precision, lets
 * snprintf render it into a local array and hands the piece to a Sink, which stops at the buffer's
 * capacity. When text had to be cut, the Sink uses CharBoundaryBefore to drop a trailing half
 * character before it writes the NUL. FormatToString runs the same path over a temporary buffer.
 */
#include "core/format.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "platform/lead_byte.h"

namespace core {

// Walks from the start because a byte can only be told apart as lead or trail by what precedes it.
// Two double-byte characters with length 3 step from 0 to 2, and 2 + 2 passes 3, so the result is
// 2. A NUL does not stop the walk, so all `length` bytes must be readable.
size_t CharBoundaryBefore(const char* text, size_t length) {
    size_t i = 0;
    while (i < length) {
        size_t step = plat::IsEngineLeadByte(static_cast<uint8_t>(text[i])) ? 2 : 1;
        if (i + step > length) return i;
        i += step;
    }
    return length;
}

namespace {

// While mCap is not 0, mLen stays at or below mCap - 1, which keeps one byte for the NUL that
// Finish writes.
class Sink {
public:
    Sink(char* out, size_t capacity) : mOut(out), mCap(capacity) {}
    void Put(const char* s, size_t n) {
        if (mCap == 0) return;
        // Cannot wrap, since mCap is at least 1 here. With capacity 8 and 5 bytes held, room is 2,
        // so a Put of 4 copies 2 and marks the sink full.
        size_t room = mCap - 1 - mLen;
        if (n > room) {
            n = room;
            mFull = true;
        }
        for (size_t i = 0; i < n; ++i) mOut[mLen + i] = s[i];
        mLen += n;
    }
    size_t Finish() {
        if (mCap == 0) return 0;
        // Text that fills the buffer exactly was not cut and keeps its length; mFull is set only
        // when bytes were dropped.
        if (mFull) mLen = CharBoundaryBefore(mOut, mLen);
        mOut[mLen] = '\0';
        return mLen;
    }
    bool Full() const { return mFull; }

private:
    char* mOut;
    size_t mCap;
    size_t mLen = 0;
    bool mFull = false;
};

bool IsFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Widths and precisions are capped where they are read, written digits and
// '*' arguments alike: an error text comes from a game file, and a width of
// two billion would make the formatter pad for seconds.
constexpr long long kMaxFieldWidth = 4096;

// The cap is applied after each digit, so the product stays near 40969 at most and cannot
// overflow, however many digits follow. "99999" runs 9, 99, 999, 4096, 4096, and all five digits
// are consumed. Without a digit the result is 0, which makes "%.f" a precision of 0.
long long ReadBoundedDigits(std::string_view format, size_t& i) {
    long long value = 0;
    while (i < format.size() && format[i] >= '0' && format[i] <= '9') {
        value = std::min(value * 10 + (format[i] - '0'), kMaxFieldWidth);
        ++i;
    }
    return value;
}

}  // namespace

size_t FormatBounded(char* out, size_t capacity, std::string_view format, std::span<const FormatArg> args) {
    Sink sink(out, capacity);
    size_t next = 0;
    size_t i = 0;
    const size_t n = format.size();
    while (i < n && !sink.Full()) {
        char c = format[i];
        if (c == '\0') break;
        if (c != '%') {
            // Literal text is copied byte by byte: '%' is never a CP932 trail
            // byte, and the engine's wider lead-byte set (half-width katakana)
            // must not hide a conversion that follows such a character.
            size_t run = i;
            while (run < n && format[run] != '%' && format[run] != '\0') ++run;
            sink.Put(format.data() + i, run - i);
            i = run;
            continue;
        }
        size_t start = i++;
        if (i < n && format[i] == '%') {
            sink.Put("%", 1);
            ++i;
            continue;
        }
        std::string pattern = "%";
        while (i < n && IsFlag(format[i])) pattern += format[i++];
        // A '*' is only noted here. Its argument is read once the conversion letter is known and
        // the argument count checked, so a refused conversion uses up no arguments.
        bool widthArg = false, precisionArg = false;
        if (i < n && format[i] == '*') {
            widthArg = true;
            ++i;
        } else if (i < n && format[i] >= '0' && format[i] <= '9') {
            pattern += std::to_string(ReadBoundedDigits(format, i));
        }
        bool hasPrecision = false;
        std::string precision;
        if (i < n && format[i] == '.') {
            hasPrecision = true;
            ++i;
            if (i < n && format[i] == '*') {
                precisionArg = true;
                ++i;
            } else {
                precision = std::to_string(ReadBoundedDigits(format, i));
            }
        }
        // Length modifiers carry no meaning here: arguments know their size.
        while (i < n) {
            if (format[i] == 'h' || format[i] == 'l' || format[i] == 'L' || format[i] == 'q' || format[i] == 'j' ||
                format[i] == 'z' || format[i] == 't') {
                ++i;
            } else if (format.substr(i, 3) == "I64" || format.substr(i, 3) == "I32") {
                i += 3;
            } else {
                break;
            }
        }
        // The format ended inside a conversion, so the unfinished text is shown from its '%'
        // onward.
        if (i >= n) {
            sink.Put(format.data() + start, n - start);
            break;
        }
        if (format[i] == '\0') {
            sink.Put(format.data() + start, i - start);
            break;
        }
        char conv = format[i++];
        // "%*.*f" needs three arguments: width, precision and value.
        size_t needed = (widthArg ? 1 : 0) + (precisionArg ? 1 : 0) + 1;
        bool known = std::string_view("diucsxXofFeEgGpaA").find(conv) != std::string_view::npos;
        if (!known || next + needed > args.size()) {
            // Unknown conversion or no argument left: print it as written.
            sink.Put(format.data() + start, i - start);
            continue;
        }
        auto asInt = [](const FormatArg& a) -> long long {
            switch (a.kind) {
                case FormatArg::Kind::Int: return static_cast<long long>(a.i);
                case FormatArg::Kind::UInt: return static_cast<long long>(a.u);
                case FormatArg::Kind::Real: return static_cast<long long>(a.d);
                default: return 0;
            }
        };
        if (widthArg) {
            // Arguments are taken in printf order: width, precision, value. A negative width such
            // as -8 gives "%-8", where the minus sign acts as the left-align flag.
            long long w = asInt(args[next++]);
            w = std::clamp(w, -kMaxFieldWidth, kMaxFieldWidth);
            pattern += std::to_string(w);
        }
        if (hasPrecision) {
            pattern += '.';
            if (precisionArg) {
                long long p = asInt(args[next++]);
                p = std::clamp(p, 0LL, kMaxFieldWidth);
                pattern += std::to_string(p);
            } else {
                pattern += precision;
            }
        }
        const FormatArg& a = args[next++];
        // Large enough for the longest number: the largest double under "%.4096f" takes a sign,
        // 309 digits, a point and 4096 decimals, 4407 characters in all.
        char piece[4200 + 350];
        int len = 0;
        switch (conv) {
            case 'd': case 'i': {
                long long v = a.kind == FormatArg::Kind::Text ? 0 : asInt(a);
                // The "ll" modifier must match the long long passed here; the modifiers in the
                // format were skipped above.
                len = std::snprintf(piece, sizeof piece, (pattern + "lld").c_str(), v);
                break;
            }
            case 'u': case 'x': case 'X': case 'o': {
                unsigned long long v = a.kind == FormatArg::Kind::Text ? 0ull : static_cast<unsigned long long>(asInt(a));
                if (a.kind == FormatArg::Kind::Int) {
                    // A 32-bit signed argument prints as the 32-bit pattern, as on the original host.
                    if (a.i >= INT32_MIN && a.i <= INT32_MAX) v = static_cast<uint32_t>(a.i);
                }
                len = std::snprintf(piece, sizeof piece, (pattern + "ll" + conv).c_str(), v);
                break;
            }
            case 'c': {
                int v = static_cast<unsigned char>(asInt(a));
                len = std::snprintf(piece, sizeof piece, (pattern + "c").c_str(), v);
                break;
            }
            case 's': {
                const char* s = a.kind == FormatArg::Kind::Text && a.s ? a.s : "(null)";
                // Long texts are copied directly; snprintf only pads short ones.
                std::string_view text(s);
                // Without flags, width or precision the text bypasses `piece`, so its size does
                // not limit the text.
                if (pattern == "%" ) {
                    sink.Put(text.data(), text.size());
                    continue;
                }
                len = std::snprintf(piece, sizeof piece, (pattern + "s").c_str(), s);
                break;
            }
            case 'p': {
                len = std::snprintf(piece, sizeof piece, "%p", a.kind == FormatArg::Kind::Pointer ? a.p : nullptr);
                break;
            }
            default: {
                double v = a.kind == FormatArg::Kind::Real ? a.d : static_cast<double>(asInt(a));
                len = std::snprintf(piece, sizeof piece, (pattern + conv).c_str(), v);
                break;
            }
        }
        // snprintf returns the length it wanted to write, which can exceed `piece` for a long text
        // with a width; the clamp keeps the read inside the array. An error or empty result adds
        // nothing.
        if (len > 0) sink.Put(piece, std::min(static_cast<size_t>(len), sizeof piece - 1));
    }
    return sink.Finish();
}

// `capacity` counts the NUL, so the string holds at most capacity - 1 bytes.
std::string FormatToString(std::string_view format, std::span<const FormatArg> args, size_t capacity) {
    std::vector<char> buffer(capacity);
    size_t len = FormatBounded(buffer.data(), buffer.size(), format, args);
    return std::string(buffer.data(), len);
}

}  // namespace core
