// CFT_FontServer: the font, its metrics, measuring, fitting, counting lines
// and the layout of RenderText. The drawing is ft_fontserver_raster.cpp.
#include "tq_graphics/ft_fontserver.h"

#include "platform/os/file.h"
#include "tq_core/util/tqtrace.h"
#include "tq_core/util/tqutil.h"
#include "tq_graphics/ft_fontserver_internal.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_release.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Load flags of the look-ups (FreeType's values).
constexpr FT_Int32 kMeasureFlags = FT_LOAD_TARGET_LIGHT;
constexpr FT_Int32 kLayoutFlags = FT_LOAD_TARGET_LIGHT | FT_LOAD_NO_BITMAP;

// The password dot's advance, in hundredths of the size.
constexpr int kDotAdvancePercent = 60;

bool IsBlank(char16_t c)
{
    return c == u'\n' || c == u'\r' || c == u' ';
}

} // namespace

CFT_FontServer::CFT_FontServer() : CFontServer(FONT_SERVER_FREETYPE)
{}

CFT_FontServer::~CFT_FontServer() = default;

// ---- the font and its metrics ------------------------------------------------

bool CFT_FontServer::IsFontFile(const char* path)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return path != nullptr && m_fontPath[0] != 0 && std::strcmp(m_fontPath, path) == 0;
}

bool CFT_FontServer::LoadFont(const char* path)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (path == nullptr || path[0] == 0)
        return false;
    size_t n = std::strlen(path);
    if (n > kFontPathMax) {
        DebugTraceError("ERROR: font path of %zu bytes refused (limit %zu)\n", n, kFontPathMax);
        return false;
    }
    if (m_fontPath[0] != 0) {
        // One font per server: its size table belongs to that font.
        return std::strcmp(m_fontPath, path) == 0;
    }
    // Read once under the file rule (a regular file of a size the viewer
    // takes); FreeType makes its faces from these bytes and never opens the
    // name itself.
    std::string bytes;
    const platform::FileRead why = platform::ReadWholeFile(path, kMaxFontFileBytes, &bytes);
    if (why != platform::FileRead::Ok) {
        DebugTraceError("ERROR: font file %s is %s (limit %llu bytes)\n", path, platform::FileReadText(why),
                        static_cast<unsigned long long>(kMaxFontFileBytes));
        return false;
    }
    std::memcpy(m_fontPath, path, n + 1);
    m_cache.SetFontBytes(std::move(bytes));
    return m_cache.IsReady() && GetSizeMetrics(20) != nullptr;
}

const CFT_FontServer::SizeMetrics* CFT_FontServer::GetSizeMetrics(int size)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (size < 1 || m_fontPath[0] == 0)
        return nullptr;
    const int i = std::min(size, kSizeTableEntries - 1);
    if (m_sizes[i].lineHeight != 0)
        return &m_sizes[i];
    FT_Face face = m_cache.NewFace();
    if (face == nullptr)
        return nullptr;
    FT_Size_RequestRec request = {};
    request.type = FT_SIZE_REQUEST_TYPE_REAL_DIM;
    request.width = FT_Long(i) * 64;
    request.height = FT_Long(i) * 64;
    SizeMetrics m;
    if (FT_Request_Size(face, &request) == 0) {
        const FT_Size_Metrics& sm = face->size->metrics;
        m.lineHeight = int(sm.height >> 6);
        m.ascender = int(sm.ascender >> 6);
        m.descent = int(-(sm.descender >> 6));
    }
    FT_Done_Face(face);
    if (m.lineHeight <= 0)
        return nullptr;
    m_sizes[i] = m;
    return &m_sizes[i];
}

bool CFT_FontServer::GetNominalMetrics(int nominal, SizeMetrics* out)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    FT_Face face = m_cache.NewFace();
    if (face == nullptr)
        return false;
    FT_Size_RequestRec request = {};
    request.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
    request.width = nominal;
    request.height = nominal;
    bool ok = FT_Request_Size(face, &request) == 0;
    if (ok) {
        const FT_Size_Metrics& sm = face->size->metrics;
        // The ascender and descent of a nominal size are scaled by 100/96
        // from 26.6 (the sender's 96-dpi sizes in 100-dpi pixels).
        out->lineHeight = int(sm.height >> 6);
        out->ascender = ClampInt64ToInt((int64_t(sm.ascender) + 63) * 100 / 6144);
        out->descent = ClampInt64ToInt((63 - int64_t(sm.descender)) * 100 / 6144);
        ok = out->lineHeight > 0;
    }
    FT_Done_Face(face);
    return ok;
}

