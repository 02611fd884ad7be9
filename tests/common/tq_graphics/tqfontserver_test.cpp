// The bitmap-font bundle server on the bundle that
// tests/data/fonts/make_font_bundle.py writes: fonts of heights 12 (2 bits
// a pixel), 16 (run-length) and 24; advance = base + height / 8 with base 3
// for space and punctuation and 4 + code % 4 for letters; pixel (x, y) of a
// 2-bit glyph is (x + y) % 4 x 85, of a run-length glyph level
// (x + 2y) % 9 x 255 >> 3. Every expected number below is worked out from
// those rules.
#include "image_files.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqreport.h"
#include "tq_graphics/tqfontserver.h"

namespace {

std::vector<uint8_t> BundleFile()
{
    return imagefiles::ReadFile(imagefiles::DataDir() + "/fonts/bundle.font");
}

// The bundle taken apart: the bytes before the five words, the words and
// the unpacked records, so a test can change one thing and pack it again.
struct BundleParts {
    std::vector<uint8_t> head; // name string and the two unused words
    uint32_t count = 0;
    std::vector<uint8_t> records;

    static BundleParts Split(const std::vector<uint8_t>& file)
    {
        BundleParts p;
        uint32_t nameBytes = tqbytes::GetLE32(file.data()) & 0x7FFFFFFF;
        size_t at = 4 + nameBytes + 8;
        p.head.assign(file.begin(), file.begin() + long(at));
        p.count = tqbytes::GetLE32(&file[at]);
        uint32_t unpacked = tqbytes::GetLE32(&file[at + 4]);
        uint32_t packed = tqbytes::GetLE32(&file[at + 8]);
        p.records.resize(unpacked);
        uLongf n = unpacked;
        EXPECT_EQ(uncompress(p.records.data(), &n, &file[at + 12], packed), Z_OK);
        return p;
    }
    // unpackedWord / packedWord: -1 for the true sizes.
    std::vector<uint8_t> Join(int64_t unpackedWord = -1, int64_t packedWord = -1) const
    {
        std::vector<uint8_t> packed(compressBound(uLong(records.size())));
        uLongf n = packed.size();
        EXPECT_EQ(compress(packed.data(), &n, records.data(), uLong(records.size())), Z_OK);
        packed.resize(n);
        std::vector<uint8_t> out = head;
        auto word = [&out](uint32_t v) {
            uint8_t b[4];
            tqbytes::PutLE32(b, v);
            out.insert(out.end(), b, b + 4);
        };
        word(count);
        word(uint32_t(unpackedWord >= 0 ? unpackedWord : int64_t(records.size())));
        word(uint32_t(packedWord >= 0 ? packedWord : int64_t(packed.size())));
        out.insert(out.end(), packed.begin(), packed.end());
        return out;
    }
    // Offset of a field of the first record (after its length word).
    void SetFirst(size_t field, uint32_t v) { tqbytes::PutLE32(&records[4 + field * 4], v); }
};

bool Reads(const std::vector<uint8_t>& bytes)
{
    std::u16string name;
    std::vector<std::unique_ptr<CTQFont>> fonts;
    bool ok = ReadFontBundle(bytes.data(), bytes.size(), &name, &fonts);
    EXPECT_EQ(fonts.empty(), !ok) << "a refused bundle gives no fonts";
    return ok;
}

uint8_t TwoBit(int x, int y)
{
    return uint8_t(((x + y) % 4) * 85);
}

uint8_t RunLength(int x, int y)
{
    return uint8_t(((x + 2 * y) % 9) * 255 >> 3);
}

class BundleServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        bytes = BundleFile();
        ASSERT_FALSE(bytes.empty()) << "tests/data/fonts/bundle.font";
        ASSERT_TRUE(server.LoadFontBundleBytes(bytes.data(), bytes.size(), 0));
    }
    CTextBitmap Render(const std::u16string& text, int size, int width, uint32_t wrapMode = 0, uint32_t maxLines = 0,
                       uint32_t flags = 0)
    {
        CTextParams r;
        r.size = uint32_t(size);
        r.width = width;
        r.wrapMode = wrapMode;
        r.maxLines = maxLines;
        r.flags = flags;
        CTextBitmap b;
        EXPECT_TRUE(server.RenderCoverage(CTQString(text.c_str()), &r, &b)) << std::string(text.begin(), text.end());
        return b;
    }

    std::vector<uint8_t> bytes;
    CTQFontServer server;
};

