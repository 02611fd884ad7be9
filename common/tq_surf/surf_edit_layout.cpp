/*
 * Wraps, measures, hit-tests and draws the text of an edit field, either as lines or as a grid of
 * hexadecimal digits. LayoutLines splits m_text into line objects whose character counts add up to
 * the text's length, and the caret, pointer and selection code walks them by adding those counts.
 * A line renders its texture when it is first drawn after a change. The grid draws from one
 * texture of sixteen digits, and the same metrics place pointer hits and drawn cells.
 */
#include "tq_surf/surf_edit_layout.h"

#include <algorithm>
#include <cstdlib>

#include "platform/gfx/gl.h"
#include "tq_graphics/fontserver.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_edit_text.h"

namespace {

constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";
// Line textures are rendered without a limit of their own.
constexpr int kLineRenderSide = 4096;
constexpr uint32_t kSelectionColour = 0x808080;

// A line's characters as drawn: the closing break is not drawn.
std::u16string Drawn(const std::u16string& chars)
{
    std::u16string s = chars;
    while (!s.empty() && (s.back() == u'\n' || s.back() == u'\r'))
        s.pop_back();
    return s;
}

} // namespace

// ---- CEditTextLine -----------------------------------------------------------------

CEditTextLine::~CEditTextLine()
{
    if (m_texture != nullptr)
        m_texture->Release();
}

void CEditTextLine::Set(const char16_t* chars, int count, int fontSize)
{
    std::u16string s(chars, size_t(std::max(count, 0)));
    // An unchanged line keeps its texture. LayoutLines reuses line objects by position, so after
    // an edit just the lines that came out different are rendered again.
    if (s == m_chars && fontSize == m_fontSize)
        return;
    m_chars = std::move(s);
    m_fontSize = fontSize;
    m_rerender = true;
}

int CEditTextLine::WidthOf(CFontServer* fs, int n) const
{
    // n may count the closing break, which has no width: for "ab\n" both 2 and 3 give the width of
    // "ab".
    n = std::clamp(n, 0, GetCount());
    if (n == 0 || fs == nullptr)
        return 0;
    std::u16string part = Drawn(m_chars.substr(0, size_t(n)));
    if (part.empty())
        return 0;
    return fs->MeasureChars(m_fontSize, 0, part.data(), int(part.size()), 1, 0, 1).width;
}

int CEditTextLine::IndexAtX(CFontServer* fs, int x) const
{
    const std::vector<int> widths = MeasurePrefixWidths(fs, m_fontSize, 0, Drawn(m_chars), 0);
    // The first prefix wider than x decides; the nearer of its character's two edges wins and a
    // tie goes right. With widths 0, 10, 20, x = 14 gives 1 and x = 15 gives 2.
    for (size_t i = 1; i < widths.size(); ++i) {
        if (widths[i] > x) {
            const int64_t left = std::llabs(int64_t(widths[i - 1]) - x);
            const int64_t right = std::llabs(int64_t(widths[i]) - x);
            return left >= right ? int(i) : int(i - 1);
        }
    }
    // Past the last character the index stops before the break; counting the break would put the
    // caret at the start of the next line.
    return EndsWithBreak() ? GetCount() - 1 : GetCount();
}

CGLDIB* CEditTextLine::GetTexture(CFontServer* fs)
{
    if (!m_rerender)
        return m_texture;
    if (m_texture != nullptr) {
        m_texture->Release();
        m_texture = nullptr;
    }
    // Cleared before the early return, so a null result is remembered too: an empty line is not
    // tried again until Set changes it.
    m_rerender = false;
    const std::u16string drawn = Drawn(m_chars);
    if (fs == nullptr || drawn.empty() || m_fontSize <= 0)
        return nullptr;
    CTextParams p;
    p.size = uint32_t(m_fontSize);
    p.flags = TEXT_FLAG_NO_CENTER_WRAPPED;
    p.width = kLineRenderSide;
    p.height = kLineRenderSide;
    m_texture = fs->RenderText(TextFromUnits(drawn), &p);
    return m_texture;
}

// ---- CHexGlyphs --------------------------------------------------------------------

CHexGlyphs::~CHexGlyphs()
{
    if (texture != nullptr)
        texture->Release();
}

void CHexGlyphs::Measure(CFontServer* fs, int fontSize)
{
    cellWidth = 0;
    int x = 0;
    // Each digit starts where the one before ends: widths 7 and 6 give offsets 0, 7 and 13.
    // cellWidth takes the widest, so every digit fits a cell.
    for (int i = 0; i < 16; ++i) {
        int w = fs != nullptr ? fs->MeasureChars(fontSize, 0, &kHexDigits[i], 1, 1, 0, 1).width : 0;
        offset[i] = x;
        width[i] = w;
        x += w;
        cellWidth = std::max(cellWidth, w);
    }
}

