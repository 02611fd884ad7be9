// CFT_FontServer: turning laid-out items into pixels. Coverage lines for
// the alpha textures, password dots, outlined text in colour, and text
// drawn into a software image for the text atlas.
//
// Outlines go through FreeType's rasteriser in direct mode; each span
// writer clips the spans it gets to its target, so a glyph whose descent or
// bearing reaches past the buffer that the layout sized loses only the
// pixels outside it (and a span that ends exactly at the right edge is
// drawn whole).
#include "tq_graphics/ft_fontserver.h"

#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/ft_fontserver_internal.h"

#include FT_OUTLINE_H
#include FT_STROKER_H

#include <algorithm>
#include <cstring>
#include <new>

namespace {

using SpanTarget = CFT_FontServer::SpanTarget;

// Load flags of the drawing look-ups (FreeType's values).
constexpr FT_Int32 kBitmapFlags = FT_LOAD_TARGET_LIGHT | FT_LOAD_RENDER;
constexpr FT_Int32 kOutlineFlags = FT_LOAD_NO_BITMAP;
constexpr FT_Int32 kLightOutlineFlags = FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP;
// Request sizes from which coverage lines are drawn from outlines.
constexpr int kOutlineDrawSize = 129;
// Below this request size the outlined passes use light hinting.
constexpr int kLightOutlineSize = 64;
// The password dot's advance and side, in hundredths of the request size.
constexpr int kDotAdvancePercent = 60;
constexpr int kDotSidePercent = 45;

// The part of a span inside the target's row: first column and length;
// false when nothing is left.
bool ClipSpan(SpanTarget* t, int y, const FT_Span& span, int* row, int* col, int* len)
{
    *row = t->baseline - y;
    int first = t->xOrigin + span.x;
    int end = first + span.len;
    if (*row < 0 || *row >= t->height)
        return false;
    first = std::max(first, 0);
    end = std::min(end, t->width);
    *col = first;
    *len = end - first;
    return *len > 0;
}

// 8-bit coverage, written over what is there.
void SpanFill8(int y, int count, const FT_Span* spans, void* user)
{
    SpanTarget* t = static_cast<SpanTarget*>(user);
    for (int i = 0; i < count; ++i) {
        int row, col, len;
        if (ClipSpan(t, y, spans[i], &row, &col, &len))
            std::memset(static_cast<uint8_t*>(t->bits) + size_t(row) * size_t(t->pitch) + size_t(col),
                        spans[i].coverage, size_t(len));
    }
}

uint32_t* PixelRow(SpanTarget* t, int row)
{
    return static_cast<uint32_t*>(t->bits) + size_t(row) * size_t(t->pitch);
}

// The border pass: the outline colour, its alpha the stronger of what is
// there and coverage x outline alpha.
void OutlineSpans(int y, int count, const FT_Span* spans, void* user)
{
    SpanTarget* t = static_cast<SpanTarget*>(user);
    for (int i = 0; i < count; ++i) {
        int row, col, len;
        if (!ClipSpan(t, y, spans[i], &row, &col, &len))
            continue;
        uint32_t a = uint32_t(spans[i].coverage) * uint32_t(t->alpha) / 255;
        uint32_t* p = PixelRow(t, row) + col;
        for (int x = 0; x < len; ++x)
            p[x] = (t->colour & 0xFFFFFF) | (std::max(p[x] >> 24, a) << 24);
    }
}

// The fill pass: the text colour by coverage over the outline colour by
// what the coverage leaves, premultiplied.
void FillSpans(int y, int count, const FT_Span* spans, void* user)
{
    SpanTarget* t = static_cast<SpanTarget*>(user);
    for (int i = 0; i < count; ++i) {
        int row, col, len;
        if (!ClipSpan(t, y, spans[i], &row, &col, &len))
            continue;
        const uint32_t v = spans[i].coverage;
        const uint32_t w = (255 - v) * uint32_t(t->alpha) / 255;
        uint32_t pixel = (v + w) << 24;
        for (int shift = 0; shift < 24; shift += 8) {
            uint32_t text = (t->colour >> shift) & 0xFF;
            uint32_t outline = (t->second >> shift) & 0xFF;
            pixel |= ((text * v / 255 + outline * w / 255) & 0xFF) << shift;
        }
        uint32_t* p = PixelRow(t, row) + col;
        for (int x = 0; x < len; ++x)
            p[x] = pixel;
    }
}

// Into a software image: the colour premultiplied by coverage, alpha the
// coverage.
void DirectSpans(int y, int count, const FT_Span* spans, void* user)
{
    SpanTarget* t = static_cast<SpanTarget*>(user);
    if (t->bits == nullptr) {
        ReportAssert("ft_fontserver", 2310, 1);
        return;
    }
    for (int i = 0; i < count; ++i) {
        int row, col, len;
        if (!ClipSpan(t, y, spans[i], &row, &col, &len))
            continue;
        const uint32_t v = spans[i].coverage;
        uint32_t pixel = v << 24;
        for (int shift = 0; shift < 24; shift += 8)
            pixel |= (((t->colour >> shift) & 0xFF) * v / 255) << shift;
        uint32_t* p = PixelRow(t, row) + col;
        for (int x = 0; x < len; ++x)
            p[x] = pixel;
    }
}

int RoundUp(int64_t v, int step)
{
    return int((v + step - 1) / step * step);
}

} // namespace

