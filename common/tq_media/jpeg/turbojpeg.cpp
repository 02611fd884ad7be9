#include "tq_media/jpeg/turbojpeg.h"

#include "tq_core/util/tqrect.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gifdecode.h"
#include "tq_graphics/opengl/render_object.h"

#include <csetjmp>
#include <cstdio> // jpeglib.h needs FILE
#include <cstring>
#include <new>

#include <jerror.h>
#include <jpeglib.h>

namespace {

struct ErrorManager {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// Everything one decode allocates. libjpeg leaves the decoding frame by a
// long jump on any error, so what must be freed lives here and is freed by
// the caller whichever way the decode ended.
struct Job {
    jpeg_decompress_struct cinfo{};
    ErrorManager error{};
    bool created = false;
    CRGBBuf* rgb = nullptr;
};

// The library formats its message for the trace of the failed decode.
void OnOutputMessage(j_common_ptr cinfo)
{
    char text[JMSG_LENGTH_MAX];
    (*cinfo->err->format_message)(cinfo, text);
    DebugTrace("JPEG: %s\n", text);
}

[[noreturn]] void OnErrorExit(j_common_ptr cinfo)
{
    (*cinfo->err->output_message)(cinfo);
    longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings are corrupt-data notices the library decodes past. Data that
// ends before the picture does is one of them (the rest would come out
// grey): that picture is incomplete and ends the decode as an error.
void OnEmitMessage(j_common_ptr cinfo, int level)
{
    if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF)
        (*cinfo->err->error_exit)(cinfo);
}

// Creates the decompressor over the bytes and reads the header. Call only
// from a frame that has set the jump.
void Start(Job* job, const uint8_t* data, size_t length)
{
    j_decompress_ptr cinfo = &job->cinfo;
    jpeg_create_decompress(cinfo);
    job->created = true;
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(length));
    jpeg_read_header(cinfo, TRUE);
    cinfo->dct_method = JDCT_IFAST;
}

void InitErrors(Job* job)
{
    job->cinfo.err = jpeg_std_error(&job->error.mgr);
    job->error.mgr.error_exit = OnErrorExit;
    job->error.mgr.output_message = OnOutputMessage;
    job->error.mgr.emit_message = OnEmitMessage;
}

void Finish(Job* job)
{
    if (job->created)
        jpeg_destroy_decompress(&job->cinfo);
    job->created = false;
}

// Colour spaces the decoders show; CMYK and YCCK are refused.
bool SizeAndColourOk(const jpeg_decompress_struct& cinfo)
{
    const int width = static_cast<int>(cinfo.image_width);
    const int height = static_cast<int>(cinfo.image_height);
    if (width < 1 || width > kMaxDibSide || height < 1 || height > kMaxDibSide) {
        DebugTraceError("JPEG: %d x %d outside 1..%d\n", width, height, kMaxDibSide);
        return false;
    }
    switch (cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
    case JCS_YCbCr:
    case JCS_RGB:
        return true;
    default:
        DebugTraceError("JPEG: colour space %d with %d components refused\n", static_cast<int>(cinfo.jpeg_color_space),
                        cinfo.num_components);
        return false;
    }
}

// RGB decode. No object with a destructor may live in this frame.
bool RunRGB(Job* job, const uint8_t* data, size_t length, int targetWidth, int targetHeight)
{
    if (setjmp(job->error.jump))
        return false;
    Start(job, data, length);
    j_decompress_ptr cinfo = &job->cinfo;
    if (!SizeAndColourOk(*cinfo))
        return false;
    const bool grey = cinfo->jpeg_color_space == JCS_GRAYSCALE;
    cinfo->out_color_space = grey ? JCS_GRAYSCALE : JCS_RGB;
    cinfo->scale_num = 1;
    cinfo->scale_denom = static_cast<unsigned int>(CTurboJPEGDecoder::ChooseScale(
        static_cast<int>(cinfo->image_width), static_cast<int>(cinfo->image_height), targetWidth, targetHeight));
    jpeg_start_decompress(cinfo);
    const int width = static_cast<int>(cinfo->output_width);
    const int height = static_cast<int>(cinfo->output_height);
    if (width <= 0 || height <= 0) {
        ReportAssert("turbojpeg", 304, 1);
        return false;
    }
    job->rgb = new (std::nothrow) CRGBBuf(width, height, cinfo->output_components);
    if (job->rgb == nullptr || job->rgb->GetPixels() == nullptr)
        return false;
    std::memset(job->rgb->GetPixels(), 255,
                static_cast<size_t>(job->rgb->GetStride()) * static_cast<size_t>(height) *
                    static_cast<size_t>(cinfo->output_components));
    // Two rows a call.
    while (cinfo->output_scanline < cinfo->output_height) {
        const int y = static_cast<int>(cinfo->output_scanline);
        JSAMPROW rows[2] = {job->rgb->GetPixelPtr(0, y), job->rgb->GetPixelPtr(0, y + 1 < height ? y + 1 : y)};
        if (jpeg_read_scanlines(cinfo, rows, y + 1 < height ? 2 : 1) == 0)
            return false;
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

// Whether the raw planes of the picture are the 4:2:0 planes of the frame:
// Y sampled 2 x 2, both chroma 1 x 1, and rows of whole 16-pixel blocks (the
// library writes whole blocks, so a narrower row would spill into the next).
bool RawPlanesFit(const jpeg_decompress_struct& cinfo)
{
    if (cinfo.jpeg_color_space != JCS_YCbCr || cinfo.num_components != 3 || cinfo.image_width % 16 != 0)
        return false;
    const jpeg_component_info* c = cinfo.comp_info;
    return c[0].h_samp_factor == 2 && c[0].v_samp_factor == 2 && c[1].h_samp_factor == 1 && c[1].v_samp_factor == 1 &&
           c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
}

// Full-range (JFIF) RGB to YCbCr, in 16-bit fixed point.
inline void RGBToYCbCr(const uint8_t* rgb, uint8_t* ycc)
{
    const int r = rgb[0];
    const int g = rgb[1];
    const int b = rgb[2];
    ycc[0] = static_cast<uint8_t>((19595 * r + 38470 * g + 7471 * b + 32768) >> 16);
    ycc[1] = static_cast<uint8_t>((-11059 * r - 21709 * g + 32768 * b + (128 << 16) + 32768) >> 16);
    ycc[2] = static_cast<uint8_t>((32768 * r - 27439 * g - 5329 * b + (128 << 16) + 32768) >> 16);
}

// Two full-resolution rows (components samples a pixel: 1 grey, 3 YCbCr)
// into one 4:2:0 row pair: Y copied, each chroma sample the rounded mean of
// its 2 x 2 block (the last column or row stands in for a missing one).
void ReduceRowPair(const uint8_t* row0, const uint8_t* row1, int width, int components, uint8_t* y0, uint8_t* y1,
                   uint8_t* u, uint8_t* v)
{
    if (components == 1) {
        std::memcpy(y0, row0, static_cast<size_t>(width));
        std::memcpy(y1, row1, static_cast<size_t>(width));
        std::memset(u, 128, static_cast<size_t>(YUVChromaWidth(width)));
        std::memset(v, 128, static_cast<size_t>(YUVChromaWidth(width)));
        return;
    }
    for (int x = 0; x < width; ++x) {
        y0[x] = row0[3 * x];
        y1[x] = row1[3 * x];
    }
    for (int cx = 0; cx < YUVChromaWidth(width); ++cx) {
        const int a = 3 * (2 * cx);
        const int b = 2 * cx + 1 < width ? a + 3 : a;
        u[cx] = static_cast<uint8_t>((row0[a + 1] + row0[b + 1] + row1[a + 1] + row1[b + 1] + 2) >> 2);
        v[cx] = static_cast<uint8_t>((row0[a + 2] + row0[b + 2] + row1[a + 2] + row1[b + 2] + 2) >> 2);
    }
}

// YUV decode into buffer (allocated here for the padded size). No object
// with a destructor may live in this frame.
bool RunYUV(Job* job, const uint8_t* data, size_t length, CYUVBuffer* buffer, std::vector<uint8_t>* band)
{
    if (setjmp(job->error.jump))
        return false;
    Start(job, data, length);
    j_decompress_ptr cinfo = &job->cinfo;
    if (!SizeAndColourOk(*cinfo))
        return false;
    const int width = static_cast<int>(cinfo->image_width);
    const int height = static_cast<int>(cinfo->image_height);
    const int padded = (height + 15) & ~15;
    if (!buffer->Allocate(width, padded))
        return false;
    YUVFrame& frame = buffer->Frame();
    frame.cropLeft = frame.cropRight = frame.cropTop = 0;
    frame.cropBottom = padded - height;
    // JFIF (and RTP's Motion JPEG, which rebuilds a JFIF picture) is
    // BT.601 in full range whatever the picture's size.
    frame.matrix = kYUVMatrixBT601;
    frame.range = kYUVRangeFull;
    uint8_t* yPlane = buffer->Y();
    uint8_t* uPlane = buffer->U();
    uint8_t* vPlane = buffer->V();
    const size_t yStride = static_cast<size_t>(frame.yStride);
    const size_t cStride = static_cast<size_t>(frame.uStride);

    if (RawPlanesFit(*cinfo)) {
        cinfo->out_color_space = JCS_YCbCr;
        cinfo->raw_data_out = TRUE;
        cinfo->do_fancy_upsampling = FALSE;
        cinfo->do_block_smoothing = FALSE;
        jpeg_start_decompress(cinfo);
        // One band of 16 luma and 8 chroma rows a call; the padded height
        // is a whole number of bands and the planes hold it.
        while (cinfo->output_scanline < cinfo->output_height) {
            const size_t b = cinfo->output_scanline;
            JSAMPROW yRows[16];
            JSAMPROW uRows[8];
            JSAMPROW vRows[8];
            for (size_t i = 0; i < 16; ++i)
                yRows[i] = yPlane + yStride * (b + i);
            for (size_t i = 0; i < 8; ++i) {
                uRows[i] = uPlane + cStride * (b / 2 + i);
                vRows[i] = vPlane + cStride * (b / 2 + i);
            }
            JSAMPARRAY planes[3] = {yRows, uRows, vRows};
            if (jpeg_read_raw_data(cinfo, planes, 16) == 0)
                return false;
        }
    } else {
        const bool grey = cinfo->jpeg_color_space == JCS_GRAYSCALE;
        const bool rgb = cinfo->jpeg_color_space == JCS_RGB;
        cinfo->out_color_space = grey ? JCS_GRAYSCALE : rgb ? JCS_RGB : JCS_YCbCr;
        // Chroma upsampled by repetition: the 2 x 2 means below then give
        // the stored samples back where the picture is 4:2:0 already.
        cinfo->do_fancy_upsampling = FALSE;
        jpeg_start_decompress(cinfo);
        const int components = grey ? 1 : 3;
        const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(components);
        band->resize(2 * rowBytes);
        uint8_t* row0 = band->data();
        uint8_t* row1 = row0 + rowBytes;
        for (int y = 0; y < height; y += 2) {
            JSAMPROW rows[2] = {row0, row1};
            const JDIMENSION want = y + 1 < height ? 2 : 1;
            JDIMENSION got = 0;
            while (got < want) {
                const JDIMENSION n = jpeg_read_scanlines(cinfo, rows + got, want - got);
                if (n == 0)
                    return false;
                got += n;
            }
            if (want == 1)
                std::memcpy(row1, row0, rowBytes);
            if (rgb) {
                for (int x = 0; x < 2 * width; ++x)
                    RGBToYCbCr(row0 + 3 * x, row0 + 3 * x); // both rows: row1 follows row0
            }
            ReduceRowPair(row0, row1, width, components, yPlane + yStride * static_cast<size_t>(y),
                          yPlane + yStride * static_cast<size_t>(y + 1), uPlane + cStride * static_cast<size_t>(y / 2),
                          vPlane + cStride * static_cast<size_t>(y / 2));
        }
        // The padding rows below the picture: black, neutral chroma.
        const int firstPadRow = (height + 1) & ~1;
        std::memset(yPlane + yStride * static_cast<size_t>(firstPadRow), 0,
                    yStride * static_cast<size_t>(padded - firstPadRow));
        std::memset(uPlane + cStride * static_cast<size_t>(firstPadRow / 2), 128,
                    cStride * static_cast<size_t>((padded - firstPadRow) / 2));
        std::memset(vPlane + cStride * static_cast<size_t>(firstPadRow / 2), 128,
                    cStride * static_cast<size_t>((padded - firstPadRow) / 2));
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

} // namespace

CTurboJPEGDecoder::CTurboJPEGDecoder(int yuvMode) : m_yuvMode(yuvMode)
{
    m_mode = yuvMode != 0 ? kDecoderModeYUV : kDecoderModeRGB;
}

CTurboJPEGDecoder::~CTurboJPEGDecoder() = default;

int CTurboJPEGDecoder::ChooseScale(int width, int height, int targetWidth, int targetHeight)
{
    if (targetWidth <= 0 || targetHeight <= 0 || width <= 0 || height <= 0)
        return 1;
    const int64_t fitted = CTQRect(0, 0, targetWidth, targetHeight).FitAspect(width, height).dx;
    if (fitted * 4 < width)
        return 4;
    if (fitted * 2 < width)
        return 2;
    return 1;
}

CRGBBuf* CTurboJPEGDecoder::DecodePacket(const uint8_t* data, size_t length, int targetWidth, int targetHeight)
{
    if (data == nullptr || length == 0)
        return nullptr;
    Job job;
    InitErrors(&job);
    const bool ok = RunRGB(&job, data, length, targetWidth, targetHeight);
    const int code = job.error.mgr.msg_code;
    Finish(&job);
    if (!ok) {
        DebugTraceError("ERROR in JPEG Decoder: turbojpeg DecodePacket %d\n", code);
        delete job.rgb;
        return nullptr;
    }
    return job.rgb;
}

int CTurboJPEGDecoder::Decode(const uint8_t* data, size_t length, YUVFrame* frame, int flag, CRenderObjectOwner* owner,
                              int source)
{
    return DecodeYUV(data, length, frame, flag, owner, source);
}

int CTurboJPEGDecoder::DecodeYUV(const uint8_t* data, size_t length, YUVFrame* frame, int flag,
                                 CRenderObjectOwner* owner, int source)
{
    if (data == nullptr || length == 0 || frame == nullptr)
        return kDecodeNone;
    if (!m_yuvBuffer) {
        m_yuvBuffer.reset(new (std::nothrow) CYUVBuffer);
        if (!m_yuvBuffer)
            return kDecodeNone;
    }
    Job job;
    InitErrors(&job);
    const bool ok = RunYUV(&job, data, length, m_yuvBuffer.get(), &m_rows);
    const int code = job.error.mgr.msg_code;
    Finish(&job);
    if (!ok) {
        DebugTraceError("ERROR in JPEG Decoder: turbojpeg DecodePacket %d\n", code);
        return kDecodeNone;
    }
    *frame = m_yuvBuffer->Frame();
    // The owner's render object is replaced only once a picture is there
    // for it, so a failed decode leaves the previous picture on screen.
    if (owner != nullptr) {
        CRenderObject* object = owner->GetRenderObject();
        if (object != nullptr && object->IsSize(frame->width, frame->height) == 0) {
            owner->ReleaseRenderObject(object);
            object = nullptr;
        }
        if (object == nullptr)
            object = owner->AllocRenderObjectYUV();
        if (m_sink != nullptr)
            m_sink->OnFrame(frame);
        else if (object != nullptr)
            object->SetFrame(frame);
    }
    return kDecodeWritten;
}