void CHexGlyphs::Render(CFontServer* fs, int fontSize)
{
    Measure(fs, fontSize);
    if (fs == nullptr || texture != nullptr || fontSize <= 0)
        return;
    CTextParams p;
    p.size = uint32_t(fontSize);
    p.flags = TEXT_FLAG_NO_CENTER_WRAPPED;
    // Sixteen times the widest digit is at least the sum of all widths, which gives the digits
    // room on one row, as DrawGrid's offsets require.
    p.width = std::max(16 * cellWidth + 1, 1);
    p.height = uint32_t(fontSize);
    texture = fs->RenderText(CTQString(kHexDigits), &p);
}

// Cells are counted in whole groups: a cell of 10, groups of 3, 100 x 60 pixels and a font of 20
// give 100 / 30 = 3 groups, 9 cells a row, 3 rows and a capacity of 27. Cell width, groups and
// rows are at least 1 even for an empty rectangle, because callers divide by cellWidth and perRow;
// group must not be 0.
CEditGridMetrics MakeGridMetrics(int cellWidth, int group, int width, int height, int fontSize)
{
    CEditGridMetrics m;
    m.cellWidth = std::max(cellWidth, 1);
    m.group = group;
    m.groups = std::max<int64_t>(1, int64_t(width) / (int64_t(group) * m.cellWidth));
    m.perRow = m.groups * group;
    m.rows = fontSize > 0 ? std::max(1, height / fontSize) : 1;
    m.capacity = int(std::min<int64_t>(int64_t(m.perRow) * m.rows, INT32_MAX));
    return m;
}

// 'b' and 'B' both give 11. For any other character the result is -1, and DrawGrid leaves its cell
// blank but still counts it.
int HexDigitIndex(char16_t c)
{
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

// ---- CSurfEditText: multi-line -----------------------------------------------------

void CSurfEditText::LayoutLines(int width)
{
    CTQLock lock(GetRootRenderLock());
    CFontServer* fs = GetFontServer();
    const int size = FontSizeNow();
    size_t count = 0;
    auto take = [&](const char16_t* chars, int n) {
        if (count >= m_lines.size())
            m_lines.push_back(std::make_unique<CEditTextLine>());
        m_lines[count++]->Set(chars, n, size);
    };
    size_t pos = 0;
    while (pos < m_text.size()) {
        size_t end = pos;
        while (end < m_text.size() && m_text[end] != u'\n' && m_text[end] != u'\r')
            ++end;
        if (end < m_text.size())
            ++end; // the break stays at the end of its line
        const int run = int(std::min<size_t>(end - pos, INT32_MAX));
        int n = fs != nullptr ? fs->FitChars(size, &m_text[pos], run, width, 0, 0) : run;
        // A run that fits no character still takes one; a break that does
        // not fit stays with its line.
        n = std::clamp(n, 1, run);
        if (n == run - 1 && (m_text[pos + size_t(n)] == u'\n' || m_text[pos + size_t(n)] == u'\r'))
            n = run;
        take(&m_text[pos], n);
        // n is at least 1 here, so the loop ends even when the width is 0.
        pos += size_t(n);
    }
    // Text that is empty or ends in a line feed gets an empty last line: "ab\n" becomes a line of
    // 3 characters and one of 0, still 3 in all.
    if (m_text.empty() || m_text.back() == u'\n')
        take(u"", 0);
    m_lines.resize(count);
    m_laidOutWidth = width;
}

void CSurfEditText::CaretLinePosition(int index, int* x, int* y)
{
    CFontServer* fs = GetFontServer();
    const int size = FontSizeNow();
    int64_t py = -int64_t(m_firstLine) * size;
    for (const auto& line : m_lines) {
        // An index at a wrap belongs to the end of the upper line: with lines of 3 and 2
        // characters, index 3 stays in the first and index 4 becomes 1 in the second. After a line
        // feed it is the start of the next line instead.
        if (index <= line->GetCount()) {
            if (index > 0 && line->GetChars()[size_t(index - 1)] == u'\n') {
                *x = 0;
                *y = int(py + size);
            } else {
                *x = line->WidthOf(fs, index);
                *y = int(py);
            }
            return;
        }
        index -= line->GetCount();
        py += size;
    }
    *x = 0;
    *y = int(py);
}

int CSurfEditText::LineIndexAtPoint(int x, int y)
{
    const int size = std::max(FontSizeNow(), 1);
    const int64_t yy = int64_t(y) + int64_t(m_firstLine) * size;
    int before = 0;
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (yy <= int64_t(i + 1) * size) {
            CTQLock lock(GetRootRenderLock());
            return std::clamp(before + m_lines[i]->IndexAtX(GetFontServer(), x), 0, int(m_text.size()));
        }
        before += m_lines[i]->GetCount();
    }
    return int(m_text.size());
}

