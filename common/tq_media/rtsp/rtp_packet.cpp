/*
 * Out-of-line helpers for RTP headers, wrapping number arithmetic and the walk through compound
 * RTCP datagrams; none of them keeps state.
 */
#include "tq_media/rtsp/rtp_packet.h"

int RtpHeaderLength(const uint8_t* packet, int length)
{
    RtpPacketView view;
    if (length < int(kRtpFixedHeaderBytes))
        return 0;
    // The result is ignored on purpose: headerBytes is filled in even for a packet refused over
    // its version or padding.
    ParseRtpPacket(packet, size_t(length), &view);
    return int(view.headerBytes);
}

int RtpSeqDiff(uint32_t a, uint32_t b)
{
    // Narrowing to 16 bits handles the wrap: 2 - 65535 gives 3.
    return int16_t(uint16_t(a - b));
}

int32_t RtpTimestampDiff(uint32_t a, uint32_t b)
{
    return int32_t(a - b);
}

bool RtcpByeNames(const uint8_t* data, size_t n, uint32_t ssrc)
{
    size_t at = 0;
    while (data != nullptr && at + 4 <= n) {
        // A length field of 0 still means 4 bytes, so the walk always moves on.
        const uint8_t* packet = data + at;
        // The length field counts 32-bit words less one.
        const size_t bytes = 4 * (size_t(tqbytes::GetBE16(packet + 2)) + 1);
        if ((packet[0] >> 6) != 2 || bytes > n - at)
            return false;
        if (packet[1] == kRtcpTypeBye) {
            // The source count, then that many SSRCs (a reason may follow).
            const size_t count = packet[0] & 0x1F;
            // The second condition keeps each SSRC inside this packet when the count claims more
            // than it holds.
            for (size_t i = 0; i < count && 8 + 4 * i <= bytes; i++) {
                if (std::memcmp(packet + 4 + 4 * i, &ssrc, 4) == 0)
                    return true;
            }
        }
        at += bytes;
    }
    return false;
}
