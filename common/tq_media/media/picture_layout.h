// Pictures that libavcodec decodes, described for the YUV render object:
// the colour description every picture carries (matrix and range, as the
// stream signals them), and the picture's planes in the layout the GL path
// takes.
//
// Threads: none of its own; a converter belongs to its decoder's thread.
#pragma once

#include "tq_graphics/opengl/yuv.h"

#include <cstdint>
#include <vector>

struct AVFrame;
struct SwsContext;

// The picture's matrix and range into the record (kYUVMatrixUnknown and
// kYUVRangeUnknown for what it does not signal; the "J" formats of
// libavcodec's Motion JPEG decoder are full range).
void DescribePictureColour(const AVFrame* picture, YUVFrame* frame);

// Puts decoded pictures into the layout the YUV object takes: 8-bit planar
// 4:2:0. A 4:2:0 picture of 8 bits at its own size is described in place;
// 8-bit planar pictures of other chroma layouts, and reductions, are point
// sampled into planes of ours (never into the decoder's picture, which
// later pictures still reference); every other layout the decoder gives
// (more than 8 bits, packed or semi-planar, RGB) is converted by
// libswscale, once per picture. The description stays valid until the
// next call.
class CPictureConverter {
public:
    CPictureConverter() = default;
    ~CPictureConverter();
    CPictureConverter(const CPictureConverter&) = delete;
    CPictureConverter& operator=(const CPictureConverter&) = delete;

    // The picture at 1 / factor of its size (factor 1, 2 or 4) into the
    // zeroed record, its colour description included. false (traced once)
    // for a picture that cannot be shown.
    bool Describe(const AVFrame* picture, int factor, YUVFrame* frame);

    // Pictures libswscale converted so far.
    int GetConverted() const { return m_converted; }

private:
    bool Convert(const AVFrame* picture, int width, int height, YUVFrame* frame);

    SwsContext* m_scaler = nullptr;
    int m_scalerRange = -1;        // the source range the scaler was set up for
    std::vector<uint8_t> m_planes; // Y, then U, then V
    bool m_reported = false;
    int m_converted = 0;
};
