// The depacketizer on real RTP: ffmpeg encodes a short test picture
// sequence to an H.264 or H.265 elementary stream, then its RTP muxer sends
// that stream to a loopback port (with aggregation and fragmentation
// packets). Every NAL unit of the file must come out of the depacketizer
// whole and in order.
#include "tq_media/rtsp/depacketizer.h"

#include "platform/os/socket.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// NAL units of an Annex B stream, without their start codes.
std::vector<Bytes> SplitAnnexB(const Bytes& s)
{
    std::vector<Bytes> units;
    size_t i = 0;
    auto startAt = [&](size_t at) { return at + 3 <= s.size() && s[at] == 0 && s[at + 1] == 0 && s[at + 2] == 1; };
    while (i < s.size() && !startAt(i))
        i++;
    while (i < s.size()) {
        const size_t begin = i + 3;
        size_t end = begin;
        while (end < s.size() && !startAt(end))
            end++;
        size_t trimmed = end;
        // A four-byte start code leaves its leading zero behind (and a
        // sender may carry it along in the unit before): trailing zeros
        // are not part of a unit.
        while (trimmed > begin && s[trimmed - 1] == 0)
            trimmed--;
        units.emplace_back(s.begin() + long(begin), s.begin() + long(trimmed));
        i = end;
    }
    return units;
}

Bytes ReadFile(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Stream {
    std::vector<Bytes> fileUnits;
    std::vector<Bytes> packets;
};

// Encodes 12 frames with `encoder` and sends them as RTP to a loopback port.
Stream EncodeAndSend(const char* encoder, const char* format)
{
    Stream out;
    // Test programs run side by side: the process id keeps their files apart.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("kestrel_rtp_" + std::to_string(::getpid()) + "_" + encoder);
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / (std::string("stream.") + format);
    const std::string encode =
        std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc=size=640x360:rate=25 "
                    "-frames:v 12 -pix_fmt yuv420p -c:v ") +
        encoder + " -preset ultrafast -g 6 " +
        (std::string(encoder) == "libx265" ? "-x265-params log-level=error " : "") + "-f " + format + " " +
        file.string();
    EXPECT_EQ(std::system(encode.c_str()), 0) << encode;
    out.fileUnits = SplitAnnexB(ReadFile(file));

    // The RTP port and the RTCP port above it (ffmpeg sends reports there).
    platform::Socket rtp = platform::kNoSocket, rtcp = platform::kNoSocket;
    int port = 0;
    for (int tries = 0; tries < 50 && rtcp == platform::kNoSocket; tries++) {
        platform::Close(rtp);
        rtp = platform::OpenUdp();
        platform::SockAddrV4 a;
        a.family = platform::kFamilyIPv4;
        a.addr[0] = 127;
        a.addr[3] = 1;
        // A free port from the system, made even, with the one above it.
        platform::Socket probe = platform::OpenUdp();
        platform::Bind(probe, a);
        platform::GetLocalAddress(probe, &a);
        platform::Close(probe);
        a.port = platform::HostToNet16(uint16_t(platform::NetToHost16(a.port) & ~1));
        if (!platform::Bind(rtp, a))
            continue;
        platform::SockAddrV4 b = a;
        b.port = platform::HostToNet16(uint16_t(platform::NetToHost16(a.port) + 1));
        rtcp = platform::OpenUdp();
        if (!platform::Bind(rtcp, b)) {
            platform::Close(rtcp);
            rtcp = platform::kNoSocket;
            continue;
        }
        port = platform::NetToHost16(a.port);
    }
    EXPECT_NE(rtcp, platform::kNoSocket);
    platform::SetReceiveBufferSize(rtp, 4 << 20);

    std::atomic<bool> done{false};
    std::thread reader([&] {
        Bytes buffer(65536);
        for (;;) {
            if (platform::PollReadable(rtp, 100) == 1) {
                const long n = platform::Recv(rtp, buffer.data(), buffer.size());
                if (n > 0)
                    out.packets.emplace_back(buffer.begin(), buffer.begin() + n);
            } else if (done) {
                break;
            }
        }
    });
    const std::string send = std::string("ffmpeg -nostdin -loglevel error -re -f ") + format + " -i " + file.string() +
                             " -c copy -sdp_file /dev/null -f rtp rtp://127.0.0.1:" + std::to_string(port) +
                             "?pkt_size=1200";
    EXPECT_EQ(std::system(send.c_str()), 0) << send;
    done = true;
    reader.join();
    platform::Close(rtp);
    platform::Close(rtcp);
    std::filesystem::remove_all(dir);
    return out;
}

void ExpectWholeUnits(const char* encoder, const char* format, int codec, int aggregationType, int fragmentType)
{
    const Stream s = EncodeAndSend(encoder, format);
    ASSERT_GT(s.fileUnits.size(), 12u);
    ASSERT_FALSE(s.packets.empty());

    CH264Depacketizer dep(96, codec);
    std::vector<Bytes> units;
    bool sawAggregation = false, sawFragment = false;
    for (const Bytes& p : s.packets) {
        ASSERT_GT(p.size(), 12u);
        const int type = NalType(codec, p[12]);
        sawAggregation |= type == aggregationType;
        sawFragment |= type == fragmentType;
        dep.PushPacket(p.data(), int(p.size()));
        while (const CDataPacket* u = dep.PopPacket()) {
            // Aggregated units come out together: split them again.
            for (Bytes& one : SplitAnnexB(Bytes(u->data, u->data + u->length)))
                units.push_back(std::move(one));
        }
    }
    EXPECT_TRUE(sawAggregation);
    EXPECT_TRUE(sawFragment);
    EXPECT_EQ(dep.lost, 0);
    EXPECT_FALSE(dep.IsErrorState());
    ASSERT_EQ(units.size(), s.fileUnits.size());
    for (size_t i = 0; i < units.size(); i++)
        EXPECT_EQ(units[i], s.fileUnits[i]) << "unit " << i;
}

TEST(DepacketizerStream, H264FromFfmpegComesOutWhole)
{
    ExpectWholeUnits("libx264", "h264", kProfileCodecH264, 24, 28);
}

TEST(DepacketizerStream, H265FromFfmpegComesOutWhole)
{
    ExpectWholeUnits("libx265", "hevc", kProfileCodecH265, 48, 49);
}

} // namespace
