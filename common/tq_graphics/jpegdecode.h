// JPEG images from memory, decoded with libjpeg into opaque 32-bit DIBs.
//
// Colour and grey images come out as the bytes red, green, blue, 255; the
// padding columns of each row are opaque white. CMYK and YCCK images are
// refused: the controller sends photographs in YCbCr, and a four-channel
// picture has no agreed conversion without its colour profile.
//
// Limits: a side of 1..kMaxDibSide pixels. Corrupt data and data that ends
// before the image does give null and the trace
// "ERROR in JPEG Decoder: rtsp_jpeg.cpp".
//
// Threads: no shared state; each call works on its own objects.
#pragma once

#include <cstddef>
#include <cstdint>

class CDIBDC32;
class CTQDibDC;

// A new CTQDibDC of the JPEG's size, or null. The caller owns the result.
CTQDibDC* JPEGToDIB(const uint8_t* data, size_t size);

// JPEGToDIB as a new stored image (one reference held by the caller), or
// null.
CDIBDC32* LoadJPEG(const uint8_t* data, size_t size);
