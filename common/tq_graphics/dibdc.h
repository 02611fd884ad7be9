// CTQDibDC: the software image. A top-down buffer of 32-bit pixels in
// memory, red in bits 0-7, green 8-15, blue 16-23 and the top byte 24-31
// (the controller's 0x00BBGGRR colour layout, so a colour value is stored
// into a pixel as it is, and the bytes upload to GL as RGBA unchanged).
// Rows are GetStride() pixels apart: the width rounded up to a multiple of
// 32. Every image the viewer prepares on the CPU lives in one: decoded
// images, rendered primitives, glyph buffers, cursor bitmaps.
//
// CAlphaDIB is a CTQDibDC whose top byte is a real alpha channel, with a
// flag saying whether the colours are premultiplied by it.
//
// Sizes: a side above kMaxDibSide (the program's image cap) or a buffer that
// cannot be allocated leaves the context without pixels (IsValid() false);
// every operation on such a context draws nothing, and every copy operation
// returns null. Every drawing operation clips to the buffer: no coordinate
// that a caller passes writes outside it.
//
// Coordinates: drawing operations take context coordinates (the origin of
// CTQDC is added) unless a comment says buffer coordinates.
//
// Text: there is no GDI device context on this platform; text is drawn by
// the font servers into a DIB of their own, so this class has no text
// operation beyond storing the two text attribute words.
//
// Threads: a context belongs to one thread at a time. Decoders build
// images on their own threads and hand the finished context to the thread
// that uploads it.
#pragma once

#include "tq_core/util/tqrect.h"
#include "tq_graphics/tqdc.h"

#include <cstdint>
#include <memory>
#include <vector>

class CAlphaDIB;

// Largest width or height of any software image.
constexpr int kMaxDibSide = 8192;

// Alpha flag word of CAlphaDIB.
enum : uint32_t {
    kAlphaPremultiplied = 2, // colours are premultiplied by alpha
};

// A list of horizontal spans (row y, columns x .. x + length - 1). A
// producer fills it; the library only reads it.
class CEdgeList {
public:
    void AddSpan(int x, int y, int length);
    void Clear();
    int GetCount() const { return static_cast<int>(m_x.size()); }
    int GetX(int i) const { return m_x[static_cast<size_t>(i)]; }
    int GetY(int i) const { return m_y[static_cast<size_t>(i)]; }
    int GetLength(int i) const { return m_length[static_cast<size_t>(i)]; }
    // Smallest rectangle holding every span; (0, 0, 0, 0) when empty.
    CDXYRect GetBounds() const;

private:
    std::vector<int> m_x;
    std::vector<int> m_y;
    std::vector<int> m_length;
};

class CTQDibDC : public CTQDC {
public:
    // Position (0, 0), flag word 0, no bounds. Content is zero.
    CTQDibDC(int width, int height);
    // Position (x, y) on its parent surface; kind 1 sets kDCFlagKeep, kind 2
    // clears kDCFlagRotated. The bounds rectangle is (x, y, width, buffer
    // height).
    CTQDibDC(int width, int height, int x, int y, int kind, uint32_t flags);
    ~CTQDibDC() override;

    // --- pixel buffer ---
    bool IsValid() const { return m_bits != nullptr; }
    uint32_t* GetBits() const { return m_bits; }
    int GetDX() const { return m_bufWidth; }  // buffer width (stride)
    int GetDY() const { return m_bufHeight; } // buffer height
    int GetStride() const { return m_bufWidth; }
    int GetWidth() const { return m_width; }   // as asked at construction
    int GetHeight() const { return m_height; } // as asked at construction
    int GetPositionX() const { return m_posX; }
    int GetPositionY() const { return m_posY; }

    // --- CTQDC ---
    using CTQDC::FillRect;
    void GetScreenOrigin(int& x, int& y) const override;
    void SetScreenOrigin(int x, int y) override;
    CTQDibDC* GetDibDC() override { return this; }
    void FillRect(uint32_t colour, int x, int y, int dx, int dy) override;
    void FillRect(uint32_t colour, CTQRect r) override;
    void DrawLine(uint32_t colour, int x1, int y1, int x2, int y2, int width) override;
    void FillGradient(const CGradient2D& gradient, int x, int y, int srcX, int srcY, int dx, int dy,
                      int opacity) override;
    void Blit(int x, int y, CTQDC* source, int srcX, int srcY, int dx, int dy, int mode) override;
    void BlitSpans(CTQDibDC* source, int x, int y, int srcX, int srcY, const CEdgeList& spans) override;
    void BlitAll(CTQDibDC* source, int x, int y) override;
    bool IsRectVisible(CTQRect r) override;
    int ApplyClip(const CTQRect* r) override;

