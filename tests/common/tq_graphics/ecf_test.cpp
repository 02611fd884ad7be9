/*
 * Feeds hand-built ECF streams to DecodeECF, ReadECFHeader and LoadECF1 and checks the pixels, the
 * return value and the reports sent to the controller. MakeECF turns a list of 4-bit units into an
 * image, the fixture decodes it into a buffer prefilled with a marker colour, and a hook collects
 * report texts in a global list. The outcomes differ in what they leave behind: refused headers
 * and cut streams fail without a report, range errors fail with one, and an early end code
 * succeeds but is reported. A loop that expects reports must clear the list before each case.
 */
#include "tq_graphics/ecf.h"

#include "tq_core/util/tqreport.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/dibdc32.h"

#include "ecf_builder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Entry i is opaque and carries i in its low bits, so a decoded pixel names the index it came
// from: index 0x123 gives 0xFF000123.
std::vector<uint32_t> Palette(int n)
{
    std::vector<uint32_t> p;
    for (int i = 0; i < n; ++i)
        p.push_back(0xFF000000u | static_cast<uint32_t>(i));
    return p;
}

// Its top byte is 0xDE while Palette entries have 0xFF there, so a decoded pixel cannot be
// mistaken for an untouched one.
constexpr uint32_t kUntouched = 0xDEADBEEFu;

// Global because CaptureReport is a free function with no context argument through which it could
// reach the fixture.
std::vector<std::u16string> g_reports;
void CaptureReport(const char16_t* text, size_t units)
{
    // The text is copied with its explicit length, so it outlives the call and needs no
    // terminator.
    g_reports.emplace_back(text, units);
}

// The line number in a report is the one part that varies, so the tables below store just that
// number to tell which check fired.
std::u16string EcfReport(int line)
{
    // Widening char by char is correct because the text is pure ASCII.
    std::string s = "ecf(line " + std::to_string(line) + ": 8.9 Build 2.37 Rel)";
    return std::u16string(s.begin(), s.end());
}

class ECFTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_reports.clear();
        // The hook is process-wide. SetReportSendHook hands back the one it replaces, and TearDown
        // puts that back so later tests do not report into this list.
        previous_ = SetReportSendHook(&CaptureReport);
    }
    void TearDown() override { SetReportSendHook(previous_); }

    // Decodes into a destination of exactly stride x height pixels (plus
    // one guard row) filled with kUntouched.
    bool Decode(const std::vector<uint8_t>& data, int stride, int height)
    {
        // Refilled on each call, so cases run in a loop cannot see pixels of the case before.
        pixels.assign(static_cast<size_t>(stride) * static_cast<size_t>(height + 1), kUntouched);
        return DecodeECF(pixels.data(), stride, data.data(), data.size());
    }

    std::vector<uint32_t> pixels;
    ReportSendHook previous_ = nullptr;
};

TEST_F(ECFTest, SmallestImageFromItsBytes)
{
    // 1 x 1, one palette entry, stream 0x01 0x0F: run count 1 index 0, end.
    const std::vector<uint8_t> data = {1, 0, 1, 0, 0, 0, 1, 0, 0x44, 0x33, 0x22, 0x11, 0x01, 0x0F};
    ASSERT_TRUE(Decode(data, 1, 1));
    // Palette bytes are stored low byte first: 44 33 22 11 reads as 0x11223344.
    EXPECT_EQ(pixels[0], 0x11223344u);
    EXPECT_EQ(pixels[1], kUntouched);
    EXPECT_TRUE(g_reports.empty());
}

