// The relay set-up of CKConnection: the NAT probe's decisions, FIND and its
// three paths against the fake relay and the test controller, the step
// deadlines and the stop flag on a manual clock, and the connect thread.
#include "tq_comm/morv_stun/kconnection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/clock.h"
#include "support/fake_relay.h"
#include "support/held_resolver.h"
#include "support/poll.h"
#include "support/test_controller_gtest.h"
#include "tq_comm/morv_stun/relaypackets.h"
#include "tq_comm/morv_stun/serverpool.h"
#include "tq_core/util/byteorder.h"
#include "tq_core/util/tqtime.h"

namespace {

using kestrel_test::CFakeRelay;
using kestrel_test::CTestController;
using kestrel_test::TempFolder;
using Bytes = std::vector<uint8_t>;
using Answer = CFakeRelay::Answer;

constexpr int kWaitMs = 15000;

// Progress lines, safe to read while a connect thread adds to them.
class Lines : public CConnectionListener {
public:
    void OnConnectProgress(const char* text, int replace) override
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.emplace_back(text);
        m_replace.push_back(replace);
    }
    std::vector<std::string> Get()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_lines;
    }
    std::vector<int> Replace()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_replace;
    }
    void Clear()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_lines.clear();
        m_replace.clear();
    }
    bool Has(const std::string& line)
    {
        for (const std::string& l : Get())
            if (l == line)
                return true;
        return false;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_lines;
    std::vector<int> m_replace;
};

struct PoolDeleter {
    void operator()(CServerPool* p) const { p->Release(); }
};
using PoolPtr = std::unique_ptr<CServerPool, PoolDeleter>;

PoolPtr PoolFrom(const std::string& path, const std::string& text)
{
    kestrel_test::WriteTextFile(path, text);
    PoolPtr pool(new CServerPool(path, 0));
    pool->Load();
    return pool;
}

// ---------------------------------------------------------------------------
// The probe's decisions, against the fake relay

class ProbeTest : public ::testing::Test {
protected:
    int Probe(CFakeRelay::Options o)
    {
        relay = std::make_unique<CFakeRelay>(o);
        EXPECT_TRUE(relay->Start());
        pool = PoolFrom(folder.File("servers.txt"), relay->ServersText());
        return GetClientNetworkState(pool.get(), nullptr);
    }
    TempFolder folder;
    std::unique_ptr<CFakeRelay> relay;
    PoolPtr pool;
};

