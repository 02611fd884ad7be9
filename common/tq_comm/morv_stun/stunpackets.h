// Packet kinds of the relay service and of the peer-to-peer link that runs
// over a punched UDP hole.
//
// Every datagram starts with one kind byte; multi-byte values that follow
// are little-endian. An "address" in a packet is the 16-byte IPv4 socket
// address record (platform::SockAddrV4).
#pragma once

#include <cstdint>

enum StunPacketKind : uint8_t {
    STUN_ENROLL = 0,
    STUN_ENROLL_ACK = 1,
    STUN_FIND = 2,
    STUN_FIND_ACK = 3,
    STUN_FIND_NACK = 4,
    STUN_SENDTO = 5,
    STUN_HELLO = 6,
    STUN_HELLO_ACK = 7,
    STUN_BYE = 8,
    STUN_BYE_ACK = 9,
    STUN_ADDR_REQUEST = 10,
    STUN_ADDR_REPLY = 11,
    STUN_FIND_RELAYED = 12,
    STUN_FIND_TURN = 13,
    STUN_FIND_DIRECT = 14,
    STUN_LIST_REQUEST = 17,
    STUN_LIST_REPLY = 18,
    STUN_PARAMS = 22,
    STUN_PARAMS_ACK = 23,
    STUN_RELAY = 24,
    STUN_NO_OP = 31,
    STUN_TX_PACKET = 128,
    STUN_TX_PACKET_ACK = 129,
    STUN_RX_ACK = 130,
    STUN_STATUS_QUERY = 149,   // is this system registered and active?
    STUN_STATUS_ONLINE = 150,  // ... yes
    STUN_STATUS_OFFLINE = 151, // ... no
};
