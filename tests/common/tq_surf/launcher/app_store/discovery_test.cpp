// Discovery of saved systems: local replies from a fake controller on this
// machine (the requests are kept on 127.255.255.255 by the loopback-only
// setting, so nothing leaves the machine), the local mark's expiry on a
// turned clock, relay status from the fake relay, and the one automatic
// connection.
#include "tq_surf/launcher/app_store/discovery.h"

#include "support/fake_relay.h"
#include "support/held_resolver.h"
#include "support/local_search_peer.h"
#include "support/temp_folder.h"
#include "tq_comm/morv_stun/serverpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using kestrel_test::CFakeRelay;
using Bytes = std::vector<uint8_t>;

constexpr int kWaitMs = 15000;

// A controller's 40-byte reply: type 2, its address, the link port, kind
// 7, the name (cut at 28 bytes, unterminated when it fills them).
Bytes LocalReply(const std::string& name, uint16_t port, size_t size = 40)
{
    Bytes r(size, 0);
    r[0] = 2;
    r[4] = 192;
    r[5] = 168;
    r[8] = uint8_t(port);
    r[9] = uint8_t(port >> 8);
    r[10] = 7;
    if (size > 12)
        std::memcpy(&r[12], name.data(), std::min(name.size(), size - 12));
    return r;
}

// Answers every request with the replies set, on its own thread.
class Responder {
public:
    Responder()
    {
        EXPECT_TRUE(m_peer.IsValid());
        m_thread = std::thread([this] {
            Bytes request;
            platform::SockAddrV4 from;
            while (!m_stop.load()) {
                if (!m_peer.Receive(&request, 100, &from))
                    continue;
                std::vector<Bytes> replies;
                {
                    std::lock_guard<std::mutex> guard(m_lock);
                    m_requests.push_back(request);
                    replies = m_replies;
                }
                for (const Bytes& r : replies)
                    m_peer.SendTo(from, r);
            }
        });
    }
    ~Responder()
    {
        m_stop.store(true);
        m_thread.join();
    }
    void Answer(std::vector<Bytes> replies)
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_replies = std::move(replies);
    }
    std::vector<Bytes> Requests()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

private:
    kestrel_test::LocalSearchPeer m_peer;
    std::mutex m_lock;
    std::vector<Bytes> m_replies;
    std::vector<Bytes> m_requests;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// Every event the discovery delivered, gathered as the main thread would.
class Events {
public:
    explicit Events(CSystemDiscovery& d) : m_discovery(d)
    {
        d.SetNotify([this] {
            std::lock_guard<std::mutex> guard(m_lock);
            m_changed.notify_all();
        });
    }
    // The callback may run until the threads are joined.
    ~Events()
    {
        m_discovery.Stop();
        m_discovery.SetNotify(nullptr);
    }

    // Waits until some delivered event satisfies `match`.
    bool WaitFor(const std::function<bool(const DiscoveryEvent&)>& match, int ms = kWaitMs)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            for (const DiscoveryEvent& e : m_discovery.TakeEvents())
                m_all.push_back(e);
            for (const DiscoveryEvent& e : m_all)
                if (match(e))
                    return true;
            std::unique_lock<std::mutex> lock(m_lock);
            if (m_changed.wait_until(
                    lock, std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(100))) ==
                    std::cv_status::timeout &&
                std::chrono::steady_clock::now() >= deadline)
                return false;
        }
    }
    bool WaitForMarkers(int id, bool local, bool online, int ms = kWaitMs)
    {
        return WaitFor(
            [=](const DiscoveryEvent& e) {
                return e.kind == DiscoveryEvent::kMarkers && e.id == id && e.local == local && e.online == online;
            },
            ms);
    }
    std::vector<DiscoveryEvent> All()
    {
        for (const DiscoveryEvent& e : m_discovery.TakeEvents())
            m_all.push_back(e);
        return m_all;
    }
    // Forgets what was delivered so far.
    void Clear()
    {
        m_discovery.TakeEvents();
        m_all.clear();
    }
    int Count(int id)
    {
        int n = 0;
        for (const DiscoveryEvent& e : All())
            n += e.id == id ? 1 : 0;
        return n;
    }

private:
    CSystemDiscovery& m_discovery;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<DiscoveryEvent> m_all;
};

// A clock that moves only when told.
struct TurnedClock {
    std::atomic<uint32_t> now{100000};
    DiscoveryOptions Options()
    {
        DiscoveryOptions o;
        o.clock = [this] { return now.load(); };
        return o;
    }
};

