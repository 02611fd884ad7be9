// JPEG pictures (Motion JPEG camera frames, pictures the controller pushes)
// decoded with libjpeg-turbo, either to an RGB buffer or to YUV 4:2:0 planes
// for the YUV render object.
//
// RGB (DecodePacket): colour pictures as 3 bytes a pixel, grey ones as 1,
// scaled down by 2 or 4 in the decoder when the picture is drawn small.
//
// YUV (Decode): 4:2:0 pictures whose width is a whole number of 16-pixel
// blocks are read as raw planes, without colour conversion or chroma
// upsampling. Every other layout (other widths, 4:2:2, 4:4:4, grey) is
// decoded to full-resolution YCbCr and reduced to 4:2:0 here (grey gets
// neutral chroma): the raw planes of those layouts do not fit the 4:2:0
// frame. The frame's height is padded to a multiple of 16 rows, the padding
// given as the bottom crop; it goes into the owner's render object
// (kDecodeWritten), or nowhere without an owner.
//
// Corrupt data, and data that ends before the picture does, ends the decode
// through libjpeg's error hook: no picture, and the decoder stays usable.
// CMYK and YCCK pictures are refused (no agreed conversion without their
// colour profile). Sides are limited to 1..kMaxDibSide.
//
// Threads: one thread at a time per decoder.
#pragma once

#include "tq_media/media/video_decoder.h"

#include <memory>
#include <vector>

class CTurboJPEGDecoder : public CVideoDecoder {
public:
    // yuvMode non-zero: YUV output (GetMode() 1), else RGB (0).
    explicit CTurboJPEGDecoder(int yuvMode);
    ~CTurboJPEGDecoder() override;

    bool IsAccelerated() override { return false; }
    CRGBBuf* DecodePacket(const uint8_t* data, size_t length, int targetWidth, int targetHeight) override;
    int Decode(const uint8_t* data, size_t length, YUVFrame* frame, int flag, CRenderObjectOwner* owner,
               int source) override;
    int QueryA() override { return 0; }
    int QueryB() override { return 1; }
    void OnDraw() override {}
    int GetMode() override { return m_yuvMode != 0 ? kDecoderModeYUV : kDecoderModeRGB; }
    // kDecodeWritten with the picture in the owner's render object (or in
    // the decoder's own buffer, described by frame, without an owner), or
    // kDecodeNone.
    virtual int DecodeYUV(const uint8_t* data, size_t length, YUVFrame* frame, int flag, CRenderObjectOwner* owner,
                          int source);

    // The scale DecodePacket uses: 1, 2 or 4.
    static int ChooseScale(int width, int height, int targetWidth, int targetHeight);

private:
    int m_yuvMode;
    std::unique_ptr<CYUVBuffer> m_yuvBuffer;
    std::vector<uint8_t> m_rows; // full-resolution YCbCr band of the converted path
};
