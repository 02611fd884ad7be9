/*
 * Lays out text with one FreeType face and draws it as 8-bit coverage for a texture. Open loads
 * the face and its cell metrics; SelectFontHeight then makes a cell height current, and must
 * succeed before FindGlyph, Width, LargestFit or DrawLine run, since these use the face unchecked.
 * RenderCoverage wraps or shortens the text, measures the result, allocates the bitmap and draws
 * line by line, and RenderText hands that bitmap on for upload. The current height and the glyph
 * cache are shared by all of them, so the public operations take a recursive lock, which lets them
 * call each other.
 */
#include "tq_graphics/win32/windows_fontserver.h"

#include "platform/gfx/fonts.h"
#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/gl_es.h"

#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cstring>
#include <new>

namespace {

// Rows and columns of the texture are multiples of this.
constexpr int kTextureStep = 4;
// Characters looked back for a space when a line is broken (the callers'
// value; this font cuts a line at its last character that fits all the
// same).
constexpr int kBreakWindow = 8;

// Integer division drops the remainder: with step 4, 13 becomes 16 and 12 stays 12. Meant for v of
// 0 or more.
int RoundUp(int v, int step)
{
    return (v + step - 1) / step * step;
}

} // namespace

CWindowsFontServer::CWindowsFontServer() : CFontServer(FONT_SERVER_BITMAP)
{
    std::string file = platform::FindFontFile(kFamily);
    if (file.empty())
        DebugTraceError("ERROR: no font file for \"%s\"; texts will not show\n", kFamily);
    // Open also takes the empty name: m_face then stays null, which SelectFontHeight refuses.
    Open(file);
}

CWindowsFontServer::CWindowsFontServer(const std::string& fontFile) : CFontServer(FONT_SERVER_BITMAP)
{
    Open(fontFile);
}

// The face goes first: FT_Done_FreeType also destroys the faces of its library, so the handle
// would be stale afterwards.
CWindowsFontServer::~CWindowsFontServer()
{
    if (m_face != nullptr)
        FT_Done_Face(m_face);
    if (m_library != nullptr)
        FT_Done_FreeType(m_library);
}

void CWindowsFontServer::Open(const std::string& file)
{
    m_file = file;
    if (file.empty())
        return;
    if (FT_Init_FreeType(&m_library) != 0) {
        DebugTraceError("ERROR Initializing FT Library\n");
        m_library = nullptr;
        return;
    }
    // A bitmap-only face opens without error but cannot be set to any ppem, so it is closed again.
    // A null m_face is the one sign of "no font"; the library stays for the destructor to free.
    if (FT_New_Face(m_library, file.c_str(), 0, &m_face) != 0 || m_face == nullptr || !FT_IS_SCALABLE(m_face)) {
        DebugTraceError("ERROR: font file %s cannot be used\n", file.c_str());
        if (m_face != nullptr)
            FT_Done_Face(m_face);
        m_face = nullptr;
        return;
    }
    m_unitsPerEm = m_face->units_per_EM;
    const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(m_face, FT_SFNT_OS2));
    if (os2 != nullptr && os2->usWinAscent + os2->usWinDescent > 0) {
        m_winAscent = os2->usWinAscent;
        m_winDescent = os2->usWinDescent;
    } else {
        // A font without Windows metrics: the horizontal header's extent.
        m_winAscent = m_face->ascender;
        // FreeType's descender is negative below the baseline, while usWinDescent counts downwards
        // as positive.
        m_winDescent = -m_face->descender;
    }
    // Both values are divisors in SelectFontHeight, so a face where either is not positive is
    // dropped here.
    if (m_unitsPerEm <= 0 || m_winAscent + m_winDescent <= 0) {
        FT_Done_Face(m_face);
        m_face = nullptr;
    }
}

// A refused height leaves the previous one current, so success is told by comparing size with
// m_height. The call also changes the current height.
void CWindowsFontServer::GetCellMetrics(int size, int* ppem, int* baseline)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    SelectFontHeight(size);
    *ppem = size == m_height ? m_ppem : 0;
    *baseline = size == m_height ? m_baseline : 0;
}

