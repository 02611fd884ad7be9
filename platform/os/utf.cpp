#include "platform/os/utf.h"

#include <cstdint>

namespace platform {

namespace {

constexpr char32_t kReplacement = 0xFFFD;
constexpr char16_t kByteEscape = 0xDC00; // + a byte of 0x80-0xFF: a byte carried through

bool IsHighSurrogate(char32_t u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

bool IsLowSurrogate(char32_t u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

// The well-formed sequences: the lead byte fixes the length and the range of
// the second byte (that range is what rules out overlong forms, encoded
// surrogates and values past U+10FFFF); later bytes are 0x80-0xBF.
struct Lead {
    int length;        // 0: the byte starts no sequence
    uint8_t low, high; // range of the second byte
    uint8_t valueMask; // bits of the lead byte that belong to the value
};

Lead LeadOf(uint8_t b)
{
    if (b < 0x80)
        return {1, 0, 0, 0x7F};
    if (b >= 0xC2 && b <= 0xDF)
        return {2, 0x80, 0xBF, 0x1F};
    if (b == 0xE0)
        return {3, 0xA0, 0xBF, 0x0F};
    if (b == 0xED)
        return {3, 0x80, 0x9F, 0x0F};
    if (b >= 0xE1 && b <= 0xEF)
        return {3, 0x80, 0xBF, 0x0F};
    if (b == 0xF0)
        return {4, 0x90, 0xBF, 0x07};
    if (b >= 0xF1 && b <= 0xF3)
        return {4, 0x80, 0xBF, 0x07};
    if (b == 0xF4)
        return {4, 0x80, 0x8F, 0x07};
    return {0, 0, 0, 0};
}

// Decodes the sequence at s[0..n). Returns the bytes it takes: the whole
// sequence with *cp set, or, when it is not well formed, the length of its
// maximal bad part (at least 1) with *cp left alone and *ok false.
size_t Decode(const uint8_t* s, size_t n, char32_t* cp, bool* ok)
{
    Lead lead = LeadOf(s[0]);
    *ok = false;
    if (lead.length == 0)
        return 1;
    char32_t v = s[0] & lead.valueMask;
    for (int i = 1; i < lead.length; ++i) {
        if (static_cast<size_t>(i) >= n)
            return static_cast<size_t>(i);
        uint8_t low = i == 1 ? lead.low : 0x80;
        uint8_t high = i == 1 ? lead.high : 0xBF;
        if (s[i] < low || s[i] > high)
            return static_cast<size_t>(i);
        v = (v << 6) | (s[i] & 0x3F);
    }
    *cp = v;
    *ok = true;
    return static_cast<size_t>(lead.length);
}

void PutUtf16(std::u16string* out, char32_t cp)
{
    if (cp < 0x10000) {
        out->push_back(static_cast<char16_t>(cp));
    } else {
        cp -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    }
}

void PutUtf8(std::string* out, char32_t cp)
{
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

} // namespace

std::u16string Utf8ToUtf16(std::string_view text, BadText bad)
{
    std::u16string out;
    out.reserve(text.size());
    const uint8_t* s = reinterpret_cast<const uint8_t*>(text.data());
    size_t n = text.size();
    for (size_t i = 0; i < n;) {
        char32_t cp = 0;
        bool ok = false;
        size_t len = Decode(s + i, n - i, &cp, &ok);
        if (ok) {
            PutUtf16(&out, cp);
        } else if (bad == BadText::KeepBytes) {
            for (size_t k = 0; k < len; ++k)
                out.push_back(static_cast<char16_t>(kByteEscape + s[i + k]));
        } else {
            out.push_back(static_cast<char16_t>(kReplacement));
        }
        i += len;
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text, BadText bad)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t u = text[i];
        if (IsHighSurrogate(u) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
            PutUtf8(&out, 0x10000 + ((u - 0xD800) << 10) + (text[i + 1] - 0xDC00));
            ++i;
        } else if (bad == BadText::KeepBytes && u >= kByteEscape + 0x80 && u <= kByteEscape + 0xFF) {
            out.push_back(static_cast<char>(u - kByteEscape));
        } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
            PutUtf8(&out, kReplacement);
        } else {
            PutUtf8(&out, u);
        }
    }
    return out;
}

} // namespace platform
