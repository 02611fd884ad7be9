// The entry function of the relay reply fuzz program
// (relay_reply_fuzz.cpp): one datagram as a relay server or a peer might
// send it, read the way the viewer reads replies. The corpus replay test
// (tests/corpus/corpus_replay_test.cpp) calls it on every committed corpus
// file under the sanitizers of the test build.
//
// The input: byte 0 bit 0 says what a kind-18 datagram answers (set: an
// entry request, clear: the header request); the rest is the datagram.
//
// Every reply that is taken must hold what the callers rely on: a known
// kind, IPv4 addresses that survive a round trip through the record, and
// list texts that end within their fields and hold no ',', CR or LF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tq_comm/morv_stun/relaypackets.h"

namespace relay_fuzz {

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

inline void CheckText(const char* text, size_t field)
{
    const void* end = std::memchr(text, 0, field);
    Check(end != nullptr);
    Check(std::strpbrk(text, ",\r\n") == nullptr);
}

inline void CheckAddress(const platform::SockAddrV4& a)
{
    Check(a.family == platform::kFamilyIPv4);
    uint8_t record[kRelayAddressBytes];
    EncodeRelayAddress(a, record);
    platform::SockAddrV4 back;
    Check(DecodeRelayAddress(record, &back));
    Check(back.port == a.port && std::memcmp(back.addr, a.addr, 4) == 0);
}

inline int Run(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool listEntry = (data[0] & 1) != 0;
    RelayReply r;
    int check = ParseRelayReply(data + 1, size - 1, listEntry, &r);
    Check(check >= RELAY_REPLY_OK && check <= RELAY_REPLY_BAD_TEXT);
    if (check != RELAY_REPLY_OK)
        return 0;
    Check(r.kind == data[1]);
    switch (r.kind) {
    case STUN_FIND_ACK:
    case STUN_FIND_DIRECT:
    case STUN_ADDR_REPLY:
        CheckAddress(r.address);
        break;
    case STUN_LIST_REPLY:
        if (listEntry) {
            CheckText(r.name, sizeof r.name);
            CheckText(r.host, sizeof r.host);
            Check(std::strlen(r.name) <= 63);
        }
        break;
    case STUN_FIND_TURN:
    case STUN_FIND_NACK:
    case STUN_HELLO_ACK:
    case STUN_PARAMS_ACK:
        break;
    default:
        std::abort(); // a kind the viewer never takes as a reply
    }
    return 0;
}

} // namespace relay_fuzz
