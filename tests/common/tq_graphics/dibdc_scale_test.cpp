/*
 * Checks that resized, mirrored, reduced and plain copies of an image hold exact pixel values. A
 * test builds a source image, usually painted with a formula of x and y so that an output pixel
 * tells which source pixels it came from, then asks for a copy and compares it with numbers worked
 * out by hand. The creating calls return a pointer that a unique_ptr takes over, or null when the
 * size is refused, so ASSERT_TRUE comes before the first use of a copy. Where a refusal must also
 * be reported, the test compares the report count before and after.
 */
#include "tq_graphics/dibdc.h"

#include "dib_fixture.h"
#include "tq_core/util/tqreport.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using dibtest::At;
using dibtest::RowOf;
using dibtest::Set;

namespace {

using Row = std::vector<uint32_t>;

// Fills every pixel of the requested area with f(x, y).
template <class F>
void Paint(CTQDibDC& dib, F f)
{
    // Stops at GetWidth, not GetDX: rows are padded to a longer stride, and the padding columns
    // keep their initial 0.
    for (int y = 0; y < dib.GetDY(); y++) {
        for (int x = 0; x < dib.GetWidth(); x++) {
            Set(dib, x, y, f(x, y));
        }
    }
}

TEST(NearestScaling, WalksSourceColumnsAndRowsWithTheRemainder)
{
    CTQDibDC src(10, 10);
    // Column in the units, row in the hundreds: 205 can only be column 5 of row 2.
    Paint(src, [](int x, int y) { return static_cast<uint32_t>(x + 100 * y); });
    std::unique_ptr<CTQDibDC> out(src.CreateScaledCopy(4, 4, 0));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetWidth(), 4);
    EXPECT_EQ(out->GetDY(), 4);
    // Step 2, remainder 2 per pixel: columns (and rows) 0, 2, 5, 7.
    const int picks[4] = {0, 2, 5, 7};
    for (int i = 0; i < 4; i++) {
        for (int j = 0; j < 4; j++) {
            EXPECT_EQ(At(*out, j, i), static_cast<uint32_t>(picks[j] + 100 * picks[i])) << j << "," << i;
        }
    }
}

TEST(NearestScaling, HeightOnlyCopiesWholeRows)
{
    CTQDibDC src(3, 4);
    Paint(src, [](int x, int y) { return static_cast<uint32_t>(10 * y + x); });
    // The width stays at the source's 3, so only rows are picked. Shrinking 4 to 2 steps by 2,
    // growing 4 to 8 repeats each row twice, and height 0 counts as 1 and takes row 0.
    struct Case {
        int height;
        std::vector<int> rows;
    } cases[] = {{2, {0, 2}}, {8, {0, 0, 1, 1, 2, 2, 3, 3}}, {0, {0}}};
    for (const Case& c : cases) {
        std::unique_ptr<CTQDibDC> out(src.CreateScaledCopy(3, c.height, 0));
        ASSERT_TRUE(out);
        ASSERT_EQ(out->GetDY(), static_cast<int>(c.rows.size()));
        for (size_t i = 0; i < c.rows.size(); i++) {
            EXPECT_EQ(RowOf(*out, static_cast<int>(i)), RowOf(src, c.rows[i])) << c.height << " row " << i;
        }
    }
}

TEST(NearestScaling, SameSizeIsACopyAndZeroCountsAsOne)
{
    CTQDibDC src(3, 2, 0, 0, 0, 0x20000);
    Paint(src, [](int x, int y) { return static_cast<uint32_t>(0xAB000000 + x + 10 * y); });
    // With the size unchanged, the 0x1234 passed here leaves no trace: the copy carries the
    // source's flags.
    std::unique_ptr<CTQDibDC> same(src.CreateScaledCopy(3, 2, 0x1234));
    ASSERT_TRUE(same);
    EXPECT_EQ(same->GetFlags(), 0x20000u);
    EXPECT_EQ(RowOf(*same, 1), RowOf(src, 1));

    std::unique_ptr<CTQDibDC> one(src.CreateScaledCopy(0, 0, 0));
    ASSERT_TRUE(one);
    EXPECT_EQ(one->GetWidth(), 1);
    EXPECT_EQ(At(*one, 0, 0), 0xAB000000u);
    // Zero is raised to 1, but a negative side or one above 8192 gives null.
    EXPECT_EQ(src.CreateScaledCopy(-1, 2, 0), nullptr);
    EXPECT_EQ(src.CreateScaledCopy(8193, 2, 0), nullptr);
}

