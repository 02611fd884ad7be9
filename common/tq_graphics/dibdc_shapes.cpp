// Lines and round shapes of CTQDibDC and CAlphaDIB.
#include "tq_core/util/tqutil.h"
#include "tq_graphics/dibclip.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/shadepoly.h"

#include <algorithm>
#include <cstdlib>

using tqdraw::ClipAxis;

namespace {

// The inclusive edges of a clip rectangle, in 64 bits.
struct Edges {
    int64_t left, right, top, bottom;

    // Right and bottom are the last pixels inside, hence the - 1. An empty clip rectangle gives
    // right below left, and Contains is then false for any pixel.
    explicit Edges(const CDXYRect& clip)
        : left(clip.x), right(int64_t(clip.x) + clip.dx - 1), top(clip.y), bottom(int64_t(clip.y) + clip.dy - 1)
    {}
    bool Contains(int64_t col, int64_t row) const { return col >= left && col <= right && row >= top && row <= bottom; }
};

} // namespace

// Both end points are drawn, in whichever order they are given. Coordinates are context
// coordinates; the origin is added here for thin lines, while wide ones go to FillRect without it.
void CTQDibDC::DrawLine(uint32_t colour, int x1, int y1, int x2, int y2, int width)
{
    // Only horizontal and vertical lines; diagonals go through DrawAALine.
    if (x1 != x2 && y1 != y2) {
        return;
    }
    // A single point, with both ends equal, counts as vertical and gets one pixel.
    bool horizontal = x1 != x2;
    if (width != 1) {
        // Centres the thickness on the line: width 3 at y = 10 covers rows 9 to 11, and width 4
        // covers 8 to 11, the extra row going above. The length is not extended by the width.
        int64_t half = width / 2;
        if (horizontal) {
            FillRect(colour, std::min(x1, x2), ClampInt64ToInt(int64_t(std::min(y1, y2)) - half),
                     ClampInt64ToInt(std::llabs(int64_t(x2) - x1) + 1), width);
        } else {
            FillRect(colour, ClampInt64ToInt(int64_t(std::min(x1, x2)) - half), std::min(y1, y2), width,
                     ClampInt64ToInt(std::llabs(int64_t(y2) - y1) + 1));
        }
        return;
    }
    if (m_bits == nullptr) {
        return;
    }
    CDXYRect clip = GetClipRect();
    if (clip.dx < 1 || clip.dy < 1) {
        return;
    }
    const auto [left, right, top, bottom] = Edges(clip);
    int64_t ax = int64_t(x1) + m_originX;
    int64_t ay = int64_t(y1) + m_originY;
    int64_t bx = int64_t(x2) + m_originX;
    int64_t by = int64_t(y2) + m_originY;
    if (horizontal) {
        if (ay < top || ay > bottom) {
            return;
        }
        // Sorts the ends and cuts them to the clip in one step. If no pixel is left, to falls
        // below from, which must be tested before the count is formed.
        int64_t from = std::max(std::min(ax, bx), left);
        int64_t to = std::min(std::max(ax, bx), right);
        if (to >= from) {
            std::fill_n(m_bits + ay * m_bufWidth + from, to - from + 1, colour);
        }
    } else {
        if (ax < left || ax > right) {
            return;
        }
        int64_t from = std::max(std::min(ay, by), top);
        int64_t to = std::min(std::max(ay, by), bottom);
        for (int64_t row = from; row <= to; row++) {
            m_bits[row * m_bufWidth + ax] = colour;
        }
    }
}

// Mixes a line pixel by its distance from the ideal line, given in thousandths of a pixel. The
// colour arrives split and masked, so DrawAALine does that once per line. The top byte of the
// result is zero.
void CTQDibDC::BlendPixel(uint32_t redBlue, uint32_t green, uint32_t* pixel, int distance)
{
    // Weight of the old pixel in 128ths: 1500 thousandths (1.5 pixels) and
    // more leave it alone.
    uint32_t w = static_cast<uint32_t>(std::clamp<int64_t>(int64_t(distance) * 128 / 1500, 0, 128));
    uint32_t old = *pixel;
    // Distance 750 gives w = 64, an even mix. The weights add up to 128, so the blue sum stays
    // below bit 16 and does not disturb red.
    uint32_t rb = ((redBlue * (128 - w) + (old & 0xFF00FF) * w) >> 7) & 0xFF00FF;
    uint32_t g = ((green * (128 - w) + (old & 0xFF00) * w) >> 7) & 0xFF00;
    *pixel = rb | g;
}

