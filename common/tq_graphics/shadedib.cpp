/*
 * Turns a coverage-and-light mask into coloured pixels in a destination image and then adds gloss
 * to them in place. The drawing calls first run ClipShape, so their inner loops can use raw
 * pointers, and they read mask rows through MapRow, which lets one buffer serve several heights.
 * ShadeWithRamp and ShadeFlat hand their masked areas to ShadeRect, which picks a colour per
 * destination row and adjusts it per mask pixel. AddGloss scales by the alpha it finds in the
 * destination, so it has to run after the shading: a pixel with alpha 0 gains nothing.
 */
#include "tq_graphics/shadedib.h"

#include "tq_core/util/tqutil.h"
#include "tq_graphics/dibclip.h"

#include <algorithm>

using tqdraw::ClipAxis;

namespace {

// Coverage counts in sixteenths, so the blends divide by it with a shift of 4. Larger mask values
// mean the same as 16 and are capped or compared before use.
constexpr uint32_t kFullCoverage = 16;

uint32_t Coverage(uint32_t mask)
{
    return mask & 0xFF;
}

// Adds k to each colour channel, saturating at 0 and 255; the top byte stays.
uint32_t AddToChannels(uint32_t pixel, int64_t k)
{
    // Each channel is clamped on its own before being put back, so a large k cannot carry into the
    // next channel. A negative k darkens.
    uint32_t out = pixel & 0xFF000000;
    for (int shift = 0; shift <= 16; shift += 8) {
        int64_t v = std::clamp<int64_t>(((pixel >> shift) & 0xFF) + k, 0, 255);
        out |= static_cast<uint32_t>(v) << shift;
    }
    return out;
}

// Gloss brightness f added to one destination pixel under a covered mask
// pixel: partly covered or translucent pixels take it scaled by coverage
// and alpha.
void AddGlossPixel(uint32_t* d, uint32_t mask, int64_t f)
{
    uint32_t cov = Coverage(mask);
    if (cov == 0) {
        return;
    }
    uint32_t a = *d >> 24;
    int64_t k = f;
    // An opaque, fully covered pixel takes f unscaled, because the shift by 8 would lose a little:
    // 64 * 255 >> 8 is 63. With coverage 8, alpha 255 and f 64 the scale is 255 * 8 >> 4 = 127,
    // and 31 is added.
    if (cov < kFullCoverage || a != 255) {
        k = f * ((int64_t(a) * std::min(cov, kFullCoverage)) >> 4) >> 8;
    }
    *d = AddToChannels(*d, k);
}

} // namespace

int ISqrtFixed8(uint32_t x)
{
    // The factor 256 under the root becomes 16 outside it: x = 100 gives the root of 25600, which
    // is 160, or ten pixels in sixteenths.
    return static_cast<int>(ISqrt64(int64_t(x & 0xFFFFFF) * 256));
}

CShadeDIB::CShadeDIB(int width, int height, uint32_t shadeFlags) : CTQDibDC(width, height), m_shadeFlags(shadeFlags)
{
    // The buffer starts zeroed. The rows the shape holds are its
    // construction height.
    m_constructionHeight = m_bufHeight;
    // Equal heights make MapRow the identity until SetHeight changes this one.
    m_shapeHeight = m_bufHeight;
}

void CShadeDIB::SetHeight(int height)
{
    // Only the working height changes; the buffer and its pixels stay, so a shape can be set to
    // another height before each drawing.
    m_shapeHeight = height > 0 ? std::min(height, kMaxDibSide) : m_constructionHeight;
}

int CShadeDIB::MapRow(int y) const
{
    int held = m_constructionHeight;
    int h = m_shapeHeight;
    if (h == held) {
        return y;
    }
    // The upper and lower ends keep their rows and the middle absorbs the difference. Held 10 and
    // set 20: rows 0-5 map to themselves, 6-15 all to row 5, and 16-19 to 6-9. Held 10 and set 6:
    // rows 0-3 stay, 4 and 5 map to 8 and 9, and held rows 4-7 are not used.
    int m = std::min(held, h);
    if (y <= m / 2) {
        return y;
    }
    if (y > h - m / 2) {
        return std::max(y + held - h, held / 2);
    }
    return held / 2;
}

