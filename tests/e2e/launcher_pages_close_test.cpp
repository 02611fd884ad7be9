// Closing the launcher ends the program at once in every state it can be
// in: the window's close as a window manager sends it (the tests' own
// manager runs), and SIGTERM, which the program takes as the same request.
// Every thread the launcher runs at that moment (discovery asking a relay
// server that answers nothing, local search that gets no answer, the add
// page's search, a connection waiting for a controller or refused by it)
// must end when told, not at the end of a wait of its own.
//
// Timed from just before the request (the close tool's own start counts
// against the viewer) to the reaped process, and printed. The viewer runs
// without the leak check here: its scan at exit, with the symbolizing of
// the libraries' suppressed blocks that it needs, takes a second or more on
// a busy machine and is no part of the program's end (every other test
// runs it). The limit is no performance target: it fails a close that
// waits for a thread's own timer or a bounded join (seconds), and holds on
// a machine whose every core is busy, where the sanitizer build's end alone
// takes most of a second.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "fake_window_manager.h"
#include "launcher_pages_e2e.h"
#include "platform/os/socket.h"
#include "support/build_paths.h"
#include "support/fake_relay.h"
#include "support/local_search_responder.h"
#include "support/loopback.h"
#include "tq_comm/syslocator.h"
#include "viewer_harness.h"

namespace {

using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::PixelNear;
using kestrel_e2e::Shot;
using kestrel_test::CFakeRelay;
using Clock = std::chrono::steady_clock;

constexpr int kW = 1024;
constexpr int kH = 576;
// From the request to the reaped process.
constexpr int kCloseLimitMs = 3000 * kestrel_e2e::kSlowdown;

// A controller's answer to a search by name (180 bytes): type 18504,
// 127.0.0.1, the link port, the name.
std::vector<uint8_t> NamedReply(const std::string& name, uint16_t port)
{
    std::vector<uint8_t> r(kLocatorNamedReplySize, 0);
    r[0] = uint8_t(LOCATOR_NAMED_REPLY & 0xFF);
    r[1] = uint8_t(LOCATOR_NAMED_REPLY >> 8);
    r[4] = 127;
    r[7] = 1;
    r[8] = uint8_t(port);
    r[9] = uint8_t(port >> 8);
    r[10] = 7;
    std::memcpy(&r[kLocatorNameOffset], name.data(), name.size());
    return r;
}

enum class State {
    kStartPage,           // nothing saved: the welcome panel
    kSearching,           // a saved system that local search does not find
    kAddPage,             // "Configure my System Now": the add page's search runs
    kConnectSilent,       // a named start: the system found, its port accepts and never answers
    kConnectRefused,      // a named start: the system found, its port refuses
    kConnectDialogFailed, // a named start that failed (SIGTERM only: the close leaves for the start page)
};

struct CloseCase {
    const char* name;
    State state;
    bool signal; // SIGTERM, else the window's close
};

void PrintTo(const CloseCase& c, std::ostream* os)
{
    *os << c.name;
}

class LauncherCloseTest : public kestrel_e2e::LauncherDeskTest, public ::testing::WithParamInterface<CloseCase> {
protected:
    LauncherCloseTest() : LauncherDeskTest("kestrel-launcher-close-e2e") {}
    void SetUp() override { ASSERT_TRUE(responder.IsValid()); }
    void TearDown() override
    {
        manager.Stop();
        LauncherDeskTest::TearDown();
        if (relay != nullptr)
            relay->Stop();
        platform::Close(peer);
    }

    // A relay service whose server answers nothing: discovery and a named
    // start keep asking it.
    std::string SilentRelay()
    {
        CFakeRelay::Options o;
        o.servers = 1;
        o.answerProbe = false;
        o.answer = CFakeRelay::Answer::Silent;
        relay = std::make_unique<CFakeRelay>(o);
        return relay->Start() ? relay->ServersText() : std::string();
    }
    // A loopback TCP port that accepts (listening) or refuses (bound only).
    uint16_t Peer(bool listening)
    {
        peer = platform::OpenTcp();
        platform::SockAddrV4 address = kestrel_test::Loopback();
        if (peer == platform::kNoSocket || !platform::Bind(peer, address) ||
            (listening && !platform::Listen(peer, 4)) || !platform::GetLocalAddress(peer, &address))
            return 0;
        return platform::NetToHost16(address.port);
    }
    bool WaitForLog(const std::string& text)
    {
        return kestrel_test::PollUntil(
            kEventLimitMs, [&] { return viewer.Log().find(text) != std::string::npos; }, kestrel_test::PollPause(20));
    }
    bool WaitForScreen(const std::function<bool(const Shot&)>& ok, const std::string& what)
    {
        Shot shot;
        if (kestrel_e2e::WaitForShot(*desk, window, kW, kH, ok, &shot))
            return true;
        kestrel_e2e::SaveScreen(shot, "e2e_failed_close_" + what);
        return false;
    }

