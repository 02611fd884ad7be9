// CTQString: the owning text type of the whole program.
//
// A string holds its text either as 8-bit characters (width 1) or as UTF-16
// code units (width 0) and converts between the two in place on demand. A
// byte becomes the UTF-16 unit of the same value (0-255) and back; a UTF-16
// text holding a unit above 255 cannot be made 8-bit. No conversion goes
// through the C library's multibyte or wide functions: wchar_t is 4 bytes on
// this platform and the "C" locale refuses bytes above 127.
//
// The text is always terminated (one zero byte or one zero unit). Empty
// strings share one static buffer per width and allocate nothing. A buffer
// is never larger than kTQStringMaxBytes (20000) bytes, terminator included:
// at most 19999 8-bit or 9999 UTF-16 characters. Every copy allocates its
// own buffer; strings travel by value across most interfaces, and the limit
// bounds every copy.
//
// Bad arguments are reported through ReportAssert("tqstring", line, 1) and
// the operation continues with a neutral result; nothing throws.
//
// Threads: a string belongs to one thread at a time. The shared empty
// buffers are never written.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

// Largest buffer a string may hold, in bytes including the terminator.
constexpr int kTQStringMaxBytes = 20000;

// Width values. The width field holds exactly one of these.
enum TQStrWidth : int {
    TQSTR_WIDE = 0, // UTF-16 code units
    TQSTR_ANSI = 1, // 8-bit characters
};

class CTQString {
public:
    // Default: an empty UTF-16 string.
    CTQString();
    // An empty string of the given width.
    explicit CTQString(TQStrWidth width);
    // 8-bit / UTF-16 copies of a terminated text (null gives an empty
    // string of that width).
    CTQString(const char* text);
    CTQString(const char16_t* text);
    // Concatenations; a null text is reported, a result above the limit
    // gives an empty string.
    CTQString(const char* a, const char* b);
    CTQString(const char16_t* a, const char16_t* b);
    // UTF-16 decimal text of the value ("%d").
    explicit CTQString(int value);
    CTQString(const CTQString& other);
    CTQString(CTQString&& other) noexcept;
    CTQString& operator=(const CTQString& other);
    CTQString& operator=(CTQString&& other) noexcept;
    virtual ~CTQString();

    // ---- storage ----------------------------------------------------------
    // Replaces the buffer by a zeroed one of `bytes` bytes in `width`.
    // Refused (0, nothing changed) above the limit; a bad width or a size
    // smaller than the width's terminator is reported and refused. On
    // allocation failure the string becomes the shared empty buffer and the
    // result is 0.
    int Alloc(int width, int bytes);
    // Frees the buffer (unless shared); the width is kept.
    void Empty();
    // Empties, sets the width, then copies exactly `bytes` bytes of `source`
    // (which includes its terminator; the last unit is forced to zero
    // anyway). 0 for sizes that are not positive or above the limit, and for
    // a null source; the string stays empty then.
    int SetData(int width, int bytes, const void* source);

    // ---- width ------------------------------------------------------------
    // 1 on success (or when already of that width); 0 with the string
    // unchanged when it cannot be converted.
    int MakeWide();
    int MakeAnsi();
    int ToWide() { return MakeWide(); }
    // 1 -> MakeAnsi, 0 -> MakeWide; other values are reported (result 0).
    int SetWidth(int width);
    int GetWidth() const { return m_width; }

    // ---- reading ----------------------------------------------------------
    int GetLength() const;
    bool IsEmpty() const;
    // Bytes held, terminator included (8-bit: characters + 1; UTF-16:
    // 2 x characters + 2).
    int GetSize() const { return m_size; }
    // The text in its current width, without conversion.
    const void* GetRawData() const { return m_data; }
    // Converts in place and returns the text; a static empty text when the
    // conversion fails (the string then keeps its width).
    const char* GetAnsi();
    const char16_t* GetWide();

    // ---- assignment and appending ----------------------------------------
    void Assign(const CTQString& other);
    // Null leaves the string empty without a report.
    void AssignAnsi(const char* text);
    // Null is reported and leaves the string empty.
    void AssignWide(const char16_t* text);
    // Above the limit (or on allocation failure) the old text is kept.
    void AppendAnsi(const char* text);
    void AppendWide(const char16_t* text);
    // this + other as a new string of the other's width; this string is
    // converted in place to that width first. When this string cannot be
    // made 8-bit the result is UTF-16. Above the limit: an empty string.
    CTQString Concat(const CTQString& other);

    // ---- direct buffers ---------------------------------------------------
    // A writable buffer in the current width with room for at least n
    // characters plus the terminator; null when the limit refuses it (the
    // text is kept). Never the shared empty buffer.
    char* GetBuffer(int n);
    virtual char* GetBufferAnsi(int n);
    char16_t* GetBufferWide(int n);
    char16_t* GetWideBuffer(int n) { return GetBufferWide(n); }
    // Sets the length after direct writes: -1 runs to the first terminator,
    // 0 empties; longer than the buffer is reported and clipped.
    void ReleaseBuffer(int n = -1);
    void SetLength(int n) { ReleaseBuffer(n); }

    // ---- formatting -------------------------------------------------------
    // printf-style; the result is the number of characters produced, 0 on
    // failure (the string is then empty). In a UTF-16 string's format "%s"
    // takes a char16_t* argument ("%hs" and "%S" an 8-bit one, "%ls" a
    // UTF-16 one); "%c" takes a UTF-16 unit. "%n" writes nothing.
    int Format(const char* format, ...);
    int FormatWide(const char16_t* format, ...);

    // ---- comparison (strcmp-style results) --------------------------------
    // Character by character on the values; widths may differ.
    int Compare(const CTQString& other) const;
    // -1 when this UTF-16 string cannot be made 8-bit.
    int Compare(const char* text) const;
    // ASCII letters compare without case (folded to lower case).
    int CompareNoCase(const CTQString& other) const;
    // Converts this string to 8-bit in place first; -1 when it cannot be.
    int CompareNoCase(const char* text);

    // ---- searching and cutting (indexes in characters) --------------------
    // First `ch` at or after `start`; -1 when absent, when the string is
    // empty, or when start is at or beyond the length (reported).
    int Find(int ch, int start = 0) const;
    // Last `ch`, -1 when absent. For '/' every '\' is first turned into '/'
    // (which also makes the string 8-bit when it can be).
    int ReverseFind(int ch);
    // Makes the string 8-bit and replaces every `from` by `to`.
    void Replace(int from, int to);
    CTQString Left(int n) const;
    CTQString Right(int n) const;
    // Count 0 or a start outside the text gives an empty UTF-16 string.
    CTQString Mid(int start, int count) const;
    // Removes leading characters found in `set` (makes the string 8-bit).
    void TrimLeft(const char* set);
    // Removes trailing units found in `set` (makes the string UTF-16).
    void TrimRight(const char16_t* set);

private:
    void SetShared(int width);
    bool IsShared() const;
    void FreeBuffer();
    // Appends `count` characters of `text` (given in `textWidth`) in this
    // string's width; 0 with the old text kept when a unit cannot be made
    // 8-bit or the result passes the limit.
    int AppendRaw(const void* text, int textWidth, size_t count);
    CTQString Sub(int start, int count) const;
    int FormatAnsiV(const char* format, va_list args);
    int FormatWideV(const char16_t* format, va_list args);

    int m_width;  // TQSTR_ANSI or TQSTR_WIDE
    void* m_data; // terminated text
    int m_size;   // bytes held, terminator included
};
