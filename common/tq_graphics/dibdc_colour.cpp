// Gradients and colour effects of CTQDibDC and CAlphaDIB.
#include "tq_core/util/tqutil.h"
#include "tq_graphics/colormap.h"
#include "tq_graphics/dibclip.h"
#include "tq_graphics/dibdc.h"

#include <algorithm>

using tqdraw::ClipAxis;
using tqdraw::SkipNegativeSource;

namespace {

// A rectangle clipped into a buffer: first pixel (x, y), size (w, h).
struct Area {
    // Held in 64 bits so that origin sums and row offsets (y times the buffer width) are not
    // computed in int, where large values would overflow.
    int64_t x, y, w, h;
};

// Clips r (context coordinates, the origin added here) to the clip
// rectangle, which always lies inside the buffer.
bool ClipToDraw(CTQDibDC& dc, const CTQRect& r, int originX, int originY, Area& out)
{
    if (!dc.IsValid()) {
        return false;
    }
    CDXYRect clip = dc.GetClipRect();
    // Widened before adding, since an x near the int limit plus an origin would overflow in int.
    // After a false return out holds no usable area, and the callers return without reading it.
    out = {int64_t(r.x) + originX, int64_t(r.y) + originY, r.dx, r.dy};
    return ClipAxis(out.x, out.w, clip.x, int64_t(clip.x) + clip.dx) &&
           ClipAxis(out.y, out.h, clip.y, int64_t(clip.y) + clip.dy);
}

} // namespace

void CTQDibDC::FillGradient(const CGradient2D& gradient, int x, int y, int srcX, int srcY, int dx, int dy, int opacity)
{
    // One colour needs no row-by-row work. FillRect is handed x and y in context coordinates,
    // before the origin is added below.
    if (gradient.IsUniform()) {
        FillRect(gradient.GetColour(0), x, y, dx, dy);
        return;
    }
    if (m_bits == nullptr) {
        return;
    }
    CDXYRect clip = GetClipRect();
    int64_t px = int64_t(x) + m_originX;
    int64_t py = int64_t(y) + m_originY;
    int64_t sx = srcX;
    int64_t sy = srcY;
    int64_t w = dx;
    int64_t h = dy;
    // Both axes are clipped in buffer coordinates with an exclusive end. The source starts go in
    // by pointer so that cutting the front of the target can move the gradient start along with
    // it.
    if (!ClipAxis(px, w, clip.x, int64_t(clip.x) + clip.dx, &sx) ||
        !ClipAxis(py, h, clip.y, int64_t(clip.y) + clip.dy, &sy)) {
        return;
    }
    SkipNegativeSource(px, w, sx);
    SkipNegativeSource(py, h, sy);
    // SkipNegativeSource may use up the width or height, hence a second size test. sy must also
    // fit an int before the cast below.
    if (w < 1 || h < 1 || sy > INT32_MAX) {
        return;
    }
    gradient.FillRows(m_bits + py * m_bufWidth + px, 0, static_cast<int>(sy), static_cast<int>(w), static_cast<int>(h),
                      m_bufWidth, opacity);
}

