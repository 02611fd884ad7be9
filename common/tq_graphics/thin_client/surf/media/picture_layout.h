// Pictures that libavcodec decodes, described for the YUV render object:
// the colour description every picture carries (matrix and range, as the
// stream signals them), and the picture's planes in the layout the GL path
// takes.
//
// Threads: none of its own; a converter belongs to its decoder's thread.
#pragma once

#include "tq_graphics/thin_client/opengl/yuv.h"

struct AVFrame;

// The picture's matrix and range into the record (kYUVMatrixUnknown and
// kYUVRangeUnknown for what it does not signal; the "J" formats of
// libavcodec's Motion JPEG decoder are full range).
void DescribePictureColour(const AVFrame* picture, YUVFrame* frame);
