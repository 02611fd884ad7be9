#include "tq_graphics/jpegdecode.h"

#include "tq_core/util/tqtrace.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/dibdc32.h"

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <new>

#include <jpeglib.h>
#include <jerror.h>

// Decoding straight into four-byte pixels needs the extended colour spaces.
#if !defined(JCS_ALPHA_EXTENSIONS)
#error "JPEG decoding needs libjpeg-turbo (JCS_EXT_RGBA)"
#endif

namespace {

struct JpegErrorManager {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// Everything one decode allocates. libjpeg leaves the decoding frame by a
// long jump on any error, so what must be freed lives here and is freed by
// the caller whichever way the decode ended.
struct JpegJob {
    jpeg_decompress_struct cinfo{};
    JpegErrorManager error{};
    bool created = false;
    CTQDibDC* dib = nullptr;
};

void OnJpegOutput(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    DebugTraceError("JPEG: %s\n", text);
}

[[noreturn]] void OnJpegErrorExit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings are corrupt-data notices that libjpeg decodes past. Data that
// ends before the image does is one of them (the library pads the rest with
// grey); that picture is incomplete, so it ends the decode as an error.
void OnJpegMessage(j_common_ptr cinfo, int level)
{
    if (level >= 0) {
        return; // trace messages
    }
    cinfo->err->num_warnings++;
    if (cinfo->err->msg_code == JWRN_JPEG_EOF) {
        (*cinfo->err->error_exit)(cinfo);
    }
    if (GetTraceLevel() >= 2) {
        char text[JMSG_LENGTH_MAX];
        (*cinfo->err->format_message)(cinfo, text);
        DebugTrace("JPEG warning: %s\n", text);
    }
}

// Runs the libjpeg calls. No object with a destructor may live in this frame.
bool RunJpeg(JpegJob* job, const uint8_t* data, size_t size)
{
    j_decompress_ptr cinfo = &job->cinfo;
    cinfo->err = jpeg_std_error(&job->error.mgr);
    job->error.mgr.error_exit = OnJpegErrorExit;
    job->error.mgr.output_message = OnJpegOutput;
    job->error.mgr.emit_message = OnJpegMessage;
    if (setjmp(job->error.jump)) {
        return false;
    }
    jpeg_create_decompress(cinfo);
    job->created = true;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);

    int width = static_cast<int>(cinfo->image_width);
    int height = static_cast<int>(cinfo->image_height);
    if (width < 1 || width > kMaxDibSide || height < 1 || height > kMaxDibSide) {
        DebugTraceError("JPEG: %d x %d outside 1..%d\n", width, height, kMaxDibSide);
        return false;
    }
    switch (cinfo->jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        break;
    default:
        DebugTraceError("JPEG: colour space %d with %d components refused\n", int(cinfo->jpeg_color_space),
                        cinfo->num_components);
        return false;
    }
    // Four bytes a pixel with alpha 255, written straight into the rows.
    cinfo->out_color_space = JCS_EXT_RGBA;

    job->dib = new (std::nothrow) CTQDibDC(width, height);
    if (job->dib == nullptr || !job->dib->IsValid()) {
        return false;
    }
    uint32_t* bits = job->dib->GetBits();
    int stride = job->dib->GetStride();
    for (int y = 0; y < height; y++) {
        uint32_t* row = bits + ptrdiff_t(y) * stride;
        for (int x = width; x < stride; x++) {
            row[x] = 0xFFFFFFFFu;
        }
    }

    jpeg_start_decompress(cinfo);
    if (int(cinfo->output_width) != width || int(cinfo->output_height) != height || cinfo->output_components != 4) {
        DebugTraceError("JPEG: output %u x %u x %d for %d x %d\n", unsigned(cinfo->output_width),
                        unsigned(cinfo->output_height), cinfo->output_components, width, height);
        return false;
    }
    // Two lines a call.
    while (cinfo->output_scanline < cinfo->output_height) {
        JDIMENSION y = cinfo->output_scanline;
        JSAMPROW rows[2];
        rows[0] = reinterpret_cast<JSAMPROW>(bits + ptrdiff_t(y) * stride);
        JDIMENSION lines = 1;
        if (y + 1 < cinfo->output_height) {
            rows[1] = reinterpret_cast<JSAMPROW>(bits + ptrdiff_t(y + 1) * stride);
            lines = 2;
        }
        if (jpeg_read_scanlines(cinfo, rows, lines) == 0) {
            DebugTraceError("JPEG: no line at %u of %d\n", unsigned(y), height);
            return false;
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

} // namespace

CTQDibDC* JPEGToDIB(const uint8_t* data, size_t size)
{
    if (data == nullptr || size == 0) {
        DebugTraceError("ERROR in JPEG Decoder: rtsp_jpeg.cpp\n");
        return nullptr;
    }
    JpegJob job;
    bool ok = RunJpeg(&job, data, size);
    if (job.created) {
        jpeg_destroy_decompress(&job.cinfo);
    }
    CTQDibDC* dib = job.dib;
    if (!ok) {
        DebugTraceError("ERROR in JPEG Decoder: rtsp_jpeg.cpp\n");
        delete dib;
        return nullptr;
    }
    return dib;
}

CDIBDC32* LoadJPEG(const uint8_t* data, size_t size)
{
    return NewStoredImage(JPEGToDIB(data, size));
}
