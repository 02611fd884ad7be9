// Relay paths for media datagrams (audio, camera RTP, feedback) when the
// viewer is outside the home.
//
// The controller hands the viewer a table of relay servers (2,184 bytes,
// little-endian): int32 number of servers (1-15), int32 index of the active
// server, then 16 records of 136 bytes (a resolved socket address of 128
// bytes, int32 its length, int32 its family). For each media path the
// viewer opens a UDP socket and learns its public address from a server of
// the table; the path's address pair then says where its datagrams go:
// both halves equal, straight to that address; otherwise the first half is
// a relay server that passes them on to the second, wrapped as STUN_RELAY
// (kind 24, the 16-byte target, the payload).
//
// Only IPv4 records (family 2, length 16) are ever asked or sent to; a
// table with a count outside 1-15 or an active index outside the count
// opens no path.
//
// Threads: the table is replaced by the dispatching thread and read by
// media threads; it is under a lock of its own, and every reader works on
// a copy. The client network state is the program-wide value of the relay
// set-up. A path's socket belongs to its media object.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os/socket.h"

constexpr size_t kRelayServerTableBytes = 2184;
constexpr int kRelayTableSlots = 16;
constexpr int kRelayTableMaxServers = 15;
// The datagram that wraps a payload for a relay server: kind, target, payload.
constexpr size_t kStunRelayOverhead = 17;

struct RelayServerRecord {
    uint8_t addr[128];
    int32_t addrLen;
    int32_t family;
};

struct RelayServerTable {
    int32_t count;
    int32_t active;
    RelayServerRecord servers[kRelayTableSlots];
};
static_assert(sizeof(RelayServerTable) == kRelayServerTableBytes, "relay server table layout");

// Where a path's datagrams go: `via` (the first half) receives them;
// `target` (the second half) is where they end up.
struct RelayPathPair {
    platform::SockAddrV4 via;
    platform::SockAddrV4 target;
};
static_assert(sizeof(RelayPathPair) == 32, "path address pair layout");

// Copies the whole table (nothing for null).
void SetRelayServerTable(const void* table);
void ClearRelayServerTable();
// A copy of the current table.
RelayServerTable GetRelayServerTable();

// A new UDP socket and its address pair, or -1 ("Bad server count" for a
// table that holds no valid count). Determines the client network state
// over the table first when it is still unknown.
int OpenRelayPath(RelayPathPair* pair);

// Sends one datagram along the pairs: wrapped for a relay server when
// either pair is relayed, else straight to the peer. scratch must hold
// length + 17 bytes (scratchSize says how many it holds). true when the
// whole datagram went out.
bool STUN_SendPacket(platform::Socket socket, const void* payload, int length, uint8_t* scratch, size_t scratchSize,
                     const RelayPathPair& own, const RelayPathPair& peer);

// Tests: the wait for each address reply (1000 ms) and the tries (5).
void SetRelayPathWaits(int replyMs, int tries);
