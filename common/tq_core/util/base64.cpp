/*
 * Converts bytes to base64 text and back through two zero-filled heap buffers the object owns, one
 * for raw bytes, one for text. Either direction copies its input into the buffer on that side,
 * then writes the result to the other group by group, so a conversion replaces the contents of
 * both. The getters return pointers into these buffers, which the next conversion clears or frees.
 */
#include "tq_core/util/base64.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr uint8_t kPad = 255;   // '='
constexpr uint8_t kOther = 254; // outside the alphabet

// Peers sometimes send the alphabet with bit 7 set; it decodes the same.
struct DecodeTable {
    uint8_t value[256];
    DecodeTable()
    {
        std::memset(value, kOther, sizeof value);
        for (int i = 0; i < 64; ++i) {
            uint8_t c = static_cast<uint8_t>(kAlphabet[i]);
            value[c] = static_cast<uint8_t>(i);
            value[c | 0x80] = static_cast<uint8_t>(i);
        }
        value[uint8_t('=')] = kPad;
        value[uint8_t('=' | 0x80)] = kPad;
    }
};

const DecodeTable& Table()
{
    static const DecodeTable table; // built once, on first use, thread-safe
    return table;
}

const char kEmptyText[1] = {0};

// Tests against the whole capacity, not the filled length, because Grow clears or frees all of it.
bool Inside(const uint8_t* p, const uint8_t* buffer, size_t capacity)
{
    return buffer != nullptr && p >= buffer && p < buffer + capacity;
}

} // namespace

Base64Coder::~Base64Coder()
{
    std::free(m_raw);
    std::free(m_encoded);
}

// Leaves more than n zeroed bytes, so n bytes of text always have a terminator after them. Earlier
// contents are lost even when the buffer is already big enough; a failure leaves buffer and
// capacity unchanged.
bool Base64Coder::Grow(uint8_t** buffer, size_t* capacity, size_t n)
{
    if (*buffer == nullptr || *capacity <= n) {
        if (n > SIZE_MAX - 4096)
            return false;
        // Rounds up to the next multiple of 4096 above n: 4095 gives 4096, but 4096 gives 8192.
        size_t want = (n / 4096 + 1) * 4096;
        uint8_t* p = static_cast<uint8_t*>(std::malloc(want));
        if (p == nullptr)
            return false;
        std::free(*buffer);
        *buffer = p;
        *capacity = want;
    }
    std::memset(*buffer, 0, *capacity);
    return true;
}

bool Base64Coder::AllocEncoded(size_t n)
{
    // Reset before the allocation, so that a failure does not leave the length of earlier text.
    m_encodedLength = 0;
    return Grow(&m_encoded, &m_encodedCapacity, n);
}

bool Base64Coder::AllocDecoded(size_t n)
{
    m_rawLength = 0;
    return Grow(&m_raw, &m_rawCapacity, n);
}

bool Base64Coder::IsSkipped(uint8_t ch) const
{
    return (ch >= 7 && ch <= 13) || ch == 32;
}

bool Base64Coder::SetEncodedInput(const uint8_t* bytes, size_t n)
{
    if (!AllocEncoded(n))
        return false;
    // Whitespace is dropped here, before grouping, because Decode takes characters strictly by
    // fours and a line break would shift every later group.
    for (size_t i = 0; i < n; ++i)
        if (!IsSkipped(bytes[i]))
            m_encoded[m_encodedLength++] = bytes[i];
    return true;
}

bool Base64Coder::SetDecodedInput(const uint8_t* bytes, size_t n)
{
    if (!AllocDecoded(n))
        return false;
    if (n > 0)
        std::memcpy(m_raw, bytes, n);
    m_rawLength = n;
    return true;
}

// Cuts 24 bits into four 6-bit values: 77, 97, 110 ("Man") become 19, 22, 5, 46, which the
// alphabet spells "TWFu".
void Base64Coder::SplitGroup(uint8_t out[4], const uint8_t b[3]) const
{
    out[0] = b[0] >> 2;
    out[1] = ((b[0] << 4) | (b[1] >> 4)) & 63;
    out[2] = ((b[1] << 2) | (b[2] >> 6)) & 63;
    out[3] = b[2] & 63;
}

void Base64Coder::JoinGroup(uint8_t out[3], const uint8_t s[4]) const
{
    out[0] = static_cast<uint8_t>((s[0] << 2) | ((s[1] >> 4) & 3));
    out[1] = static_cast<uint8_t>((s[1] << 4) | ((s[2] >> 2) & 15));
    out[2] = static_cast<uint8_t>((s[2] << 6) | (s[3] & 63));
}