bool CFT_FontServer::MetricsInUse(int* size, int nominal, SizeMetrics* out)
{
    if (nominal > 0) {
        if (!GetNominalMetrics(nominal, out))
            return false;
        *size = std::max(*size, ClampInt64ToInt(int64_t(out->ascender) + out->descent + 1));
        return true;
    }
    const SizeMetrics* m = GetSizeMetrics(*size);
    if (m == nullptr)
        return false;
    *out = *m;
    return true;
}

int CFT_FontServer::GetLineHeight(int size, int nominal)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (nominal <= 0)
        return size;
    SizeMetrics m;
    if (!GetNominalMetrics(nominal, &m))
        return size;
    return std::max(size, ClampInt64ToInt(int64_t(m.ascender) + m.descent + 1));
}

bool CFT_FontServer::Advance(FT_UInt glyph, int size, const SizeMetrics& m, FT_Int32 flags, int* advance)
{
    CFTNodeRef node(m_cache.GetManager());
    if (size < kOutlineSize) {
        FTC_SBit sbit = nullptr;
        if (m_cache.LookupSBit(glyph, m.lineHeight, flags, &sbit, &node) != 0 || sbit == nullptr)
            return false;
        *advance = sbit->xadvance;
        return true;
    }
    FT_Glyph image = nullptr;
    if (m_cache.LookupImage(glyph, m.lineHeight, flags, &image, &node) != 0 || image == nullptr)
        return false;
    *advance = int(image->advance.x >> 16);
    return true;
}

// ---- measuring -----------------------------------------------------------------

CTextExtent CFT_FontServer::Measure(int size, int nominal, const char16_t* chars, int count, uint32_t flags)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CTextExtent e;
    if (size <= 0 && nominal <= 0)
        return e;
    SizeMetrics m;
    if (!MetricsInUse(&size, nominal, &m))
        return e;
    int64_t width = 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = chars[i];
        if (size < kOutlineSize && (flags & TEXT_FLAG_PASSWORD) != 0 && c == u'*') {
            width += size * kDotAdvancePercent / 100;
            continue;
        }
        FT_UInt glyph = m_cache.GlyphIndex(c);
        if (glyph == 0) {
            if (IsBlank(c))
                continue;
            return CTextExtent(); // a character the font cannot show
        }
        int advance = 0;
        if (Advance(glyph, size, m, kMeasureFlags, &advance))
            width += advance;
    }
    e.width = ClampInt64ToInt(width);
    e.height = size;
    e.middle = ClampInt64ToInt((int64_t(m.ascender) + size + 2) / 4);
    return e;
}

CTextExtent CFT_FontServer::MeasureChars(int size, int nominal, const char16_t* chars, int count, int reserved,
                                         uint32_t flags, int scale)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (chars == nullptr || count < 0)
        return CTextExtent();
    if (scale < 1)
        scale = 1;
    CTextExtent e =
        Measure(ClampInt64ToInt(int64_t(size) * scale), ClampInt64ToInt(int64_t(nominal) * scale), chars, count, flags);
    e.width /= scale;
    e.height /= scale;
    e.middle /= scale;
    return e;
}

CTextExtent CFT_FontServer::MeasureText(int size, int nominal, const CTQString& text, int reserved, uint32_t flags,
                                        int scale)
{
    std::u16string units = TextUnits(text);
    return MeasureChars(size, nominal, units.c_str(), int(units.size()), reserved, flags, scale);
}

int CFT_FontServer::FitChars(int size, const char16_t* chars, int count, int maxWidth, int reserved1, int reserved2)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const SizeMetrics* m = GetSizeMetrics(size);
    if (m == nullptr || chars == nullptr)
        return 0;
    int64_t sum = 0;
    for (int i = 0; i < count; ++i) {
        FT_UInt glyph = m_cache.GlyphIndex(chars[i]);
        int advance = 0;
        if (glyph != 0 && Advance(glyph, size, *m, kLayoutFlags, &advance))
            sum += advance;
        // The character that reaches the width and the one before it both
        // stay out.
        if (sum >= maxWidth)
            return std::max(i - 1, 0);
    }
    return count;
}

