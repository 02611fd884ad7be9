// CTQDibDC and CAlphaDIB: buffer, construction, clipping, fills and blits.
// Lines and round shapes are in dibdc_shapes.cpp, transformed copies in
// dibdc_scale.cpp, gradients and colour effects in dibdc_colour.cpp.
#include "tq_graphics/dibdc.h"

#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/dibclip.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>

using tqdraw::ClipAxis;

// --- CEdgeList ---

void CEdgeList::AddSpan(int x, int y, int length)
{
    // The three vectors run in parallel: one index names one span, so they must grow and be
    // cleared together.
    m_x.push_back(x);
    m_y.push_back(y);
    m_length.push_back(length);
}

void CEdgeList::Clear()
{
    m_x.clear();
    m_y.clear();
    m_length.clear();
}

CDXYRect CEdgeList::GetBounds() const
{
    // An empty list has to leave here, since the start values below would overflow in maxX - minX.
    if (m_x.empty()) {
        return CDXYRect(0, 0, 0, 0);
    }
    int64_t minX = INT64_MAX;
    int64_t maxX = INT64_MIN;
    int64_t minY = INT64_MAX;
    int64_t maxY = INT64_MIN;
    for (size_t i = 0; i < m_x.size(); i++) {
        minX = std::min<int64_t>(minX, m_x[i]);
        // A span's last pixel is x + length - 1, summed in 64 bits. Spans covering 2..4 and 4..8
        // give a width of 8 - 2 + 1 = 7.
        maxX = std::max<int64_t>(maxX, int64_t(m_x[i]) + m_length[i] - 1);
        minY = std::min<int64_t>(minY, m_y[i]);
        maxY = std::max<int64_t>(maxY, m_y[i]);
    }
    return CDXYRect(ClampInt64ToInt(minX), ClampInt64ToInt(minY), ClampInt64ToInt(maxX - minX + 1),
                    ClampInt64ToInt(maxY - minY + 1));
}

// --- construction ---

CTQDibDC::CTQDibDC(int width, int height)
{
    Allocate(width, height);
}

CTQDibDC::CTQDibDC(int width, int height, int x, int y, int kind, uint32_t flags)
{
    Allocate(width, height);
    m_posX = x;
    m_posY = y;
    m_flags = flags;
    if (kind == 1) {
        m_flags |= kDCFlagKeep;
    } else if (kind == 2) {
        m_flags &= ~uint32_t(kDCFlagRotated);
    }
    // Built after Allocate, which settles m_width and m_bufHeight (0 and 1 when there are no
    // pixels). The rectangle starts at the image's position, matching GetClipRect, which takes
    // that position off m_bounds again.
    CDXYRect bounds(x, y, m_width, m_bufHeight);
    SetBounds(&bounds);
}

CTQDibDC::~CTQDibDC()
{
    // Pairs with the calloc in Allocate, so the buffer must not be released with delete; free
    // accepts the null left by a failed allocation.
    std::free(m_bits);
}

// Sets the requested size and the buffer size, then gets zeroed pixels. A width of 33 gives rows
// of 64 pixels, and a zero width or height still leaves one column or row, so the limits
// m_bufWidth - 1 and m_bufHeight - 1 in GetPixelPtr never go negative. Row addresses must step by
// m_bufWidth, not m_width.
void CTQDibDC::Allocate(int width, int height)
{
    m_width = width;
    m_height = height;
    // Rows are padded to a multiple of 32 pixels.
    m_bufWidth = width <= 0 ? 1 : static_cast<int>((int64_t(width) + 31) / 32 * 32);
    m_bufHeight = std::max(height, 1);
    if (width > kMaxDibSide || height > kMaxDibSide) {
        DebugTraceError("CTQDibDC: image of %d x %d exceeds %d x %d\n", width, height, kMaxDibSide, kMaxDibSide);
        ReportAssert("dibdc", 8807, 1);
    } else {
        size_t bytes = size_t(m_bufWidth) * size_t(m_bufHeight) * sizeof(uint32_t);
        m_bits = static_cast<uint32_t*>(std::calloc(bytes / sizeof(uint32_t), sizeof(uint32_t)));
        if (m_bits == nullptr) {
            DebugTraceError("CTQDibDC: cannot allocate %zu bytes for %d x %d\n", bytes, width, height);
            ReportAssert("dibdc", 8807, 1);
        }
    }
    if (m_bits == nullptr) {
        // No pixels: every clip comes out empty, so nothing is drawn.
        m_width = 0;
        m_height = 0;
        m_bufWidth = 1;
        m_bufHeight = 1;
    }
}

// --- coordinates and clipping ---

