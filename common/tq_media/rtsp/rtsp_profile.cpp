/*
 * Copies a stream profile and converts it to and from its wire form. Read and Write handle the
 * same fields in the same order, so a change to one needs the matching change in the other. Read
 * gathers a whole record in locals and touches the profile only once nothing can fail any more.
 * The byte block and its length change together: a null block goes with length 0, and that pairing
 * is what the copy operations and Write rely on.
 */
#include "tq_media/rtsp/rtsp_profile.h"

#include <cstring>
#include <new>
#include <string>

#include "tq_core/msg/tqmsg.h"
#include "tq_core/util/byteorder.h"

namespace {

// A message string's length word: its byte count, this bit set for UTF-16.
constexpr uint32_t kWideTextBit = 0x80000000u;

// A message string longer than kTQMsgMaxStringBytes reads as empty, and an
// empty URL looks like one that names no host. For the two URLs the
// string's first kTQMsgMaxStringBytes bytes are kept instead: still far
// too long for any request line, the client refuses such a URL for that,
// its true cause. Other texts read as every message string does.
bool ReadUrlText(CTQMSG* msg, CTQString* out)
{
    const uint8_t* at = msg->GetReadPointer();
    CTQString cut;
    // This only peeks at the length word; GetString below does the actual read and decides whether
    // the call fails.
    if (!msg->GetError() && at != nullptr && msg->GetRemaining() >= 4) {
        const uint32_t word = tqbytes::GetLE32(at);
        const bool wide = (word & kWideTextBit) != 0;
        const uint32_t bytes = word & ~kWideTextBit;
        // The second test keeps the copy below inside the message: a length word beyond the
        // remaining bytes is left to GetString.
        if (bytes > uint32_t(kTQMsgMaxStringBytes) && bytes <= uint32_t(msg->GetRemaining() - 4)) {
            constexpr size_t kKept = kTQMsgMaxStringBytes;
            if (wide) {
                std::u16string text(kKept / 2, u'\0');
                std::memcpy(text.data(), at + 4, kKept);
                cut = CTQString(text.c_str());
            } else {
                cut = CTQString(std::string(reinterpret_cast<const char*>(at + 4), kKept).c_str());
            }
        }
    }
    if (!msg->GetString(*out))
        return false;
    if (cut.GetLength() > 0)
        *out = cut;
    return true;
}

} // namespace

CRTSPProfile::CRTSPProfile(const CRTSPProfile& other)
    : url(other.url), setupUrl(other.setupUrl), user(other.user), password(other.password), extra(other.extra),
      payloadType(other.payloadType), codecKind(other.codecKind), transport(other.transport)
{
    std::memcpy(values, other.values, sizeof values);
    SetBlock(other.GetBlock(), other.GetBlockLength());
}

CRTSPProfile& CRTSPProfile::operator=(const CRTSPProfile& other)
{
    if (this != &other) {
        // Copying first, block included, lets the block be moved in below instead of being
        // allocated again.
        CRTSPProfile copy(other);
        url = copy.url;
        setupUrl = copy.setupUrl;
        user = copy.user;
        password = copy.password;
        extra = copy.extra;
        payloadType = copy.payloadType;
        codecKind = copy.codecKind;
        transport = copy.transport;
        std::memcpy(values, copy.values, sizeof values);
        m_block = std::move(copy.m_block);
        m_blockLength = copy.m_blockLength;
    }
    return *this;
}

void CRTSPProfile::SetBlock(const uint8_t* data, uint32_t n)
{
    // The old block goes before the copy, so data must not point into this profile's own block. If
    // the allocation fails, the profile is left with no block and length 0.
    m_block.reset();
    m_blockLength = 0;
    if (data == nullptr || n == 0)
        return;
    m_block.reset(new (std::nothrow) uint8_t[n]);
    if (m_block == nullptr)
        return;
    std::memcpy(m_block.get(), data, n);
    m_blockLength = n;
}

bool CRTSPProfile::Read(CTQMSG* msg)
{
    if (msg == nullptr)
        return false;
    CTQString texts[5];
    for (int i = 0; i < 5; i++)
        if (!(i < 2 ? ReadUrlText(msg, &texts[i]) : msg->GetString(texts[i])))
            return false;
    const int kind = msg->GetS32();
    const int mode = msg->GetS32();
    const int type = msg->GetS32();
    uint32_t v[5];
    for (uint32_t& x : v)
        x = msg->GetU32();
    const uint32_t count = msg->GetU32();
    // One error check covers all the numbers above, before count is used. The comparison is
    // 64-bit, so a count of 0xFFFFFFFF stays large instead of turning negative, and no more is
    // allocated than the record can fill.
    if (msg->GetError() || int64_t(count) > msg->GetRemaining())
        return false;
    if (count > 0) {
        std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[count]);
        if (block == nullptr || !msg->GetBytes(block.get(), int(count)))
            return false;
        m_block = std::move(block);
    } else {
        m_block.reset();
    }
    m_blockLength = count;
    url = texts[0];
    setupUrl = texts[1];
    user = texts[2];
    password = texts[3];
    extra = texts[4];
    codecKind = kind;
    transport = mode;
    payloadType = type;
    std::memcpy(values, v, sizeof values);
    return true;
}

void CRTSPProfile::Write(CTQMSG* msg) const
{
    if (msg == nullptr)
        return;
    msg->PutString(url);
    msg->PutString(setupUrl);
    msg->PutString(user);
    msg->PutString(password);
    msg->PutString(extra);
    msg->PutU32(uint32_t(codecKind));
    msg->PutU32(uint32_t(transport));
    // A negative payload type survives the cast: -1 travels as 0xFFFFFFFF and GetS32 restores it.
    msg->PutU32(uint32_t(payloadType));
    for (uint32_t v : values)
        msg->PutU32(v);
    msg->PutU32(m_blockLength);
    if (m_blockLength > 0)
        msg->PutBytes(m_block.get(), int(m_blockLength));
}
