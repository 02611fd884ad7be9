/*
 * Checks which character width each CTQString constructor picks and that GetSize counts bytes,
 * terminator included, while GetLength leaves the terminator out.
 */
#include "tq_util/tqstring.h"

#include "tq_util/tqreport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::u16string Wide(const CTQString& s)
{
    // Reads from a copy, so the caller's const string is left alone; the result is built before
    // the copy goes away.
    CTQString copy(s);
    return std::u16string(copy.GetWide());
}

std::string Narrow(const CTQString& s)
{
    CTQString copy(s);
    return std::string(copy.GetAnsi());
}

// Counts the reports raised while it lives.
class ReportCounter {
public:
    ReportCounter() : start_(GetReportCount()) {}
    unsigned long Count() const { return GetReportCount() - start_; }

private:
    unsigned long start_;
};

TEST(TQStringBasics, DefaultIsEmptyUtf16)
{
    CTQString s;
    EXPECT_EQ(s.GetWidth(), TQSTR_WIDE);
    // An empty wide string still holds its two-byte terminator.
    EXPECT_EQ(s.GetSize(), 2);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.GetLength(), 0);
}

TEST(TQStringBasics, ConstructorsGiveWidthAndText)
{
    CTQString a("abc");
    EXPECT_EQ(a.GetWidth(), TQSTR_ANSI);
    EXPECT_EQ(a.GetSize(), 4);
    EXPECT_STREQ(a.GetAnsi(), "abc");

    CTQString w(u"abc");
    EXPECT_EQ(w.GetWidth(), TQSTR_WIDE);
    // Four UTF-16 units with the terminator, 4 * 2 = 8 bytes, against 4 for the narrow "abc".
    EXPECT_EQ(w.GetSize(), 8);
    EXPECT_EQ(Wide(w), u"abc");

    CTQString n(-42);
    EXPECT_EQ(n.GetWidth(), TQSTR_WIDE);
    EXPECT_EQ(Wide(n), u"-42");

    // A width constant selects an empty string of that width, not the number's text as with -42.
    CTQString e(TQSTR_ANSI);
    EXPECT_EQ(e.GetWidth(), TQSTR_ANSI);
    EXPECT_TRUE(e.IsEmpty());

    CTQString c8("ab", "cd");
    EXPECT_EQ(c8.GetWidth(), TQSTR_ANSI);
    EXPECT_STREQ(c8.GetAnsi(), "abcd");
    CTQString c16(u"ab", u"cd");
    EXPECT_EQ(Wide(c16), u"abcd");
}

} // namespace