TEST(NearestScaling, AlphaCopyStaysAnAlphaImageAndKeepsPremultiplication)
{
    CAlphaDIB src(4, 4, 0, 0, 0, kAlphaPremultiplied);
    std::unique_ptr<CTQDibDC> out(src.CreateScaledCopy(2, 2, 0));
    ASSERT_TRUE(out);
    // GetAlphaDIB is null for a plain image, so this proves the class of the copy and guards the
    // call below.
    ASSERT_NE(out->GetAlphaDIB(), nullptr);
    EXPECT_TRUE(out->GetAlphaDIB()->IsPremultiplied());
}

TEST(SmoothScaling, BilinearFractionsInHundredthsAndHundredTwentyEighths)
{
    // Red 0 -> 255 and alpha 0x10 -> 0x50 stretched from 2 to 3 pixels.
    struct Case {
        bool alpha;
        Row expected;
    } cases[] = {
        // Middle pixel: 66 of 100 towards the second: red 168, alpha 58.
        {false, {0x10000000, 0x3A0000A8, 0x500000FF}},
        // 85 of 128: red 169, alpha 58.
        {true, {0x10000000, 0x3A0000A9, 0x500000FF}},
    };
    for (const Case& c : cases) {
        // Both classes get the same two pixels; what differs is the unit of the fraction. Output
        // pixel 1 lies at 1 x 2 / 3 = 0.66 between them: 255 x 66 / 100 = 168 for the plain image,
        // 255 x 85 / 128 = 169 for the alpha image. Pixel 2 lies past the last column, which then
        // serves as its own neighbour and comes out unchanged.
        std::unique_ptr<CTQDibDC> src(c.alpha ? new CAlphaDIB(2, 1) : new CTQDibDC(2, 1));
        Set(*src, 0, 0, 0x10000000);
        Set(*src, 1, 0, 0x500000FF);
        std::unique_ptr<CTQDibDC> out(src->CreateSmoothScaledCopy(3, 1, 0));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->GetAlphaDIB() != nullptr, c.alpha);
        EXPECT_EQ(RowOf(*out, 0), c.expected) << (c.alpha ? "alpha" : "plain");
    }
}

TEST(SmoothScaling, TwoDimensionsMixFourNeighbours)
{
    CTQDibDC src(2, 2);
    Set(src, 0, 0, 0);
    Set(src, 1, 0, 100);
    Set(src, 0, 1, 200);
    Set(src, 1, 1, 0);
    std::unique_ptr<CTQDibDC> out(src.CreateSmoothScaledCopy(3, 3, 0));
    ASSERT_TRUE(out);
    // (1, 1): fx = fy = 66: (34 (34 x 0 + 66 x 100) + 66 (34 x 200 + 66 x 0)) / 10000 = 67.
    EXPECT_EQ(At(*out, 1, 1), 67u);
    // (2, 2): both fractions 33 from the last column and row, which repeat.
    EXPECT_EQ(At(*out, 2, 2), 0u);
    // Row 0 has fraction 0 and column 1 is its own right neighbour, so source pixel (1, 0) comes
    // through exactly.
    EXPECT_EQ(At(*out, 2, 0), 100u);
}

TEST(SmoothScaling, SameSizeIsExact)
{
    CAlphaDIB src(5, 3);
    // The largest factor is 4 x 7 + 2 x 13 + 1 = 55, and 4 x 55 = 220 still fits a byte, so no
    // channel carries into the next.
    Paint(src, [](int x, int y) { return 0x01020304u * static_cast<uint32_t>(x * 7 + y * 13 + 1); });
    std::unique_ptr<CTQDibDC> out(src.CreateSmoothScaledCopy(5, 3, 0));
    ASSERT_TRUE(out);
    for (int y = 0; y < 3; y++) {
        EXPECT_EQ(RowOf(*out, y), RowOf(src, y));
    }
}

TEST(SmoothScaling, ShrinkingByTwoOrMoreAveragesAreas)
{
    CTQDibDC src(100, 1);
    Paint(src, [](int x, int) { return static_cast<uint32_t>(2 * x); });
    // 100 -> 50: area path, pixel 1 = mean of columns 2 and 3: (4 + 6) / 2 = 5.
    std::unique_ptr<CTQDibDC> half(src.CreateSmoothScaledCopy(50, 1, 0));
    ASSERT_TRUE(half);
    EXPECT_EQ(At(*half, 1, 0), 5u);
    // 100 -> 60: bilinear, pixel 2 = x0 3, fraction 33: (67 x 6 + 33 x 8) / 100 = 6
    // (the area average would be 7).
    std::unique_ptr<CTQDibDC> most(src.CreateSmoothScaledCopy(60, 1, 0));
    ASSERT_TRUE(most);
    EXPECT_EQ(At(*most, 2, 0), 6u);

    // Unlike the nearest-pixel copy, which raises 0 to 1, the smooth and the averaging copy refuse
    // a zero side with null and one report each.
    unsigned long reports = GetReportCount();
    EXPECT_EQ(src.CreateSmoothScaledCopy(0, 1, 0), nullptr);
    EXPECT_EQ(src.CreateResampled(5, 0, 0), nullptr);
    EXPECT_EQ(GetReportCount(), reports + 2);
}

