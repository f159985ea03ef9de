#include "platform/codecs/jpeg_codec.h"

#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cstdlib>
#include <new>

// The library reports fatal errors through error_exit, which here long-jumps
// back to the jump point of the wrapper call in progress. Those calls keep
// only trivially destructible objects in scope.

namespace plat {

struct JpegErrorManager {
    jpeg_error_mgr pub;
    jmp_buf jump;
};

struct JpegReader {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    jpeg_source_mgr src;
    const uint8_t* data;
    size_t size;
    bool created;
    bool started;
    bool handedOver;  // the file went to the library once
    JSAMPARRAY row;
};

namespace {

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    JpegErrorManager* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
    longjmp(err->jump, 1);
}
void JpegSilentMessage(j_common_ptr) {}

JpegReader* ReaderOf(j_decompress_ptr cinfo) { return reinterpret_cast<JpegReader*>(cinfo); }

void JpegMemInitSource(j_decompress_ptr cinfo) {
    // Nothing is handed over until the library asks.
    JpegReader* r = ReaderOf(cinfo);
    r->handedOver = false;
    cinfo->src->next_input_byte = r->data;
    cinfo->src->bytes_in_buffer = 0;
}

// The whole file on the first call; asking again means the data ended before
// the image did.
boolean JpegMemFillInput(j_decompress_ptr cinfo) {
    // The library asks through copies of the source's fields, so only a flag
    // tells whether the data was handed over already.
    JpegReader* r = ReaderOf(cinfo);
    if (r->size == 0 || r->handedOver) ERREXIT(cinfo, JERR_INPUT_EOF);
    r->handedOver = true;
    cinfo->src->next_input_byte = r->data;
    cinfo->src->bytes_in_buffer = r->size;
    return TRUE;
}

void JpegMemSkipInput(j_decompress_ptr cinfo, long count) {
    if (count <= 0) return;
    jpeg_source_mgr* src = cinfo->src;
    size_t n = static_cast<size_t>(count);
    // A skip beyond the data leaves the source empty; the next fill then
    // reports the end of the data.
    while (n > src->bytes_in_buffer) {
        n -= src->bytes_in_buffer;
        src->next_input_byte += src->bytes_in_buffer;
        src->bytes_in_buffer = 0;
        (void)src->fill_input_buffer(cinfo);
    }
    src->next_input_byte += n;
    src->bytes_in_buffer -= n;
}

void JpegMemTermSource(j_decompress_ptr) {}

void InitReaderSource(JpegReader* r) {
    r->src.init_source = JpegMemInitSource;
    r->src.fill_input_buffer = JpegMemFillInput;
    r->src.skip_input_data = JpegMemSkipInput;
    r->src.resync_to_restart = jpeg_resync_to_restart;
    r->src.term_source = JpegMemTermSource;
    r->src.next_input_byte = r->data;
    r->src.bytes_in_buffer = 0;
    r->cinfo.src = &r->src;
}

int HeaderSteps(JpegReader* r, int32_t maxSide, JpegImageInfo* info);

int OpenSteps(JpegReader* r, int32_t maxSide, JpegImageInfo* info) {
    if (setjmp(r->err.jump)) return kJpegRejected;
    jpeg_create_decompress(&r->cinfo);
    r->created = true;
    InitReaderSource(r);
    return HeaderSteps(r, maxSide, info);
}

int HeaderSteps(JpegReader* r, int32_t maxSide, JpegImageInfo* info) {
    if (setjmp(r->err.jump)) return kJpegRejected;
    if (jpeg_read_header(&r->cinfo, TRUE) != JPEG_HEADER_OK) return kJpegRejected;
    // The size is known before anything the size of the image is allocated.
    jpeg_calc_output_dimensions(&r->cinfo);
    info->width = static_cast<int32_t>(r->cinfo.output_width);
    info->height = static_cast<int32_t>(r->cinfo.output_height);
    info->components = r->cinfo.out_color_components;
    if (r->cinfo.output_width > static_cast<JDIMENSION>(maxSide) ||
        r->cinfo.output_height > static_cast<JDIMENSION>(maxSide)) {
        return kJpegTooLarge;
    }
    if (!jpeg_start_decompress(&r->cinfo)) return kJpegRejected;
    r->started = true;
    info->width = static_cast<int32_t>(r->cinfo.output_width);
    info->height = static_cast<int32_t>(r->cinfo.output_height);
    info->components = r->cinfo.output_components;
    JDIMENSION samples = r->cinfo.output_width * static_cast<JDIMENSION>(r->cinfo.output_components) + 16;
    r->row = (*r->cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&r->cinfo), JPOOL_IMAGE, samples, 1);
    return kJpegOk;
}

}  // namespace

int JpegOpen(JpegReader** out, const uint8_t* data, size_t size, int32_t maxSide, JpegImageInfo* info) {
    *out = nullptr;
    *info = JpegImageInfo{0, 0, 0};
    JpegReader* r = static_cast<JpegReader*>(std::calloc(1, sizeof(JpegReader)));
    if (!r) return kJpegRejected;
    *out = r;
    r->data = data;
    r->size = data ? size : 0;
    r->cinfo.err = jpeg_std_error(&r->err.pub);
    r->err.pub.error_exit = JpegErrorExit;
    r->err.pub.output_message = JpegSilentMessage;
    if (maxSide < 0) maxSide = 0;
    return OpenSteps(r, maxSide, info);
}