uint32_t ISqrt(uint32_t v)
{
    uint32_t root = 0;
    uint32_t bit = 1u << 30;
    while (bit > v)
        bit >>= 2;
    while (bit != 0) {
        if (v >= root + bit) {
            v -= root + bit;
            root = (root >> 1) + bit;
        } else {
            root >>= 1;
        }
        bit >>= 2;
    }
    return root;
}

const uint8_t* CFT_FontServer::GetDotBitmap(int d)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (d <= 0 || d > kMaxDotSide)
        return nullptr;
    if (d == m_dotSide && m_dot)
        return m_dot.get();
    std::unique_ptr<uint8_t[]> dot(new (std::nothrow) uint8_t[size_t(d) * size_t(d)]);
    if (!dot)
        return nullptr;
    std::memset(dot.get(), 255, size_t(d) * size_t(d));
    // A quarter of the circle, in sixteenths of a pixel, mirrored to the
    // other three; an odd side keeps its middle row and column full.
    const int h = d / 2;
    const uint32_t radius = 16u * uint32_t(h);
    for (int i = 0; i < h; ++i) {
        for (int j = 0; j < h; ++j) {
            uint32_t dy = uint32_t(h - i) * 16, dx = uint32_t(h - j) * 16;
            uint32_t r = ISqrt(dy * dy + dx * dx);
            uint8_t value = 255;
            if (r > radius)
                value = r < radius + 16 ? uint8_t((radius - r + 16) * 255 / 16) : 0;
            dot[size_t(i) * size_t(d) + size_t(j)] = value;
            dot[size_t(i) * size_t(d) + size_t(d - 1 - j)] = value;
            dot[size_t(d - 1 - i) * size_t(d) + size_t(j)] = value;
            dot[size_t(d - 1 - i) * size_t(d) + size_t(d - 1 - j)] = value;
        }
    }
    m_dot = std::move(dot);
    m_dotSide = d;
    return m_dot.get();
}

void CFT_FontServer::RenderOutline(FT_Outline* outline, SpanTarget* target,
                                   void (*writer)(int, int, const FT_Span*, void*))
{
    FT_Raster_Params params = {};
    params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
    params.gray_spans = writer;
    params.user = target;
    // The target in the outline's pixel coordinates (y up from the
    // baseline), so that the rasteriser does no work outside it.
    params.clip_box.xMin = -target->xOrigin;
    params.clip_box.xMax = target->width - target->xOrigin;
    params.clip_box.yMin = target->baseline - target->height + 1;
    params.clip_box.yMax = target->baseline + 1;
    FT_Outline_Render(m_cache.GetLibrary(), outline, &params);
}