    // Brings the launcher into the case's state.
    void Enter(State state)
    {
        const int head = kH * 55 / 100;
        const int demoY = head + (kH - head - 108) / 2 + 25;
        const std::string silent = SilentRelay();
        ASSERT_FALSE(silent.empty());
        std::vector<std::string> args;
        switch (state) {
        case State::kStartPage:
        case State::kAddPage:
            StartDesk(silent);
            break;
        case State::kSearching: {
            StartDesk(silent);
            const std::vector<uint8_t> f = kestrel_e2e::SystemsFile("Cabin", "right", 0);
            ASSERT_TRUE(kestrel_test::WriteTextFile(AppFile("mysystems.dat"), std::string(f.begin(), f.end())));
            break;
        }
        case State::kConnectSilent:
        case State::kConnectRefused: {
            const uint16_t port = Peer(state == State::kConnectSilent);
            ASSERT_NE(port, 0);
            responder.Answer({NamedReply("nowhere", port)});
            StartDesk(silent);
            args = {"-systemid=\"nowhere\"", "-password=\"x\""};
            break;
        }
        case State::kConnectDialogFailed:
            // No relay service set up: the start fails at once.
            StartDesk("\n");
            args = {"-systemid=\"nowhere\"", "-password=\"x\""};
            break;
        }
        ASSERT_NO_FATAL_FAILURE(
            StartViewer(args, {"KESTREL_LOCATOR_LOOPBACK_PORT=" + std::to_string(GetLocatorLoopbackOnly()),
                               "ASAN_OPTIONS=detect_leaks=0:intercept_tls_get_addr=0"}));
        ASSERT_TRUE(manager.Start(display.Name()));

        switch (state) {
        case State::kStartPage:
            ASSERT_TRUE(
                WaitForScreen([&](const Shot& s) { return PixelNear(s.Pixel(312, demoY), 0x938986, 24); }, "welcome"));
            // Discovery has asked the relay service, which answers nothing.
            ASSERT_TRUE(kestrel_test::PollUntil(
                kEventLimitMs, [&] { return !relay->Requests().empty(); }, kestrel_test::PollPause(50)));
            break;
        case State::kSearching: {
            const kestrel_e2e::FirstRow row(kW, kH);
            ASSERT_TRUE(WaitForScreen(
                [&](const Shot& s) { return PixelNear(s.Pixel(row.x + 5, row.y + 54), 0xFBE5B9, 4); }, "list"));
            // Local search asks, and asks again: nothing answers it.
            ASSERT_TRUE(responder.WaitForRequests(responder.Requests().size() + 2, kEventLimitMs));
            break;
        }
        case State::kAddPage:
            ASSERT_TRUE(WaitForScreen([&](const Shot& s) { return PixelNear(s.Pixel(312, demoY), 0x938986, 24); },
                                      "welcome_for_add"));
            // "Configure my System Now": the add page searches for two
            // seconds from its start; the close comes as soon as its name
            // field's outline shows.
            ASSERT_TRUE(desk->Click(window, 512, demoY + 58));
            ASSERT_TRUE(
                WaitForScreen([&](const Shot& s) { return PixelNear(s.Pixel(312, 232), 0x968C88, 40); }, "add_page"));
            break;
        case State::kConnectSilent:
            ASSERT_TRUE(WaitForLog("Login: Get Challenge"));
            break;
        case State::kConnectRefused:
            ASSERT_TRUE(WaitForLog("ConnectDirect: connect to 127.0.0.1:"));
            break;
        case State::kConnectDialogFailed:
            ASSERT_TRUE(WaitForLog("connect: failed"));
            break;
        }
    }

    kestrel_test::LocalSearchResponder responder;
    std::unique_ptr<CFakeRelay> relay;
    kestrel_e2e::FakeWindowManager manager;
    platform::Socket peer = platform::kNoSocket;
};

TEST_P(LauncherCloseTest, EndsTheProgramAtOnce)
{
    const CloseCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Enter(c.state));
    ASSERT_TRUE(viewer.IsRunning());
    const Clock::time_point asked = Clock::now();
    if (c.signal) {
        ASSERT_EQ(::kill(pid_t(viewer.GetPid()), SIGTERM), 0);
    } else {
        ASSERT_TRUE(kestrel_e2e::RunTool({kestrel_build::CloseWindowTool(), std::to_string(window)},
                                         {"DISPLAY=" + display.Name()}, kEventLimitMs));
    }
    int code = -1;
    ASSERT_TRUE(viewer.WaitExit(kEventLimitMs, &code)) << "the viewer did not end";
    const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked).count());
    std::fprintf(stderr, "%s: the viewer ended %d ms after the request\n", c.name, ms);
    // An orderly end, whichever way it was asked for.
    EXPECT_EQ(code, 0);
    EXPECT_LE(ms, kCloseLimitMs);
}

INSTANTIATE_TEST_SUITE_P(States, LauncherCloseTest,
                         ::testing::Values(CloseCase{"StartPageClosed", State::kStartPage, false},
                                           CloseCase{"StartPageSigterm", State::kStartPage, true},
                                           CloseCase{"SearchingClosed", State::kSearching, false},
                                           CloseCase{"SearchingSigterm", State::kSearching, true},
                                           CloseCase{"AddPageClosed", State::kAddPage, false},
                                           CloseCase{"ConnectSilentClosed", State::kConnectSilent, false},
                                           CloseCase{"ConnectSilentSigterm", State::kConnectSilent, true},
                                           CloseCase{"ConnectRefusedClosed", State::kConnectRefused, false},
                                           CloseCase{"ConnectDialogFailedSigterm", State::kConnectDialogFailed, true}),
                         [](const ::testing::TestParamInfo<CloseCase>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