int CFT_FontServer::CountLines(int size, int nominal, int width, int maxLines, const CTQString& text)
{
    std::u16string units = TextUnits(text);
    return CountLinesChars(size, nominal, width, maxLines, units.c_str(), int(units.size()));
}

int CFT_FontServer::CountLinesChars(int size, int nominal, int width, int maxLines, const char16_t* chars, int count)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (maxLines <= 1)
        return 1;
    SizeMetrics m;
    if (!MetricsInUse(&size, nominal, &m))
        return 1;
    std::vector<Item> items;
    items.reserve(size_t(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        const char16_t c = chars[i];
        if (c == u'\n' || c == u'\r') {
            items.push_back({0, 0, kBreak});
            continue;
        }
        FT_UInt glyph = m_cache.GlyphIndex(c);
        int advance = 0;
        if (glyph != 0 && Advance(glyph, size, m, kLayoutFlags, &advance))
            items.push_back({glyph, advance, c == u' ' ? kSpace : kGlyph});
    }
    const int n = int(items.size());
    int lines = 1;
    int64_t lineWidth = 0;
    int onLine = 0;
    int pos = 0;
    while (pos < n) {
        const Item& item = items[size_t(pos)];
        if (item.kind == kBreak) {
            lineWidth = 0;
            onLine = 0;
            ++lines;
            ++pos;
            continue;
        }
        if (lineWidth + item.advance <= width) {
            lineWidth += item.advance;
            ++onLine;
            ++pos;
            continue;
        }
        // The line is full: break after the last space or break among its
        // last items when there is one.
        const int window = std::min(onLine, kBreakLookBack);
        for (int k = 0; k < window; ++k) {
            int kind = items[size_t(pos - k)].kind;
            if (kind == kSpace || kind == kBreak) {
                pos = pos - k + 1;
                break;
            }
        }
        lineWidth = 0;
        onLine = 0;
        while (pos < n && (items[size_t(pos)].kind == kSpace || items[size_t(pos)].kind == kBreak))
            ++pos;
        if (pos >= n)
            break;
        ++lines;
        lineWidth = items[size_t(pos)].advance;
        onLine = 1;
        ++pos;
        if (lines >= maxLines)
            return maxLines;
    }
    return lines;
}

// ---- layout ------------------------------------------------------------------------

// The ellipsis that ends a cut text: three of the font's own '.'.
struct CFT_FontServer::Ellipsis {
    bool shown = false; // false: the text is cut without one
    FT_UInt glyph = 0;
    int advance = 0;
    int64_t Width() const { return int64_t(advance) * 3; }
    // Writes the three dots at `at`, growing the items when they end
    // sooner; nothing when the ellipsis is not shown.
    void PutAt(std::vector<CFT_FontServer::Item>& items, size_t at) const
    {
        if (!shown)
            return;
        items.resize(std::max(items.size(), at + 3));
        for (size_t k = 0; k < 3; ++k)
            items[at + k] = {glyph, advance, CFT_FontServer::kGlyph};
    }
};