// Mixes the colour into the old pixels. The blended path leaves the top byte zero, while from
// alpha 255 upward the colour is stored whole, its top byte included.
void CTQDibDC::FillRectBlend(CTQRect r, uint32_t colour, int alpha)
{
    Area a;
    if (!ClipToDraw(*this, r, m_originX, m_originY, a)) {
        return;
    }
    if (alpha >= 255) {
        for (int64_t i = 0; i < a.h; i++) {
            std::fill_n(m_bits + (a.y + i) * m_bufWidth + a.x, a.w, colour);
        }
        return;
    }
    uint32_t al = static_cast<uint32_t>(std::max(alpha, 0));
    // Red and blue mix in 32nds, green in 64ths.
    uint32_t ka = al * 32 / 255;
    // Alpha 128 gives ka = 16 and kb = 32, an even mix: old red 200 and new red 100 become (16 *
    // 200 + 16 * 100) >> 5 = 150. The first alpha that moves red and blue is 8, as 8 * 32 / 255 =
    // 1.
    uint32_t kb = al * 64 / 255;
    uint32_t crb = (colour & 0xFF00FF) * ka;
    uint32_t cg = (colour & 0xFF00) * kb;
    for (int64_t i = 0; i < a.h; i++) {
        uint32_t* p = m_bits + (a.y + i) * m_bufWidth + a.x;
        for (int64_t j = 0; j < a.w; j++) {
            uint32_t old = p[j];
            // Red and blue share one multiplication. The weights add up to 32, so the blue sum
            // stays at or below 255 * 32 = 8160 and cannot carry into red at bit 16.
            uint32_t rb = (((32 - ka) * (old & 0xFF00FF) + crb) >> 5) & 0xFF00FF;
            uint32_t g = (((64 - kb) * (old & 0xFF00) + cg) >> 6) & 0xFF00;
            p[j] = rb | g;
        }
    }
}

// Unlike the base version this mixes the top byte too, moving the stored alpha towards the alpha
// byte of the colour by the same weight as the other channels.
void CAlphaDIB::FillRectBlend(CTQRect r, uint32_t colour, int alpha)
{
    Area a;
    if (!ClipToDraw(*this, r, m_originX, m_originY, a)) {
        return;
    }
    // Rescales 0-255 to 0-256 so that the ends are exact: 255 gives 256 and stores the colour
    // itself, 0 leaves the old pixel unchanged.
    uint32_t m = static_cast<uint32_t>(std::clamp(alpha, 0, 255)) * 256 / 255;
    uint32_t crb = (colour & 0xFF00FF) * m;
    uint32_t cga = ((colour >> 8) & 0xFF00FF) * m;
    for (int64_t i = 0; i < a.h; i++) {
        uint32_t* p = m_bits + (a.y + i) * m_bufWidth + a.x;
        for (int64_t j = 0; j < a.w; j++) {
            uint32_t old = p[j];
            uint32_t rb = (((old & 0xFF00FF) * (256 - m) + crb) >> 8) & 0xFF00FF;
            // Green and alpha were shifted down by 8 before the multiplication, so their products
            // already end in bits 8-15 and 24-31 and need no shift back.
            uint32_t ga = (((old >> 8) & 0xFF00FF) * (256 - m) + cga) & 0xFF00FF00;
            p[j] = rb | ga;
        }
    }
}

// Overwrites the pixels with one colour whose alpha byte rises or falls across the rectangle;
// nothing is blended. Directions 0 and 1 run down the rows, 2 and 3 along the columns.
void CTQDibDC::FillRectAlphaRamp(CTQRect r, uint32_t colour, int alpha, int direction)
{
    Area a;
    if (direction < 0 || direction > 3 || !ClipToDraw(*this, r, m_originX, m_originY, a)) {
        return;
    }
    int64_t al = std::clamp(alpha, 0, 255);
    uint32_t rgb = colour & 0xFFFFFF;
    for (int64_t i = 0; i < a.h; i++) {
        uint32_t* p = m_bits + (a.y + i) * m_bufWidth + a.x;
        for (int64_t j = 0; j < a.w; j++) {
            int64_t v = 0;
            switch (direction) {
            case 0:
                // The ramp spans the clipped area, as a.h is its height. With alpha 200 and 4
                // rows, direction 0 gives 0, 50, 100, 150 and direction 1 gives 200, 150, 100, 50,
                // so the far end value is not reached.
                v = al * i / a.h;
                break;
            case 1:
                v = al - al * i / a.h;
                break;
            case 2:
                v = al * j / a.w;
                break;
            case 3:
                v = al - al * j / a.w;
                break;
            }
            p[j] = rgb | static_cast<uint32_t>(v) << 24;
        }
    }
}

