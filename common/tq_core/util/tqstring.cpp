/*
 * Implements a string that holds either 8-bit or UTF-16 text in one buffer of its own. m_width
 * tells which, m_size counts the bytes with the terminator, and a string without text points at a
 * static terminator instead of the heap. New text comes in through AppendRaw, SetData, Alloc or a
 * buffer lent by GetBuffer, and MakeWide and MakeAnsi convert the string in place before work that
 * wants one width. Formatting uses the C library for 8-bit strings and WideSink with its directive
 * parser for UTF-16 ones. Misuse is reported through ReportAssert, after which the call carries on
 * with a neutral result.
 */
#include "tq_core/util/tqstring.h"

#include "tq_core/util/tqreport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// IsShared recognises these two by address. They are constants that many strings point at, so
// nothing may write to them or free them.
const char kSharedAnsi[1] = {0};
const char16_t kSharedWide[1] = {0};

constexpr const char* kSource = "tqstring";

// Formatting writes into a local buffer first; longer outputs get a buffer
// of 512 characters, then 768, 1024, ... until the output fits.
constexpr int kFormatLocalChars = 255;
constexpr int kFormatFirstChars = 512;
constexpr int kFormatStepChars = 256;

// Every value other than TQSTR_ANSI counts as two bytes, so a width that comes from a caller has
// to pass ValidWidth first.
int UnitBytes(int width)
{
    return width == TQSTR_ANSI ? 1 : 2;
}

bool ValidWidth(int width)
{
    return width == TQSTR_ANSI || width == TQSTR_WIDE;
}

// Buffers are allocated in steps of 16 bytes and zeroed, so a buffer is
// terminated whatever the caller copies into its requested part.
void* NewBuffer(size_t bytes)
{
    // 5 bytes become 16, 16 stay 16 and 17 become 32. m_size records the requested count, not the
    // rounded one.
    size_t rounded = (bytes + 15) & ~static_cast<size_t>(15);
    return std::calloc(rounded, 1);
}

// Length of a terminated text, scanning no further than `cap` characters
// (a text that long is refused by the limit anyway).
template <typename T>
size_t BoundedLength(const T* text, size_t cap)
{
    size_t n = 0;
    while (n < cap && text[n] != 0)
        ++n;
    return n;
}

// One character more than the byte limit. A text cut off at this length still needs more bytes
// than allowed, so AppendRaw refuses it as a whole instead of storing a shortened copy.
constexpr size_t kScanCap = kTQStringMaxBytes + 1;

// Bytes are read unsigned, so byte 0xE9 gives 233 and matches the UTF-16 unit 0x00E9; a signed
// read would give a negative value and break comparing and searching across widths. The index
// counts characters, not bytes.
unsigned UnitAt(const void* data, int width, size_t i)
{
    if (width == TQSTR_ANSI)
        return static_cast<const unsigned char*>(data)[i];
    return static_cast<const char16_t*>(data)[i];
}

// An 8-bit buffer keeps only the low byte of the value. Callers therefore make sure beforehand
// that it is at most 255, with AllNarrowable or a test of their own.
void PutUnit(void* data, int width, size_t i, unsigned value)
{
    if (width == TQSTR_ANSI)
        static_cast<unsigned char*>(data)[i] = static_cast<unsigned char>(value);
    else
        static_cast<char16_t*>(data)[i] = static_cast<char16_t>(value);
}

