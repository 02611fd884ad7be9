/*
 * Checks the Base64 coder, the MD5 hash, the Rijndael cipher and the padding of a text to whole
 * cipher blocks against published vectors or results computed elsewhere. Digests and cipher blocks
 * are compared as lower-case hex text: FromHex turns the vectors into bytes and ToHex turns
 * results back. Most tests walk a local table of cases and stream the failing input into the
 * message. The hash and cipher objects carry state, so the order of calls matters: a digest is
 * read after Final, and a block can be encrypted only once MakeKey has succeeded.
 */
#include "tq_core/util/base64.h"
#include "tq_core/util/md5.h"
#include "tq_core/util/tqcode.h"
#include "tq_core/util/tqstring.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Parses two characters at a time in base 16, so "2b7e" gives the bytes 0x2b and 0x7e. An odd last
// digit is ignored, and a pair from which no number can be read makes std::stoul throw.
std::vector<uint8_t> FromHex(const std::string& hex)
{
    std::vector<uint8_t> out;
    // Written as i + 1 < size() because size() - 1 would wrap round for an empty string.
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string ToHex(const uint8_t* p, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        // High half first: 0xd4 gives 'd' and then '4'. The bytes are unsigned, so the shift stays
        // within 0 to 15 and indexes the table correctly.
        s.push_back(digits[p[i] >> 4]);
        s.push_back(digits[p[i] & 15]);
    }
    return s;
}

// Uses a fresh CMD5 for each text, since an object takes no more data after Final. The size is
// passed along with the pointer, so zero bytes inside the text are hashed too.
std::string Md5Hex(const std::string& text)
{
    CMD5 md5;
    md5.Update(text.data(), text.size());
    md5.Final();
    return ToHex(md5.GetDigest(), 16);
}

// ---- Base64 ------------------------------------------------------------------

TEST(Base64Coder, EncodesRfc4648Vectors)
{
    // The lengths cover all three remainders modulo 3: "f" leaves one byte and takes two padding
    // characters, "fo" leaves two and takes one, "foo" takes none.
    struct Case {
        const char* raw;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"abc", "YWJj"},
        {"ab", "YWI="},
        {"a", "YQ=="},
    };
    // One coder serves all cases, and the table goes from "foobar" back down to "a", so a result
    // that kept its old tail would fail.
    Base64Coder coder;
    for (const Case& c : cases) {
        coder.Encode(c.raw);
        EXPECT_STREQ(coder.GetEncoded(), c.encoded) << c.raw;
        EXPECT_EQ(coder.GetEncodedLength(), std::strlen(c.encoded)) << c.raw;
    }
}

TEST(Base64Coder, EncodesEveryByteValue)
{
    // All 256 byte values, through both the full groups and the tail.
    std::vector<uint8_t> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<uint8_t>(i);
    Base64Coder coder;
    coder.Encode(all.data(), all.size());
    std::string encoded = coder.GetEncoded();
    // 256 bytes are 85 groups of three and one byte over, which makes 86 groups of four
    // characters: 344.
    EXPECT_EQ(encoded.size(), 344u);
    EXPECT_EQ(encoded.substr(0, 8), "AAECAwQF");
    // The last full group is FC FD FE, "/P3+", and the single byte FF left over gives "/w==". Both
    // non-alphanumeric characters of the alphabet occur here.
    EXPECT_EQ(encoded.substr(encoded.size() - 8), "/P3+/w==");

    // A second coder decodes, so nothing left behind by the encoding can pass for a decoded byte.
    Base64Coder back;
    back.Decode(encoded.c_str());
    // 86 groups: the last one is "/w==", counted as a full group of 3.
    ASSERT_EQ(back.GetDecodedLength(), 258u);
    // Only the first 256 bytes are compared; the two beyond them come from the padding.
    EXPECT_EQ(std::memcmp(back.GetDecoded(), all.data(), 256), 0);
}

