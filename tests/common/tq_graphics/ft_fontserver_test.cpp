// The FreeType font server on the installed Liberation Sans: metrics and
// advances against FreeType's own numbers for the file
// (support/ft_reference.h), and the layout of RenderText (wrapping, the
// ellipsis, password dots, outlines, trimming, the caller's buffer) at
// hand-worked points. No GL: RenderBitmap is RenderText before the upload.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>
#include <utility>

#include "platform/os/file.h"
#include "support/ft_reference.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/ft_fontserver.h"

namespace {

using kestrel_test::FtReference;

class FTFontServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(ref.Ok()) << file;
        ASSERT_TRUE(server.LoadFont(file.c_str()));
    }

    // The advance the server's rules give a character at a size: the
    // glyph at the line height's pixel size with light hinting, rounded
    // below size 128 (small bitmaps), cut from 128 on (outlines).
    int Adv(char32_t c, int size)
    {
        FtReference::Metrics m = ref.RealDim(std::min(size, 1023));
        return size < 128 ? ref.RoundedAdvance(c, m.lineHeight, FT_LOAD_TARGET_LIGHT)
                          : ref.CutAdvance(c, m.lineHeight, FT_LOAD_TARGET_LIGHT);
    }
    int Width(const std::u32string& text, int size)
    {
        int w = 0;
        for (char32_t c : text)
            w += Adv(c, size);
        return w;
    }
    int Render(const std::u16string& text, CTextParams* r, CTextBitmap* b)
    {
        return server.RenderBitmap(text.data(), int(text.size()), r, b);
    }
    static CTextParams Request(int size, int width, uint32_t wrapMode = 0, uint32_t maxLines = 0, uint32_t height = 0)
    {
        CTextParams r;
        r.size = uint32_t(size);
        r.width = width;
        r.wrapMode = wrapMode;
        r.maxLines = maxLines;
        r.height = height;
        return r;
    }
    static bool RowHasInk(const CTextBitmap& b, int y)
    {
        for (int x = 0; x < b.width; ++x)
            if (b.At(x, y) != 0)
                return true;
        return false;
    }

    const std::string file = kestrel_test::ArialFile();
    FtReference ref{file};
    CFT_FontServer server;
};

TEST_F(FTFontServerTest, OneFontPerServerAndItsPath)
{
    EXPECT_TRUE(server.IsFontFile(file.c_str()));
    EXPECT_TRUE(server.MatchesFontPath(file.c_str()));
    EXPECT_TRUE(server.LoadFont(file.c_str())) << "the same file again";
    EXPECT_FALSE(server.LoadFont("/usr/share/fonts/other.ttf"));
    EXPECT_TRUE(server.IsFontFile(file.c_str()));

    CFT_FontServer broken;
    EXPECT_FALSE(broken.LoadFont("/nonexistent/font.ttf"));
    EXPECT_EQ(broken.MeasureText(20, 0, CTQString(u"Hello"), 1, 0, 1).width, 0);
    CFT_FontServer tooLong;
    EXPECT_FALSE(tooLong.LoadFont(std::string(600, 'a').c_str()));
}

TEST_F(FTFontServerTest, SizeTableHoldsFreeTypesRealDimensionMetrics)
{
    for (int size : {1, 8, 12, 20, 33, 64, 127, 128, 300, 1023, 1500}) {
        const CFT_FontServer::SizeMetrics* m = server.GetSizeMetrics(size);
        ASSERT_NE(m, nullptr) << size;
        FtReference::Metrics want = ref.RealDim(std::min(size, 1023));
        EXPECT_EQ(m->lineHeight, want.lineHeight) << size;
        EXPECT_EQ(m->ascender, want.ascender) << size;
        EXPECT_EQ(m->descent, want.descent) << size;
    }
    EXPECT_EQ(server.GetSizeMetrics(0), nullptr);
    EXPECT_EQ(server.GetSizeMetrics(-3), nullptr);
}