TEST_F(BundleServerTest, SizesPickTheLargestFontNotAbove)
{
    EXPECT_EQ(server.GetFontCount(), 3);
    struct Case {
        int size, index, nearest;
    } cases[] = {
        {20, 1, 16}, {8, 0, 12}, {40, 2, 24}, {12, 0, 12}, {16, 1, 16}, {24, 2, 24}, {15, 0, 12},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(server.SizeToIndex(c.size), c.index) << c.size;
        EXPECT_EQ(server.NearestSize(c.size), c.nearest) << c.size;
        ASSERT_NE(server.FindFont(c.size), nullptr);
        EXPECT_EQ(int(server.FindFont(c.size)->lineHeight), c.nearest);
    }
    EXPECT_EQ(server.IndexToSize(0), 12);
    EXPECT_EQ(server.IndexToSize(2), 24);
    EXPECT_EQ(server.IndexToSize(3), 0);
    EXPECT_EQ(server.IndexToSize(-1), 0);

    CTQFontServer empty;
    EXPECT_EQ(empty.SizeToIndex(20), -1);
    EXPECT_EQ(empty.NearestSize(20), 0);
    EXPECT_EQ(empty.FindFont(20), nullptr);
    EXPECT_EQ(empty.MeasureText(20, 0, CTQString(u"ab"), 1, 0, 1).width, 0);
}

TEST_F(BundleServerTest, MeasureUsesTheFontOfTheSizeHeldTo11To199)
{
    struct Case {
        std::u16string text;
        int size, width, height;
    } cases[] = {
        {u"ab", 20, 7 + 8, 16},  // font 16: a 7, b 8
        {u"ab", 300, 8 + 9, 24}, // measured as 199: font 24
        {u"ab", 5, 6 + 7, 12},   // measured as 11: font 12
        {u"ab\ncd", 16, 15, 32}, // c 9 + d 6 on the second line
        {u"\u00E9", 16, 0, 16},  // no metric: no width
        {u"ab", 0, 0, 0},        // sizes below 1 measure nothing
    };
    for (const Case& c : cases) {
        CTextExtent e = server.MeasureText(c.size, 0, CTQString(c.text.c_str()), 1, 0, 1);
        EXPECT_EQ(e.width, c.width) << c.size;
        EXPECT_EQ(e.height, c.height) << c.size;
        EXPECT_EQ(e.middle, c.height / 2) << c.size;
    }
}

