/*
 * Turns a decoded libav picture into a YUVFrame record with 8-bit 4:2:0 planes, optionally reduced
 * by a whole factor. Describe picks one of three ways: point at the decoder's own planes, sample
 * planar 8-bit pictures into m_planes, or let Convert run libswscale into the same buffer.
 * DescribePictureColour fills in matrix and range beforehand. A record owns no pixels, so it must
 * be used before the next Describe and before the picture is released.
 */
#include "tq_media/media/picture_layout.h"

#include "tq_core/util/tqtrace.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace {

// A described plane: first row, bytes per row, size.
struct Plane {
    const uint8_t* data;
    // Can be larger than width, as decoders pad their rows.
    int stride;
    int width;
    int height;
};

// Every stepX-th sample of every stepY-th row of src into a tight plane of
// width x height at dst (rows past the source repeat its last row, columns
// its last column: a chroma plane rounded up by the reduction).
void CopyDecimated(const Plane& src, int stepX, int stepY, uint8_t* dst, int width, int height)
{
    for (int row = 0; row < height; ++row) {
        // With 5 source rows and stepY 2, output rows 0, 1 and 2 read rows 0, 2 and 4; a fourth
        // would read row 4 again, not past the plane.
        const int srcRow = std::min(row * stepY, src.height - 1);
        const uint8_t* in = src.data + static_cast<ptrdiff_t>(srcRow) * src.stride;
        uint8_t* out = dst + static_cast<ptrdiff_t>(row) * width;
        if (stepX == 1) {
            std::memcpy(out, in, static_cast<size_t>(std::min(width, src.width)));
            continue;
        }
        for (int x = 0; x < width; ++x)
            out[x] = in[std::min(x * stepX, src.width - 1)];
    }
}

// 8-bit planar YCbCr (or grey) whose planes the point sampling reads.
bool IsPlanar8(const AVPixFmtDescriptor* desc)
{
    // Formats with any of these flags do not hold plain YCbCr bytes that can be picked one by one.
    constexpr uint64_t kOther = AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_HWACCEL |
                                AV_PIX_FMT_FLAG_BITSTREAM | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BE;
    if ((desc->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 || (desc->flags & kOther) != 0)
        return false;
    // Two components mean grey with alpha, which is refused. With four, the alpha plane is simply
    // not looked at.
    if (desc->nb_components != 1 && desc->nb_components < 3)
        return false;
    // NV12 fails here because U and V share a plane with a step of 2, and 10-bit formats fail on
    // the depth; both go through Convert.
    for (int i = 0; i < std::min<int>(desc->nb_components, 3); ++i) {
        // One sample a byte, each component in a plane of its own.
        if (desc->comp[i].depth != 8 || desc->comp[i].step != 1 || desc->comp[i].shift != 0 || desc->comp[i].plane != i)
            return false;
    }
    return true;
}

} // namespace

// Colour spaces not listed are recorded as unknown rather than guessed.
void DescribePictureColour(const AVFrame* picture, YUVFrame* frame)
{
    switch (picture->colorspace) {
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        frame->matrix = kYUVMatrixBT601;
        break;
    case AVCOL_SPC_BT709:
        frame->matrix = kYUVMatrixBT709;
        break;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
        frame->matrix = kYUVMatrixBT2020;
        break;
    case AVCOL_SPC_SMPTE240M:
        frame->matrix = kYUVMatrixSMPTE240M;
        break;
    case AVCOL_SPC_FCC:
        frame->matrix = kYUVMatrixFCC;
        break;
    default:
        frame->matrix = kYUVMatrixUnknown;
        break;
    }
    switch (picture->color_range) {
    case AVCOL_RANGE_JPEG:
        frame->range = kYUVRangeFull;
        break;
    case AVCOL_RANGE_MPEG:
        frame->range = kYUVRangeLimited;
        break;
    default:
        // Without a stated range the pixel format decides: the "J" formats are full range by
        // definition.
        switch (picture->format) {
        case AV_PIX_FMT_YUVJ420P:
        case AV_PIX_FMT_YUVJ422P:
        case AV_PIX_FMT_YUVJ444P:
        case AV_PIX_FMT_YUVJ440P:
        case AV_PIX_FMT_YUVJ411P:
            frame->range = kYUVRangeFull;
            break;
        default:
            frame->range = kYUVRangeUnknown;
            break;
        }
        break;
    }
}