TEST(Base64Coder, DecodesLeniently)
{
    struct Case {
        const char* text;
        std::vector<uint8_t> bytes; // the bytes written, through the last group's three
        // The length the coder reports, which can exceed the real data: "YQ==" gives 3 for one
        // byte of text, and "Zm9vYg" gives 3 + 2 = 5 for four.
        size_t rawLength;
    } cases[] = {
        {"Zm9vYmFy", {'f', 'o', 'o', 'b', 'a', 'r'}, 6},
        // Padding counts as zero bits and a full group counts three bytes.
        {"YWI=", {'a', 'b', 0}, 3},
        {"YQ==", {'a', 0, 0}, 3},
        // A trailing group without padding counts its characters.
        {"YWI", {'a', 'b', 0}, 3},
        {"Zm9vYg", {'f', 'o', 'o', 'b', 0, 0}, 5},
        // White space (bytes 7-13 and 32) is dropped wherever it stands.
        {"Zm9v\r\nYmFy", {'f', 'o', 'o', 'b', 'a', 'r'}, 6},
        {" Zm 9v\tYm\vFy\f", {'f', 'o', 'o', 'b', 'a', 'r'}, 6},
        // The alphabet with bit 7 set decodes as the plain alphabet.
        {"\xDA\xED\xB9\xF6", {'f', 'o', 'o'}, 3},
    };
    Base64Coder coder;
    for (const Case& c : cases) {
        // In the last case clearing bit 7 turns 0xDA into 0x5A, 'Z', and the other three into 'm',
        // '9' and 'v', so the text reads as "Zm9v".
        coder.Decode(c.text);
        EXPECT_EQ(coder.GetDecodedLength(), c.rawLength) << c.text;
        // Reads as many bytes as the case lists, which may be more than the reported length:
        // "Zm9vYg" reports 5 while six bytes are compared. This relies on the last group being
        // written out in full.
        EXPECT_EQ(std::vector<uint8_t>(coder.GetDecoded(), coder.GetDecoded() + c.bytes.size()), c.bytes) << c.text;
    }
}

TEST(Base64Coder, BuffersStayTerminatedAndReusable)
{
    Base64Coder coder;
    // Both results can be read before any call to Encode or Decode and then start with a
    // terminator.
    EXPECT_STREQ(coder.GetEncoded(), "");
    EXPECT_EQ(coder.GetDecoded()[0], 0);

    // A long text, then a short one: the old content must not show through.
    std::string longText(10000, 'x');
    coder.Encode(longText.c_str());
    // 10000 bytes are 3333 groups and one byte over, so 3334 * 4 = 13336 characters.
    EXPECT_EQ(coder.GetEncodedLength(), 13336u);
    coder.Encode("a");
    EXPECT_STREQ(coder.GetEncoded(), "YQ==");

    coder.Decode("Zm9vYmFy");
    // Reading the bytes as a C string needs a zero after the six decoded ones, which the reported
    // length does not count.
    EXPECT_STREQ(reinterpret_cast<const char*>(coder.GetDecoded()), "foobar");

    // Input taken from the coder's own buffer.
    coder.Encode(coder.GetDecoded(), coder.GetDecodedLength());
    // Holds only if Encode reads the decoded bytes before it overwrites or releases them.
    EXPECT_STREQ(coder.GetEncoded(), "Zm9vYmFy");

    // A null text is ignored, and the previous result stays readable instead of being cleared.
    coder.Encode(static_cast<const char*>(nullptr));
    EXPECT_STREQ(coder.GetEncoded(), "Zm9vYmFy");
}

// ---- MD5 ---------------------------------------------------------------------

TEST(CMD5, ReproducesRfc1321Suite)
{
    // The last two texts, of 62 and 80 bytes, each need two 64-byte blocks once the padding and
    // the length field are added.
    struct Case {
        const char* text;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Md5Hex(c.text), c.digest) << c.text;
}