void CTQDibDC::GetScreenOrigin(int& x, int& y) const
{
    x = ClampInt64ToInt(int64_t(m_posX) + m_originX);
    y = ClampInt64ToInt(int64_t(m_posY) + m_originY);
}

void CTQDibDC::SetScreenOrigin(int x, int y)
{
    // The origin is stored relative to the position, the reverse of GetScreenOrigin: at position
    // 100, a screen origin of 130 is kept as 30.
    m_originX = ClampInt64ToInt(int64_t(x) - m_posX);
    m_originY = ClampInt64ToInt(int64_t(y) - m_posY);
}

// Returns the drawable area in buffer coordinates, which is what the fills and blits here compare
// with. It starts from m_width, so the padding columns are outside, and is then cut by the top
// clip and by the bounds.
CDXYRect CTQDibDC::GetClipRect()
{
    CDXYRect area(0, 0, m_width, m_bufHeight);
    std::unique_ptr<CDXYRect> top = GetTopClip();
    if (top) {
        // The clip is in drawing coordinates, so the origin is added, just as FillRect and Blit
        // add it to their own positions.
        top->Offset(m_originX, m_originY);
        area = area.Intersect(*top);
    }
    if (m_bounds && area.dx > 0 && area.dy > 0) {
        // Works on a copy, so the stored bounds keep their screen coordinates while this one is
        // shifted into the buffer.
        CDXYRect b = *m_bounds;
        b.Offset(-m_posX, -m_posY);
        area = b.Intersect(area);
    }
    return area;
}

// Clips a copy first to this image, then to the source, each cut moving the paired coordinate
// along. With x = -5, dx = 20, srcX = 0 the first pass gives x = 0, dx = 15, srcX = 5; a source 12
// wide then leaves dx = 7. On false the values may be partly clipped and must not be used for
// copying.
bool CTQDibDC::ClipArea64(int64_t& x, int64_t& y, int64_t& dx, int64_t& dy, int64_t& srcX, int64_t& srcY,
                          const CTQDibDC* other) const
{
    if (!ClipAxis(x, dx, 0, m_width, &srcX) || !ClipAxis(y, dy, 0, m_bufHeight, &srcY)) {
        return false;
    }
    if (other != nullptr) {
        // A cut at the source's low end moves x up and dx down by the same amount, so the right
        // edge stays put and the first pass still holds.
        if (!ClipAxis(srcX, dx, 0, other->m_width, &x) || !ClipAxis(srcY, dy, 0, other->m_bufHeight, &y)) {
            return false;
        }
    }
    return true;
}

int CTQDibDC::ClipToArea(int& x, int& y, int& dx, int& dy, int& srcX, int& srcY, const CTQDibDC* other)
{
    // Works on 64-bit copies and writes them back even when nothing is left, so callers have to go
    // by the return value.
    int64_t px = x, py = y, w = dx, h = dy, sx = srcX, sy = srcY;
    bool any = ClipArea64(px, py, w, h, sx, sy, other);
    x = ClampInt64ToInt(px);
    y = ClampInt64ToInt(py);
    dx = ClampInt64ToInt(w);
    dy = ClampInt64ToInt(h);
    srcX = ClampInt64ToInt(sx);
    srcY = ClampInt64ToInt(sy);
    return any ? 1 : 0;
}

bool CTQDibDC::IsRectVisible(CTQRect r)
{
    if (!m_bounds) {
        return true;
    }
    // Origin plus position takes the rectangle to screen coordinates, where the bounds lie. The
    // top clip is not consulted, so a visible rectangle may still draw nothing.
    r.Offset(ClampInt64ToInt(int64_t(m_originX) + m_posX), ClampInt64ToInt(int64_t(m_originY) + m_posY));
    return r.Overlaps(*m_bounds);
}

int CTQDibDC::ApplyClip(const CTQRect* r)
{
    // Clips are applied by each drawing operation through GetClipRect;
    // there is no device context to hand them to.
    return 1;
}

void CTQDibDC::BeginUpdate()
{}

void CTQDibDC::EndUpdate()
{}

uint32_t* CTQDibDC::GetPixelPtr(int x, int y)
{
    if (m_bits == nullptr) {
        ReportAssert("dibdc", 1417, 1);
        return nullptr;
    }
    // Takes buffer coordinates, without adding the origin. Outside positions give the nearest
    // buffer pixel, which may lie in the padding columns because the limit is m_bufWidth; null
    // comes back only when there is no buffer.
    x = std::clamp(x, 0, m_bufWidth - 1);
    y = std::clamp(y, 0, m_bufHeight - 1);
    return m_bits + static_cast<ptrdiff_t>(y) * m_bufWidth + x;
}

void CTQDibDC::SetSecondTextAttribute(uint32_t word)
{
    m_secondTextAttribute = word;
}