TEST(AreaAveraging, TwoByTwoBlocksAverageEveryChannel)
{
    CAlphaDIB src(4, 4, 0, 0, 0, kAlphaPremultiplied);
    Paint(src, [](int x, int y) {
        uint32_t r = static_cast<uint32_t>(x * 10 + y);
        uint32_t g = static_cast<uint32_t>(255 - (x + y));
        uint32_t b = static_cast<uint32_t>(y * 50);
        uint32_t a = static_cast<uint32_t>(x * 60 + y);
        return r | g << 8 | b << 16 | a << 24;
    });
    std::unique_ptr<CTQDibDC> out(src.CreateResampled(2, 2, 0));
    ASSERT_TRUE(out);
    ASSERT_NE(out->GetAlphaDIB(), nullptr);
    EXPECT_TRUE(out->GetAlphaDIB()->IsPremultiplied());
    // Sums are divided without rounding. Red of the first pixel is (0 + 10 + 1 + 11) / 4 = 5.5,
    // stored as 5; its alpha is (0 + 60 + 1 + 61) / 4 = 30.5, stored as 0x1E.
    EXPECT_EQ(RowOf(*out, 0), (Row{0x1E19FE05, 0x9619FC19}));
    EXPECT_EQ(RowOf(*out, 1), (Row{0x207DFC07, 0x987DFA1B}));
}

TEST(AreaAveraging, FractionalSpansWeighPartlyCoveredPixels)
{
    CTQDibDC src(3, 1);
    Set(src, 0, 0, 0);
    Set(src, 1, 0, 90);
    Set(src, 2, 0, 180);
    // Pixel 0 covers source [0, 1.5), pixel 1 covers [1.5, 3).
    EXPECT_EQ(src.SampleArea(0, 0, 2, 1), 30u);
    // Half of column 1 and the whole of column 2, over a span of 1.5: (0.5 x 90 + 180) / 1.5 =
    // 150. Dividing by the 2 pixels touched would give 112.
    EXPECT_EQ(src.SampleArea(1, 0, 2, 1), 150u);
    // Widening one axis while shrinking the other.
    CTQDibDC tall(4, 1);
    Paint(tall, [](int x, int) { return static_cast<uint32_t>(x * 10); });
    std::unique_ptr<CTQDibDC> out(tall.CreateResampled(2, 3, 0));
    ASSERT_TRUE(out);
    // Each output row covers a third of the single source row. That weight is divided out again,
    // so the three rows are equal: (0 + 10) / 2 = 5 and (20 + 30) / 2 = 25.
    for (int y = 0; y < 3; y++) {
        EXPECT_EQ(RowOf(*out, y), (Row{5, 25})) << y;
    }
}

TEST(AreaAveraging, WideImagesDoNotOverflowTheSpanArithmetic)
{
    // (a + 1) x width x 256 passes 2^31 here.
    CTQDibDC src(8192, 1);
    Paint(src, [](int x, int) { return static_cast<uint32_t>(x & 0xFF); });
    unsigned long reports = GetReportCount();
    std::unique_ptr<CTQDibDC> out(src.CreateResampled(4096, 1, 0));
    ASSERT_TRUE(out);
    EXPECT_EQ(GetReportCount(), reports);
    // Each output column adds 8192 x 256 = 2^21 to the product, which therefore reaches 2^31 at
    // column 1023. Columns 0 and 127 lie below that point, 4000 and 4095 above it. The results are
    // means cut down to whole numbers, such as (64 + 65) / 2 = 64 for column 4000.
    EXPECT_EQ(At(*out, 0, 0), 0u);      // columns 0, 1
    EXPECT_EQ(At(*out, 127, 0), 254u);  // columns 254, 255
    EXPECT_EQ(At(*out, 4000, 0), 64u);  // columns 8000, 8001
    EXPECT_EQ(At(*out, 4095, 0), 254u); // columns 8190, 8191
}

TEST(AreaAveraging, LargeReductionsDoNotOverflowTheSums)
{
    CTQDibDC src(512, 512);
    // One channel sums to 512 x 512 x 255 = 66846720, which fits 32 bits, but a weight of more
    // than 64 per pixel takes it past 2^32. The mean of equal values has to come back as exactly
    // 255.
    dibtest::FillAll(src, 0xFFFFFFFF);
    std::unique_ptr<CTQDibDC> out(src.CreateResampled(1, 1, 0));
    ASSERT_TRUE(out);
    EXPECT_EQ(At(*out, 0, 0), 0xFFFFFFFFu);
}