TEST_F(ProbeTest, TwoServersDecideTheState)
{
    struct Case {
        const char* name;
        int servers;
        bool symmetric;
        int expected;
    } cases[] = {
        {"same public port", 2, false, NETSTATE_SAME_PORT},
        {"different public ports", 2, true, NETSTATE_PORT_CHANGES},
        {"one server", 1, false, NETSTATE_SERVER_ERROR},
        {"three servers, the first two decide", 3, true, NETSTATE_PORT_CHANGES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeRelay::Options o;
        o.servers = c.servers;
        o.symmetricNat = c.symmetric;
        EXPECT_EQ(Probe(o), c.expected);
        // One socket asks each server in order; the third is never asked.
        std::vector<int> asked;
        for (const CFakeRelay::Request& r : relay->Requests())
            if (r.bytes[0] == STUN_ADDR_REQUEST)
                asked.push_back(r.server);
        std::vector<int> expected = {0, 1};
        if (c.servers == 1)
            expected = {0};
        EXPECT_EQ(asked, expected);
        EXPECT_EQ(relay->Requests()[0].bytes, (Bytes{10, 0, 0, 0, 0}));
    }
}

TEST_F(ProbeTest, AnotherChecksumFetchesTheListAndStartsOver)
{
    // servers.txt names the relay's servers as its list does, but with
    // other display names: the checksum differs.
    relay = std::make_unique<CFakeRelay>();
    ASSERT_TRUE(relay->Start());
    const std::string path = folder.File("servers.txt");
    std::string fileText = relay->ServersText();
    for (size_t at = fileText.find("Relay"); at != std::string::npos; at = fileText.find("Relay", at + 1))
        fileText.replace(at, 5, "Old  ");
    pool = PoolFrom(path, fileText);
    Lines lines;
    EXPECT_EQ(GetClientNetworkState(pool.get(), &lines), NETSTATE_SAME_PORT);
    std::vector<std::string> got = lines.Get();
    ASSERT_GE(got.size(), 4u);
    EXPECT_EQ(got[0], "Loading Server List");
    EXPECT_EQ(got[1], "Found 2 Servers");
    // The list is stored, and the probe began again with its first server.
    EXPECT_EQ(pool->GetChecksum(), CFakeRelay::Checksum(relay->HandedOutList()));
    EXPECT_EQ(kestrel_test::ReadTextFile(path), relay->ServersText());
    std::vector<int> asked;
    for (const CFakeRelay::Request& r : relay->Requests())
        if (r.bytes[0] == STUN_ADDR_REQUEST)
            asked.push_back(r.server);
    EXPECT_EQ(asked, (std::vector<int>{0, 0, 1}));
}

TEST_F(ProbeTest, AListThatNeverAgreesIsFetchedOnce)
{
    CFakeRelay::Options o;
    o.checksumOffset = 7; // the servers report a sum their list never gives
    EXPECT_EQ(Probe(o), NETSTATE_SAME_PORT);
    EXPECT_EQ(relay->CountRequests(STUN_LIST_REQUEST), 3); // header and two entries, once
}

TEST_F(ProbeTest, NoAddressForTheFirstServerGivesState0)
{
    // An empty host never resolves (and asks no name server).
    pool = PoolFrom(folder.File("servers.txt"), "Nowhere,,8500\n");
    EXPECT_EQ(GetClientNetworkState(pool.get(), nullptr), NETSTATE_UNKNOWN);
}

// ---------------------------------------------------------------------------
// The three paths, against the fake relay and the test controller

class RelayPathTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(controller.Start()); }

    // A relay answering FIND as asked, in front of the controller.
    void StartRelay(Answer answer, CFakeRelay::Options o = {})
    {
        o.answer = answer;
        o.controller = controller.GetAddress();
        relay = std::make_unique<CFakeRelay>(o);
        ASSERT_TRUE(relay->Start());
        connection = std::make_unique<CKConnection>(0, WritePool());
        controller.SetExpectPrimer(answer == Answer::Direct);
    }
    std::string WritePool()
    {
        std::string path = folder.File("servers.txt");
        kestrel_test::WriteTextFile(path, relay->ServersText());
        return path;
    }
    // Bytes both ways over the link the connection carries: a record out,
    // the controller's answer back.
    void ExpectLinkCarries()
    {
        ASSERT_TRUE(connection->IsConnected());
        Bytes record = kestrel_test::EncodeRecord(0, 8120, {});
        ASSERT_TRUE(connection->Send(record.data(), int(record.size())));
        ASSERT_TRUE(controller.WaitForRecord(8120, kWaitMs));
        Bytes in;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (in.size() < 8 && std::chrono::steady_clock::now() < deadline) {
            if (!connection->WaitReadable(50))
                continue;
            uint8_t buf[4096];
            int n = connection->Receive(buf, sizeof buf);
            if (n > 0)
                in.insert(in.end(), buf, buf + n);
        }
        ASSERT_GE(in.size(), 8u);
        EXPECT_EQ(tqbytes::GetLE16(in.data() + 2), 8121); // the version answer
    }

    TempFolder folder;
    CTestController controller;
    std::unique_ptr<CFakeRelay> relay;
    std::unique_ptr<CKConnection> connection;
    Lines lines;
};

