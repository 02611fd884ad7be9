/*
 * Computes integer roots, distances, the program's folder and numbers read from text, in plain
 * functions that keep nothing between calls. ISqrt and PointDistance both end in ISqrt64, so
 * rounding down is decided there. ParseIPv4Port reads its port and its address numbers through
 * Decimal32, which saturates and leaves the range tests to its caller.
 */
#include "tq_core/util/tqutil.h"

#include "platform/os/file.h"
#include "platform/os/folders.h"
#include "tq_core/util/tqstring.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>

int64_t ISqrt64(int64_t a)
{
    if (a <= 0)
        return 0;
    // Bit-pair method: one result bit per pair of input bits, top down.
    uint64_t rest = static_cast<uint64_t>(a);
    uint64_t result = 0;
    uint64_t bit = uint64_t(1) << 62;
    // Skips to the largest power of four not above the input; rest is at least 1, so this ends at
    // bit 1 at the latest. For 10, bit 4 gives result 4 and rest 6, then bit 1 gives result 3 and
    // rest 1.
    while (bit > rest)
        bit >>= 2;
    for (; bit != 0; bit >>= 2) {
        if (rest >= result + bit) {
            rest -= result + bit;
            result = (result >> 1) + bit;
        } else {
            result >>= 1;
        }
    }
    return static_cast<int64_t>(result);
}

int ISqrt(int a)
{
    return static_cast<int>(ISqrt64(a));
}

int64_t PointDistance(int64_t dx, int64_t dy)
{
    // The lower bound is tested before the sign is turned, because INT64_MIN has no positive
    // counterpart in 64 bits.
    auto side = [](int64_t d) -> int64_t {
        return d < -INT32_MAX ? INT32_MAX : std::min<int64_t>(d < 0 ? -d : d, INT32_MAX);
    };
    const int64_t x = side(dx), y = side(dy);
    return ISqrt64(x * x + y * y);
}

CTQString GetModuleFolder()
{
    std::string path = platform::ExecutablePath();
    size_t slash = path.rfind('/');
    path = slash == std::string::npos ? std::string() : path.substr(0, slash);
    while (!path.empty() && path.back() == '/')
        path.pop_back();
    std::u16string wide = platform::NameFromNative(path);
    CTQString folder(wide.c_str());
    return folder;
}

namespace {

// The C library's decimal conversion (leading blanks, a sign, digits, stop at
// anything else) held to 32 bits: out-of-range values saturate.
long long Decimal32(const char* p)
{
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        // Held at every digit, so v * 10 cannot overflow however long the number is. The limit is
        // 2^31 so that -2147483648 survives; a positive value is cut to 2^31 - 1 below.
        if (v > 0x80000000LL)
            v = 0x80000000LL;
    }
    v = negative ? -v : v;
    if (v > 0x7FFFFFFFLL)
        v = 0x7FFFFFFFLL;
    return v;
}

} // namespace

int ParseIPv4Port(const char* text, uint32_t* address, uint16_t* port)
{
    if (text == nullptr)
        return 0;
    char copy[64];
    std::strncpy(copy, text, sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';

    long long portValue = 80;
    // Cutting the copy at the colon keeps the dot search out of the port: "1.2:3.4" yields two
    // numbers and fails.
    if (char* colon = std::strchr(copy, ':')) {
        portValue = Decimal32(colon + 1);
        *colon = '\0';
    }
    if (portValue < 0 || portValue > 65535)
        return 0;

    uint32_t ip = 0;
    int parts = 0;
    const char* p = copy;
    for (int k = 0; k < 4; ++k) {
        long long v = Decimal32(p);
        if (v < 0 || v > 255)
            return 0;
        ip |= static_cast<uint32_t>(v) << (8 * k);
        ++parts;
        if (k == 3)
            break;
        const char* dot = std::strchr(p, '.');
        if (dot == nullptr)
            break;
        p = dot + 1;
    }
    if (parts != 4 || ip == 0)
        return 0;
    if (address != nullptr)
        *address = ip;
    if (port != nullptr)
        *port = static_cast<uint16_t>(portValue);
    return 1;
}

uint32_t ParseHex(const char* text, int length)
{
    if (text == nullptr || length < 0 || length > 24)
        return 0;
    uint64_t v = 0;
    for (int i = 0; i < length && text[i] != '\0'; ++i) {
        // The character tests need an unsigned char value; a negative char would be undefined
        // there.
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (!std::isxdigit(c))
            break;
        int d = std::isdigit(c) ? c - '0' : (std::tolower(c) - 'a' + 10);
        v = (v << 4) | static_cast<uint64_t>(d);
        // Tested after each digit, so v has at most 36 bits here and no shift loses any.
        if (v > 0xFFFFFFFFull)
            return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(v);
}
