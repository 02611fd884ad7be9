/*
 * Implements a table-driven block cipher and a helper that pads text to whole 16-byte blocks. The
 * S-box and the four round tables are computed at compile time from field arithmetic, so no
 * start-up step is needed. MakeKey must succeed first: it expands the key into m_roundKeys and
 * sets m_rounds and m_blockSize, which EncryptBlock then reads without changing the object.
 * EncryptBlock has its own unrolled path for 16-byte blocks and hands 24- and 32-byte blocks to a
 * template. State columns and round keys are big-endian words, with row 0 in the top byte.
 */
#include "tq_core/util/tqcode.h"

#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqstring.h"

#include <array>
#include <cstring>
#include <new>

namespace {

// Multiplies by x in GF(2^8): when bit 7 is shifted out, 0x1B folds it back in, and the cast drops
// the ninth bit. So 0x80 gives 0x1B.
constexpr uint8_t XTime(uint8_t x)
{
    return static_cast<uint8_t>((x << 1) ^ ((x & 0x80) ? 0x1B : 0));
}

constexpr uint8_t Rotl8(uint8_t x, int n)
{
    return static_cast<uint8_t>((x << n) | (x >> (8 - n)));
}

// The S-box: the multiplicative inverse in GF(2^8) followed by the affine
// map. Walks the field with the generator 3 and its inverse together, so
// that p * q = 1 at every step.
constexpr std::array<uint8_t, 256> MakeSBox()
{
    std::array<uint8_t, 256> s{};
    uint8_t p = 1, q = 1;
    // Since 3 generates all 255 nonzero elements, the loop fills each nonzero index once and ends
    // when p returns to 1. In the first pass p becomes 3 and q becomes 0xF6, giving s[3] = 0x7B.
    do {
        p = static_cast<uint8_t>(p ^ XTime(p)); // p * 3
        q = static_cast<uint8_t>(q ^ (q << 1)); // q / 3
        q = static_cast<uint8_t>(q ^ (q << 2));
        q = static_cast<uint8_t>(q ^ (q << 4));
        if (q & 0x80)
            q ^= 0x09;
        uint8_t x = static_cast<uint8_t>(q ^ Rotl8(q, 1) ^ Rotl8(q, 2) ^ Rotl8(q, 3) ^ Rotl8(q, 4));
        s[p] = static_cast<uint8_t>(x ^ 0x63);
    } while (p != 1);
    // Zero has no inverse and the walk never reaches it, so its entry is the affine constant
    // alone.
    s[0] = 0x63;
    return s;
}

constexpr std::array<uint8_t, 256> kSBox = MakeSBox();

// Round table: S-box, then the MixColumns column (2, 1, 1, 3) as a
// big-endian word; the other three tables are its byte rotations.
constexpr std::array<uint32_t, 256> MakeTable(int rotation)
{
    std::array<uint32_t, 256> t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t s = kSBox[i];
        uint8_t s2 = XTime(s);
        uint8_t s3 = static_cast<uint8_t>(s2 ^ s);
        uint32_t w = (uint32_t(s2) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | s3;
        // Rotation 0 is handled apart because w << 32 would be undefined. Entry 0 has s = 0x63, so
        // w is 0xC66363A5, and rotation 1 turns it into 0xA5C66363.
        t[i] = rotation == 0 ? w : (w >> (8 * rotation)) | (w << (32 - 8 * rotation));
    }
    return t;
}

constexpr std::array<uint32_t, 256> kTe0 = MakeTable(0);
constexpr std::array<uint32_t, 256> kTe1 = MakeTable(1);
constexpr std::array<uint32_t, 256> kTe2 = MakeTable(2);
constexpr std::array<uint32_t, 256> kTe3 = MakeTable(3);

using tqbytes::GetBE32;
using tqbytes::PutBE32;

inline uint32_t SubWord(uint32_t w)
{
    return (uint32_t(kSBox[w >> 24]) << 24) | (uint32_t(kSBox[(w >> 16) & 255]) << 16) |
           (uint32_t(kSBox[(w >> 8) & 255]) << 8) | uint32_t(kSBox[w & 255]);
}

// Computes one output column: row 0 comes from column a, row 1 from b, row 2 from c and row 3 from
// d. The choice of columns performs the row shift, and the table lookups do the S-box and
// MixColumns together. The caller adds the round key.
inline uint32_t Round(const uint32_t* s, int a, int b, int c, int d)
{
    return kTe0[s[a] >> 24] ^ kTe1[(s[b] >> 16) & 255] ^ kTe2[(s[c] >> 8) & 255] ^ kTe3[s[d] & 255];
}

// The final round has no MixColumns, so plain S-box bytes are put back in their rows in place of
// the table words.
inline uint32_t LastRound(const uint32_t* s, int a, int b, int c, int d)
{
    return (uint32_t(kSBox[s[a] >> 24]) << 24) | (uint32_t(kSBox[(s[b] >> 16) & 255]) << 16) |
           (uint32_t(kSBox[(s[c] >> 8) & 255]) << 8) | uint32_t(kSBox[s[d] & 255]);
}

bool ValidSize(int n)
{
    return n == 16 || n == 24 || n == 32;
}

// One block of NB columns (6 or 8). Rows 1-3 shift left by 1, 2, 3 columns
// for six columns and by 1, 3, 4 for eight.
template <int NB>
void EncryptColumns(const uint32_t* rk, int rounds, const uint8_t* in, uint8_t* out)
{
    constexpr int c1 = 1;
    constexpr int c2 = NB == 8 ? 3 : 2;
    constexpr int c3 = NB == 8 ? 4 : 3;
    uint32_t s[NB], t[NB];
    for (int j = 0; j < NB; ++j)
        s[j] = GetBE32(in + 4 * j) ^ rk[j];
    for (int r = 1; r < rounds; ++r) {
        rk += NB;
        // Every new column needs four old ones, so results collect in t before s is overwritten.
        // With NB = 8, column 6 reads columns 6, 7, 1 and 2.
        for (int j = 0; j < NB; ++j)
            t[j] = Round(s, j, (j + c1) % NB, (j + c2) % NB, (j + c3) % NB) ^ rk[j];
        for (int j = 0; j < NB; ++j)
            s[j] = t[j];
    }
    rk += NB;
    for (int j = 0; j < NB; ++j)
        PutBE32(out + 4 * j, LastRound(s, j, (j + c1) % NB, (j + c2) % NB, (j + c3) % NB) ^ rk[j]);
}

} // namespace