uint32_t* CShadeDIB::GetPixelPtr(int x, int y)
{
    return CTQDibDC::GetPixelPtr(x, MapRow(y));
}

uint32_t CShadeDIB::MaskAt(int64_t x, int64_t y)
{
    // Outside the shape the mask counts as uncovered. This test must come before GetPixelPtr,
    // which clamps positions and would return an edge pixel instead; RimStep relies on the 0 when
    // its widened runs pass the shape's side.
    if (m_bits == nullptr || x < 0 || x >= m_width || y < 0 || y >= m_shapeHeight) {
        return 0;
    }
    return *GetPixelPtr(static_cast<int>(x), static_cast<int>(y));
}

bool CShadeDIB::ClipShape(const CTQDibDC& dest, int64_t& x, int64_t& y, int64_t& srcX, int64_t& srcY, int64_t& w,
                          int64_t& h) const
{
    if (m_bits == nullptr || !dest.IsValid()) {
        return false;
    }
    // The source is clipped first and moves the destination point with it, so the destination clip
    // then works on the corrected position and size. On false the arguments may be partly changed,
    // and callers must drop them.
    return ClipAxis(srcX, w, 0, m_width, &x) && ClipAxis(srcY, h, 0, m_shapeHeight, &y) &&
           ClipAxis(x, w, 0, dest.GetWidth(), &srcX) && ClipAxis(y, h, 0, dest.GetDY(), &srcY);
}

void CShadeDIB::CopyGreyTo(CTQDibDC* dest, int destX, int destY, int srcX, int srcY, int dx, int dy)
{
    if (dest == nullptr) {
        return;
    }
    int64_t x = destX, y = destY, sx = srcX, sy = srcY, w = dx, h = dy;
    if (!ClipShape(*dest, x, y, sx, sy, w, h)) {
        return;
    }
    for (int64_t i = 0; i < h; i++) {
        const uint32_t* s = GetPixelPtr(static_cast<int>(sx), static_cast<int>(sy + i));
        uint32_t* d = dest->GetBits() + (y + i) * dest->GetStride() + x;
        for (int64_t j = 0; j < w; j++) {
            uint32_t v = s[j];
            // Only bits 16-23 count as grey: 0x80402010 becomes 0x80404040.
            uint32_t g = (v >> 16) & 0xFF;
            d[j] = (v & 0xFF000000) | g << 16 | g << 8 | g;
        }
    }
}