void CSurfEditText::MoveLine(int delta)
{
    const int size = std::max(FontSizeNow(), 1);
    int cx = 0, cy = 0;
    CaretLinePosition(m_caret, &cx, &cy);
    // cy is relative to the scroll position, so the line number must be worked out before
    // m_firstLine changes below.
    const int line = cy / size + m_firstLine;
    const int target = line + delta;
    if (target < 0 || target >= int(m_lines.size()))
        return;
    const int visible = std::max(m_rect[CurrentLayout()].dy / size, 1);
    // Scrolls no further than needed: with 3 visible lines and target 5 the first line becomes at
    // least 3, which shows 3 to 5.
    m_firstLine = std::min(m_firstLine, target);
    if (target >= visible)
        m_firstLine = std::max(m_firstLine, target - visible + 1);
    // A delta of 0 just scrolls to the caret's line; caret and selection stay as they are.
    if (delta == 0)
        return;
    int before = 0;
    for (int i = 0; i < target; ++i)
        before += m_lines[size_t(i)]->GetCount();
    CTQLock lock(GetRootRenderLock());
    m_caret = m_anchor =
        std::clamp(before + m_lines[size_t(target)]->IndexAtX(GetFontServer(), cx), 0, int(m_text.size()));
    UpdateCaret();
    Invalidate();
}

int CSurfEditText::OnMouseWheel(int layout, int x, int y, int delta)
{
    (void)x;
    (void)y;
    if (!IsMultiLine())
        return 0;
    const int size = std::max(FontSizeNow(), 1);
    const int visible = m_rect[layout == 1 ? 1 : 0].dy / size;
    const int lines = int(m_lines.size());
    if (lines < visible)
        return 0;
    if (delta < 0) {
        // Toward the user: further down the text.
        if (m_firstLine >= int64_t(lines) - visible)
            return 0;
        ++m_firstLine;
    } else {
        if (m_firstLine == 0)
            return 0;
        --m_firstLine;
    }
    UpdateCaret();
    Invalidate();
    return 1;
}

void CSurfEditText::DrawLines(int alpha, const float* matrix, CSurfDrawState* ds)
{
    const int layout = ds->layout == 1 ? 1 : 0;
    const int width = m_rect[layout].dx;
    const int height = m_rect[layout].dy;
    const int size = std::max(m_fontSize[layout], 1);
    // Just the width is compared: a change of text or font size at the same width does not start a
    // layout here.
    if (width != m_laidOutWidth)
        LayoutLines(width);
    CFontServer* fs = GetFontServer();
    const uint32_t colour = ApplyTint(ds, m_color);
    // The selection, line by line, below the text.
    if (HasSelection() && g_pShaderFill != nullptr) {
        const int a = std::min(m_caret, m_anchor);
        const int b = std::max(m_caret, m_anchor);
        int start = 0;
        for (size_t i = 0; i < m_lines.size(); ++i) {
            const CEditTextLine& line = *m_lines[i];
            const int end = start + line.GetCount();
            const int64_t top = (int64_t(i) - m_firstLine) * size;
            if (end >= a && start <= b && top >= 0 && top < int64_t(height) - size) {
                // For a selection from 2 to 7 over two lines of 5, the first is filled from the
                // width of 2 characters to its end, the second from 0 to the width of 2.
                const int x1 = a > start ? line.WidthOf(fs, a - start) : 0;
                const int x2 = b < end ? line.WidthOf(fs, b - start) : line.WidthOf(fs, line.GetCount());
                if (x2 > x1) {
                    UpdateMatrixAt(matrix, ds, x1, int(top));
                    g_pShaderFill->DrawRect(ds, m_model, 255, x2 - x1, size, int(kSelectionColour), GL_SRC_ALPHA,
                                            GL_ONE_MINUS_SRC_ALPHA);
                }
            }
            start = end;
        }
    }
    // The lines from the first visible one down.
    for (size_t i = size_t(std::max(m_firstLine, 0)); i < m_lines.size(); ++i) {
        const int64_t top = (int64_t(i) - m_firstLine) * size;
        // The first visible line is drawn even when the field is lower than one line; later ones
        // need their full height.
        if (i > size_t(m_firstLine) && top + size > height)
            break;
        CGLDIB* t = m_lines[i]->GetTexture(fs);
        if (t == nullptr || g_pShaderText == nullptr)
            continue;
        CSubImageRecord cell;
        cell.outWidth = t->m_width;
        cell.outHeight = t->m_height;
        cell.p0 = t->m_uExtent;
        cell.p1 = t->m_vExtent;
        UpdateMatrixAt(matrix, ds, 0, int(top));
        g_pShaderText->DrawAtlasCell(ds, m_model, alpha, int(colour), t->m_texture, &cell);
    }
}