void CFT_FontServer::DrawLine(const SizeMetrics& m, const Item* items, int count, const CoverageTarget& target, int x,
                              int y, const CTextParams* r)
{
    const int baseline = m.ascender + 1;
    if (int64_t(r->size) >= kOutlineDrawSize) {
        SpanTarget t;
        t.bits = target.bits;
        t.pitch = target.pitch;
        t.width = target.width;
        t.height = target.height;
        t.xOrigin = x;
        t.baseline = y + baseline;
        for (int i = 0; i < count; ++i) {
            CFTNodeRef node(m_cache.GetManager());
            FT_Glyph image = nullptr;
            if (m_cache.LookupImage(items[i].glyph, m.lineHeight, kOutlineFlags, &image, &node) != 0 ||
                image == nullptr)
                continue;
            if (image->format == FT_GLYPH_FORMAT_OUTLINE)
                RenderOutline(&reinterpret_cast<FT_OutlineGlyph>(image)->outline, &t, SpanFill8);
            t.xOrigin += int(image->advance.x >> 16);
        }
        return;
    }

    const int size = int(r->size);
    int pen = 0;
    for (int i = 0; i < count; ++i) {
        const Item& item = items[i];
        if (item.kind == kDot) {
            const int w = size * kDotAdvancePercent / 100;
            const int d = size * kDotSidePercent / 100;
            if (const uint8_t* dot = GetDotBitmap(d)) {
                const int left = x + w / 2 + pen - d / 2;
                const int top = y + size / 2 - d / 2;
                for (int row = 0; row < d; ++row) {
                    const int ty = top + row;
                    if (ty < 0 || ty >= target.height)
                        continue;
                    const int from = std::max(left, 0), to = std::min(left + d, target.width);
                    if (from < to)
                        std::memcpy(target.bits + size_t(ty) * size_t(target.pitch) + size_t(from),
                                    dot + size_t(row) * size_t(d) + size_t(from - left), size_t(to - from));
                }
            }
            pen += w;
            continue;
        }
        CFTNodeRef node(m_cache.GetManager());
        FTC_SBit sbit = nullptr;
        FT_Error error = m_cache.LookupSBit(item.glyph, m.lineHeight, kBitmapFlags, &sbit, &node);
        if (error != 0 || sbit == nullptr) {
            DebugTraceError("Error FTC_SBitCache_Lookup returned (%d)\n", error);
            continue;
        }
        // Bitmaps are copied over what is there, starting at the line's
        // edge when the bearing would put them before it.
        if (sbit->buffer != nullptr && sbit->format == FT_PIXEL_MODE_GRAY) {
            const int col = x + std::max(sbit->left + pen, 0);
            const int top = y + std::max(baseline - sbit->top, 0);
            const int copy = std::max(std::min(target.width - col, int(sbit->width)), 0);
            for (int row = 0; row < sbit->height && copy > 0; ++row) {
                const int ty = top + row;
                if (ty < 0 || ty >= target.height)
                    continue;
                std::memcpy(target.bits + size_t(ty) * size_t(target.pitch) + size_t(col),
                            sbit->buffer + ptrdiff_t(row) * sbit->pitch, size_t(copy));
            }
        }
        pen += sbit->xadvance;
    }
}

bool CFT_FontServer::RenderOutlined(const Layout& layout, const CTextParams* r, CTextBitmap* out)
{
    const int outline = r->outlineWidth;
    const int lineHeight = layout.size;
    const int lines = int(layout.lines.size());
    const int64_t W = int64_t(layout.total) + 2 * int64_t(outline) + 1;
    const int64_t H = int64_t(lines) * lineHeight + 2 * int64_t(outline) + 1;
    if (W > kMaxTextBufferSide || H > kMaxTextBufferSide) {
        DebugTraceError("ERROR: outlined text of %lldx%lld pixels refused\n", static_cast<long long>(W),
                        static_cast<long long>(H));
        return false;
    }
    const int tw = RoundUp(W, 32);
    const int th = int(H);
    out->pixels.reset(new (std::nothrow) uint8_t[size_t(tw) * size_t(th) * 4]());
    if (!out->pixels)
        return false;
    out->width = tw;
    out->height = th;
    out->textWidth = int(W);
    out->textHeight = int(H);
    out->rgba = true;
    for (int i = 0; i < lines; ++i) {
        const Line& L = layout.lines[size_t(i)];
        SpanTarget t;
        t.bits = out->pixels.get();
        t.pitch = tw;
        t.width = tw;
        t.height = th;
        t.xOrigin = outline;
        if (lines > 1 && (r->flags & TEXT_FLAG_CENTER) != 0)
            t.xOrigin = int(W / 2) - L.width / 2;
        t.baseline = i * lineHeight + layout.metrics.ascender + outline;
        RenderLineOutlined(layout.metrics, layout.items.data() + L.first, L.count, &t, r);
    }
    return true;
}

