// CTQDC: the abstract drawing context of the software graphics library.
//
// A context has an origin (added to every coordinate a caller passes), a
// stack of clip rectangles, an optional bounds rectangle and a flag word.
// The base versions of the drawing operations either do nothing or route
// the work through a temporary CTQDibDC, so that any context that can copy
// pixels to and from a DIB also offers gradients, span blits and round
// rectangles. The concrete contexts are CTQDibDC and its subclasses
// (dibdc.h, shadedib.h).
//
// There is no window device context on this platform: a context is always
// a block of memory, so the window handle, the owned device context and
// its release are not carried.
//
// Threads: a context belongs to one thread at a time; nothing here locks.
#pragma once

#include "tq_core/util/tqrect.h"

#include <cstdint>
#include <memory>
#include <vector>

class CTQDibDC;
class CGradient2D;
class CEdgeList;

// Context flag word bits.
enum : uint32_t {
    kDCFlagRotated = 0x400,         // set on mirrored copies; nothing reads it
    kDCFlagEdgeAlpha = 0x200,       // alpha variants of the edge operations
    kDCFlagRecordChanges = 0x20000, // Blit and BlitSpans record changed areas
    kDCFlagKeep = 0x400000,         // survives SetFlags
};

class CTQDC {
public:
    CTQDC();
    virtual ~CTQDC();
    CTQDC(const CTQDC&) = delete;
    CTQDC& operator=(const CTQDC&) = delete;

    virtual void GetOrigin(int& x, int& y) const;
    virtual void GetScreenOrigin(int& x, int& y) const;
    virtual void SetScreenOrigin(int x, int y);
    // The DIB behind this context, or null.
    virtual CTQDibDC* GetDibDC();
    virtual void FillRect(uint32_t colour, int x, int y, int dx, int dy);
    virtual void FillRect(uint32_t colour, CTQRect r);
    // A round rectangle over the existing pixels: the corners outside the
    // arc keep the background.
    virtual void FillRoundRectOver(uint32_t colour, int x, int y, int dx, int dy, int radius, int style);
    virtual void SetTextAttribute(uint32_t word);
    virtual void DrawLine(uint32_t colour, int x1, int y1, int x2, int y2, int width);
    // Vertical gradient over (x, y, dx, dy) starting at gradient row srcY;
    // opacity in percent (100 = opaque).
    virtual void FillGradient(const CGradient2D& gradient, int x, int y, int srcX, int srcY, int dx, int dy,
                              int opacity);
    // Copies (dx, dy) pixels from the source's buffer point (srcX, srcY) to
    // (x, y) of this context. The mode is not used.
    virtual void Blit(int x, int y, CTQDC* source, int srcX, int srcY, int dx, int dy, int mode);
    virtual void BlitSpans(CTQDibDC* source, int x, int y, int srcX, int srcY, const CEdgeList& spans);
    virtual void BlitAll(CTQDibDC* source, int x, int y);
    // Blits each rectangle of the list from the same place in the source;
    // returns the number of rectangles.
    virtual int BlitRectList(CTQDibDC* source, int x, int y, const CRectList& list);
    virtual bool IsRectVisible(CTQRect r);
    // Pushes a copy of r (moved by the origin) or null (no clip) as the
    // current clip. A pushed clip replaces the previous one; it is not
    // intersected with it.
    virtual int PushClip(const CTQRect* r);
    virtual int PopClip();
    virtual int ApplyClip(const CTQRect* r);

    // The current clip in the caller's coordinates, limited by the bounds;
    // null when no clip is in force. Extents may come out zero or negative
    // (nothing is drawable).
    std::unique_ptr<CDXYRect> GetTopClip();
    // Replaces the bounds rectangle (null: unbounded).
    void SetBounds(const CTQRect* r);
    const CDXYRect* GetBounds() const { return m_bounds.get(); }
    // Copies this context's pixels at (x, y) over the whole destination.
    void CopyAreaTo(CTQDibDC* dest, int x, int y);
    void CopyRegionTo(CTQDibDC* dest, int x, int y, int destX, int destY, int dx, int dy);
    void FrameRect(uint32_t colour, int x, int y, int dx, int dy);
    void SetFlags(uint32_t value);
    uint32_t GetFlags() const { return m_flags; }
    uint32_t GetTextAttribute() const { return m_textAttribute; }
    int GetClipDepth() const { return static_cast<int>(m_clipStack.size()); }

protected:
    uint32_t m_textAttribute = 0;
    int m_originX = 0;
    int m_originY = 0;
    uint32_t m_secondTextAttribute = 0;
    // Back is the current clip; a null entry means no clip. Rectangles are
    // in context coordinates (the origin at push time already added).
    std::vector<std::unique_ptr<CTQRect>> m_clipStack;
    // Owned here only: subclasses never delete it themselves.
    std::unique_ptr<CDXYRect> m_bounds;
    uint32_t m_flags = 0;
};

// Per-channel mix of two colours (0x00BBGGRR): percent 0 gives the first,
// 100 the second. The top byte of the result is 0.
uint32_t BlendColors(uint32_t first, uint32_t second, int percent);

// Library start-up and shutdown hooks.
void TQDCStartup();
void TQDCShutdown();
