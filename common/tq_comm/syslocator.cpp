#include "tq_comm/syslocator.h"

#include "platform/os/netif.h"
#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqtime.h"
#include "tq_core/util/tqtrace.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

// Find() without a socket pauses this long, so that a caller's loop cannot
// spin.
constexpr uint32_t kNoSocketPauseMs = 250;
constexpr char kLoopbackPortVariable[] = "KESTREL_LOCATOR_LOOPBACK_PORT";

platform::SockAddrV4 Destination(uint8_t a, uint8_t b, uint8_t c, uint8_t d, uint16_t port)
{
    platform::SockAddrV4 to;
    to.family = platform::kFamilyIPv4;
    to.port = platform::HostToNet16(port);
    to.addr[0] = a;
    to.addr[1] = b;
    to.addr[2] = c;
    to.addr[3] = d;
    return to;
}

uint16_t PortFromEnvironment()
{
    const char* text = std::getenv(kLoopbackPortVariable);
    if (text == nullptr || *text == 0)
        return 0;
    char* end = nullptr;
    unsigned long port = std::strtoul(text, &end, 10);
    if (*end != 0 || port == 0 || port > 65535) {
        DebugTraceError("CSysLocator: %s=%s is no port; local search broadcasts\n", kLoopbackPortVariable, text);
        return 0;
    }
    return uint16_t(port);
}

std::atomic<uint16_t>& LoopbackPort()
{
    static std::atomic<uint16_t> port{PortFromEnvironment()};
    return port;
}

} // namespace

void SetLocatorLoopbackOnly(uint16_t port)
{
    LoopbackPort().store(port);
}

uint16_t GetLocatorLoopbackOnly()
{
    return LoopbackPort().load();
}

std::vector<platform::SockAddrV4> LocatorDestinations(uint16_t port)
{
    const uint16_t loopbackPort = GetLocatorLoopbackOnly();
    if (loopbackPort != 0)
        return {Destination(127, 255, 255, 255, loopbackPort)};

    std::vector<platform::SockAddrV4> list = {Destination(255, 255, 255, 255, port)};
    auto add = [&list](const platform::SockAddrV4& to) {
        for (const platform::SockAddrV4& d : list)
            if (std::memcmp(d.addr, to.addr, 4) == 0)
                return;
        list.push_back(to);
    };
    std::vector<platform::NetInterface> interfaces;
    platform::ListNetInterfaces(&interfaces);
    for (const platform::NetInterface& n : interfaces) {
        if (!n.up)
            continue;
        for (const platform::NetInterfaceV4& v4 : n.ipv4) {
            uint8_t b[4];
            for (int i = 0; i < 4; ++i)
                b[i] = uint8_t(v4.addr[i] | ~v4.mask[i]);
            // A /32 (or /31) link has no broadcast address of its own.
            if (std::memcmp(b, v4.addr, 4) == 0 || (v4.mask[3] & 0xFE) == 0xFE)
                continue;
            add(Destination(b[0], b[1], b[2], b[3], port));
        }
    }
    add(Destination(127, 255, 255, 255, port));
    return list;
}

CSysLocator::CSysLocator(uint32_t periodMs) : m_periodMs(periodMs)
{
    m_lastBroadcast = TQGetTickCount();
    OpenSocket();
}

CSysLocator::CSysLocator(uint32_t periodMs, const platform::SockAddrV4& destination)
    : m_fixedDestination(true), m_destination(destination), m_periodMs(periodMs)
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

uint32_t CSysLocator::GetMsToNextRequest() const
{
    const uint32_t since = GetTickDelta(m_lastBroadcast);
    if (m_broadcastNow || since >= m_periodMs)
        return m_periodMs;
    return m_periodMs - since;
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
        std::vector<platform::SockAddrV4> destinations;
        if (m_fixedDestination)
            destinations.push_back(m_destination);
        else
            destinations = LocatorDestinations(m_port);
        // One destination that takes the request is enough; the socket is
        // made again only when none did.
        size_t delivered = 0;
        for (const platform::SockAddrV4& to : destinations) {
            if (m_socket != platform::kNoSocket &&
                platform::SendTo(m_socket, request, sizeof request, to) == long(sizeof request))
                ++delivered;
        }
        m_lastBroadcast = TQGetTickCount();
        if (delivered == 0) {
            DebugTraceError("CSysLocator: request kind %d not sent to any of %zu destinations\n", kind,
                            destinations.size());
            m_broken = true;
        }
    }

    if (m_socket == platform::kNoSocket) {
        if (pauseWithoutSocket)
            std::this_thread::sleep_for(std::chrono::milliseconds(kNoSocketPauseMs));
        return false;
    }
    if (platform::PollEitherReadable(m_socket, m_wake, int(waitMs)) != m_socket)
        return false;
    platform::SockAddrV4 from;
    long n = platform::RecvFrom(m_socket, m_scratch, sizeof m_scratch, &from);
    if (n != long(size)) {
        if (n >= 0)
            DebugTrace("CSysLocator: reply of %ld bytes ignored, expected %zu\n", n, size);
        return false;
    }
    std::memcpy(reply, m_scratch, size);
    m_sender = from;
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