TEST(CMD5, PaddingBoundaries)
{
    // Lengths around the 56-byte padding limit and the 64-byte block.
    // Digests from Python's hashlib.
    struct Case {
        // Padding takes at least nine bytes, one marker and an eight-byte length. 55 + 9 = 64
        // still fits one block, 56 + 9 = 65 spills into a second, and 64 bytes of text are
        // followed by a block of padding alone.
        size_t length;
        const char* digest;
    } cases[] = {
        {55, "ef1772b6dff9a122358552954ad0df65"},   {56, "3b0c8ac703f828b04c6c197006d17218"},
        {57, "652b906d60af96844ebd21b674f35e93"},   {63, "b06521f39153d618550606be297466d5"},
        {64, "014842d480b571495a4a0363793f7367"},   {65, "c743a45e0d2e6a95cb859adae0248435"},
        {1000, "cabe45dcc9ae5b66ba86600cca6b8ba8"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Md5Hex(std::string(c.length, 'a')), c.digest) << c.length;
}

TEST(CMD5, SplitUpdatesGiveTheSameDigest)
{
    // The step of 7 is odd, so the low bytes run through all 256 values, zero and those above 127
    // included.
    std::string data;
    for (int i = 0; i < 1000; ++i)
        data.push_back(static_cast<char>(i * 7 + 3));
    const std::string whole = Md5Hex(data);
    // The sizes lie around the 64-byte block: 64 fills it exactly, 63 and 65 shift the remainder
    // with each call, and 200 spans several blocks at once. The last piece is cut to what is left,
    // such as 55 bytes for pieces of 63. The variable is size_t so that both arguments of std::min
    // have one type.
    for (size_t chunk : {1u, 3u, 63u, 64u, 65u, 200u}) {
        CMD5 md5;
        for (size_t at = 0; at < data.size(); at += chunk)
            md5.Update(data.data() + at, std::min(chunk, data.size() - at));
        md5.Final();
        EXPECT_EQ(ToHex(md5.GetDigest(), 16), whole) << chunk;
    }
}

TEST(CMD5, FinalIsOnceOnly)
{
    CMD5 md5;
    md5.Update("abc", 3);
    md5.Final();
    // After the first Final neither more data nor a second Final changes the digest, which stays
    // that of "abc".
    md5.Update("more", 4);
    md5.Final();
    EXPECT_EQ(ToHex(md5.GetDigest(), 16), "900150983cd24fb0d6963f7d28e17f72");
}

// ---- Rijndael ----------------------------------------------------------------

struct CipherCase {
    // All three are hex strings. Their lengths choose the sizes, 32 digits being 16 bytes, and the
    // cipher text must be lower case because it is compared with the output of ToHex.
    const char* key;
    const char* plain;
    const char* cipher;
};

// Encrypts one block into a separate buffer and then once more over itself. A failing ASSERT
// leaves only this helper, so the caller goes on with its next case.
void ExpectEncrypts(const CipherCase& c)
{
    std::vector<uint8_t> key = FromHex(c.key), plain = FromHex(c.plain);
    CTQCode code;
    // EncryptBlock takes no length; the block size given here decides how much it reads and
    // writes, so both buffers must hold that many bytes.
    ASSERT_EQ(code.MakeKey(key.data(), nullptr, static_cast<int>(key.size()), static_cast<int>(plain.size())), 1);
    std::vector<uint8_t> out(plain.size());
    ASSERT_EQ(code.EncryptBlock(plain.data(), out.data()), 1);
    EXPECT_EQ(ToHex(out.data(), out.size()), c.cipher) << "key " << c.key << " block " << c.plain;
    // In place.
    ASSERT_EQ(code.EncryptBlock(plain.data(), plain.data()), 1);
    // The second call gives the same result as the first, so nothing is chained from one block to
    // the next.
    EXPECT_EQ(ToHex(plain.data(), plain.size()), c.cipher);
}

TEST(CTQCode, ReproducesFips197Vectors)
{
    const CipherCase cases[] = {
        // Appendix B.
        {"2b7e151628aed2a6abf7158809cf4f3c", "3243f6a8885a308d313198a2e0370734", "3925841d02dc09fbdc118597196a0b32"},
        // Appendix C.1, C.2, C.3.
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff",
         "dda97ca4864cdfe06eaf70a0ec0d7191"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "00112233445566778899aabbccddeeff",
         "8ea2b7ca516745bfeafc49904b496089"},
    };
    for (const CipherCase& c : cases)
        ExpectEncrypts(c);
}

TEST(CTQCode, LargeBlocksUseTheRijndaelRounds)
{
    // Key 00 01 02 ..., block 00 11 22 ... ff repeated. Expected values from
    // an independent byte-oriented Rijndael checked against FIPS-197.
    const CipherCase vectors[] = {
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff0011223344556677",
         "281e1b9f0afbab002cc8d11c50208a5aa2309597dc5e68c6"},
        {"000102030405060708090a0b0c0d0e0f", "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
         "eb9b069f4395bb77bc033550eb43e012714f3da49dd026c3b30c4c585c49c1cd"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617", "00112233445566778899aabbccddeeff0011223344556677",
         "47a918cc621e0d6b9d603f872715d786ec1053a8d7083e45"},
        {"000102030405060708090a0b0c0d0e0f1011121314151617",
         "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
         "e4ac159fcbde846961862ba7274ea472ea9c0f0962721f41a53e89fc9e1e6f85"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff0011223344556677", "4995529beb2fa8cf286237bf0302cff446f8aeb8772425ec"},
        {"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
         "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
         "86632a22a5f7f50f4f254acd6ea413dc1dbffa33cf7f0aa7f1a0c605464ab0bd"},
        {"00000000000000000000000000000000", "000000000000000000000000000000000000000000000000",
         "a92732eb488d8bb98ecd8d95dc9c02e052f250ad369b3849"},
        {"0000000000000000000000000000000000000000000000000000000000000000",
         "0000000000000000000000000000000000000000000000000000000000000000",
         "c6227e7740b7e53b5cb77865278eab0726f62366d9aabad908936123a1fc8af3"},
    };
    // AES fixes the block at 16 bytes, so the blocks of 24 and 32 bytes exist only in Rijndael.
    // Each of the three key sizes is paired with both.
    for (const CipherCase& c : vectors)
        ExpectEncrypts(c);
}

