// The session's connect by name: a typed address, the relay service racing
// the local search, the login over whichever link won, the deadlines and
// the stop; connecting through the relay on the session's own connection.
#include "tq_comm/tqserver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/fake_relay.h"
#include "support/local_search_peer.h"
#include "support/poll.h"
#include "support/lossy_relay.h"
#include "support/test_controller_gtest.h"
#include "tq_comm/morv_stun/kconnection.h"
#include "tq_comm/morv_stun/stunpackets.h"
#include "tq_comm/syslocator.h"
#include "tq_core/util/byteorder.h"

namespace {

using kestrel_test::CFakeRelay;
using kestrel_test::CTestController;
using kestrel_test::PumpUntil;
using kestrel_test::RecordingSink;
using kestrel_test::TempFolder;
using Answer = CFakeRelay::Answer;
using Clock = std::chrono::steady_clock;

constexpr int kWaitMs = 15000;
const char kPassword[] = "open sesame";

// Answers the local search by name for one system.
class FakeLocalController {
public:
    FakeLocalController(const std::string& name, const platform::SockAddrV4& controller)
        : m_name(name), m_controller(controller)
    {
        m_thread = std::thread([this] { Run(); });
    }
    ~FakeLocalController()
    {
        m_stop = true;
        m_thread.join();
    }
    std::atomic<int> requests{0};

private:
    void Run()
    {
        std::vector<uint8_t> d;
        platform::SockAddrV4 from;
        while (!m_stop) {
            if (!m_peer.Receive(&d, 20, &from) || d.size() != kLocatorRequestSize)
                continue;
            ++requests;
            if (int32_t(tqbytes::GetLE32(d.data())) != LOCATOR_FIND_BY_NAME)
                continue;
            std::vector<uint8_t> reply(kLocatorNamedReplySize, 0);
            tqbytes::PutLE32(reply.data(), uint32_t(LOCATOR_NAMED_REPLY));
            std::memcpy(&reply[4], m_controller.addr, 4);
            tqbytes::PutLE16(&reply[8], platform::NetToHost16(m_controller.port));
            reply[10] = 1;
            std::memcpy(&reply[12], m_name.data(), m_name.size());
            m_peer.SendTo(from, reply);
        }
    }
    std::string m_name;
    platform::SockAddrV4 m_controller;
    kestrel_test::LocalSearchPeer m_peer;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class ConnectByNameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(controller.Start());
        controller.SetPassword(kPassword);
    }
    void TearDown() override
    {
        session.reset();
        relay.reset();
    }
    // A relay in front of the controller, servers.txt naming it, and a
    // session on that file logging in to `name`. Local searches stay on this
    // machine and go unanswered unless a test puts a fake controller there.
    void Start(Answer answer, const std::string& name, CFakeRelay::Options o = {})
    {
        o.answer = answer;
        o.controller = controller.GetAddress();
        relay = std::make_unique<CFakeRelay>(o);
        ASSERT_TRUE(relay->Start());
        const std::string path = folder.File("servers.txt");
        ASSERT_TRUE(kestrel_test::WriteTextFile(path, relay->ServersText()));
        controller.SetExpectPrimer(answer == Answer::Direct);
        session = std::make_unique<CTQServer>(path);
        session->SetLoginTimeouts(5000, 5000);
        session->SetLoginInfo(0, CTQString(name.c_str()), CTQString(kPassword), CTQString(""), CTQString(""), 1);
    }
    // A record from the controller reaches a listener of the session.
    void ExpectRecordsFlow()
    {
        RecordingSink sink(session.get(), 77);
        ASSERT_TRUE(controller.SendRecord(77, 4242, {1, 2, 3, 4}));
        ASSERT_TRUE(PumpUntil(
            *session, [&] { return !sink.Codes().empty(); }, kWaitMs));
        EXPECT_EQ(sink.Codes(), std::vector<uint16_t>{4242});
    }
    static long Ms(Clock::time_point since)
    {
        return long(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
    }

    TempFolder folder;
    CTestController controller;
    std::unique_ptr<CFakeRelay> relay;
    std::unique_ptr<CTQServer> session;
    kestrel_test::LocalSearchPeer quietSearch; // keeps the searches here until a fake takes over
    kestrel_test::ProgressRecorder progress;
};

TEST_F(ConnectByNameTest, RelayPathsLogIn)
{
    struct Case {
        const char* name;
        Answer answer;
        rudp_test::RelayRates faults;
    } cases[] = {
        {"direct", Answer::Direct, {}},
        {"TURN", Answer::Turn, {}},
        {"punched, lossy", Answer::Punched, {0.05, 0.05, 0.05, 11, false, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeRelay::Options o;
        o.pathFaults = c.faults;
        progress.texts.clear();
        Start(c.answer, "home", o);
        ASSERT_TRUE(session->ConnectByName(&progress));
        EXPECT_EQ(controller.GetLoginResult(), 1);
        EXPECT_EQ(session->GetConnection()->IsReliableUDP(), c.answer == Answer::Punched);
        EXPECT_EQ(progress.texts.front(), "Starting Connection to 'home'");
        EXPECT_EQ(progress.texts.back(), "Login OK");
        ASSERT_TRUE(controller.WaitForRecord(TQMSG_CLIENT_READY, kWaitMs));
        ExpectRecordsFlow();
        session->Disconnect();
    }
}

TEST_F(ConnectByNameTest, TypedAddressConnectsDirectly)
{
    Start(Answer::Silent, "127.0.0.1");
    controller.SetExpectPrimer(true);
    session->SetControllerPort(controller.GetPort());
    ASSERT_TRUE(session->ConnectByName(&progress));
    EXPECT_TRUE(controller.PrimerSeen());
    // No relay, no progress: a typed address is the controller's.
    EXPECT_TRUE(relay->Requests().empty());
    EXPECT_TRUE(progress.texts.empty());
    platform::SockAddrV4 remembered;
    ASSERT_TRUE(session->GetRememberedAddress(&remembered));
    EXPECT_EQ(platform::NetToHost16(remembered.port), controller.GetPort());
}

// A saved system's name typed as an address, with or without its port.
TEST(TypedSystemAddress, DottedNamesWithAnOptionalPort)
{
    struct Case {
        const char* name;
        bool typed;
        uint16_t port;
    } cases[] = {
        {"192.168.1.20", true, kControllerPort},
        {"192.168.1.20:2200", true, 2200},
        {"127.0.0.1:65535", true, 65535},
        {"127.0.0.1:", false, 0},
        {"127.0.0.1:0", false, 0},
        {"127.0.0.1:65536", false, 0},
        {"127.0.0.1:80x", false, 0},
        {"0.0.0.0", false, 0},
        {"256.1.1.1", false, 0},
        {"127.0.1", false, 0},
        {"10.0.0.0.1", false, 0},
        {"home", false, 0},
        {"", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        platform::SockAddrV4 a;
        ASSERT_EQ(ParseTypedSystemAddress(c.name, &a), c.typed);
        if (c.typed) {
            EXPECT_EQ(platform::NetToHost16(a.port), c.port);
        }
    }
    platform::SockAddrV4 a;
    ASSERT_TRUE(ParseTypedSystemAddress("192.168.1.20", &a));
    EXPECT_EQ(a.addr[0], 192);
    EXPECT_EQ(a.addr[3], 20);
}

TEST_F(ConnectByNameTest, OtherNamesGoToTheRelay)
{
    for (const char* name : {"127.0.1", "127.0.0.1:80", "10.0.0.0.1", "a.b.c.d"}) {
        SCOPED_TRACE(name);
        Start(Answer::Direct, name);
        session->SetControllerPort(controller.GetPort());
        ASSERT_TRUE(session->ConnectByName(&progress));
        ASSERT_EQ(relay->CountRequests(STUN_FIND), 1);
        session->Disconnect();
    }
}

TEST_F(ConnectByNameTest, LocalAnswerWinsWhileTheRelayIsStillProbing)
{
    CFakeRelay::Options o;
    o.answerProbe = false; // the probe alone takes 10 s
    Start(Answer::Direct, "home", o);
    controller.SetExpectPrimer(true);
    FakeLocalController local("home", controller.GetAddress());
    auto start = Clock::now();
    ASSERT_TRUE(session->ConnectByName(&progress));
    EXPECT_LT(Ms(start), 5000);
    EXPECT_TRUE(controller.PrimerSeen());
    EXPECT_GE(local.requests.load(), 1);
    // The relay attempt was stopped: it asks nothing more. A request it
    // sent just before its stop may still be on its way to a server: a
    // marker sent to each server now arrives after it.
    const std::vector<uint8_t> marker = {0xEE, 'e', 'n', 'd'};
    auto counted = [&] {
        size_t n = 0;
        for (const CFakeRelay::Request& r : relay->Requests())
            n += r.bytes != marker;
        return n;
    };
    platform::Socket probe = platform::OpenUdp();
    ASSERT_NE(probe, platform::kNoSocket);
    for (int i = 0; i < relay->ServerCount(); ++i) {
        ASSERT_EQ(platform::SendTo(probe, marker.data(), marker.size(), relay->ServerAddress(i)), long(marker.size()));
        EXPECT_TRUE(kestrel_test::PollUntil(
            10000,
            [&] {
                for (const CFakeRelay::Request& r : relay->Requests())
                    if (r.server == i && r.bytes == marker)
                        return true;
                return false;
            },
            kestrel_test::PollPause(10)));
    }
    platform::Close(probe);
    size_t asked = counted();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(counted(), asked);
    EXPECT_EQ(relay->CountRequests(STUN_FIND), 0);
    ExpectRecordsFlow();
}

TEST_F(ConnectByNameTest, LocalAnswersForOtherSystemsAreSkipped)
{
    Start(Answer::Direct, "home");
    FakeLocalController neighbour("next door", controller.GetAddress());
    ASSERT_TRUE(session->ConnectByName(&progress));
    // The relay's link won; the neighbour was never connected to.
    EXPECT_TRUE(controller.PrimerSeen());
    EXPECT_EQ(controller.GetConnectionCount(), 1);
    EXPECT_EQ(relay->CountRequests(STUN_FIND), 1);
}

TEST_F(ConnectByNameTest, FailedRelayLeavesFiveSecondsForALocalAnswer)
{
    Start(Answer::NotFound, "home");
    auto start = Clock::now();
    EXPECT_FALSE(session->ConnectByName(&progress));
    EXPECT_GE(Ms(start), kRelayAloneMs);
    EXPECT_LT(Ms(start), kRelayAloneMs + 3000);
    EXPECT_EQ(progress.texts.back(), "Could not locate Controller");
    EXPECT_EQ(session->GetConnectFailure(), CONNECT_FAILED_OFFLINE);
    EXPECT_FALSE(session->IsConnected());
}

TEST_F(ConnectByNameTest, OverallDeadlineAndStop)
{
    for (bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "deadline");
        CFakeRelay::Options o;
        o.servers = 3;
        o.answerProbe = false; // 15 s of probing
        Start(Answer::Silent, "home", o);
        std::thread stopper;
        if (stop) {
            session->SetConnectDeadline(kConnectByNameMs);
            stopper = std::thread([&] {
                relay->WaitForRequest(STUN_ADDR_REQUEST, kWaitMs);
                session->StopConnecting();
            });
        } else {
            session->SetConnectDeadline(1500);
        }
        auto start = Clock::now();
        EXPECT_FALSE(session->ConnectByName(&progress));
        EXPECT_LT(Ms(start), 3000);
        // Nothing had answered by the deadline.
        EXPECT_EQ(session->GetConnectFailure(), stop ? CONNECT_FAILED_STOPPED : CONNECT_FAILED_NO_ANSWER);
        if (stopper.joinable())
            stopper.join();
        // Once stopped, the session connects no more.
        if (stop) {
            EXPECT_FALSE(session->ConnectByName(&progress));
        }
    }
}

TEST_F(ConnectByNameTest, ConnectRelayUsesTheSessionsOwnConnection)
{
    Start(Answer::Turn, "unused");
    CKConnection* own = session->GetConnection();
    ASSERT_TRUE(session->ConnectRelay(CTQString("home"), &progress));
    EXPECT_EQ(session->GetConnection(), own);
    EXPECT_EQ(relay->TurnStreams(), 1);
    ExpectRecordsFlow();
    session->Disconnect();

    // A login that fails closes the relayed link again.
    controller.SetLoginMode(CTestController::LoginMode::Reject);
    EXPECT_FALSE(session->ConnectRelay(CTQString("home"), &progress));
    EXPECT_FALSE(session->IsConnected());
    EXPECT_EQ(progress.texts.back(), "Password Rejected");
    EXPECT_EQ(session->GetConnectFailure(), CONNECT_FAILED_PASSWORD);
}

// What the session says when the relay path fails, for the launcher to
// tell the user.
TEST_F(ConnectByNameTest, ConnectRelaySaysWhyItFailed)
{
    struct Case {
        const char* name;
        Answer answer;
        const char* servers; // replaces the relay's servers.txt when set
        int failure;
    } cases[] = {
        {"not registered", Answer::NotFound, nullptr, CONNECT_FAILED_OFFLINE},
        {"FIND unanswered", Answer::Silent, nullptr, CONNECT_FAILED_RELAY},
        // No relay service set up: an empty host or a placeholder under
        // ".invalid" is never looked up, and the attempt ends at once.
        {"no server address", Answer::Direct, "Relay1,,9\n", CONNECT_FAILED_NO_RELAY},
        {"placeholder host", Answer::Direct, "Relay1,relay.example.invalid,9\n", CONNECT_FAILED_NO_RELAY},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start(c.answer, "home");
        if (c.servers != nullptr) {
            const std::string path = folder.File("servers.txt");
            ASSERT_TRUE(kestrel_test::WriteTextFile(path, c.servers));
            session = std::make_unique<CTQServer>(path);
        }
        EXPECT_FALSE(session->ConnectRelay(CTQString("home"), &progress));
        EXPECT_EQ(session->GetConnectFailure(), c.failure);
        EXPECT_EQ(controller.GetConnectionCount(), 0);
    }
}

} // namespace
