// Reading RTP packets (RFC 3550): the fixed header's fields, where the
// payload lies behind the CSRC list and the header extension and before
// the padding, and the arithmetic of the 16-bit sequence numbers, which
// wrap; and the BYE packets of RTCP.
//
// Every receiving path reads its packets here. The paths differ in what
// they refuse: the audio receiver takes only packets ParseRtpPacket
// accepts whole; the video paths were written against cameras that get
// the version or padding bits wrong, and judge the fields the view holds
// by their own rules (see CH264Depacketizer and RtpHeaderLength).
//
// Threads: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tq_core/util/byteorder.h"

constexpr size_t kRtpFixedHeaderBytes = 12;
// RTCP packet types SR, RR, SDES, BYE and APP where RTP has its second byte.
constexpr uint8_t kFirstRtcpType = 200;
constexpr uint8_t kLastRtcpType = 204;
constexpr uint8_t kRtcpTypeBye = 203;

// One RTP packet's fields and where its payload lies.
struct RtpPacketView {
    // The first byte: version, padding and extension bits, CSRC count.
    uint8_t version = 0;
    bool padding = false;
    bool extension = false;
    uint8_t csrcCount = 0;
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0; // as the four bytes arrived
    // The fixed header, the CSRC list and the extension; 0 when they run
    // past the packet.
    size_t headerBytes = 0;
    // The count in the last byte when the padding bit is set, else 0.
    size_t paddingBytes = 0;
    // Set only when ParseRtpPacket returns true.
    const uint8_t* payload = nullptr;
    size_t payloadBytes = 0;
};

// The fixed header's fields alone (the first 12 bytes), for a path that
// judges the rest later; false when the packet is shorter. The lengths and
// the payload are left as they were.
inline bool ReadRtpHeader(const uint8_t* data, size_t n, RtpPacketView* out)
{
    if (data == nullptr || n < kRtpFixedHeaderBytes)
        return false;
    const uint8_t first = data[0];
    const uint8_t second = data[1];
    out->version = uint8_t(first >> 6);
    out->padding = (first & 0x20) != 0;
    out->extension = (first & 0x10) != 0;
    out->csrcCount = uint8_t(first & 0x0F);
    out->marker = (second & 0x80) != 0;
    out->payloadType = uint8_t(second & 0x7F);
    out->sequence = tqbytes::GetBE16(data + 2);
    out->timestamp = tqbytes::GetBE32(data + 4);
    std::memcpy(&out->ssrc, data + 8, 4);
    return true;
}

// The whole packet read: ReadRtpHeader, then the lengths and the payload.
// false for anything that is not an RTP packet of version 2 whose CSRC
// list, extension and padding fit the datagram, and for RTCP that shares
// the port (payload types 72-76 with the marker, RFC 5761). Whenever the
// packet holds a fixed header (12 bytes), the header fields, headerBytes
// and paddingBytes are filled in even when it returns false.
//
// Inline, as ReadRtpHeader: every packet of a stream passes here, and a
// caller that reads only some fields pays only for those.
inline bool ParseRtpPacket(const uint8_t* data, size_t n, RtpPacketView* out)
{
    if (!ReadRtpHeader(data, n, out))
        return false;
    out->payload = nullptr;
    out->payloadBytes = 0;
    size_t header = kRtpFixedHeaderBytes + 4 * size_t(out->csrcCount);
    if (out->extension && header <= n) {
        // The extension: 16 bits of profile, 16 bits of length in words.
        if (header + 4 <= n)
            header += 4 + 4 * size_t(tqbytes::GetBE16(data + header + 2));
        else
            header = n + 1;
    }
    const size_t padding = out->padding ? data[n - 1] : 0;
    out->headerBytes = header <= n ? header : 0;
    out->paddingBytes = padding;
    const uint8_t second = data[1];
    if (out->version != 2 || (second >= kFirstRtcpType && second <= kLastRtcpType) || header > n)
        return false;
    if (out->padding && (padding == 0 || padding > n - header))
        return false;
    out->payload = data + header;
    out->payloadBytes = n - header - padding;
    return true;
}

// The second header byte of an RTCP packet sent to the RTP port (packet
// types 200-204), seen as marker and payload type.
inline bool IsRtcpPacketType(const RtpPacketView& view)
{
    const unsigned second = (view.marker ? 0x80u : 0u) | view.payloadType;
    return second >= kFirstRtcpType && second <= kLastRtcpType;
}

// The header length of an RTP packet (CSRC list and extension included),
// or 0 when the packet is shorter than its header says. The version and
// padding bits are not looked at: padding stays in the payload.
int RtpHeaderLength(const uint8_t* packet, int length);

// (a - b) for 16-bit RTP sequence numbers, as a signed distance in
// -32768..32767: positive when a comes after b.
int RtpSeqDiff(uint32_t a, uint32_t b);

// (a - b) for 32-bit RTP timestamps, as a signed distance: positive when
// a comes after b (less than half the number space ahead of it).
int32_t RtpTimestampDiff(uint32_t a, uint32_t b);

// Whether sequence number a comes after b (less than half the number
// space ahead of it).
inline bool RtpSeqNewer(uint32_t a, uint32_t b)
{
    return RtpSeqDiff(a, b) > 0;
}

// Whether an RTCP datagram holds a BYE (RFC 3550, 6.6) that names ssrc
// (the four bytes as they arrived, as RtpPacketView keeps them). A BYE
// mostly comes in a compound packet behind a sender or receiver report;
// the packets are walked by their length fields, and the walk stops at the
// first that is not of version 2 or runs past the datagram.
bool RtcpByeNames(const uint8_t* data, size_t n, uint32_t ssrc);