namespace {

// A text too wide for its one line: items go from the end until the
// ellipsis fits behind the rest. False (the request's width set to the
// natural width) when not even the ellipsis fits.
bool CutToOneLine(CTextParams* r, const CFT_FontServer::Ellipsis& ellipsis, CFT_FontServer::Layout* out, int64_t* total)
{
    using Line = CFT_FontServer::Line;
    std::vector<CFT_FontServer::Item>& items = out->items;
    const int64_t e = ellipsis.Width();
    if (r->width < e) {
        r->width = out->natural;
        return false;
    }
    size_t n = items.size();
    while (n > 0 && *total > r->width - e)
        *total -= items[--n].advance;
    items.resize(n);
    ellipsis.PutAt(items, n);
    *total += e;
    out->lines.assign(1, Line{0, int(items.size()), ClampInt64ToInt(*total)});
    return true;
}

// Breaks the items into lines of the request's width: after the last space
// or break among the last kBreakLookBack items of a full line, at each
// break item (outside a software image), and the last line that fits the
// height ends with the ellipsis. Returns the width of the widest line.
int64_t WrapIntoLines(const CTextParams* r, bool forDib, int size, const CFT_FontServer::Ellipsis& ellipsis,
                      CFT_FontServer::Layout* out)
{
    using Item = CFT_FontServer::Item;
    using Line = CFT_FontServer::Line;
    std::vector<Item>& items = out->items;
    const int64_t e = ellipsis.Width();
    // Lines: at most max lines and height / size of them (one at
    // least: a request for none still shows its first line).
    uint32_t maxLines = std::min(r->maxLines, r->height / uint32_t(size));
    maxLines = std::max<uint32_t>(maxLines, 1);
    std::vector<Line>& lines = out->lines;
    lines.assign(1, Line{0, 0, 0});
    const int n = int(items.size());
    int pos = 0;
    while (pos < n) {
        Line& L = lines.back();
        const Item& item = items[size_t(pos)];
        // In a software image a break item does not end a line by
        // itself; only the width does.
        const bool ends = item.kind == CFT_FontServer::kBreak && !forDib;
        if (!ends && int64_t(L.width) + item.advance <= r->width) {
            L.count++;
            L.width += item.advance;
            ++pos;
            continue;
        }
        if (lines.size() == maxLines) {
            // The last line: make room for the ellipsis and end.
            while (L.width > r->width - e && L.count > 0) {
                L.count--;
                L.width -= items[size_t(L.first + L.count)].advance;
            }
            pos = L.first + L.count;
            if (ellipsis.shown) {
                L.width = ClampInt64ToInt(L.width + e);
                L.count += 3;
                ellipsis.PutAt(items, size_t(pos));
                items.resize(size_t(pos) + 3);
            } else {
                items.resize(size_t(pos));
            }
            break;
        }
        if (ends) {
            ++pos;
        } else {
            const int window = L.count == 0 ? 0 : std::min(L.count - 1, CFT_FontServer::kBreakLookBack);
            for (int k = 0; k < window; ++k) {
                const Item& back = items[size_t(pos - k)];
                if (back.kind == CFT_FontServer::kSpace || back.kind == CFT_FontServer::kBreak) {
                    for (int j = pos - k; j < pos; ++j)
                        L.width -= items[size_t(j)].advance;
                    L.count -= k;
                    pos = pos - k + 1;
                    break;
                }
            }
        }
        while (pos < n && items[size_t(pos)].kind == CFT_FontServer::kSpace)
            ++pos;
        if (pos >= n)
            break;
        Line next{pos, 0, 0};
        if (items[size_t(pos)].kind != CFT_FontServer::kBreak) {
            next.count = 1;
            next.width = items[size_t(pos)].advance;
            ++pos;
        }
        lines.push_back(next);
    }
    int64_t total = 0;
    for (const Line& L : lines)
        total = std::max<int64_t>(total, L.width);
    return total;
}

} // namespace

bool CFT_FontServer::CollectItems(const char16_t* chars, int count, const CTextParams* r, bool forDib, Layout* out,
                                  bool* forced)
{
    const int size = out->size;
    const SizeMetrics& m = out->metrics;
    std::vector<Item>& items = out->items;
    const bool password = !forDib && (r->flags & TEXT_FLAG_PASSWORD) != 0;
    for (int i = 0; i < count; ++i) {
        const char16_t c = chars[i];
        FT_UInt glyph = m_cache.GlyphIndex(c);
        if (size >= kOutlineSize) {
            if (!forDib && (r->output & TEXT_OUTPUT_MEMORY) != 0)
                return false; // memory output needs sizes below 128
            if (glyph == 0) {
                if (IsBlank(c))
                    continue;
                DebugTraceError("FT_FontServer don't have character for 0x%04X bailing\n", unsigned(c));
                return false;
            }
            int advance = 0;
            if (!Advance(glyph, size, m, kLayoutFlags, &advance)) {
                DebugTraceError("FT_FontServer don't have character for 0x%04X bailing\n", unsigned(c));
                return false;
            }
            int kind = (c == u'\n' || c == u'\r') ? kBreak : c == u' ' ? kSpace : kGlyph;
            items.push_back({glyph, advance, kind});
            continue;
        }
        if (c == u'\n') {
            if (forDib) {
                if (glyph != 0)
                    items.push_back({glyph, 0, kBreak});
            } else if (r->maxLines > 1) {
                items.push_back({glyph, 0, kBreak});
                *forced = true;
            }
            continue;
        }
        if (password && c == u'*') {
            items.push_back({glyph, size * kDotAdvancePercent / 100, kDot});
            continue;
        }
        if (glyph == 0) {
            if (c == u'\r' || c == u' ')
                continue;
            DebugTraceError("FT_FontServer don't have character for 0x%04X bailing\n", unsigned(c));
            return false;
        }
        int advance = 0;
        if (!Advance(glyph, size, m, kLayoutFlags, &advance))
            return false;
        int kind = c == u'\r' ? kBreak : c == u' ' ? kSpace : kGlyph;
        items.push_back({glyph, advance, kind});
    }
    return true;
}