// Each code with the units it reads, mid-byte and at byte boundaries, and
// the palette indices it writes into a 16 x 1 image.
TEST_F(ECFTest, EveryCodeWritesItsIndices)
{
    // Index widths matter at odd positions: in the mid-byte case the 12-bit index starts at unit
    // 5, in the boundary case at unit 4. The zero-count case shows that the index unit 9 is still
    // consumed. For the bases, 13 with 0x30 and literal 2 gives 0x32, 14 with 0x100 and literal 5
    // gives 0x105, and 12 clears the base.
    struct Case {
        const char* name;
        std::vector<uint8_t> nibbles;
        std::vector<uint32_t> indices;
    } cases[] = {
        {"run count nibble, index nibble", {0, 3, 5}, {5, 5, 5}},
        {"run index 8 bits", {1, 2, 0x1, 0x4}, {20, 20}},
        {"run index 12 bits", {2, 1, 0x1, 0x2, 0x3}, {0x123}},
        {"run count 8 bits", {3, 0x0, 0x3, 7}, {7, 7, 7}},
        {"run count 8 bits, index 12 bits", {4, 0x0, 0x2, 0x1, 0x0, 0x0}, {0x100, 0x100}},
        {"12-bit index in mid-byte", {0, 1, 1, 2, 1, 0x1, 0x2, 0x3}, {1, 0x123}},
        {"12-bit index at a byte boundary", {5, 2, 2, 1, 0x3, 0x2, 0x1}, {2, 0x321}},
        {"zero count writes nothing", {0, 0, 9, 0, 1, 4}, {4}},
        {"one 4-bit literal", {5, 9}, {9}},
        {"two 4-bit literals", {6, 1, 2}, {1, 2}},
        {"one 8-bit literal", {7, 0x2, 0x5}, {0x25}},
        {"two 8-bit literals", {8, 0x1, 0x0, 0x0, 0x3}, {0x10, 0x03}},
        {"nibble-counted 4-bit list", {9, 3, 4, 5, 6}, {4, 5, 6}},
        {"nibble-counted 8-bit list", {10, 2, 0x4, 0x0, 0x4, 0x1}, {0x40, 0x41}},
        {"byte-counted 8-bit list", {11, 0x0, 0x2, 0x0, 0x7, 0x0, 0x8}, {7, 8}},
        {"literals add the 8-bit base", {13, 0x3, 0x0, 5, 2}, {0x32}},
        {"literals add the 12-bit base", {14, 0x1, 0x0, 0x0, 7, 0x0, 0x5}, {0x105}},
        {"base back to 0", {13, 0x3, 0x0, 12, 5, 2}, {2}},
        {"runs ignore the base", {13, 0x3, 0x0, 0, 1, 2}, {2}},
    };
    // 0x400 entries cover the largest index used, 0x321.
    const std::vector<uint32_t> palette = Palette(0x400);
    for (const Case& c : cases) {
        std::vector<uint8_t> nibbles = c.nibbles;
        // Fill the rest of the row with index 0 and end.
        const unsigned rest = 16 - static_cast<unsigned>(c.indices.size());
        // An incomplete image would be reported, and the case expects no reports. Three written
        // pixels leave 13, giving units 3, 0, 13, 0, 15. The filler is a run, so a base set by the
        // case does not shift its index 0.
        nibbles.insert(nibbles.end(), {3, static_cast<uint8_t>(rest >> 4), static_cast<uint8_t>(rest & 0xF), 0, 15});
        ASSERT_TRUE(Decode(MakeECF(16, 1, palette, nibbles), 16, 1)) << c.name;
        for (size_t i = 0; i < c.indices.size(); ++i)
            EXPECT_EQ(pixels[i], palette[c.indices[i]]) << c.name << " pixel " << i;
        // The next pixel must already be filler, which shows the code wrote no more than its
        // listed indices.
        EXPECT_EQ(pixels[c.indices.size()], palette[0]) << c.name;
        EXPECT_TRUE(g_reports.empty()) << c.name;
    }
}

TEST_F(ECFTest, RunsContinueAcrossRowsAndSkipThePadding)
{
    // Width 4 in a destination 6 wide: a run of 10 fills two rows and two
    // pixels of the third; the padding columns stay.
    const auto data = MakeECF(4, 3, Palette(2), {0, 10, 1, 0, 2, 0, 15});
    ASSERT_TRUE(Decode(data, 6, 3));
    const uint32_t a = 0xFF000001u, b = 0xFF000000u, u = kUntouched;
    const std::vector<uint32_t> expected = {a, a, a, a, u, u, a, a, a, a, u, u, a, a, b, b, u, u};
    EXPECT_EQ(std::vector<uint32_t>(pixels.begin(), pixels.begin() + 18), expected);
    EXPECT_TRUE(g_reports.empty());
}