// Lays the line over a pixel that has its own alpha: k is the line's coverage, and the old pixel
// counts by its alpha times w. The colour is stored without premultiplication.
void CAlphaDIB::BlendPixel(uint32_t redBlue, uint32_t green, uint32_t* pixel, int distance)
{
    uint32_t w = static_cast<uint32_t>(std::clamp<int64_t>(int64_t(distance) * 255 / 1500, 0, 255));
    uint32_t k = 255 - w;
    uint32_t old = *pixel;
    uint32_t a = old >> 24;
    uint32_t newA = ((a * w) >> 8) + k;
    // Arises when the line adds nothing and the old alpha is 0 or rounds to 0. It must be caught
    // before the division by newA.
    if (newA == 0) {
        *pixel = 0;
        return;
    }
    uint32_t colour = redBlue | green;
    uint32_t out = newA << 24;
    for (int shift = 0; shift <= 16; shift += 8) {
        uint32_t c = (colour >> shift) & 0xFF;
        uint32_t o = (old >> shift) & 0xFF;
        // Dividing by the new alpha undoes the weighting. Over a transparent pixel at distance
        // 750, k and newA are 128: channel 200 becomes 100, then 100 * 256 / 128 = 200, so the
        // line keeps its colour and is merely half opaque.
        uint32_t v = (((c * k + ((o * a * w) >> 8)) >> 8) * 256 / newA) & 0xFF;
        out |= v << shift;
    }
    *pixel = out;
}

