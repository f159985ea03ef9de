// CP932 <-> UTF-8 through iconv.
#include "platform/text.h"

#include <iconv.h>

#include <cerrno>
#include <mutex>

namespace plat {

namespace {

// iconv descriptors are not thread-safe; one per direction behind a lock.
struct Converter {
    std::mutex lock;
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    Converter(const char* to, const char* from) { cd = iconv_open(to, from); }
};

// Bytes to skip at an unconvertible sequence: a whole UTF-8 character when
// the source is UTF-8, so one bad character gives one replacement.
size_t BadSequenceLength(const char* p, size_t left, bool utf8Source) {
    if (!utf8Source) return 1;
    size_t n = 1;
    while (n < left && n < 4 && (static_cast<unsigned char>(p[n]) & 0xC0) == 0x80) ++n;
    return n;
}

bool Convert(Converter& conv, std::string_view in, std::string& out, char replacement, bool utf8Source) {
    out.clear();
    if (conv.cd == reinterpret_cast<iconv_t>(-1)) {
        out.assign(in);
        return false;
    }
    std::lock_guard<std::mutex> guard(conv.lock);
    iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
    bool clean = true;
    char* src = const_cast<char*>(in.data());
    size_t srcLeft = in.size();
    char buffer[1024];
    while (srcLeft > 0) {
        char* dst = buffer;
        size_t dstLeft = sizeof buffer;
        size_t rc = iconv(conv.cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        if (rc == static_cast<size_t>(-1)) {
            if (errno == E2BIG) continue;
            // Invalid or incomplete sequence: replace it and go on.
            clean = false;
            out.push_back(replacement);
            size_t skip = BadSequenceLength(src, srcLeft, utf8Source);
            src += skip;
            srcLeft -= skip;
            iconv(conv.cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
    char* dst = buffer;
    size_t dstLeft = sizeof buffer;
    iconv(conv.cd, nullptr, nullptr, &dst, &dstLeft);
    out.append(buffer, static_cast<size_t>(dst - buffer));
    return clean;
}

Converter& ToUtf8() {
    static Converter conv("UTF-8", "CP932");
    return conv;
}
Converter& ToCp932() {
    static Converter conv("CP932", "UTF-8");
    return conv;
}

}  // namespace

bool Cp932ToUtf8(std::string_view cp932, std::string& out) { return Convert(ToUtf8(), cp932, out, '?', false); }
bool Utf8ToCp932(std::string_view utf8, std::string& out) { return Convert(ToCp932(), utf8, out, '?', true); }

std::string Cp932ToUtf8(std::string_view cp932) {
    std::string out;
    Cp932ToUtf8(cp932, out);
    return out;
}
std::string Utf8ToCp932(std::string_view utf8) {
    std::string out;
    Utf8ToCp932(utf8, out);
    return out;
}

}  // namespace plat