// Turns a cell height into ppem and baseline, and keeps them until another height is asked for.
// With 2048 units per em, ascent 1854 and descent 434, height 16 gives ppem 14 (14.32 rounded) and
// baseline 13 (12.67 rounded).
bool CWindowsFontServer::SelectFontHeight(int height)
{
    if (m_face == nullptr || height < 1 || height > kMaxFontHeight)
        return false;
    if (height == m_height)
        return m_ppem > 0;
    const int64_t cell = int64_t(m_winAscent) + m_winDescent;
    // round(height x unitsPerEm / cell), in integers.
    int ppem = int((2 * int64_t(height) * m_unitsPerEm + cell) / (2 * cell));
    // A cell more than twice the em would round height 1 to ppem 0, and 0 stands for "no usable
    // size" in m_ppem.
    ppem = std::max(ppem, 1);
    if (FT_Set_Pixel_Sizes(m_face, 0, FT_UInt(ppem)) != 0) {
        // Height 0 matches no valid request, so the next call tries FreeType again instead of
        // taking the early return.
        m_height = 0;
        m_ppem = 0;
        return false;
    }
    m_height = height;
    m_ppem = ppem;
    m_baseline = int((2 * int64_t(m_winAscent) * ppem + m_unitsPerEm) / (2 * int64_t(m_unitsPerEm)));
    return true;
}

// Returns the glyph at the current ppem, loading it on first use; an entry made for measuring is
// loaded again when its pixels are wanted. The pointer holds only until a later call empties the
// cache, so callers finish with one glyph before asking for the next. Null when FreeType cannot
// load it.
const CWindowsFontServer::Glyph* CWindowsFontServer::FindGlyph(char16_t ch, bool render)
{
    // A character the font lacks is .notdef (glyph 0), as GDI shows it.
    FT_UInt index = FT_Get_Char_Index(m_face, ch);
    // The ppem in the key lets glyphs of several sizes stay cached side by side.
    uint64_t key = (uint64_t(uint32_t(m_ppem)) << 32) | index;
    auto it = m_glyphs.find(key);
    if (it != m_glyphs.end() && (it->second.rendered || !render))
        return &it->second;
    FT_Int32 flags = FT_LOAD_DEFAULT | (render ? FT_LOAD_RENDER : 0);
    if (FT_Load_Glyph(m_face, index, flags) != 0)
        return nullptr;
    if (it == m_glyphs.end()) {
        // Checked only when an entry is added, so the total can pass the limit by what was stored
        // last. Clearing invalidates the iterator, which the emplace below sets anew.
        if (m_glyphBytes > kGlyphCacheBytes) {
            m_glyphs.clear();
            m_glyphBytes = 0;
        }
        it = m_glyphs.emplace(key, Glyph()).first;
        m_glyphBytes += sizeof(Glyph) + 16;
    }
    Glyph& g = it->second;
    // The slot belongs to the face and is overwritten by the next load, so everything needed is
    // copied out. Its advance is in 1/64 pixel: 610 gives (610 + 32) >> 6 = 10.
    FT_GlyphSlot slot = m_face->glyph;
    // Hinted advances are whole pixels already; rounding keeps it so for
    // any font that is not hinted.
    g.advance = int((slot->advance.x + 32) >> 6);
    if (render) {
        const FT_Bitmap& bm = slot->bitmap;
        // Set even when there is no bitmap, as for a space; otherwise such a glyph would be loaded
        // again at each drawing. It keeps 0 rows and just moves the pen.
        g.rendered = true;
        g.left = slot->bitmap_left;
        g.top = slot->bitmap_top;
        if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.buffer != nullptr) {
            g.width = int(bm.width);
            g.rows = int(bm.rows);
            g.pixels.resize(size_t(g.width) * size_t(g.rows));
            // FreeType's rows are pitch bytes apart, which may be more than the width, so they are
            // copied one by one into a tight buffer.
            for (int y = 0; y < g.rows; ++y)
                std::memcpy(&g.pixels[size_t(y) * size_t(g.width)], bm.buffer + ptrdiff_t(y) * bm.pitch,
                            size_t(g.width));
            m_glyphBytes += g.pixels.size();
        }
    }
    return &g;
}

// Sums advances per line and keeps the widest: advances 5, 6, LF, 4 give 11. Glyphs that fail to
// load add nothing, and a text of line feeds alone still gives 1.
int CWindowsFontServer::Width(const char16_t* chars, int count)
{
    int n = std::min(count, kMaxMeasuredChars);
    int64_t widest = 0, line = 0;
    for (int i = 0; i < n; ++i) {
        if (chars[i] == u'\n') {
            line = 0;
            continue;
        }
        if (const Glyph* g = FindGlyph(chars[i], false))
            line += g->advance;
        widest = std::max(widest, line);
    }
    int width = int(std::min<int64_t>(widest, INT32_MAX));
    return n > 0 ? std::max(width, 1) : 0;
}