CPictureConverter::~CPictureConverter()
{
    sws_freeContext(m_scaler);
}

// Returns false with the record untouched when the format or size is refused. The factor divides
// the size, so it must be at least 1: 1920x1080 with factor 4 gives 480x270.
bool CPictureConverter::Describe(const AVFrame* picture, int factor, YUVFrame* frame)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(picture->format));
    const int width = picture->width / factor;
    const int height = picture->height / factor;
    // Hardware formats carry surface handles instead of pixels in memory. A picture smaller than
    // the factor would come out with size 0.
    if (desc == nullptr || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL) != 0 || width <= 0 || height <= 0 ||
        picture->width > kYUVMaxStride || picture->height > kYUVMaxStride) {
        // Logged once per converter, a flag shared with Convert, so a stream of such pictures does
        // not fill the trace.
        if (!m_reported)
            DebugTraceError("picture: pixel format %d at %dx%d is not shown\n", picture->format, picture->width,
                            picture->height);
        m_reported = true;
        return false;
    }
    *frame = YUVFrame{};
    frame->width = width;
    frame->height = height;
    // Must come before Convert, which reads the range from the record to set up the scaler.
    DescribePictureColour(picture, frame);
    if (!IsPlanar8(desc))
        return Convert(picture, width, height, frame);

    const bool grey = desc->nb_components == 1;
    const bool is420 = !grey && desc->log2_chroma_w == 1 && desc->log2_chroma_h == 1;
    if (factor == 1 && is420) {
        // In place: the planes stay valid until the decoder's next call.
        frame->y = picture->data[0];
        frame->u = picture->data[1];
        frame->v = picture->data[2];
        frame->yStride = picture->linesize[0];
        frame->uStride = picture->linesize[1];
        frame->vStride = picture->linesize[2];
        return true;
    }
    const int chromaWidth = YUVChromaWidth(width);
    const int chromaHeight = YUVChromaHeight(height);
    const size_t yBytes = static_cast<size_t>(width) * height;
    const size_t cBytes = static_cast<size_t>(chromaWidth) * chromaHeight;
    // The resize may move the buffer, so plane pointers are taken after it and records from
    // earlier calls become invalid. A 1920x1080 picture with 960x540 chroma needs 2073600 + 2 x
    // 518400 = 3110400 bytes.
    m_planes.resize(yBytes + 2 * cBytes);
    uint8_t* y = m_planes.data();
    uint8_t* u = y + yBytes;
    uint8_t* v = u + cBytes;
    CopyDecimated({picture->data[0], picture->linesize[0], picture->width, picture->height}, factor, factor, y, width,
                  height);
    if (grey) {
        // 128 is neutral chroma in 8 bits. The v plane follows u directly, so one call fills both.
        std::memset(u, 128, 2 * cBytes);
    } else {
        // A chroma sample of the output covers 2 x factor picture samples;
        // one of the source covers 1 << log2_chroma of them.
        const int stepX = std::max((2 * factor) >> desc->log2_chroma_w, 1);
        // 4:2:2 with factor 1 gives stepX 2 >> 1 = 1 and stepY 2 >> 0 = 2: columns are kept and
        // every second row is taken. 4:2:0 with factor 2 gives 4 >> 1 = 2 both ways.
        const int stepY = std::max((2 * factor) >> desc->log2_chroma_h, 1);
        // Chroma planes round up, so a picture 5 wide with a shift of 1 has 3 chroma samples a
        // row.
        const int srcWidth = AV_CEIL_RSHIFT(picture->width, desc->log2_chroma_w);
        const int srcHeight = AV_CEIL_RSHIFT(picture->height, desc->log2_chroma_h);
        CopyDecimated({picture->data[1], picture->linesize[1], srcWidth, srcHeight}, stepX, stepY, u, chromaWidth,
                      chromaHeight);
        CopyDecimated({picture->data[2], picture->linesize[2], srcWidth, srcHeight}, stepX, stepY, v, chromaWidth,
                      chromaHeight);
    }
    frame->y = y;
    frame->u = u;
    frame->v = v;
    // The copies are tight, so each stride is its plane's width and not the decoder's linesize.
    frame->yStride = width;
    frame->uStride = chromaWidth;
    frame->vStride = chromaWidth;
    return true;
}