TEST_F(FTFontServerTest, MeasureSumsTheGlyphAdvancesAtTheLineHeight)
{
    const std::u16string texts[] = {u"Hello", u"Kestrel Viewer 1.0", u"WWW.iii"};
    for (int size : {10, 16, 20, 40, 127, 128, 200}) {
        FtReference::Metrics m = ref.RealDim(size);
        for (const std::u16string& t : texts) {
            CTextExtent e = server.MeasureChars(size, 0, t.data(), int(t.size()), 1, 0, 1);
            EXPECT_EQ(e.width, Width(std::u32string(t.begin(), t.end()), size)) << size;
            EXPECT_EQ(e.height, size);
            EXPECT_EQ(e.middle, (m.ascender + size + 2) / 4) << size;
        }
    }
}

TEST_F(FTFontServerTest, NominalSizesUseTheNominalRequest)
{
    // 26.6 fixed point: 16 pixels.
    const int nominal = 16 * 64;
    FT_Size_RequestRec req = {};
    req.type = FT_SIZE_REQUEST_TYPE_NOMINAL;
    req.width = req.height = nominal;
    ASSERT_EQ(FT_Request_Size(ref.Face(), &req), 0);
    const FT_Size_Metrics& sm = ref.Face()->size->metrics;
    const int ascender = int((sm.ascender + 63) * 100 / 6144);
    const int descent = int((63 - sm.descender) * 100 / 6144);
    const int lineHeight = int(sm.height >> 6);
    const int enlarged = ascender + descent + 1;
    EXPECT_EQ(server.GetLineHeight(10, nominal), std::max(10, enlarged));
    EXPECT_EQ(server.GetLineHeight(10, 0), 10);

    CTextExtent e = server.MeasureText(0, nominal, CTQString(u"Hi"), 1, 0, 1);
    int width = ref.RoundedAdvance(U'H', lineHeight, FT_LOAD_TARGET_LIGHT) +
                ref.RoundedAdvance(U'i', lineHeight, FT_LOAD_TARGET_LIGHT);
    EXPECT_EQ(e.width, width);
    EXPECT_EQ(e.height, enlarged);
}

TEST_F(FTFontServerTest, PasswordStarsUnshowableCharactersAndBlanks)
{
    EXPECT_EQ(server.MeasureText(20, 0, CTQString(u"****"), 1, TEXT_FLAG_PASSWORD, 1).width, 4 * 12);
    EXPECT_EQ(server.MeasureText(20, 0, CTQString(u"****"), 1, 0, 1).width, 4 * Adv(U'*', 20));
    // From size 128 a star is its glyph.
    EXPECT_EQ(server.MeasureText(130, 0, CTQString(u"**"), 1, TEXT_FLAG_PASSWORD, 1).width, 2 * Adv(U'*', 130));
    // A character the font cannot show makes the whole text unmeasurable.
    ASSERT_EQ(FT_Get_Char_Index(ref.Face(), 0x4E00), 0u);
    CTextExtent none = server.MeasureText(20, 0, CTQString(u"a\u4E00"), 1, 0, 1);
    EXPECT_EQ(none.width, 0);
    EXPECT_EQ(none.height, 0);
    // LF and CR without a glyph are skipped; the size must be positive.
    int lf = FT_Get_Char_Index(ref.Face(), '\n') != 0 ? Adv(U'\n', 20) : 0;
    EXPECT_EQ(server.MeasureText(20, 0, CTQString(u"a\nb"), 1, 0, 1).width, Width(U"ab", 20) + lf);
    EXPECT_EQ(server.MeasureText(0, 0, CTQString(u"a"), 1, 0, 1).width, 0);
}

