// Local-network search: controllers answer a UDP broadcast with their
// address, port and name.
//
// Request (8 bytes, little-endian): int32 kind, int32 0, to port 444 of
// 255.255.255.255, of the broadcast address of every up interface other
// than loopback (so that every attached network hears it, not only the one
// the default route leaves by) and of 127.255.255.255 (a controller on this
// machine). A send that fails for one destination does not stop the others.
// - kind 1 (find controllers) is answered by exactly 40 bytes:
//     0 int32 2 | 4 IPv4 address (network order) | 8 u16 TCP port (little-
//     endian) | 10 u8 kind of unit | 11 u8 flags | 12..39 system name
// - kind 18503 (find a system by name) is answered by exactly 180 bytes:
//     int32 18504, then address, port and name as above; the name field
//     runs to the end of the reply.
// The name is zero-terminated when it is shorter than its field; a name
// that fills the field has no terminator, so names are only ever read
// within the field (LocatorReplyName).
//
// Threads: a locator belongs to the thread that calls it.
#pragma once

#include "platform/os/socket.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

constexpr uint16_t kLocatorPort = 444;
constexpr int32_t LOCATOR_FIND = 1;
constexpr int32_t LOCATOR_REPLY = 2;
constexpr int32_t LOCATOR_FIND_BY_NAME = 18503;
constexpr int32_t LOCATOR_NAMED_REPLY = 18504;
constexpr size_t kLocatorRequestSize = 8;
constexpr size_t kLocatorReplySize = 40;
constexpr size_t kLocatorNamedReplySize = 180;
constexpr size_t kLocatorNameOffset = 12;
// Receive buffer: larger than any reply, so a longer datagram shows as one.
constexpr size_t kLocatorReceiveSize = 4096;

// Keeps local search on this machine: while a port is set, every locator
// made without an explicit destination sends its requests to
// 127.255.255.255 on that port alone, so no datagram leaves the machine.
// The tests set it (with the port their fake controller listens on), and
// so does whatever runs the whole program for a test, through the
// environment variable KESTREL_LOCATOR_LOOPBACK_PORT (read once, at the
// first use); the program itself never sets it. Port 0 restores the
// broadcasts. Any thread; takes effect at a locator's next request.
void SetLocatorLoopbackOnly(uint16_t port);
// The port set above, 0 when the broadcasts are in force.
uint16_t GetLocatorLoopbackOnly();
// Where a request to `port` would go now, in sending order, without
// duplicates (while loopback-only is set, its port replaces `port`).
std::vector<platform::SockAddrV4> LocatorDestinations(uint16_t port = kLocatorPort);

class CSysLocator {
public:
    // Broadcasts at most once per `periodMs` (the session uses 300); the
    // first call broadcasts at once.
    explicit CSysLocator(uint32_t periodMs);
    // The same with one destination instead of LocatorDestinations()
    // (tests point it at a local fake).
    CSysLocator(uint32_t periodMs, const platform::SockAddrV4& destination);
    virtual ~CSysLocator();
    CSysLocator(const CSysLocator&) = delete;
    CSysLocator& operator=(const CSysLocator&) = delete;

    // The port the broadcasts go to (444 unless set; the launcher's
    // discovery uses 1444). Not used with a fixed destination.
    void SetPort(uint16_t port) { m_port = port; }
    // A socket (a CSockPair's read end) whose readability ends a wait at
    // once: Find then returns false without reading it.
    void SetWakeSocket(platform::Socket wake) { m_wake = wake; }
    // The sender of the last reply Find or FindByName took.
    const platform::SockAddrV4& GetLastSender() const { return m_sender; }

    // Broadcasts a kind-1 request when due, then reads at most one datagram
    // within waitMs. True when it was a 40-byte reply of type 2; it is then
    // in `reply`. The reply buffer is zeroed first in any case.
    bool Find(uint8_t reply[kLocatorReplySize], uint32_t waitMs);
    // The same with request kind 18503 and 180-byte replies of type 18504.
    bool FindByName(uint8_t reply[kLocatorNamedReplySize], uint32_t waitMs);
    // Milliseconds from now to the request after the one the next Find
    // sends when due (a period when it sends one): a caller that has
    // nothing else to do waits for replies that long, and so wakes once a
    // period.
    uint32_t GetMsToNextRequest() const;

private:
    bool Query(int32_t kind, int32_t replyType, uint8_t* reply, size_t size, uint32_t waitMs, bool pauseWithoutSocket);
    void OpenSocket();

    platform::Socket m_socket = platform::kNoSocket;
    bool m_fixedDestination = false;
    platform::SockAddrV4 m_destination;
    uint32_t m_lastBroadcast = 0; // ms tick
    bool m_broken = false;        // the last request did not go out: make a new socket
    bool m_broadcastNow = true;
    uint32_t m_periodMs;
    uint16_t m_port = kLocatorPort;
    platform::Socket m_wake = platform::kNoSocket;
    platform::SockAddrV4 m_sender;
    uint8_t m_scratch[kLocatorReceiveSize];
};

// The launcher's filter: kind of unit 1, 6, 7, 8, 9, 11 or 12, flag 0x10
// clear; mode 1 also needs flag 0x80 clear, mode 2 needs it set (other
// modes add nothing). A null reply gives false.
bool LocatorReplyMatches(const uint8_t* reply, int mode);

// The system name of a reply of replySize bytes (40 or 180): the bytes from
// offset 12 up to the first zero or the end of the reply. Empty for a null
// or too short reply.
std::string_view LocatorReplyName(const uint8_t* reply, size_t replySize);
// The controller's link address from a reply: family IPv4, the reply's
// address bytes and its port. False for a null or too short reply.
bool LocatorReplyAddress(const uint8_t* reply, size_t replySize, platform::SockAddrV4* address);
