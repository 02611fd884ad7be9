/*
 * Pins down CTQString, which holds its text as 8-bit characters or as UTF-16 units and changes
 * between the two in place during many calls. The tests therefore check the width along with the
 * text, and often the source string too. Units reads the stored characters without converting
 * them, while Wide converts a copy, so neither disturbs the string under test. A limit of 20000
 * bytes, terminator included, runs through the tests: it allows 19999 8-bit or 9999 UTF-16
 * characters. For bad arguments, ReportCapture installs a report hook that gathers line numbers,
 * and the last table compares them with the lines expected from each call.
 */
#include "tq_core/util/tqstring.h"

#include "tq_core/util/tqreport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Converts a copy, so the width of the caller's string stays as it was for later checks. The
// result ends at the first zero unit.
std::u16string Wide(const CTQString& s)
{
    CTQString copy(s);
    return std::u16string(copy.GetWide());
}

// The characters as stored, whatever the width (bytes widened).
std::u16string Units(const CTQString& s)
{
    // Reading through unsigned char keeps a byte such as 0xE9 as U+00E9; a signed char would be
    // sign-extended to 0xFFE9. GetLength counts characters, so the index suits both widths.
    std::u16string out;
    for (int i = 0; i < s.GetLength(); ++i) {
        if (s.GetWidth() == TQSTR_ANSI)
            out.push_back(static_cast<const unsigned char*>(s.GetRawData())[i]);
        else
            out.push_back(static_cast<const char16_t*>(s.GetRawData())[i]);
    }
    return out;
}

// Gives the expected UTF-16 text for 8-bit input: each byte becomes the unit of the same value,
// with no code page involved. The loop variable is unsigned so that bytes above 127 are not
// sign-extended.
std::u16string Widen(const std::string& s)
{
    std::u16string out;
    for (unsigned char c : s)
        out.push_back(c);
    return out;
}

// Collects the line numbers of the reports raised while it is installed.
std::vector<int> g_reportLines;

void CaptureReport(const char16_t* text, size_t units)
{
    std::string t;
    for (size_t i = 0; i < units; ++i)
        t.push_back(static_cast<char>(text[i]));
    int line = 0;
    if (t.rfind("tqstring(line ", 0) == 0)
        line = std::atoi(t.c_str() + 14);
    g_reportLines.push_back(line);
}

// Routes reports into g_reportLines for its lifetime and puts the former hook back when it ends.
// The list and the hook are global, so captures must end in the reverse of the order in which they
// began.
class ReportCapture {
public:
    ReportCapture()
    {
        g_reportLines.clear();
        previous_ = SetReportSendHook(&CaptureReport);
    }
    ~ReportCapture() { SetReportSendHook(previous_); }
    // Hands over the lines gathered so far and empties the list, so each call covers only what was
    // raised since the one before.
    std::vector<int> Take()
    {
        std::vector<int> lines = g_reportLines;
        g_reportLines.clear();
        return lines;
    }

private:
    ReportSendHook previous_;
};

// ---------------------------------------------------------------------------

TEST(TQStringBasics, DefaultIsEmptyUtf16)
{
    CTQString s;
    EXPECT_EQ(s.GetWidth(), TQSTR_WIDE);
    // GetSize counts bytes including the terminator, so an empty UTF-16 string has size 2 while
    // its length is 0.
    EXPECT_EQ(s.GetSize(), 2);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.GetLength(), 0);
}

TEST(TQStringBasics, ConstructorsGiveWidthAndText)
{
    CTQString a("abc");
    EXPECT_EQ(a.GetWidth(), TQSTR_ANSI);
    // Three characters and a terminator take 4 bytes here; the same text in UTF-16 below takes 4
    // units, or 8 bytes.
    EXPECT_EQ(a.GetSize(), 4);
    EXPECT_STREQ(a.GetAnsi(), "abc");

    CTQString w(u"abc");
    EXPECT_EQ(w.GetWidth(), TQSTR_WIDE);
    EXPECT_EQ(w.GetSize(), 8);
    EXPECT_EQ(Wide(w), u"abc");

    // A plain int is formatted as decimal digits, and the result is UTF-16.
    CTQString n(-42);
    EXPECT_EQ(n.GetWidth(), TQSTR_WIDE);
    EXPECT_EQ(Wide(n), u"-42");

    // The enum type selects the constructor that makes an empty string of that width. An int
    // holding the same value would select the number constructor and give its digits, which is why
    // the loops further down cast their int to TQStrWidth.
    CTQString e(TQSTR_ANSI);
    EXPECT_EQ(e.GetWidth(), TQSTR_ANSI);
    EXPECT_TRUE(e.IsEmpty());

    CTQString c8("ab", "cd");
    EXPECT_EQ(c8.GetWidth(), TQSTR_ANSI);
    EXPECT_STREQ(c8.GetAnsi(), "abcd");
    CTQString c16(u"ab", u"cd");
    EXPECT_EQ(c16.GetWidth(), TQSTR_WIDE);
    EXPECT_EQ(Wide(c16), u"abcd");
}