// With advances 5, 6, 7 and limit 12 the sums are 5, 11, 18; the third is too wide, so the result
// is its index, 2.
int CWindowsFontServer::LargestFit(const char16_t* chars, int count, int limit)
{
    // Widths grow with the count (the widest line can only grow), so the
    // first count that is too wide ends the search.
    if (limit < 0)
        return 0;
    int64_t widest = 0, line = 0;
    const int measured = std::min(count, kMaxMeasuredChars);
    for (int i = 0; i < measured; ++i) {
        if (chars[i] == u'\n') {
            line = 0;
        } else if (const Glyph* g = FindGlyph(chars[i], false)) {
            line += g->advance;
        }
        widest = std::max(widest, line);
        // The minimum of 1 matches Width, so a limit of 0 fits no character.
        if (std::max<int64_t>(widest, 1) > limit)
            return i;
    }
    // Characters past the measured ones add no width.
    return count;
}

// Measures at size x scale and divides back, which keeps fractions that small sizes round away.
// Size 10 at scale 4 uses height 40: two lines are 80 high, giving height 20 and middle 10.
CTextExtent CWindowsFontServer::MeasureChars(int size, int nominal, const char16_t* chars, int count, int reserved,
                                             uint32_t flags, int scale)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CTextExtent e;
    if (scale < 1)
        scale = 1;
    // The product is formed in 64 bits and capped, because a wrapped int could land on a valid
    // height; the cap itself is refused by SelectFontHeight.
    if (chars == nullptr || count <= 0 || !SelectFontHeight(int(std::min<int64_t>(int64_t(size) * scale, INT32_MAX))))
        return e;
    int n = std::min(count, kMaxMeasuredChars);
    // Lines end at LF; a trailing LF adds no empty line.
    int lines = 1;
    for (int i = 0; i < n - 1; ++i)
        lines += chars[i] == u'\n' ? 1 : 0;
    int64_t height = int64_t(lines) * m_height;
    e.width = Width(chars, n) / scale;
    e.height = int32_t(height / scale);
    e.middle = int32_t(height / (2 * int64_t(scale)));
    return e;
}

int CWindowsFontServer::FitChars(int size, const char16_t* chars, int count, int maxWidth, int reserved1, int reserved2)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (chars == nullptr || count <= 0)
        return 0;
    if (!SelectFontHeight(size))
        return maxWidth < 0 ? 0 : count; // nothing has a width
    return LargestFit(chars, count, maxWidth);
}

int CWindowsFontServer::FitLine(int size, const std::u16string& text, int maxWidth, int breakWindow)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (text.empty()) {
        ReportAssert("windows_fontserver", 477, 1);
        return 0;
    }
    const int length = int(text.size());
    // A width equal to maxWidth goes on to FitChars, whose limit is inclusive, so the whole text
    // still fits.
    if (MeasureChars(size, 0, text.data(), length, 1, 0, 1).width < maxWidth)
        return length;
    // Cut at the last character that fits, inside a word or not.
    return FitChars(size, text.data(), length, maxWidth, breakWindow, 0);
}

std::u16string CWindowsFontServer::WrapText(int size, const std::u16string& text, int maxWidth, int breakWindow,
                                            int maxLines, int* lines)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    std::u16string result;
    std::u16string rest = text;
    int count = 1;
    bool first = true;
    while (!rest.empty()) {
        int n = FitLine(size, rest, maxWidth, breakWindow);
        // Not even the first character fits. Nothing would be removed from rest, so going on would
        // loop forever; the remainder is dropped.
        if (n <= 0)
            break;
        if (!first)
            result.push_back(u'\n');
        result.append(rest, 0, size_t(n));
        first = false;
        if (size_t(n) < rest.size()) {
            // Counts the next line in advance. With maxLines 2, the count becomes 3 after the
            // second line if text remains, and is set back to 2.
            ++count;
            if (maxLines > 0 && count > maxLines) {
                count = maxLines;
                break;
            }
        }
        // Spaces after the cut are skipped so that the next line does not begin with a gap.
        size_t next = size_t(n);
        while (next < rest.size() && rest[next] == u' ')
            ++next;
        rest.erase(0, next);
    }
    if (lines != nullptr)
        *lines = count;
    return result;
}

void CWindowsFontServer::EllipsizeChars(int size, std::u16string* text, int maxWidth)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    static const char16_t kDots[] = u"...";
    const int count = int(text->size());
    if (count < 4 || !SelectFontHeight(size))
        return;
    if (Width(text->data(), count) <= maxWidth)
        return;
    int e = Width(kDots, 3);
    // The dots' width is set aside first: for maxWidth 50 and dots 12 wide, the kept part may be
    // 38. If the dots alone are wider than maxWidth the limit is negative, LargestFit gives 0 and
    // only the dots remain.
    int keep = LargestFit(text->data(), count, maxWidth - e);
    text->resize(size_t(keep));
    text->append(kDots);
}