CTQCode::CTQCode() = default;

CTQCode::~CTQCode()
{
    // Key material does not outlive the object.
    volatile uint32_t* p = m_roundKeys;
    // Stores through a volatile pointer must be carried out, whereas a plain clear just before the
    // object ends could be optimised away. The whole array is cleared, whatever part the last key
    // used.
    for (int i = 0; i < kMaxRoundKeyWords; ++i)
        p[i] = 0;
}

int CTQCode::MakeKey(const uint8_t* key, const uint8_t* chain, int keyLength, int blockSize)
{
    // Cleared before the checks, so a failed call also disables a key set earlier.
    m_keyed = false;
    if (key == nullptr || !ValidSize(keyLength) || !ValidSize(blockSize))
        return 0;
    m_keyLength = keyLength;
    m_blockSize = blockSize;
    const int nk = keyLength / 4;
    const int nb = blockSize / 4;
    m_rounds = (nk > nb ? nk : nb) + 6; // 10, 12 or 14
    std::memset(m_chain, 0, sizeof m_chain);
    if (chain != nullptr)
        std::memcpy(m_chain, chain, static_cast<size_t>(blockSize));

    // One round key of nb words for the initial XOR and one for each round. The largest case, nb =
    // 8 with 14 rounds, needs 120 words, which is exactly the array's size.
    const int total = nb * (m_rounds + 1);
    uint32_t* w = m_roundKeys;
    for (int i = 0; i < nk; ++i)
        w[i] = GetBE32(key + 4 * i);
    uint8_t rcon = 1;
    // Each word depends on the one before it and the one nk back, so the schedule must be built in
    // order.
    for (int i = nk; i < total; ++i) {
        uint32_t t = w[i - 1];
        if (i % nk == 0) {
            // Rotates left by one byte before substitution, so 0x01020304 becomes 0x02030401; the
            // round constant goes into the top byte.
            t = SubWord((t << 8) | (t >> 24)) ^ (uint32_t(rcon) << 24);
            // Short keys with wide blocks use more than eight constants; XTime carries on past
            // 0x80 with 0x1B.
            rcon = XTime(rcon);
        } else if (nk > 6 && i % nk == 4) {
            // Applies to 32-byte keys, where nk is 8: an additional substitution halfway through
            // each group of eight words.
            t = SubWord(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    m_keyed = true;
    return 1;
}

int CTQCode::EncryptBlock(const uint8_t* in, uint8_t* out) const
{
    if (!m_keyed || in == nullptr || out == nullptr)
        return 0;
    const uint32_t* rk = m_roundKeys;

    if (m_blockSize == 16) {
        // All input is loaded into locals before any output is written, which is what lets in and
        // out be the same buffer.
        uint32_t s0 = GetBE32(in) ^ rk[0];
        uint32_t s1 = GetBE32(in + 4) ^ rk[1];
        uint32_t s2 = GetBE32(in + 8) ^ rk[2];
        uint32_t s3 = GetBE32(in + 12) ^ rk[3];
        for (int r = 1; r < m_rounds; ++r) {
            rk += 4;
            uint32_t t0 = kTe0[s0 >> 24] ^ kTe1[(s1 >> 16) & 255] ^ kTe2[(s2 >> 8) & 255] ^ kTe3[s3 & 255] ^ rk[0];
            uint32_t t1 = kTe0[s1 >> 24] ^ kTe1[(s2 >> 16) & 255] ^ kTe2[(s3 >> 8) & 255] ^ kTe3[s0 & 255] ^ rk[1];
            uint32_t t2 = kTe0[s2 >> 24] ^ kTe1[(s3 >> 16) & 255] ^ kTe2[(s0 >> 8) & 255] ^ kTe3[s1 & 255] ^ rk[2];
            uint32_t t3 = kTe0[s3 >> 24] ^ kTe1[(s0 >> 16) & 255] ^ kTe2[(s1 >> 8) & 255] ^ kTe3[s2 & 255] ^ rk[3];
            // The t values keep the old columns intact until all four new ones are ready.
            s0 = t0, s1 = t1, s2 = t2, s3 = t3;
        }
        rk += 4;
        const uint32_t s[4] = {s0, s1, s2, s3};
        PutBE32(out, LastRound(s, 0, 1, 2, 3) ^ rk[0]);
        PutBE32(out + 4, LastRound(s, 1, 2, 3, 0) ^ rk[1]);
        PutBE32(out + 8, LastRound(s, 2, 3, 0, 1) ^ rk[2]);
        PutBE32(out + 12, LastRound(s, 3, 0, 1, 2) ^ rk[3]);
        return 1;
    }

    // 24- and 32-byte blocks: the general round.
    if (m_blockSize == 24)
        EncryptColumns<6>(m_roundKeys, m_rounds, in, out);
    else
        EncryptColumns<8>(m_roundKeys, m_rounds, in, out);
    return 1;
}

std::unique_ptr<uint8_t[]> PadToBlock(CTQString& text, int* length, uint8_t pad)
{
    // A text that cannot be made 8-bit pads as an empty one (GetAnsi gives "").
    const char* bytes = text.GetAnsi();
    // The width is read after GetAnsi because that call may change it. If the text is still not
    // 8-bit, n is 0 and the result is all padding.
    const size_t n = text.GetWidth() == TQSTR_ANSI ? static_cast<size_t>(text.GetLength()) : 0;
    // Rounds up to a multiple of 16: 17 gives 32, while 16 stays 16 and gets no padding. Zero
    // stays 0 here and is raised to 16 below.
    size_t padded = (n + 15) / 16 * 16;
    if (padded < 16)
        padded = 16;
    // A failed allocation yields a null pointer and a length of 0 instead of an exception, so
    // callers must test the result.
    std::unique_ptr<uint8_t[]> out(new (std::nothrow) uint8_t[padded]);
    if (!out) {
        if (length != nullptr)
            *length = 0;
        return out;
    }
    std::memcpy(out.get(), bytes, n);
    std::memset(out.get() + n, pad, padded - n);
    if (length != nullptr)
        *length = static_cast<int>(padded);
    return out;
}
