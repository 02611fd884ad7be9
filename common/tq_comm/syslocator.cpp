#include "tq_comm/syslocator.h"

#include "tq_util/byteorder.h"
#include "tq_util/tqtime.h"
#include "tq_util/tqtrace.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Find() without a socket pauses this long, so that a caller's loop cannot
// spin.
constexpr uint32_t kNoSocketPauseMs = 250;

platform::SockAddrV4 BroadcastAddress()
{
    platform::SockAddrV4 a;
    a.family = platform::kFamilyIPv4;
    a.port = platform::HostToNet16(kLocatorPort);
    std::memset(a.addr, 255, sizeof a.addr);
    return a;
}

} // namespace

CSysLocator::CSysLocator(uint32_t periodMs) : CSysLocator(periodMs, BroadcastAddress())
{}

CSysLocator::CSysLocator(uint32_t periodMs, const platform::SockAddrV4& destination)
    : m_destination(destination), m_periodMs(periodMs)
{
    m_lastBroadcast = TQGetTickCount();
    OpenSocket();
}

CSysLocator::~CSysLocator()
{
    platform::Close(m_socket);
}

void CSysLocator::OpenSocket()
{
    platform::Close(m_socket);
    m_socket = platform::OpenUdp();
    if (m_socket == platform::kNoSocket) {
        DebugTraceError("CSysLocator: no UDP socket\n");
        return;
    }
    if (!platform::SetBroadcast(m_socket, true))
        DebugTraceError("CSysLocator: broadcast not permitted\n");
}

bool CSysLocator::Find(uint8_t reply[kLocatorReplySize], uint32_t waitMs)
{
    return Query(LOCATOR_FIND, LOCATOR_REPLY, reply, kLocatorReplySize, waitMs, true);
}

bool CSysLocator::FindByName(uint8_t reply[kLocatorNamedReplySize], uint32_t waitMs)
{
    return Query(LOCATOR_FIND_BY_NAME, LOCATOR_NAMED_REPLY, reply, kLocatorNamedReplySize, waitMs, false);
}

bool CSysLocator::Query(int32_t kind, int32_t replyType, uint8_t* reply, size_t size, uint32_t waitMs,
                        bool pauseWithoutSocket)
{
    std::memset(reply, 0, size);

    if (m_broadcastNow || GetTickDelta(m_lastBroadcast) >= m_periodMs) {
        m_broadcastNow = false;
        if (m_broken)
            OpenSocket();
        m_broken = false;
        uint8_t request[kLocatorRequestSize];
        tqbytes::PutLE32(request, uint32_t(kind));
        tqbytes::PutLE32(request + 4, 0);
        long sent =
            m_socket == platform::kNoSocket ? -1 : platform::SendTo(m_socket, request, sizeof request, m_destination);
        m_lastBroadcast = TQGetTickCount();
        if (sent < long(sizeof request)) {
            DebugTraceError("CSysLocator: request kind %d not sent (%ld of %zu bytes)\n", kind, sent, sizeof request);
            m_broken = true;
        }
    }

    if (m_socket == platform::kNoSocket) {
        if (pauseWithoutSocket)
            std::this_thread::sleep_for(std::chrono::milliseconds(kNoSocketPauseMs));
        return false;
    }
    if (platform::PollReadable(m_socket, int(waitMs)) <= 0)
        return false;
    platform::SockAddrV4 from;
    long n = platform::RecvFrom(m_socket, m_scratch, sizeof m_scratch, &from);
    if (n != long(size)) {
        if (n >= 0)
            DebugTrace("CSysLocator: reply of %ld bytes ignored, expected %zu\n", n, size);
        return false;
    }
    std::memcpy(reply, m_scratch, size);
    return int32_t(tqbytes::GetLE32(reply)) == replyType;
}

bool LocatorReplyMatches(const uint8_t* reply, int mode)
{
    if (reply == nullptr)
        return false;
    const uint8_t kind = reply[10];
    const uint8_t flags = reply[11];
    switch (kind) {
    case 1:
    case 6:
    case 7:
    case 8:
    case 9:
    case 11:
    case 12:
        break;
    default:
        return false;
    }
    if (flags & 0x10)
        return false;
    if (mode == 1 && (flags & 0x80))
        return false;
    if (mode == 2 && !(flags & 0x80))
        return false;
    return true;
}

std::string_view LocatorReplyName(const uint8_t* reply, size_t replySize)
{
    if (reply == nullptr || replySize <= kLocatorNameOffset)
        return {};
    const char* name = reinterpret_cast<const char*>(reply + kLocatorNameOffset);
    const size_t field = replySize - kLocatorNameOffset;
    const void* zero = std::memchr(name, 0, field);
    return std::string_view(name, zero ? size_t(static_cast<const char*>(zero) - name) : field);
}

bool LocatorReplyAddress(const uint8_t* reply, size_t replySize, platform::SockAddrV4* address)
{
    if (reply == nullptr || address == nullptr || replySize < kLocatorNameOffset)
        return false;
    *address = platform::SockAddrV4();
    address->family = platform::kFamilyIPv4;
    std::memcpy(address->addr, reply + 4, 4);
    uint16_t port = tqbytes::GetLE16(reply + 8);
    address->port = platform::HostToNet16(port);
    return true;
}