void CTQDibDC::FillSpans(uint32_t colour, int x, int y, const CEdgeList& spans)
{
    if (m_bits == nullptr) {
        return;
    }
    CDXYRect clip = GetClipRect();
    for (int i = 0; i < spans.GetCount(); i++) {
        int64_t row = int64_t(y) + m_originY + spans.GetY(i);
        // Skips the span instead of ending the loop, so the list need not be sorted by row.
        if (row < clip.y || row >= int64_t(clip.y) + clip.dy) {
            continue;
        }
        int64_t col = int64_t(x) + m_originX + spans.GetX(i);
        int64_t len = spans.GetLength(i);
        if (ClipAxis(col, len, clip.x, int64_t(clip.x) + clip.dx)) {
            std::fill_n(m_bits + row * m_bufWidth + col, len, colour);
        }
    }
}

// Brightens by adding to three channels and keeps the top byte. The rectangle is taken in buffer
// coordinates: neither the origin nor the clip rectangle is applied.
void CTQDibDC::AddColorRect(int red, int green, int blue, CTQRect r)
{
    if (m_bits == nullptr) {
        return;
    }
    int64_t x = r.x, y = r.y, w = r.dx, h = r.dy;
    if (!ClipAxis(x, w, 0, m_width) || !ClipAxis(y, h, 0, m_bufHeight)) {
        return;
    }
    const uint32_t add[3] = {static_cast<uint32_t>(std::clamp(red, 0, 255)),
                             static_cast<uint32_t>(std::clamp(green, 0, 255)),
                             static_cast<uint32_t>(std::clamp(blue, 0, 255))};
    for (int64_t i = 0; i < h; i++) {
        uint32_t* p = m_bits + (y + i) * m_bufWidth + x;
        for (int64_t j = 0; j < w; j++) {
            uint32_t v = p[j];
            uint32_t out = v & 0xFF000000;
            for (int c = 0; c < 3; c++) {
                // Saturates, so 200 + 100 gives 255; an unchecked sum of 300 would spill into the
                // neighbouring channel.
                uint32_t ch = std::min<uint32_t>(((v >> (8 * c)) & 0xFF) + add[c], 255);
                out |= ch << (8 * c);
            }
            p[j] = out;
        }
    }
}

void CTQDibDC::FillVerticalGradient(CTQRect r, uint32_t top, uint32_t bottom, int unused1, int unused2, int alpha)
{
    if (m_bits == nullptr || r.dy < 1) {
        return;
    }
    // Buffer coordinates, but never outside the buffer.
    int64_t x = r.x, w = r.dx;
    if (!ClipAxis(x, w, 0, m_bufWidth)) {
        return;
    }
    uint32_t a = static_cast<uint32_t>(std::clamp(alpha, 0, 255)) << 24;
    uint32_t topRB = top & 0xFF00FF, botRB = bottom & 0xFF00FF;
    uint32_t topG = (top >> 8) & 0xFF, botG = (bottom >> 8) & 0xFF;
    // i counts from the top of the rectangle even for rows above the buffer, so cropping does not
    // shift or squeeze the gradient.
    for (int64_t i = 0; i < r.dy; i++) {
        int64_t row = int64_t(r.y) + i;
        if (row < 0) {
            continue;
        }
        if (row >= m_bufHeight) {
            break;
        }
        // Weight of the bottom colour in 255ths. A height of 4 gives 0, 63, 127, 191: the first
        // row has no share of the bottom colour, and the last stops short of it.
        uint32_t f = static_cast<uint32_t>(i * 255 / r.dy);
        uint32_t rb = ((topRB * (255 - f) + botRB * f) >> 8) & 0xFF00FF;
        // Green as a plain value 0-255: its weighted sum lands in bits 8-15.
        uint32_t g = (topG * (255 - f) + botG * f) & 0xFF00;
        std::fill_n(m_bits + row * m_bufWidth + x, w, rb | g | a);
    }
}