    virtual void BeginUpdate();
    virtual void EndUpdate();

    // --- transformed copies (the caller owns the result; null on failure) ---
    // Nearest neighbour; a new side of 0 counts as 1.
    virtual CTQDibDC* CreateScaledCopy(int newWidth, int newHeight, uint32_t flags, int unused = 0);
    // Bilinear, or area averaging when shrinking by 2 or more on a side.
    virtual CTQDibDC* CreateSmoothScaledCopy(int newWidth, int newHeight, uint32_t flags);
    // Same-size copy; flags -1 takes this context's flag word.
    virtual CTQDibDC* CreateCopy(int flags = -1);
    // Mirrored copy; both flags together rotate by 180 degrees.
    virtual CTQDibDC* CreateRotatedCopy(bool mirrorH, bool mirrorV);
    // (width / n) x (height / n), each pixel the mean of an n x n block.
    virtual CTQDibDC* CreateReducedCopy(int n);
    // Area-averaged copy of any size.
    CTQDibDC* CreateResampled(int newWidth, int newHeight, uint32_t flags);
    // One area-averaged pixel (a, b) of an image of newWidth x newHeight.
    uint32_t SampleArea(int a, int b, int newWidth, int newHeight) const;

    virtual CAlphaDIB* GetAlphaDIB() { return nullptr; }
    // Address of pixel (x, y) in buffer coordinates (no origin); x and y
    // are clamped into the buffer. Null only for a context without pixels.
    virtual uint32_t* GetPixelPtr(int x, int y);

    // --- lines and round shapes ---
    // Anti-aliased line; the sixth argument is not used.
    virtual void DrawAALine(uint32_t colour, int x1, int y1, int x2, int y2, int unused = 0);
    // Blends a colour (split as colour & 0xFF00FF and colour & 0xFF00) into
    // one pixel by its distance from the line in thousandths of a pixel:
    // 0 paints the colour, 1500 leaves the pixel.
    virtual void BlendPixel(uint32_t redBlue, uint32_t green, uint32_t* pixel, int distance);
    virtual void RoundRect(uint32_t colour, int x, int y, int dx, int dy, int radius);
    virtual int FillRectList(uint32_t colour, const CRectList& list);
    // Corner mask: 1 bottom-left, 8 bottom-right, 2 top-left, 4 top-right,
    // -1 all four. Style bit 0 selects the inset (rounder) circle.
    virtual void FillRoundRect(uint32_t colour, int x, int y, int dx, int dy, int radius, int style, int cornerMask);
    // Opaque fill whose corners fade out through alpha.
    virtual void FillRoundRectAlpha(uint32_t colour, int x, int y, int dx, int dy, int radius);
    // Paints the parts of the corners outside the arc (the arc included).
    virtual void FillRoundCorners(uint32_t colour, int x, int y, int dx, int dy, int radius, int style);
    virtual void SetSecondTextAttribute(uint32_t word);

    // --- colour effects ---
    virtual void FillRectBlend(CTQRect r, uint32_t colour, int alpha);
    // Direction 0: alpha rises downwards from 0, 1 falls downwards from
    // alpha, 2 rises to the right, 3 falls to the right.
    virtual void FillRectAlphaRamp(CTQRect r, uint32_t colour, int alpha, int direction);
    virtual void FillSpans(uint32_t colour, int x, int y, const CEdgeList& spans);
    // Adds saturating amounts to the colour channels of a rectangle given in
    // buffer coordinates; the top byte stays.
    virtual void AddColorRect(int red, int green, int blue, CTQRect r);
    // Vertical two-colour gradient in buffer coordinates (no origin, no
    // clip rectangle), alpha in the top byte. Two words are not used.
    void FillVerticalGradient(CTQRect r, uint32_t top, uint32_t bottom, int unused1, int unused2, int alpha);

    // The rectangle inside which drawing writes, in buffer coordinates.
    virtual CDXYRect GetClipRect();

