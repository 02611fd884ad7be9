// PNG images from memory, decoded with libpng into 32-bit DIBs.
//
// Pixels come out as the bytes red, green, blue, alpha. Images whose colour
// type carries alpha (grey with alpha, RGBA, and palette images with a
// transparency chunk) keep it and are premultiplied unless the caller asks
// for straight colour; grey and RGB images come out opaque (alpha 255).
// 16-bit samples keep their high byte.
//
// Limits: a side of 1..kPngMaxSide pixels. Corrupt data, data that ends
// early and anything libpng refuses give null.
//
// Threads: no shared state; each call works on its own objects.
#pragma once

#include <cstddef>
#include <cstdint>

class CAlphaDIB;
class CDIBDC32;

// Largest PNG side the viewer accepts (the controller's images are smaller).
constexpr int kPngMaxSide = 8000;

enum : int {
    kPngStraightAlpha = 1, // option: keep the colour unpremultiplied
};

// A new CAlphaDIB of the PNG's size, or null. Images with alpha are
// premultiplied (alpha flag kAlphaPremultiplied) unless options has
// kPngStraightAlpha. The caller owns the result.
CAlphaDIB* PNGToDIB(const uint8_t* data, size_t size, int options);

// PNGToDIB with options 0, as a new stored image (one reference held by the
// caller), or null.
CDIBDC32* LoadPNG(const uint8_t* data, size_t size);