TEST(TQStringBasics, CopiesAndMovesAreIndependent)
{
    CTQString a("hello");
    CTQString b(a);
    // Changing the copy must not reach the original; the same is checked for assignment below,
    // with an append that makes the text longer.
    b.Replace('h', 'j');
    EXPECT_STREQ(a.GetAnsi(), "hello");
    EXPECT_STREQ(b.GetAnsi(), "jello");

    CTQString c;
    c = a;
    c.AppendAnsi("!");
    EXPECT_STREQ(a.GetAnsi(), "hello");
    EXPECT_STREQ(c.GetAnsi(), "hello!");

    CTQString d(std::move(c));
    EXPECT_STREQ(d.GetAnsi(), "hello!");
    // A moved-from string is empty and still usable, as the move back into c shows.
    EXPECT_TRUE(c.IsEmpty());
    c = std::move(d);
    EXPECT_STREQ(c.GetAnsi(), "hello!");
    EXPECT_TRUE(d.IsEmpty());
    c = c; // self-assignment keeps the text
    EXPECT_STREQ(c.GetAnsi(), "hello!");
}

// ---- limit ---------------------------------------------------------------

TEST(TQStringLimit, SetDataAcceptsUpTo20000Bytes)
{
    std::vector<char> bytes(20001, 'x');
    // The terminator sits in the last accepted byte: 20000 bytes hold 19999 characters.
    bytes[19999] = 0;
    CTQString s;
    EXPECT_EQ(s.SetData(TQSTR_ANSI, 20000, bytes.data()), 1);
    EXPECT_EQ(s.GetLength(), 19999);

    bytes[19999] = 'x';
    bytes[20000] = 0;
    // One byte more is refused. SetData does not keep the former text on failure: the string ends
    // up empty, in the requested width.
    EXPECT_EQ(s.SetData(TQSTR_ANSI, 20001, bytes.data()), 0);
    EXPECT_EQ(s.GetWidth(), TQSTR_ANSI);
    EXPECT_TRUE(s.IsEmpty());
}

TEST(TQStringLimit, SetDataEdges)
{
    CTQString s("old");
    EXPECT_EQ(s.SetData(TQSTR_WIDE, 2, nullptr), 1); // bare terminator: shared empty buffer
    EXPECT_EQ(s.GetWidth(), TQSTR_WIDE);
    EXPECT_TRUE(s.IsEmpty());
    // A null source is accepted only for a bare terminator. Any larger size is refused and empties
    // the string, as does a negative size.
    EXPECT_EQ(s.SetData(TQSTR_ANSI, 4, nullptr), 0);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.SetData(TQSTR_ANSI, -5, "abc"), 0);
    EXPECT_TRUE(s.IsEmpty());

    // A source without its terminator is still stored terminated.
    EXPECT_EQ(s.SetData(TQSTR_ANSI, 4, "abcd"), 1);
    // The size of 4 includes the terminator's place, so the fourth byte, 'd', gives way to it.
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_STREQ(s.GetAnsi(), "abc");
}

// The terminator counts here as well: 19999 characters need 20000 bytes and fit, 20000 need 20001
// and do not. The two-part constructor applies the limit to the sum, so 19998 + 1 fits and 19999 +
// 1 gives an empty string, not a shortened one.
TEST(TQStringLimit, ConstructionAboveTheLimitGivesEmpty)
{
    std::string ok(19999, 'a');
    std::string big(20000, 'a');
    EXPECT_EQ(CTQString(ok.c_str()).GetLength(), 19999);
    EXPECT_TRUE(CTQString(big.c_str()).IsEmpty());
    EXPECT_TRUE(CTQString(ok.c_str(), "b").IsEmpty());
    EXPECT_EQ(CTQString(std::string(19998, 'a').c_str(), "b").GetLength(), 19999);

    // In UTF-16 the limit is 10000 units with the terminator: 9999 characters take 20000 bytes,
    // and 10000 would take 20002.
    std::u16string wok(9999, u'a');
    std::u16string wbig(10000, u'a');
    EXPECT_EQ(CTQString(wok.c_str()).GetLength(), 9999);
    EXPECT_TRUE(CTQString(wbig.c_str()).IsEmpty());
    EXPECT_TRUE(CTQString(wok.c_str(), u"b").IsEmpty());
}

TEST(TQStringLimit, AppendAboveTheLimitKeepsTheOldText)
{
    std::string base(19989, 'a');
    CTQString s(base.c_str());
    ASSERT_EQ(s.GetSize(), 19990);
    // 19989 + 20 characters and the terminator make 20010 bytes, so nothing is appended, not even
    // the part that would fit. The ten characters appended next make exactly 20000.
    s.AppendAnsi("0123456789abcdefghij");
    EXPECT_EQ(s.GetLength(), 19989);
    EXPECT_EQ(std::string(s.GetAnsi()), base);
    s.AppendAnsi("0123456789");
    EXPECT_EQ(s.GetLength(), 19999);

    std::u16string wbase(9990, u'b');
    CTQString w(wbase.c_str());
    // Ten more units would make 10001 with the terminator, or 20002 bytes; the nine appended below
    // make 10000 units and fit.
    w.AppendWide(u"0123456789");
    EXPECT_EQ(std::u16string(w.GetWide()), wbase);
    w.AppendWide(u"012345678");
    EXPECT_EQ(w.GetLength(), 9999);
}

TEST(TQStringLimit, GetBufferAboveTheLimitKeepsTheText)
{
    CTQString s("keep");
    // The argument counts characters without the terminator, so 20000 would need 20001 bytes. The
    // refusal is a null pointer, which a caller must check before writing.
    EXPECT_EQ(s.GetBuffer(20000), nullptr);
    EXPECT_STREQ(s.GetAnsi(), "keep");
    EXPECT_NE(s.GetBuffer(19999), nullptr);
    // With no argument the length is found from the terminator, so a buffer that was asked for but
    // not written to gives back the old text.
    s.ReleaseBuffer();
    EXPECT_STREQ(s.GetAnsi(), "keep");

    CTQString w(u"keep");
    EXPECT_EQ(w.GetBufferWide(10000), nullptr);
    EXPECT_NE(w.GetBufferWide(9999), nullptr);
    w.ReleaseBuffer();
    EXPECT_EQ(Wide(w), u"keep");
}