// ---- CSurfEditText: hexadecimal grid -----------------------------------------------

CEditGridMetrics CSurfEditText::GridMetrics(int layout)
{
    const int l = layout == 1 ? 1 : 0;
    // Cells of both layouts are measured at layout 0's font size, the size at which DrawGrid
    // renders the digits; the row count uses the layout's own size.
    const int size = m_fontSize[0];
    if (!m_glyphs) {
        // Measured before the first draw makes the texture, so that input
        // and the caret have their cells from the start.
        m_glyphs = std::make_unique<CHexGlyphs>();
        CTQLock lock(GetRootRenderLock());
        m_glyphs->Measure(GetFontServer(), size);
    }
    const int group = (m_style & SURF_EDIT_HEX_GROUPS4) ? 5 : 3;
    return MakeGridMetrics(m_glyphs->cellWidth, group, m_rect[l].dx, m_rect[l].dy, m_fontSize[l]);
}

int CSurfEditText::GridIndexAtPoint(int layout, int x, int y)
{
    const CEditGridMetrics m = GridMetrics(layout);
    const int size = std::max(m_fontSize[layout == 1 ? 1 : 0], 1);
    const int64_t row = std::max(y, 0) / size;
    // Half a cell is added to reach the nearest cell edge: with cells of 10, x = 14 gives column 1
    // and x = 15 column 2. A column held at perRow is the index where the next row starts.
    const int64_t column = (int64_t(std::max(x, 0)) + m.cellWidth / 2) / m.cellWidth;
    return int(std::clamp<int64_t>(row * m.perRow + std::min<int64_t>(column, m.perRow), 0, int64_t(m_text.size())));
}

void CSurfEditText::DrawGrid(int alpha, const float* matrix, CSurfDrawState* ds)
{
    const int layout = ds->layout == 1 ? 1 : 0;
    const int size = std::max(m_fontSize[layout], 1);
    const CEditGridMetrics m = GridMetrics(layout);
    CFontServer* fs = GetFontServer();
    // GridMetrics above has created m_glyphs, so it must be called before this line.
    if (m_glyphs->texture == nullptr)
        m_glyphs->Render(fs, m_fontSize[0]);
    // The selection per row.
    if (HasSelection() && g_pShaderFill != nullptr) {
        const int a = std::min(m_caret, m_anchor);
        const int b = std::max(m_caret, m_anchor);
        // With 9 cells a row, a selection from 4 to 20 fills cells 4 to 7 in row 0, 0 to 7 in row
        // 1 and 0 to 1 in row 2; last is exclusive.
        for (int row = a / m.perRow; row <= b / m.perRow && row < m.rows; ++row) {
            const int first = row == a / m.perRow ? a % m.perRow : 0;
            const int last = row == b / m.perRow ? b % m.perRow : m.perRow - 1;
            if (last > first) {
                UpdateMatrixAt(matrix, ds, first * m.cellWidth, row * size);
                g_pShaderFill->DrawRect(ds, m_model, 255, (last - first) * m.cellWidth, size, int(kSelectionColour),
                                        GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
            }
        }
    }
    CGLDIB* t = m_glyphs->texture;
    if (t == nullptr || g_pShaderText == nullptr || t->m_textureWidth <= 0 || t->m_textureHeight <= 0)
        return;
    const uint32_t colour = ApplyTint(ds, m_color);
    const std::u16string shown = MaskedText();
    for (size_t i = 0; i < shown.size(); ++i) {
        const int row = int(i / size_t(m.perRow));
        if (row >= m.rows)
            break;
        const int digit = HexDigitIndex(shown[i]);
        if (digit < 0)
            continue;
        const int column = int(i % size_t(m.perRow));
        const int w = m_glyphs->width[digit];
        CSubImageRecord cell;
        cell.outWidth = w;
        cell.outHeight = t->m_height;
        // p0 and p2 are fractions of the whole texture: the digit's width and its left edge. The
        // texture's sides were checked above because its width is the divisor.
        cell.p0 = float(w) / float(t->m_textureWidth);
        cell.p1 = t->m_vExtent;
        cell.p2 = float(m_glyphs->offset[digit]) / float(t->m_textureWidth);
        cell.p3 = 0.0f;
        // Centres a narrow digit in its cell: 7 pixels in a cell of 10 start 1 pixel in.
        UpdateMatrixAt(matrix, ds, column * m.cellWidth + (m.cellWidth - w) / 2, row * size);
        g_pShaderText->DrawAtlasCell(ds, m_model, alpha, int(colour), t->m_texture, &cell);
    }
}