TEST_F(FTFontServerTest, FitCharsLeavesOutTheCharacterThatReachesTheWidthAndTheOneBefore)
{
    const int a = Adv(U'i', 20);
    struct Case {
        int maxWidth;
        int expected;
    } cases[] = {
        {3 * a + 1, 2}, // passed at the fourth: it and the third are left out
        {4 * a, 2},     // reached exactly at the fourth
        {4 * a + 1, 4}, // never reached: all
        {a, 0},         {0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server.FitChars(20, u"iiii", 4, c.maxWidth, 0, 0), c.expected) << c.maxWidth;
}

TEST_F(FTFontServerTest, CountLinesBreaksAtSpacesAndLineFeeds)
{
    const int size = 20;
    const int width = Width(U"ab cd", size);
    struct Case {
        std::u16string text;
        int maxLines;
        int expected;
    } cases[] = {
        {u"ab cd ef", 5, 2}, {u"ab cd ef", 1, 1}, {u"ab cd ef", 2, 2}, {u"a\n\nb", 5, 3}, {u"ab", 5, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server.CountLines(size, 0, width, c.maxLines, CTQString(c.text.c_str())), c.expected) << c.maxLines;
}

TEST_F(FTFontServerTest, WrappedLinesBreakAtTheExactWidthAndPreferASpace)
{
    const int size = 20;
    CTextBitmap b;
    // A line that reaches the width exactly still fits: "abcd" | "efgh".
    CTextParams r = Request(size, Width(U"abcd", size), kTextWrap, 5, 100);
    ASSERT_LE(Width(U"efgh", size), Width(U"abcd", size));
    ASSERT_EQ(Render(u"abcd efgh", &r, &b), 1);
    EXPECT_EQ(b.textWidth, Width(U"abcd", size));
    EXPECT_EQ(b.textHeight, 2 * size);
    EXPECT_EQ(r.width, Width(U"abcd efgh", size)) << "the natural width goes back";

    // A word longer than the line is broken inside it.
    r = Request(size, Width(U"abcd", size), kTextWrap, 5, 100);
    ASSERT_EQ(Render(u"abcdabcd", &r, &b), 1);
    EXPECT_EQ(b.textHeight, 2 * size);
    EXPECT_EQ(b.textWidth, Width(U"abcd", size));

    // A space within the last items of the line is the break: "ab" | "cdef".
    r = Request(size, Width(U"ab cd", size), kTextWrap, 5, 100);
    ASSERT_EQ(Render(u"ab cdef", &r, &b), 1);
    EXPECT_EQ(b.textHeight, 2 * size);
    EXPECT_EQ(b.textWidth, std::max(Width(U"ab", size), Width(U"cdef", size)));
}

TEST_F(FTFontServerTest, LineFeedsInARowGiveEmptyLines)
{
    const int size = 20;
    CTextParams r = Request(size, 1000, kTextWrap, 5, 100);
    CTextBitmap b;
    ASSERT_EQ(Render(u"a\n\n\nb", &r, &b), 1);
    ASSERT_EQ(b.textHeight, 4 * size);
    EXPECT_EQ(b.textWidth, std::max(Width(U"a", size), Width(U"b", size)));
    bool ink[4] = {};
    for (int line = 0; line < 4; ++line)
        for (int y = line * size; y < (line + 1) * size; ++y)
            ink[line] = ink[line] || RowHasInk(b, y);
    EXPECT_TRUE(ink[0]);
    EXPECT_FALSE(ink[1]);
    EXPECT_FALSE(ink[2]);
    EXPECT_TRUE(ink[3]);
}

TEST_F(FTFontServerTest, TheEllipsisEndsACutTextOnItsLastLine)
{
    const int size = 20;
    const std::u32string text = U"Hello World";
    const int width = Width(U"Hello", size);
    const int dots = 3 * Adv(U'.', size);
    // The prefix that leaves room for the dots.
    int keep = 0, kept = 0;
    for (size_t k = 1; k <= text.size(); ++k) {
        int w = Width(text.substr(0, k), size);
        if (w > width - dots)
            break;
        keep = int(k);
        kept = w;
    }
    ASSERT_GT(keep, 0);
    struct Case {
        const char* name;
        CTextParams r;
        uint32_t wrapAfter;
    } cases[] = {
        {"one line", Request(size, width), 0},
        {"wrap mode with one line of height", Request(size, width, kTextWrap, 3, 20), 0},
        {"wrap mode with max lines 1", Request(size, width, kTextWrap, 1, 40), kTextWrap},
    };
    for (Case& c : cases) {
        CTextBitmap b;
        ASSERT_EQ(Render(u"Hello World", &c.r, &b), 1) << c.name;
        EXPECT_EQ(b.textWidth, kept + dots) << c.name;
        EXPECT_EQ(b.textHeight, size) << c.name;
        EXPECT_EQ(c.r.wrapMode, c.wrapAfter) << c.name;
    }
    // Without the ellipsis: cut to the width, no dots.
    CTextParams r = Request(size, width);
    r.prevFlags = TEXT_PREV_NO_ELLIPSIS;
    CTextBitmap b;
    ASSERT_EQ(Render(u"Hello World", &r, &b), 1);
    EXPECT_EQ(b.textWidth, width);
    // Narrower than the dots: nothing, and the natural width back.
    r = Request(size, dots - 1);
    EXPECT_EQ(Render(u"Hello World", &r, &b), 0);
    EXPECT_EQ(r.width, Width(text, size));
}

TEST_F(FTFontServerTest, PasswordDotsAtSizeTwenty)
{
    CTextParams r = Request(20, 1000);
    r.flags = TEXT_FLAG_PASSWORD;
    CTextBitmap b;
    ASSERT_EQ(Render(u"**", &r, &b), 1);
    EXPECT_EQ(b.textWidth, 24);
    EXPECT_EQ(b.width, 24);
    EXPECT_EQ(b.height, 22);
    // A 9 x 9 dot with its top-left at column pen + 2, row 6; values worked
    // out from the circle of radius 4 in sixteenths.
    const uint8_t row0[9] = {0, 0, 143, 239, 255, 239, 143, 0, 0};
    const uint8_t row1[9] = {0, 207, 255, 255, 255, 255, 255, 207, 0};
    for (int pen : {0, 12}) {
        for (int j = 0; j < 9; ++j) {
            EXPECT_EQ(b.At(pen + 2 + j, 6), row0[j]) << pen << " " << j;
            EXPECT_EQ(b.At(pen + 2 + j, 14), row0[j]) << pen << " " << j;
            EXPECT_EQ(b.At(pen + 2 + j, 7), row1[j]) << pen << " " << j;
            // The middle row lies within the radius end to end.
            EXPECT_EQ(b.At(pen + 2 + j, 10), 255) << pen << " " << j;
        }
        for (int y = 0; y < b.height; ++y) {
            EXPECT_EQ(b.At(pen + 1, y), 0);
            EXPECT_EQ(b.At(pen + 11, y), 0);
        }
    }
    EXPECT_EQ(server.GetDotBitmap(0), nullptr);
    EXPECT_EQ(server.GetDotBitmap(1025), nullptr);
}

TEST_F(FTFontServerTest, MemoryOutputNeedsASizeBelow128)
{
    CTextParams r = Request(128, 1000);
    r.output = TEXT_OUTPUT_MEMORY;
    CTextBitmap b;
    EXPECT_EQ(Render(u"Hi", &r, &b), 0);
    r.size = 127;
    EXPECT_EQ(Render(u"Hi", &r, &b), 1);
}

TEST_F(FTFontServerTest, OutlinedTextDrawsTheBorderAndThenTheFill)
{
    CTextParams r = Request(40, 1000);
    r.outlineWidth = 8;
    r.outlineAlpha = 255;
    r.colour = 0x0000FF;
    r.outlineColour = 0x0000FF;
    CTextBitmap b;
    ASSERT_EQ(Render(u"H", &r, &b), 1);
    ASSERT_TRUE(b.rgba);
    EXPECT_EQ(b.textWidth, Width(U"H", 40) + 2 * 8 + 1);
    EXPECT_EQ(b.width % 32, 0);
    EXPECT_EQ(b.middle, int((uint32_t(ref.RealDim(40).ascender) + 40 + 2) >> 2) + 8);
    const uint32_t* px = reinterpret_cast<const uint32_t*>(b.pixels.get());
    const size_t n = size_t(b.width) * size_t(b.height);
    // Same colours at full strength: the border pass alone, every pixel in
    // the outline colour.
    int inked = 0;
    for (size_t i = 0; i < n; ++i) {
        if (px[i] >> 24) {
            ++inked;
            EXPECT_EQ(px[i] & 0xFFFFFF, 0x0000FFu);
        }
    }
    EXPECT_GT(inked, 0);

    r = Request(40, 1000);
    r.outlineWidth = 8;
    r.outlineAlpha = 255;
    r.colour = 0x00FF00;
    r.outlineColour = 0x0000FF;
    ASSERT_EQ(Render(u"H", &r, &b), 1);
    px = reinterpret_cast<const uint32_t*>(b.pixels.get());
    bool fill = false, border = false;
    for (size_t i = 0; i < size_t(b.width) * size_t(b.height); ++i) {
        fill = fill || px[i] == 0xFF00FF00u;
        border = border || px[i] == 0xFF0000FFu;
    }
    EXPECT_TRUE(fill) << "full coverage shows the text colour";
    EXPECT_TRUE(border) << "outside the glyph the border shows";

    r.output = TEXT_OUTPUT_MEMORY;
    EXPECT_EQ(Render(u"H", &r, &b), 0) << "outlined text is never kept in memory";
}

TEST_F(FTFontServerTest, UnderlinedTextFillsTheRowTwoAboveTheBottomOfItsLines)
{
    // The same row the start-up font server fills: the underline looks the
    // same whichever font the controller chose. Outlined text is drawn
    // `outline` pixels up and left, so its row and columns move with it;
    // the start-up server strokes no border, so the underline is the text
    // colour at full strength, over the border where they meet.
    const int size = 20;
    struct Case {
        std::u16string text;
        int lines;
        int outline;
    } cases[] = {{u"ace", 1, 0}, {u"ace\nace", 2, 0}, {u"ace", 1, 3}, {u"ace\nace", 2, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.lines << " lines, outline " << c.outline);
        const auto request = [&c] {
            CTextParams r = Request(size, 1000, kTextWrap, 5, 100);
            r.outlineWidth = c.outline;
            r.outlineAlpha = c.outline > 0 ? 255 : 0;
            r.colour = 0x00FF00;
            r.outlineColour = 0x0000FF;
            return r;
        };
        CTextParams r = request();
        CTextBitmap plain;
        ASSERT_EQ(Render(c.text, &r, &plain), 1);
        ASSERT_EQ(plain.rgba, c.outline > 0);
        const int row = c.outline + c.lines * size - 2;
        ASSERT_EQ(plain.textHeight, c.lines * size + (c.outline > 0 ? 2 * c.outline + 1 : 0));
        // The text's own columns; a coverage texture is filled across.
        const int first = c.outline;
        const int end = c.outline > 0 ? plain.textWidth - c.outline - 1 : plain.width;
        const uint32_t line = c.outline > 0 ? 0xFF00FF00u : 0xFFu;
        const auto pixel = [](const CTextBitmap& b, int x, int y) {
            return b.rgba ? reinterpret_cast<const uint32_t*>(b.pixels.get())[size_t(y) * size_t(b.width) + size_t(x)]
                          : uint32_t(b.At(x, y));
        };
        if (c.outline == 0) {
            EXPECT_FALSE(RowHasInk(plain, row)) << "no glyph reaches the row by itself";
        } else {
            // The border of the letters reaches the row, but leaves gaps.
            bool gaps = false;
            for (int x = first; x < end; ++x)
                gaps = gaps || pixel(plain, x, row) != line;
            EXPECT_TRUE(gaps) << "the border alone fills the row";
        }

        r = request();
        r.output = TEXT_OUTPUT_UNDERLINE;
        CTextBitmap under;
        ASSERT_EQ(Render(c.text, &r, &under), 1);
        ASSERT_EQ(under.width, plain.width);
        ASSERT_EQ(under.height, plain.height);
        for (int y = 0; y < under.height; ++y)
            for (int x = 0; x < under.width; ++x)
                ASSERT_EQ(pixel(under, x, y), y == row && x >= first && x < end ? line : pixel(plain, x, y))
                    << x << ", " << y;
    }

    // Into the caller's buffer: the row over the width asked for, and
    // nothing past the buffer's height when the row lies below it.
    std::vector<uint8_t> memory(size_t(64) * size_t(size), 0);
    CTextParams r = Request(size, 40, 0, 0, uint32_t(size));
    r.buffer = memory.data();
    r.prevTextureWidth = 64;
    r.output = TEXT_OUTPUT_UNDERLINE;
    CTextBitmap b;
    ASSERT_EQ(Render(u"ace", &r, &b), 2);
    for (int x = 0; x < 64; ++x)
        EXPECT_EQ(memory[size_t(size - 2) * 64 + size_t(x)], x < 40 ? 0xFF : 0) << x;
    std::vector<uint8_t> low(size_t(64) * 10, 0);
    r = Request(size, 40, 0, 0, 10);
    r.buffer = low.data();
    r.prevTextureWidth = 64;
    r.output = TEXT_OUTPUT_UNDERLINE;
    EXPECT_EQ(Render(u"ace", &r, &b), 2);
}

TEST_F(FTFontServerTest, TrimmingCutsTheBufferToItsInk)
{
    CTextParams r = Request(20, 1000);
    CTextBitmap full;
    ASSERT_EQ(Render(u"--", &r, &full), 1);
    int c1 = full.width, c2 = -1, r1 = full.height, r2 = -1;
    for (int y = 0; y < full.height; ++y)
        for (int x = 0; x < full.width; ++x)
            if (full.At(x, y) != 0) {
                c1 = std::min(c1, x), c2 = std::max(c2, x);
                r1 = std::min(r1, y), r2 = std::max(r2, y);
            }
    ASSERT_GE(c2, 0);
    r = Request(20, 1000);
    r.flags = TEXT_FLAG_TRIM;
    CTextBitmap trimmed;
    ASSERT_EQ(Render(u"--", &r, &trimmed), 1);
    EXPECT_EQ(trimmed.textWidth, c2 + 1 - c1);
    EXPECT_EQ(trimmed.textHeight, std::min(full.height, r2 + 2) - r1);
    EXPECT_EQ(trimmed.middle, trimmed.textHeight / 2);
    EXPECT_EQ(trimmed.At(0, 0), full.At(c1, r1));
    EXPECT_TRUE(RowHasInk(trimmed, 0));
}

// An underlined text trimmed to its ink keeps the size of its glyphs' ink
// (the size the controller hears of): the underline is drawn inside that
// box, across it, on its usual row when that lies inside (descenders reach
// it) and else on the box's last row, the one kept below the ink.
TEST_F(FTFontServerTest, ATrimmedUnderlinedTextKeepsTheSizeOfItsInk)
{
    for (const std::u16string text : {u"--", u"ace", u"gypsy"}) {
        SCOPED_TRACE(std::string(text.begin(), text.end()));
        CTextParams plainRequest = Request(20, 1000);
        plainRequest.flags = TEXT_FLAG_TRIM;
        CTextBitmap plain;
        ASSERT_EQ(Render(text, &plainRequest, &plain), 1);
        CTextParams r = Request(20, 1000);
        r.flags = TEXT_FLAG_TRIM;
        r.output = TEXT_OUTPUT_UNDERLINE;
        CTextBitmap under;
        ASSERT_EQ(Render(text, &r, &under), 1);
        EXPECT_EQ(under.textWidth, plain.textWidth);
        EXPECT_EQ(under.textHeight, plain.textHeight);
        EXPECT_EQ(under.middle, plain.middle);
        EXPECT_EQ(r.textWidth, plainRequest.textWidth);
        EXPECT_EQ(r.textHeight, plainRequest.textHeight);
        ASSERT_EQ(under.width, plain.width);
        ASSERT_EQ(under.height, plain.height);
        // One full row inside the box; every other pixel as without it.
        int lineRow = -1;
        for (int y = 0; y < plain.textHeight && lineRow < 0; ++y) {
            bool full = true, changed = false;
            for (int x = 0; x < plain.textWidth; ++x) {
                full = full && under.At(x, y) == 0xFF;
                changed = changed || under.At(x, y) != plain.At(x, y);
            }
            if (full && changed)
                lineRow = y;
        }
        ASSERT_GE(lineRow, 0) << "no underline inside the ink's box";
        for (int y = 0; y < under.height; ++y) {
            for (int x = 0; x < under.width; ++x) {
                if (y != lineRow || x >= plain.textWidth) {
                    ASSERT_EQ(under.At(x, y), plain.At(x, y)) << x << ", " << y;
                }
            }
        }
    }
}

TEST_F(FTFontServerTest, TheCallersBufferIsClippedToItsPitchAndHeightAndKeepsTheRightEdge)
{
    // Outlines (size 150): the pitch ends exactly at the right edge of the
    // 'l' ink, so the last column's spans end exactly there.
    const int size = 150;
    const int lineHeight = ref.RealDim(size).lineHeight;
    const int pitch = ref.InkRight(U'l', lineHeight, FT_LOAD_NO_BITMAP);
    ASSERT_GT(pitch, 0);
    const int rows = 120;
    std::vector<uint8_t> memory(size_t(pitch) * rows + 64, 0xAB);
    CTextParams r = Request(size, 1000, 0, 0, rows);
    r.buffer = memory.data();
    r.prevTextureWidth = uint32_t(pitch);
    CTextBitmap b;
    EXPECT_EQ(Render(u"ll", &r, &b), 2);
    for (size_t i = size_t(pitch) * rows; i < memory.size(); ++i)
        ASSERT_EQ(memory[i], 0xAB) << "written past the buffer at " << i;
    bool edge = false;
    for (int y = 0; y < rows; ++y)
        edge = edge || memory[size_t(y) * size_t(pitch) + size_t(pitch - 1)] != 0;
    EXPECT_TRUE(edge) << "the span ending at the right edge was drawn";
    EXPECT_EQ(r.width, Width(U"ll", size));

    // Small bitmaps into a tiny buffer: clipped the same way.
    std::vector<uint8_t> small(5 * 4 + 16, 0xAB);
    CTextParams s = Request(20, 1000, 0, 0, 4);
    s.buffer = small.data();
    s.prevTextureWidth = 5;
    EXPECT_EQ(Render(u"Hello", &s, &b), 2);
    for (size_t i = 20; i < small.size(); ++i)
        ASSERT_EQ(small[i], 0xAB);
}

TEST_F(FTFontServerTest, DrawTextToDibWritesPremultipliedColourAndKeepsTheRightEdge)
{
    const int size = 20;
    const CFT_FontServer::SizeMetrics* m = server.GetSizeMetrics(size);
    ASSERT_NE(m, nullptr);
    CAlphaDIB dib(200, 60);
    CTextParams r = Request(size, 1000);
    r.colour = 0x0000FF;
    ASSERT_TRUE(server.DrawTextToDib(CTQString(u"Hi"), &r, 10, 5, &dib, 255));
    int x1 = 1000, x2 = -1, y1 = 1000, y2 = -1;
    for (int y = 0; y < dib.GetDY(); ++y) {
        for (int x = 0; x < dib.GetWidth(); ++x) {
            uint32_t p = *dib.GetPixelPtr(x, y);
            if (p == 0)
                continue;
            ASSERT_EQ(p & 0xFF, p >> 24) << "red premultiplied by coverage";
            ASSERT_EQ(p & 0xFFFF00, 0u);
            x1 = std::min(x1, x), x2 = std::max(x2, x), y1 = std::min(y1, y), y2 = std::max(y2, y);
        }
    }
    ASSERT_GE(x2, 0);
    EXPECT_GE(x1, 10);
    EXPECT_LE(x2, 10 + Width(U"Hi", size) + 2);
    EXPECT_GE(y1, 5);
    EXPECT_LE(y2, 5 + m->ascender + 1 + m->descent);

    // The image ends exactly at the ink's right edge of an 'l' at x 3.
    const int right = ref.InkRight(U'l', m->lineHeight, FT_LOAD_NO_BITMAP);
    CAlphaDIB edge(3 + right, 40);
    ASSERT_TRUE(server.DrawTextToDib(CTQString(u"l"), &r, 3, 0, &edge, 255));
    bool inked = false;
    for (int y = 0; y < edge.GetDY(); ++y)
        inked = inked || *edge.GetPixelPtr(edge.GetWidth() - 1, y) != 0;
    EXPECT_TRUE(inked);

    // A line whose baseline falls below the image is not drawn.
    CAlphaDIB low(200, 60);
    EXPECT_TRUE(server.DrawTextToDib(CTQString(u"Hi"), &r, 0, 60 - m->ascender - 1, &low, 255));
    for (int y = 0; y < low.GetDY(); ++y)
        for (int x = 0; x < low.GetWidth(); ++x)
            ASSERT_EQ(*low.GetPixelPtr(x, y), 0u);
}

} // namespace

namespace {

// FreeType 2.12's cache manager takes its record from the allocator without
// zeroing it; after the font configuration has run (as it has at start-up)
// the heap holds its data and the manager's weight would read as full, so
// every look-up flushed the cache. The last glyph the cached face loaded
// tells whether a look-up came from the cache.
TEST(FTFaceCacheTest, GlyphsStayCachedAfterTheFontConfigurationRan)
{
    platform::FindFontFile("Sans Serif Test Family");
    platform::FindFontFile("Monospace Test Family");
    CFTFaceCache cache;
    ASSERT_TRUE(cache.IsReady());
    std::string font;
    ASSERT_EQ(platform::ReadWholeFile(kestrel_test::ArialFile(), kMaxFontFileBytes, &font), platform::FileRead::Ok);
    cache.SetFontBytes(std::move(font));
    const FT_UInt a = cache.GlyphIndex('a'), b = cache.GlyphIndex('W');
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    for (FT_UInt g : {a, b}) {
        CFTNodeRef node(cache.GetManager());
        FTC_SBit sbit = nullptr;
        ASSERT_EQ(cache.LookupSBit(g, 20, FT_LOAD_TARGET_LIGHT, &sbit, &node), 0);
    }
    FT_Face face = cache.LookupSizedFace(20);
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(face->glyph->glyph_index, b);
    // a, b, ..., a: a reload of the last one leaves the face at a.
    for (int i = 0; i < 9; ++i) {
        CFTNodeRef node(cache.GetManager());
        FTC_SBit sbit = nullptr;
        ASSERT_EQ(cache.LookupSBit(i % 2 == 0 ? a : b, 20, FT_LOAD_TARGET_LIGHT, &sbit, &node), 0);
    }
    EXPECT_EQ(cache.LookupSizedFace(20)->glyph->glyph_index, b) << "a glyph was loaded again";
}

} // namespace
