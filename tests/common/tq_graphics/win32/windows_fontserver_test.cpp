// The start-up font server: GDI's metrics of a cell height, worked out with
// FreeType from the installed font file (support/ft_reference.h), and its
// layout rules (lines at LF, fitting, ellipsis, wrapping) at hand-worked
// widths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/ft_reference.h"
#include "tq_graphics/win32/windows_fontserver.h"

namespace {

using kestrel_test::FtReference;

// Holds the server under test beside a FreeType reference opened on the same font file, so most
// expected widths are computed from the font instead of being written down as numbers.
class WindowsFontServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A failed assertion here keeps the test body from running. The last check matters most:
        // if the server had picked another file, the reference's advances would say nothing about
        // its results.
        ASSERT_FALSE(file.empty()) << "no font for Arial (fonts-liberation2)";
        ASSERT_TRUE(ref.Ok());
        ASSERT_EQ(server.GetFontFile(), file);
    }
    CTextExtent Measure(const std::u16string& text, int size)
    {
        return server.MeasureChars(size, 0, text.data(), int(text.size()), 1, 0, 1);
    }
    // Widths of the first 0, 1, ... n characters by the font's advances.
    std::vector<int> Prefixes(const std::u32string& text, int size)
    {
        // Starting with 0 makes sums[k] the width of the first k characters, with one entry more
        // than the text has characters.
        std::vector<int> sums{0};
        for (char32_t c : text)
            sums.push_back(sums.back() + ref.WinAdvance(c, size));
        return sums;
    }

    // Must stay declared before ref, which is built from it; members are initialised in order of
    // declaration.
    const std::string file = kestrel_test::ArialFile();
    FtReference ref{file};
    CWindowsFontServer server;
};

TEST_F(WindowsFontServerTest, HelloAtSizeTwentyIsFortyOnePixelsWithLiberationSans)
{
    // The numbers below are fixed and hold for this font only, so another Arial substitute stops
    // the test here instead of failing on widths.
    ASSERT_NE(file.find("LiberationSans-Regular"), std::string::npos) << file;
    CTextExtent e = server.MeasureText(20, 0, CTQString(u"Hello"), 1, 0, 1);
    EXPECT_EQ(e.width, 41);
    EXPECT_EQ(e.height, 20);
    EXPECT_EQ(e.middle, 10);
    int ppem = 0, baseline = 0;
    server.GetCellMetrics(20, &ppem, &baseline);
    EXPECT_EQ(ppem, 18);
    EXPECT_EQ(baseline, 16);
}

TEST_F(WindowsFontServerTest, WidthsAreSumsOfHintedAdvancesAtTheCellsPpem)
{
    const std::u16string texts[] = {u"Hello", u"Kestrel viewer 1.0", u"WWW.iii,", u"0123456789"};
    for (int size : {8, 11, 16, 20, 27, 48, 100, 300}) {
        int ppem = 0, baseline = 0;
        server.GetCellMetrics(size, &ppem, &baseline);
        EXPECT_EQ(ppem, ref.WinPpem(size)) << size;
        EXPECT_EQ(baseline, ref.WinBaseline(size)) << size;
        for (const std::u16string& t : texts) {
            CTextExtent e = Measure(t, size);
            // Widening unit by unit is correct only because these texts hold no surrogate pairs.
            EXPECT_EQ(e.width, ref.WinWidth(std::u32string(t.begin(), t.end()), size)) << size;
            EXPECT_EQ(e.height, size);
            EXPECT_EQ(e.middle, size / 2);
        }
    }
}

TEST_F(WindowsFontServerTest, LinesEndAtLineFeedsAndNonEmptyTextsNeverMeasureZero)
{
    const int size = 20;
    struct Case {
        std::u16string text;
        std::u32string widest;
        int lines;
    } cases[] = {
        {u"a\nbc\ndef", U"def", 3},
        {u"abc\n", U"abc", 1}, // a trailing LF adds no empty line
        {u"a\n\nb", U"a", 3},
    };
    for (const Case& c : cases) {
        CTextExtent e = Measure(c.text, size);
        // The width is that of the widest line, while height and middle cover all lines: three
        // lines of 20 give 60 and 30.
        EXPECT_EQ(e.width, ref.WinWidth(c.widest, size));
        EXPECT_EQ(e.height, c.lines * size);
        EXPECT_EQ(e.middle, c.lines * size / 2);
    }
    // A lone line feed has no visible width but still reports 1, which keeps it apart from the
    // empty text, whose width is 0.
    CTextExtent lf = Measure(u"\n", size);
    EXPECT_EQ(lf.width, 1);
    EXPECT_EQ(lf.height, size);
    EXPECT_EQ(Measure(u"", size).width, 0);
}

TEST_F(WindowsFontServerTest, LongTextsMeasureTheirFirst2047Units)
{
    std::u16string text(3000, u'a');
    EXPECT_EQ(Measure(text, 16).width, 2047 * ref.WinAdvance(U'a', 16));
}