void CShadeDIB::ShadeRect(CTQDibDC* dest, int x, int y, int srcX, int srcY, int dx, int dy, int unused1,
                          const CColorRamp& ramp, int mode, int alpha, int unused2)
{
    if (dest == nullptr) {
        return;
    }
    int64_t px = x, py = y, sx = srcX, sy = srcY, w = dx, h = dy;
    if (!ClipShape(*dest, px, py, sx, sy, w, h)) {
        return;
    }
    uint32_t al = static_cast<uint32_t>(std::clamp(alpha, 0, 255));
    bool translucent = al < 255;
    int destH = dest->GetDY();
    for (int64_t i = 0; i < h; i++) {
        int64_t drow = py + i;
        // The ramp is sampled by destination row, not mask row, so separate areas of one image
        // fall on the same gradient.
        uint32_t base = ramp.ShadeColourAt(static_cast<int>(drow), destH);
        if (translucent) {
            // The row colour is premultiplied once here and its own top byte is replaced by al: a
            // channel of 200 at alpha 128 becomes 100. At alpha 255 this is skipped, since the
            // shift would darken the colour slightly.
            uint32_t pre = al << 24;
            for (int shift = 0; shift <= 16; shift += 8) {
                pre |= ((((base >> shift) & 0xFF) * al) >> 8) << shift;
            }
            base = pre;
        }
        uint32_t baseAlpha = base & 0xFF000000;
        const uint32_t* m = GetPixelPtr(static_cast<int>(sx), static_cast<int>(sy + i));
        uint32_t* d = dest->GetBits() + drow * dest->GetStride() + px;
        for (int64_t j = 0; j < w; j++) {
            uint32_t mask = m[j];
            uint32_t cov = Coverage(mask);
            if (cov == 0) {
                continue;
            }
            int64_t light = mask >> 24;
            if (light == 0) {
                // Unlit pixels take the base colour whatever their coverage.
                d[j] = base;
                continue;
            }
            // The base is already premultiplied, so the light applied to it is reduced by the same
            // alpha.
            if (translucent) {
                light = light * al >> 8;
            }
            int64_t strength = (mask >> 16) & 0xFF;
            uint32_t colour = 0;
            // Strength 128 with light 64 adds 32 to each channel. With strength 0, light 64 gives
            // the factor 127, and a channel of 200 drops to 99.
            if (strength > 0) {
                colour = AddToChannels(base, strength * light >> 8) & 0xFFFFFF;
            } else {
                // Shadow; a light amount above 127 would make the factor
                // negative: such pixels go black.
                int64_t factor = std::max<int64_t>(255 - 2 * light, 0);
                for (int shift = 0; shift <= 16; shift += 8) {
                    colour |= static_cast<uint32_t>((((base >> shift) & 0xFF) * factor) >> 8) << shift;
                }
            }
            if (cov >= kFullCoverage) {
                d[j] = colour | baseAlpha;
                continue;
            }
            // Coverage becomes a weight out of 255: 8 sixteenths give 127, and at alpha 128 that
            // falls to 63.
            uint32_t u = cov * 255 >> 4;
            if (translucent) {
                u = u * al >> 8;
            }
            // Mixing weighs new against old by u: 200 over 100 with u = 127 gives 149. Without
            // kModeMix the old pixel is not read; it is replaced, and u becomes its alpha.
            if (mode & kModeMix) {
                uint32_t old = d[j];
                uint32_t out = ((255 * u + (old >> 24) * (255 - u)) >> 8) << 24;
                for (int shift = 0; shift <= 16; shift += 8) {
                    uint32_t c = (colour >> shift) & 0xFF;
                    uint32_t o = (old >> shift) & 0xFF;
                    out |= ((c * u + o * (255 - u)) >> 8) << shift;
                }
                d[j] = out;
            } else {
                d[j] = colour | u << 24;
            }
        }
    }
}

void CShadeDIB::ShadeWithRamp(CTQDibDC* dest, int x, int y, int unused1, uint32_t start, uint32_t end, int mode,
                              int alpha, int unused2)
{
    if (dest == nullptr) {
        return;
    }
    CColorRamp ramp(start, end);
    // Without this flag the lists are ignored and the whole shape is shaded at its set height.
    if ((m_shadeFlags & kShadeUseLists) == 0) {
        ShadeRect(dest, x, y, 0, 0, m_width, m_shapeHeight, 0, ramp, mode, alpha, 0);
        return;
    }
    for (int i = 0; i < m_shadeList.GetCount(); i++) {
        CDXYRect r = m_shadeList.GetRect(i);
        ShadeRect(dest, x + r.x, y + r.y, r.x, r.y, r.dx, r.dy, 0, ramp, mode, alpha, 0);
    }
    // Gradient areas come after the shaded ones and so cover them where the two overlap. Their end
    // colours are taken at the first and last destination row after the offset, to line up with
    // the ramp; alpha does not apply to them.
    int destH = dest->GetDY();
    for (int i = 0; i < m_gradientList.GetCount(); i++) {
        CDXYRect r = m_gradientList.GetRect(i);
        r.Offset(x, y);
        uint32_t top = ramp.GradientColourAt(r.y, destH);
        uint32_t bottom = ramp.GradientColourAt(r.y + r.dy - 1, destH);
        dest->FillVerticalGradient(r, top, bottom, 0, 0, 255);
    }
}