TEST(LocalDiscovery, AReplyMarksTheSystemLocalUntilItFallsSilent)
{
    Responder controller;
    TurnedClock clock;
    CSystemDiscovery discovery(nullptr, clock.Options());
    discovery.AddSystem(1, "Home");
    discovery.AddSystem(2, "Elsewhere");
    Events events(discovery);
    controller.Answer({LocalReply("Home", 2198)});
    ASSERT_TRUE(discovery.Start());

    ASSERT_TRUE(events.WaitForMarkers(1, true, false));
    DiscoveryEvent m;
    ASSERT_TRUE(discovery.GetMarkers(1, &m));
    EXPECT_TRUE(m.local);
    // The link address is the sender's with the reply's port.
    EXPECT_EQ(m.address.addr[0], 127);
    EXPECT_EQ(m.address.addr[3], 1);
    EXPECT_EQ(platform::NetToHost16(m.address.port), 2198);
    // The request is the locator's, kept on this machine.
    const std::vector<Bytes> requests = controller.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0], (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));

    // Silent for five seconds: the mark goes.
    controller.Answer({});
    clock.now += 5001;
    ASSERT_TRUE(events.WaitForMarkers(1, false, false));
    EXPECT_EQ(events.Count(2), 0);

    // Heard again, then renamed: what was learnt was about the old name.
    events.Clear();
    controller.Answer({LocalReply("Home", 2198)});
    ASSERT_TRUE(events.WaitForMarkers(1, true, false));
    controller.Answer({});
    discovery.UpdateSystem(1, "Renamed");
    ASSERT_TRUE(discovery.GetMarkers(1, &m));
    EXPECT_FALSE(m.local);
    EXPECT_TRUE(events.WaitForMarkers(1, false, false, 0));
    discovery.Stop();
    EXPECT_FALSE(discovery.IsRunning());
}

TEST(LocalDiscovery, RepliesThatNameNoSavedSystemAreIgnored)
{
    const std::string full28 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01"; // fills the name field
    Responder controller;
    CSystemDiscovery discovery(nullptr);
    discovery.AddSystem(1, "home");          // names compare exactly
    discovery.AddSystem(2, "");              // an unnamed system matches nothing
    discovery.AddSystem(3, full28 + "tail"); // names are read within 28 bytes
    discovery.AddSystem(4, "Short");         // wrong lengths
    discovery.AddSystem(9, full28);          // the last reply: all before it were read
    Events events(discovery);
    controller.Answer({LocalReply("Home", 1), LocalReply("", 1), LocalReply(full28 + "tail", 1),
                       LocalReply("Short", 1, 39), LocalReply("Short", 1, 41), LocalReply(full28, 1)});
    ASSERT_TRUE(discovery.Start());
    ASSERT_TRUE(events.WaitForMarkers(9, true, false));
    discovery.Stop();
    for (int id : {1, 2, 3, 4})
        EXPECT_EQ(events.Count(id), 0) << id;
}

struct AutoCase {
    const char* name;
    std::vector<std::string> systems;
    bool allowed;
    bool connects;
};

TEST(LocalDiscovery, OnlyTheOneNamedSavedSystemIsConnectedToByItself)
{
    const AutoCase cases[] = {
        {"one system, allowed", {"Home"}, true, true},
        {"not allowed", {"Home"}, false, false},
        {"two systems", {"Home", "Other"}, true, false},
    };
    Responder controller;
    controller.Answer({LocalReply("Home", 2198)});
    for (const AutoCase& c : cases) {
        SCOPED_TRACE(c.name);
        CSystemDiscovery discovery(nullptr);
        int id = 1;
        for (const std::string& name : c.systems)
            discovery.AddSystem(id++, name);
        discovery.SetAutoConnect(c.allowed);
        Events events(discovery);
        ASSERT_TRUE(discovery.Start());
        // The decision is taken with the mark, so once the mark is in, so is
        // any automatic connection.
        ASSERT_TRUE(events.WaitForMarkers(1, true, false));
        const bool connected =
            events.WaitFor([](const DiscoveryEvent& e) { return e.kind == DiscoveryEvent::kAutoConnect; }, 0);
        EXPECT_EQ(connected, c.connects);
        if (c.connects) {
            // Discovery stops with it, and the permission is used up.
            EXPECT_FALSE(discovery.IsRunning());
            EXPECT_FALSE(discovery.GetAutoConnect());
            const std::vector<DiscoveryEvent> all = events.All();
            const DiscoveryEvent& last = all.back();
            EXPECT_EQ(last.kind, DiscoveryEvent::kAutoConnect);
            EXPECT_EQ(last.id, 1);
            EXPECT_EQ(platform::NetToHost16(last.address.port), 2198);
        }
    }
}

// ---------------------------------------------------------------------------
// Relay status

struct PoolDeleter {
    void operator()(CServerPool* p) const { p->Release(); }
};

class RelayStatusTest : public ::testing::Test {
protected:
    void StartRelay(const CFakeRelay::Options& o)
    {
        relay = std::make_unique<CFakeRelay>(o);
        ASSERT_TRUE(relay->Start());
        kestrel_test::WriteTextFile(folder.File("servers.txt"), relay->ServersText());
        pool.reset(new CServerPool(folder.File("servers.txt"), 0));
        pool->Load();
    }
    static DiscoveryOptions Quick()
    {
        DiscoveryOptions o;
        o.onlineRetryMs = 300;
        o.offlineRetryMs = 300;
        return o;
    }
    kestrel_test::TempFolder folder{"kestrel-discovery"};
    std::unique_ptr<CFakeRelay> relay;
    std::unique_ptr<CServerPool, PoolDeleter> pool;
};