CFT_FontServer::Ellipsis CFT_FontServer::MakeEllipsis(const CTextParams* r, bool forDib, const Layout& layout)
{
    Ellipsis ellipsis;
    ellipsis.shown = forDib || (r->prevFlags & TEXT_PREV_NO_ELLIPSIS) == 0;
    if (ellipsis.shown) {
        ellipsis.glyph = m_cache.GlyphIndex(u'.');
        if (ellipsis.glyph == 0 ||
            !Advance(ellipsis.glyph, layout.size, layout.metrics, kLayoutFlags, &ellipsis.advance) ||
            ellipsis.advance <= 0)
            ellipsis.advance = 1;
    }
    return ellipsis;
}

bool CFT_FontServer::LayOut(const char16_t* chars, int count, CTextParams* r, bool forDib, Layout* out)
{
    int size = ClampInt64ToInt(r->size);
    const int nominal = forDib ? 0 : ClampInt64ToInt(r->nominalSize);
    if (!MetricsInUse(&size, nominal, &out->metrics)) {
        DebugTraceError("Sizemap NULL for size %d\n", size);
        return false;
    }
    out->size = size;
    // Three more entries than characters: the ellipsis always fits.
    out->items.clear();
    out->items.reserve(size_t(count) + 3);
    bool forced = false;
    if (!CollectItems(chars, count, r, forDib, out, &forced))
        return false;

    int64_t total = 0;
    for (const Item& item : out->items)
        total += item.advance;
    out->natural = ClampInt64ToInt(total);
    out->lines.assign(1, Line{0, int(out->items.size()), ClampInt64ToInt(total)});

    if (r->width < total || forced) {
        if (r->wrapMode == kTextWrap && r->height / uint32_t(size) < 2)
            r->wrapMode = 0;
        const Ellipsis ellipsis = MakeEllipsis(r, forDib, *out);
        if (r->wrapMode != kTextWrap) {
            if (!CutToOneLine(r, ellipsis, out, &total))
                return false;
        } else {
            total = WrapIntoLines(r, forDib, size, ellipsis, out);
        }
    }
    out->total = ClampInt64ToInt(total);
    if (out->total <= 0) {
        r->width = out->natural;
        return false;
    }
    return true;
}

// ---- RenderText ------------------------------------------------------------------------