// A run or literal list that starts on the last row stops at the image's
// end: nothing past width x height is written, the decode fails and the
// controller hears of it.
TEST_F(ECFTest, NothingIsWrittenPastTheLastRow)
{
    // The image has 8 pixels. After a run of 6, two remain, and the run of 255 or the list of 5
    // overshoots them. After a run of 8 even a count of zero fails, so the position is checked
    // regardless of the count.
    struct Case {
        const char* name;
        std::vector<uint8_t> nibbles;
        int line;
    } cases[] = {
        {"run longer than the rest", {0, 6, 0, 3, 0xF, 0xF, 1}, 795},
        {"literal list longer than the rest", {0, 6, 0, 9, 5, 1, 1, 1, 1, 1}, 855},
        {"run after the last row", {0, 8, 0, 0, 1, 1}, 795},
        {"empty run after the last row", {0, 8, 0, 0, 0, 1}, 795},
        {"literal after the last row", {0, 8, 0, 5, 1}, 855},
        {"empty literal list after the last row", {0, 8, 0, 9, 0}, 855},
    };
    for (const Case& c : cases) {
        g_reports.clear();
        // 4 x 2 with a stride of 4: the guard row follows the image directly.
        EXPECT_FALSE(Decode(MakeECF(4, 2, Palette(2), c.nibbles), 4, 2)) << c.name;
        for (int i = 8; i < 12; ++i)
            EXPECT_EQ(pixels[static_cast<size_t>(i)], kUntouched) << c.name << " guard " << i;
        // Exactly one report: decoding stops at the first error.
        ASSERT_EQ(g_reports.size(), 1u) << c.name;
        EXPECT_EQ(g_reports[0], EcfReport(c.line)) << c.name;
    }
}

TEST_F(ECFTest, IndicesOutsideThePaletteFailWithTheirReport)
{
    // With three entries the valid indices are 0 to 2. The base case adds 2 + 1 = 3, so the check
    // applies to the sum, not to the literal as read. In the list case the first literal is valid
    // and the second is not.
    struct Case {
        const char* name;
        std::vector<uint8_t> nibbles;
        int line;
    } cases[] = {
        {"run index equal to the count", {0, 1, 3, 15}, 816},
        {"run 12-bit index", {2, 1, 0xF, 0xF, 0xF, 15}, 816},
        {"literal equal to the count", {5, 3, 15}, 891},
        {"literal pushed out by the base", {13, 0x0, 0x2, 5, 1, 15}, 891},
        {"second literal of a list", {9, 2, 0, 3, 15}, 891},
    };
    for (const Case& c : cases) {
        g_reports.clear();
        EXPECT_FALSE(Decode(MakeECF(4, 1, Palette(3), c.nibbles), 4, 1)) << c.name;
        ASSERT_EQ(g_reports.size(), 1u) << c.name;
        EXPECT_EQ(g_reports[0], EcfReport(c.line)) << c.name;
    }
}

TEST_F(ECFTest, EarlyEndIsReportedButSucceeds)
{
    // Six of eight pixels stop inside the second row and give both reports in this order; four or
    // none stop at a row start and give just the second.
    struct Case {
        const char* name;
        std::vector<uint8_t> nibbles;
        std::vector<int> lines;
    } cases[] = {
        {"mid-row", {0, 6, 0, 15}, {919, 920}},
        {"row boundary", {0, 4, 0, 15}, {920}},
        {"nothing written", {15}, {920}},
    };
    for (const Case& c : cases) {
        g_reports.clear();
        EXPECT_TRUE(Decode(MakeECF(4, 2, Palette(1), c.nibbles), 4, 2)) << c.name;
        ASSERT_EQ(g_reports.size(), c.lines.size()) << c.name;
        for (size_t i = 0; i < c.lines.size(); ++i)
            EXPECT_EQ(g_reports[i], EcfReport(c.lines[i])) << c.name;
    }
}

TEST_F(ECFTest, RefusedHeadersAndStreams)
{
    // One pixel of index 0 and the end code: a complete 1 x 1 image, so the cases using it fail
    // for their header alone.
    const std::vector<uint8_t> good = {0, 1, 0, 15};
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        int stride;
    } cases[] = {
        {"shorter than the header", {1, 0, 1, 0, 0, 0, 0}, 4},
        {"width 0", MakeECF(0, 1, Palette(1), good), 4},
        {"height 0", MakeECF(1, 0, Palette(1), good), 4},
        {"width above 4096", MakeECF(4097, 1, Palette(1), good), 5000},
        {"height above 4096", MakeECF(1, 4097, Palette(1), good), 4},
        {"stride below the width", MakeECF(4, 1, Palette(1), {0, 4, 0, 15}), 3},
        {"palette count beyond the data", MakeECF(1, 1, Palette(1), {}, 2), 4},
        {"palette count far beyond the data", MakeECF(1, 1, {}, {}, 0xFFFF), 4},
        {"stream without an end code", MakeECF(1, 1, Palette(1), {0, 1, 0}), 4},
        {"stream cut inside a code", MakeECF(1, 1, Palette(1), {4, 0}), 4},
    };
    for (const Case& c : cases) {
        g_reports.clear();
        pixels.assign(4 * 2, kUntouched);
        // Sizes above the limits never reach the destination, so a small
        // one is enough to show nothing is written.
        EXPECT_FALSE(DecodeECF(pixels.data(), c.stride, c.data.data(), c.data.size())) << c.name;
        EXPECT_TRUE(g_reports.empty()) << c.name;
    }
    // Starting at -1 proves that a failed header read still sets both sizes to 0.
    int w = -1, h = -1;
    EXPECT_FALSE(ReadECFHeader(nullptr, 0, w, h));
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    // 4096 itself is allowed. The stream covers a single pixel, yet the call succeeds, as the
    // header is judged without decoding.
    const auto largest = MakeECF(4096, 4096, Palette(1), good);
    EXPECT_TRUE(ReadECFHeader(largest.data(), largest.size(), w, h));
    EXPECT_EQ(w, 4096);
    EXPECT_EQ(h, 4096);
}