TEST_F(RelayStatusTest, TheServerAskedReportsEachSystemOnlineOrOffline)
{
    StartRelay(CFakeRelay::Options());
    relay->SetStatus("On", CFakeRelay::Status::Online);
    relay->SetStatus("Off", CFakeRelay::Status::Offline);
    const std::string longName(70, 'L');
    relay->SetStatus(longName.substr(0, 64), CFakeRelay::Status::Online);
    CSystemDiscovery discovery(pool.get(), Quick());
    discovery.AddSystem(1, "On");
    discovery.AddSystem(2, "Off");
    discovery.AddSystem(3, "Mute"); // never answered
    discovery.AddSystem(4, longName);
    Events events(discovery);
    ASSERT_TRUE(discovery.Start());
    ASSERT_TRUE(events.WaitForMarkers(1, false, true));
    ASSERT_TRUE(events.WaitForMarkers(4, false, true));

    // Every query is 149 and the name, zero-filled to 64 bytes.
    bool sawLong = false;
    for (const CFakeRelay::Request& r : relay->Requests()) {
        if (r.bytes.empty() || r.bytes[0] != 149)
            continue;
        ASSERT_EQ(r.bytes.size(), 65u);
        const std::string name(reinterpret_cast<const char*>(&r.bytes[1]), 64);
        sawLong = sawLong || name == longName.substr(0, 64);
        if (name.compare(0, 3, std::string("On\0", 3)) == 0) {
            EXPECT_EQ(name, std::string("On") + std::string(62, '\0'));
        }
    }
    EXPECT_TRUE(sawLong);

    // The status changes: the next query finds it.
    relay->SetStatus("On", CFakeRelay::Status::Offline);
    ASSERT_TRUE(events.WaitForMarkers(1, false, false));
    relay->SetStatus("On", CFakeRelay::Status::Online);
    ASSERT_TRUE(events.WaitForMarkers(1, false, true));
    discovery.Stop();
    EXPECT_EQ(events.Count(2), 0);
    EXPECT_EQ(events.Count(3), 0);
}

TEST_F(RelayStatusTest, AnAnswerFromAnotherAddressIsNotTaken)
{
    CFakeRelay::Options o;
    o.strangerStatus = true; // "online" for every name, from elsewhere, first
    StartRelay(o);
    relay->SetStatus("On", CFakeRelay::Status::Online);
    CSystemDiscovery discovery(pool.get(), Quick());
    discovery.AddSystem(1, "On");
    discovery.AddSystem(2, "Off");
    Events events(discovery);
    ASSERT_TRUE(discovery.Start());
    ASSERT_TRUE(events.WaitForMarkers(1, false, true));
    // Several rounds of queries for "Off" went out, each answered only by
    // the stranger.
    const int queries = relay->CountRequests(149);
    ASSERT_TRUE(relay->WaitForRequest(149, kWaitMs, queries + 4));
    discovery.Stop();
    EXPECT_EQ(events.Count(2), 0);
}

TEST_F(RelayStatusTest, RelayAndLocalTogetherShowBothMarkers)
{
    StartRelay(CFakeRelay::Options());
    relay->SetStatus("Home", CFakeRelay::Status::Online);
    Responder controller;
    controller.Answer({LocalReply("Home", 2198)});
    CSystemDiscovery discovery(pool.get(), Quick());
    discovery.AddSystem(1, "Home");
    Events events(discovery);
    ASSERT_TRUE(discovery.Start());
    ASSERT_TRUE(events.WaitForMarkers(1, true, true));
}

// A relay server whose name never answers: Stop ends the relay thread's
// wait for it at once (the look-up runs on in the resolver), instead of
// giving up on the thread after its join limit.
TEST_F(RelayStatusTest, StopLeavesTheWaitForTheServersName)
{
    kestrel_test::HeldResolver& resolver = kestrel_test::HeldResolver::Get();
    resolver.Install();
    StartRelay(CFakeRelay::Options());
    std::string text = relay->ServersText();
    for (size_t at = text.find("127.0.0.1"); at != std::string::npos; at = text.find("127.0.0.1", at))
        text.replace(at, 9, "relay.never.answers");
    kestrel_test::WriteTextFile(folder.File("servers.txt"), text);
    pool->Load();
    {
        CSystemDiscovery discovery(pool.get(), Quick());
        discovery.AddSystem(1, "Home");
        ASSERT_TRUE(discovery.Start());
        ASSERT_TRUE(kestrel_test::HeldResolver::WaitForLookupCounts(1, 0, 1));
        discovery.Stop();
        const platform::LookupCounts counts = platform::GetLookupCounts();
        EXPECT_EQ(counts.waiters, 0u) << "the relay thread still waits for the name";
        EXPECT_EQ(counts.left, 1u);
    }
    EXPECT_TRUE(resolver.Uninstall());
}

} // namespace