// ---- width ---------------------------------------------------------------

TEST(TQStringWidth, EveryByteRoundTripsThroughItsUnit)
{
    // The C locale refuses bytes above 127; the conversion must not.
    std::string all;
    // Starts at 1 because a zero byte would end the C string that is passed to the constructor.
    for (int c = 1; c < 256; ++c)
        all.push_back(static_cast<char>(c));
    CTQString s(all.c_str());
    ASSERT_EQ(s.MakeWide(), 1);
    EXPECT_EQ(s.GetWidth(), TQSTR_WIDE);
    EXPECT_EQ(Units(s), Widen(all));
    // 255 characters of 2 bytes and a 2-byte terminator: 512 bytes.
    EXPECT_EQ(s.GetSize(), 2 * 255 + 2);
    ASSERT_EQ(s.MakeAnsi(), 1);
    EXPECT_EQ(s.GetWidth(), TQSTR_ANSI);
    EXPECT_EQ(std::string(s.GetAnsi()), all);
}

TEST(TQStringWidth, UnitsAbove255CannotBeMade8Bit)
{
    // U+00E9 fits in one byte and becomes 0xE9. U+0100, used below, is the first unit that does
    // not.
    CTQString ok(u"caf\u00e9");
    EXPECT_EQ(ok.MakeAnsi(), 1);
    EXPECT_STREQ(ok.GetAnsi(), "caf\xe9");

    CTQString s(u"x\u0100y");
    EXPECT_EQ(s.MakeAnsi(), 0);
    EXPECT_EQ(s.GetWidth(), TQSTR_WIDE);
    EXPECT_EQ(Units(s), u"x\u0100y");
    // GetAnsi yields an empty text when the string cannot be made 8-bit, so an empty result does
    // not prove that the string is empty. The stored units and the width are left as they were.
    EXPECT_STREQ(s.GetAnsi(), "");
    EXPECT_EQ(s.GetWidth(), TQSTR_WIDE);
    EXPECT_EQ(Units(s), u"x\u0100y");
    EXPECT_EQ(s.SetWidth(TQSTR_ANSI), 0);
}

TEST(TQStringWidth, TooLongToWidenStays8Bit)
{
    // 10000 characters fit as bytes but would need 20002 bytes as UTF-16, so the conversion is
    // refused and the text stays. GetWide then gives an empty text.
    std::string longText(10000, 'z');
    CTQString s(longText.c_str());
    EXPECT_EQ(s.MakeWide(), 0);
    EXPECT_EQ(s.GetWidth(), TQSTR_ANSI);
    EXPECT_EQ(s.GetLength(), 10000);
    EXPECT_EQ(s.GetWide()[0], 0);
}

TEST(TQStringWidth, EmptyStringsChangeWidthWithoutAllocating)
{
    CTQString s;
    EXPECT_EQ(s.MakeAnsi(), 1);
    EXPECT_EQ(s.GetWidth(), TQSTR_ANSI);
    // Only the terminator is left to count, so the size follows the width: 1 byte here and 2 after
    // MakeWide.
    EXPECT_EQ(s.GetSize(), 1);
    EXPECT_EQ(s.MakeWide(), 1);
    EXPECT_EQ(s.GetSize(), 2);
}

// ---- assignment and appending ----------------------------------------------

TEST(TQStringAssign, TextIsConvertedToTheStringsWidth)
{
    // AssignAnsi and AssignWide name the width of the argument, not of the result: the string
    // keeps its own width and the text is converted to it.
    CTQString w;
    w.AssignAnsi("h\xe9");
    EXPECT_EQ(w.GetWidth(), TQSTR_WIDE);
    EXPECT_EQ(Units(w), u"h\u00e9");

    CTQString a(TQSTR_ANSI);
    a.AssignWide(u"h\u00e9");
    EXPECT_EQ(a.GetWidth(), TQSTR_ANSI);
    EXPECT_STREQ(a.GetAnsi(), "h\xe9");

    // The euro sign has no 8-bit form, so the string ends up empty and still 8-bit; the former
    // text is not kept.
    a.AssignWide(u"\u20ac");
    EXPECT_EQ(a.GetWidth(), TQSTR_ANSI);
    EXPECT_TRUE(a.IsEmpty());

    CTQString b("x");
    // Assigning another CTQString takes over its width as well, unlike the two calls above.
    b.Assign(CTQString(u"yz"));
    EXPECT_EQ(b.GetWidth(), TQSTR_WIDE);
    EXPECT_EQ(Units(b), u"yz");
}

TEST(TQStringAssign, AppendConvertsTheStringFirst)
{
    CTQString s(u"ab");
    // Appending converts the whole string to the width of the argument first, so this UTF-16
    // string becomes 8-bit. AppendWide below turns it back.
    s.AppendAnsi("c");
    EXPECT_EQ(s.GetWidth(), TQSTR_ANSI);
    EXPECT_STREQ(s.GetAnsi(), "abc");
    s.AppendWide(u"\u0100");
    EXPECT_EQ(s.GetWidth(), TQSTR_WIDE);
    EXPECT_EQ(Units(s), u"abc\u0100");
    // Cannot be made 8-bit: the bytes are appended widened.
    s.AppendAnsi("\xe9");
    EXPECT_EQ(Units(s), u"abc\u0100\u00e9");
    // Appending an empty text leaves the five characters alone: a, b, c, U+0100 and U+00E9.
    s.AppendAnsi("");
    EXPECT_EQ(s.GetLength(), 5);
}

