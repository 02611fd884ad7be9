#include "tq_core/util/tqstring.h"
#include "tq_core/util/tqutil.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <string>

namespace {

TEST(ISqrt, IsTheFloorOfTheSquareRoot)
{
    struct Case {
        int a, root;
    } cases[] = {
        {0, 0},
        {1, 1},
        {2, 1},
        {3, 1},
        {4, 2},
        {15, 3},
        {16, 4},
        {17, 4},
        {46340 * 46340, 46340},
        {46340 * 46340 - 1, 46339},
        {INT_MAX, 46340},
        {-1, 0},
        {INT_MIN, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ISqrt(c.a), c.root) << c.a;
    for (int a = 0; a < 100000; a += 7) {
        int r = ISqrt(a);
        ASSERT_TRUE(r * r <= a && (r + 1) * (r + 1) > a) << a;
    }
}

// Products of two differences of 32-bit values pass 64 bits: taken in 128,
// held at the int limits.
TEST(MulDivToInt, TakesTheProductWholeAndHoldsTheQuotient)
{
    constexpr int64_t kSpan = int64_t(UINT32_MAX); // INT_MAX - INT_MIN
    struct Case {
        int64_t a, b, c;
        int result;
    } cases[] = {
        {7, 3, 2, 10},
        {-7, 3, 2, -10},
        {7, 3, 0, 0},
        {kSpan, kSpan, kSpan, INT_MAX},
        {kSpan, kSpan, 4 * kSpan, 1073741823},
        {-kSpan, kSpan, 2 * kSpan, -2147483647},
        {-kSpan, kSpan, kSpan / 2, INT_MIN},
        {INT_MAX, INT_MAX, INT_MAX, INT_MAX},
        {INT_MIN, 1, -1, INT_MAX},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDivToInt(c.a, c.b, c.c), c.result) << c.a << " x " << c.b << " / " << c.c;
}

// Three areas of (2^31 - 1)^2 pass INT64_MAX: the sum stops there, and a
// total held there stays there whatever is added after.
TEST(Saturating, SumsAndProductsStopAtTheLimitsOfTheirWidth)
{
    constexpr int64_t kArea = int64_t(INT_MAX) * INT_MAX;
    struct Case {
        int64_t a, b, sum, product;
    } cases[] = {
        {2, 3, 5, 6},
        {-2, 3, 1, -6},
        {kArea, kArea, 2 * kArea, INT64_MAX},
        {2 * kArea, kArea, INT64_MAX, INT64_MAX},
        {INT64_MAX, 1, INT64_MAX, INT64_MAX},
        {INT64_MAX, -1, INT64_MAX - 1, -INT64_MAX},
        {INT64_MIN, -1, INT64_MIN, INT64_MAX},
        {-2 * kArea, -kArea, INT64_MIN, INT64_MAX},
        {-kArea, 1000, -kArea + 1000, INT64_MIN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SaturatingAdd(c.a, c.b), c.sum) << c.a << " + " << c.b;
        EXPECT_EQ(SaturatingMul(c.a, c.b), c.product) << c.a << " x " << c.b;
    }
    int64_t total = 0;
    for (int i = 0; i < 4; ++i)
        total = SaturatingAdd(total, kArea);
    EXPECT_EQ(total, INT64_MAX);
    EXPECT_EQ(SaturatingAdd(uint32_t(UINT32_MAX - 1), 5), UINT32_MAX);
    EXPECT_EQ(SaturatingMul(size_t(SIZE_MAX / 2), 3), SIZE_MAX);
    EXPECT_EQ(SaturatingAdd(INT_MIN, -1), INT_MIN);
}

TEST(PointDistance, HoldsEachSideAt2To31)
{
    struct Case {
        int64_t dx, dy, distance;
    } cases[] = {
        {3, 4, 5},
        {-3, -4, 5},
        {0, 0, 0},
        {INT_MAX, 0, INT_MAX},
        {int64_t(UINT32_MAX), 0, INT_MAX},
        {-int64_t(UINT32_MAX), 0, INT_MAX},
        {INT64_MIN, 0, INT_MAX},
        // sqrt(2) x (2^31 - 1), rounded down.
        {int64_t(UINT32_MAX), -int64_t(UINT32_MAX), 3037000498},
    };
    for (const Case& c : cases)
        EXPECT_EQ(PointDistance(c.dx, c.dy), c.distance) << c.dx << ", " << c.dy;
}

TEST(ParseIPv4Port, Table)
{
    struct Case {
        const char* text;
        int result;
        uint32_t address;
        uint16_t port;
    } cases[] = {
        {"192.168.1.10:9000", 1, 0x0A01A8C0, 9000},
        {"192.168.1.10", 1, 0x0A01A8C0, 80},
        {"10.0.0.5:2198", 1, 0x0500000A, 2198},
        {"1.2.3.4:0", 1, 0x04030201, 0},
        {"0.0.0.0", 0, 0, 0},
        {"0.0.0.0:80", 0, 0, 0},
        {"10.1.1", 0, 0, 0},
        {"10.1", 0, 0, 0},
        {"", 0, 0, 0},
        {"controller.local", 0, 0, 0},
        // The fourth number needs no dot and stops at anything not a digit.
        {"10.1.1.7x", 1, 0x0701010A, 80},
        // Numbers that do not fit a byte, and ports that do not fit 16 bits,
        // would name some other host or port.
        {"192.168.1.300", 0, 0, 0},
        {"192.168.-1.3", 0, 0, 0},
        {"1.2.3.4:70000", 0, 0, 0},
        {"1.2.3.4:-1", 0, 0, 0},
        {"1.2.3.4:99999999999999999999", 0, 0, 0},
    };
    for (const Case& c : cases) {
        uint32_t address = 0xDEADBEEF;
        uint16_t port = 0xBEEF;
        EXPECT_EQ(ParseIPv4Port(c.text, &address, &port), c.result) << c.text;
        if (c.result == 1) {
            EXPECT_EQ(address, c.address) << c.text;
            EXPECT_EQ(port, c.port) << c.text;
        } else {
            EXPECT_EQ(address, 0xDEADBEEF) << c.text;
            EXPECT_EQ(port, 0xBEEF) << c.text;
        }
    }

    // Only the first 63 characters are looked at: a port beyond them is lost.
    std::string padded = "1.2.3.4" + std::string(56, ' ') + ":9000";
    uint32_t address = 0;
    uint16_t port = 0;
    ASSERT_EQ(ParseIPv4Port(padded.c_str(), &address, &port), 1);
    EXPECT_EQ(port, 80);
    EXPECT_EQ(ParseIPv4Port(nullptr, &address, &port), 0);
}

TEST(ParseHex, Table)
{
    struct Case {
        const char* text;
        int length;
        uint32_t value;
    } cases[] = {
        {"ff", 2, 255},
        {"ffz", 3, 255},
        {"FF", 2, 255},
        {"a1b2c3d4", 8, 0xA1B2C3D4},
        {"a1b2c3d4", 4, 0xA1B2},
        {"0123456789abcdef", 2, 0x01},
        {"", 0, 0},
        {"zz", 2, 0},
        {"ff", 0, 0},
        // Only the given characters count, even when the text goes on.
        {"12345", 3, 0x123},
        // A shorter text ends at its terminator.
        {"7", 10, 7},
        // The digits follow a "0x" of their own: a second prefix stops at 'x'.
        {"0x1f", 4, 0},
        // Signs and blanks are not digits here.
        {"-1", 2, 0},
        {" 1", 2, 0},
        // Beyond 32 bits the value saturates, as a 32-bit strtoul does.
        {"ffffffff", 8, 0xFFFFFFFF},
        {"100000000", 9, 0xFFFFFFFF},
        {"123456789abcdef012345678", 24, 0xFFFFFFFF},
        {"0000000000000000000000ff", 24, 0xFF},
        {"0000000000000000000000ff0", 25, 0},
        {"ff", -1, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseHex(c.text, c.length), c.value) << c.text << " / " << c.length;
    EXPECT_EQ(ParseHex(nullptr, 2), 0u);
}

TEST(GetModuleFolder, IsTheTestProgramsFolder)
{
    CTQString folder = GetModuleFolder();
    EXPECT_EQ(folder.GetWidth(), TQSTR_WIDE);
    std::string path = folder.GetAnsi();
    ASSERT_FALSE(path.empty());
    EXPECT_EQ(path[0], '/');
    EXPECT_NE(path.back(), '/');
    // This test runs from the build tree, next to its own binary.
    EXPECT_NE(path.find("tests"), std::string::npos) << path;
}

} // namespace