namespace {

// Trims a coverage buffer to its ink: columns left of the first inked one
// and rows above the first inked row go; one row below the last ink stays.
// Returns the rows that went.
int TrimToInk(CTextBitmap* b)
{
    const int w = b->width, h = b->height;
    uint8_t* p = b->pixels.get();
    int c1 = w, c2 = -1, r1 = h, r2 = -1;
    for (int y = 0; y < h; ++y) {
        const uint8_t* row = p + size_t(y) * size_t(w);
        for (int x = 0; x < w; ++x) {
            if (row[x] != 0) {
                c1 = std::min(c1, x);
                c2 = std::max(c2, x);
                r1 = std::min(r1, y);
                r2 = std::max(r2, y);
            }
        }
    }
    if (c2 < 0) {
        c1 = 0;
        c2 = w - 1;
        r1 = 0;
        r2 = h - 1;
    }
    if (c1 > 0) {
        for (int y = 0; y < h; ++y) {
            uint8_t* row = p + size_t(y) * size_t(w);
            std::memmove(row, row + c1, size_t(w - c1));
        }
    }
    if (r1 > 0)
        std::memmove(p, p + size_t(r1) * size_t(w), size_t(h - r1) * size_t(w));
    b->textWidth = std::min(w, c2 + 1) - c1;
    b->textHeight = std::min(h, r2 + 2) - r1;
    b->middle = b->textHeight / 2;
    return r1;
}

// An underlined text fills the row two above the bottom of its lines over
// the given width, as the start-up font server draws it: a texture drawn
// by either server looks the same.
void DrawUnderline(const CTextParams* r, uint8_t* bits, int pitch, int rows, int width, int64_t textHeight)
{
    if ((r->output & TEXT_OUTPUT_UNDERLINE) == 0 || textHeight < 2 || textHeight - 2 >= rows)
        return;
    std::memset(bits + size_t(textHeight - 2) * size_t(pitch), 0xFF, size_t(std::clamp(width, 0, pitch)));
}

// The underline of outlined text: the start-up font server strokes no
// border, so its underline is the text colour at full strength with no
// border around it. The outlined texture is drawn `outline` pixels up and
// left of the plain one, so the same row and columns of the text box are
// those of the plain texture moved by the outline.
void DrawOutlinedUnderline(const CTextParams* r, CTextBitmap* b, int textWidth, int64_t textHeight)
{
    if ((r->output & TEXT_OUTPUT_UNDERLINE) == 0 || textHeight < 2)
        return;
    const int64_t row = int64_t(r->outlineWidth) + textHeight - 2;
    if (row >= b->height)
        return;
    const int first = std::clamp(r->outlineWidth, 0, b->width);
    const int end = int(std::clamp<int64_t>(int64_t(first) + textWidth, first, b->width));
    uint32_t* p = reinterpret_cast<uint32_t*>(b->pixels.get()) + size_t(row) * size_t(b->width);
    std::fill(p + first, p + end, 0xFF000000u | (r->colour & 0xFFFFFFu));
}

} // namespace

int CFT_FontServer::RenderBitmap(const char16_t* chars, int count, CTextParams* r, CTextBitmap* out)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    Layout layout;
    if (!LayOut(chars, count, r, false, &layout))
        return 0;
    const int size = layout.size;
    const int lines = int(layout.lines.size());
    const SizeMetrics& m = layout.metrics;
    const int middle = int(
        (uint32_t(2 * lines - 2) * uint32_t(size) + uint32_t(m.ascender) + uint32_t(size) * uint32_t(lines) + 2) >> 2);

    if (r->outlineAlpha > 0 && r->outlineWidth > 0) {
        if ((r->output & TEXT_OUTPUT_MEMORY) != 0)
            return 0;
        if (!RenderOutlined(layout, r, out))
            return 0;
        DrawOutlinedUnderline(r, out, layout.total, int64_t(size) * lines);
        out->middle = middle + r->outlineWidth;
        r->width = layout.natural;
        return 1;
    }

    const int textWidth = layout.total;
    const int64_t textHeight = int64_t(size) * lines;
    r->textWidth = textWidth;
    r->textHeight = ClampInt64ToInt(textHeight);
    const bool center = (r->flags & TEXT_FLAG_CENTER) != 0 && (r->flags & TEXT_FLAG_NO_CENTER) == 0;

    if (r->buffer != nullptr) {
        // The caller's buffer: its pitch is the previous texture's width,
        // and nothing is written past that pitch or its height.
        CoverageTarget target{r->buffer, int(std::min<uint32_t>(r->prevTextureWidth, INT32_MAX)),
                              int(std::min<uint32_t>(r->prevTextureWidth, INT32_MAX)),
                              int(std::min<uint32_t>(r->height, INT32_MAX))};
        const int clear = std::clamp(r->width, 0, target.pitch);
        for (int y = 0; y < target.height; ++y)
            std::memset(target.bits + size_t(y) * size_t(target.pitch), 0, size_t(clear));
        for (int j = 0; j < lines; ++j) {
            const Line& L = layout.lines[size_t(j)];
            int x = (lines > 1 && center) ? std::max(textWidth / 2 - L.width / 2, 0) : 0;
            DrawLine(m, layout.items.data() + L.first, L.count, target, x, j * size, r);
        }
        DrawUnderline(r, target.bits, target.pitch, target.height, clear, textHeight);
        r->width = layout.natural;
        return 2;
    }

    const int64_t tw = (int64_t(textWidth) + 3) / 4 * 4;
    const int64_t th = textHeight + 2;
    if (tw > kMaxTextBufferSide || th > kMaxTextBufferSide) {
        DebugTraceError("ERROR: text of %dx%lld pixels refused\n", textWidth, static_cast<long long>(textHeight));
        r->width = layout.natural;
        return 0;
    }
    out->pixels.reset(new (std::nothrow) uint8_t[size_t(tw) * size_t(th)]());
    if (!out->pixels)
        return 0;
    out->width = int(tw);
    out->height = int(th);
    out->textWidth = textWidth;
    out->textHeight = int(textHeight);
    out->middle = middle;
    out->rgba = false;
    CoverageTarget target{out->pixels.get(), int(tw), int(tw), int(th)};
    for (int j = 0; j < lines; ++j) {
        const Line& L = layout.lines[size_t(j)];
        int x = 0;
        if (lines > 1) {
            if (center)
                x = textWidth / 2 - L.width / 2;
            if ((r->flags & TEXT_FLAG_RIGHT) != 0)
                x = textWidth - L.width;
            x = std::max(x, 0);
        }
        DrawLine(m, layout.items.data() + L.first, L.count, target, x, j * size, r);
    }
    if ((r->output & TEXT_OUTPUT_MEMORY) == 0 && (r->flags & TEXT_FLAG_TRIM) != 0) {
        // A trimmed text keeps the size of its glyphs' ink: the underline
        // is drawn after the trim, across the ink, on its own row when that
        // lies within the ink's box, else on the box's last row (the one
        // kept below the ink).
        const int removed = TrimToInk(out);
        const int64_t bottom = std::min<int64_t>(textHeight - removed, int64_t(out->textHeight) + 1);
        DrawUnderline(r, target.bits, target.pitch, target.height, out->textWidth, bottom);
    } else {
        DrawUnderline(r, target.bits, target.pitch, target.height, target.width, textHeight);
    }
    r->textWidth = out->textWidth;
    r->textHeight = out->textHeight;
    r->width = layout.natural;
    return 1;
}