void CTQDibDC::DrawAALine(uint32_t colour, int x1, int y1, int x2, int y2, int unused)
{
    if (m_bits == nullptr) {
        return;
    }
    CDXYRect clip = GetClipRect();
    if (clip.dx < 1 || clip.dy < 1) {
        return;
    }
    const auto [left, right, top, bottom] = Edges(clip);
    int64_t ax = int64_t(x1) + m_originX;
    int64_t ay = int64_t(y1) + m_originY;
    int64_t bx = int64_t(x2) + m_originX;
    int64_t by = int64_t(y2) + m_originY;
    // Has to come before the clamping below, which would otherwise pull a line lying wholly
    // outside onto the border and make it visible.
    if ((ax > right && bx > right) || (ax < left && bx < left) || (ay > bottom && by > bottom) ||
        (ay < top && by < top)) {
        return;
    }
    // Keep one pixel free on every side, so both neighbours of every line
    // pixel exist. An image under 3 x 3 has no room for a line.
    int64_t maxX = int64_t(m_width) - 2;
    int64_t maxY = int64_t(m_bufHeight) - 2;
    if (maxX < 1 || maxY < 1) {
        return;
    }
    ax = std::clamp<int64_t>(ax, 1, maxX);
    bx = std::clamp<int64_t>(bx, 1, maxX);
    ay = std::clamp<int64_t>(ay, 1, maxY);
    by = std::clamp<int64_t>(by, 1, maxY);
    // Runs from left to right from here on, so dx is not negative and rowStep alone carries the
    // direction.
    if (ax > bx) {
        std::swap(ax, bx);
        std::swap(ay, by);
    }
    // The ends are kept before clipping so that both ClipLineAtX calls work from the same slope.
    // Using the already clipped left end for the right one would add its rounding error.
    int lx = static_cast<int>(ax), ly = static_cast<int>(ay);
    int rx = static_cast<int>(bx), ry = static_cast<int>(by);
    if (ax < left) {
        ay = std::clamp<int64_t>(ClipLineAtX(static_cast<int>(left), lx, ly, rx, ry), 1, maxY);
        ax = left;
    }
    if (bx > right) {
        by = std::clamp<int64_t>(ClipLineAtX(static_cast<int>(right), lx, ly, rx, ry), 1, maxY);
        bx = right;
    }
    if (ax > bx) {
        return;
    }

    int64_t dx = bx - ax; // not negative
    int64_t dy = by - ay;
    // The walk takes one step along the longer axis per pixel, so the line has no gaps. An exact
    // diagonal counts as row-major.
    bool xMajor = dx > std::llabs(dy);
    int64_t major = xMajor ? dx : std::llabs(dy);
    int64_t minor = xMajor ? std::llabs(dy) : dx;
    // For a single point this keeps twoVDx above zero, so the two neighbours are placed a pixel
    // away instead of on the line.
    if (major == 0) {
        major = 1;
    }
    int64_t rowStep = dy < 0 ? -1 : 1;
    // (column, row) steps along and across the line.
    int64_t majorCol = xMajor ? 1 : 0;
    int64_t majorRow = xMajor ? 0 : rowStep;
    int64_t minorCol = xMajor ? 0 : 1;
    int64_t minorRow = xMajor ? rowStep : 0;

    int64_t length = std::max<int64_t>(ISqrt64(dx * dx + dy * dy), 1);
    // Turns v into thousandths of a pixel after the later division by 100. For a horizontal line
    // of length 10, inv is 5000 and twoVDx 100000, which puts both neighbours at distance 1000,
    // one pixel. The length is at least 1, so the division is defined.
    int64_t inv = 100000 / (2 * length);
    int64_t twoVDx = 2 * major * inv;
    // Decision value of an integer line walk: below zero the next pixel stays on the same row or
    // column, otherwise it moves across by one.
    int64_t p = 2 * minor - major;
    int64_t v = 0;
    uint32_t rb = colour & 0xFF00FF;
    uint32_t g = colour & 0xFF00;
    int64_t col = ax;
    int64_t row = ay;
    auto blend = [&](int64_t c, int64_t r, int64_t distance) {
        // Neighbours are tested against the buffer itself, since one may lie just outside the
        // stretch the centre pixels cover.
        if (c >= 0 && c < m_bufWidth && r >= 0 && r < m_bufHeight) {
            BlendPixel(rb, g, m_bits + r * m_bufWidth + c, ClampInt64ToInt(distance));
        }
    };
    for (int64_t i = 0; i <= major; i++) {
        blend(col, row, v * inv / 100);
        blend(col + minorCol, row + minorRow, (twoVDx - v * inv) / 100);
        blend(col - minorCol, row - minorRow, (v * inv + twoVDx) / 100);
        if (p < 0) {
            // v describes the next pixel and must be taken before p changes. For dx = 4 and dy =
            // 1, p starts at -2, so v becomes 2; with inv = 12500 that is a distance of 250, a
            // quarter pixel.
            v = p + major;
            p += 2 * minor;
        } else {
            v = p - major;
            p += 2 * (minor - major);
            col += minorCol;
            row += minorRow;
        }
        col += majorCol;
        row += majorRow;
    }
}

