/*
 * Keeps a drawing context's origin, clip stack and bounds, and builds the composite drawing
 * operations from a few virtual primitives. Round rectangles, gradients and span blits fetch the
 * background into a temporary DIB, draw there and return the result through Blit, so a subclass
 * that supplies GetDibDC and Blit gets them without more work. Callers pass coordinates relative
 * to the origin, while stored clips already include it; GetTopClip converts back.
 */
#include "tq_graphics/tqdc.h"

#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/colormap.h"
#include "tq_graphics/dibclip.h"
#include "tq_graphics/dibdc.h"

#include <algorithm>

using tqdraw::ClipAxis;
using tqdraw::SkipNegativeSource;

CTQDC::CTQDC() = default;

CTQDC::~CTQDC() = default;

void CTQDC::GetOrigin(int& x, int& y) const
{
    x = m_originX;
    y = m_originY;
}

// Screen and drawing origin are the same here, so the bounds shift in GetTopClip is zero unless a
// subclass overrides this.
void CTQDC::GetScreenOrigin(int& x, int& y) const
{
    GetOrigin(x, y);
}

void CTQDC::SetScreenOrigin(int x, int y)
{
    m_originX = x;
    m_originY = y;
}

// Null tells CopyAreaTo and CopyRegionTo that there are no pixels to read.
CTQDibDC* CTQDC::GetDibDC()
{
    return nullptr;
}

void CTQDC::FillRect(uint32_t colour, int x, int y, int dx, int dy)
{}

void CTQDC::FillRect(uint32_t colour, CTQRect r)
{
    FillRect(colour, r.x, r.y, r.dx, r.dy);
}

void CTQDC::FillRoundRectOver(uint32_t colour, int x, int y, int dx, int dy, int radius, int style)
{
    if (dx < 1 || dy < 1) {
        return;
    }
    // Round the corners on a copy of the background, so the pixels outside
    // the arcs keep it when the copy goes back.
    CTQDibDC temp(dx, dy);
    if (!temp.IsValid()) {
        return;
    }
    CopyAreaTo(&temp, x, y);
    temp.FillRoundRect(colour, 0, 0, dx, dy, radius, style, -1);
    BlitAll(&temp, x, y);
}

void CTQDC::SetTextAttribute(uint32_t word)
{
    m_textAttribute = word;
}

void CTQDC::DrawLine(uint32_t colour, int x1, int y1, int x2, int y2, int width)
{}

void CTQDC::FillGradient(const CGradient2D& gradient, int x, int y, int srcX, int srcY, int dx, int dy, int opacity)
{
    if (gradient.IsUniform()) {
        FillRect(gradient.GetColour(0), x, y, dx, dy);
        return;
    }
    // The sums are 64-bit because a caller's coordinate plus the origin can leave the int range.
    int64_t px = int64_t(x) + m_originX;
    int64_t py = int64_t(y) + m_originY;
    int64_t sx = srcX;
    int64_t sy = srcY;
    int64_t w = dx;
    int64_t h = dy;
    std::unique_ptr<CDXYRect> clip = GetTopClip();
    if (clip) {
        // GetTopClip answers in caller coordinates, so the origin goes back on to match px and py.
        int64_t cx = int64_t(clip->x) + m_originX;
        int64_t cy = int64_t(clip->y) + m_originY;
        if (!ClipAxis(px, w, cx, cx + clip->dx, &sx) || !ClipAxis(py, h, cy, cy + clip->dy, &sy)) {
            return;
        }
    }
    // The temporary must be covered whole, so no unfilled pixel goes back.
    SkipNegativeSource(px, w, sx);
    SkipNegativeSource(py, h, sy);
    // Rows past the gradient's end are dropped: with length 100 and sy 90 at most 10 rows remain,
    // and an sy beyond the end makes h negative, which the next check rejects.
    h = std::min(h, int64_t(gradient.GetLength()) - sy);
    if (w < 1 || h < 1) {
        return;
    }
    // The temporary is capped like any image; a larger area fails whole.
    if (w > kMaxDibSide || h > kMaxDibSide) {
        return;
    }
    CTQDibDC temp(static_cast<int>(w), static_cast<int>(h));
    if (!temp.IsValid()) {
        return;
    }
    // CopyAreaTo and Blit take caller coordinates, so the origin comes off again.
    int lx = static_cast<int>(px - m_originX);
    int ly = static_cast<int>(py - m_originY);
    if (opacity < 100) {
        CopyAreaTo(&temp, lx, ly);
    }
    temp.FillGradient(gradient, 0, 0, static_cast<int>(sx), static_cast<int>(sy), static_cast<int>(w),
                      static_cast<int>(h), opacity);
    Blit(lx, ly, &temp, 0, 0, static_cast<int>(w), static_cast<int>(h), 0);
}

void CTQDC::Blit(int x, int y, CTQDC* source, int srcX, int srcY, int dx, int dy, int mode)
{}

void CTQDC::BlitSpans(CTQDibDC* source, int x, int y, int srcX, int srcY, const CEdgeList& spans)
{
    if (source == nullptr) {
        return;
    }
    CTQDibDC temp(source->GetWidth(), source->GetDY());
    if (!temp.IsValid()) {
        return;
    }
    // The temporary has the source's full size and starts as the background, so pixels outside the
    // spans go back unchanged.
    CopyRegionTo(&temp, x, y, 0, 0, temp.GetWidth(), temp.GetDY());
    temp.BlitSpans(source, 0, 0, srcX, srcY, spans);
    BlitAll(&temp, x, y);
}

void CTQDC::BlitAll(CTQDibDC* source, int x, int y)
{
    if (source == nullptr) {
        return;
    }
    Blit(x, y, source, 0, 0, source->GetWidth(), source->GetDY(), 0);
}

