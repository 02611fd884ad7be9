// CShadeDIB: one decoded shape of a stored primitive, a coverage mask with
// light information, and the operations that shade it into an image.
//
// Mask pixel:
//   bits 0-7    coverage: 0 outside, 1-15 sixteenths, 16 or more full
//   bits 16-23  highlight strength; 0 selects shadow instead
//   bits 24-31  light amount; 0 unlit
// The grey image of a primitive is a CShadeDIB too: bits 16-23 are its grey
// level and bits 24-31 its alpha (CopyGreyTo).
//
// Vertical stretching: SetHeight lets one shape serve several heights. The
// shading operations read the mask through GetPixelPtr, which maps rows of
// the set height onto the rows the shape holds (a taller shape repeats its
// middle row, a shorter one drops middle rows). The buffer itself keeps its
// rows, so the CTQDibDC operations on a shape never reach past them.
//
// All positions here are buffer coordinates of the shape and of the
// destination; no origin or clip rectangle applies, and everything is
// clipped to both buffers.
//
// Threads: like every context, a shape belongs to one thread at a time.
#pragma once

#include "tq_core/util/tqrect.h"
#include "tq_graphics/colormap.h"
#include "tq_graphics/dibdc.h"

#include <cstdint>

class CShadeDIB : public CTQDibDC {
public:
    enum : uint32_t {
        kShadeUseLists = 0x1000, // the gradient and shade lists are in use
    };
    enum : int {
        kModeMix = 2,              // partial coverage mixes over the destination
        kModeClearGradient = 0x10, // flat shading clears the gradient areas
    };

    // Every pixel starts at 0.
    CShadeDIB(int width, int height, uint32_t shadeFlags);

    // The height the shading works at; 0 restores the construction height.
    void SetHeight(int height);
    int GetShapeHeight() const { return m_shapeHeight; }
    int GetConstructionHeight() const { return m_constructionHeight; }
    uint32_t GetShadeFlags() const { return m_shadeFlags; }

    // Areas painted with an opaque vertical gradient (or cleared) instead of
    // being shaded, and the areas shaded from the mask.
    CRectList& GetGradientList() { return m_gradientList; }
    CRectList& GetShadeList() { return m_shadeList; }

    // Mask pixel for a row of the set height; x and the mapped row are
    // clamped into the buffer.
    uint32_t* GetPixelPtr(int x, int y) override;

    // Copies the grey level (bits 16-23) into red, green and blue, with the
    // top byte as alpha.
    void CopyGreyTo(CTQDibDC* dest, int destX, int destY, int srcX, int srcY, int dx, int dy);
    // Shades (srcX, srcY, dx, dy) of the mask into dest at (x, y) with the
    // ramp's colour for each destination row over the destination height.
    // alpha below 255 gives premultiplied, translucent results.
    void ShadeRect(CTQDibDC* dest, int x, int y, int srcX, int srcY, int dx, int dy, int unused1,
                   const CColorRamp& ramp, int mode, int alpha, int unused2);
    void ShadeWithRamp(CTQDibDC* dest, int x, int y, int unused1, uint32_t start, uint32_t end, int mode, int alpha,
                       int unused2);
    void ShadeFlat(CTQDibDC* dest, int x, int y, int unused1, uint32_t colour, int mode, int alpha, int unused2);
    // Highlight over the upper half (brightness from `top` to `middle`)
    // ending in a rounded rim of `rimRows` rows, and a glow rising to
    // `glow` over the lower half.
    void AddGloss(CTQDibDC* dest, int x, int y, int top, int middle, int glow, int rimRows);

private:
    // Clips (srcX, srcY, w, h) to the shape at its set height and then the
    // destination at (x, y), moving both points together.
    bool ClipShape(const CTQDibDC& dest, int64_t& x, int64_t& y, int64_t& srcX, int64_t& srcY, int64_t& w,
                   int64_t& h) const;
    int MapRow(int y) const;
    uint32_t MaskAt(int64_t x, int64_t y);
    void RimStep(CTQDibDC* dest, int64_t destRow, int64_t colOffset, int64_t maskRow, int64_t runStart, int64_t n,
                 int64_t l, int64_t rimRows, int64_t f);

    uint32_t m_shadeFlags = 0;
    int m_constructionHeight = 0;
    int m_shapeHeight = 0;
    CRectList m_gradientList;
    CRectList m_shadeList;
};

// 16 x the square root of x (x below 2^24): the integer square root of
// (x & 0xFFFFFF) x 256.
int ISqrtFixed8(uint32_t x);