void CTQDibDC::RoundRect(uint32_t colour, int x, int y, int dx, int dy, int radius)
{
    if (dx < 1 || dy < 1) {
        return;
    }
    if (radius < 1) {
        FrameRect(colour, x, y, dx, dy);
        return;
    }
    // Capped at half of the shorter side, so that opposite corners do not overlap.
    int r = std::min({radius, dx / 2, dy / 2});
    int64_t l = int64_t(r) + 1;
    int64_t x0 = x, y0 = y;
    // The straight sides go through DrawLine, which adds the origin and clips. The corner points
    // further down are written directly and need both done by hand.
    DrawLine(colour, ClampInt64ToInt(x0 + l), y, ClampInt64ToInt(x0 + dx - l), y, 1);
    DrawLine(colour, ClampInt64ToInt(x0 + l), ClampInt64ToInt(y0 + dy - 1), ClampInt64ToInt(x0 + dx - l),
             ClampInt64ToInt(y0 + dy - 1), 1);
    DrawLine(colour, x, ClampInt64ToInt(y0 + l), x, ClampInt64ToInt(y0 + dy - l), 1);
    DrawLine(colour, ClampInt64ToInt(x0 + dx - 1), ClampInt64ToInt(y0 + l), ClampInt64ToInt(x0 + dx - 1),
             ClampInt64ToInt(y0 + dy - l), 1);
    if (m_bits == nullptr) {
        return;
    }
    const Edges clip(GetClipRect());
    CPointList points;
    BuildQuarterCircle(points, r, false);
    int64_t ox = x0 + m_originX;
    int64_t oy = y0 + m_originY;
    for (int i = 0; i < points.GetCount(); i++) {
        int64_t px = points.GetX(i);
        int64_t py = points.GetY(i);
        // One quarter serves the four corners by reflection. With r = 4 the point (4, 0) falls on
        // the first column at row 4, and (0, 4) on the first row at column 4, next to the straight
        // sides.
        const int64_t rows[2] = {oy + r - py, oy + dy + py - r - 1};
        const int64_t cols[2] = {ox + r - px, ox + dx - (r - px) - 1};
        for (int64_t rr : rows) {
            for (int64_t cc : cols) {
                if (clip.Contains(cc, rr)) {
                    m_bits[rr * m_bufWidth + cc] = colour;
                }
            }
        }
    }
}

void CTQDibDC::FillRoundRect(uint32_t colour, int x, int y, int dx, int dy, int radius, int style, int cornerMask)
{
    if (radius < 1) {
        FillRect(colour, x, y, dx, dy);
        return;
    }
    if (m_bits == nullptr || dx < 1 || dy < 1) {
        return;
    }
    int r = std::min({radius, dx / 2, dy / 2});
    int64_t left = int64_t(x) + m_originX;
    int64_t top = int64_t(y) + m_originY;
    int64_t right = left + dx - 1;
    // The inner values are the centres of the four corner circles; the points are offsets from
    // them.
    int64_t innerLeft = left + r;
    int64_t innerRight = left + dx - r - 1;
    int64_t innerTop = top + r;
    int64_t innerBottom = top + dy - r - 1;

    CPointList points;
    if (style & 1) {
        BuildQuarterCircle(points, r + 1, true);
        InsetQuarterCircle(points);
    } else {
        BuildQuarterCircle(points, r, true);
    }
    CDXYRect clip = GetClipRect();
    if (clip.dx < 1 || clip.dy < 1) {
        return;
    }
    const Edges edges(clip);
    // Fills one row of the top or bottom cap. An end whose corner bit is clear runs out to the
    // straight edge, giving a square corner.
    auto span = [&](int64_t row, bool roundLeft, bool roundRight, int64_t px) {
        if (row < edges.top || row > edges.bottom) {
            return;
        }
        // With left = 0, dx = 20 and r = 5, a point with px = 3 fills columns 2 to 17. Clipping
        // comes before the casts, which keeps the values within int.
        int64_t from = std::max(edges.left, roundLeft ? innerLeft - px : left);
        int64_t to = std::min(edges.right, roundRight ? innerRight + px : right);
        if (to >= from) {
            FillSpan(colour, static_cast<int>(from), static_cast<int>(to), static_cast<int>(row));
        }
    };
    for (int i = 0; i < points.GetCount(); i++) {
        int64_t px = points.GetX(i);
        int64_t py = points.GetY(i);
        // Corner bits: 1 bottom left, 8 bottom right, 2 top left, 4 top right, the same assignment
        // as in DrawGradientBorder.
        span(innerBottom + py, cornerMask & 1, cornerMask & 8, px);
        span(innerTop - py, cornerMask & 2, cornerMask & 4, px);
    }
    // Fills the rows between the circle centres, both included. When dy is twice r the height is 0
    // and the caps alone make up the shape.
    FillRect(colour, x, ClampInt64ToInt(int64_t(y) + r), dx, ClampInt64ToInt(int64_t(dy) - 2 * int64_t(r)));
}

