#include "tq_media/rtsp/rtp_packet.h"

int RtpHeaderLength(const uint8_t* packet, int length)
{
    RtpPacketView view;
    if (length < int(kRtpFixedHeaderBytes))
        return 0;
    ParseRtpPacket(packet, size_t(length), &view);
    return int(view.headerBytes);
}

int RtpSeqDiff(uint32_t a, uint32_t b)
{
    return int16_t(uint16_t(a - b));
}
