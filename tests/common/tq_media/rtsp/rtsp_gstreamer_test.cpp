// The RTSP client and the depacketizer against a real RTSP server that no
// one here wrote: GStreamer's rtsp-server (tests/support/gst_rtsp_server.py)
// on a loopback port, serving a live H.264 test picture with Digest or
// Basic authorisation. The units received must decode: ffprobe counts the
// pictures of the elementary stream they make.
#include "tq_media/rtsp/depacketizer.h"
#include "tq_media/rtsp/rtsp.h"

#include "platform/os/socket.h"
#include "support/gst_rtsp_server.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using GstServer = kestrel_test::GstRtspServer;

// The server needs a moment to start python and GStreamer: the client is
// made again until it connects (up to 60 s on a busy machine).
std::unique_ptr<CRTSP> Connect(const std::string& url, int transport)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
        std::unique_ptr<CRTSP> client(new CRTSP(CTQString(url.c_str()), CTQString((url + "/stream=0").c_str()),
                                                transport, CTQString("operator"), CTQString("s3cret"),
                                                platform::kNoSocket, nullptr, nullptr, nullptr));
        if (client->IsConnected() || std::chrono::steady_clock::now() > limit)
            return client;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

int CountPictures(const std::vector<uint8_t>& annexB)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("kestrel_gst_" + std::to_string(::getpid()) + ".h264");
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(annexB.data()), long(annexB.size()));
    const std::string command = "ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                                "stream=nb_read_frames -of csv=p=0 " +
                                file.string();
    FILE* pipe = ::popen(command.c_str(), "r");
    char line[64] = {};
    if (pipe != nullptr) {
        if (std::fgets(line, sizeof line, pipe) == nullptr)
            line[0] = 0;
        ::pclose(pipe);
    }
    std::filesystem::remove(file);
    return std::atoi(line);
}

void PlayH264(const char* auth, int transport, int expectedAuthMode)
{
    GstServer server("h264", auth);
    std::unique_ptr<CRTSP> client = Connect(server.Url(), transport);
    ASSERT_TRUE(client->IsConnected());
    ASSERT_TRUE(client->Options());
    ASSERT_TRUE(client->Describe());
    ASSERT_TRUE(client->OpenClientPorts());
    ASSERT_TRUE(client->InitSession());
    EXPECT_EQ(client->GetAuthMode(), expectedAuthMode);

    CH264Depacketizer dep(96, kProfileCodecH264);
    std::vector<uint8_t> stream;
    std::vector<uint8_t> buffer(32000);
    int idr = 0, sps = 0, pps = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while ((idr < 2 || sps == 0 || pps == 0) && std::chrono::steady_clock::now() < limit) {
        const int n = client->Receive(buffer.data(), int(buffer.size()), 250);
        if (n <= 0)
            continue;
        dep.PushPacket(buffer.data(), n);
        client->SetReportState(dep.ssrc, uint32_t(dep.nextSeq));
        while (const CDataPacket* unit = dep.PopPacket()) {
            ASSERT_GE(unit->length, 5);
            const uint8_t header = unit->data[3];
            sps += IsSPS(kProfileCodecH264, header);
            pps += IsPPS(kProfileCodecH264, header);
            // A picture's first slice starts at macroblock 0 (the bit 1 of
            // first_mb_in_slice); the encoder cuts pictures into slices.
            idr += IsIDR(kProfileCodecH264, header) && (unit->data[4] & 0x80) != 0;
            // A decoder starts at the parameter sets: keep what follows.
            if (sps > 0)
                stream.insert(stream.end(), unit->data, unit->data + unit->length);
        }
    }
    EXPECT_GE(idr, 2);
    EXPECT_EQ(dep.lost, 0);
    EXPECT_TRUE(client->Teardown());
    // Two key frames one second apart: about 25 pictures between them.
    EXPECT_GE(CountPictures(stream), 20);
}

TEST(RtspGStreamer, H264OverUdpWithDigest)
{
    PlayH264("digest", kRtspTransportUdp, 2);
}

TEST(RtspGStreamer, H264InterleavedWithBasic)
{
    PlayH264("basic", kRtspTransportTcp, 1);
}

} // namespace