void CTQDibDC::FillRoundRectAlpha(uint32_t colour, int x, int y, int dx, int dy, int radius)
{
    uint32_t opaque = (colour & 0xFFFFFF) | 0xFF000000;
    // Fills the whole rectangle opaque first; the loops below then replace the alpha of the pixels
    // outside the rounding. They overwrite and do not blend.
    FillRect(opaque, x, y, dx, dy);
    if (radius <= 0 || m_bits == nullptr || dx < 1 || dy < 1) {
        return;
    }
    int64_t g = std::min({radius, dx / 2, dy / 2});
    const Edges clip(GetClipRect());
    int64_t left = int64_t(x) + m_originX;
    int64_t top = int64_t(y) + m_originY;
    int64_t right = left + dx - 1;
    int64_t bottom = top + dy - 1;
    auto put = [&](int64_t c, int64_t r, uint32_t value) {
        if (clip.Contains(c, r)) {
            m_bits[r * m_bufWidth + c] = value;
        }
    };
    // A radius beyond half the rectangle would walk past its far edge: only
    // the pixels of the rectangle are visited.
    int64_t rows = std::min<int64_t>(radius, dy);
    int64_t cols = std::min<int64_t>(radius, dx);
    for (int64_t i = 0; i < rows; i++) {
        for (int64_t j = 0; j < cols; j++) {
            // Distances are measured in sixteenths of a pixel, which gives the edge its soft steps
            // without floating point.
            int64_t a = 16 * (int64_t(radius) - j);
            int64_t b = 16 * (int64_t(radius) - i);
            int64_t d = ISqrt64(a * a + b * b);
            if (d <= 16 * g) {
                continue;
            }
            // Alpha falls to 0 over one pixel beyond the circle. With g = 10, d = 168 gives (176 -
            // 168) * 255 / 16 = 127, and from 176 on the pixel is transparent but still carries
            // the colour.
            int64_t t = d < 16 * g + 16 ? (16 * g + 16 - d) * 255 / 16 : 0;
            uint32_t value = (colour & 0xFFFFFF) | (static_cast<uint32_t>(t) << 24);
            put(left + j, top + i, value);
            put(right - j, top + i, value);
            put(left + j, bottom - i, value);
            put(right - j, bottom - i, value);
        }
    }
}

// Paints the outside of the four corners and leaves the inside alone, so it can round off a
// picture that is already drawn.
void CTQDibDC::FillRoundCorners(uint32_t colour, int x, int y, int dx, int dy, int radius, int style)
{
    if (radius <= 0 || m_bits == nullptr || dx < 1 || dy < 1) {
        return;
    }
    int r = std::min({radius, dx / 2, dy / 2});
    int64_t left = int64_t(x) + m_originX;
    int64_t right = left + dx - 1;
    int64_t top = int64_t(y) + m_originY + r;
    int64_t bottom = int64_t(y) + m_originY + dy - r - 1;
    CPointList points;
    if (style & 1) {
        BuildQuarterCircle(points, r + 1, true);
        InsetQuarterCircle(points);
    } else {
        BuildCornerCircle(points, r, true, style);
    }
    // FillSpan clamps into the buffer; the clip rectangle does not apply.
    auto span = [&](int64_t from, int64_t to, int64_t row) {
        // Spans wholly outside must be dropped first, as clamping their ends would move them onto
        // the first or last column.
        if (row < 0 || row >= m_bufHeight || to < 0 || from >= m_bufWidth) {
            return;
        }
        FillSpan(colour, ClampInt64ToInt(from), ClampInt64ToInt(to), static_cast<int>(row));
    };
    for (int i = 0; i < points.GetCount(); i++) {
        int64_t px = points.GetX(i);
        int64_t py = points.GetY(i);
        // Gap between the side of the rectangle and the circle. Both ends of a span are included,
        // so r = 5 and px = 3 paint the three columns left to left + 2, mirrored on the right.
        int64_t d = r - px;
        for (int64_t row : {bottom + py, top - py}) {
            span(left, left + d, row);
            span(right - d, right, row);
        }
    }
}