TEST_F(WindowsFontServerTest, AMissingGlyphTakesTheNotdefAdvance)
{
    ASSERT_EQ(FT_Get_Char_Index(ref.Face(), 0x4E00), 0u) << "the font has U+4E00";
    EXPECT_EQ(Measure(u"\u4E00", 20).width, ref.WinAdvance(0x4E00, 20));
    // The comparison above would also pass if both sides were 0, so the width is checked to be
    // positive as well.
    EXPECT_GT(Measure(u"\u4E00", 20).width, 0);
}

// A refused size gives a height of 0 too, so callers get no line height from it.
TEST_F(WindowsFontServerTest, SizesOutsideTheRangeMeasureNothing)
{
    for (int size : {0, -5, CWindowsFontServer::kMaxFontHeight + 1}) {
        CTextExtent e = Measure(u"Hello", size);
        EXPECT_EQ(e.width, 0) << size;
        EXPECT_EQ(e.height, 0) << size;
    }
}

TEST_F(WindowsFontServerTest, FitCharsTakesTheLongestPrefixThatFits)
{
    const int size = 20;
    std::vector<int> sums = Prefixes(U"Hello", size);
    // Tries both sides of each limit: exactly the width of k characters admits k, and one pixel
    // less admits k - 1.
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(server.FitChars(size, u"Hello", 5, sums[size_t(k)], 0, 0), k) << k;
        EXPECT_EQ(server.FitChars(size, u"Hello", 5, sums[size_t(k)] - 1, 0, 0), k - 1) << k;
    }
    EXPECT_EQ(server.FitChars(size, u"Hello", 5, 0, 0, 0), 0);
    EXPECT_EQ(server.FitChars(size, u"Hello", 5, 1000, 0, 0), 5);
}

// The dots count towards the width, so one pixel less than "Hello" plus dots costs the 'o'. At
// width 0 the dots remain although they do not fit.
TEST_F(WindowsFontServerTest, EllipsisCutsToWhatFitsWithTheDots)
{
    const int size = 20;
    std::vector<int> sums = Prefixes(U"Hello World", size);
    const int dots = ref.WinWidth(U"...", size);
    struct Case {
        std::u16string text;
        int maxWidth;
        std::u16string expected;
    } cases[] = {
        {u"Hello World", sums[5] + dots, u"Hello..."},
        {u"Hello World", sums[5] + dots - 1, u"Hell..."},
        {u"Hello World", sums[11], u"Hello World"}, // fits exactly
        {u"abc", 1, u"abc"},                        // counts below 4 stay
        {u"Hello World", 0, u"..."},
    };
    for (const Case& c : cases) {
        // EllipsizeChars changes the string in place, so each case works on a copy.
        std::u16string t = c.text;
        server.EllipsizeChars(size, &t, c.maxWidth);
        EXPECT_EQ(t, c.expected) << c.maxWidth;
    }
}

TEST_F(WindowsFontServerTest, WrapCutsAtTheLastCharacterThatFitsDropsLeadingSpacesAndKeepsTheLineLimit)
{
    const int size = 20;
    std::vector<int> sums = Prefixes(U"Hello World", size);
    const int abSpace = ref.WinWidth(U"ab ", size);
    // Makes sure that "cd" fits on the second line of the "ab   cd" case; otherwise it would be
    // cut again and the expected two lines would be wrong.
    ASSERT_LT(ref.WinWidth(U"cd", size), abSpace);
    const int abcd = ref.WinWidth(U"abcd", size);
    ASSERT_LT(ref.WinWidth(U"ab", size), abcd);
    struct Case {
        std::u16string text;
        int maxWidth;
        int maxLines;
        std::u16string expected;
        int lines;
    } cases[] = {
        // The cut falls inside "World": the line ends there all the same.
        {u"Hello World", sums[7], 0, u"Hello W\norld", 2},
        {u"Hello World", sums[9], 0, u"Hello Wor\nld", 2},
        // The spaces after a cut do not start the next line.
        {u"ab   cdef", ref.WinWidth(U"ab   c", size), 0, u"ab   c\ndef", 2},
        {u"ab   cd", abSpace, 0, u"ab \ncd", 2},
        {u"abcdabcd", abcd + 1, 0, u"abcd\nabcd", 2},
        {u"  abcdabcd", ref.WinWidth(U"  abcd", size) + 1, 0, u"  abcd\nabcd", 2},
        // The rest after the limit is dropped without dots.
        {u"Hello World", sums[7], 1, u"Hello W", 1},
    };
    // A line limit of 0 means no limit. In "ab   cd" the first line takes "ab ", the two spaces
    // left over are dropped, and "cd" follows. Spaces at the very start of the text are kept, as
    // the "  abcdabcd" case shows.
    for (const Case& c : cases) {
        int lines = 0;
        EXPECT_EQ(server.WrapText(size, c.text, c.maxWidth, 8, c.maxLines, &lines), c.expected)
            << std::string(c.text.begin(), c.text.end()) << " in " << c.maxWidth;
        EXPECT_EQ(lines, c.lines) << std::string(c.text.begin(), c.text.end());
    }
    // Nothing fits: nothing at all.
    int lines = 0;
    EXPECT_EQ(server.WrapText(size, u"Hello", 1, 8, 0, &lines), u"");
}

