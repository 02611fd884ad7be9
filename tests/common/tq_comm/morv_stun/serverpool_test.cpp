#include "tq_comm/morv_stun/serverpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "support/test_controller_gtest.h"
#include "tq_comm/morv_stun/connlistener.h"

namespace {

using kestrel_test::ProgressRecorder;
using kestrel_test::TempFolder;

// A pool that tests may delete through Release.
CServerPool* NewPool(const std::string& path)
{
    return new CServerPool(path, 0);
}

struct PoolDeleter {
    void operator()(CServerPool* p) const { p->Release(); }
};
using PoolPtr = std::unique_ptr<CServerPool, PoolDeleter>;

void WriteText(const std::string& path, const std::string& text)
{
    std::ofstream f(path, std::ios::binary);
    f << text;
}

std::string ReadText(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct Server {
    std::string name;
    std::string host;
    int port;
};

std::vector<Server> Entries(CServerPool& pool)
{
    std::vector<Server> out;
    for (int i = 0; i < pool.GetCount(); ++i) {
        ServerEntry* e = pool.GetEntry(i);
        out.push_back({e->name, e->host, e->port});
    }
    return out;
}

bool operator==(const Server& a, const Server& b)
{
    return a.name == b.name && a.host == b.host && a.port == b.port;
}

std::ostream& operator<<(std::ostream& os, const Server& s)
{
    return os << s.name << "," << s.host << "," << s.port;
}

// ---------------------------------------------------------------------------
// servers.txt

TEST(ServerListFile, LinesBecomeEntries)
{
    const std::string longName(80, 'n');
    const std::string longHost(128, 'h');
    struct Case {
        const char* name;
        std::string text;
        bool read;
        std::vector<Server> entries;
    } cases[] = {
        {"one line", "Relay,127.0.0.1,8500\n", true, {{"Relay", "127.0.0.1", 8500}}},
        {"no final line end", "A,a.example,1\nB,b.example,2", true, {{"A", "a.example", 1}, {"B", "b.example", 2}}},
        {"CR LF", "A,a.example,1\r\nB,b.example,2\r\n", true, {{"A", "a.example", 1}, {"B", "b.example", 2}}},
        {"one comma is no entry", "A,a.example\nB,b.example,2\n", true, {{"B", "b.example", 2}}},
        {"port text", "A,a.example,80x\nB,b.example,\n", true, {{"A", "a.example", 80}, {"B", "b.example", 0}}},
        {"long name cut", longName + ",h.example,9\n", true, {{std::string(63, 'n'), "h.example", 9}}},
        {"long host skipped", "L," + longHost + ",9\nS,s.example,10\n", true, {{"S", "s.example", 10}}},
        {"nothing usable", "just text\n\n", false, {{kDefaultRelayName, kDefaultRelayHost, kDefaultRelayPort}}},
        {"empty", "", false, {{kDefaultRelayName, kDefaultRelayHost, kDefaultRelayPort}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        WriteText(folder.File("servers.txt"), c.text);
        PoolPtr pool(NewPool(folder.File("servers.txt")));
        EXPECT_EQ(pool->Read(), c.read);
        pool->Load();
        EXPECT_EQ(Entries(*pool), c.entries);
    }
}

TEST(ServerListFile, AtMost32ServersAreRead)
{
    TempFolder folder;
    std::string text;
    for (int i = 0; i < 40; ++i)
        text += "S" + std::to_string(i) + ",10.0.0." + std::to_string(i) + "," + std::to_string(8000 + i) + "\n";
    WriteText(folder.File("servers.txt"), text);
    PoolPtr pool(NewPool(folder.File("servers.txt")));
    EXPECT_TRUE(pool->Read());
    ASSERT_EQ(pool->GetCount(), kMaxRelayServers);
    EXPECT_STREQ(pool->GetEntry(31)->host, "10.0.0.31");
    EXPECT_EQ(pool->GetEntry(32), nullptr);
}

TEST(ServerListFile, MissingFileLeavesTheDefaults)
{
    TempFolder folder;
    PoolPtr pool(NewPool(folder.File("servers.txt")));
    EXPECT_FALSE(pool->Read());
    pool->Load();
    EXPECT_EQ(Entries(*pool), (std::vector<Server>{{kDefaultRelayName, kDefaultRelayHost, kDefaultRelayPort}}));
    // Defaults are not written.
    EXPECT_FALSE(std::filesystem::exists(folder.File("servers.txt")));
}

TEST(ServerListFile, WrittenPrivatelyThroughATemporaryName)
{
    TempFolder folder;
    auto config = folder.Path() / "config";
    std::string path = (config / "servers.txt").string();
    struct Case {
        const char* name;
        std::string before; // empty: no file (and no folder) yet
        std::string after;
    } cases[] = {
        {"defaults into a new folder", "", std::string(kDefaultRelayName) + "," + kDefaultRelayHost + ",8500\n"},
        {"rewritten with LF ends", "First,10.1.2.3,8500\r\nSecond,relay.example,9000\n",
         "First,10.1.2.3,8500\nSecond,relay.example,9000\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.before.empty()) {
            std::filesystem::create_directories(config);
            WriteText(path, c.before);
            std::filesystem::permissions(path, std::filesystem::perms::owner_read |
                                                   std::filesystem::perms::owner_write |
                                                   std::filesystem::perms::others_read);
        }
        PoolPtr pool(NewPool(path));
        pool->Load();
        ASSERT_TRUE(pool->Write());
        EXPECT_EQ(ReadText(path), c.after);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        size_t files = 0;
        for (auto& entry : std::filesystem::directory_iterator(config)) {
            (void)entry;
            ++files;
        }
        EXPECT_EQ(files, 1u);
        PoolPtr reread(NewPool(path));
        reread->Load();
        EXPECT_EQ(Entries(*reread), Entries(*pool));
        EXPECT_EQ(reread->GetChecksum(), pool->GetChecksum());
    }
}

// ---------------------------------------------------------------------------
// Checksum and server choice

TEST(ServerListChecksum, ByteSumOfTheEntries)
{
    TempFolder folder;
    struct Case {
        std::string text;
        uint32_t checksum;
    } cases[] = {
        // "Relay" 509 + "127.0.0.1" 437 + port 8500 = 0x2134: 0x34 + 0x21.
        {"Relay,127.0.0.1,8500\n", 1031},
        {"Relay,127.0.0.1,8501\n", 1032},
        {"Relay,127.0.0.1,8500\nRelay,127.0.0.1,8500\n", 2062},
    };
    for (const Case& c : cases) {
        WriteText(folder.File("servers.txt"), c.text);
        PoolPtr pool(NewPool(folder.File("servers.txt")));
        pool->Load();
        EXPECT_EQ(pool->GetChecksum(), c.checksum) << c.text;
        // Resolving an entry does not change what it sums to.
        ASSERT_TRUE(ResolveServerEntry(pool->GetEntry(0)));
        pool->UpdateChecksum();
        EXPECT_EQ(pool->GetChecksum(), c.checksum) << c.text;
    }
}

TEST(ServerChoice, NameSumPicksTheServer)
{
    TempFolder folder;
    WriteText(folder.File("servers.txt"), "A,10.0.0.1,8500\nB,10.0.0.2,8501\nC,10.0.0.3,8502\n");
    PoolPtr pool(NewPool(folder.File("servers.txt")));
    pool->Load();
    struct Case {
        const char* name;
        const char* host;
    } cases[] = {
        {"abc", "10.0.0.1"},    // 294 mod 3 = 0
        {"abd", "10.0.0.2"},    // 295 mod 3 = 1
        {"ab\xE9", "10.0.0.2"}, // 97 + 98 - 23 = 172, mod 3 = 1
        {"\xE9", "10.0.0.3"},   // -23 as u32 is 4294967273, mod 3 = 2
        {"", "10.0.0.1"},
    };
    for (const Case& c : cases) {
        ServerEntry* e = pool->GetServerForSystem(c.name);
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_STREQ(e->host, c.host) << c.name;
    }
    EXPECT_EQ(pool->GetServerForSystem(nullptr), nullptr);

    // The chosen entry comes back resolved.
    ServerEntry* e = pool->GetServerForSystem("abd");
    platform::SockAddrV4 addr;
    ASSERT_TRUE(GetServerAddress(*e, &addr));
    EXPECT_EQ(addr.family, platform::kFamilyIPv4);
    EXPECT_EQ(platform::NetToHost16(addr.port), 8501);
    EXPECT_EQ(addr.addr[3], 2);
    pool->ClearResolved();
    EXPECT_EQ(pool->GetEntry(1)->addrLen, 0);
    EXPECT_FALSE(GetServerAddress(*pool->GetEntry(1), &addr));
}

TEST(ServerChoice, EmptyListHasNoServer)
{
    TempFolder folder;
    WriteText(folder.File("servers.txt"), "only,one\n");
    PoolPtr pool(NewPool(folder.File("servers.txt")));
    // Read empties the list even when no line is usable.
    EXPECT_FALSE(pool->Read());
    EXPECT_EQ(pool->GetCount(), 0);
    EXPECT_EQ(pool->GetServerForSystem("abc"), nullptr);
}

// ---------------------------------------------------------------------------
// Fetching the list from a relay server

// Datagram kinds of the list transfer.
constexpr uint8_t kListRequest = 17;
constexpr uint8_t kListReply = 18;

// A relay server on loopback that hands out a list.
class FakeRelay {
public:
    struct Behaviour {
        uint32_t announced = 0;       // count in the header reply
        std::vector<Server> servers;  // entry i is servers[i - 1]
        int answerEntriesUpTo = 1000; // entries above are not answered
        int shortEntry = 0;           // this entry is answered with 100 bytes
        bool imposterFirst = false;   // another address answers first
    };

    explicit FakeRelay(Behaviour b) : m_b(std::move(b))
    {
        m_socket = platform::OpenUdp();
        m_imposter = platform::OpenUdp();
        platform::SockAddrV4 any;
        any.family = platform::kFamilyIPv4;
        any.addr[0] = 127;
        any.addr[3] = 1;
        platform::Bind(m_socket, any);
        platform::Bind(m_imposter, any);
        platform::GetLocalAddress(m_socket, &m_address);
        m_thread = std::thread([this] { Run(); });
    }
    ~FakeRelay()
    {
        m_stop = true;
        m_thread.join();
        platform::Close(m_socket);
        platform::Close(m_imposter);
    }
    platform::SockAddrV4 Address() const { return m_address; }
    std::vector<int> Requests()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

private:
    void Run()
    {
        uint8_t buf[512];
        while (!m_stop) {
            if (platform::PollReadable(m_socket, 20) != 1)
                continue;
            platform::SockAddrV4 from;
            long n = platform::RecvFrom(m_socket, buf, sizeof(buf), &from);
            if (n < 2 || buf[0] != kListRequest)
                continue;
            int index = buf[1];
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_requests.push_back(index);
            }
            std::vector<uint8_t> reply;
            if (index == 0) {
                reply.assign(9, 0);
                reply[0] = kListReply;
                memcpy(&reply[5], &m_b.announced, 4);
                if (m_b.imposterFirst) {
                    std::vector<uint8_t> fake = reply;
                    uint32_t bogus = 1;
                    memcpy(&fake[5], &bogus, 4);
                    platform::SendTo(m_imposter, fake.data(), fake.size(), from);
                }
            } else {
                if (index > m_b.answerEntriesUpTo)
                    continue;
                reply.assign(195, 0);
                reply[0] = kListReply;
                Server s = index <= static_cast<int>(m_b.servers.size())
                               ? m_b.servers[index - 1]
                               : Server{"S" + std::to_string(index), "10.9.9.9", index};
                memcpy(&reply[1], s.name.data(), std::min<size_t>(s.name.size(), 64));
                memcpy(&reply[65], s.host.data(), std::min<size_t>(s.host.size(), 128));
                reply[193] = static_cast<uint8_t>(s.port);
                reply[194] = static_cast<uint8_t>(s.port >> 8);
                if (index == m_b.shortEntry)
                    reply.resize(100);
            }
            platform::SendTo(m_socket, reply.data(), reply.size(), from);
        }
    }

    Behaviour m_b;
    platform::Socket m_socket = platform::kNoSocket;
    platform::Socket m_imposter = platform::kNoSocket;
    platform::SockAddrV4 m_address;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
    std::mutex m_lock;
    std::vector<int> m_requests;
};

class FetchListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = folder.File("servers.txt");
        WriteText(path, "Old,10.0.0.1,8500\n");
        pool.reset(NewPool(path));
        pool->Load();
        pool->SetReplyWaits(1000, 200);
        socket = platform::OpenUdp();
        ASSERT_NE(socket, platform::kNoSocket);
    }
    void TearDown() override { platform::Close(socket); }

    TempFolder folder;
    std::string path;
    PoolPtr pool;
    platform::Socket socket = platform::kNoSocket;
    ProgressRecorder progress;
};

TEST_F(FetchListTest, CompleteListReplacesAndIsWritten)
{
    FakeRelay relay({2, {{"North", "10.1.1.1", 8500}, {"South", "relay-s.example", 9000}}});
    ASSERT_TRUE(pool->FetchList(socket, relay.Address(), 0, &progress));
    EXPECT_EQ(Entries(*pool), (std::vector<Server>{{"North", "10.1.1.1", 8500}, {"South", "relay-s.example", 9000}}));
    EXPECT_EQ(progress.texts, (std::vector<std::string>{"Found 2 Servers", "Found North", "Found South"}));
    EXPECT_EQ(ReadText(path), "North,10.1.1.1,8500\nSouth,relay-s.example,9000\n");
    // The checksum is that of the new list, as a fresh read gives it.
    PoolPtr reread(NewPool(path));
    reread->Load();
    EXPECT_EQ(pool->GetChecksum(), reread->GetChecksum());
    EXPECT_EQ(relay.Requests(), (std::vector<int>{0, 1, 2}));
}

TEST_F(FetchListTest, AnnouncedCountIsCappedAt32)
{
    FakeRelay relay({40, {}});
    ASSERT_TRUE(pool->FetchList(socket, relay.Address(), 0, &progress));
    EXPECT_EQ(pool->GetCount(), kMaxRelayServers);
    EXPECT_EQ(progress.texts.front(), "Found 32 Servers");
    std::vector<int> requests = relay.Requests();
    EXPECT_EQ(requests.size(), 33u);
    EXPECT_EQ(requests.back(), 32);
}

TEST_F(FetchListTest, RepliesFromOtherAddressesAreIgnored)
{
    FakeRelay::Behaviour b{2, {{"North", "10.1.1.1", 8500}, {"South", "10.1.1.2", 8501}}};
    b.imposterFirst = true;
    FakeRelay relay(b);
    ASSERT_TRUE(pool->FetchList(socket, relay.Address(), 0, &progress));
    EXPECT_EQ(pool->GetCount(), 2);
    EXPECT_EQ(progress.texts.front(), "Found 2 Servers");
}

TEST_F(FetchListTest, BrokenOffFetchFallsBackToTheDefaults)
{
    struct Case {
        const char* name;
        FakeRelay::Behaviour behaviour;
    } cases[] = {
        {"entry unanswered", {3, {{"A", "10.0.0.1", 1}, {"B", "10.0.0.2", 2}}, 2}},
        {"entry too short", {2, {{"A", "10.0.0.1", 1}, {"B", "10.0.0.2", 2}}, 1000, 2}},
        {"comma in a host", {2, {{"A", "10.0.0.1", 1}, {"B", "evil,host", 2}}}},
        {"line end in a name", {2, {{"A\nC", "10.0.0.1", 1}, {"B", "10.0.0.2", 2}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pool->Load();
        FakeRelay relay(c.behaviour);
        EXPECT_FALSE(pool->FetchList(socket, relay.Address(), 0, nullptr));
        EXPECT_EQ(Entries(*pool), (std::vector<Server>{{kDefaultRelayName, kDefaultRelayHost, kDefaultRelayPort}}));
        // The file keeps the old list.
        EXPECT_EQ(ReadText(path), "Old,10.0.0.1,8500\n");
    }
}

TEST_F(FetchListTest, NoHeaderReplyKeepsTheList)
{
    // A bound socket that never answers.
    platform::Socket silent = platform::OpenUdp();
    platform::SockAddrV4 addr;
    addr.family = platform::kFamilyIPv4;
    addr.addr[0] = 127;
    addr.addr[3] = 1;
    ASSERT_TRUE(platform::Bind(silent, addr));
    ASSERT_TRUE(platform::GetLocalAddress(silent, &addr));
    pool->SetReplyWaits(200, 100);
    EXPECT_FALSE(pool->FetchList(socket, addr, 0, &progress));
    EXPECT_EQ(Entries(*pool), (std::vector<Server>{{"Old", "10.0.0.1", 8500}}));
    EXPECT_TRUE(progress.texts.empty());
    platform::Close(silent);
}

} // namespace