JpegReader* JpegCreateReusable() {
    // volatile: the library's error exit returns here by longjmp.
    JpegReader* volatile r = static_cast<JpegReader*>(std::calloc(1, sizeof(JpegReader)));
    if (!r) return nullptr;
    r->cinfo.err = jpeg_std_error(&r->err.pub);
    r->err.pub.error_exit = JpegErrorExit;
    r->err.pub.output_message = JpegSilentMessage;
    if (setjmp(r->err.jump)) {
        JpegClose(r);
        return nullptr;
    }
    jpeg_create_decompress(&r->cinfo);
    r->created = true;
    InitReaderSource(r);
    return r;
}

int JpegRestart(JpegReader* r, const uint8_t* data, size_t size, int32_t maxSide, JpegImageInfo* info) {
    *info = JpegImageInfo{0, 0, 0};
    if (!r || !r->created) return kJpegRejected;
    // Whatever the last image left behind (an error half-way included) is
    // dropped, so one bad image never blocks the next.
    jpeg_abort_decompress(&r->cinfo);
    r->started = false;
    r->data = data;
    r->size = data ? size : 0;
    r->src.next_input_byte = r->data;
    r->src.bytes_in_buffer = 0;
    if (maxSide < 0) maxSide = 0;
    return HeaderSteps(r, maxSide, info);
}

const uint8_t* JpegReadRow(JpegReader* r) {
    if (!r || !r->started) return nullptr;
    if (setjmp(r->err.jump)) return nullptr;
    if (r->cinfo.output_scanline >= r->cinfo.output_height) return nullptr;
    if (jpeg_read_scanlines(&r->cinfo, r->row, 1) != 1) return nullptr;
    return r->row[0];
}

int JpegFinish(JpegReader* r) {
    if (!r || !r->started) return kJpegRejected;
    if (setjmp(r->err.jump)) return kJpegRejected;
    if (!jpeg_finish_decompress(&r->cinfo)) return kJpegRejected;
    r->started = false;
    return kJpegOk;
}

void JpegClose(JpegReader* r) {
    if (!r) return;
    if (r->created) jpeg_destroy_decompress(&r->cinfo);
    std::free(r);
}

}  // namespace plat

namespace plat {

namespace {

struct JpegWriter {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    unsigned char* buffer;  // the library's memory destination
    unsigned long size;
    JSAMPLE* row;           // width x 3 samples, malloc'ed
    bool created;
};

int CompressSteps(JpegWriter* w, const uint8_t* pixels, int32_t width, int32_t height, int quality) {
    if (setjmp(w->err.jump)) return kJpegRejected;
    jpeg_create_compress(&w->cinfo);
    w->created = true;
    jpeg_mem_dest(&w->cinfo, &w->buffer, &w->size);
    w->cinfo.image_width = static_cast<JDIMENSION>(width);
    w->cinfo.image_height = static_cast<JDIMENSION>(height);
    w->cinfo.input_components = 3;
    w->cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&w->cinfo);
    jpeg_set_quality(&w->cinfo, quality, TRUE);
    jpeg_start_compress(&w->cinfo, TRUE);
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = pixels + static_cast<size_t>(y) * static_cast<size_t>(width) * 4u;
        for (int32_t x = 0; x < width; ++x, in += 4) {
            w->row[x * 3 + 0] = in[2];
            w->row[x * 3 + 1] = in[1];
            w->row[x * 3 + 2] = in[0];
        }
        JSAMPROW rows[1] = {w->row};
        jpeg_write_scanlines(&w->cinfo, rows, 1);
    }
    jpeg_finish_compress(&w->cinfo);
    return kJpegOk;
}

}  // namespace

int JpegEncodeBgra(const uint8_t* pixels, int32_t width, int32_t height, int quality, std::vector<uint8_t>& out) {
    out.clear();
    if (!pixels || width <= 0 || height <= 0) return kJpegRejected;
    JpegWriter* w = static_cast<JpegWriter*>(std::calloc(1, sizeof(JpegWriter)));
    if (!w) return kJpegRejected;
    w->row = static_cast<JSAMPLE*>(std::malloc(static_cast<size_t>(width) * 3u));
    w->cinfo.err = jpeg_std_error(&w->err.pub);
    w->err.pub.error_exit = JpegErrorExit;
    w->err.pub.output_message = JpegSilentMessage;
    int result = w->row ? CompressSteps(w, pixels, width, height, quality) : kJpegRejected;
    if (result == kJpegOk) {
        try {
            out.assign(w->buffer, w->buffer + w->size);
        } catch (const std::bad_alloc&) {
            result = kJpegRejected;
        }
    }
    if (w->created) jpeg_destroy_compress(&w->cinfo);
    std::free(w->buffer);
    std::free(w->row);
    std::free(w);
    return result;
}

}  // namespace plat