// Converts and reduces in one pass; width and height are the output size Describe worked out.
bool CPictureConverter::Convert(const AVFrame* picture, int width, int height, YUVFrame* frame)
{
    const AVPixelFormat format = static_cast<AVPixelFormat>(picture->format);
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(format);
    const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    // Keeps the cached context while sizes and formats stay the same; otherwise it frees the old
    // one and makes another.
    SwsContext* scaler = sws_getCachedContext(m_scaler, picture->width, picture->height, format, width, height,
                                              AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (scaler == nullptr) {
        // The old context is already freed at this point, so keeping the pointer would make the
        // destructor free it again. The range -1 matches neither 0 nor 1, so the next context gets
        // its colour details set.
        m_scaler = nullptr;
        m_scalerRange = -1;
        if (!m_reported)
            DebugTraceError("picture: no conversion from pixel format %d (%s)\n", picture->format, desc->name);
        m_reported = true;
        return false;
    }
    // YCbCr keeps its matrix and range (libswscale would otherwise bring
    // the full-range "J" formats to limited range, and the record would
    // describe them wrongly); RGB becomes BT.601 limited range.
    const int srcRange = rgb ? 1 : frame->range == kYUVRangeFull ? 1 : 0;
    // An unknown range is treated as limited on both sides, which leaves the values unscaled while
    // the record still says unknown.
    const int dstRange = rgb ? 0 : srcRange;
    if (scaler != m_scaler || srcRange != m_scalerRange) {
        const int* table = sws_getCoefficients(SWS_CS_ITU601);
        // The same table and range on both sides keep YCbCr values as they are. Brightness 0 and 1
        // << 16 (1.0 in 16.16 fixed point) for contrast and saturation change nothing.
        sws_setColorspaceDetails(scaler, table, srcRange, table, dstRange, 0, 1 << 16, 1 << 16);
        m_scalerRange = srcRange;
    }
    m_scaler = scaler;
    if (rgb) {
        // Replaces what DescribePictureColour read from the RGB source, since the record must
        // describe the converted planes.
        frame->matrix = kYUVMatrixBT601;
        frame->range = kYUVRangeLimited;
    }
    const int chromaWidth = YUVChromaWidth(width);
    const int chromaHeight = YUVChromaHeight(height);
    const size_t yBytes = static_cast<size_t>(width) * height;
    const size_t cBytes = static_cast<size_t>(chromaWidth) * chromaHeight;
    m_planes.resize(yBytes + 2 * cBytes);
    uint8_t* planes[4] = {m_planes.data(), m_planes.data() + yBytes, m_planes.data() + yBytes + cBytes, nullptr};
    int strides[4] = {width, chromaWidth, chromaWidth, 0};
    // sws_scale returns the number of rows written; anything but the full height counts as
    // failure.
    if (sws_scale(scaler, picture->data, picture->linesize, 0, picture->height, planes, strides) != height) {
        DebugTraceError("picture: conversion of a %dx%d %s picture failed\n", picture->width, picture->height,
                        desc->name);
        return false;
    }
    ++m_converted;
    // These planes lie in m_planes, so the picture may be released, but the next conversion
    // overwrites them.
    frame->y = planes[0];
    frame->u = planes[1];
    frame->v = planes[2];
    frame->yStride = width;
    frame->uStride = chromaWidth;
    frame->vStride = chromaWidth;
    return true;
}
