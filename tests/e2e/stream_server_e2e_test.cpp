// Whole-program tests of the viewer's own media sender: SDL's disk audio
// driver plays a 440 Hz tone into the microphone, the controller attaches a
// stream client with 20300, and what arrives on the client's UDP port is
// measured: raw PCM RTP directly, Opus RTP through ffmpeg reading an SDP
// file. Loopback only.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/tq_media/sound/sound_test_util.h"
#include "platform/os/socket.h"
#include "viewer_test.h"
#include "support/e2e_codes.h"
#include "support/loopback.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::kEventLimitMs;
using kestrel_test::RecordWriter;
constexpr uint32_t kAttachAudio = 6;
constexpr uint32_t kDetachAudio = 7;
constexpr uint32_t kFlagRawPCM = 2;
constexpr uint32_t kFlagNoWait = 4;
constexpr int kMicRate = 16000;

using kestrel_test::Loopback;

// A free UDP port on 127.0.0.1 (bound and released: ffmpeg takes it next).
uint16_t FreePort()
{
    platform::Socket s = platform::OpenUdp();
    platform::Bind(s, Loopback(0));
    platform::SockAddrV4 a;
    platform::GetLocalAddress(s, &a);
    platform::Close(s);
    return platform::NetToHost16(a.port);
}

// Whether something has bound the UDP port (the local address column of
// /proc/net/udp ends in its hex port).
bool PortBound(uint16_t port)
{
    std::ifstream in("/proc/net/udp");
    std::string line;
    char want[8];
    std::snprintf(want, sizeof want, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        fields >> slot >> local;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, want) == 0)
            return true;
    }
    return false;
}

class StreamServerE2E : public kestrel_e2e::ViewerTest {
protected:
    StreamServerE2E() : ViewerTest("kestrel-stream-e2e") {}

    // The microphone hears 60 s of a 440 Hz tone at half scale.
    void StartWithTone()
    {
        const std::string in = m_temp.File("mic.raw");
        sound_test::Run("sox -n -r 16000 -b 16 -c 1 -e signed -t raw '" + in + "' synth 60 sine 440 vol 0.5");
        ASSERT_NO_FATAL_FAILURE(StartViewer(
            {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILEIN=" + in, "SDL_DISKAUDIOFILE=" + m_temp.File("out.raw")}));
    }

    void AttachAudio(uint32_t id, uint16_t peerPort, uint32_t flags)
    {
        RecordWriter w;
        w.U32(0).U32(kAttachAudio).U32(id).U32(0).U32(0);
        const platform::SockAddrV4 peer = Loopback(peerPort);
        for (int half = 0; half < 2; ++half)
            w.Bytes(&peer, sizeof peer);
        w.U32(flags);
        controller.SendRecord(0, kMsgStreamData, w.Data());
        ASSERT_NO_FATAL_FAILURE(Sync());
    }

    void DetachAudio(uint32_t id)
    {
        RecordWriter w;
        w.U32(0).U32(kDetachAudio).U32(id);
        controller.SendRecord(0, kMsgStreamData, w.Data());
        ASSERT_NO_FATAL_FAILURE(Sync());
    }
};

// Raw PCM clients get the microphone's samples as they are, behind a
// 12-byte RTP header of payload type 6.
TEST_F(StreamServerE2E, RawPCMClientGetsTheMicrophoneTone)
{
    ASSERT_NO_FATAL_FAILURE(StartWithTone());
    platform::Socket s = platform::OpenUdp();
    ASSERT_TRUE(platform::Bind(s, Loopback(0)));
    platform::SockAddrV4 own;
    platform::GetLocalAddress(s, &own);
    ASSERT_NO_FATAL_FAILURE(AttachAudio(21, platform::NetToHost16(own.port), kFlagRawPCM));

    std::vector<uint8_t> samples;
    int packets = 0;
    int lastSequence = -1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventLimitMs * 2);
    while (samples.size() < size_t(kMicRate) * 2 * 2 && std::chrono::steady_clock::now() < end) {
        if (platform::PollReadable(s, 100) <= 0)
            continue;
        uint8_t b[2048];
        platform::SockAddrV4 from;
        const long n = platform::RecvFrom(s, b, sizeof b, &from);
        if (n == 16)
            continue; // the client's hello
        ASSERT_EQ(n, 12 + 640);
        EXPECT_EQ(b[0], 0x80);
        EXPECT_EQ(b[1], 6);
        const int sequence = b[2] << 8 | b[3];
        if (lastSequence >= 0) {
            EXPECT_EQ(sequence, lastSequence + 1);
        }
        lastSequence = sequence;
        ++packets;
        samples.insert(samples.end(), b + 12, b + n);
    }
    ASSERT_GE(packets, 100) << "two seconds of microphone blocks";
    const sound_test::Measure m = sound_test::MeasureRaw(samples, kMicRate, 16, m_temp.File("pcm.raw"));
    EXPECT_NEAR(m.frequency, 440, 15);
    EXPECT_NEAR(m.peak, 0.5, 0.05);

    // Detached: nothing more comes.
    ASSERT_NO_FATAL_FAILURE(DetachAudio(21));
    while (platform::PollReadable(s, 0) > 0) {
        uint8_t b[2048];
        platform::Recv(s, b, sizeof b);
    }
    EXPECT_EQ(platform::PollReadable(s, 500), 0);
    platform::Close(s);
}

// Opus clients get RTP of payload type 101 that ffmpeg decodes from an SDP
// description back to the tone.
TEST_F(StreamServerE2E, OpusClientStreamDecodesToTheTone)
{
    ASSERT_NO_FATAL_FAILURE(StartWithTone());
    const uint16_t port = FreePort();
    const std::string sdp = m_temp.File("mic.sdp");
    {
        std::ofstream f(sdp);
        f << "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=mic\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
          << "m=audio " << port << " RTP/AVP 101\r\na=rtpmap:101 opus/48000/2\r\n";
    }
    const std::string decoded = m_temp.File("decoded.raw");
    const std::string log = m_temp.File("ffmpeg.log");
    // 150 frames of 20 ms: three seconds.
    const std::string command = "timeout 120 ffmpeg -nostdin -y -loglevel error -protocol_whitelist file,udp,rtp -i '" +
                                sdp + "' -frames:a 150 -ac 1 -ar 16000 -f s16le '" + decoded + "' > '" + log + "' 2>&1";
    FILE* ffmpeg = popen(command.c_str(), "r");
    ASSERT_NE(ffmpeg, nullptr);
    ASSERT_TRUE(sound_test::WaitUntil([&] { return PortBound(port); }, kEventLimitMs)) << "ffmpeg never listened";

    // ffmpeg sends nothing back: the client sends without waiting.
    ASSERT_NO_FATAL_FAILURE(AttachAudio(22, port, kFlagNoWait));
    const int status = pclose(ffmpeg);
    EXPECT_EQ(status, 0) << sound_test::Run("cat '" + log + "'");
    ASSERT_NO_FATAL_FAILURE(DetachAudio(22));

    std::ifstream in(decoded, std::ios::binary);
    const std::vector<uint8_t> pcm((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(pcm.size(), size_t(kMicRate) * 2 * 2) << "at least two seconds decoded";
    const sound_test::Measure m = sound_test::MeasureRaw(pcm, kMicRate, 16, m_temp.File("opus.raw"));
    EXPECT_NEAR(m.frequency, 440, 15);
    EXPECT_NEAR(m.peak, 0.5, 0.15);
}

} // namespace