TEST(CTQCode, RoundsFollowTheLargerSize)
{
    struct Case {
        // The rounds follow from the larger of the two sizes as size / 4 + 6: a 16-byte key with a
        // 32-byte block takes 8 + 6 = 14, a 24-byte key with a 16-byte block 12.
        int key, block, rounds;
    } cases[] = {
        {16, 16, 10}, {16, 24, 12}, {16, 32, 14}, {24, 16, 12}, {24, 24, 12},
        {24, 32, 14}, {32, 16, 14}, {32, 24, 14}, {32, 32, 14},
    };
    uint8_t key[32] = {};
    for (const Case& c : cases) {
        CTQCode code;
        ASSERT_EQ(code.MakeKey(key, nullptr, c.key, c.block), 1);
        EXPECT_EQ(code.GetRounds(), c.rounds) << c.key << "/" << c.block;
    }
}

TEST(CTQCode, RefusesBadSizesAndUnkeyedUse)
{
    // The key array is longer than the largest length tried, 48, so even a reader that took that
    // length at its word would stay inside it.
    uint8_t key[64] = {}, in[32] = {1}, out[32];
    struct Case {
        const uint8_t* key;
        // Only 16, 24 and 32 are accepted for either size. The last case has good sizes and a null
        // key.
        int keyLength, blockSize;
    } cases[] = {
        {key, 48, 16}, {key, 16, 48}, {key, 0, 16}, {key, 20, 16}, {key, 16, 8}, {nullptr, 16, 16},
    };
    for (const Case& c : cases) {
        CTQCode code;
        EXPECT_EQ(code.MakeKey(c.key, nullptr, c.keyLength, c.blockSize), 0) << c.keyLength << "/" << c.blockSize;
        // The fill makes a write visible, since a refused call must leave the output as it was.
        std::memset(out, 0xAB, sizeof out);
        EXPECT_EQ(code.EncryptBlock(in, out), 0);
        EXPECT_EQ(out[0], 0xAB) << "nothing is written";
    }

    // A failed re-key leaves the object unkeyed.
    CTQCode code;
    // Has to succeed, or the refusals below would only show that the object was never keyed.
    ASSERT_EQ(code.MakeKey(key, nullptr, 16, 16), 1);
    EXPECT_EQ(code.MakeKey(key, nullptr, 48, 16), 0);
    EXPECT_EQ(code.EncryptBlock(in, out), 0);
}

TEST(PadToBlock, PadsToWholeBlocksOfAtLeastSixteen)
{
    struct Case {
        const char* text;
        // The text length rounded up to a multiple of 16, and at least 16: 17 characters give 32,
        // while exactly 32 stay 32 with no extra block of padding.
        int length;
    } cases[] = {
        {"", 16},
        {"pass", 16},
        {"0123456789abcdef", 16},
        {"0123456789abcdefg", 32},
        {"0123456789abcdef0123456789abcdef", 32},
    };
    for (const Case& c : cases) {
        CTQString text(c.text);
        // Starts at a value that is no valid length, so the check below fails if PadToBlock does
        // not set it.
        int length = -1;
        std::unique_ptr<uint8_t[]> block = PadToBlock(text, &length, 0);
        ASSERT_TRUE(block);
        ASSERT_EQ(length, c.length) << c.text;
        size_t n = std::strlen(c.text);
        EXPECT_EQ(std::memcmp(block.get(), c.text, n), 0);
        for (int i = static_cast<int>(n); i < length; ++i)
            EXPECT_EQ(block[i], 0) << c.text << " at " << i;
    }

    // A UTF-16 text is made 8-bit first; the pad byte is the caller's.
    CTQString wide(u"ab\u00e9");
    int length = 0;
    std::unique_ptr<uint8_t[]> block = PadToBlock(wide, &length, 0x20);
    ASSERT_EQ(length, 16);
    // PadToBlock converts the caller's string itself, so the text stays 8-bit after the call.
    EXPECT_EQ(wide.GetWidth(), TQSTR_ANSI);
    // U+00E9 becomes the single byte 0xE9, which makes the text three bytes long, and the padding
    // starts at index 3.
    EXPECT_EQ(block[2], 0xE9);
    EXPECT_EQ(block[3], 0x20);
    EXPECT_EQ(block[15], 0x20);
}

} // namespace