void CTQDibDC::AddChangedRect(CTQRect r)
{
    // The list is made with the first rectangle, so an image that records nothing carries none.
    if (!m_changed) {
        m_changed = std::make_unique<CRectList>();
    }
    m_changed->AddRect(r);
}

// --- fills ---

void CTQDibDC::FillRect(uint32_t colour, int x, int y, int dx, int dy)
{
    if (m_bits == nullptr) {
        return;
    }
    int64_t px = int64_t(x) + m_originX;
    int64_t py = int64_t(y) + m_originY;
    int64_t w = dx;
    int64_t h = dy;
    CDXYRect clip = GetClipRect();
    if (!ClipAxis(px, w, clip.x, int64_t(clip.x) + clip.dx) || !ClipAxis(py, h, clip.y, int64_t(clip.y) + clip.dy)) {
        return;
    }
    // Both spans now lie inside the clip, which lies inside the buffer, so the pointer needs no
    // further test. The colour is stored as given, top byte included.
    uint32_t* row = m_bits + py * m_bufWidth + px;
    for (int64_t i = 0; i < h; i++, row += m_bufWidth) {
        std::fill_n(row, w, colour);
    }
}

void CTQDibDC::FillRect(uint32_t colour, CTQRect r)
{
    FillRect(colour, r.x, r.y, r.dx, r.dy);
}

int CTQDibDC::FillRectList(uint32_t colour, const CRectList& list)
{
    int count = list.GetCount();
    for (int i = 0; i < count; i++) {
        FillRect(colour, list.GetRect(i));
    }
    // This is the length of the list; rectangles that were clipped away count too.
    return count;
}

// Fills from x1 to x2 with both ends included: 3 and 5 write three pixels. It takes buffer
// coordinates and is held only to the buffer, so the caller has to apply origin and clip
// beforehand.
void CTQDibDC::FillSpan(uint32_t colour, int x1, int x2, int y)
{
    if (m_bits == nullptr || y < 0 || y >= m_bufHeight) {
        return;
    }
    x1 = std::max(x1, 0);
    x2 = std::min(x2, m_bufWidth - 1);
    if (x2 >= x1) {
        std::fill_n(m_bits + static_cast<ptrdiff_t>(y) * m_bufWidth + x1, x2 - x1 + 1, colour);
    }
}

// --- copies ---

void CTQDibDC::Blit(int x, int y, CTQDC* source, int srcX, int srcY, int dx, int dy, int mode)
{
    CTQDibDC* src = source != nullptr ? source->GetDibDC() : nullptr;
    if (m_bits == nullptr || src == nullptr || src->m_bits == nullptr) {
        return;
    }
    // Only the destination is shifted by an origin; srcX and srcY address the source's buffer
    // directly.
    int64_t px = int64_t(x) + m_originX;
    int64_t py = int64_t(y) + m_originY;
    int64_t sx = srcX;
    int64_t sy = srcY;
    int64_t w = dx;
    int64_t h = dy;
    if (!ClipArea64(px, py, w, h, sx, sy, src)) {
        return;
    }
    // Recorded before the cut to the clip rectangle, so the noted area can be larger than what is
    // copied, and is noted even if the clip then leaves nothing.
    if (m_flags & kDCFlagRecordChanges) {
        AddChangedRect(CDXYRect(ClampInt64ToInt(px), ClampInt64ToInt(py), ClampInt64ToInt(w), ClampInt64ToInt(h)));
    }
    CDXYRect clip = GetClipRect();
    if (!ClipAxis(px, w, clip.x, int64_t(clip.x) + clip.dx, &sx) ||
        !ClipAxis(py, h, clip.y, int64_t(clip.y) + clip.dy, &sy)) {
        return;
    }
    uint32_t* d = m_bits + py * m_bufWidth + px;
    const uint32_t* s = src->m_bits + sy * src->m_bufWidth + sx;
    size_t bytes = size_t(w) * sizeof(uint32_t);
    if (src == this && sy < py) {
        // Copying downwards within one image: bottom row first, so no row
        // is overwritten before it was read.
        for (int64_t i = h - 1; i >= 0; i--) {
            std::memmove(d + i * m_bufWidth, s + i * src->m_bufWidth, bytes);
        }
    } else {
        // Top row first suits copying upwards within one image. With sy == py a row may overlap
        // itself, which memmove allows and memcpy would not.
        for (int64_t i = 0; i < h; i++) {
            std::memmove(d + i * m_bufWidth, s + i * src->m_bufWidth, bytes);
        }
    }
}

void CTQDibDC::BlitAll(CTQDibDC* source, int x, int y)
{
    // The qualified name selects the base class's version; a plain call would choose this method
    // again and never end.
    CTQDC::BlitAll(source, x, y);
}