// Missing bytes count as zero, and their characters are then overwritten: the single byte 77 gives
// 19, 16, 0, 0, or "TQAA", which ends as "TQ==".
void Base64Coder::EncodeGroup(const uint8_t* group, int count, char out[4]) const
{
    uint8_t b[3] = {0, 0, 0};
    for (int i = 0; i < count && i < 3; ++i)
        b[i] = group[i];
    uint8_t v[4];
    SplitGroup(v, b);
    for (int i = 0; i < 4; ++i)
        out[i] = kAlphabet[v[i]];
    if (count < 3)
        out[3] = '=';
    if (count < 2)
        out[2] = '=';
}

void Base64Coder::DecodeGroup(const uint8_t values[4], uint8_t out[3]) const
{
    JoinGroup(out, values);
}

void Base64Coder::Encode(const char* text)
{
    // A null text returns without touching the previous result, whereas an empty one replaces it
    // with an empty result.
    if (text != nullptr)
        Encode(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void Base64Coder::Encode(const uint8_t* bytes, size_t n)
{
    if (bytes == nullptr && n > 0)
        return;
    if (Inside(bytes, m_raw, m_rawCapacity)) {
        // Input taken from our own raw buffer, which is about to be cleared.
        std::vector<uint8_t> copy(bytes, bytes + n);
        Encode(copy.data(), copy.size());
        return;
    }
    if (n > SIZE_MAX / 2 - 8 || !SetDecodedInput(bytes, n))
        return;
    // 2n always leaves room for the four characters of each group of three
    // and the terminator: the buffer is at least 4096 bytes and above 2n.
    if (!AllocEncoded(2 * n))
        return;
    size_t i = 0;
    char* out = reinterpret_cast<char*>(m_encoded);
    for (; i + 3 <= n; i += 3) {
        EncodeGroup(m_raw + i, 3, out + m_encodedLength);
        m_encodedLength += 4;
    }
    if (i < n) {
        EncodeGroup(m_raw + i, static_cast<int>(n - i), out + m_encodedLength);
        m_encodedLength += 4;
    }
}

void Base64Coder::Decode(const char* text)
{
    if (text != nullptr)
        Decode(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
}

void Base64Coder::Decode(const uint8_t* bytes, size_t n)
{
    if (bytes == nullptr && n > 0)
        return;
    // SetEncodedInput clears m_encoded, so text that GetEncoded returned must be copied first.
    if (Inside(bytes, m_encoded, m_encodedCapacity)) {
        std::vector<uint8_t> copy(bytes, bytes + n);
        Decode(copy.data(), copy.size());
        return;
    }
    const DecodeTable& table = Table();
    if (n > SIZE_MAX - 8 || !SetEncodedInput(bytes, n))
        return;
    const size_t len = m_encodedLength;
    // Every group of up to four characters writes three bytes; room for the
    // last partial group's three and the terminator.
    if (!AllocDecoded(len + 4))
        return;
    size_t i = 0;
    for (; i + 4 <= len; i += 4) {
        uint8_t v[4];
        for (int k = 0; k < 4; ++k)
            v[k] = table.value[m_encoded[i + k]];
        // Padding must become zero bits before joining, since 255 would set bits in the decoded
        // bytes: "TQ==" gives 19, 16, 0, 0 and so 77, 0, 0.
        if (v[2] == kPad)
            v[2] = 0;
        if (v[3] == kPad)
            v[3] = 0;
        DecodeGroup(v, m_raw + m_rawLength);
        m_rawLength += 3;
    }
    if (i < len) {
        uint8_t v[4] = {0, 0, 0, 0};
        size_t left = len - i;
        for (size_t k = 0; k < left; ++k) {
            v[k] = table.value[m_encoded[i + k]];
            if (v[k] == kPad)
                v[k] = 0;
        }
        DecodeGroup(v, m_raw + m_rawLength);
        m_rawLength += left;
    }
}

const uint8_t* Base64Coder::GetDecoded() const
{
    // Before any buffer exists the caller still gets a readable zero byte, not null.
    return m_raw != nullptr ? m_raw : reinterpret_cast<const uint8_t*>(kEmptyText);
}

const char* Base64Coder::GetEncoded() const
{
    return m_encoded != nullptr ? reinterpret_cast<const char*>(m_encoded) : kEmptyText;
}