TEST_F(BundleServerTest, FitCountBreaksAtSpacesSlashesDashesAndCommas)
{
    const CTQFont* font = server.FindFont(16);
    ASSERT_NE(font, nullptr);
    struct Case {
        std::u16string text;
        int maxWidth, window;
        bool stop;
        int expected;
    } cases[] = {
        {u"ab cd", 34, 8, false, 2}, // 7, 15, 20, 29, 35: the 'd' passes 34; the space at 2
        {u"ab/cd", 34, 8, false, 2}, {u"ab,cd", 34, 8, false, 2}, {u"ab cd", 34, 0, false, 4}, // no window: what fits
        {u"abcd", 20, 8, false, 2},  {u"ab cd", 35, 8, false, 5}, {u"ab\ncd", 100, 8, true, 2},
        {u"abcd", 3, 8, false, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(server.FitCount(font, c.text.data(), int(c.text.size()), c.maxWidth, c.window, c.stop), c.expected)
            << std::string(c.text.begin(), c.text.end()) << " " << c.maxWidth;
}

TEST_F(BundleServerTest, WrappedLinesAreCentredAndDrawnFromTheGlyphData)
{
    // One character too narrow: the space becomes the break.
    CTextBitmap b = Render(u"ab cd", 16, 34, kTextWrap, 2);
    EXPECT_EQ(b.textWidth, 15);
    EXPECT_EQ(b.textHeight, 32);
    EXPECT_EQ(b.width, 20); // 15 + 2, rounded up to 4
    EXPECT_EQ(b.height, 33);
    EXPECT_EQ(b.middle, 16);
    // Lines centred at 20 / 2 - 15 / 2 = 3.
    const int col = 3;
    EXPECT_EQ(b.At(col + 6, 1), 255); // 'a' level 8
    EXPECT_EQ(b.At(col + 4, 0), 127); // 'a' level 4
    EXPECT_EQ(b.At(col + 0, 0), 0);
    EXPECT_EQ(b.At(col - 1, 5), 0);
    EXPECT_EQ(b.At(col + 7, 1), RunLength(0, 1));  // 'b' starts after 'a's 7
    EXPECT_EQ(b.At(col + 1, 16), RunLength(1, 0)); // 'c' on the second line
    EXPECT_EQ(b.At(col + 8, 16), 255);
    for (int y = 0; y < b.height; ++y)
        EXPECT_EQ(b.At(col + 15, y), 0);

    // Flag 0x1: lines at the left.
    CTextBitmap left = Render(u"ab cd", 16, 34, kTextWrap, 2, TEXT_FLAG_NO_CENTER_WRAPPED);
    EXPECT_EQ(left.At(6, 1), 255);
    EXPECT_EQ(left.At(1, 16), RunLength(1, 0));

    // A '/' inside the word starts the next line.
    CTextBitmap slash = Render(u"ab/cd", 16, 34, kTextWrap, 2);
    EXPECT_EQ(slash.textWidth, 5 + 9 + 6);
    EXPECT_EQ(slash.textHeight, 32);
}

TEST_F(BundleServerTest, CutTextsEndInDots)
{
    // The last allowed line is cut to what leaves room for "..." (3 x 5).
    CTextBitmap b = Render(u"ab cd ab cd", 16, 34, kTextWrap, 2);
    EXPECT_EQ(b.textWidth, 9 + 6 + 15);
    EXPECT_EQ(b.textHeight, 32);
    // One line: nothing fits before the dots.
    CTextBitmap one = Render(u"abcd", 16, 20);
    EXPECT_EQ(one.textWidth, 15);
    EXPECT_EQ(one.textHeight, 16);
    // Characters wider than the box each take a line until the last one.
    CTextBitmap narrow = Render(u"abcd", 16, 5, kTextWrap, 3);
    EXPECT_EQ(narrow.textHeight, 48);
}

TEST_F(BundleServerTest, TwoBitGlyphsAndLinesBelowTheTexture)
{
    CTextBitmap b = Render(u"a", 12, 1000);
    EXPECT_EQ(b.width, 8);
    EXPECT_EQ(b.height, 13);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 6; ++x)
            ASSERT_EQ(b.At(x, y), TwoBit(x, y)) << x << ", " << y;
    EXPECT_EQ(b.At(6, 0), 0);

    // CR LF: MeasureLines counts 3 lines (48 rows), but every CR and LF
    // cuts, so "c" would start at row 64: not drawn, reported.
    const unsigned long reports = GetReportCount();
    CTextBitmap crlf = Render(u"a\r\nb\r\nc", 16, 1000);
    EXPECT_EQ(crlf.textHeight, 48);
    EXPECT_EQ(crlf.height, 49);
    EXPECT_EQ(GetReportCount() - reports, 1u);
    const int col = crlf.width / 2 - 8 / 2; // 'b' is 8 wide
    EXPECT_EQ(crlf.At(col + 1, 32), RunLength(1, 0));
    EXPECT_EQ(crlf.At(col + 1, 33), RunLength(1, 1));
}

TEST(FontBundleReader, AcceptsTheScriptsBundleAndNoCutOfIt)
{
    std::vector<uint8_t> file = BundleFile();
    ASSERT_FALSE(file.empty());
    EXPECT_TRUE(Reads(file));
    for (size_t n = 0; n < file.size(); ++n) {
        std::vector<uint8_t> cut(file.begin(), file.begin() + long(n));
        ASSERT_FALSE(Reads(cut)) << "cut at " << n;
    }
}

TEST(FontBundleReader, RefusesSizesAndRecordsThatDoNotAddUp)
{
    BundleParts p = BundleParts::Split(BundleFile());
    ASSERT_EQ(p.count, 3u);
    EXPECT_TRUE(Reads(p.Join()));
    const int64_t unpacked = int64_t(p.records.size());
    EXPECT_FALSE(Reads(p.Join(-1, 20000001))) << "packed size above 20,000,000";
    EXPECT_FALSE(Reads(p.Join(40000001))) << "unpacked size above 40,000,000";
    EXPECT_FALSE(Reads(p.Join(unpacked + 1))) << "the stream gives fewer bytes than announced";
    EXPECT_FALSE(Reads(p.Join(unpacked - 1))) << "the stream gives more bytes than announced";

    struct Change {
        const char* what;
        size_t field; // 0 line height, 1 coding, 2 data width, 3 data height
        uint32_t value;
    } changes[] = {
        {"line height 0", 0, 0},
        {"line height 1025", 0, 1025},
        {"data width past the record", 2, 0x10000},
        {"data width x height past 64 bits of 32", 2, 0xFFFFFFFF},
    };
    for (const Change& c : changes) {
        BundleParts q = p;
        if (c.field == 2 && c.value == 0xFFFFFFFF)
            q.SetFirst(3, 0xFFFFFFFF);
        q.SetFirst(c.field, c.value);
        EXPECT_FALSE(Reads(q.Join())) << c.what;
    }
    BundleParts longer = p;
    tqbytes::PutLE32(longer.records.data(), uint32_t(longer.records.size()));
    EXPECT_FALSE(Reads(longer.Join())) << "record length past the data";
    BundleParts more = p;
    more.count = 4;
    EXPECT_FALSE(Reads(more.Join())) << "more fonts than records";
}

TEST(FontBundleReader, GlyphsPointingOutsideTheirDataDrawOnlyWhatIsThere)
{
    BundleParts p = BundleParts::Split(BundleFile());
    // 'a' of the first (2-bit) font and of the second (run-length) font
    // both point far past their data.
    size_t second = 4 + tqbytes::GetLE32(p.records.data());
    for (size_t record : {size_t(0), second})
        tqbytes::PutLE32(&p.records[record + 4 + 16 + size_t('a') * 4], 0xFFFFFF00u | 6);
    std::vector<uint8_t> file = p.Join();
    CTQFontServer server;
    ASSERT_TRUE(server.LoadFontBundleBytes(file.data(), file.size(), 0));
    for (int size : {12, 16}) {
        CTextParams r;
        r.size = uint32_t(size);
        r.width = 1000;
        CTextBitmap b;
        ASSERT_TRUE(server.RenderCoverage(CTQString(u"ab"), &r, &b));
        for (int y = 0; y < b.height; ++y)
            for (int x = 0; x < 6; ++x)
                ASSERT_EQ(b.At(x, y), 0) << size;
    }
}

TEST(FontBundleFile, LoadsFromTheFontFolderAndAppends)
{
    kestrel_test::TempFolder folder;
    SetFontFolder(folder.Path().c_str());
    CTQFontServer server;
    EXPECT_FALSE(server.LoadFontBundle(0)) << "no file yet";
    std::filesystem::copy_file(imagefiles::DataDir() + "/fonts/bundle.font", GetFontBundlePath());
    EXPECT_TRUE(server.LoadFontBundle(0));
    EXPECT_EQ(server.GetFontCount(), 3);
    EXPECT_TRUE(server.LoadFontBundle(0));
    EXPECT_EQ(server.GetFontCount(), 6);
    // Verified against the expected length (0 here): refused, nothing added.
    EXPECT_FALSE(server.LoadFontBundle(1));
    EXPECT_EQ(server.GetFontCount(), 6);
    server.UnloadFonts();
    EXPECT_EQ(server.GetFontCount(), 0);
    SetFontFolder("");
}

} // namespace
