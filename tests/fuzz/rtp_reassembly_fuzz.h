// The entry function of the RTP reassembly fuzz program
// (rtp_reassembly_fuzz.cpp): the camera playback's three ways of turning
// received RTP packets into whole compressed pictures, fed packets that
// arrive late, twice or never. The corpus replay test
// (tests/corpus/corpus_replay_test.cpp) calls it on every committed corpus
// file under the sanitizers of the test build.
//
// The input: byte 0 picks the way (bits 0-1: 0 Motion JPEG, 1 VP8, 2 H.264,
// 3 H.265; bit 2: the H.264/H.265 depacketizer takes every payload type).
// Then packets, each a u8 order byte, a big-endian u16 length and that many
// bytes (fewer when the input ends first). The order byte moves its packet
// later by bits 0-3 places (a packet given 0 keeps its place), bit 6 drops
// it and bit 7 delivers it twice.
//
// What must hold: a Motion JPEG picture starts with a JPEG start marker and
// fits its frame buffer; a VP8 frame fits its buffer; every unit the
// depacketizer hands out starts with 00 00 01 and fits its buffers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "tq_media/rtsp/depacketizer.h"
#include "tq_media/rtsp/mjpeg_assembler.h"
#include "tq_media/rtsp/rtp_packet.h"
#include "tq_media/rtsp/rtsp_profile.h"
#include "tq_media/rtsp/vp8_assembler.h"

namespace rtp_reassembly_fuzz {

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

// Largest packet a playback thread receives in one read.
constexpr size_t kMaxPacketBytes = 65535;
// Packets of one input at most, so that one run stays short.
constexpr size_t kMaxPackets = 512;

struct Packet {
    size_t release; // position in the order of delivery
    size_t index;   // position in the input
    bool twice;
    std::vector<uint8_t> bytes;
};

// The packets in the order they are delivered.
inline std::vector<Packet> ReadPackets(const uint8_t* data, size_t size, size_t at)
{
    std::vector<Packet> packets;
    while (at + 3 <= size && packets.size() < kMaxPackets) {
        const uint8_t order = data[at];
        const size_t n = std::min(size_t((data[at + 1] << 8) | data[at + 2]), size - at - 3);
        at += 3;
        if ((order & 0x40) == 0) {
            const size_t index = packets.size();
            packets.push_back(Packet{index + (order & 0x0F), index, (order & 0x80) != 0,
                                     std::vector<uint8_t>(data + at, data + at + n)});
        }
        at += n;
    }
    std::stable_sort(packets.begin(), packets.end(),
                     [](const Packet& a, const Packet& b) { return a.release < b.release; });
    return packets;
}

inline void Mjpeg(const std::vector<Packet>& packets)
{
    CMjpegAssembler assembler;
    for (const Packet& p : packets) {
        for (int copy = 0; copy < (p.twice ? 2 : 1); ++copy) {
            // A copy of exactly the packet's bytes, so a read past it is seen.
            std::vector<uint8_t> bytes(p.bytes);
            // Arrivals 4 ms apart, as for the depacketizer below.
            const uint32_t now = uint32_t(p.index) * 4;
            assembler.PushPacket(bytes.data(), int(bytes.size()), now);
            while (const CDataPacket* picture = assembler.PopPacket(now)) {
                Check(picture->length >= 2 && size_t(picture->length) <= kMjpegFrameBytes);
                Check(picture->data[0] == 0xFF && picture->data[1] == 0xD8);
            }
        }
    }
}

// As the playback thread reads a VP8 packet.
inline void Vp8(const std::vector<Packet>& packets)
{
    auto assembler = std::make_unique<CVPXBuffer>();
    for (const Packet& p : packets) {
        for (int copy = 0; copy < (p.twice ? 2 : 1); ++copy) {
            std::vector<uint8_t> bytes(p.bytes);
            const int n = int(bytes.size());
            const int header = RtpHeaderLength(bytes.data(), n);
            Check(header >= 0 && header <= n);
            int frameNumber = 0;
            int chunk = 0;
            uint32_t offset = 0;
            int flags = 0;
            if (header == 0 ||
                !ReadVpxDescriptor(bytes.data() + header, n - header, &frameNumber, &chunk, &offset, &flags))
                continue;
            Check(chunk >= 0 && chunk <= n - header - kVpxDescriptorBytes);
            uint32_t length = 0;
            const uint8_t* frame = assembler->Add(frameNumber, offset, bytes.data() + header + kVpxDescriptorBytes,
                                                  chunk, (flags & 1) != 0, &length);
            if (frame != nullptr) {
                Check(length > 0 && length <= kVpxFrameBytes);
                // Every byte of a complete frame was received: reading it
                // all must stay in its buffer.
                volatile uint8_t sum = 0;
                for (uint32_t i = 0; i < length; ++i)
                    sum = uint8_t(sum + frame[i]);
            }
        }
    }
}

inline void Depacketize(const std::vector<Packet>& packets, int codec, bool anyType)
{
    CH264Depacketizer dep(anyType ? -1 : 96, codec);
    for (const Packet& p : packets) {
        for (int copy = 0; copy < (p.twice ? 2 : 1); ++copy) {
            std::vector<uint8_t> bytes(p.bytes);
            // Arrivals 4 ms apart: the same input takes the same path
            // through the reorder window every run.
            const uint32_t now = uint32_t(p.index) * 4;
            dep.PushPacket(bytes.data(), int(bytes.size()), now);
            while (const CDataPacket* unit = dep.PopPacket(now)) {
                Check(unit->length >= 3 && unit->length <= CH264Depacketizer::kAssemblyBytes);
                Check(unit->data[0] == 0 && unit->data[1] == 0 && unit->data[2] == 1);
            }
            Check(dep.nextSeq >= -1 && dep.nextSeq <= 0xFFFF);
            // The camera view leaves the error state at the next IDR unit.
            if (dep.IsErrorState() && (p.index & 3) == 0)
                dep.ClearErrorState();
        }
    }
}

inline void Run(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const std::vector<Packet> packets = ReadPackets(data, size, 1);
    switch (data[0] & 3) {
    case 0:
        Mjpeg(packets);
        break;
    case 1:
        Vp8(packets);
        break;
    default:
        Depacketize(packets, (data[0] & 3) == 3 ? kProfileCodecH265 : kProfileCodecH264, (data[0] & 4) != 0);
        break;
    }
}

} // namespace rtp_reassembly_fuzz
