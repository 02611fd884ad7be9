/*
 * Turns a stream of bytes, fed in pieces of arbitrary size, into a 16-byte MD5 digest. Update()
 * cuts the stream into 64-byte blocks, runs Transform() on each full one and keeps the rest in
 * m_block, while m_bitCount records both the message length and how full m_block is. Final() sends
 * the padding and the length through the same Update() path, then writes m_state out as the
 * digest. An object serves one message: construct, Update() as often as needed, Final(), then read
 * the digest.
 */
#include "tq_core/util/md5.h"

#include "tq_core/util/byteorder.h"

#include <cstring>

namespace {

// Rotates left. c must be 1 to 31, because a shift by 32 is undefined for a 32-bit value; the
// steps below use 4 to 23.
inline uint32_t Rotl(uint32_t x, int c)
{
    return (x << c) | (x >> (32 - c));
}

// The four auxiliary functions, in the forms that need the fewest operations.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// A bitwise choice steered by z: the bit of x where z is 1, the bit of y where z is 0. MD5_F does
// the same with x choosing between y and z.
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))
// Expands to two statements, so it must stand alone and not be the body of an if or loop without
// braces. Only a changes; sums wrap modulo 2^32, which the algorithm relies on.
#define MD5_STEP(f, a, b, c, d, x, t, s)                                                                               \
    (a) += f((b), (c), (d)) + (x) + (t);                                                                               \
    (a) = Rotl((a), (s)) + (b)

} // namespace

// m_bitCount and m_finished get their start values in the class. The zeroed m_digest means that
// GetDigest() before Final() gives sixteen zero bytes rather than random memory.
CMD5::CMD5()
{
    // The start state fixed by RFC 1321; a change here changes every digest.
    m_state[0] = 0x67452301;
    m_state[1] = 0xEFCDAB89;
    m_state[2] = 0x98BADCFE;
    m_state[3] = 0x10325476;
    std::memset(m_block, 0, sizeof m_block);
    std::memset(m_digest, 0, sizeof m_digest);
}

// Mixes one block into m_state. Reads exactly 64 bytes at p, which may point into m_block or
// straight into the caller's data and needs no alignment.
void CMD5::Transform(const uint8_t* p)
{
    uint32_t x[16];
    // Words are little-endian: the bytes 01 02 03 04 become 0x04030201 on any host.
    for (int i = 0; i < 16; ++i)
        x[i] = tqbytes::GetLE32(p + 4 * i);
    uint32_t a = m_state[0], b = m_state[1], c = m_state[2], d = m_state[3];

    // The first 16 steps take the words in order. The variables shift by one place from step to
    // step (a, d, c, b), so four steps update each of them once, and each step uses the result of
    // the one before.
    MD5_STEP(MD5_F, a, b, c, d, x[0], 0xd76aa478, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[1], 0xe8c7b756, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[2], 0x242070db, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[3], 0xc1bdceee, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[4], 0xf57c0faf, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[5], 0x4787c62a, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[6], 0xa8304613, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[7], 0xfd469501, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[8], 0x698098d8, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[9], 0x8b44f7af, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[10], 0xffff5bb1, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[11], 0x895cd7be, 22);
    MD5_STEP(MD5_F, a, b, c, d, x[12], 0x6b901122, 7);
    MD5_STEP(MD5_F, d, a, b, c, x[13], 0xfd987193, 12);
    MD5_STEP(MD5_F, c, d, a, b, x[14], 0xa679438e, 17);
    MD5_STEP(MD5_F, b, c, d, a, x[15], 0x49b40821, 22);

    // The word index now starts at 1 and advances by 5 modulo 16: 1, 6, 11, 0, 5 and so on.
    MD5_STEP(MD5_G, a, b, c, d, x[1], 0xf61e2562, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[6], 0xc040b340, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[11], 0x265e5a51, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[0], 0xe9b6c7aa, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[5], 0xd62f105d, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[10], 0x02441453, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[15], 0xd8a1e681, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[4], 0xe7d3fbc8, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[9], 0x21e1cde6, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[14], 0xc33707d6, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[3], 0xf4d50d87, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[8], 0x455a14ed, 20);
    MD5_STEP(MD5_G, a, b, c, d, x[13], 0xa9e3e905, 5);
    MD5_STEP(MD5_G, d, a, b, c, x[2], 0xfcefa3f8, 9);
    MD5_STEP(MD5_G, c, d, a, b, x[7], 0x676f02d9, 14);
    MD5_STEP(MD5_G, b, c, d, a, x[12], 0x8d2a4c8a, 20);

    // Starts at word 5 and advances by 3 modulo 16: 5, 8, 11, 14, 1.
    MD5_STEP(MD5_H, a, b, c, d, x[5], 0xfffa3942, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[8], 0x8771f681, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[11], 0x6d9d6122, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[14], 0xfde5380c, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[1], 0xa4beea44, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[4], 0x4bdecfa9, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[7], 0xf6bb4b60, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[10], 0xbebfbc70, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[13], 0x289b7ec6, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[0], 0xeaa127fa, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[3], 0xd4ef3085, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[6], 0x04881d05, 23);
    MD5_STEP(MD5_H, a, b, c, d, x[9], 0xd9d4d039, 4);
    MD5_STEP(MD5_H, d, a, b, c, x[12], 0xe6db99e5, 11);
    MD5_STEP(MD5_H, c, d, a, b, x[15], 0x1fa27cf8, 16);
    MD5_STEP(MD5_H, b, c, d, a, x[2], 0xc4ac5665, 23);

    // Starts at word 0 and advances by 7 modulo 16: 0, 7, 14, 5.
    MD5_STEP(MD5_I, a, b, c, d, x[0], 0xf4292244, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[7], 0x432aff97, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[14], 0xab9423a7, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[5], 0xfc93a039, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[12], 0x655b59c3, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[3], 0x8f0ccc92, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[10], 0xffeff47d, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[1], 0x85845dd1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[8], 0x6fa87e4f, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[15], 0xfe2ce6e0, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[6], 0xa3014314, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[13], 0x4e0811a1, 21);
    MD5_STEP(MD5_I, a, b, c, d, x[4], 0xf7537e82, 6);
    MD5_STEP(MD5_I, d, a, b, c, x[11], 0xbd3af235, 10);
    MD5_STEP(MD5_I, c, d, a, b, x[2], 0x2ad7d2bb, 15);
    MD5_STEP(MD5_I, b, c, d, a, x[9], 0xeb86d391, 21);

    // Adding to the old state, instead of replacing it, chains this block to those before it.
    m_state[0] += a;
    m_state[1] += b;
    m_state[2] += c;
    m_state[3] += d;
}