// Only A to Z are folded; accented and other letters keep their case in the comparisons that
// ignore it.
unsigned FoldAscii(unsigned c)
{
    return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

// strcmp-style comparison over the character values, whatever the widths:
// a byte compares equal to the UTF-16 unit of the same value. Like strcmp it
// stops at the first zero character.
int CompareUnits(const void* a, int wa, size_t la, const void* b, int wb, size_t lb, bool fold)
{
    for (size_t i = 0;; ++i) {
        // Past its end a text reads as 0, which also ends the loop once both are over. "ab"
        // against "abc" meets 0 and 'c' at index 2 and gives -1.
        unsigned ca = i < la ? UnitAt(a, wa, i) : 0;
        unsigned cb = i < lb ? UnitAt(b, wb, i) : 0;
        if (fold) {
            ca = FoldAscii(ca);
            cb = FoldAscii(cb);
        }
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (ca == 0)
            return 0;
    }
}

// A character passed as a (signed) char arrives negative for bytes above
// 127; it stands for the byte of the same bits.
int NormaliseChar(int ch)
{
    // -23 becomes 233, the value UnitAt returns for that byte. Values below -128 pass unchanged
    // and, made unsigned, match no character.
    return (ch < 0 && ch >= -128) ? (ch & 0xFF) : ch;
}

// A byte stands for the unit of the same value, so 255 is the highest unit that survives the way
// to 8-bit and back. An empty text passes.
bool AllNarrowable(const char16_t* text, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (text[i] > 255)
            return false;
    return true;
}

// ---- UTF-16 formatting -----------------------------------------------------

// Collects formatted output, keeping at most `cap` units but counting all of
// them, so an output too long for any string is measured without storing it.
class WideSink {
public:
    // Once total_ has gone past cap_, Text() is only the beginning of the output. Total() has to
    // be checked before the text is copied from here.
    explicit WideSink(size_t cap) : cap_(cap) {}
    void Put(char16_t c)
    {
        if (text_.size() < cap_)
            text_.push_back(c);
        ++total_;
    }
    // Counts output that is known to be too long for a string, without storing it. The text then
    // has a gap, which does not matter because the total alone makes FormatWideV refuse the
    // result.
    void Skip(size_t n) { total_ += n; }
    void Repeat(char16_t c, size_t n)
    {
        // The loop ends when the store is full, so a huge padding costs no more than cap_ steps
        // while the total still grows by n.
        for (size_t i = 0; i < n && text_.size() < cap_; ++i)
            text_.push_back(c);
        total_ += n;
    }
    size_t Total() const { return total_; }
    const std::u16string& Text() const { return text_; }

private:
    size_t cap_;
    size_t total_ = 0;
    std::u16string text_;
};

enum class LengthMod { None, Char, Short, Long, LongLong, IntMax, Size, PtrDiff, LongDouble, Wide };

// One parsed "%" directive. -1 means that no width or precision was given. Left justification is
// kept twice: PutText and PutChar pad by themselves and look at left, while PutNumber passes the
// '-' in flags to the C library.
struct Directive {
    std::string flags;
    long width = -1;
    long precision = -1;
    LengthMod length = LengthMod::None;
    bool left = false;
};

// Clamping at this value after each digit keeps a long row of digits in a format from overflowing
// the long.
constexpr long kMaxFieldWidth = 1000000;

// Appends a string argument with the directive's width and precision.
template <typename T>
void PutText(WideSink& sink, const Directive& d, const T* text)
{
    if (text == nullptr) {
        // As the C library prints a null string.
        PutText(sink, d, "(null)");
        return;
    }
    // With a precision, no unit beyond that count is read, so "%.4s" may be given four characters
    // without a terminator. Without one the cap is the largest size_t and the terminator ends the
    // scan.
    size_t cap = d.precision >= 0 ? static_cast<size_t>(d.precision) : static_cast<size_t>(-1);
    size_t n = 0;
    while (n < cap && text[n] != 0)
        ++n;
    // Width 6 and "abc" give 3 spaces. An absent width is -1 and gives none.
    size_t pad = d.width > static_cast<long>(n) ? static_cast<size_t>(d.width) - n : 0;
    if (!d.left)
        sink.Repeat(u' ', pad);
    for (size_t i = 0; i < n; ++i) {
        if constexpr (sizeof(T) == 1)
            sink.Put(static_cast<unsigned char>(text[i]));
        else
            sink.Put(static_cast<char16_t>(text[i]));
    }
    if (d.left)
        sink.Repeat(u' ', pad);
}

void PutChar(WideSink& sink, const Directive& d, char16_t c)
{
    // Width 5 gives 4 spaces and the character. The precision is not used, and a zero character is
    // put into the output and counted like any other.
    size_t pad = d.width > 1 ? static_cast<size_t>(d.width) - 1 : 0;
    if (!d.left)
        sink.Repeat(u' ', pad);
    sink.Put(c);
    if (d.left)
        sink.Repeat(u' ', pad);
}

// Formats one numeric value with the C library's 8-bit formatting and
// widens the result (all its characters are ASCII). False on a formatting
// error.
template <typename V>
bool PutNumber(WideSink& sink, const Directive& d, const char* lengthText, char conv, V value)
{
    // Rebuilds the directive as 8-bit text with "*" already replaced by its number, so the value
    // is the only argument left. "%-*I64d" with a width of 8 becomes "%-8lld". With at most five
    // flags, a width and precision of up to seven digits each and a two-letter length, it fits
    // well within 64 bytes. V must be the type that lengthText and conv announce.
    char conversion[64];
    int at = std::snprintf(conversion, sizeof conversion, "%%%s", d.flags.c_str());
    if (d.width >= 0)
        at += std::snprintf(conversion + at, sizeof conversion - at, "%ld", d.width);
    if (d.precision >= 0)
        at += std::snprintf(conversion + at, sizeof conversion - at, ".%ld", d.precision);
    std::snprintf(conversion + at, sizeof conversion - at, "%s%c", lengthText, conv);

    char local[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::snprintf(local, sizeof local, conversion, value);
    if (n < 0)
        return false;
    // n leaves out the terminator, so an output of exactly 512 characters has been cut short in
    // local and takes the longer way below.
    if (static_cast<size_t>(n) < sizeof local) {
        for (int i = 0; i < n; ++i)
            sink.Put(static_cast<unsigned char>(local[i]));
        return true;
    }
    // An output this long cannot end up in a string, so it is counted and no memory is spent on
    // it.
    if (static_cast<size_t>(n) > kScanCap) {
        sink.Skip(static_cast<size_t>(n)); // too long for any string
        return true;
    }
    std::string big(static_cast<size_t>(n) + 1, '\0');
    // The value is a plain parameter, not a va_list, so it can be formatted a second time.
    std::snprintf(big.data(), big.size(), conversion, value);
#pragma GCC diagnostic pop
    for (int i = 0; i < n; ++i)
        sink.Put(static_cast<unsigned char>(big[i]));
    return true;
}

// LongDouble and Wide have no text here, like None: integers with those modifiers are read as int,
// and FormatConversion itself passes the "L" for long double.
const char* LengthText(LengthMod m)
{
    switch (m) {
    case LengthMod::Char:
        return "hh";
    case LengthMod::Short:
        return "h";
    case LengthMod::Long:
        return "l";
    case LengthMod::LongLong:
        return "ll";
    case LengthMod::IntMax:
        return "j";
    case LengthMod::Size:
        return "z";
    case LengthMod::PtrDiff:
        return "t";
    default:
        return "";
    }
}

// The type taken from args has to match the length text, or this value and those after it are
// misread. char and short arguments arrive promoted to int, so "hh" and "h" use the default case.
// args is a reference so that the next directive goes on where this one stopped.
bool FormatSignedArg(WideSink& sink, const Directive& d, char conv, va_list& args)
{
    const char* lt = LengthText(d.length);
    switch (d.length) {
    case LengthMod::Long:
        return PutNumber(sink, d, lt, conv, va_arg(args, long));
    case LengthMod::LongLong:
        return PutNumber(sink, d, lt, conv, va_arg(args, long long));
    case LengthMod::IntMax:
        return PutNumber(sink, d, lt, conv, va_arg(args, intmax_t));
    case LengthMod::Size:
        return PutNumber(sink, d, lt, conv, va_arg(args, ptrdiff_t));
    case LengthMod::PtrDiff:
        return PutNumber(sink, d, lt, conv, va_arg(args, ptrdiff_t));
    default:
        return PutNumber(sink, d, lt, conv, va_arg(args, int));
    }
}

bool FormatUnsignedArg(WideSink& sink, const Directive& d, char conv, va_list& args)
{
    const char* lt = LengthText(d.length);
    switch (d.length) {
    case LengthMod::Long:
        return PutNumber(sink, d, lt, conv, va_arg(args, unsigned long));
    case LengthMod::LongLong:
        return PutNumber(sink, d, lt, conv, va_arg(args, unsigned long long));
    case LengthMod::IntMax:
        return PutNumber(sink, d, lt, conv, va_arg(args, uintmax_t));
    case LengthMod::Size:
        return PutNumber(sink, d, lt, conv, va_arg(args, size_t));
    // size_t serves as the unsigned counterpart of ptrdiff_t here, just as the signed version
    // reads "z" as ptrdiff_t.
    case LengthMod::PtrDiff:
        return PutNumber(sink, d, lt, conv, va_arg(args, size_t));
    default:
        return PutNumber(sink, d, lt, conv, va_arg(args, unsigned int));
    }
}

// The flags of a directive ("-+ #0", each kept once, in their first order).
void ReadFlags(const char16_t*& f, Directive& d)
{
    for (;; ++f) {
        char16_t c = *f;
        if (c == u'-' || c == u'+' || c == u' ' || c == u'#' || c == u'0') {
            if (c == u'-')
                d.left = true;
            // Keeping each flag once limits the flags to five characters however many the format
            // repeats, which PutNumber's fixed buffer relies on.
            if (d.flags.find(static_cast<char>(c)) == std::string::npos)
                d.flags.push_back(static_cast<char>(c));
        } else {
            break;
        }
    }
}

// The field width: digits, or "*" taking an int argument (a negative one
// means left-justified, as in the C library). At most kMaxFieldWidth.
void ReadWidth(const char16_t*& f, va_list& args, Directive& d)
{
    if (*f == u'*') {
        // The order of reading matters: the width's int comes before the precision's, and both
        // come before the value.
        int w = va_arg(args, int);
        ++f;
        if (w < 0) {
            d.left = true;
            if (d.flags.find('-') == std::string::npos)
                d.flags.push_back('-');
            // INT32_MIN has no positive counterpart in an int, so negating it would overflow. The
            // clamp below cuts the result to kMaxFieldWidth anyway.
            w = (w == INT32_MIN) ? INT32_MAX : -w;
        }
        d.width = w;
    } else {
        while (*f >= u'0' && *f <= u'9') {
            // -1 marks "no digits yet" and counts as 0 here, so "12" goes from -1 to 1 to 12.
            d.width = (d.width < 0 ? 0 : d.width) * 10 + (*f - u'0');
            if (d.width > kMaxFieldWidth)
                d.width = kMaxFieldWidth;
            ++f;
        }
    }
    if (d.width > kMaxFieldWidth)
        d.width = kMaxFieldWidth;
}

// The precision after a '.': digits or "*" (a negative argument means
// none). At most kMaxFieldWidth.
void ReadPrecision(const char16_t*& f, va_list& args, Directive& d)
{
    if (*f != u'.')
        return;
    ++f;
    // A '.' with nothing after it means precision 0, so "%.s" prints no characters.
    d.precision = 0;
    if (*f == u'*') {
        int p = va_arg(args, int);
        ++f;
        d.precision = p < 0 ? -1 : p;
    } else {
        while (*f >= u'0' && *f <= u'9') {
            d.precision = d.precision * 10 + (*f - u'0');
            if (d.precision > kMaxFieldWidth)
                d.precision = kMaxFieldWidth;
            ++f;
        }
    }
    if (d.precision > kMaxFieldWidth)
        d.precision = kMaxFieldWidth;
}

// The length modifier, the C library's and the Windows-style ones.
void ReadLength(const char16_t*& f, Directive& d)
{
    switch (*f) {
    case u'h':
        ++f;
        d.length = LengthMod::Short;
        if (*f == u'h') {
            ++f;
            d.length = LengthMod::Char;
        }
        break;
    case u'l':
        ++f;
        d.length = LengthMod::Long;
        if (*f == u'l') {
            ++f;
            d.length = LengthMod::LongLong;
        }
        break;
    case u'q':
        ++f;
        d.length = LengthMod::LongLong;
        break;
    case u'L':
        ++f;
        d.length = LengthMod::LongDouble;
        break;
    case u'j':
        ++f;
        d.length = LengthMod::IntMax;
        break;
    case u'z':
        ++f;
        d.length = LengthMod::Size;
        break;
    case u't':
        ++f;
        d.length = LengthMod::PtrDiff;
        break;
    case u'w':
        ++f;
        d.length = LengthMod::Wide;
        break;
    // f[2] is looked at only when f[1] matched, so a format that ends right after the 'I' is not
    // read past its terminator. I32 leaves the length at None, which means a plain int.
    case u'I':
        // Windows-style sizes: I64, I32, or I alone for pointer size.
        if (f[1] == u'6' && f[2] == u'4') {
            f += 3;
            d.length = LengthMod::LongLong;
        } else if (f[1] == u'3' && f[2] == u'2') {
            f += 3;
        } else {
            ++f;
            d.length = LengthMod::Size;
        }
        break;
    default:
        break;
    }
}

// Whether a "%c"/"%C" or "%s"/"%S" argument is 8-bit: the upper-case
// conversion is unless "l" or "w" says otherwise, the lower-case one only
// with "h".
bool NarrowArgument(char16_t conv, const Directive& d)
{
    // Only a single "h" makes "%s" 8-bit; "%hhs" is stored as Char and still takes UTF-16.
    return (conv == u'C' || conv == u'S') ? (d.length != LengthMod::Long && d.length != LengthMod::Wide)
                                          : (d.length == LengthMod::Short);
}

// Formats the argument of one conversion; the directive's text runs from
// start to end (both in the format). False on a formatting error.
bool FormatConversion(WideSink& sink, const Directive& d, char16_t conv, const char16_t* start, const char16_t* end,
                      va_list& args)
{
    switch (conv) {
    case u'd':
    case u'i':
        return FormatSignedArg(sink, d, static_cast<char>(conv), args);
    case u'u':
    case u'o':
    case u'x':
    case u'X':
        return FormatUnsignedArg(sink, d, static_cast<char>(conv), args);
    case u'e':
    case u'E':
    case u'f':
    case u'F':
    case u'g':
    case u'G':
    case u'a':
    case u'A':
        // A float argument arrives promoted to double, so double is right for every length except
        // "L".
        if (d.length == LengthMod::LongDouble)
            return PutNumber(sink, d, "L", static_cast<char>(conv), va_arg(args, long double));
        return PutNumber(sink, d, "", static_cast<char>(conv), va_arg(args, double));
    case u'p': {
        // The C library defines no precision for "%p", so it is dropped from a copy of the
        // directive; flags and width stay.
        Directive pd = d;
        pd.precision = -1;
        return PutNumber(sink, pd, "", 'p', va_arg(args, void*));
    }
    case u'c':
    case u'C': {
        // Characters arrive promoted to int. An 8-bit one is cut to its low byte first, so a
        // negative char such as -23 gives unit 233.
        int v = va_arg(args, int);
        PutChar(sink, d,
                NarrowArgument(conv, d) ? static_cast<char16_t>(static_cast<unsigned char>(v))
                                        : static_cast<char16_t>(v));
        return true;
    }
    case u's':
    case u'S':
        if (NarrowArgument(conv, d))
            PutText(sink, d, va_arg(args, const char*));
        else
            PutText(sink, d, va_arg(args, const char16_t*));
        return true;
    case u'n':
        (void)va_arg(args, void*); // never written through
        return true;
    // The value argument is left unread, because its type is not known; ints for a "*" have been
    // taken already.
    default:
        // Unknown conversion: copied as it stands.
        for (const char16_t* p = start; p < end; ++p)
            sink.Put(*p);
        return true;
    }
}

// printf-style formatting into UTF-16. Numeric conversions are handed to the
// C library one directive at a time; strings and characters are copied unit
// by unit. "%s" and "%c" take UTF-16 arguments, "%S", "%C", "%hs" and "%hc"
// 8-bit ones ("%ls" / "%lc" UTF-16 again). "%n" consumes its pointer and
// writes nothing. Returns false on a formatting error.
bool FormatWideInto(WideSink& sink, const char16_t* f, va_list& args)
{
    while (*f != 0) {
        if (*f != u'%') {
            sink.Put(*f++);
            continue;
        }
        const char16_t* start = f++;
        // Only two '%' side by side end here. "%5%" goes through the parser, reaches the unknown
        // conversion and is copied as "%5%".
        if (*f == u'%') {
            sink.Put(u'%');
            ++f;
            continue;
        }
        Directive d;
        // These four run in the order in which a directive is written, each leaving f on the first
        // unit it does not know. ReadWidth and ReadPrecision may take arguments, so they must also
        // run before the value is read.
        ReadFlags(f, d);
        ReadWidth(f, args, d);
        ReadPrecision(f, args, d);
        ReadLength(f, d);
        char16_t conv = *f;
        if (conv == 0)
            break; // incomplete directive at the end: dropped
        ++f;
        if (!FormatConversion(sink, d, conv, start, f, args))
            return false;
    }
    return true;
}

} // namespace

// ---- construction -----------------------------------------------------------

CTQString::CTQString()
{
    SetShared(TQSTR_WIDE);
}

CTQString::CTQString(TQStrWidth width)
{
    // A width that is neither of the two gives a UTF-16 string.
    SetShared(ValidWidth(width) ? width : TQSTR_WIDE);
}

CTQString::CTQString(const char* text)
{
    // AppendRaw builds on the current width, buffer and size, so the empty state has to be set
    // first. If it refuses the text, the string stays empty.
    SetShared(TQSTR_ANSI);
    if (text != nullptr)
        AppendRaw(text, TQSTR_ANSI, BoundedLength(text, kScanCap));
}

CTQString::CTQString(const char16_t* text)
{
    SetShared(TQSTR_WIDE);
    if (text != nullptr)
        AppendRaw(text, TQSTR_WIDE, BoundedLength(text, kScanCap));
}

CTQString::CTQString(const char* a, const char* b)
{
    // A null part is reported and counts as empty. The total is tested before anything is
    // appended, so a pair that is too long leaves the string empty instead of holding only the
    // first part. "ab" and "cde" need 6 bytes here and 12 in the UTF-16 constructor.
    SetShared(TQSTR_ANSI);
    if (a == nullptr)
        ReportAssert(kSource, 151, 1);
    if (b == nullptr)
        ReportAssert(kSource, 152, 1);
    size_t la = a ? BoundedLength(a, kScanCap) : 0;
    size_t lb = b ? BoundedLength(b, kScanCap) : 0;
    if (la + lb + 1 > static_cast<size_t>(kTQStringMaxBytes))
        return;
    AppendRaw(a ? a : "", TQSTR_ANSI, la);
    AppendRaw(b ? b : "", TQSTR_ANSI, lb);
}

CTQString::CTQString(const char16_t* a, const char16_t* b)
{
    SetShared(TQSTR_WIDE);
    if (a == nullptr)
        ReportAssert(kSource, 174, 1);
    if (b == nullptr)
        ReportAssert(kSource, 175, 1);
    size_t la = a ? BoundedLength(a, kScanCap) : 0;
    size_t lb = b ? BoundedLength(b, kScanCap) : 0;
    if ((la + lb + 1) * 2 > static_cast<size_t>(kTQStringMaxBytes))
        return;
    AppendRaw(a ? a : u"", TQSTR_WIDE, la);
    AppendRaw(b ? b : u"", TQSTR_WIDE, lb);
}

CTQString::CTQString(int value)
{
    SetShared(TQSTR_WIDE);
    Format("%d", value);
}

CTQString::CTQString(const CTQString& other)
{
    // Assign empties the string first and so needs a valid state to release. The text is copied
    // into a buffer of its own.
    SetShared(other.m_width);
    Assign(other);
}

CTQString::CTQString(CTQString&& other) noexcept : m_width(other.m_width), m_data(other.m_data), m_size(other.m_size)
{
    // The buffer now belongs to this string. The source goes back to the shared terminator, so it
    // does not free the buffer and remains a usable empty string of the same width.
    other.SetShared(other.m_width);
}

CTQString& CTQString::operator=(const CTQString& other)
{
    Assign(other);
    return *this;
}

CTQString& CTQString::operator=(CTQString&& other) noexcept
{
    // Without this test, moving a string onto itself would free the buffer it is about to take
    // over.
    if (this != &other) {
        FreeBuffer();
        m_width = other.m_width;
        m_data = other.m_data;
        m_size = other.m_size;
        other.SetShared(other.m_width);
    }
    return *this;
}

CTQString::~CTQString()
{
    if (!IsShared() && m_size <= 0)
        ReportAssert(kSource, 239, 1);
    FreeBuffer();
}

// ---- storage ------------------------------------------------------------------

void CTQString::SetShared(int width)
{
    // Does not free anything: the old buffer must have been released or handed over before, or it
    // leaks. The size of one unit makes GetLength return 0.
    m_width = width;
    if (width == TQSTR_ANSI) {
        m_data = const_cast<char*>(kSharedAnsi);
        m_size = 1;
    } else {
        m_data = const_cast<char16_t*>(kSharedWide);
        m_size = 2;
    }
}

bool CTQString::IsShared() const
{
    return m_data == kSharedAnsi || m_data == kSharedWide;
}

// Leaves m_data null while m_size and m_width keep their old values, so each caller that goes on
// using the string sets a new buffer or calls SetShared straight after.
void CTQString::FreeBuffer()
{
    if (!IsShared())
        std::free(m_data);
    m_data = nullptr;
}

// Replaces the text with a zeroed buffer; bytes includes the terminator. Requests refused by the
// tests leave the old text as it was, whereas a failed allocation leaves an empty string of the
// requested width.
int CTQString::Alloc(int width, int bytes)
{
    if (!ValidWidth(width)) {
        ReportAssert(kSource, 742, 1);
        return 0;
    }
    if (bytes < UnitBytes(width) || (width == TQSTR_WIDE && (bytes & 1) != 0)) {
        ReportAssert(kSource, 743, 1);
        return 0;
    }
    if (bytes > kTQStringMaxBytes)
        return 0;
    void* p = NewBuffer(static_cast<size_t>(bytes));
    FreeBuffer();
    if (p == nullptr) {
        SetShared(width);
        return 0;
    }
    m_width = width;
    m_data = p;
    m_size = bytes;
    return 1;
}

// Drops the text but keeps the width, so a string goes on as 8-bit or UTF-16 after being emptied.
void CTQString::Empty()
{
    if (!IsShared() && m_size == 0)
        ReportAssert(kSource, 543, 1);
    FreeBuffer();
    SetShared(m_width);
}

int CTQString::SetData(int width, int bytes, const void* source)
{
    // The old buffer is released before source is read, so source must not point into this string.
    Empty();
    if (!ValidWidth(width)) {
        ReportAssert(kSource, 822, 1);
        return 0;
    }
    // From here on each failure leaves an empty string that already has the new width.
    SetShared(width);
    if (bytes == 0)
        ReportAssert(kSource, 823, 1);
    if (bytes <= 0 || bytes > kTQStringMaxBytes)
        return 0;
    int unit = UnitBytes(width);
    // A lone terminator needs no heap buffer; the shared one set above will do, and source is not
    // looked at.
    if (bytes == unit)
        return 1;
    if (source == nullptr)
        return 0;
    if (width == TQSTR_WIDE && (bytes & 1) != 0) {
        ReportAssert(kSource, 823, 1);
        return 0;
    }
    if (!Alloc(width, bytes))
        return 0;
    std::memcpy(m_data, source, static_cast<size_t>(bytes));
    // The last unit is overwritten, so source need not be terminated. With 6 bytes of UTF-16 that
    // is index 2, and two characters remain.
    PutUnit(m_data, width, static_cast<size_t>(bytes / unit - 1), 0);
    return 1;
}

// Adds count characters of either width to the text and keeps the string's own width. Either
// everything is appended or, with result 0, the string is left unchanged: units above 255 do not
// go into an 8-bit string, and the limit and the allocation are settled before the old buffer is
// given up.
int CTQString::AppendRaw(const void* text, int textWidth, size_t count)
{
    if (count == 0)
        return 1;
    if (m_width == TQSTR_ANSI && textWidth == TQSTR_WIDE && !AllNarrowable(static_cast<const char16_t*>(text), count))
        return 0;
    int unit = UnitBytes(m_width);
    size_t oldChars = m_size > 0 ? static_cast<size_t>(m_size / unit - 1) : 0;
    // "abc" in UTF-16 takes 8 bytes; with 2 more characters it needs (3 + 2 + 1) * 2 = 12.
    size_t newBytes = (oldChars + count + 1) * unit;
    if (newBytes > static_cast<size_t>(kTQStringMaxBytes))
        return 0;
    void* p = NewBuffer(newBytes);
    if (p == nullptr)
        return 0;
    std::memcpy(p, m_data, oldChars * unit);
    if (textWidth == m_width) {
        std::memcpy(static_cast<char*>(p) + oldChars * unit, text, count * unit);
    } else {
        for (size_t i = 0; i < count; ++i)
            PutUnit(p, m_width, oldChars + i, UnitAt(text, textWidth, i));
    }
    // Freed only after the copying, so text may point into this string's own buffer, as when a
    // string is appended to itself.
    FreeBuffer();
    m_data = p;
    m_size = static_cast<int>(newBytes);
    return 1;
}

// ---- width ----------------------------------------------------------------------

int CTQString::MakeWide()
{
    if (m_width == TQSTR_WIDE)
        return 1;
    size_t chars = m_size > 0 ? static_cast<size_t>(m_size - 1) : 0;
    if (chars == 0) {
        FreeBuffer();
        SetShared(TQSTR_WIDE);
        return 1;
    }
    size_t bytes = (chars + 1) * 2;
    // An 8-bit text longer than about half the limit cannot be widened. It stays 8-bit and intact,
    // and callers that ignore the result must cope with both widths.
    if (bytes > static_cast<size_t>(kTQStringMaxBytes))
        return 0;
    auto* p = static_cast<char16_t*>(NewBuffer(bytes));
    if (p == nullptr)
        return 0;
    const auto* src = static_cast<const unsigned char*>(m_data);
    for (size_t i = 0; i < chars; ++i)
        p[i] = src[i];
    FreeBuffer();
    m_data = p;
    m_size = static_cast<int>(bytes);
    m_width = TQSTR_WIDE;
    return 1;
}

int CTQString::MakeAnsi()
{
    if (m_width == TQSTR_ANSI)
        return 1;
    size_t chars = m_size >= 2 ? static_cast<size_t>(m_size / 2 - 1) : 0;
    const auto* src = static_cast<const char16_t*>(m_data);
    // All units are tested before anything changes, so the conversion never loses a character: it
    // succeeds as a whole or leaves the UTF-16 text alone.
    if (!AllNarrowable(src, chars))
        return 0;
    if (chars == 0) {
        FreeBuffer();
        SetShared(TQSTR_ANSI);
        return 1;
    }
    auto* p = static_cast<unsigned char*>(NewBuffer(chars + 1));
    if (p == nullptr)
        return 0;
    for (size_t i = 0; i < chars; ++i)
        p[i] = static_cast<unsigned char>(src[i]);
    FreeBuffer();
    m_data = p;
    m_size = static_cast<int>(chars + 1);
    m_width = TQSTR_ANSI;
    return 1;
}

int CTQString::SetWidth(int width)
{
    // Covers the usual case without touching the buffer. An unknown width is reported below and
    // the text stays as it is.
    if (width == m_width)
        return 1;
    if (width == TQSTR_ANSI)
        return MakeAnsi();
    if (width == TQSTR_WIDE)
        return MakeWide();
    ReportAssert(kSource, 303, 1);
    return 0;
}

// ---- reading --------------------------------------------------------------------

int CTQString::GetLength() const
{
    if (m_data == nullptr) {
        ReportAssert(kSource, 838, 1);
        return 0;
    }
    if (m_size <= 0) {
        ReportAssert(kSource, 839, 1);
        return 0;
    }
    // The length comes from the stored size, not from a scan, so zero characters inside the text
    // count. 8 bytes are 7 characters in an 8-bit string and 3 in a UTF-16 one.
    return m_width == TQSTR_ANSI ? m_size - 1 : m_size / 2 - 1;
}

bool CTQString::IsEmpty() const
{
    return m_width == TQSTR_ANSI ? m_size <= 1 : m_size <= 2;
}

// Converts the string itself, so a later GetWide has to convert it back. The pointer is into the
// string's buffer and holds only until the next change. A text with units above 255 gives an empty
// result here while the string keeps it.
const char* CTQString::GetAnsi()
{
    if (!MakeAnsi())
        return kSharedAnsi;
    return static_cast<const char*>(m_data);
}

const char16_t* CTQString::GetWide()
{
    if (!MakeWide())
        return kSharedWide;
    return static_cast<const char16_t*>(m_data);
}

// ---- assignment and appending ---------------------------------------------------

void CTQString::Assign(const CTQString& other)
{
    // Emptying the target would otherwise destroy the source as well.
    if (this == &other)
        return;
    Empty();
    SetData(other.m_width, other.m_size, other.m_data);
}

// The string's width is kept, so a UTF-16 string takes the bytes widened. Null empties the string
// without a report, unlike in AssignWide.
void CTQString::AssignAnsi(const char* text)
{
    Empty();
    if (text == nullptr)
        return;
    AppendRaw(text, TQSTR_ANSI, BoundedLength(text, kScanCap));
}

// Also keeps the width: an 8-bit string takes the text only when all its units are at most 255,
// and is left empty otherwise.
void CTQString::AssignWide(const char16_t* text)
{
    Empty();
    if (text == nullptr) {
        ReportAssert(kSource, 471, 1);
        return;
    }
    AppendRaw(text, TQSTR_WIDE, BoundedLength(text, kScanCap));
}

void CTQString::AppendAnsi(const char* text)
{
    if (text == nullptr) {
        ReportAssert(kSource, 736, 1);
        return;
    }
    // A UTF-16 text that cannot be made 8-bit takes the bytes widened.
    MakeAnsi();
    AppendRaw(text, TQSTR_ANSI, BoundedLength(text, kScanCap));
}

void CTQString::AppendWide(const char16_t* text)
{
    if (text == nullptr) {
        ReportAssert(kSource, 782, 1);
        return;
    }
    MakeWide();
    AppendRaw(text, TQSTR_WIDE, BoundedLength(text, kScanCap));
}

CTQString CTQString::Concat(const CTQString& other)
{
    // This string is converted to the other's width, which changes the left operand itself. If a
    // unit above 255 rules that out, the result is UTF-16 and AppendRaw widens the 8-bit side.
    int width = SetWidth(other.m_width) ? other.m_width : TQSTR_WIDE;
    CTQString result(static_cast<TQStrWidth>(width));
    size_t total = static_cast<size_t>(GetLength()) + static_cast<size_t>(other.GetLength());
    // Tested for both parts together, so a result that is too long is empty and does not hold just
    // the left part.
    if ((total + 1) * UnitBytes(width) > static_cast<size_t>(kTQStringMaxBytes))
        return result;
    result.AppendRaw(m_data, m_width, static_cast<size_t>(GetLength()));
    result.AppendRaw(other.m_data, other.m_width, static_cast<size_t>(other.GetLength()));
    return result;
}

// ---- direct buffers -------------------------------------------------------------

char* CTQString::GetBuffer(int n)
{
    if (n < 0) {
        ReportAssert(kSource, 852, 1);
        return nullptr;
    }
    int unit = UnitBytes(m_width);
    int64_t need = (static_cast<int64_t>(n) + 1) * unit;
    // The shared terminator is never handed out, even for n = 0, because the caller is going to
    // write.
    if (!IsShared() && m_size >= need)
        return static_cast<char*>(m_data);
    if (need > kTQStringMaxBytes)
        return nullptr;
    void* p = NewBuffer(static_cast<size_t>(need));
    if (p == nullptr)
        return nullptr;
    if (!IsShared() && m_size > 0)
        std::memcpy(p, m_data, static_cast<size_t>(m_size));
    FreeBuffer();
    m_data = p;
    m_size = static_cast<int>(need);
    return static_cast<char*>(p);
}

char* CTQString::GetBufferAnsi(int n)
{
    if (!MakeAnsi())
        return nullptr;
    return GetBuffer(n);
}

char16_t* CTQString::GetBufferWide(int n)
{
    if (!MakeWide())
        return nullptr;
    return reinterpret_cast<char16_t*>(GetBuffer(n));
}

// Ends a GetBuffer: n is the number of characters written, and -1 has them counted up to the first
// zero.
void CTQString::ReleaseBuffer(int n)
{
    if (n < -1) {
        ReportAssert(kSource, 935, 1);
        n = -1;
    }
    if (IsShared()) {
        if (n > 0)
            ReportAssert(kSource, m_width == TQSTR_ANSI ? 954 : 964, 1);
        return;
    }
    int unit = UnitBytes(m_width);
    int capacity = m_size / unit; // characters, terminator included
    if (n == -1) {
        n = 0;
        // The scan stops one short of the capacity, which leaves room for the terminator even when
        // the caller filled the buffer.
        while (n < capacity - 1 && UnitAt(m_data, m_width, static_cast<size_t>(n)) != 0)
            ++n;
    } else if (n >= capacity) {
        ReportAssert(kSource, m_width == TQSTR_ANSI ? 954 : 964, 1);
        // A UTF-16 buffer of 8 bytes has capacity 4, so n = 4 or more is cut to 3.
        n = capacity - 1;
    }
    if (n <= 0) {
        Empty();
        return;
    }
    PutUnit(m_data, m_width, static_cast<size_t>(n), 0);
    // The size shrinks to the text while the buffer stays. The next GetBuffer compares with this
    // smaller size and may allocate again.
    m_size = (n + 1) * unit;
}

// ---- formatting -----------------------------------------------------------------

namespace {

// The buffer a formatted text of `chars` characters is produced in: the local
// buffer, or the first step of 512, 768, ... characters that holds it.
int64_t FormatBufferChars(int64_t chars)
{
    if (chars <= kFormatLocalChars)
        return kFormatLocalChars;
    if (chars <= kFormatFirstChars)
        return kFormatFirstChars;
    // Rounded up to whole steps: 513 characters give one step and 768, 768 still give 768, and 769
    // give two steps and 1024.
    int64_t steps = (chars - kFormatFirstChars + kFormatStepChars - 1) / kFormatStepChars;
    return kFormatFirstChars + steps * kFormatStepChars;
}

} // namespace

int CTQString::FormatAnsiV(const char* format, va_list args)
{
    va_list second;
    // The first vsnprintf uses up args, so the copy for a second run has to be taken before it.
    va_copy(second, args);
    char local[kFormatLocalChars + 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(local, sizeof local, format, args);
    int result = 0;
    if (n >= 0 && n <= kFormatLocalChars) {
        SetData(TQSTR_ANSI, n + 1, local);
        result = n;
    } else if (n > kFormatLocalChars) {
        // Produced in one of the larger buffers; the limit applies to that
        // buffer, the string keeps just the produced text.
        int64_t chars = FormatBufferChars(n);
        if (chars + 1 <= kTQStringMaxBytes && Alloc(TQSTR_ANSI, n + 1)) {
            // Writes straight into the string's buffer, which Alloc made exactly n + 1 bytes long.
            // A second run that gives another length is not trusted and the string is emptied.
            int m = std::vsnprintf(static_cast<char*>(m_data), static_cast<size_t>(n) + 1, format, second);
            if (m == n)
                result = n;
            else
                Empty();
        }
    }
#pragma GCC diagnostic pop
    va_end(second);
    return result;
}

int CTQString::FormatWideV(const char16_t* format, va_list args)
{
    va_list copy;
    // On some platforms va_list is an array type and a parameter of it is really a pointer, which
    // cannot bind to the va_list& that FormatWideInto takes. A local copy can.
    va_copy(copy, args);
    // An output that passes the limit test below has fewer units than this cap, so the sink then
    // holds all of it and the copy by Total() stays inside Text().
    WideSink sink(static_cast<size_t>(kTQStringMaxBytes / 2 + 1));
    bool ok = FormatWideInto(sink, format, copy);
    va_end(copy);
    if (!ok)
        return 0;
    int64_t n = static_cast<int64_t>(sink.Total());
    int64_t chars = FormatBufferChars(n);
    if ((chars + 1) * 2 > kTQStringMaxBytes)
        return 0;
    if (n == 0)
        return 0; // nothing produced: the string stays empty
    if (!Alloc(TQSTR_WIDE, static_cast<int>((n + 1) * 2)))
        return 0; // zeroed, so the text is terminated
    std::memcpy(m_data, sink.Text().data(), static_cast<size_t>(n) * 2);
    return static_cast<int>(n);
}

int CTQString::Format(const char* format, ...)
{
    // The old text is released before the arguments are read, so none of them may point into this
    // string.
    Empty();
    if (format == nullptr) {
        ReportAssert(kSource, 1059, 1);
        return 0;
    }
    va_list args;
    va_start(args, format);
    int n;
    // The width decides what "%s" means: const char* for an 8-bit string, const char16_t* for a
    // UTF-16 one. Callers have to know the string's width when they pass text.
    if (m_width == TQSTR_ANSI) {
        n = FormatAnsiV(format, args);
    } else {
        // The format is widened byte for byte; "%s" then takes UTF-16.
        std::u16string wide;
        for (const char* p = format; *p; ++p)
            wide.push_back(static_cast<unsigned char>(*p));
        n = FormatWideV(wide.c_str(), args);
    }
    va_end(args);
    return n;
}

int CTQString::FormatWide(const char16_t* format, ...)
{
    // Widening comes first because Empty keeps the width; when it succeeds, the emptied string is
    // already UTF-16.
    MakeWide();
    Empty();
    if (format == nullptr) {
        ReportAssert(kSource, 1207, 1);
        return 0;
    }
    if (m_width != TQSTR_WIDE) {
        // Too long to widen: emptied, so it can be made UTF-16 now.
        SetShared(TQSTR_WIDE);
    }
    va_list args;
    va_start(args, format);
    int n = FormatWideV(format, args);
    va_end(args);
    return n;
}

// ---- comparison -----------------------------------------------------------------

int CTQString::Compare(const CTQString& other) const
{
    return CompareUnits(m_data, m_width, static_cast<size_t>(GetLength()), other.m_data, other.m_width,
                        static_cast<size_t>(other.GetLength()), false);
}

int CTQString::Compare(const char* text) const
{
    if (text == nullptr) {
        ReportAssert(kSource, 2703, 1);
        text = "";
    }
    size_t len = static_cast<size_t>(GetLength());
    // A unit above 255 has no counterpart in 8-bit text, so the two cannot be equal. -1 says only
    // that they differ, not which sorts first.
    if (m_width == TQSTR_WIDE && !AllNarrowable(static_cast<const char16_t*>(m_data), len))
        return -1;
    return CompareUnits(m_data, m_width, len, text, TQSTR_ANSI, BoundedLength(text, kScanCap), false);
}

int CTQString::CompareNoCase(const CTQString& other) const
{
    return CompareUnits(m_data, m_width, static_cast<size_t>(GetLength()), other.m_data, other.m_width,
                        static_cast<size_t>(other.GetLength()), true);
}

int CTQString::CompareNoCase(const char* text)
{
    if (text == nullptr) {
        ReportAssert(kSource, 2777, 1);
        text = "";
    }
    // Unlike the other comparisons this one may turn the string itself into 8-bit. A text that
    // cannot be converted counts as different.
    if (!MakeAnsi())
        return -1;
    return CompareUnits(m_data, m_width, static_cast<size_t>(GetLength()), text, TQSTR_ANSI,
                        BoundedLength(text, kScanCap), true);
}

// ---- searching and cutting --------------------------------------------------------

int CTQString::Find(int ch, int start) const
{
    int len = GetLength();
    // Searching an empty string is an ordinary miss; only a start at or past the end of a text
    // with characters is reported.
    if (len <= 0)
        return -1;
    if (start < 0)
        start = 0;
    if (start >= len) {
        ReportAssert(kSource, m_width == TQSTR_ANSI ? 1277 : 1288, 1);
        return -1;
    }
    unsigned want = static_cast<unsigned>(NormaliseChar(ch));
    for (int i = start; i < len; ++i)
        if (UnitAt(m_data, m_width, static_cast<size_t>(i)) == want)
            return i;
    return -1;
}

int CTQString::ReverseFind(int ch)
{
    ch = NormaliseChar(ch);
    // A search for '/' treats both separators alike by rewriting the string: "dir\sub\f" becomes
    // "dir/sub/f" and the result is 7. Searches for other characters leave the text alone.
    if (ch == '/')
        Replace('\\', '/');
    unsigned want = static_cast<unsigned>(ch);
    for (int i = GetLength() - 1; i >= 0; --i)
        if (UnitAt(m_data, m_width, static_cast<size_t>(i)) == want)
            return i;
    return -1;
}

void CTQString::Replace(int from, int to)
{
    unsigned f = static_cast<unsigned>(NormaliseChar(from));
    unsigned t = static_cast<unsigned>(NormaliseChar(to));
    // A UTF-16 text that cannot be made 8-bit has its units replaced.
    MakeAnsi();
    // The shared terminator must not be written to, and looking for 0 makes no sense in a
    // terminated text.
    if (IsShared() || f == 0)
        return;
    // An 8-bit string cannot store such a character, so nothing is replaced, rather than a cut-off
    // byte being put in.
    if (m_width == TQSTR_ANSI && t > 255)
        return;
    int len = GetLength();
    for (int i = 0; i < len; ++i)
        if (UnitAt(m_data, m_width, static_cast<size_t>(i)) == f)
            PutUnit(m_data, m_width, static_cast<size_t>(i), t);
}

// Copies a range without checking it: start and count must lie within the text, which Left, Right
// and Mid see to. The result has this string's width, even when it is empty.
CTQString CTQString::Sub(int start, int count) const
{
    CTQString result(static_cast<TQStrWidth>(m_width));
    if (count > 0)
        result.AppendRaw(static_cast<const char*>(m_data) + static_cast<size_t>(start) * UnitBytes(m_width), m_width,
                         static_cast<size_t>(count));
    return result;
}

CTQString CTQString::Left(int n) const
{
    if (n < 0) {
        ReportAssert(kSource, 1420, 1);
        n = 0;
    }
    int len = GetLength();
    return Sub(0, n < len ? n : len);
}

CTQString CTQString::Right(int n) const
{
    if (n < 0) {
        ReportAssert(kSource, 1493, 1);
        n = 0;
    }
    int len = GetLength();
    if (n > len)
        n = len;
    // For "camera" and n = 3 this is Sub(3, 3), which gives "era".
    CTQString result = Sub(len - n, n);
    if (UnitAt(result.m_data, result.m_width, static_cast<size_t>(result.GetLength())) != 0)
        ReportAssert(kSource, result.m_width == TQSTR_ANSI ? 1510 : 1515, 1);
    return result;
}

CTQString CTQString::Mid(int start, int count) const
{
    if (start < 0)
        ReportAssert(kSource, 1452, 1);
    if (count < 0)
        ReportAssert(kSource, 1453, 1);
    int len = GetLength();
    // A default string is returned here, so the empty result is UTF-16 even when this string is
    // 8-bit.
    if (count <= 0 || start < 0 || start >= len)
        return CTQString();
    // Compared by subtraction because start + count could overflow an int. Length 6, start 4 and a
    // huge count give 2.
    if (count > len - start)
        count = len - start;
    return Sub(start, count);
}

void CTQString::TrimLeft(const char* set)
{
    if (set == nullptr)
        return;
    // A UTF-16 text that cannot be made 8-bit is trimmed unit by unit.
    MakeAnsi();
    int len = GetLength();
    int skip = 0;
    while (skip < len) {
        unsigned c = UnitAt(m_data, m_width, static_cast<size_t>(skip));
        // strchr would find the set's own terminator for 0, and it converts its argument to char,
        // so a unit above 255 could match by its low byte alone. Both are ruled out first.
        if (c == 0 || c > 255 || std::strchr(set, static_cast<int>(c)) == nullptr)
            break;
        ++skip;
    }
    if (skip == 0)
        return;
    if (skip == len) {
        Empty();
        return;
    }
    int unit = UnitBytes(m_width);
    // The ranges overlap, hence memmove, and the terminator moves along. An 8-bit "  ab" with skip
    // 2 moves 3 bytes, and m_size goes from 5 to 3.
    std::memmove(m_data, static_cast<char*>(m_data) + static_cast<size_t>(skip) * unit,
                 static_cast<size_t>(len - skip + 1) * unit);
    m_size -= skip * unit;
    if (m_size <= 0)
        ReportAssert(kSource, 1556, 1);
}

// Leaves the string UTF-16 even when nothing is trimmed, whereas TrimLeft leaves it 8-bit where it
// can.
void CTQString::TrimRight(const char16_t* set)
{
    if (set == nullptr)
        return;
    // An 8-bit text is made UTF-16 and then trimmed as well; one too long to
    // widen is trimmed byte by byte.
    MakeWide();
    size_t setLen = BoundedLength(set, kScanCap);
    int len = GetLength();
    int keep = len;
    while (keep > 0) {
        unsigned c = UnitAt(m_data, m_width, static_cast<size_t>(keep - 1));
        bool inSet = false;
        for (size_t i = 0; i < setLen && !inSet; ++i)
            inSet = set[i] == c;
        if (!inSet)
            break;
        --keep;
    }
    if (keep == len)
        return;
    if (keep == 0) {
        Empty();
        return;
    }
    // Cuts in place without a new buffer: "ab  " in UTF-16 gets its zero at index 2, and m_size
    // becomes 6.
    PutUnit(m_data, m_width, static_cast<size_t>(keep), 0);
    m_size = (keep + 1) * UnitBytes(m_width);
    if (m_size <= 0)
        ReportAssert(kSource, 1672, 1);
}
