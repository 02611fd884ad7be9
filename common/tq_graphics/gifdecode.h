// GIF reader and the plain RGB pixel buffer.
//
// The controller sends some images as GIF. GIFToDIB parses the stream,
// decodes the LZW pixels of the LAST image in the file into an 8-bit indexed
// picture (CGIFDecoder) and turns that into a 32-bit DIB. Animation is not
// played: earlier images are skipped without being decoded, so decoding
// costs what one image of the last image's declared size costs (its index
// buffer and its DIB, and LZW work bounded by its pixels and its data),
// however many images the file declares. With alpha asked for, the
// transparent colour becomes a fully transparent black pixel (all four bytes
// 0); every other pixel is opaque, so the colours need no premultiplying.
//
// Rows of the indexed picture are padded to a multiple of 4 pixels; the DIB
// is made as wide as that padded row, and the padding columns show the
// transparent colour (alpha on, transparent index above 0) or palette
// colour 0.
//
// Limits: an image side of 1..kMaxDibSide pixels (sides from 2000 up are
// reported but decoded); LZW codes of at most 12 bits, so a table of 4096
// entries; a minimum code size of 2..8 bits.
//
// CRGBBuf is the pixel buffer that the Motion JPEG decoder fills and the RGB
// render object uploads: 1, 3 or 4 bytes a pixel, rows of a stride rounded up
// to a multiple of 4 pixels.
//
// Threads: no shared state; each call works on its own objects.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class CDIBDC32;
class CTQDibDC;

// LZW code table size: GIF codes are at most 12 bits wide.
constexpr int kGifMaxCodes = 4096;
// Longest string one code can stand for, with room to spare.
constexpr int kGifMaxString = 8192;
// Sides from this size up are reported (the controller never sends them) but
// still decoded when within kMaxDibSide.
constexpr int kGifReportSide = 2000;

// One decoded GIF image as palette indices.
class CGIFDecoder {
public:
    // Allocates stride x height index bytes (all 0) and a 256-entry palette
    // (all 0). IsValid() is false when a side is outside 1..kMaxDibSide or
    // the allocation failed.
    CGIFDecoder(int width, int height, int bits);
    virtual ~CGIFDecoder();
    CGIFDecoder(const CGIFDecoder&) = delete;
    CGIFDecoder& operator=(const CGIFDecoder&) = delete;

    bool IsValid() const { return m_indices != nullptr; }
    // The image width; the row stride once WidenToStride has run.
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    int GetBits() const { return m_bits; }
    int GetStride() const { return m_stride; }
    uint8_t* GetIndices() const { return m_indices.get(); }
    // Always 256 entries, 0x00BBGGRR; entries past 2^bits are 0, so any index
    // byte addresses it safely.
    uint32_t* GetPalette() { return m_palette; }
    const uint32_t* GetPalette() const { return m_palette; }
    int GetTransparent() const { return m_transparent; }
    void SetTransparent(int index) { m_transparent = index; }

    // Decodes an LZW stream into the indices (see DecodeGIFLZW). Returns the
    // bits consumed, 0 on failure.
    int Decode(const uint8_t* data, size_t size, int minCodeSize, bool interlaced);

    // Fills the columns between the width and the stride in every row (the
    // transparent index when alpha is on and the index is above 0, else 0)
    // and makes the stride the width.
    void WidenToStride(bool alpha);

private:
    int m_width;
    int m_height;
    int m_bits;
    std::unique_ptr<uint8_t[]> m_indices;
    uint32_t m_palette[256];
    int m_stride;
    int m_transparent = -1;
};

// Decodes a GIF LZW code stream of `size` bytes into width x height indices,
// rows `stride` bytes apart, in the four interlace passes when asked. Reads
// never go past `size`: a stream that ends without its end code keeps what
// was decoded, and so does a code that is not yet in the table (the rest of
// the stream cannot be trusted). Returns the number of bits consumed; 0 when
// not even one code could be read or minCodeSize is outside 2..8.
int DecodeGIFLZW(const uint8_t* data, size_t size, uint8_t* out, int minCodeSize, int stride, int width, int height,
                 bool interlaced);

// Parses a GIF stream; the last image that decoded, widened to its stride,
// or null (wrong signature, truncated header, no image).
std::unique_ptr<CGIFDecoder> ParseGIF(const uint8_t* data, size_t size, bool alpha);

// The last image of a GIF as a new DIB: a CAlphaDIB (alpha flag word 1, not
// premultiplied) when alpha is 1, a plain CTQDibDC when 0. Null on failure.
// The caller owns the result.
CTQDibDC* GIFToDIB(const uint8_t* data, size_t size, int alpha);

// GIFToDIB with alpha, as a new stored image (one reference held by the
// caller), or null. Pixels are opaque or all 0, so nothing is premultiplied.
CDIBDC32* LoadGIF(const uint8_t* data, size_t size);

// A plain pixel buffer.
class CRGBBuf {
public:
    // bytesPerPixel 1, 3 or 4. Without pixels (GetPixels() null) when a side
    // is outside 1..kMaxDibSide, the pixel size is another value or the
    // allocation failed. The content starts as 0.
    CRGBBuf(int width, int height, int bytesPerPixel);
    virtual ~CRGBBuf();
    CRGBBuf(const CRGBBuf&) = delete;
    CRGBBuf& operator=(const CRGBBuf&) = delete;

    int GetBytesPerPixel() const { return m_bytesPerPixel; }
    int GetWidth() const { return m_width; }
    int GetStride() const { return m_stride; } // in pixels
    int GetHeight() const { return m_height; }
    uint8_t* GetPixels() const { return m_pixels.get(); }
    // pixels + (x + y x stride) x bytes per pixel; null without pixels.
    uint8_t* GetPixelPtr(int x, int y) const;

private:
    int m_bytesPerPixel;
    int m_width;
    int m_stride;
    int m_height;
    std::unique_ptr<uint8_t[]> m_pixels;
};
