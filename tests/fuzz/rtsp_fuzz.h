// The entry functions of the camera-stream fuzz programs: the RTSP reply
// reader (rtsp_reply_fuzz.cpp), the stream profile reader
// (rtsp_profile_fuzz.cpp) and the RTP depacketizer (depacketizer_fuzz.cpp).
// The corpus replay test (tests/corpus/corpus_replay_test.cpp) calls them on
// every committed corpus file under the sanitizers of the test build.
//
// Inputs:
// - Reply: the bytes as a server might send them on the RTSP connection.
// - Profile: the data of a controller record holding one profile.
// - Depacketize: byte 0 picks the codec (bit 0: H.265) and whether every
//   payload type is taken (bit 1); then packets, each a big-endian u16
//   length and that many bytes.
//
// What must hold: header values and parameters stay within 255
// characters, a body length within the limit, skipped frames within the
// input; a profile read back after writing is the same profile; every unit
// the depacketizer hands out starts with 00 00 01 and fits its buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tq_core/msg/tqmsg.h"
#include "tq_media/rtsp/depacketizer.h"
#include "tq_media/rtsp/rtsp_profile.h"
#include "tq_media/rtsp/rtsp_reply.h"

namespace rtsp_fuzz {

inline void Check(bool ok)
{
    if (!ok)
        std::abort();
}

inline void Reply(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t end = RtspHeaderEnd(text);
    Check(end <= size);
    const int status = RtspStatus(text);
    Check(status >= -1 && status <= 999);
    std::string value;
    for (const char* name : {"CSeq", "Session", "Transport", "Content-Base", "RTCP-Interval", "WWW-Authenticate"}) {
        for (int i = 0; i < 3 && GetHeaderValue(text, name, &value, i); i++) {
            Check(value.size() <= kRtspMaxValueChars);
            std::string param;
            if (GetQuotedParam(value, "realm", &param))
                Check(param.size() <= kRtspMaxValueChars);
            const long n = GetNumberAfter(value, "server_port=", -1);
            Check(n >= -1 && n <= 0x7FFFFFFF);
        }
    }
    const long body = RtspContentLength(text);
    Check(body >= -1 && body <= long(kRtspMaxBodyBytes));
    std::string realm, nonce;
    const int mode = ChooseChallenge(text, &realm, &nonce);
    Check(mode >= 0 && mode <= 2 && realm.size() <= kRtspMaxValueChars && nonce.size() <= kRtspMaxValueChars);
    bool incomplete = false;
    Check(SkipInterleavedFrames(data, size, &incomplete) <= size);
}

inline void Profile(const uint8_t* data, size_t size)
{
    if (size > size_t(kTQMsgMaxDataLength))
        return;
    std::vector<uint8_t> record(kTQMsgHeaderBytes + size);
    const int32_t length = int32_t(size);
    std::memcpy(record.data() + 4, &length, 4);
    if (size > 0)
        std::memcpy(record.data() + kTQMsgHeaderBytes, data, size);
    CTQMSG msg(std::span<uint8_t>(record.data(), record.size()));
    CRTSPProfile read;
    if (!read.Read(&msg))
        return;
    CTQMSG again(0, 1);
    read.Write(&again);
    again.Rewind();
    CRTSPProfile copy;
    Check(copy.Read(&again));
    Check(copy.codecKind == read.codecKind && copy.transport == read.transport &&
          copy.payloadType == read.payloadType && copy.GetBlockLength() == read.GetBlockLength());
    Check(std::memcmp(copy.values, read.values, sizeof read.values) == 0);
    if (read.GetBlockLength() > 0)
        Check(std::memcmp(copy.GetBlock(), read.GetBlock(), read.GetBlockLength()) == 0);
}

inline void Depacketize(const uint8_t* data, size_t size)
{
    if (size < 1)
        return;
    const int codec = (data[0] & 1) ? kProfileCodecH265 : kProfileCodecH264;
    CH264Depacketizer dep((data[0] & 2) ? -1 : 96, codec);
    size_t at = 1;
    while (at + 2 <= size) {
        const size_t n = std::min(size_t((data[at] << 8) | data[at + 1]), size - at - 2);
        at += 2;
        // A copy of exactly the packet's bytes, so a read past it is seen.
        std::vector<uint8_t> packet(data + at, data + at + n);
        dep.PushPacket(packet.data(), int(packet.size()));
        at += n;
        while (const CDataPacket* unit = dep.PopPacket()) {
            Check(unit->length >= 3 && unit->length <= CH264Depacketizer::kAssemblyBytes);
            Check(unit->data[0] == 0 && unit->data[1] == 0 && unit->data[2] == 1);
        }
        Check(dep.nextSeq >= -1 && dep.nextSeq <= 0xFFFF);
    }
}

} // namespace rtsp_fuzz