TEST_F(RelayPathTest, DirectAddressGetsTheConnectionAndThePrimer)
{
    StartRelay(Answer::Direct);
    ASSERT_TRUE(connection->ConnectByName(&lines, "home"));
    EXPECT_FALSE(connection->IsReliableUDP());
    ASSERT_TRUE(controller.WaitForClient(kWaitMs));
    EXPECT_TRUE(controller.PrimerSeen());
    ExpectLinkCarries();
    std::string server = "Using STUN Server: Relay" + std::to_string(("home"[0] + 'o' + 'm' + 'e') % 2 + 1);
    EXPECT_EQ(lines.Get(), (std::vector<std::string>{"Starting Connection to 'home'", "Discovering Network...",
                                                     "Client Network State = 4", "Asymm NAT Detected", server}));
    EXPECT_EQ(GetProgramNetworkState(), NETSTATE_SAME_PORT);
    // FIND went out as kind 2 with the name, zero-filled.
    ASSERT_EQ(relay->CountRequests(STUN_FIND), 1);
    for (const CFakeRelay::Request& r : relay->Requests()) {
        if (r.bytes[0] != STUN_FIND)
            continue;
        Bytes expected(65, 0);
        expected[0] = STUN_FIND;
        std::memcpy(&expected[1], "home", 4);
        EXPECT_EQ(r.bytes, expected);
    }
}

TEST_F(RelayPathTest, TurnStreamStartsWithTheSessionIdAndNoPrimer)
{
    CFakeRelay::Options o;
    o.symmetricNat = true; // state 5: FIND goes as kind 12
    StartRelay(Answer::Turn, o);
    ASSERT_TRUE(connection->ConnectByName(&lines, "home"));
    ASSERT_TRUE(controller.WaitForClient(kWaitMs));
    EXPECT_FALSE(controller.PrimerRefused());
    ExpectLinkCarries();
    EXPECT_EQ(relay->TurnStreams(), 1);
    EXPECT_EQ(relay->CountRequests(STUN_FIND_RELAYED), 1);
    EXPECT_TRUE(lines.Has("TURN: (sid:" + std::to_string(int32_t(0x5A17C0DE)) + ")"));
}

TEST_F(RelayPathTest, PunchedHoleCarriesTheLinkOverReliableUdp)
{
    CFakeRelay::Options o;
    o.pathFaults = {0.05, 0.05, 0.05, 3};
    StartRelay(Answer::Punched, o);
    ASSERT_TRUE(connection->ConnectByName(&lines, "home"));
    EXPECT_TRUE(connection->IsReliableUDP());
    ExpectLinkCarries();
    EXPECT_TRUE(lines.Has("Found Target System"));
    EXPECT_TRUE(lines.Has("UDP Connect OK"));
    // The dots: one, then one more each time, in place.
    std::vector<std::string> got = lines.Get();
    std::vector<int> replace = lines.Replace();
    size_t first = 0;
    while (first < got.size() && got[first] != "Creating Connection.")
        ++first;
    ASSERT_LT(first, got.size());
    EXPECT_EQ(replace[first], 0);
    if (first + 1 < got.size() && got[first + 1] != "UDP Connect OK") {
        EXPECT_EQ(got[first + 1], "Creating Connection..");
        EXPECT_EQ(replace[first + 1], 1);
    }
    connection->CloseConnection();
    EXPECT_FALSE(connection->IsConnected());
}

