/*
 * Translates libavutil's colour tags into the renderer's own matrix and range values. Both fields
 * are written on every path, so a reused record keeps nothing from an earlier picture.
 */
#include "tq_graphics/thin_client/surf/media/picture_layout.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
}

void DescribePictureColour(const AVFrame* picture, YUVFrame* frame)
{
    switch (picture->colorspace) {
    // Both tags stand for the same BT.601 coefficients.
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
    // The pixel format is consulted only when the range tag is neither full nor limited: YUVJ420P
    // tagged AVCOL_RANGE_MPEG stays limited, while untagged it becomes full.
    default:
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