TEST(TQStringAssign, ConcatTakesTheOthersWidth)
{
    CTQString a(u"ab");
    // Concat brings its own string to the other's width before joining, so the call can change the
    // width of the left operand, as checked on a below.
    CTQString r = a.Concat(CTQString("cd"));
    EXPECT_EQ(r.GetWidth(), TQSTR_ANSI);
    EXPECT_STREQ(r.GetAnsi(), "abcd");
    EXPECT_EQ(a.GetWidth(), TQSTR_ANSI); // converted in place

    CTQString b("ab");
    r = b.Concat(CTQString(u"\u0100"));
    EXPECT_EQ(r.GetWidth(), TQSTR_WIDE);
    EXPECT_EQ(Units(r), u"ab\u0100");

    // This string cannot become 8-bit: the result is UTF-16.
    CTQString c(u"\u0100");
    r = c.Concat(CTQString("x"));
    EXPECT_EQ(r.GetWidth(), TQSTR_WIDE);
    EXPECT_EQ(Units(r), u"\u0100x");

    CTQString big(std::string(19990, 'a').c_str());
    // 19990 + 10 characters and the terminator make 20001 bytes, so the result is empty; it is not
    // cut to what would fit.
    EXPECT_TRUE(big.Concat(CTQString(std::string(10, 'b').c_str())).IsEmpty());
}

// ---- direct buffers --------------------------------------------------------

TEST(TQStringBuffer, ReleaseBufferSetsTheLength)
{
    CTQString s(TQSTR_ANSI);
    char* p = s.GetBuffer(10);
    ASSERT_NE(p, nullptr);
    // The three bytes include the terminator, which ReleaseBuffer(-1) looks for to find the
    // length.
    std::memcpy(p, "ab", 3);
    s.ReleaseBuffer(-1);
    EXPECT_EQ(s.GetLength(), 2);
    EXPECT_EQ(s.GetSize(), 3);

    char16_t* w = CTQString().GetBufferWide(0); // a temporary: just must not crash
    (void)w;

    CTQString t(u"abcdef");
    char16_t* q = t.GetBufferWide(6);
    ASSERT_NE(q, nullptr);
    q[0] = u'X';
    // An explicit length cuts the text without looking for a terminator: "Xbcdef" becomes "Xbc".
    t.ReleaseBuffer(3);
    EXPECT_EQ(Units(t), u"Xbc");
    t.ReleaseBuffer(0);
    EXPECT_TRUE(t.IsEmpty());
    EXPECT_EQ(t.GetWidth(), TQSTR_WIDE);
}

TEST(TQStringBuffer, GrowingKeepsTheTextAndZeroesTheRest)
{
    CTQString s("abc");
    // Asking for 8 characters gives 9 places. Indexes 3 to 8 must be zero, the last being the
    // terminator.
    char* p = s.GetBufferAnsi(8);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p, "abc");
    for (int i = 3; i <= 8; ++i)
        EXPECT_EQ(p[i], 0) << i;
    // Copies five characters without a terminator; the zero already at index 8 ends the text for
    // ReleaseBuffer.
    std::memcpy(p + 3, "defgh", 5);
    s.ReleaseBuffer();
    EXPECT_STREQ(s.GetAnsi(), "abcdefgh");
}

TEST(TQStringBuffer, EmptyStringsNeverHandOutTheSharedBuffer)
{
    CTQString a(TQSTR_ANSI);
    // Empty strings share one buffer, so even a request for 0 characters must give a private one.
    // Otherwise the write below would change the text of other empty strings.
    char* p = a.GetBuffer(0);
    ASSERT_NE(p, nullptr);
    p[0] = 'X'; // overwriting the terminator of a private buffer
    CTQString other(TQSTR_ANSI);
    EXPECT_STREQ(other.GetAnsi(), "");
    // Room for 0 characters was asked for, so the 'X' stands in the terminator's place and is cut
    // off, leaving length 0.
    a.ReleaseBuffer(-1);
    EXPECT_EQ(a.GetLength(), 0);

    CTQString w;
    char16_t* q = w.GetBufferWide(0);
    ASSERT_NE(q, nullptr);
    // The same check for UTF-16: a new default string must still read as empty after this write.
    q[0] = u'Y';
    EXPECT_EQ(CTQString().GetWide()[0], 0);
}

TEST(TQStringBuffer, UnterminatedDirectWritesAreCut)
{
    CTQString s(TQSTR_ANSI);
    char* p = s.GetBuffer(4);
    ASSERT_NE(p, nullptr);
    // Fills the 4 characters and the terminator's place, so the search for an end finds none.
    // ReleaseBuffer must stop at the 4 characters asked for and write the terminator itself.
    std::memset(p, 'x', 5); // terminator overwritten too
    s.ReleaseBuffer(-1);
    EXPECT_EQ(s.GetLength(), 4);
    EXPECT_STREQ(s.GetAnsi(), "xxxx");
}

// ---- formatting ------------------------------------------------------------