TEST_F(RelayPathTest, FailuresEndWithTheirText)
{
    struct Case {
        const char* name;
        Answer answer;
        bool symmetric;
        bool answerHello;
        bool answerParams;
        std::vector<std::string> last; // the final lines
        int finds;                     // FIND requests of either kind
    } cases[] = {
        {"not registered",
         Answer::NotFound,
         false,
         true,
         true,
         {"Controller is not active with STUN server", "Could not locate Controller"},
         1},
        {"peer silent, same port: a kind-12 FIND follows",
         Answer::Punched,
         false,
         false,
         true,
         {"FAILED: Trying TURN", "No Response from Controller"},
         2},
        {"peer silent, ports change",
         Answer::Punched,
         true,
         false,
         true,
         {"STUN connection timeout, no response from controller", "FAILED: Trying TURN", "No Response from Controller"},
         1},
        {"peer takes no parameters",
         Answer::Punched,
         true,
         true,
         false,
         {"FAILED: Trying TURN", "No Response from Controller"},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeRelay::Options o;
        o.symmetricNat = c.symmetric;
        o.answerHello = c.answerHello;
        o.answerParams = c.answerParams;
        lines.Clear();
        StartRelay(c.answer, o);
        EXPECT_FALSE(connection->ConnectByName(&lines, "home"));
        EXPECT_FALSE(connection->IsConnected());
        std::vector<std::string> got = lines.Get();
        ASSERT_GE(got.size(), c.last.size());
        EXPECT_EQ(std::vector<std::string>(got.end() - long(c.last.size()), got.end()), c.last);
        // Kind 2 only at state 4; the second FIND, after the hole
        // punching failed, is kind 12 (and hole-punches again).
        EXPECT_EQ(relay->CountRequests(STUN_FIND), c.symmetric ? 0 : 1);
        EXPECT_EQ(relay->CountRequests(STUN_FIND) + relay->CountRequests(STUN_FIND_RELAYED), c.finds);
    }
}

TEST_F(RelayPathTest, NoServerForTheName)
{
    // An empty host never resolves (and asks no name server).
    std::string path = folder.File("servers.txt");
    kestrel_test::WriteTextFile(path, "Nowhere,,8500\n");
    connection = std::make_unique<CKConnection>(0, path);
    EXPECT_EQ(connection->Find(NETSTATE_SAME_PORT, "home", &lines), KCONN_NO_SERVER);
    EXPECT_EQ(lines.Get(), std::vector<std::string>{"Error: Cannot find STUN server for system"});
}

// ---------------------------------------------------------------------------
// Deadlines and the stop flag, on a manual clock

// Ports whose traffic a test scripts. Time moves only when a port waits:
// to the next scripted datagram, or by the whole wait.
class ScriptedPorts : public CDatagramPortFactory {
public:
    struct Sent {
        uint32_t at;
        platform::SockAddrV4 to;
        Bytes data;
    };
    // Answers a datagram sent at `now`: datagrams to deliver (after delay ms).
    using Responder = std::function<void(ScriptedPorts&, const Sent&)>;

    explicit ScriptedPorts(platform::ManualClock& clock) : m_clock(clock) {}

    std::unique_ptr<CDatagramPort> Open() override;

    void Deliver(uint32_t delayMs, const platform::SockAddrV4& from, Bytes data)
    {
        m_queue.push_back({m_clock.TickCount() + delayMs, from, std::move(data)});
    }
    // Stray datagrams every `everyMs` from `from`, for the rest of the test.
    void Strays(uint32_t everyMs, const platform::SockAddrV4& from, Bytes data)
    {
        m_strayEvery = everyMs;
        m_strayFrom = from;
        m_strayData = std::move(data);
        m_nextStray = m_clock.TickCount() + everyMs;
    }
    // Calls `action` once the clock reaches `at`.
    void At(uint32_t at, std::function<void()> action) { m_actions.push_back({at, std::move(action)}); }

    Responder responder;
    std::vector<Sent> sent;
    int opened = 0;
    // Faults of the platform: no socket, a send that does not go out, a
    // wait that fails.
    bool refuseOpen = false;
    bool failSends = false;
    bool failWaits = false;

    // Port operations.
    long Send(const void* data, size_t n, const platform::SockAddrV4& to)
    {
        Sent s{m_clock.TickCount(), to,
               Bytes(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n)};
        if (failSends)
            return -1;
        sent.push_back(s);
        if (responder)
            responder(*this, s);
        return long(n);
    }
    int Wait(int ms)
    {
        if (failWaits)
            return -1;
        const uint32_t now = m_clock.TickCount();
        const uint32_t end = now + uint32_t(ms);
        uint32_t next = end;
        bool datagram = false;
        for (const Pending& p : m_queue) {
            if (int32_t(p.at - next) <= 0) {
                next = p.at;
                datagram = true;
            }
        }
        if (m_strayEvery > 0 && int32_t(m_nextStray - next) <= 0) {
            next = m_nextStray;
            datagram = true;
        }
        for (const auto& a : m_actions) {
            if (!a.done && int32_t(a.at - next) < 0) {
                next = a.at;
                datagram = false;
            }
        }
        if (int32_t(next - now) > 0)
            m_clock.AdvanceMs(next - now);
        for (auto& a : m_actions) {
            if (!a.done && int32_t(a.at - m_clock.TickCount()) <= 0) {
                a.done = true;
                a.action();
            }
        }
        return datagram ? 1 : 0;
    }
    long Recv(void* buffer, size_t n, platform::SockAddrV4* from)
    {
        const uint32_t now = m_clock.TickCount();
        if (m_strayEvery > 0 && int32_t(m_nextStray - now) <= 0) {
            m_nextStray += m_strayEvery;
            *from = m_strayFrom;
            size_t k = std::min(n, m_strayData.size());
            std::memcpy(buffer, m_strayData.data(), k);
            return long(k);
        }
        for (auto it = m_queue.begin(); it != m_queue.end(); ++it) {
            if (int32_t(it->at - now) > 0)
                continue;
            *from = it->from;
            size_t k = std::min(n, it->data.size());
            std::memcpy(buffer, it->data.data(), k);
            m_queue.erase(it);
            return long(k);
        }
        return -1;
    }

private:
    struct Pending {
        uint32_t at;
        platform::SockAddrV4 from;
        Bytes data;
    };
    struct Action {
        uint32_t at;
        std::function<void()> action;
        bool done = false;
    };
    platform::ManualClock& m_clock;
    std::deque<Pending> m_queue;
    std::vector<Action> m_actions;
    uint32_t m_strayEvery = 0;
    uint32_t m_nextStray = 0;
    platform::SockAddrV4 m_strayFrom;
    Bytes m_strayData;
};

class ScriptedPort : public CDatagramPort {
public:
    explicit ScriptedPort(ScriptedPorts& ports) : m_ports(ports) {}
    long SendTo(const void* data, size_t n, const platform::SockAddrV4& to) override
    {
        return m_ports.Send(data, n, to);
    }
    int Wait(int ms) override { return m_ports.Wait(ms); }
    long RecvFrom(void* buffer, size_t n, platform::SockAddrV4* from) override { return m_ports.Recv(buffer, n, from); }
    platform::Socket Release() override { return platform::kNoSocket; }

private:
    ScriptedPorts& m_ports;
};

std::unique_ptr<CDatagramPort> ScriptedPorts::Open()
{
    if (refuseOpen)
        return nullptr;
    ++opened;
    return std::make_unique<ScriptedPort>(*this);
}

platform::SockAddrV4 Addr(uint8_t last, uint16_t port)
{
    platform::SockAddrV4 a;
    a.family = platform::kFamilyIPv4;
    a.port = platform::HostToNet16(port);
    a.addr[0] = 10;
    a.addr[3] = last;
    return a;
}

Bytes AddrReply(const platform::SockAddrV4& seen, uint32_t checksum)
{
    Bytes d(kAddrReplyBytes, 0);
    d[0] = STUN_ADDR_REPLY;
    EncodeRelayAddress(seen, &d[1]);
    tqbytes::PutLE32(&d[17], checksum);
    return d;
}

class ManualClockTest : public ::testing::Test {
protected:
    static constexpr uint32_t kStart = 0xFFFFF000u; // the tick wraps during the test
    ManualClockTest() : clock(kStart), scoped(&clock), ports(clock)
    {
        // Two relay servers at 10.0.0.1:8500 and 10.0.0.2:8500 (never
        // contacted: every datagram goes through the scripted ports).
        pool = PoolFrom(folder.File("servers.txt"), "A,10.0.0.1,8500\nB,10.0.0.2,8500\n");
    }
    uint32_t Elapsed() { return clock.TickCount() - kStart; }

    TempFolder folder;
    platform::ManualClock clock;
    platform::ScopedClockOverride scoped;
    ScriptedPorts ports;
    PoolPtr pool;
    Lines lines;
};

TEST_F(ManualClockTest, SilentServersCostFiveSecondsEachWhateverStraysArrive)
{
    for (bool strays : {false, true}) {
        SCOPED_TRACE(strays ? "with strays" : "silent");
        uint32_t before = clock.TickCount();
        ports.sent.clear();
        if (strays) {
            // Every 100 ms: a reply of the right kind from a stranger, and
            // the server's own datagrams of another kind.
            ports.Strays(100, Addr(9, 8500), AddrReply(Addr(7, 4000), pool->GetChecksum()));
        }
        EXPECT_EQ(GetClientNetworkState(pool.get(), &lines, RelayLimits{}, ports), NETSTATE_SERVER_ERROR);
        EXPECT_EQ(clock.TickCount() - before, 2u * kRelayAskTries * kRelayAskMs);
        ASSERT_EQ(ports.sent.size(), 2u * kRelayAskTries);
        for (int i = 0; i < kRelayAskTries; ++i)
            EXPECT_EQ(ports.sent[size_t(i)].at - before, uint32_t(i * kRelayAskMs));
    }
}

TEST_F(ManualClockTest, AnswerAfterStraysIsTaken)
{
    ports.Strays(50, Addr(9, 8500), {STUN_FIND_NACK});
    ports.responder = [&](ScriptedPorts& p, const ScriptedPorts::Sent& s) {
        // Each server answers 900 ms after the request, with a port of its own.
        p.Deliver(900, s.to, AddrReply(Addr(50, s.to.addr[3] == 1 ? 4000 : 4001), pool->GetChecksum()));
    };
    EXPECT_EQ(GetClientNetworkState(pool.get(), &lines, RelayLimits{}, ports), NETSTATE_PORT_CHANGES);
    EXPECT_EQ(Elapsed(), 1800u);
}

TEST_F(ManualClockTest, OverallDeadlineEndsTheProbe)
{
    RelayLimits limits;
    limits.hasDeadline = true;
    limits.deadline = clock.TickCount() + 2500;
    EXPECT_EQ(GetClientNetworkState(pool.get(), &lines, limits, ports), NETSTATE_SERVER_ERROR);
    EXPECT_EQ(Elapsed(), 2500u);
}

TEST_F(ManualClockTest, StopIsSeenWithin250Ms)
{
    std::atomic<bool> stop{false};
    RelayLimits limits;
    limits.stop = &stop;
    ports.At(kStart + 1234, [&] { stop = true; });
    GetClientNetworkState(pool.get(), &lines, limits, ports);
    EXPECT_GE(Elapsed(), 1234u);
    EXPECT_LE(Elapsed(), 1234u + kRelayWaitSliceMs);
}

TEST_F(ManualClockTest, FindAndHelloKeepTheirDeadlines)
{
    CKConnection connection(0, pool.get());
    connection.SetPortFactory(&ports);
    const platform::SockAddrV4 server = Addr(2, 8500); // "home" lands on the second of two servers
    ASSERT_EQ(('h' + 'o' + 'm' + 'e') % 2, 1);

    // FIND unanswered, strays from elsewhere all along: five sends, 1 s each.
    ports.Strays(40, Addr(9, 8500), {STUN_FIND_NACK});
    EXPECT_EQ(connection.Find(NETSTATE_PORT_CHANGES, "home", &lines), KCONN_NO_SERVER_RESPONSE);
    EXPECT_EQ(Elapsed(), uint32_t(kRelayAskTries * kRelayAskMs));
    EXPECT_EQ(lines.Get().back(), "No response from STUN server");
    for (const ScriptedPorts::Sent& s : ports.sent)
        EXPECT_TRUE(SameRelayAddress(s.to, server));

    // Hole punching unanswered: ten hellos, 250 ms each, however many other
    // datagrams the peer sends meanwhile. Each of those is one more wait,
    // one more dot; the dots stop at 32.
    ports.sent.clear();
    lines.Clear();
    uint32_t before = clock.TickCount();
    const platform::SockAddrV4 peer = Addr(77, 5000);
    ports.Strays(40, peer, {STUN_PARAMS_ACK});
    EXPECT_EQ(connection.Hello(peer, ports.Open(), &lines), KCONN_NO_CONTROLLER_RESPONSE);
    EXPECT_EQ(clock.TickCount() - before, uint32_t(kHelloTries * kHelloWaitMs));
    EXPECT_EQ(ports.sent.size(), size_t(kHelloTries));
    std::vector<std::string> got = lines.Get();
    EXPECT_EQ(got.back(), "STUN connection timeout, no response from controller");
    EXPECT_EQ(got[got.size() - 2], "Creating Connection" + std::string(32, '.'));
}

// The platform's faults reach the connection's progress lines, which the
// launcher shows, in the probe and in FIND.
TEST_F(ManualClockTest, SocketFaultsAreToldOnTheProgressLines)
{
    struct Case {
        const char* name;
        bool ScriptedPorts::*fault;
        bool find;
        const char* line;
    };
    const Case cases[] = {
        {"no socket", &ScriptedPorts::refuseOpen, false, "ERROR: Could not make a socket"},
        {"send fails", &ScriptedPorts::failSends, false, "Error Sending packet to server"},
        {"wait fails", &ScriptedPorts::failWaits, false, "Bad read from server"},
        {"wait fails in FIND", &ScriptedPorts::failWaits, true, "Bad read from server"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPorts faulty(clock);
        faulty.*c.fault = true;
        lines.Clear();
        if (c.find) {
            CKConnection connection(0, pool.get());
            connection.SetPortFactory(&faulty);
            EXPECT_EQ(connection.Find(NETSTATE_PORT_CHANGES, "home", &lines), KCONN_NO_SERVER_RESPONSE);
        } else {
            EXPECT_NE(GetClientNetworkState(pool.get(), &lines, RelayLimits{}, faulty), NETSTATE_SAME_PORT);
        }
        const std::vector<std::string> got = lines.Get();
        EXPECT_NE(std::find(got.begin(), got.end(), c.line), got.end()) << c.line;
    }
}

TEST_F(ManualClockTest, RepliesCountOnlyFromTheServerAsked)
{
    CKConnection connection(0, pool.get());
    connection.SetPortFactory(&ports);
    ports.responder = [&](ScriptedPorts& p, const ScriptedPorts::Sent& s) {
        if (s.data[0] != STUN_FIND_RELAYED)
            return;
        // The other relay server says "not found"; the one asked says
        // nothing.
        p.Deliver(10, Addr(1, 8500), {STUN_FIND_NACK});
    };
    EXPECT_EQ(connection.Find(NETSTATE_PORT_CHANGES, "home", &lines), KCONN_NO_SERVER_RESPONSE);
    EXPECT_FALSE(lines.Has("Controller is not active with STUN server"));
}

TEST_F(ManualClockTest, StoppedFindEndsQuietly)
{
    CKConnection connection(0, pool.get());
    connection.SetPortFactory(&ports);
    ports.At(kStart + 2600, [&] { connection.RequestStop(); });
    EXPECT_EQ(connection.Find(NETSTATE_PORT_CHANGES, "home", &lines), KCONN_INTERNAL_ERROR);
    EXPECT_LE(Elapsed(), 2600u + kRelayWaitSliceMs);
    EXPECT_FALSE(lines.Has("No response from STUN server"));
}

TEST_F(ManualClockTest, WholeConnectHasItsDeadline)
{
    CKConnection connection(0, pool.get());
    connection.SetPortFactory(&ports);
    connection.SetConnectDeadline(4000);
    EXPECT_FALSE(connection.ConnectByName(&lines, "home"));
    // The probe ran into the deadline (state 6); FIND then had no time left.
    EXPECT_EQ(Elapsed(), 4000u);
    EXPECT_EQ(lines.Get().back(), "No Response from server");
    EXPECT_TRUE(lines.Has("Client Network State = 6"));
}

// ---------------------------------------------------------------------------
// The connect thread

class ConnectThreadTest : public RelayPathTest {};

TEST_F(ConnectThreadTest, NamesItTakes)
{
    StartRelay(Answer::Silent);
    EXPECT_FALSE(connection->StartConnectThread("", &lines));
    EXPECT_FALSE(connection->StartConnectThread(std::string(256, 'n').c_str(), &lines));
    ASSERT_TRUE(connection->StartConnectThread(std::string(255, 'n').c_str(), &lines));
    EXPECT_FALSE(connection->StartConnectThread("other", &lines)); // one runs
    EXPECT_EQ(connection->GetThreadResult(), 0);
    connection->StopConnectThread();
}

TEST_F(ConnectThreadTest, ResultIsTakenOverWhenTheThreadEnds)
{
    StartRelay(Answer::Direct);
    ASSERT_TRUE(connection->StartConnectThread("home", &lines));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    int result = 0;
    while ((result = connection->GetThreadResult()) == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(result, 1);
    ExpectLinkCarries();
}

TEST_F(ConnectThreadTest, StoppedAttemptEndsSoonAndSaysNothingMore)
{
    StartRelay(Answer::Silent);
    ASSERT_TRUE(connection->StartConnectThread("home", &lines));
    ASSERT_TRUE(relay->WaitForRequest(STUN_FIND, kWaitMs));
    auto start = std::chrono::steady_clock::now();
    connection->StopConnectThread();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    size_t said = lines.Get().size();
    EXPECT_EQ(connection->GetThreadResult(), 2);
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a late line would show here
    EXPECT_EQ(lines.Get().size(), said);
}

TEST_F(ConnectThreadTest, StarterMayGoFirst)
{
    // The starter is deleted while the thread still waits for the relay; the
    // thread ends on its own with everything it uses still there.
    StartRelay(Answer::Silent);
    {
        Lines local;
        CKConnection starter(0, WritePool());
        ASSERT_TRUE(starter.StartConnectThread("home", &local));
        ASSERT_TRUE(relay->WaitForRequest(STUN_ADDR_REQUEST, kWaitMs));
    }
    // The relay keeps being asked until the attempt sees its stop.
    int before = int(relay->Requests().size());
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_LE(int(relay->Requests().size()), before + 1);
}

// ---------------------------------------------------------------------------
// The relay servers' names

// The relay servers named in servers.txt, looked up through a stand-in
// resolver: "now..." names are 127.0.0.1 at once, the others never answer
// until the test ends.
class RelayNameTest : public RelayPathTest {
protected:
    void SetUp() override
    {
        RelayPathTest::SetUp();
        kestrel_test::HeldResolver::Get().Install();
    }
    void TearDown() override
    {
        connection.reset();
        EXPECT_TRUE(kestrel_test::HeldResolver::Get().Uninstall()) << "look-ups left running";
    }
    // The relay, its servers named `host`.
    void StartNamedRelay(Answer answer, const std::string& host)
    {
        StartRelay(answer);
        std::string text = relay->ServersText();
        for (size_t at = text.find("127.0.0.1"); at != std::string::npos; at = text.find("127.0.0.1", at))
            text.replace(at, 9, host);
        const std::string path = folder.File("named-servers.txt");
        kestrel_test::WriteTextFile(path, text);
        connection = std::make_unique<CKConnection>(0, path);
    }
};

// The relay's names never wait behind cameras' names: with every thread
// that cameras' names may take held by names that never answer, the
// attempt finds its servers and the controller.
TEST_F(RelayNameTest, FoundBesideCameraNamesThatHang)
{
    constexpr size_t kCameraShare = platform::kLookupThreads - platform::kLinkLookupThreads;
    kestrel_test::LookupCallers cameras;
    cameras.Start("camera.hangs.", kCameraShare, platform::LookupKind::kCamera);
    ASSERT_TRUE(kestrel_test::HeldResolver::WaitForLookupCounts(kCameraShare, 0, kCameraShare));
    StartNamedRelay(Answer::Direct, "now.relay.test");
    ASSERT_TRUE(connection->ConnectByName(&lines, "home"));
    ExpectLinkCarries();
    EXPECT_GE(kestrel_test::HeldResolver::Get().Asked("now.relay.test"), 1);
    cameras.Leave();
}

// A stop ends the connect thread's wait for its relay server's name at
// once: the thread is gone when StopConnectThread returns, while the
// look-up itself runs on in the resolver.
TEST_F(RelayNameTest, AStopEndsTheWaitForTheServersName)
{
    StartNamedRelay(Answer::Silent, "relay.never.answers");
    ASSERT_TRUE(connection->StartConnectThread("home", &lines));
    ASSERT_TRUE(kestrel_test::HeldResolver::WaitForLookupCounts(1, 0, 1));
    connection->StopConnectThread();
    const platform::LookupCounts counts = platform::GetLookupCounts();
    EXPECT_EQ(counts.waiters, 0u) << "the connect thread still waits for the name";
    EXPECT_EQ(counts.running, 1u);
    EXPECT_EQ(counts.left, 1u);
}

} // namespace
