/*
 * Runs ezcompress, ezcompressTS2 and ezuncompress on whole memory buffers, comparing them with
 * fixed zlib streams and with each other. The length argument works both ways: it brings in the
 * room at the destination and takes back the bytes written or, when a destination with some room
 * is too small, the full size needed. The result is 0 for success, -2 for a bad argument, -3 for
 * damaged or incomplete data and -5 for too little room.
 */
#include "tq_ez/ezcompress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// "The quick brown fox jumps over the lazy dog. " four times (180 bytes),
// and its zlib stream at the default level as Python's zlib.compress gives
// it (zlib 1.2.13).
const std::string kPlain = [] {
    // A lambda called on the spot builds the text, so the constant needs no later change. The
    // repeats give the compressor something to match: 180 bytes shrink to 55.
    std::string s;
    for (int i = 0; i < 4; ++i)
        s += "The quick brown fox jumps over the lazy dog. ";
    return s;
}();

// In the zlib format the first two bytes are the header and the last four the Adler-32 checksum of
// the plain text. The damage test changes one byte in each of these parts.
const std::vector<unsigned char> kStream = {
    0x78, 0x9c, 0x0b, 0xc9, 0x48, 0x55, 0x28, 0x2c, 0xcd, 0x4c, 0xce, 0x56, 0x48, 0x2a, 0xca, 0x2f, 0xcf, 0x53, 0x48,
    0xcb, 0xaf, 0x50, 0xc8, 0x2a, 0xcd, 0x2d, 0x28, 0x56, 0xc8, 0x2f, 0x4b, 0x2d, 0x52, 0x28, 0x01, 0x4a, 0xe7, 0x24,
    0x56, 0x55, 0x2a, 0xa4, 0xe4, 0xa7, 0xeb, 0x29, 0x84, 0x0c, 0x0e, 0xc5, 0x00, 0xfa, 0x60, 0x40, 0x9d,
};

// "kestrel" compressed with the preset dictionary "kestrel kestrel".
const std::vector<unsigned char> kDictStream = {0x78, 0xbb, 0x30, 0xab, 0x06, 0x15, 0x83,
                                                0x52, 0x00, 0x0b, 0xed, 0x02, 0xfb};

// Points into the string's own storage, so the result is valid only while the string lives
// unchanged.
const unsigned char* Bytes(const std::string& s)
{
    return reinterpret_cast<const unsigned char*>(s.data());
}

using EzFunction = int (*)(unsigned char*, int*, const unsigned char*, int);

TEST(EzCompress, MatchesZlibDefaultStream)
{
    // Both functions must give the same bytes. The comparison is exact, so a compressor that chose
    // other matches would fail here even with a valid stream.
    for (EzFunction compress : {&ezcompress, &ezcompressTS2}) {
        std::vector<unsigned char> out(256);
        int length = static_cast<int>(out.size());
        ASSERT_EQ(compress(out.data(), &length, Bytes(kPlain), static_cast<int>(kPlain.size())), 0);
        // Cuts the buffer to the length written, so the vectors can be compared whole.
        out.resize(static_cast<size_t>(length));
        EXPECT_EQ(out, kStream);
    }
}

TEST(EzCompress, TooSmallDestinationReportsTheFullSize)
{
    const int full = static_cast<int>(kStream.size());
    for (int size : {0, 1, 16, full - 1}) {
        // The extra byte keeps the pointer non-null for size 0. An empty vector may give a null
        // pointer, and a null destination is refused with -2 instead of -5.
        std::vector<unsigned char> out(static_cast<size_t>(size) + 1);
        int length = size;
        EXPECT_EQ(ezcompress(out.data(), &length, Bytes(kPlain), static_cast<int>(kPlain.size())), -5) << size;
        if (size > 0) {
            EXPECT_EQ(length, full) << size;
        }
    }
    std::vector<unsigned char> out(kStream.size());
    int length = full;
    // An exact fit is enough; no spare byte is asked for.
    EXPECT_EQ(ezcompress(out.data(), &length, Bytes(kPlain), static_cast<int>(kPlain.size())), 0);
    EXPECT_EQ(length, full);
}

