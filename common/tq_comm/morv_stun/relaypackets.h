// The datagrams a viewer exchanges with the relay servers: requests built
// here, replies read here.
//
// Every datagram starts with its kind byte (stunpackets.h); multi-byte
// values are little-endian, except inside an address record, which is the
// 16-byte IPv4 socket address as the platform lays it out: u16 family (2,
// little-endian), u16 port and four address bytes in network order, eight
// zero bytes.
//
// Requests (viewer to server):
//   10 address request   int32 product id                          5 bytes
//    2 / 12 find          64 bytes: system name, zero-filled        65 bytes
//  149 status query    64 bytes: system name, zero-filled        65 bytes
//   17 list request       index 0: byte 0, int32 product id         6 bytes
//                         index i: byte i, low u16 of the product   4 bytes
// Replies (server or peer to viewer), with the least length each needs:
//   11 address reply      address as the server saw the asker, u32 checksum
//                         of the server's relay list                21 bytes
//    3 find ack           the controller's public UDP address       17 bytes
//   14 find direct        the controller's TCP address              17 bytes
//   13 find TURN          u32 session id, u16 TURN port             7 bytes
//    4 find nack          nothing                                   1 byte
//   18 list header        u32 (not used), u32 number of servers     9 bytes
//   18 list entry         64 bytes display name, 128 bytes host,
//                         u16 port                                  195 bytes
//    7 hello ack, 23 parameters ack: nothing                        1 byte
//  150 / 151 status   online / offline, read for the kind byte     1 byte
// Longer datagrams are read for their leading fields.
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/os/socket.h"
#include "tq_comm/morv_stun/stunpackets.h"

constexpr size_t kRelayAddressBytes = 16;
constexpr size_t kAddrRequestBytes = 5;
constexpr size_t kFindNameBytes = 64;
constexpr size_t kFindRequestBytes = 1 + kFindNameBytes;
constexpr size_t kListHeaderRequestBytes = 6;
constexpr size_t kListEntryRequestBytes = 4;

constexpr size_t kAddrReplyBytes = 1 + kRelayAddressBytes + 4;
constexpr size_t kFindAddressReplyBytes = 1 + kRelayAddressBytes;
constexpr size_t kFindTurnReplyBytes = 1 + 4 + 2;
constexpr size_t kListHeaderReplyBytes = 9;
constexpr size_t kListNameField = 64;
constexpr size_t kListHostField = 128;
constexpr size_t kListEntryReplyBytes = 1 + kListNameField + kListHostField + 2;
// Receive buffer of every relay exchange: larger than any reply.
constexpr size_t kRelayReceiveBytes = 2048;

// The address record of a datagram.
void EncodeRelayAddress(const platform::SockAddrV4& address, uint8_t out[kRelayAddressBytes]);
// false unless the record is an IPv4 address (family 2).
bool DecodeRelayAddress(const uint8_t in[kRelayAddressBytes], platform::SockAddrV4* address);

// Request builders; each returns the datagram's length.
size_t BuildAddrRequest(int32_t productId, uint8_t out[kAddrRequestBytes]);
// kind is STUN_FIND or STUN_FIND_RELAYED; a name longer than 64 bytes
// contributes its first 64.
size_t BuildFindRequest(uint8_t kind, const char* name, uint8_t out[kFindRequestBytes]);
// The status query for a system name (cut at 64 bytes as in FIND).
size_t BuildStatusQuery(const char* name, uint8_t out[kFindRequestBytes]);
// index 0 asks for the header, 1..n for entry n.
size_t BuildListRequest(int index, int32_t productId, uint8_t out[kListHeaderRequestBytes]);

// One reply, its fields read.
struct RelayReply {
    uint8_t kind = 0;
    platform::SockAddrV4 address;   // 3, 11, 14
    uint32_t checksum = 0;          // 11
    uint8_t sessionId[4] = {};      // 13: the four bytes as received, sent back as they are
    uint16_t turnPort = 0;          // 13
    uint32_t serverCount = 0;       // 18, header
    char name[kListNameField] = {}; // 18, entry: display name (63 characters at most), zero-terminated
    char host[kListHostField] = {}; // 18, entry: zero-terminated
    uint16_t port = 0;              // 18, entry
};

enum RelayReplyCheck : int {
    RELAY_REPLY_OK = 0,
    RELAY_REPLY_EMPTY = 1,       // no kind byte
    RELAY_REPLY_NOT_A_REPLY = 2, // a kind a viewer never waits for
    RELAY_REPLY_SHORT = 3,       // fewer bytes than the kind needs
    RELAY_REPLY_BAD_ADDRESS = 4, // an address record that is not IPv4
    RELAY_REPLY_BAD_TEXT = 5,    // a list entry whose host fills its field, or a
                                 // name or host holding ',', CR or LF
};

// Reads one datagram. `listEntry` says what a kind-18 datagram answers: an
// entry request (true) or the header request. *out is filled only for
// RELAY_REPLY_OK.
int ParseRelayReply(const uint8_t* data, size_t n, bool listEntry, RelayReply* out);

// Texts of the client network state (0-10; "-" for any other value) and of
// the connection results (0-6; "-" for any other value).
const char* ClientNetworkStateText(int state);
const char* ConnectResultText(int result);