// Every cut of a valid image either decodes in full or fails; the buffer of
// the image's exact size is never overrun (the sanitizers watch the reads).
TEST_F(ECFTest, EveryCutOfAValidImageIsSafe)
{
    // Base 0x100, then 3 + 1 + 3 + 2 + 5 + 1 = 15 pixels for 5 x 3. The 34 units fill 17 bytes
    // without padding, so the end code sits in the last byte.
    const auto data =
        MakeECF(5, 3, Palette(0x120), {14, 0x1, 0x0, 0x0, 10,  3,   0x0, 0x0, 0x0, 0x1, 0x0, 0x2, 2, 1, 0x1, 0x1, 0x1,
                                       4,  0x0, 0x3, 0x0, 0x0, 0x5, 9,   2,   1,   2,   0,   5,   5, 0, 1,   7,   15});
    ASSERT_TRUE(Decode(data, 5, 3));
    const std::vector<uint32_t> full(pixels.begin(), pixels.begin() + 15);
    // Dropping even one byte loses the end code, so no shorter length may succeed.
    for (size_t n = 0; n < data.size(); ++n) {
        // A separate vector of n bytes, not a shorter length over the full data, lets the
        // sanitizers catch a read past the cut.
        std::vector<uint8_t> cut(data.begin(), data.begin() + static_cast<long>(n));
        std::vector<uint32_t> dest(15);
        EXPECT_FALSE(DecodeECF(dest.data(), 5, cut.data(), cut.size())) << "cut at " << n;
    }
    const uint32_t p = 0xFF000000u;
    EXPECT_EQ(full, (std::vector<uint32_t>{p | 0x100, p | 0x101, p | 0x102, p | 0x111, p | 0x005, p | 0x005, p | 0x005,
                                           p | 0x101, p | 0x102, p | 0x005, p | 0x005, p | 0x005, p | 0x005, p | 0x005,
                                           p | 0x007}));
}

TEST_F(ECFTest, LoadECF1PremultipliesAndWraps)
{
    // Pixel colours 0x80 with alpha 0x80, then an opaque one.
    const auto data = MakeECF(2, 1, {0x80808080u, 0xFF102030u}, {5, 0, 5, 1, 15});
    CDIBDC32* image = LoadECF1(data.data(), data.size());
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 2);
    EXPECT_EQ(image->GetHeight(), 1);
    EXPECT_EQ(image->GetId(), 0u);
    CTQDibDC* dib = image->GetDIB();
    ASSERT_NE(dib, nullptr);
    ASSERT_NE(dib->GetAlphaDIB(), nullptr);
    EXPECT_TRUE(dib->GetAlphaDIB()->IsPremultiplied());
    // 0x80 x 0x80 / 256 = 0x40 for each colour, while alpha stays 0x80. The division truncates, so
    // even at alpha 0xFF a colour of 0x10 drops to 0x0F.
    EXPECT_EQ(*dib->GetPixelPtr(0, 0), 0x80404040u);
    // colour x alpha / 256, as every premultiplied image in the program
    EXPECT_EQ(*dib->GetPixelPtr(1, 0), 0xFF0F1F2Fu);
    // The caller gives the image up through Release; dib was obtained from it and is not used
    // afterwards.
    image->Release();

    // Index 1 in a palette of one entry makes the decoder fail after a valid header; the 5000 wide
    // image below is refused by its size. Both end in a null image.
    const auto bad = MakeECF(2, 1, Palette(1), {5, 1, 15});
    EXPECT_EQ(LoadECF1(bad.data(), bad.size()), nullptr);
    const auto huge = MakeECF(5000, 1, Palette(1), {15});
    EXPECT_EQ(LoadECF1(huge.data(), huge.size()), nullptr);
}

} // namespace