// Copies only the pixels named by the spans. Each span's x and y are offsets added to both the
// destination and the source position, so one list serves as a mask at any place.
void CTQDibDC::BlitSpans(CTQDibDC* source, int x, int y, int srcX, int srcY, const CEdgeList& spans)
{
    if (m_bits == nullptr || source == nullptr || source->m_bits == nullptr) {
        return;
    }
    CDXYRect clip = GetClipRect();
    int64_t clipRight = int64_t(clip.x) + clip.dx;
    int64_t clipBottom = int64_t(clip.y) + clip.dy;
    for (int i = 0; i < spans.GetCount(); i++) {
        int64_t srow = int64_t(srcY) + spans.GetY(i);
        int64_t drow = int64_t(y) + m_originY + spans.GetY(i);
        // Rows are tested whole, as a span is one row high; a span that fails is skipped and the
        // rest still copy.
        if (srow < 0 || srow >= source->m_bufHeight || drow < clip.y || drow >= clipBottom) {
            continue;
        }
        int64_t dcol = int64_t(x) + m_originX + spans.GetX(i);
        int64_t scol = int64_t(srcX) + spans.GetX(i);
        int64_t len = spans.GetLength(i);
        // The destination is clipped first with the source following, then the reverse. The second
        // cut can only shorten the span from within, so it stays inside the clip.
        if (!ClipAxis(dcol, len, clip.x, clipRight, &scol) || !ClipAxis(scol, len, 0, source->m_width, &dcol)) {
            continue;
        }
        std::memmove(m_bits + drow * m_bufWidth + dcol, source->m_bits + srow * source->m_bufWidth + scol,
                     size_t(len) * sizeof(uint32_t));
    }
    if (m_flags & kDCFlagRecordChanges) {
        // One rectangle around all spans is noted, without clipping and whether or not any pixel
        // was copied.
        CDXYRect b = spans.GetBounds();
        b.Offset(ClampInt64ToInt(int64_t(x) + m_originX), ClampInt64ToInt(int64_t(y) + m_originY));
        AddChangedRect(b);
    }
}

// --- CAlphaDIB ---

CAlphaDIB::CAlphaDIB(int width, int height, int x, int y, int unused, uint32_t alphaFlags)
    : CTQDibDC(width, height, x, y, 0, 0), m_alphaFlags(alphaFlags)
{
    // The buffer starts zeroed, which covers both the transparent start of a
    // premultiplied image and the cleared padding columns.
}

CAlphaDIB::~CAlphaDIB() = default;

void CAlphaDIB::Clear(uint32_t value)
{
    if (m_bits != nullptr) {
        // Covers the whole buffer, padding columns included, and pays no heed to origin, clip or
        // bounds.
        std::fill_n(m_bits, size_t(m_bufWidth) * size_t(m_bufHeight), value);
    }
}

int CAlphaDIB::PremultiplyAlpha()
{
    // The flag keeps a second call from multiplying the colours again, which would darken them. An
    // image without pixels just gets the flag.
    if (IsPremultiplied() || m_bits == nullptr) {
        m_alphaFlags |= kAlphaPremultiplied;
        return 1;
    }
    int rows = std::min(m_height, m_bufHeight);
    for (int y = 0; y < rows; y++) {
        uint32_t* p = m_bits + static_cast<ptrdiff_t>(y) * m_bufWidth;
        for (int x = 0; x < m_width; x++) {
            uint32_t v = p[x];
            uint32_t a = v >> 24;
            // Red and blue are scaled together; 255 * 255 stays below 2^16, so red cannot carry
            // into blue. Alpha 128 turns a channel of 200 into 25600 >> 8 = 100, and alpha 0
            // clears the colour.
            uint32_t rb = (((v & 0xFF00FF) * a) >> 8) & 0xFF00FF;
            uint32_t g = (((v & 0xFF00) * a) >> 8) & 0xFF00;
            p[x] = (v & 0xFF000000) | rb | g;
        }
    }
    m_alphaFlags |= kAlphaPremultiplied;
    return 1;
}

void CAlphaDIB::FillRect(uint32_t colour, int x, int y, int dx, int dy)
{
    // Nothing is multiplied here, so a fill of a premultiplied image needs a colour that already
    // is.
    CTQDibDC::FillRect(colour, x, y, dx, dy);
}

void CAlphaDIB::FillRect(uint32_t colour, CTQRect r)
{
    // Both forms are declared in this class because declaring one alone would hide the other from
    // callers.
    CTQDibDC::FillRect(colour, r);
}

void CAlphaDIB::BeginUpdate()
{}

void CAlphaDIB::EndUpdate()
{}