void CFT_FontServer::RenderLineOutlined(const SizeMetrics& m, const Item* items, int count, SpanTarget* target,
                                        const CTextParams* r)
{
    const FT_Int32 flags = int64_t(r->size) < kLightOutlineSize ? kLightOutlineFlags : kOutlineFlags;
    const int origin = target->xOrigin;

    // Pass 0: the border, the outside of each glyph stroked with round caps
    // and joins (radius: outline width x 16 in 26.6 units).
    FT_Stroker stroker = nullptr;
    if (FT_Stroker_New(m_cache.GetLibrary(), &stroker) == 0) {
        FT_Stroker_Set(stroker, FT_Fixed(r->outlineWidth) * 16, FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
        target->colour = r->outlineColour;
        target->alpha = std::clamp(r->outlineAlpha, 0, 255);
        target->xOrigin = origin;
        for (int i = 0; i < count; ++i) {
            CFTNodeRef node(m_cache.GetManager());
            FT_Glyph image = nullptr;
            if (m_cache.LookupImage(items[i].glyph, m.lineHeight, flags, &image, &node) != 0 || image == nullptr) {
                ReportAssert("ft_fontserver", 2133, 1);
                continue;
            }
            if (image->format != FT_GLYPH_FORMAT_OUTLINE)
                continue;
            FT_Glyph border = nullptr;
            if (FT_Glyph_Copy(image, &border) == 0) {
                if (FT_Glyph_StrokeBorder(&border, stroker, 0, 1) == 0 && border->format == FT_GLYPH_FORMAT_OUTLINE)
                    RenderOutline(&reinterpret_cast<FT_OutlineGlyph>(border)->outline, target, OutlineSpans);
                FT_Done_Glyph(border);
            }
            target->xOrigin += items[i].advance;
        }
        FT_Stroker_Done(stroker);
    }

    // Pass 1: the fill, unless the border in the same colour at full
    // strength already covers it.
    if (r->colour == r->outlineColour && r->outlineAlpha == 255)
        return;
    target->colour = r->colour;
    target->second = r->outlineColour;
    target->xOrigin = origin;
    for (int i = 0; i < count; ++i) {
        CFTNodeRef node(m_cache.GetManager());
        FT_Glyph image = nullptr;
        if (m_cache.LookupImage(items[i].glyph, m.lineHeight, flags, &image, &node) != 0 || image == nullptr ||
            image->format != FT_GLYPH_FORMAT_OUTLINE)
            continue;
        RenderOutline(&reinterpret_cast<FT_OutlineGlyph>(image)->outline, target, FillSpans);
        target->xOrigin += items[i].advance;
    }
}

bool CFT_FontServer::DrawTextToDib(const CTQString& text, CTextParams* r, int x, int y, CTQDibDC* dib, int alpha)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (r == nullptr || dib == nullptr || !dib->IsValid())
        return false;
    std::u16string units = TextUnits(text);
    Layout layout;
    if (!LayOut(units.c_str(), int(units.size()), r, true, &layout))
        return false;
    const int lines = int(layout.lines.size());
    const bool center = (r->flags & TEXT_FLAG_CENTER) != 0 && (r->flags & TEXT_FLAG_NO_CENTER) == 0;
    for (int j = 0; j < lines; ++j) {
        const Line& L = layout.lines[size_t(j)];
        int lx = x, ly = y;
        if (lines > 1) {
            ly = ClampInt64ToInt(int64_t(y) + int64_t(j) * layout.size);
            if (center)
                lx = ClampInt64ToInt(int64_t(lx) + std::max(layout.total / 2 - L.width / 2, 0));
        }
        const int64_t baseline = int64_t(ly) + layout.metrics.ascender + 1;
        if (baseline >= dib->GetDY() || ly < 0)
            continue;
        SpanTarget t;
        t.bits = dib->GetBits();
        t.pitch = dib->GetStride();
        t.width = dib->GetWidth();
        t.height = dib->GetDY();
        t.xOrigin = lx;
        t.baseline = int(baseline);
        t.colour = r->colour;
        for (int i = 0; i < L.count; ++i) {
            CFTNodeRef node(m_cache.GetManager());
            FT_Glyph image = nullptr;
            if (m_cache.LookupImage(layout.items[size_t(L.first + i)].glyph, layout.metrics.lineHeight, kOutlineFlags,
                                    &image, &node) != 0 ||
                image == nullptr || image->format != FT_GLYPH_FORMAT_OUTLINE)
                continue;
            RenderOutline(&reinterpret_cast<FT_OutlineGlyph>(image)->outline, &t, DirectSpans);
            t.xOrigin += int(image->advance.x >> 16);
        }
    }
    return true;
}
