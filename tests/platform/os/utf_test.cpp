#include "platform/os/utf.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>

namespace {

using platform::BadText;
using platform::Utf16ToUtf8;
using platform::Utf8ToUtf16;

// Code units as text for failure messages.
std::string Units(std::u16string_view s)
{
    std::string out;
    for (char16_t u : s) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "%04X ", unsigned(u));
        out += buf;
    }
    return out;
}

std::string Bytes(std::string_view s)
{
    std::string out;
    for (char c : s) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02X ", unsigned(uint8_t(c)));
        out += buf;
    }
    return out;
}

TEST(Utf8ToUtf16, WellFormedAndBadSequences)
{
    struct Case {
        std::string utf8;
        std::u16string replaced; // BadText::Replace
        std::u16string kept;     // BadText::KeepBytes
    } cases[] = {
        {"", u"", u""},
        {"abc", u"abc", u"abc"},
        {std::string("a\0b", 3), std::u16string(u"a\0b", 3), std::u16string(u"a\0b", 3)},
        {"\xC3\xA9", u"\u00E9", u"\u00E9"},
        {"\xEF\xBF\xBF", u"\xFFFF", u"\xFFFF"},
        {"\xE2\x82\xAC", u"\u20AC", u"\u20AC"},
        // Above U+FFFF: a surrogate pair.
        {"\xF0\x9F\x98\x80", u"\U0001F600", u"\U0001F600"},
        {"\xF4\x8F\xBF\xBF", u"\U0010FFFF", u"\U0010FFFF"},
        // A stray continuation byte; a byte that never starts a sequence.
        {"\x80x", u"\xFFFDx", u"\xDC80x"},
        {"\xFF", u"\xFFFD", u"\xDCFF"},
        // Sequences cut short, at the end and before another character: one
        // U+FFFD for what was there.
        {"\xE2\x82", u"\xFFFD", u"\xDCE2\xDC82"},
        {"\xF0\x9F\x98"
         "x",
         u"\xFFFDx", u"\xDCF0\xDC9F\xDC98x"},
        {"\xC3"
         "\xC3\xA9",
         u"\xFFFD\u00E9", u"\xDCC3\u00E9"},
        // Overlong forms: the lead byte is never valid (C0, C1) or its second
        // byte is out of range (E0, F0), so each byte is a bad part.
        {"\xC0\xAF", u"\xFFFD\xFFFD", u"\xDCC0\xDCAF"},
        {"\xC1\xBF", u"\xFFFD\xFFFD", u"\xDCC1\xDCBF"},
        {"\xE0\x80\xAF", u"\xFFFD\xFFFD\xFFFD", u"\xDCE0\xDC80\xDCAF"},
        {"\xF0\x80\x80\xAF", u"\xFFFD\xFFFD\xFFFD\xFFFD", u"\xDCF0\xDC80\xDC80\xDCAF"},
        // A surrogate written as UTF-8; values past U+10FFFF.
        {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD", u"\xDCED\xDCA0\xDC80"},
        {"\xF4\x90\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD", u"\xDCF4\xDC90\xDC80\xDC80"},
        {"\xF5\x80\x80\x80", u"\xFFFD\xFFFD\xFFFD\xFFFD", u"\xDCF5\xDC80\xDC80\xDC80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Units(Utf8ToUtf16(c.utf8)), Units(c.replaced)) << Bytes(c.utf8);
        EXPECT_EQ(Units(Utf8ToUtf16(c.utf8, BadText::KeepBytes)), Units(c.kept)) << Bytes(c.utf8);
    }
}

TEST(Utf16ToUtf8, PairsAndLoneSurrogates)
{
    struct Case {
        std::u16string utf16;
        std::string replaced; // BadText::Replace
        std::string kept;     // BadText::KeepBytes
    } cases[] = {
        {u"", "", ""},
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
        {u"\u00E9\u20AC", "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9\xE2\x82\xAC"},
        {u"\U0001F600", "\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
        {u"\U0010FFFF", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        // Lone surrogates: a high one at the end or before anything but a
        // low one, a low one alone, a pair the wrong way round.
        {u"a\xD800", "a\xEF\xBF\xBD", "a\xEF\xBF\xBD"},
        {u"\xD800x", "\xEF\xBF\xBDx", "\xEF\xBF\xBDx"},
        {u"\xD800\xD801\xDC00", "\xEF\xBF\xBD\xF0\x90\x90\x80", "\xEF\xBF\xBD\xF0\x90\x90\x80"},
        {u"\xDC00\xD800", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        // The carried bytes, U+DC80-U+DCFF, turn back into bytes only when
        // asked; U+DC7F carries nothing.
        {u"\xDC80\xDCFF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\x80\xFF"},
        {u"\xDC7F", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Bytes(Utf16ToUtf8(c.utf16)), Bytes(c.replaced)) << Units(c.utf16);
        EXPECT_EQ(Bytes(Utf16ToUtf8(c.utf16, BadText::KeepBytes)), Bytes(c.kept)) << Units(c.utf16);
    }
}

// Every character there is, through both conversions and back.
TEST(Utf, EveryCharacterRoundTrips)
{
    int failures = 0;
    for (char32_t cp = 0; cp <= 0x10FFFF && failures < 5; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        std::u16string wide;
        if (cp < 0x10000) {
            wide.push_back(char16_t(cp));
        } else {
            wide.push_back(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            wide.push_back(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
        std::string utf8 = Utf16ToUtf8(wide);
        if (Utf8ToUtf16(utf8) != wide ||
            Utf16ToUtf8(Utf8ToUtf16(utf8, BadText::KeepBytes), BadText::KeepBytes) != utf8) {
            ADD_FAILURE() << "U+" << std::hex << uint32_t(cp) << ": " << Bytes(utf8);
            ++failures;
        }
    }
}

// Names from the system may be any bytes: each survives the trip through
// UTF-16 unchanged, and the Replace form never carries a byte escape.
TEST(Utf, AnyBytesSurviveKeepBytes)
{
    auto check = [](const std::string& bytes) {
        std::u16string wide = Utf8ToUtf16(bytes, BadText::KeepBytes);
        EXPECT_EQ(Bytes(Utf16ToUtf8(wide, BadText::KeepBytes)), Bytes(bytes));
        for (char16_t u : Utf8ToUtf16(bytes))
            EXPECT_FALSE(u >= 0xDC80 && u <= 0xDCFF) << Bytes(bytes);
    };
    for (int a = 0; a < 256; ++a) {
        for (int b = 0; b < 256; ++b)
            check(std::string{char(a), char(b)});
    }
    // Longer strings, mostly lead and continuation bytes, from a fixed seed.
    std::mt19937 random(15);
    static const uint8_t kBytes[] = {'a',  0x00, 0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC2,
                                     0xDF, 0xE0, 0xE1, 0xED, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xFF};
    for (int i = 0; i < 20000; ++i) {
        std::string bytes(random() % 9, '\0');
        for (char& c : bytes)
            c = char(kBytes[random() % sizeof kBytes]);
        check(bytes);
    }
}

} // namespace