TEST(Copies, PlainCopyKeepsPixelsAndFlags)
{
    CTQDibDC src(3, 2, 0, 0, 0, 0x20000);
    Paint(src, [](int x, int y) { return static_cast<uint32_t>(0xC0000000 + x + 10 * y); });
    std::unique_ptr<CTQDibDC> same(src.CreateCopy());
    ASSERT_TRUE(same);
    EXPECT_EQ(same->GetFlags(), 0x20000u);
    EXPECT_EQ(RowOf(*same, 1), RowOf(src, 1));
    // A flags argument replaces the source's flags instead of adding to them: 0x20000 is gone from
    // the copy.
    std::unique_ptr<CTQDibDC> other(src.CreateCopy(0x400));
    ASSERT_TRUE(other);
    EXPECT_EQ(other->GetFlags(), 0x400u);

    // 33 columns round up to a stride of 64, which leaves 31 padding columns to compare.
    CAlphaDIB alpha(33, 2, 0, 0, 0, kAlphaPremultiplied);
    dibtest::FillAll(alpha, 0x12345678);
    std::unique_ptr<CTQDibDC> copy(alpha.CreateCopy());
    ASSERT_TRUE(copy);
    ASSERT_NE(copy->GetAlphaDIB(), nullptr);
    EXPECT_TRUE(copy->GetAlphaDIB()->IsPremultiplied());
    EXPECT_TRUE(dibtest::PaddingIs(*copy, 0x12345678)); // whole rows, padding too
}

TEST(Copies, MirrorsAndRotation)
{
    struct Case {
        bool h, v;
        // With neither direction set, a copy is still returned and marked as rotated, but its
        // pixels stay 0.
        Row row0, row1;
    } cases[] = {
        {true, false, {3, 2, 1}, {6, 5, 4}},
        {false, true, {4, 5, 6}, {1, 2, 3}},
        {true, true, {6, 5, 4}, {3, 2, 1}},
        {false, false, {0, 0, 0}, {0, 0, 0}},
    };
    CTQDibDC src(3, 2, 0, 0, 0, 0x20000);
    Paint(src, [](int x, int y) { return static_cast<uint32_t>(1 + x + 3 * y); });
    for (const Case& c : cases) {
        std::unique_ptr<CTQDibDC> out(src.CreateRotatedCopy(c.h, c.v));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->GetFlags(), 0x20000u | kDCFlagRotated);
        EXPECT_EQ(RowOf(*out, 0), c.row0) << c.h << c.v;
        EXPECT_EQ(RowOf(*out, 1), c.row1) << c.h << c.v;
    }

    CAlphaDIB alpha(2, 2, 0, 0, 0, kAlphaPremultiplied);
    std::unique_ptr<CTQDibDC> turned(alpha.CreateRotatedCopy(true, true));
    ASSERT_TRUE(turned);
    ASSERT_NE(turned->GetAlphaDIB(), nullptr);
    EXPECT_TRUE(turned->GetAlphaDIB()->IsPremultiplied());
}

TEST(Copies, ReductionAveragesBlocksAndDropsTheRemainder)
{
    CTQDibDC src(10, 10);
    Paint(src, [](int x, int y) { return static_cast<uint32_t>(x + 10 * y) | static_cast<uint32_t>(20 * y) << 24; });
    // 10 / 3 gives 3 whole blocks per axis; column 9 and row 9 belong to none of them and add
    // nothing.
    std::unique_ptr<CTQDibDC> out(src.CreateReducedCopy(3));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->GetWidth(), 3);
    EXPECT_EQ(out->GetHeight(), 3);
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            // The values rise evenly, so the mean of a 3 x 3 block equals its centre pixel. Block
            // j = 2, i = 1 has its centre at column 7, row 4: red 47, alpha 80.
            uint32_t red = static_cast<uint32_t>(3 * j + 1 + 10 * (3 * i + 1));
            uint32_t alpha = static_cast<uint32_t>(20 * (3 * i + 1));
            EXPECT_EQ(At(*out, j, i), red | alpha << 24) << j << "," << i;
        }
    }
    // Truncating mean.
    CTQDibDC small(2, 2);
    // The four pixels sum to 3 in each channel, and 3 / 4 is cut to 0 where rounding would give 1.
    Set(small, 1, 1, 0x03030303);
    std::unique_ptr<CTQDibDC> one(small.CreateReducedCopy(2));
    ASSERT_TRUE(one);
    EXPECT_EQ(At(*one, 0, 0), 0u);

    unsigned long reports = GetReportCount();
    // A block size of 0 would mean dividing by zero, so it is refused with null and one report.
    EXPECT_EQ(src.CreateReducedCopy(0), nullptr);
    EXPECT_EQ(GetReportCount(), reports + 1);
}

} // namespace
