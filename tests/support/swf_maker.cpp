#include "support/swf_maker.h"

#include <lzma.h>
#include <zlib.h>

namespace support {

namespace {

void Put32(Bytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

Bytes MakeSwf(SwfForm form, uint16_t rate88, uint16_t frameCount, uint8_t rectBits) {
    // The body: the rectangle (5 bits of field size, four fields of
    // ones), the rate, the count and an end tag.
    const size_t bits = 5 + 4 * static_cast<size_t>(rectBits);
    Bytes body((bits + 7) / 8, 0);
    for (size_t b = 0; b < bits; ++b) {
        const bool one = b < 5 ? ((rectBits >> (4 - b)) & 1) != 0 : true;
        if (one) body[b / 8] |= static_cast<uint8_t>(0x80 >> (b % 8));
    }
    body.push_back(static_cast<uint8_t>(rate88));
    body.push_back(static_cast<uint8_t>(rate88 >> 8));
    body.push_back(static_cast<uint8_t>(frameCount));
    body.push_back(static_cast<uint8_t>(frameCount >> 8));
    body.push_back(0);
    body.push_back(0);
    Bytes out = {static_cast<uint8_t>(form == SwfForm::Plain ? 'F' : form == SwfForm::Zlib ? 'C' : 'Z'), 'W', 'S',
                 form == SwfForm::Lzma ? uint8_t{13} : uint8_t{10}};
    Put32(out, static_cast<uint32_t>(8 + body.size()));
    if (form == SwfForm::Plain) {
        out.insert(out.end(), body.begin(), body.end());
    } else if (form == SwfForm::Zlib) {
        uLongf size = compressBound(static_cast<uLong>(body.size()));
        Bytes packed(size);
        compress(packed.data(), &size, body.data(), static_cast<uLong>(body.size()));
        out.insert(out.end(), packed.begin(), packed.begin() + static_cast<long>(size));
    } else {
        // The LZMA "alone" form is 5 property bytes, an 8-byte size and the
        // data; the file keeps the properties and the data, with the data's
        // length in front.
        lzma_options_lzma options;
        lzma_lzma_preset(&options, 6);
        lzma_stream s = LZMA_STREAM_INIT;
        if (lzma_alone_encoder(&s, &options) != LZMA_OK) return {};
        Bytes packed(body.size() + 256);
        s.next_in = body.data();
        s.avail_in = body.size();
        s.next_out = packed.data();
        s.avail_out = packed.size();
        while (lzma_code(&s, LZMA_FINISH) == LZMA_OK) {
        }
        packed.resize(packed.size() - s.avail_out);
        lzma_end(&s);
        Put32(out, static_cast<uint32_t>(packed.size() - 13));
        out.insert(out.end(), packed.begin(), packed.begin() + 5);
        out.insert(out.end(), packed.begin() + 13, packed.end());
    }
    return out;
}

}  // namespace support