TEST_F(WindowsFontServerTest, RenderDrawsGlyphsAtTheBaselineOfEachLineAndTheUnderline)
{
    const int size = 20;
    const int ppem = ref.WinPpem(size);
    const int baseline = ref.WinBaseline(size);
    // FreeType renders into the face's single glyph slot, which the next load overwrites. The ppem
    // and baseline are therefore read beforehand, and the reference is not used again until the
    // expected picture is complete.
    ASSERT_TRUE(ref.Load(U'l', ppem, FT_LOAD_DEFAULT | FT_LOAD_RENDER));
    const FT_GlyphSlot slot = ref.Face()->glyph;
    // FreeType gives the advance in 1/64 pixel, so the shift leaves whole pixels.
    const int advance = int(slot->advance.x >> 6);

    CTextParams r;
    r.size = size;
    r.width = 1000;
    r.height = 1000;
    r.wrapMode = kTextWrap;
    r.maxLines = 5;
    CTextBitmap b;
    ASSERT_TRUE(server.RenderCoverage(CTQString(u"l\nl"), &r, &b));
    EXPECT_EQ(b.textWidth, advance);
    EXPECT_EQ(b.textHeight, 2 * size);
    // The bitmap width is the text width rounded up to a multiple of 4: 5 would become 8, and 8
    // would stay 8.
    EXPECT_EQ(b.width, (advance + 3) / 4 * 4);
    EXPECT_EQ(b.height, 40);
    EXPECT_EQ(b.middle, size);
    // Each line's glyph where FreeType puts it, nothing elsewhere.
    std::vector<uint8_t> expected(size_t(b.width) * size_t(b.height), 0);
    for (int line = 0; line < 2; ++line) {
        for (int y = 0; y < int(slot->bitmap.rows); ++y) {
            for (int x = 0; x < int(slot->bitmap.width); ++x) {
                // bitmap_top counts upwards from the baseline, so it is subtracted. With a
                // baseline of 16, a glyph whose top is 15 would start at row 1 on the first line
                // and row 21 on the second.
                int col = slot->bitmap_left + x, row = line * size + baseline - slot->bitmap_top + y;
                // Parts of a glyph outside the bitmap are left out, as writing them would run past
                // the expected buffer. The source rows are stepped by pitch because it can be
                // larger than the glyph's width.
                if (col >= 0 && col < b.width && row >= 0 && row < b.height)
                    expected[size_t(row) * size_t(b.width) + size_t(col)] =
                        slot->bitmap.buffer[y * slot->bitmap.pitch + x];
            }
        }
    }
    // Compares the whole bitmap, so stray pixels fail the test as well as missing ones.
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            ASSERT_EQ(b.At(x, y), expected[size_t(y) * size_t(b.width) + size_t(x)]) << x << ", " << y;

    r.output = TEXT_OUTPUT_UNDERLINE;
    ASSERT_TRUE(server.RenderCoverage(CTQString(u"l"), &r, &b));
    // The underline is row 18 of the 20-pixel line and runs over the full bitmap width, including
    // the columns added by rounding.
    for (int x = 0; x < b.width; ++x)
        EXPECT_EQ(b.At(x, size - 2), 0xFF);
}

// The steps share one request, so their order matters: the width of 5 set for the second step
// still applies to "HHH", and only the wrap mode changes in between.
TEST_F(WindowsFontServerTest, RequestsThatLeaveNothingOrOneLine)
{
    CTextParams r;
    r.size = 20;
    r.wrapMode = kTextWrap;
    r.width = 1000;
    CTextBitmap b;
    // No lines and no height asked for: one line all the same.
    ASSERT_TRUE(server.RenderCoverage(CTQString(u"Hello World"), &r, &b));
    EXPECT_EQ(b.textHeight, 20);
    // Narrower than the first character: empty after cutting.
    r.width = 5;
    EXPECT_FALSE(server.RenderCoverage(CTQString(u"Hello"), &r, &b));
    // A three-character text wider than the box is drawn uncut.
    r.wrapMode = 0;
    // Three characters are below the four at which cutting to dots begins, so the text keeps its
    // full width even in a box of 5.
    ASSERT_TRUE(server.RenderCoverage(CTQString(u"HHH"), &r, &b));
    EXPECT_EQ(b.textWidth, ref.WinWidth(U"HHH", 20));
    r.size = 0;
    EXPECT_FALSE(server.RenderCoverage(CTQString(u"HHH"), &r, &b));
}

} // namespace