// Linear step from the edge values at i = 0 to the inner values at i = n, for alpha and the three
// colour channels.
uint32_t CAlphaDIB::GradientBorderColour(int64_t i, int n, uint32_t innerColour, uint32_t edgeColour, int innerAlpha,
                                         int edgeAlpha)
{
    // Without a border width there is nothing to interpolate, and the divisions below would divide
    // by zero.
    if (n <= 0) {
        return (edgeColour & 0xFFFFFF) | (static_cast<uint32_t>(edgeAlpha) & 0xFF) << 24;
    }
    int64_t a = edgeAlpha + (int64_t(innerAlpha) - edgeAlpha) * i / n;
    uint32_t out = (static_cast<uint32_t>(a) & 0xFF) << 24;
    for (int c = 0; c < 3; c++) {
        // Signed, because a channel may fall towards the inside: edge 200, inner 100, n = 4, i = 1
        // gives 200 - 100 / 4 = 175.
        int64_t e = (edgeColour >> (8 * c)) & 0xFF;
        int64_t in = (innerColour >> (8 * c)) & 0xFF;
        out |= (static_cast<uint32_t>(e + (in - e) * i / n) & 0xFF) << (8 * c);
    }
    return out;
}

void CAlphaDIB::DrawGradientBorder(int n, int r, uint32_t innerColour, uint32_t edgeColour, int cornerFlags,
                                   int innerAlpha, int edgeAlpha, bool fillFirst)
{
    if (m_bits == nullptr) {
        return;
    }
    if (fillFirst) {
        Clear((edgeColour & 0xFFFFFF) | 0xFF000000);
    }
    int w = m_width;
    int h = m_bufHeight;
    n = std::max(n, 0);
    r = std::max(r, 0);
    auto frameColour = [&](int64_t i) -> uint32_t {
        return GradientBorderColour(i, n, innerColour, edgeColour, innerAlpha, edgeAlpha);
    };
    // Frames from the outer edge inward: each pass moves the four one-pixel
    // sides in by one and shortens them by one at each end.
    for (int i = 0; i < n; i++) {
        uint32_t c = frameColour(i);
        int len = w - 2 * i;
        int tall = h - 2 * i;
        // Stops once the frames have met in the middle of a small image, before a side would get
        // no length.
        if (len < 1 || tall < 1) {
            break;
        }
        FillRect(c, i, i, len, 1);
        FillRect(c, i, h - 1 - i, len, 1);
        FillRect(c, i, i, 1, tall);
        FillRect(c, w - 1 - i, i, 1, tall);
    }
    // Rounded corners over the square of side n + r, in buffer coordinates.
    int64_t side = int64_t(n) + r;
    struct Corner {
        int flag;
        bool right, bottom;
    };
    const Corner corners[] = {{2, false, false}, {4, true, false}, {1, false, true}, {8, true, true}};
    for (const Corner& corner : corners) {
        if ((cornerFlags & corner.flag) == 0) {
            continue;
        }
        for (int64_t j = 0; j < side && j < h; j++) {
            for (int64_t k = 0; k < side && k < w; k++) {
                // Distance from the corner circle's centre, which lies side pixels in from both
                // edges. Up to r the pixel is inside the border and keeps its value.
                int64_t d = ISqrt64((side - k) * (side - k) + (side - j) * (side - j));
                if (d <= r) {
                    continue;
                }
                // With n = 3 and r = 5, side is 8: distance 6 takes the colour of frame 2, while
                // the outermost pixel, at distance 11, becomes fully transparent. This overwrites
                // the square frame ends drawn above.
                uint32_t value = d >= side ? 0 : frameColour(side - d);
                int64_t col = corner.right ? w - 1 - k : k;
                int64_t row = corner.bottom ? h - 1 - j : j;
                m_bits[row * m_bufWidth + col] = value;
            }
        }
    }
}