std::string CFormat(const char* f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// In a UTF-16 string %s and %c take UTF-16 arguments, %S and %hs take 8-bit text, and %ls takes
// UTF-16. A null text prints as "(null)". The return value is the number of characters produced.
TEST(TQStringFormat, Utf16StringFormatsUnitsAndNumbers)
{
    struct Case {
        // Format takes a variable argument list, so each row wraps its own call; the arguments
        // differ in number and type and could not be stored as plain data.
        std::function<int(CTQString&)> run;
        std::u16string expected;
    };
    int dummy = 0;
    const Case cases[] = {
        {[](CTQString& s) { return s.Format("%d", 7); }, u"7"},
        {[](CTQString& s) { return s.Format("<%s>", u"h\u00e9\u20ac"); }, u"<h\u00e9\u20ac>"},
        {[](CTQString& s) { return s.Format("%S|%hs|%ls", "n\xe9", "b", u"w"); }, u"n\u00e9|b|w"},
        {[](CTQString& s) { return s.Format("%c%c", u'\u20ac', 'a'); }, u"\u20aca"},
        {[](CTQString& s) { return s.Format("[%5s][%-5s][%.2s]", u"ab", u"cd", u"efgh"); }, u"[   ab][cd   ][ef]"},
        {[](CTQString& s) { return s.Format("[%*d][%-*d]", 4, 7, 3, 8); }, u"[   7][8  ]"},
        {[](CTQString& s) { return s.Format("%u %x %X %o", 4294967295u, 255u, 255u, 8u); }, u"4294967295 ff FF 10"},
        {[](CTQString& s) { return s.Format("%ld %lld %zu", -5L, -9000000000LL, size_t(12)); }, u"-5 -9000000000 12"},
        {[](CTQString& s) { return s.Format("%I64d %I64u", -7LL, 18446744073709551615ULL); },
         u"-7 18446744073709551615"},
        {[](CTQString& s) { return s.Format("%.3f %g %e %08.2f", 3.14159, 0.5, 1250.0, -2.5); },
         Widen(CFormat("%.3f %g %e %08.2f", 3.14159, 0.5, 1250.0, -2.5))},
        {[&](CTQString& s) { return s.Format("%p", static_cast<void*>(&dummy)); },
         Widen(CFormat("%p", static_cast<void*>(&dummy)))},
        {[](CTQString& s) { return s.Format("100%% %+d % d %#x", 5, 6, 255u); }, u"100% +5  6 0xff"},
        {[](CTQString& s) { return s.Format("%s", static_cast<const char16_t*>(nullptr)); }, u"(null)"},
        {[](CTQString& s) { return s.FormatWide(u"\u20ac%d\u20ac%s", 12, u"\u0101"); }, u"\u20ac12\u20ac\u0101"},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        CTQString s;
        int n = cases[i].run(s);
        EXPECT_EQ(s.GetWidth(), TQSTR_WIDE) << i;
        EXPECT_EQ(Units(s), cases[i].expected) << i;
        EXPECT_EQ(n, static_cast<int>(cases[i].expected.size())) << i;
    }
}

TEST(TQStringFormat, PercentNWritesNothing)
{
    int target = 12345;
    CTQString s;
    // %n adds nothing to the text and does not store the count, so the result is the 4 characters
    // of "abcd" and target keeps its value.
    EXPECT_EQ(s.Format("ab%ncd", &target), 4);
    EXPECT_EQ(Units(s), u"abcd");
    EXPECT_EQ(target, 12345);
}

TEST(TQStringFormat, EightBitStringUsesEightBitArguments)
{
    CTQString s(TQSTR_ANSI);
    // In an 8-bit string %s expects 8-bit text, so the same format needs other argument types
    // depending on the string's current width. The 9 characters are 2 + 1 + 2 + 1 + 3. 1.25 is
    // exact in binary, so %.1f meets a tie and rounds to the even digit, 1.2.
    EXPECT_EQ(s.Format("%s=%d %.1f", "x\xe9", 42, 1.25), 9);
    EXPECT_EQ(s.GetWidth(), TQSTR_ANSI);
    EXPECT_STREQ(s.GetAnsi(), "x\xe9=42 1.2");
}

TEST(TQStringFormat, FormatWideMakesTheStringUtf16)
{
    CTQString s("old");
    // FormatWide turns the string to UTF-16 before formatting, so %s takes UTF-16 text although
    // the string was 8-bit.
    EXPECT_EQ(s.FormatWide(u"%s-%d", u"a", 1), 3);
    EXPECT_EQ(s.GetWidth(), TQSTR_WIDE);
    EXPECT_EQ(Units(s), u"a-1");
}

TEST(TQStringFormat, LongOutputsUseTheLargerPasses)
{
    // 255 characters fit the first pass; longer outputs are produced in
    // buffers of 512, 768, ... characters. The text must come out whole at
    // every boundary, in both widths.
    for (int width : {TQSTR_ANSI, TQSTR_WIDE}) {
        // The lengths lie on and next to the pass boundaries: 255 and 256, 511 to 513, 768 and
        // 769. 5000 needs many passes, each of which has to read the arguments from the start
        // again.
        for (int len : {1, 254, 255, 256, 300, 511, 512, 513, 768, 769, 5000}) {
            CTQString s(static_cast<TQStrWidth>(width));
            // One character short of len, because %d adds the digit 7; for len 1 the padding is
            // empty.
            std::string pad(static_cast<size_t>(len - 1), '.');
            // The pointer type must match the string's width, since %s reads it accordingly. The
            // temporary from Widen lives until the whole statement ends, so its pointer holds for
            // the duration of the call.
            int n = s.Format("%s%d",
                             width == TQSTR_ANSI ? static_cast<const void*>(pad.c_str())
                                                 : static_cast<const void*>(Widen(pad).c_str()),
                             7);
            EXPECT_EQ(n, len) << width << " " << len;
            ASSERT_EQ(s.GetLength(), len) << width << " " << len;
            EXPECT_EQ(Units(s), Widen(pad + "7")) << width << " " << len;
        }
    }
}

// Passes grow by 256 characters: 78 * 256 is 19968 bytes, and the next pass, 20224, exceeds the
// limit. In UTF-16, 39 * 256 is 9984 units or 19968 bytes, and the next needs 20480. So Format
// stops somewhat below the longest text that the string itself can hold.
TEST(TQStringFormat, OutputBeyondTheLimitGivesZeroAndEmpty)
{
    // The last pass that fits the 20000-byte limit has 19968 8-bit or 9984
    // UTF-16 characters.
    struct Case {
        int width;
        int chars;
        bool fits;
    } cases[] = {
        {TQSTR_ANSI, 19968, true}, {TQSTR_ANSI, 19969, false},   {TQSTR_WIDE, 9984, true},
        {TQSTR_WIDE, 9985, false}, {TQSTR_WIDE, 2000000, false},
    };
    for (const Case& c : cases) {
        CTQString s(static_cast<TQStrWidth>(c.width));
        // Gives the string a text first, so the empty result shows that a failed Format discards
        // it. The width stays as constructed.
        s.AssignAnsi("previous");
        // The field width pads the single digit with spaces, giving exactly c.chars characters
        // without a long argument.
        int n = s.Format("%*d", c.chars, 1);
        if (c.fits) {
            EXPECT_EQ(n, c.chars) << c.chars;
            EXPECT_EQ(s.GetLength(), c.chars) << c.chars;
        } else {
            EXPECT_EQ(n, 0) << c.chars;
            EXPECT_TRUE(s.IsEmpty()) << c.chars;
        }
        EXPECT_EQ(s.GetWidth(), c.width);
    }
}

// ---- comparison -------------------------------------------------------------

int Sign(int v)
{
    // Reduces a comparison result to -1, 0 or 1, so the tests rely on its sign and not on its
    // size.
    return (v > 0) - (v < 0);
}

TEST(TQStringCompare, ValuesCompareAcrossWidths)
{
    struct Case {
        CTQString a;
        CTQString b;
        int exact;
        // Folding to lower case can reverse an order: '_' (0x5F) is above 'A' (0x41) but below 'a'
        // (0x61), so "_" against "A" is 1 exactly and -1 without case.
        int noCase;
    } cases[] = {
        {CTQString("abc"), CTQString("abc"), 0, 0},
        {CTQString("abc"), CTQString(u"abc"), 0, 0},
        {CTQString(u"abc"), CTQString(u"abd"), -1, -1},
        {CTQString("ABC"), CTQString(u"abc"), -1, 0},
        {CTQString("ab"), CTQString("abc"), -1, -1},
        {CTQString(u"abc"), CTQString("ab"), 1, 1},
        {CTQString("\xe9"), CTQString(u"\u00e9"), 0, 0},
        {CTQString("\xe9"), CTQString("z"), 1, 1},      // bytes compare unsigned
        {CTQString("\xc9"), CTQString("\xe9"), -1, -1}, // no folding beyond ASCII
        {CTQString("_"), CTQString("A"), 1, -1},        // letters fold to lower case
        {CTQString(u"\u0100"), CTQString("\xff"), 1, 1},
        {CTQString(), CTQString(TQSTR_ANSI), 0, 0},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(Sign(cases[i].a.Compare(cases[i].b)), cases[i].exact) << i;
        // Swapping the operands must reverse the sign. This also runs each mixed-width pair in
        // both directions.
        EXPECT_EQ(Sign(cases[i].b.Compare(cases[i].a)), -cases[i].exact) << i;
        EXPECT_EQ(Sign(cases[i].a.CompareNoCase(cases[i].b)), cases[i].noCase) << i;
    }
}

TEST(TQStringCompare, AgainstEightBitText)
{
    EXPECT_EQ(CTQString(u"abc").Compare("abc"), 0);
    EXPECT_LT(CTQString("abc").Compare("abd"), 0);
    // A string that cannot be made 8-bit gives -1 against any of these texts, although U+0100 is
    // greater than 'a' and than 0x01. The result then means "not equal" and is no use for sorting.
    EXPECT_EQ(CTQString(u"\u0100").Compare("a"), -1);
    EXPECT_EQ(CTQString(u"\u0100").Compare("\x01"), -1);

    CTQString w(u"Hello");
    EXPECT_EQ(w.CompareNoCase("hELLO"), 0);
    // Comparing with 8-bit text changes the width of the string itself, so a pointer or width
    // taken before the call may no longer match.
    EXPECT_EQ(w.GetWidth(), TQSTR_ANSI); // converted in place
    CTQString u(u"\u0100");
    EXPECT_EQ(u.CompareNoCase("x"), -1);
}

// ---- searching and cutting ----------------------------------------------------

TEST(TQStringSearch, FindAndReverseFind)
{
    // The literal is split because a hex escape takes every hex digit that follows: "\xe9ba" would
    // be read as one escape. The characters stand at a = 0, 0xE9 = 1, b = 2, a = 3, 0xE9 = 4.
    CTQString a("a\xe9"
                "ba\xe9");
    EXPECT_EQ(a.Find('a'), 0);
    EXPECT_EQ(a.Find('a', 1), 3);
    EXPECT_EQ(a.Find('\xe9'), 1); // a signed char stands for its byte
    EXPECT_EQ(a.Find(0xE9, 2), 4);
    EXPECT_EQ(a.Find('z'), -1);
    // A negative start counts as 0 and finds the first character; it does not count back from the
    // end.
    EXPECT_EQ(a.Find('a', -3), 0);
    EXPECT_EQ(a.ReverseFind('a'), 3);
    EXPECT_EQ(a.ReverseFind('q'), -1);

    CTQString w(u"x\u20acy\u20ac");
    EXPECT_EQ(w.Find(u'\u20ac'), 1);
    EXPECT_EQ(w.ReverseFind(u'\u20ac'), 3);
    EXPECT_EQ(CTQString().Find('a'), -1);
}

TEST(TQStringSearch, ReverseFindSlashNormalisesSeparators)
{
    CTQString s(u"a\\b/c");
    // Looking for '/' rewrites each backslash in the string as '/' and makes the string 8-bit if
    // it can. The search is therefore not a pure read: the text is changed afterwards.
    EXPECT_EQ(s.ReverseFind('/'), 3);
    EXPECT_EQ(s.GetWidth(), TQSTR_ANSI);
    EXPECT_STREQ(s.GetAnsi(), "a/b/c");

    CTQString t(u"\u0100\\x");
    // U+0100 keeps the string UTF-16, yet the separator is still rewritten, and the index found is
    // that of the former backslash.
    EXPECT_EQ(t.ReverseFind('/'), 1);
    EXPECT_EQ(Units(t), u"\u0100/x");
}

// Counts beyond the end are clipped. An empty cut differs by method: Left(0) keeps the source's
// width, while Mid returns a default UTF-16 string when its start is at or past the end or its
// count is 0.
TEST(TQStringSearch, LeftRightMidClipAndKeepWidth)
{
    struct Case {
        const char* name;
        std::function<CTQString(const CTQString&)> cut;
        std::u16string expected;
        int width; // -1: the source's
    } cases[] = {
        {"left2", [](const CTQString& s) { return s.Left(2); }, u"ab", -1},
        {"left10", [](const CTQString& s) { return s.Left(10); }, u"abc", -1},
        {"left0", [](const CTQString& s) { return s.Left(0); }, u"", -1},
        {"right2", [](const CTQString& s) { return s.Right(2); }, u"bc", -1},
        {"right10", [](const CTQString& s) { return s.Right(10); }, u"abc", -1},
        {"mid1_1", [](const CTQString& s) { return s.Mid(1, 1); }, u"b", -1},
        {"mid1_10", [](const CTQString& s) { return s.Mid(1, 10); }, u"bc", -1},
        {"mid5_3", [](const CTQString& s) { return s.Mid(5, 3); }, u"", TQSTR_WIDE},
        {"mid3_1", [](const CTQString& s) { return s.Mid(3, 1); }, u"", TQSTR_WIDE},
        {"mid0_0", [](const CTQString& s) { return s.Mid(0, 0); }, u"", TQSTR_WIDE},
    };
    for (int width : {TQSTR_ANSI, TQSTR_WIDE}) {
        CTQString src = width == TQSTR_ANSI ? CTQString("abc") : CTQString(u"abc");
        for (const Case& c : cases) {
            CTQString r = c.cut(src);
            EXPECT_EQ(Units(r), c.expected) << c.name << " " << width;
            EXPECT_EQ(r.GetWidth(), c.width < 0 ? width : c.width) << c.name << " " << width;
        }
        // The cuts return new strings; the source must be whole after all the rows.
        EXPECT_EQ(Units(src), u"abc");
    }
}

TEST(TQStringSearch, Trimming)
{
    CTQString s(u"  \t x y \t");
    // The argument is a set of characters to remove, not a prefix, and the string takes the
    // argument's width. The space between x and y stays, because trimming stops at the first
    // character outside the set.
    s.TrimLeft(" \t");
    EXPECT_EQ(s.GetWidth(), TQSTR_ANSI);
    EXPECT_STREQ(s.GetAnsi(), "x y \t");
    s.TrimRight(u" \t");
    EXPECT_EQ(s.GetWidth(), TQSTR_WIDE);
    EXPECT_EQ(Units(s), u"x y");

    CTQString all(u"\\\\");
    // When every character belongs to the set, the string ends up empty from either side.
    all.TrimRight(u"\\");
    EXPECT_TRUE(all.IsEmpty());
    CTQString all8("   ");
    all8.TrimLeft(" ");
    EXPECT_TRUE(all8.IsEmpty());
    EXPECT_EQ(all8.GetWidth(), TQSTR_ANSI);

    CTQString folder("/tmp/x/");
    folder.TrimRight(u"/");
    EXPECT_EQ(Units(folder), u"/tmp/x");
}

// ---- reported checks ------------------------------------------------------------

TEST(TQStringReports, BadArgumentsAreReportedAndSurvived)
{
    ReportCapture capture;
    struct Case {
        const char* name;
        std::function<void()> run;
        // The lines expected in the reports, in the order raised. They are the numbers the string
        // code passes on, so changing one there means changing it here.
        std::vector<int> lines;
    } cases[] = {
        {"concat null 8-bit",
         [] {
             // The cast chooses the 8-bit overload, since a bare nullptr would fit both. The null
             // part counts as empty and the other part is kept.
             CTQString s(static_cast<const char*>(nullptr), "x");
             EXPECT_STREQ(s.GetAnsi(), "x");
         },
         {151}},
        {"concat null 8-bit second", [] { CTQString s("x", static_cast<const char*>(nullptr)); }, {152}},
        {"concat null UTF-16",
         [] {
             // Each null part is checked separately, so one call raises two reports, in argument
             // order.
             CTQString s(static_cast<const char16_t*>(nullptr), nullptr);
             EXPECT_TRUE(s.IsEmpty());
         },
         {174, 175}},
        {"assign wide null",
         [] {
             CTQString s("x");
             s.AssignWide(nullptr);
             EXPECT_TRUE(s.IsEmpty());
         },
         {471}},
        {"assign ansi null",
         [] {
             CTQString s("x");
             // A null 8-bit text empties the string without a report, while AssignWide above
             // reports it; hence the empty list of lines.
             s.AssignAnsi(nullptr);
             EXPECT_TRUE(s.IsEmpty());
         },
         {}},
        {"append ansi null",
         [] {
             CTQString s("x");
             // Unlike assignment, appending null leaves the text alone.
             s.AppendAnsi(nullptr);
             EXPECT_STREQ(s.GetAnsi(), "x");
         },
         {736}},
        {"append wide null",
         [] {
             CTQString s(u"x");
             s.AppendWide(nullptr);
         },
         {782}},
        {"get buffer negative",
         [] {
             CTQString s;
             EXPECT_EQ(s.GetBuffer(-1), nullptr);
         },
         {852}},
        {"release below -1",
         [] {
             CTQString s(TQSTR_ANSI);
             std::memcpy(s.GetBuffer(4), "ab", 3);
             // A length below -1 is reported and then handled like -1: the terminator copied after
             // "ab" gives length 2.
             s.ReleaseBuffer(-2);
             EXPECT_EQ(s.GetLength(), 2);
         },
         {935}},
        {"release beyond 8-bit",
         [] {
             CTQString s(TQSTR_ANSI);
             s.GetBuffer(4);
             // A length beyond the 4 characters asked for is reported and reduced to 4, so the
             // string never claims more than its buffer holds.
             s.ReleaseBuffer(5);
             EXPECT_EQ(s.GetLength(), 4);
         },
         {954}},
        {"release beyond UTF-16",
         [] {
             CTQString s;
             s.GetBufferWide(4);
             s.ReleaseBuffer(9);
             EXPECT_EQ(s.GetLength(), 4);
         },
         {964}},
        {"format null",
         [] {
             CTQString s("x");
             // Format(nullptr) still discards the former text, as a result that exceeds the limit
             // does.
             EXPECT_EQ(s.Format(nullptr), 0);
             EXPECT_TRUE(s.IsEmpty());
         },
         {1059}},
        {"format wide null",
         [] {
             CTQString s;
             EXPECT_EQ(s.FormatWide(nullptr), 0);
         },
         {1207}},
        {"find start beyond 8-bit", [] { EXPECT_EQ(CTQString("ab").Find('a', 2), -1); }, {1277}},
        {"find start beyond UTF-16", [] { EXPECT_EQ(CTQString(u"ab").Find('a', 5), -1); }, {1288}},
        {"left negative", [] { EXPECT_TRUE(CTQString("ab").Left(-1).IsEmpty()); }, {1420}},
        {"mid negative start", [] { EXPECT_TRUE(CTQString("ab").Mid(-1, 1).IsEmpty()); }, {1452}},
        {"mid negative count", [] { EXPECT_TRUE(CTQString("ab").Mid(0, -1).IsEmpty()); }, {1453}},
        {"right negative", [] { EXPECT_TRUE(CTQString("ab").Right(-1).IsEmpty()); }, {1493}},
        {"compare null", [] { EXPECT_GT(CTQString("a").Compare(static_cast<const char*>(nullptr)), 0); }, {2703}},
        {"compare no case null",
         [] {
             CTQString s("a");
             // A null text sorts below "a"; the result is positive, as it is for Compare.
             EXPECT_GT(s.CompareNoCase(static_cast<const char*>(nullptr)), 0);
         },
         {2777}},
        {"set width bad",
         [] {
             CTQString s("a");
             // SetWidth and Alloc refuse bad arguments before touching the string, so the text
             // survives.
             EXPECT_EQ(s.SetWidth(2), 0);
             EXPECT_STREQ(s.GetAnsi(), "a");
         },
         {303}},
        {"alloc bad width",
         [] {
             CTQString s("a");
             EXPECT_EQ(s.Alloc(3, 10), 0);
             EXPECT_STREQ(s.GetAnsi(), "a");
         },
         {742}},
        {"alloc zero",
         [] {
             CTQString s("a");
             // A width of 1 passes the width check, so the report comes from the size check that
             // follows it.
             EXPECT_EQ(s.Alloc(1, 0), 0);
             EXPECT_STREQ(s.GetAnsi(), "a");
         },
         {743}},
        {"set data bad width",
         [] {
             CTQString s("a");
             // SetData differs from Alloc and SetWidth: a refused call empties the string instead
             // of keeping its text.
             EXPECT_EQ(s.SetData(5, 2, "a"), 0);
             EXPECT_TRUE(s.IsEmpty());
         },
         {822}},
        {"set data zero",
         [] {
             CTQString s("a");
             // Size 0 is an error because the size includes the terminator, so even an empty text
             // needs at least one character's worth.
             EXPECT_EQ(s.SetData(1, 0, "a"), 0);
         },
         {823}},
    };
    for (const Case& c : cases) {
        // Discards anything raised before this row, so that only the reports from its own call are
        // compared.
        capture.Take();
        c.run();
        EXPECT_EQ(capture.Take(), c.lines) << c.name;
    }
}

} // namespace