    // --- helpers ---
    // Clips a copy of (dx, dy) pixels from (srcX, srcY) to (x, y) against
    // this context and then, when given, the other context, moving the
    // other point by the same amounts. Returns whether anything is left.
    int ClipToArea(int& x, int& y, int& dx, int& dy, int& srcX, int& srcY, const CTQDibDC* other);
    // Writes the colour to columns x1..x2 of row y, buffer coordinates,
    // clamped into the buffer (no clip rectangle).
    void FillSpan(uint32_t colour, int x1, int x2, int y);
    // Records a changed area (merged into the changed-rectangle list).
    void AddChangedRect(CTQRect r);
    // The changed-rectangle list, null until something was recorded.
    const CRectList* GetChangedRects() const { return m_changed.get(); }

protected:
    // Clip of a copy as ClipToArea, in 64 bits.
    bool ClipArea64(int64_t& x, int64_t& y, int64_t& dx, int64_t& dy, int64_t& srcX, int64_t& srcY,
                    const CTQDibDC* other) const;

    int m_width = 0;
    int m_height = 0;
    int m_bufWidth = 1;
    int m_bufHeight = 1;
    uint32_t* m_bits = nullptr;
    int m_posX = 0;
    int m_posY = 0;
    std::unique_ptr<CRectList> m_changed;

private:
    // Sets the sizes and allocates the buffer (zeroed); a side above
    // kMaxDibSide or a failed allocation is reported and leaves no pixels.
    void Allocate(int width, int height);
};

class CAlphaDIB : public CTQDibDC {
public:
    // The full CTQDibDC constructor with kind 0 and flag word 0. With
    // kAlphaPremultiplied in alphaFlags the image starts transparent.
    CAlphaDIB(int width, int height, int x = 0, int y = 0, int unused = 0, uint32_t alphaFlags = 0);
    ~CAlphaDIB() override;

    uint32_t GetAlphaFlags() const { return m_alphaFlags; }
    void SetAlphaFlags(uint32_t flags) { m_alphaFlags = flags; }
    bool IsPremultiplied() const { return (m_alphaFlags & kAlphaPremultiplied) != 0; }

    // Writes the value into every pixel of the buffer, padding included.
    void Clear(uint32_t value);
    // Premultiplies the colours by alpha once; later calls change nothing.
    // Returns 1.
    int PremultiplyAlpha();

    using CTQDibDC::FillRect;
    void FillRect(uint32_t colour, int x, int y, int dx, int dy) override;
    void FillRect(uint32_t colour, CTQRect r) override;
    void BeginUpdate() override;
    void EndUpdate() override;
    CTQDibDC* CreateScaledCopy(int newWidth, int newHeight, uint32_t flags, int unused = 0) override;
    CTQDibDC* CreateSmoothScaledCopy(int newWidth, int newHeight, uint32_t flags) override;
    CTQDibDC* CreateCopy(int flags = -1) override;
    CTQDibDC* CreateRotatedCopy(bool mirrorH, bool mirrorV) override;
    CTQDibDC* CreateReducedCopy(int n) override;
    CAlphaDIB* CreateResampled(int newWidth, int newHeight, uint32_t flags);
    CAlphaDIB* GetAlphaDIB() override { return this; }
    // Blends by distance as CTQDibDC::BlendPixel does, into a pixel with a
    // straight (not premultiplied) alpha channel.
    void BlendPixel(uint32_t redBlue, uint32_t green, uint32_t* pixel, int distance) override;
    // Blends all four channels: alpha 255 writes the colour.
    void FillRectBlend(CTQRect r, uint32_t colour, int alpha) override;

    // Soft border n pixels wide fading from the edge colour and alpha to the
    // inner ones, with rounded corners of inner radius r at the corners
    // selected by cornerFlags (2 top-left, 4 top-right, 1 bottom-left,
    // 8 bottom-right). With fillFirst the image is first filled with the
    // opaque edge colour.
    void DrawGradientBorder(int n, int r, uint32_t innerColour, uint32_t edgeColour, int cornerFlags, int innerAlpha,
                            int edgeAlpha, bool fillFirst);
    // The colour (with its alpha, not premultiplied) that DrawGradientBorder
    // gives the frame i pixels in from the outer edge of a border n wide
    // (n > 0, 0 <= i < n).
    static uint32_t GradientBorderColour(int64_t i, int n, uint32_t innerColour, uint32_t edgeColour, int innerAlpha,
                                         int edgeAlpha);

private:
    uint32_t m_alphaFlags = 0;
};
