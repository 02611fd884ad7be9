#include "tq_media/rtsp/rtsp_profile.h"

#include <cstring>
#include <new>

#include "tq_core/msg/tqmsg.h"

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
    for (CTQString& t : texts)
        if (!msg->GetString(t))
            return false;
    const int kind = msg->GetS32();
    const int mode = msg->GetS32();
    const int type = msg->GetS32();
    uint32_t v[5];
    for (uint32_t& x : v)
        x = msg->GetU32();
    const uint32_t count = msg->GetU32();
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
    msg->PutU32(uint32_t(payloadType));
    for (uint32_t v : values)
        msg->PutU32(v);
    msg->PutU32(m_blockLength);
    if (m_blockLength > 0)
        msg->PutBytes(m_block.get(), int(m_blockLength));
}
