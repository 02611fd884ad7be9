// Network helpers shared by the controller link, the relay client,
// discovery and media: IPv4 socket-address records, host-name resolution,
// waits with millisecond time-outs, blocking mode, closing, and the local
// adapter's addresses that give the viewer its identity.
//
// Sockets are plain descriptors, -1 for none. An IPv4 address held in a
// u32 keeps the bytes in network order: the first number of a dotted text
// is its lowest byte (10.0.0.5 is 0x0500000A).
//
// Threads: the helpers keep no state; any thread may call them.
#pragma once

#include "platform/os/name_lookup.h"
#include "platform/os/netif.h"
#include "platform/os/socket.h"

#include <cstdint>
#include <vector>

class CTQString;

using TQSOCKADDR = platform::SockAddrV4;

void InitSockAddr(TQSOCKADDR* record, uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, uint16_t port);
void SetSockAddrBytes(uint8_t b0, uint8_t b1, uint8_t b2, uint8_t b3, TQSOCKADDR* record);
void SetSockAddrIP(uint32_t ip, TQSOCKADDR* record);
uint32_t GetSockAddrIP(const TQSOCKADDR& record);
// Writes the four address bytes of ip (network order) to out; returns out.
uint8_t* StoreAddress(uint8_t out[4], uint32_t ip);

// "%d.%d.%d.%d" with the lowest byte first, UTF-16.
CTQString FormatIPv4(uint32_t ip);
CTQString FormatSockAddrIP(const TQSOCKADDR& record);

// Fills record for host with port; 1 on success, 0 on failure.
// A dotted quad ("a.b.c.d", or "a.b.c.d:p" with its own port) is taken as it
// is, without any look-up. Anything else goes to the system's resolver
// (first IPv4 answer). When that fails and the text is "name:p" with the
// ':' at index 6 or later and p not 0, name is looked up again with port p.
// The look-ups go through the shared service (platform/os/name_lookup.h),
// as names of `kind` (a camera's unless told): one that cancel (when
// given) cancels fails at once.
int ResolveAddress(const CTQString& host, uint16_t port, TQSOCKADDR* record, platform::LookupCancel* cancel = nullptr,
                   platform::LookupKind kind = platform::LookupKind::kCamera);

// Waits up to ms (a negative time counts as 0) for the socket to be
// readable / writable; false for -1, time-out or error.
bool WaitReadable(int socket, int ms);
bool WaitWritable(int socket, int ms);
// Waits for readability of a and b together: a when a is readable, else b
// when b is readable, else -1. With one of them -1 it waits on the other.
int WaitForEitherSocket(int a, int b, int ms);
bool SetNonBlocking(int socket);
bool SetBlocking(int socket);
// Shuts down the receive direction and closes; -1 is ignored.
void CloseSocket(int socket);

// Adapter selection for the client identity. flag 1 looks at adapters whose
// name begins with "USBNIC", flag 0 at the others (the program passes 0).
// For each such adapter, in list order, each of its IPv4 addresses is
// examined: the adapter's hardware address is copied to mac (so after a
// failed search mac holds the last adapter examined), and the address is
// unusable when it is 0 or lies in the same masked network as the
// comparison address built from hardware bytes 5, 4, 3, 2 (byte 5 lowest,
// a 0 or 255 byte replaced by 1, 2, 3, 4 in that order). The first usable
// address gives address and mask; result 1. No usable address: 0.
int GetAdapterAddress(int flag, uint32_t* address, uint32_t* mask, uint8_t mac[6]);
// The same selection over a given adapter list (GetAdapterAddress passes
// the system's list; tests pass their own).
int SelectAdapterAddress(const std::vector<platform::NetInterface>& adapters, int flag, uint32_t* address,
                         uint32_t* mask, uint8_t mac[6]);