// Adds one line to the bitmap, which must start zeroed because pixels are merged by maximum.
// Drawing stops once the pen reaches the right edge.
void CWindowsFontServer::DrawLine(const char16_t* chars, int count, int top, CTextBitmap* out)
{
    int pen = 0;
    const int baseline = top + m_baseline;
    for (int i = 0; i < count && pen < out->width; ++i) {
        const Glyph* g = FindGlyph(chars[i], true);
        if (g == nullptr)
            continue;
        // Overlapping glyphs keep the stronger coverage, as anti-aliased
        // text drawn over itself does.
        for (int y = 0; y < g->rows; ++y) {
            // A glyph's top counts upwards from the baseline: with baseline 13 and top 11 its
            // first row is 2.
            int row = baseline - g->top + y;
            if (row < 0 || row >= out->height)
                continue;
            uint8_t* dst = out->pixels.get() + size_t(row) * size_t(out->width);
            const uint8_t* src = g->pixels.data() + size_t(y) * size_t(g->width);
            for (int x = 0; x < g->width; ++x) {
                // left can be negative for a glyph that overhangs its origin, so columns are
                // checked at both edges.
                int col = pen + g->left + x;
                if (col >= 0 && col < out->width)
                    dst[col] = std::max(dst[col], src[x]);
            }
        }
        pen += g->advance;
    }
}

bool CWindowsFontServer::RenderCoverage(const CTQString& text, CTextParams* r, CTextBitmap* out)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    const int size = int(std::min<uint32_t>(r->size, INT32_MAX));
    // This also refuses size 0, which the division by r->size below relies on.
    if (!SelectFontHeight(size))
        return false;
    std::u16string units = TextUnits(text);
    if (r->wrapMode == kTextWrap) {
        uint32_t lines = r->maxLines != 0 ? r->maxLines : uint32_t(kDefaultMaxLines);
        // A box 70 high at size 20 has room for 3 lines; one lower than a single line still gets
        // 1.
        lines = std::min(lines, r->height / r->size);
        lines = std::max<uint32_t>(lines, 1);
        units = WrapText(size, units, r->width, kBreakWindow, int(std::min<uint32_t>(lines, INT32_MAX)), nullptr);
    } else {
        EllipsizeChars(size, &units, r->width);
    }
    if (units.empty())
        return false;
    // Measured after the cut, so the bitmap fits the text that is really drawn.
    CTextExtent e = MeasureChars(size, int(r->nominalSize), units.data(), int(units.size()), 1, 0, 1);
    if (e.width < 1 || e.height < 1)
        return false;
    const int w = RoundUp(e.width, kTextureStep);
    const int h = RoundUp(e.height, kTextureStep);
    // Refused before allocating, and on the rounded sides, since those are the bitmap's real size.
    if (w > kMaxTextBufferSide || h > kMaxTextBufferSide) {
        DebugTraceError("ERROR: text of %dx%d pixels refused\n", e.width, e.height);
        return false;
    }
    out->pixels.reset(new (std::nothrow) uint8_t[size_t(w) * size_t(h)]());
    if (!out->pixels)
        return false;
    out->width = w;
    out->height = h;
    // The unpadded size goes along: a text 13 wide lies in a bitmap 16 wide.
    out->textWidth = e.width;
    out->textHeight = e.height;
    out->middle = e.height / 2;
    out->rgba = false;

    // One line per LF, each `size` rows below the last, from the top.
    size_t start = 0;
    for (int line = 0; start <= units.size(); ++line) {
        size_t end = units.find(u'\n', start);
        if (end == std::u16string::npos)
            end = units.size();
        int top = line * size;
        // MeasureChars counts line feeds only in the characters it measures, so a longer text can
        // have more lines than the bitmap has rows for.
        if (top >= h)
            break;
        DrawLine(units.data() + start, int(end - start), top, out);
        start = end + 1;
    }
    // The underline fills the row two above the text's bottom.
    if ((r->output & TEXT_OUTPUT_UNDERLINE) != 0 && e.height >= 2)
        std::memset(out->pixels.get() + size_t(e.height - 2) * size_t(w), 0xFF, size_t(w));
    return true;
}

CGLDIB* CWindowsFontServer::RenderText(const CTQString& text, CTextParams* params)
{
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    CTextBitmap bitmap;
    // Without a new bitmap the texture from the previous request is released, and the caller gets
    // null.
    if (!RenderCoverage(text, params, &bitmap)) {
        ReleasePreviousTexture(params);
        return nullptr;
    }
    // This server never reuses the caller's texture.
    return UploadCoverage(bitmap.pixels.get(), bitmap.width, bitmap.height, bitmap.textWidth, bitmap.textHeight,
                          bitmap.middle, params, false);
}
