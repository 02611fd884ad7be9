// The camera view's playback thread while its pictures wait to be drawn: a
// window that draws slower than the stream comes makes the view skip
// pictures, and no packet is left to overflow the view's socket.
#include "tq_media/media/surf_rtsp.h"

#include "support/gl_harness.h"
#include "support/poll.h"
#include "support/test_root.h"
#include "port_mode.h"
#include "tq_graphics/opengl/render_object.h"
#include "tq_media/rtsp/rtsp.h"
#include "tq_media/rtsp/rtsp_profile.h"
#include "vp8_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using media_test::Bytes;

constexpr uint32_t kViewId = 19;
constexpr int kLimitMs = 90000;

// The kernel's figures for the UDP socket bound to port: datagrams still
// queued and datagrams dropped because the queue was full. false when no
// such socket is listed.
bool SocketFigures(int port, long long* queued, long long* drops)
{
    std::ifstream table("/proc/self/net/udp");
    std::string line;
    std::getline(table, line); // the column names
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string word; fields >> word;)
            f.push_back(word);
        // sl, local, remote, st, tx:rx queues, timer, retransmits, uid,
        // timeout, inode, refs, pointer, drops.
        if (f.size() < 13 || f[1].size() < 5 || std::stoi(f[1].substr(f[1].size() - 4), nullptr, 16) != port)
            continue;
        *queued = std::stoll(f[4].substr(f[4].find(':') + 1), nullptr, 16);
        *drops = std::stoll(f[12]);
        return true;
    }
    return false;
}

class CameraReceiveTest : public GLTest {
protected:
    // The thread a disconnect left finishing ends within the test.
    void TearDown() override
    {
        root.DeleteChildren();
        EXPECT_TRUE(CSurfRTSP::WaitForFinishingViews(kLimitMs)) << "a view's thread never ended";
        root.ProcessGarbage();
        GLTest::TearDown();
    }

    CTestRoot root;
};

// The stream comes at up to 100 pictures a second, 4 packets each; the drawing
// side takes a picture every 200 ms, so every picture finds the one before
// it still waiting. Waiting 50 ms a picture without reading, the view took
// some 25 pictures a second and the socket's queue (a few hundred small
// datagrams) overflowed within a second.
TEST_F(CameraReceiveTest, AWindowDrawingSlowerThanTheStreamLosesNoPacket)
{
    const int8_t offset = media_test::PortModeOffset(97);
    const int port = kRtspPortModeBase + offset;
    CRTSPProfile profile;
    profile.url = CTQString("rtsp://127.0.0.1/port");
    profile.codecKind = kProfileCodecVP8;
    profile.transport = kRtspTransportUdp;
    profile.payloadType = 110;
    auto* view = new CSurfRTSP(&root, kViewId, CTQRect(0, 0, 160, 120), CTQRect(0, 0, 160, 120));
    root.AppendChild(view);
    view->SetStyle(media_test::PortModeStyle(offset));
    media_test::InitFromProfile(view, profile);
    ASSERT_EQ(view->GetRelayPort(), port);

    media_test::PortModeSender sender(port);
    ASSERT_TRUE(sender.Open());
    sender.Announce(view);
    ASSERT_TRUE(view->IsPlaying());

    media_test::Vp8Sender vp8(160, 120);
    std::vector<std::vector<Bytes>> pictures;
    for (int i = 0; i < 300; ++i)
        pictures.push_back(vp8.Frame(uint8_t(16 + i % 200), 0, 4));

    // The first picture, drawn: from now on the view counts as drawn.
    sender.Send(pictures[0]);
    auto shows = [&] {
        int w = 0;
        int h = 0;
        if (CRenderObject* object = view->GetRenderObject())
            object->GetSize(&w, &h);
        return w == 160 && h == 120;
    };
    ASSERT_TRUE(kestrel_test::PollUntil(kLimitMs, shows, kestrel_test::PollPause(20)));
    long long queued = 0;
    long long dropsBefore = 0;
    ASSERT_TRUE(SocketFigures(port, &queued, &dropsBefore));
    view->PrepareFrame();

    // Paced from one picture to the next: a late sender never bursts.
    auto lastDraw = Clock::now();
    for (size_t i = 1; i < pictures.size(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sender.Send(pictures[i]);
        if (Clock::now() - lastDraw >= std::chrono::milliseconds(200)) {
            view->PrepareFrame();
            lastDraw = Clock::now();
        }
    }
    // Drawn on while the view reads what is left.
    long long drops = 0;
    EXPECT_TRUE(kestrel_test::PollUntil(
        kLimitMs, [&] { return SocketFigures(port, &queued, &drops) && queued == 0; },
        [&] {
            view->PrepareFrame();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }));
    EXPECT_EQ(drops - dropsBefore, 0) << "datagrams the socket dropped while pictures waited";
    view->OnDisconnect();
}

} // namespace