void CShadeDIB::ShadeFlat(CTQDibDC* dest, int x, int y, int unused1, uint32_t colour, int mode, int alpha, int unused2)
{
    if (dest == nullptr) {
        return;
    }
    uint32_t opaque = colour | 0xFF000000;
    if ((m_shadeFlags & kShadeUseLists) == 0) {
        ShadeWithRamp(dest, x, y, 0, opaque, opaque, 0, alpha, 0);
        return;
    }
    // Here the gradient areas are filled before the shading, the reverse of ShadeWithRamp, so
    // shaded pixels land on top. The mode only chooses between clearing and filling; ShadeRect
    // gets mode 0, so partial coverage is not mixed.
    for (int i = 0; i < m_gradientList.GetCount(); i++) {
        CDXYRect r = m_gradientList.GetRect(i);
        r.Offset(x, y);
        dest->FillRect((mode & kModeClearGradient) ? 0 : colour, r);
    }
    CColorRamp ramp(opaque, opaque);
    for (int i = 0; i < m_shadeList.GetCount(); i++) {
        CDXYRect r = m_shadeList.GetRect(i);
        ShadeRect(dest, x + r.x, y + r.y, r.x, r.y, r.dx, r.dy, 0, ramp, 0, alpha, 0);
    }
}

void CShadeDIB::RimStep(CTQDibDC* dest, int64_t destRow, int64_t colOffset, int64_t maskRow, int64_t runStart,
                        int64_t n, int64_t l, int64_t rimRows, int64_t f)
{
    // Inset of this rim row in sixteenths of a pixel: a quarter circle of
    // rimRows rows rounds the lower corners of the highlight.
    int64_t arc = ISqrtFixed8(static_cast<uint32_t>(rimRows * rimRows - l * l));
    // Row l = 0 has no inset, and later rows narrow. With rimRows 4, l 3 and n 20, arc is 42 and
    // inset 22, so the span starts one pixel in and is (320 - 44) / 16 = 17 pixels long. The cap
    // of 8 * n is half the run, which keeps the length from going negative.
    int64_t inset = std::min(8 * n, 16 * rimRows - arc);
    int64_t first = runStart + inset / 16;
    int64_t pixels = (16 * n - 2 * inset) / 16;
    if (pixels < 1) {
        return;
    }
    uint32_t* row = dest->GetBits() + destRow * dest->GetStride();
    for (int64_t t = 0; t < pixels; t++) {
        int64_t col = first + t + colOffset;
        if (col < 0 || col >= dest->GetWidth()) {
            continue;
        }
        // The run is stretched onto the shorter span; positions in 1/1024
        // of a mask pixel, coverage interpolated between neighbours.
        int64_t pos = t * n * 1024 / pixels;
        // With n = 20 and 17 pixels, t = 8 gives pos 9637: mask pixel 9 of the run, and 421/1024
        // of the way to the next.
        int64_t mp = runStart + (pos >> 10);
        int64_t frac = pos & 1023;
        int64_t c0 = std::min<uint32_t>(Coverage(MaskAt(mp, maskRow)), kFullCoverage);
        int64_t c1 = std::min<uint32_t>(Coverage(MaskAt(mp + 1, maskRow)), kFullCoverage);
        int64_t sampled = c0 * (1024 - frac) + c1 * frac;
        if (sampled < 1024) {
            continue;
        }
        int64_t q = sampled >> 10;
        uint32_t v = row[col];
        uint32_t a = v >> 24;
        // The shift by 12 divides by 16 for coverage and 256 for alpha. Clamping to a, not 255,
        // keeps a premultiplied channel from exceeding its alpha.
        int64_t k = f * q * a >> 12;
        uint32_t out = v & 0xFF000000;
        for (int shift = 0; shift <= 16; shift += 8) {
            int64_t c = std::clamp<int64_t>(((v >> shift) & 0xFF) + k, 0, a);
            out |= static_cast<uint32_t>(c) << shift;
        }
        row[col] = out;
    }
}