TEST(EzUncompress, RoundTrips)
{
    std::vector<std::string> inputs = {"", "x", kPlain};
    std::string noisy;
    // The unsigned product wraps by definition, and the shift takes its middle bits, so the bytes
    // vary widely and compress poorly.
    for (int i = 0; i < 100000; ++i)
        noisy.push_back(static_cast<char>((i * 2654435761u) >> 13));
    inputs.push_back(noisy);

    for (const std::string& in : inputs) {
        // Leaves room for input that grows when packed: one per cent and 64 bytes more, which also
        // gives the empty string a usable buffer.
        std::vector<unsigned char> packed(in.size() + in.size() / 100 + 64);
        int packedLength = static_cast<int>(packed.size());
        ASSERT_EQ(ezcompress(packed.data(), &packedLength, Bytes(in), static_cast<int>(in.size())), 0);
        // One byte more than needed, since a destination without room is answered with -5 even
        // when the data is empty.
        std::vector<unsigned char> out(in.size() + 1);
        int outLength = static_cast<int>(out.size());
        ASSERT_EQ(ezuncompress(out.data(), &outLength, packed.data(), packedLength), 0) << in.size();
        ASSERT_EQ(outLength, static_cast<int>(in.size()));
        EXPECT_EQ(std::string(out.begin(), out.begin() + outLength), in);
    }
}

TEST(EzUncompress, TooSmallDestinationReportsTheFullSize)
{
    const int full = static_cast<int>(kPlain.size());
    // The stream does not store the size of its plain text, so the 180 reported for a one-byte
    // buffer can only come from decoding to the end.
    for (int size : {1, 100, full - 1}) {
        std::vector<unsigned char> out(static_cast<size_t>(size));
        int length = size;
        EXPECT_EQ(ezuncompress(out.data(), &length, kStream.data(), static_cast<int>(kStream.size())), -5) << size;
        EXPECT_EQ(length, full) << size;
    }
    std::vector<unsigned char> out(kPlain.size());
    int length = full;
    ASSERT_EQ(ezuncompress(out.data(), &length, kStream.data(), static_cast<int>(kStream.size())), 0);
    EXPECT_EQ(std::string(out.begin(), out.end()), kPlain);

    // No room at all cannot even be measured.
    length = 0;
    EXPECT_EQ(ezuncompress(out.data(), &length, kStream.data(), static_cast<int>(kStream.size())), -5);
}

TEST(EzUncompress, DamagedOrIncompleteInputIsDataError)
{
    std::vector<unsigned char> out(1024);
    // Every cut of the stream, the empty one included.
    for (size_t cut = 0; cut < kStream.size(); ++cut) {
        int length = static_cast<int>(out.size());
        // A cut of 0 passes a valid pointer and no bytes, which counts as incomplete data and not
        // as a bad argument.
        EXPECT_EQ(ezuncompress(out.data(), &length, kStream.data(), static_cast<int>(cut)), -3) << cut;
    }
    // A cut stream whose output also overflows a small destination.
    int length = 10;
    // Six bytes less removes the checksum and the end of the compressed data. The data error wins
    // over the lack of room, as a full size cannot be known for a stream that does not end.
    EXPECT_EQ(ezuncompress(out.data(), &length, kStream.data(), static_cast<int>(kStream.size()) - 6), -3);

    struct Damage {
        size_t at;
        unsigned char value;
    } damages[] = {
        {0, 0x79},                  // header check
        {kStream.size() - 1, 0x9c}, // Adler-32 check
    };
    for (const Damage& d : damages) {
        // Each case damages a fresh copy, so only one byte differs from the good stream.
        std::vector<unsigned char> bad = kStream;
        bad[d.at] = d.value;
        int n = static_cast<int>(out.size());
        EXPECT_EQ(ezuncompress(out.data(), &n, bad.data(), static_cast<int>(bad.size())), -3) << d.at;
    }

    // A stream that needs a preset dictionary cannot be read.
    int n = static_cast<int>(out.size());
    EXPECT_EQ(ezuncompress(out.data(), &n, kDictStream.data(), static_cast<int>(kDictStream.size())), -3);
}

TEST(EzCompress, RefusesBadArguments)
{
    unsigned char buf[64];
    int length = sizeof buf;
    int negative = -1;
    // Each call has exactly one bad argument, so each check is seen by itself: length pointer,
    // length value, source size, destination and source.
    EXPECT_EQ(ezcompress(buf, nullptr, Bytes(kPlain), 10), -2);
    EXPECT_EQ(ezcompress(buf, &negative, Bytes(kPlain), 10), -2);
    EXPECT_EQ(ezcompress(buf, &length, Bytes(kPlain), -1), -2);
    EXPECT_EQ(ezcompress(nullptr, &length, Bytes(kPlain), 10), -2);
    EXPECT_EQ(ezcompress(buf, &length, nullptr, 10), -2);
    EXPECT_EQ(ezuncompress(buf, &length, kStream.data(), -5), -2);
    EXPECT_EQ(ezuncompress(nullptr, &length, kStream.data(), 10), -2);
}

} // namespace