void CMD5::Update(const void* data, size_t n)
{
    if (m_finished || n == 0 || data == nullptr)
        return;
    const uint8_t* p = static_cast<const uint8_t*>(data);
    // Bytes waiting in m_block, worked out from the total so far: after 100 bytes the count is 800
    // bits, and 100 & 63 gives 36. This must be read before the count advances.
    size_t used = static_cast<size_t>((m_bitCount >> 3) & 63);
    m_bitCount += static_cast<uint64_t>(n) << 3;

    if (used > 0) {
        size_t room = 64 - used;
        // A piece that exactly fills the room goes on to Transform(), so m_block is never left
        // full and the fill level stays within 0 to 63.
        if (n < room) {
            std::memcpy(m_block + used, p, n);
            return;
        }
        std::memcpy(m_block + used, p, room);
        Transform(m_block);
        p += room;
        n -= room;
    }
    // Whole blocks straight from the caller's data.
    for (; n >= 64; p += 64, n -= 64)
        Transform(p);
    // m_block is free here: it was either empty on entry or has just been transformed, so the
    // remainder goes to its start.
    if (n > 0)
        std::memcpy(m_block, p, n);
}

void CMD5::Final()
{
    if (m_finished)
        return;
    uint8_t length[8];
    // Saved before padding, because the Update() calls below advance m_bitCount and the digest
    // must cover the length of the message alone.
    uint64_t bits = m_bitCount;
    for (int i = 0; i < 8; ++i)
        length[i] = static_cast<uint8_t>(bits >> (8 * i));

    static const uint8_t kPadding[64] = {0x80};
    size_t used = static_cast<size_t>((m_bitCount >> 3) & 63);
    // Pads to 56 modulo 64, leaving eight bytes for the length. With 3 bytes used it adds 53; with
    // 60 used it adds 60 and runs into a second block (120 = 64 + 56). The largest case, 56 used,
    // needs all 64 bytes of kPadding.
    size_t padLen = used < 56 ? 56 - used : 120 - used;
    Update(kPadding, padLen);
    // Completes the last block, so Update() transforms it and nothing stays pending.
    Update(length, 8);

    for (int i = 0; i < 4; ++i)
        tqbytes::PutLE32(m_digest + 4 * i, m_state[i]);
    // Set only after the padding has gone in, since Update() ignores its input once this is true.
    m_finished = true;
    std::memset(m_block, 0, sizeof m_block);
}