void CShadeDIB::AddGloss(CTQDibDC* dest, int x, int y, int top, int middle, int glow, int rimRows)
{
    if (dest == nullptr) {
        return;
    }
    int64_t px = x, py = y, sx = 0, sy = 0, w = m_width, h = m_shapeHeight;
    if (!ClipShape(*dest, px, py, sx, sy, w, h)) {
        return;
    }
    int64_t destH = dest->GetDY();
    // The highlight covers at most half the destination, and less when fewer shape rows are
    // visible.
    int64_t half = std::min(h, destH / 2);
    uint32_t* bits = dest->GetBits();
    int64_t stride = dest->GetStride();
    auto covered = [&](int64_t maskRow, int64_t col) { return Coverage(MaskAt(col, maskRow)) != 0; };

    if (half > 0) {
        int64_t firstRow = half;
        for (int64_t i = 0; i < half && firstRow == half; i++) {
            for (int64_t j = 0; j < w; j++) {
                if (covered(sy + i, sx + j)) {
                    firstRow = i;
                    break;
                }
            }
        }
        // The rim may not begin above the first covered row. When nothing is covered, firstRow is
        // still half and the rim is 0.
        int64_t rim = std::max<int64_t>(std::min<int64_t>(rimRows, half - firstRow), 0);
        // Brightness runs in a line from top towards middle: top 100, middle 20 and half 10 give
        // 60 at row 5 and 28 at row 9.
        auto brightness = [&](int64_t i) { return (int64_t(middle) - top) * i / half + top; };

        for (int64_t i = 0; i < half - rim; i++) {
            int64_t f = brightness(i);
            uint32_t* d = bits + (py + i) * stride + px;
            for (int64_t j = 0; j < w; j++) {
                AddGlossPixel(d + j, MaskAt(sx + j, sy + i), f);
            }
        }
        for (int64_t l = 0; l < rim; l++) {
            int64_t i = half - rim + l;
            int64_t f = brightness(i);
            // The last rim row gets half the brightness, which softens the lower edge.
            if (l == rim - 1) {
                f /= 2;
            }
            int64_t maskRow = sy + i;
            // Runs of covered pixels, widened by one pixel on each side.
            for (int64_t j = 0; j < w;) {
                if (!covered(maskRow, sx + j)) {
                    j++;
                    continue;
                }
                int64_t end = j;
                while (end < w && covered(maskRow, sx + end)) {
                    end++;
                }
                // Covered columns 5-9 are passed as start 4 and length 7. The uncovered neighbours
                // at both ends let the interpolation fade the sides, and RimStep itself skips
                // columns outside the destination.
                RimStep(dest, py + i, px - sx, maskRow, sx + j - 1, end - j + 2, l, rim, f);
                j = end;
            }
        }
    }

    if (glow > 0) {
        int64_t lower = destH / 2;
        for (int64_t i = 0; i < lower; i++) {
            // The glow is placed by the destination's lower half, not the shape's, so rows the
            // shape does not reach are skipped. For height 20 and glow 50 it rises from 0 at row
            // 10 to 45 at row 19.
            int64_t drow = destH - lower + i;
            if (drow < py || drow >= py + h) {
                continue;
            }
            int64_t g = int64_t(glow) * i / lower;
            uint32_t* d = bits + drow * stride + px;
            for (int64_t j = 0; j < w; j++) {
                AddGlossPixel(d + j, MaskAt(sx + j, sy + (drow - py)), g);
            }
        }
    }
}
