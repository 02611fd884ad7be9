// The launcher's systems list in the built viewer: a saved system whose
// controller answers local discovery (a 40-byte reply from 127.0.0.1) is
// marked "LOCAL", loses the mark about 5 s after its last reply, gets it
// back, and a click on its row connects directly to the controller, logs in
// with the saved password and says hello. The viewer's discovery requests
// go to this test's UDP port on 127.255.255.255 alone.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "platform/os/socket.h"
#include "support/e2e_codes.h"
#include "support/fake_relay.h"
#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"
#include "launcher_pages_e2e.h"
#include "viewer_harness.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::Shot;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// The markers' colour (0x00BBGGRR) and where the first row's markers sit:
// right-aligned, ending 14 pixels before the row's right edge.
constexpr uint32_t kMarkerColour = 0x30D7BF;
constexpr int kListTop = kHeight * 55 / 100 + 24 + 2 + 4;
constexpr int kRowLeft = (kWidth - 400) / 2;

// A controller's answer to discovery: 40 bytes, the link port at 8-9, the
// name from 12.
Bytes LocalReply(const std::string& name, uint16_t port)
{
    Bytes r(40, 0);
    r[0] = 2;
    r[8] = uint8_t(port);
    r[9] = uint8_t(port >> 8);
    r[10] = 7;
    std::memcpy(&r[12], name.data(), name.size());
    return r;
}

// Answers the viewer's discovery requests while answering is on.
class Responder {
public:
    Responder()
    {
        m_socket = platform::OpenUdp();
        platform::SockAddrV4 any;
        any.family = platform::kFamilyIPv4;
        if (m_socket != platform::kNoSocket && platform::Bind(m_socket, any))
            platform::GetLocalAddress(m_socket, &m_address);
        m_thread = std::thread([this] { Run(); });
    }
    ~Responder()
    {
        m_stop = true;
        m_thread.join();
        platform::Close(m_socket);
    }
    uint16_t Port() const { return platform::NetToHost16(m_address.port); }
    void Answer(const Bytes& reply)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_reply = reply;
    }
    int Requests() const { return m_requests.load(); }

private:
    void Run()
    {
        Bytes buffer(2048);
        while (!m_stop.load()) {
            if (platform::PollReadable(m_socket, 100) <= 0)
                continue;
            platform::SockAddrV4 from;
            long n = platform::RecvFrom(m_socket, buffer.data(), buffer.size(), &from);
            if (n != 8)
                continue;
            ++m_requests;
            Bytes reply;
            {
                std::lock_guard<std::mutex> guard(m_lock);
                reply = m_reply;
            }
            if (!reply.empty())
                platform::SendTo(m_socket, reply.data(), reply.size(), from);
        }
    }

    platform::Socket m_socket = platform::kNoSocket;
    platform::SockAddrV4 m_address;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_requests{0};
    std::mutex m_lock;
    Bytes m_reply;
};

class LauncherListTest : public kestrel_e2e::LauncherDeskTest {
protected:
    LauncherListTest() : LauncherDeskTest("kestrel-launcher-list-e2e") {}
    void SetUp() override
    {
        StartDesk("Relay1,127.0.0.1,9\n");
        controller.SetPassword("pw");
        controller.SetExpectPrimer(true);
        controller.SetKeepAlive(kestrel_e2e::kKeepAliveMs);
        ASSERT_TRUE(controller.Start());
        // "Connect Automatically" off.
        const Bytes systems = kestrel_e2e::SystemsFile("home", "pw", 0);
        ASSERT_TRUE(kestrel_test::WriteTextFile(AppFile("mysystems.dat"), std::string(systems.begin(), systems.end())));
    }
    void TearDown() override
    {
        LauncherDeskTest::TearDown();
        controller.Stop();
    }
    // Whether the first row shows a marker: any pixel of the markers'
    // colour in the strip right of its title.
    static bool ShowsMarker(const Shot& shot)
    {
        for (int y = kListTop + 8; y < kListTop + 47; ++y)
            for (int x = kRowLeft + 300; x < kRowLeft + 400 - 14; ++x)
                if (kestrel_e2e::PixelNear(shot.Pixel(x, y), kMarkerColour, 40))
                    return true;
        return false;
    }
    bool WaitForMarker(bool shown, Shot* shot)
    {
        return kestrel_e2e::WaitForShot(
            *desk, window, kWidth, kHeight, [&](const Shot& s) { return ShowsMarker(s) == shown; }, shot);
    }

    kestrel_test::CTestController controller;
    Responder responder;
};

TEST_F(LauncherListTest, ALocalControllerIsMarkedAndConnectedByAClick)
{
    responder.Answer(LocalReply("home", controller.GetPort()));
    StartViewer({}, {"KESTREL_LOCATOR_LOOPBACK_PORT=" + std::to_string(responder.Port())});

    Shot shot;
    ASSERT_TRUE(WaitForMarker(true, &shot)) << "no LOCAL mark";
    kestrel_e2e::SaveScreen(shot, "launcher_list_local");

    // Silence: the mark goes some 5 s after the last reply; answers bring
    // it back.
    responder.Answer({});
    ASSERT_TRUE(WaitForMarker(false, &shot)) << "the LOCAL mark stayed";
    responder.Answer(LocalReply("home", controller.GetPort()));
    ASSERT_TRUE(WaitForMarker(true, &shot));

    // A click on the row: the direct link, the login with the saved
    // password, the hello.
    ASSERT_TRUE(desk->Click(window, kRowLeft + 100, kListTop + 27));
    ASSERT_TRUE(controller.WaitForClient(kEventLimitMs));
    ASSERT_TRUE(controller.WaitForRecord(kMsgHello, kEventLimitMs, nullptr));
    EXPECT_EQ(controller.GetLoginResult(), 1);
}

} // namespace
