// Small shared utilities: integer square root and distance, clamping and
// scaling to the int range, sums and products held at their limits,
// the executable's folder, and parsers for "a.b.c.d[:port]" and hexadecimal
// texts.
//
// The parsers work in 32 bits whatever the width of the C library's long:
// hexadecimal values saturate at 0xFFFFFFFF as a 32-bit strtoul does.
//
// Threads: no shared state.
#pragma once

#include <cstdint>
#include <limits>
#include <type_traits>

class CTQString;

// floor(sqrt(a)) for a >= 0; 0 for any negative a.
int ISqrt(int a);
// The same in 64 bits: squared distances in sixteenths of a pixel pass 2^31
// on images wider than about 2000 pixels.
int64_t ISqrt64(int64_t a);

// v held at the int limits. Coordinates and sizes arrive as full 32-bit
// values; sums and differences of them are taken in 64 bits and narrowed here.
inline int ClampInt64ToInt(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int>(v));
}

// a x b / c held at the int limits; 0 when c is 0. The product is taken in
// 128 bits: two differences of 32-bit values pass 64 bits.
inline int MulDivToInt(int64_t a, int64_t b, int64_t c)
{
    if (c == 0)
        return 0;
    const __int128 q = __int128(a) * b / c;
    return q > INT32_MAX ? INT32_MAX : (q < INT32_MIN ? INT32_MIN : static_cast<int>(q));
}

// a + b held at the limits of T. Every accumulation of sizes, areas, counts
// and byte totals that come from the wire (or from a file) goes through it:
// a few extreme values pass any width, a sum of areas of 32-bit sides
// passes 64 bits with three of them. A total held at its limit still
// compares as "more than any real one", which is all its users ask of it.
template <typename T>
constexpr T SaturatingAdd(T a, std::type_identity_t<T> b)
{
    static_assert(std::is_integral_v<T>);
    T sum;
    if (!__builtin_add_overflow(a, b, &sum))
        return sum;
    if constexpr (std::is_signed_v<T>) {
        if (b < 0)
            return std::numeric_limits<T>::min();
    }
    return std::numeric_limits<T>::max();
}

// a x b held at the limits of T: a total weighed against another (a share
// in thousandths, a cost factor) before the two are compared.
template <typename T>
constexpr T SaturatingMul(T a, std::type_identity_t<T> b)
{
    static_assert(std::is_integral_v<T>);
    T product;
    if (!__builtin_mul_overflow(a, b, &product))
        return product;
    if constexpr (std::is_signed_v<T>) {
        if ((a < 0) != (b < 0))
            return std::numeric_limits<T>::min();
    }
    return std::numeric_limits<T>::max();
}

// floor(sqrt(dx^2 + dy^2)), each side held to 2^31 - 1 first so that the
// squares stay in 64 bits (points seen through scaled surfs may lie at
// opposite ends of the int range).
int64_t PointDistance(int64_t dx, int64_t dy);

// Folder of the running executable, UTF-16, without a trailing separator.
CTQString GetModuleFolder();

// "a.b.c.d" or "a.b.c.d:port" (at most 63 characters are looked at; the port
// defaults to 80). address gets the first number in its lowest byte.
// 1 when exactly four numbers were read, each 0-255, the port is 0-65535
// and the address is not 0; else 0 and the outputs are untouched.
int ParseIPv4Port(const char* text, uint32_t* address, uint16_t* port);

// Value of the first length characters read as hexadecimal, stopping at the
// first character that is not a hex digit; 0 when length is above 24 (or
// negative). Values beyond 32 bits give 0xFFFFFFFF.
uint32_t ParseHex(const char* text, int length);
