// CFT_FontServer: the TrueType font that the controller hands the viewer,
// rendered with FreeType. It is the one server that honours the whole text
// request: word wrapping with a bounded look-back for a space, an ellipsis
// made of the font's own '.', left, centred or right-aligned lines,
// password dots, trimming to the ink, reuse of the caller's texture,
// rendering into a caller's buffer or into memory, and outlined text in
// colour (a stroked border under the glyphs).
//
// Metrics: a pixel size s has the line height, ascender and descent of
// FreeType's real-dimension size request for s (a 1024-entry table filled
// on first use); a nominal size (26.6) uses FreeType's nominal request
// instead and enlarges the size to ascender + descent + 1. Glyphs are
// always asked for at the line height of the metrics in use: small bitmaps
// (light hinting) below size 128, outlines from 128 on. One server loads one
// font in its life: the dispatcher makes a new server for a new font. The
// font is read once, whole, from a regular file of at most kMaxFontFileBytes
// (platform::ReadWholeFile), and FreeType makes its faces from those bytes:
// it never opens the name itself, which a FIFO or a device could hold.
//
// Layout (RenderText): items per character (glyph, space, line break,
// password dot) with their advances; a text wider than the request is cut
// with "..." (one line) or broken into lines, looking back at most 20
// items for a space, the last line ending in "...".
//
// Drawing (ft_fontserver_raster.cpp): coverage lines from the small bitmaps
// (copied, not blended) or from outlines through FreeType's direct
// rasteriser; outlined text in two passes (the stroked border, then the
// fill) into RGBA; DrawTextToDib writes premultiplied colour into a
// software image. Every span and bitmap row is clipped to its target.
//
// Threads: every operation holds the server's lock. RenderText makes GL
// calls (main thread, context current); the rest makes none.
#pragma once

#include "tq_graphics/fontserver.h"
#include "tq_graphics/ft_facecache.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CFT_FontServer : public CFontServer {
public:
    // Entries of the size table: pixel sizes 0..1023 (larger sizes share
    // the last entry).
    static constexpr int kSizeTableEntries = 1024;
    // From this size on, advances and drawing come from outlines; below it
    // from the small-bitmap cache, whose glyphs fit 8-bit metrics.
    static constexpr int kOutlineSize = 128;
    // Items looked back for a space when a line is broken.
    static constexpr int kBreakLookBack = 20;
    // Side limit of the password dot bitmap.
    static constexpr int kMaxDotSide = 1024;

    // Line metrics of one size, in pixels.
    struct SizeMetrics {
        int lineHeight = 0; // 0: not computed yet
        int ascender = 0;
        int descent = 0;
    };

    // Item kinds of the layout.
    enum ItemKind : int { kGlyph = 0, kSpace = 1, kBreak = 2, kDot = 4 };
    struct Item {
        uint32_t glyph = 0;
        int advance = 0;
        int kind = kGlyph;
    };
    struct Line {
        int first = 0;
        int count = 0;
        int width = 0;
    };

    CFT_FontServer();
    ~CFT_FontServer() override;

    bool IsFontFile(const char* path) override;
    // Loads the file; true when FreeType can open it and give size 20 its
    // metrics. A second path on the same server is refused.
    bool LoadFont(const char* path) override;
    int GetLineHeight(int size, int nominal) override;
    int CountLines(int size, int nominal, int width, int maxLines, const CTQString& text) override;
    CTextExtent MeasureChars(int size, int nominal, const char16_t* chars, int count, int reserved, uint32_t flags,
                             int scale) override;
    CTextExtent MeasureText(int size, int nominal, const CTQString& text, int reserved, uint32_t flags,
                            int scale) override;
    int FitChars(int size, const char16_t* chars, int count, int maxWidth, int reserved1, int reserved2) override;
    CGLDIB* RenderText(const CTQString& text, CTextParams* params) override;
    bool DrawTextToDib(const CTQString& text, CTextParams* params, int x, int y, CTQDibDC* dib, int alpha) override;
    bool MatchesFontPath(const char* path) override { return IsFontFile(path); }

    // The metrics of a pixel size, or null (no font, size below 1).
    const SizeMetrics* GetSizeMetrics(int size);
    // The metrics of a nominal size (26.6), not cached; false without a font.
    bool GetNominalMetrics(int nominal, SizeMetrics* out);
    int CountLinesChars(int size, int nominal, int width, int maxLines, const char16_t* chars, int count);
    CTextExtent Measure(int size, int nominal, const char16_t* chars, int count, uint32_t flags);

    // What RenderText does before the upload: the laid-out text as coverage
    // (or RGBA for outlined text). The request is updated as RenderText
    // updates it. Returns 0 for "no result", 1 for a bitmap in *out, 2 when
    // the text went into the caller's buffer.
    int RenderBitmap(const char16_t* chars, int count, CTextParams* params, CTextBitmap* out);
    // The d x d password dot (null outside 1..kMaxDotSide); kept until a
    // different side is asked for.
    const uint8_t* GetDotBitmap(int d);

    // The records between the layout and the drawing
    // (ft_fontserver_internal.h).
    struct Layout;
    struct CoverageTarget;
    struct SpanTarget;
    struct Ellipsis;

private:
    // Metrics for a size and nominal size; *size becomes the size in use.
    bool MetricsInUse(int* size, int nominal, SizeMetrics* out);
    // The advance of a glyph at a size in use with these metrics; false
    // when the cache has nothing for it.
    bool Advance(FT_UInt glyph, int size, const SizeMetrics& m, FT_Int32 flags, int* advance);
    // Items, total and lines of RenderText (dots: password dots allowed;
    // forDib: DrawTextToDib's rules). false: no result.
    bool LayOut(const char16_t* chars, int count, CTextParams* r, bool forDib, Layout* out);
    // LayOut's first step: an item for each character (after the size and
    // metrics in `out`); *forced when a line break asks for more lines.
    // False: a character the font lacks, or a request that cannot be met.
    bool CollectItems(const char16_t* chars, int count, const CTextParams* r, bool forDib, Layout* out, bool* forced);
    // The ellipsis a cut text ends with, at the layout's size.
    Ellipsis MakeEllipsis(const CTextParams* r, bool forDib, const Layout& layout);
    void DrawLine(const SizeMetrics& m, const Item* items, int count, const CoverageTarget& target, int x, int y,
                  const CTextParams* r);
    bool RenderOutlined(const Layout& layout, const CTextParams* r, CTextBitmap* out);
    void RenderLineOutlined(const SizeMetrics& m, const Item* items, int count, SpanTarget* target,
                            const CTextParams* r);
    void RenderOutline(FT_Outline* outline, SpanTarget* target, void (*writer)(int, int, const FT_Span*, void*));

    CFTFaceCache m_cache;
    char m_fontPath[kFontPathMax + 1] = {};
    SizeMetrics m_sizes[kSizeTableEntries];
    std::unique_ptr<uint8_t[]> m_dot;
    int m_dotSide = 0;
};

// Integer square root (floor).
uint32_t ISqrt(uint32_t v);