int CTQDC::BlitRectList(CTQDibDC* source, int x, int y, const CRectList& list)
{
    int count = list.GetCount();
    for (int i = 0; i < count; i++) {
        // The rectangle serves as source position and as destination offset: with x = 10, a
        // rectangle at 5 is read from column 5 and lands at 15.
        CDXYRect r = list.GetRect(i);
        Blit(x + r.x, y + r.y, source, r.x, r.y, r.dx, r.dy, 0);
    }
    return count;
}

bool CTQDC::IsRectVisible(CTQRect r)
{
    if (!m_bounds) {
        return true;
    }
    // r is a by-value copy, so moving it leaves the caller's rectangle alone.
    r.Offset(m_originX, m_originY);
    return m_bounds->Overlaps(r);
}

int CTQDC::PushClip(const CTQRect* r)
{
    std::unique_ptr<CTQRect> copy;
    if (r != nullptr) {
        copy = std::make_unique<CTQRect>(*r);
        copy->Offset(m_originX, m_originY);
    }
    const CTQRect* top = copy.get();
    // The move hands over ownership but the rectangle stays where it is on the heap, so top
    // remains valid for ApplyClip. A null entry is pushed too, which keeps pushes and pops paired.
    m_clipStack.push_back(std::move(copy));
    return ApplyClip(top);
}

int CTQDC::PopClip()
{
    if (m_clipStack.empty()) {
        ReportAssert("tqdc", 2303, 1);
        return 0;
    }
    m_clipStack.pop_back();
    // The clip beneath comes back into force; an empty stack or a null entry means no clip.
    return ApplyClip(m_clipStack.empty() ? nullptr : m_clipStack.back().get());
}

int CTQDC::ApplyClip(const CTQRect* r)
{
    return 1;
}

std::unique_ptr<CDXYRect> CTQDC::GetTopClip()
{
    if (m_clipStack.empty() || !m_clipStack.back()) {
        return nullptr;
    }
    auto result = std::make_unique<CDXYRect>(*m_clipStack.back());
    if (m_bounds) {
        CDXYRect b = *m_bounds;
        if (GetDibDC() != nullptr) {
            // The bounds are on the parent surface; move them into this
            // DIB's buffer coordinates (minus its position).
            int sx = 0;
            int sy = 0;
            GetScreenOrigin(sx, sy);
            b.Offset(-(sx - m_originX), -(sy - m_originY));
        }
        int64_t x = result->x;
        int64_t y = result->y;
        int64_t nx = std::max<int64_t>(x, b.x);
        int64_t ny = std::max<int64_t>(y, b.y);
        // Edges are inclusive: a clip at 10 of width 20 ends at 29, bounds at 0 of width 15 end at
        // 14, leaving 14 - 10 + 1 = 5 columns.
        int64_t right = std::min<int64_t>(x + result->dx - 1, int64_t(b.x) + b.dx - 1);
        int64_t bottom = std::min<int64_t>(y + result->dy - 1, int64_t(b.y) + b.dy - 1);
        *result = CDXYRect(ClampInt64ToInt(nx), ClampInt64ToInt(ny), ClampInt64ToInt(right - nx + 1),
                           ClampInt64ToInt(bottom - ny + 1));
    }
    // This uses the origin of now, not of push time, so a clip stays fixed on the context when the
    // origin moves.
    result->Offset(-m_originX, -m_originY);
    return result;
}

void CTQDC::SetBounds(const CTQRect* r)
{
    m_bounds.reset(r != nullptr ? new CDXYRect(*r) : nullptr);
}

void CTQDC::CopyAreaTo(CTQDibDC* dest, int x, int y)
{
    CTQDibDC* self = GetDibDC();
    if (self == nullptr || dest == nullptr) {
        return;
    }
    // Blit reads the source at raw buffer coordinates, so this context's origin is added here.
    dest->Blit(0, 0, self, x + m_originX, y + m_originY, dest->GetDX(), dest->GetDY(), 0);
}

void CTQDC::CopyRegionTo(CTQDibDC* dest, int x, int y, int destX, int destY, int dx, int dy)
{
    CTQDibDC* self = GetDibDC();
    if (self == nullptr || dest == nullptr) {
        return;
    }
    dest->Blit(destX, destY, self, x + m_originX, y + m_originY, dx, dy, 0);
}

void CTQDC::FrameRect(uint32_t colour, int x, int y, int dx, int dy)
{
    int right = ClampInt64ToInt(int64_t(x) + dx - 1);
    int bottom = ClampInt64ToInt(int64_t(y) + dy - 1);
    DrawLine(colour, x, y, right, y, 1);
    DrawLine(colour, right, y, right, bottom, 1);
    DrawLine(colour, right, bottom, x, bottom, 1);
    DrawLine(colour, x, bottom, x, y, 1);
}

void CTQDC::SetFlags(uint32_t value)
{
    // The keep bit comes from the current word alone; a caller can neither set nor clear it here.
    m_flags = (value & ~uint32_t(kDCFlagKeep)) | (m_flags & kDCFlagKeep);
}

uint32_t BlendColors(uint32_t first, uint32_t second, int percent)
{
    uint32_t out = 0;
    for (int shift = 0; shift <= 16; shift += 8) {
        int64_t a = (first >> shift) & 0xFF;
        int64_t b = (second >> shift) & 0xFF;
        // Mixing 0 and 200 at 25 percent gives 50. A percent outside 0 to 100 can overshoot (200
        // and 0 at -50 give 300), hence the clamp.
        int64_t v = (a * (100 - int64_t(percent)) + b * percent) / 100;
        out |= static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)) << shift;
    }
    return out;
}

void TQDCStartup()
{}

void TQDCShutdown()
{}