CGLDIB* CFT_FontServer::RenderText(const CTQString& text, CTextParams* r)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::u16string units = TextUnits(text);
    CTextBitmap b;
    if (RenderBitmap(units.c_str(), int(units.size()), r, &b) != 1) {
        ReleasePreviousTexture(r);
        return nullptr;
    }
    if (b.rgba) {
        const int limit = FontTextureLimit();
        if (limit > 0 && (b.width > limit || b.height > limit)) {
            ReleasePreviousTexture(r);
            return nullptr;
        }
        GLuint texture = 0;
        int texWidth = b.width, texHeight = b.height;
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
        // An RGBA text texture (flags word without bit 0) of the size is
        // refilled; a coverage texture never is.
        if (r->prevTexture >= 0 && r->prevTextureWidth >= uint32_t(b.width) &&
            r->prevTextureHeight >= uint32_t(b.height) && (r->prevFlags & TEXT_PREV_COVERAGE) == 0) {
            texture = GLuint(r->prevTexture);
            texWidth = int(r->prevTextureWidth);
            texHeight = int(r->prevTextureHeight);
            r->prevTexture = -1;
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, b.width, b.height, GL_RGBA, GL_UNSIGNED_BYTE, b.pixels.get());
        } else {
            ReleasePreviousTexture(r);
            glGenTextures(1, &texture);
            if (texture == 0)
                return nullptr;
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
            glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
            glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, b.width, b.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, b.pixels.get());
        }
        CGLDIB* result = new CGLDIB(texture, b.textWidth, b.textHeight, texWidth, texHeight);
        result->m_textOffset = b.middle;
        return result;
    }
    if ((r->output & TEXT_OUTPUT_MEMORY) != 0) {
        ReleasePreviousTexture(r);
        CGLDIB* result = new CGLDIBMem(b.textWidth, b.textHeight, b.width, b.height, std::move(b.pixels));
        result->m_flags |= CGLDIB::kFlagAlpha;
        result->m_textOffset = b.middle;
        return result;
    }
    return UploadCoverage(b.pixels.get(), b.width, b.height, b.textWidth, b.textHeight, b.middle, r, true);
}
