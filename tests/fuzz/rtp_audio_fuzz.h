// The entry function of the controller-audio receive fuzz program
// (rtp_audio_fuzz.cpp); the corpus replay test calls it on every committed
// corpus file.
//
// Input: byte 0 picks the codec kind (0 Opus, 1 mu-law, 2 raw PCM, 3 A-law,
// 4 none), byte 1 bit 0 the rate selector (1: 16 kHz, 0: 8 kHz), then
// datagrams of u16 little-endian length (cut to what is left) and bytes,
// each handed to the receiver as one RTP packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tq_media/rtsp/rtsp_profile.h"
#include "tq_media/sound/rtsp_audio.h"

namespace rtp_audio_fuzz {

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

inline void Receive(const uint8_t* data, size_t size)
{
    if (size < 2)
        return;
    const int kinds[] = {kProfileCodecOpus, kProfileCodecMuLaw, kProfileCodecPCM16, kProfileCodecALaw, 0};
    const int kind = kinds[data[0] % 5];
    const int selector = (data[1] & 1) ? 16 : 8;
    size_t played = 0;
    CControllerAudioDecoder decoder(kind, selector, [&](const int16_t* samples, int count) {
        // A block goes once it reaches 640 samples (or sooner, when the
        // output is about to run dry), so it never holds more than 639
        // plus one packet's limit.
        Check(samples != nullptr && count >= 1 && count < 640 + 2048);
        played += size_t(count);
        return 1;
    });
    size_t at = 2;
    uint32_t now = 0xFFFFF000u; // near the wrap
    while (at < size) {
        size_t n = 0;
        if (size - at >= 2) {
            n = size_t(data[at]) | size_t(data[at + 1]) << 8;
            at += 2;
        } else {
            at = size;
        }
        n = n < size - at ? n : size - at;
        const uint8_t* packet = data + at;
        at += n;
        RtpPacketView rtp;
        if (ParseRtpPacket(packet, n, &rtp))
            Check(rtp.payload >= packet + 12 && rtp.payload + rtp.payloadBytes <= packet + n);
        // A packet every 20 ms, the output's waits ended between them: the
        // same input takes the same path every run.
        now += 20;
        const int wait = decoder.Pump(now - 10);
        Check(wait >= -1);
        const int got = decoder.OnPacket(packet, n, now);
        // One packet may let out those that waited behind it.
        Check(got >= 0);
        Check(decoder.GetHeldSamples() < 640);
    }
    decoder.Pump(now + 1000);
    (void)played;
}

} // namespace rtp_audio_fuzz
