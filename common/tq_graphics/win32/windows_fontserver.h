// CWindowsFontServer: the font server the viewer starts with, and the one
// callers make on the spot to measure a text that the global server could
// not (it needs no font data from the controller).
//
// It draws one fixed family, "Arial", at any pixel size. There is no GDI
// here: the face is the system font configuration's match for the family
// (platform/gfx/fonts.h: Liberation Sans where fonts-liberation2 is
// installed, DejaVu Sans where it is missing) and FreeType measures and
// rasterises it with the metrics of a GDI font of that cell height:
// - size = cell height: ppem = round(size x unitsPerEm / (usWinAscent +
//   usWinDescent)); every line is exactly `size` pixels; the baseline is
//   round(usWinAscent x ppem / unitsPerEm) below the line's top;
// - widths are sums of hinted integer advances (FreeType's default load),
//   no kerning; a character the font lacks takes .notdef's advance;
// - a non-empty text never measures 0 wide (the callers' fallback to this
//   server relies on an answer);
// - grayscale anti-aliasing; lines break only at LF, left-aligned.
// Texts are measured by their first 2047 code units. Sizes outside
// 1..kMaxFontHeight measure and draw nothing.
//
// Threads: every operation holds the server's lock. RenderText makes GL
// calls (main thread, context current); the rest makes none.
#pragma once

#include "tq_graphics/fontserver.h"

#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

class CWindowsFontServer : public CFontServer {
public:
    // The family every instance draws.
    static constexpr char kFamily[] = "Arial";
    // Longest text measured (the rest of a longer text is not counted).
    static constexpr int kMaxMeasuredChars = 2047;
    // Largest cell height; far above any texture the texts can become.
    static constexpr int kMaxFontHeight = 2048;
    // Lines of a wrapped text when the request sets none.
    static constexpr int kDefaultMaxLines = 100;
    // Glyph bitmaps and advances kept, in bytes, before the cache starts over.
    static constexpr size_t kGlyphCacheBytes = 4u << 20;

    // The system's face for kFamily.
    CWindowsFontServer();
    // A given font file (tests).
    explicit CWindowsFontServer(const std::string& fontFile);
    ~CWindowsFontServer() override;

    // The font file in use; empty when the machine has none.
    const std::string& GetFontFile() const { return m_file; }
    // Pixels per em and baseline of a cell height (0, 0 outside the range).
    void GetCellMetrics(int size, int* ppem, int* baseline);

    CTextExtent MeasureChars(int size, int nominal, const char16_t* chars, int count, int reserved, uint32_t flags,
                             int scale) override;
    // The largest count, not above the given one, whose width is at most
    // maxWidth.
    int FitChars(int size, const char16_t* chars, int count, int maxWidth, int reserved1, int reserved2) override;
    CGLDIB* RenderText(const CTQString& text, CTextParams* params) override;

    // The work of RenderText up to the coverage bitmap. false for a text
    // that is empty after cutting or does not measure.
    bool RenderCoverage(const CTQString& text, CTextParams* params, CTextBitmap* out);

    // Leading characters that go on one line of maxWidth: all of a text
    // narrower than that, else as many as fit (cut inside a word).
    int FitLine(int size, const std::u16string& text, int maxWidth, int breakWindow);
    // The text broken into lines of maxWidth, LF between them; at most
    // maxLines lines (0: no limit), the rest dropped. *lines gets the count.
    std::u16string WrapText(int size, const std::u16string& text, int maxWidth, int breakWindow, int maxLines,
                            int* lines);
    // A text of 4 or more characters wider than maxWidth is cut to what
    // fits with "..." and ends in "...".
    void EllipsizeChars(int size, std::u16string* text, int maxWidth);

private:
    struct Glyph {
        int advance = 0;
        bool rendered = false;
        int left = 0, top = 0, width = 0, rows = 0;
        std::vector<uint8_t> pixels; // rows x width, tight
    };

    void Open(const std::string& file);
    // Makes the cell height current; false when there is no font for it.
    bool SelectFontHeight(int height);
    const Glyph* FindGlyph(char16_t ch, bool render);
    // Width of the first `count` characters as MeasureChars gives it.
    int Width(const char16_t* chars, int count);
    // Largest c <= count with Width(c) <= limit.
    int LargestFit(const char16_t* chars, int count, int limit);
    void DrawLine(const char16_t* chars, int count, int top, CTextBitmap* out);

    std::string m_file;
    FT_Library m_library = nullptr;
    FT_Face m_face = nullptr;
    int m_unitsPerEm = 0;
    int m_winAscent = 0;
    int m_winDescent = 0;
    // The current cell height and its metrics (0: none yet).
    int m_height = 0;
    int m_ppem = 0;
    int m_baseline = 0;
    // Glyphs by (ppem << 32 | glyph index).
    std::unordered_map<uint64_t, Glyph> m_glyphs;
    size_t m_glyphBytes = 0;
};
