// The entry functions of the small text and buffer parsers' fuzz programs:
// Base64 decoding (base64_fuzz.cpp), the exported one-shot decompression
// (ezuncompress_fuzz.cpp) and the "a.b.c.d[:port]" and hexadecimal texts
// (address_fuzz.cpp). The replay test (tests/common/tq_core/util/
// util_corpus_test.cpp) runs the committed corpora through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tq_core/util/base64.h"
#include "tq_core/util/tqutil.h"
#include "tq_ez/ezcompress.h"

namespace utilfuzz {

// Decodes the input as it comes, and checks that what the coder encodes
// decodes back to the same bytes.
inline void Base64(const uint8_t* data, size_t size)
{
    Base64Coder coder;
    coder.Decode(data, size);
    const uint8_t* decoded = coder.GetDecoded();
    volatile uint8_t last = coder.GetDecodedLength() > 0 ? decoded[coder.GetDecodedLength() - 1] : 0;
    (void)last;

    Base64Coder encoder;
    encoder.Encode(data, size);
    Base64Coder back;
    back.Decode(reinterpret_cast<const uint8_t*>(encoder.GetEncoded()), encoder.GetEncodedLength());
    if (back.GetDecodedLength() < size || (size > 0 && std::memcmp(back.GetDecoded(), data, size) != 0))
        std::abort();
}

// Input: u32 destination size (held to 1 MB), then the compressed bytes. A
// destination that is too small is tried once more at the size the result
// says it needs (when that is within 1 MB).
inline void EzUncompress(const uint8_t* data, size_t size)
{
    constexpr int kMostBytes = 1 << 20;
    if (size < 4)
        return;
    uint32_t asked = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
    int destLength = int(asked % (kMostBytes + 1));
    const uint8_t* source = data + 4;
    int sourceLength = int(std::min<size_t>(size - 4, INT32_MAX));
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::vector<unsigned char> dest(size_t(destLength) + 1);
        int length = destLength;
        int result = ezuncompress(dest.data(), &length, source, sourceLength);
        if (result == 0 && (length < 0 || length > destLength))
            std::abort();
        if (result != -5 || length <= destLength || length > kMostBytes)
            break;
        destLength = length;
    }
    // The same with the arguments a careless caller passes.
    int length = -1;
    ezuncompress(nullptr, &length, source, sourceLength);
}

// Input: u8 hexadecimal length (any, the parser refuses what it must), then
// the text, read both as an address and as hexadecimal digits.
inline void AddressAndHex(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    int length = int(int8_t(data[0]));
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    uint32_t address = 0;
    uint16_t port = 0;
    if (ParseIPv4Port(text.c_str(), &address, &port) == 1 && address == 0)
        std::abort(); // a parsed address is never 0
    // The hexadecimal reader looks at `length` characters whatever the
    // text's terminator: give it a buffer of at least that many.
    if (length > 0 && size_t(length) > text.size())
        text.resize(size_t(length), 'f');
    ParseHex(text.c_str(), length);
}

} // namespace utilfuzz
