#include "tq_comm/morv_stun/serverpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <sys/stat.h>
#include <thread>

#include "support/fake_relay.h"
#include "support/fifo_guard.h"
#include "support/test_controller_gtest.h"
#include "tq_comm/morv_stun/connlistener.h"
#include "tq_comm/morv_stun/stunpackets.h"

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

using Server = kestrel_test::FakeRelayEntry;

std::vector<Server> Entries(CServerPool& pool)
{
    std::vector<Server> out;
    for (int i = 0; i < pool.GetCount(); ++i) {
        ServerEntry* e = pool.GetEntry(i);
        out.push_back({e->name, e->host, e->port});
    }
    return out;
}

} // namespace

namespace {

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

// A FIFO, a device or a file over 16 MB in the list's place is not read
// (opening a FIFO would wait for a writer) and is kept aside as
// servers.txt.bad, an earlier copy kept too; the defaults stand in.
TEST(ServerListFile, WhatIsNotASmallRegularFileIsKeptAside)
{
    struct Case {
        const char* name;
        std::function<bool(const std::string&)> make;
    } cases[] = {
        {"a FIFO", [](const std::string& p) { return kestrel_test::MakeFifo(p); }},
        {"a device", [](const std::string& p) { return ::symlink("/dev/zero", p.c_str()) == 0; }},
        {"over 16 MB",
         [](const std::string& p) {
             WriteText(p, "Relay,127.0.0.1,8500\n");
             std::filesystem::resize_file(p, 16 * 1024 * 1024 + 1);
             return true;
         }},
    };
    TempFolder folder;
    const std::string path = folder.File("servers.txt");
    WriteText(path + ".bad", "earlier");
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.make(path));
        PoolPtr pool(NewPool(path));
        EXPECT_TRUE(kestrel_test::ReturnsWithin(5000, path, [&] { pool->Load(); }));
        EXPECT_EQ(Entries(*pool), (std::vector<Server>{{kDefaultRelayName, kDefaultRelayHost, kDefaultRelayPort}}));
        EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(path)));
        ++n;
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(path + ".bad." + std::to_string(n))));
    }
    EXPECT_EQ(ReadText(path + ".bad"), "earlier");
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

// Hosts that name no relay server are never looked up; the built-in list
// (its placeholder alone) sets up no relay service.
TEST(ServerChoice, PlaceholderHostsAreNotRelayServices)
{
    for (const char* host : {"", "invalid", "relay.vidirara.invalid", "relay.example.INVALID", "x.invalid."}) {
        SCOPED_TRACE(host);
        EXPECT_TRUE(IsUnsetRelayHost(host));
        ServerEntry e{};
        std::strncpy(e.host, host, sizeof e.host - 1);
        EXPECT_FALSE(ResolveServerEntry(&e));
    }
    for (const char* host : {"relay.example.com", "127.0.0.1", "notinvalid", "invalid.example"})
        EXPECT_FALSE(IsUnsetRelayHost(host)) << host;

    TempFolder folder;
    PoolPtr pool(NewPool(folder.File("servers.txt")));
    pool->Load();
    EXPECT_FALSE(pool->HasRelayService());
    EXPECT_EQ(pool->GetServerForSystem("home"), nullptr);
    WriteText(folder.File("servers.txt"), "Relay1,,9\nRelay2,127.0.0.1,9\n");
    pool->Load();
    EXPECT_TRUE(pool->HasRelayService());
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

using kestrel_test::CFakeRelay;

// A fake relay that hands out `list` (header count `announced`).
CFakeRelay::Options ListRelay(uint32_t announced, std::vector<Server> list)
{
    CFakeRelay::Options o;
    o.servers = 1;
    o.announced = int(announced);
    o.list = std::move(list);
    return o;
}

// The list indexes asked for, in order.
std::vector<int> ListRequests(CFakeRelay& relay)
{
    std::vector<int> out;
    for (const CFakeRelay::Request& r : relay.Requests())
        if (r.bytes.size() >= 2 && r.bytes[0] == STUN_LIST_REQUEST)
            out.push_back(r.bytes[1]);
    return out;
}

class FetchListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path = folder.File("servers.txt");
        WriteText(path, "Old,10.0.0.1,8500\n");
        pool.reset(NewPool(path));
        pool->Load();
        pool->SetReplyWait(1000);
        ASSERT_TRUE(port.IsOpen());
    }
    bool Fetch(CFakeRelay& relay, CConnectionListener* listener)
    {
        return pool->FetchList(port, relay.ServerAddress(0), 0, listener);
    }

    TempFolder folder;
    std::string path;
    PoolPtr pool;
    CUdpPort port;
    ProgressRecorder progress;
};

TEST_F(FetchListTest, CompleteListReplacesAndIsWritten)
{
    CFakeRelay relay(ListRelay(2, {{"North", "10.1.1.1", 8500}, {"South", "relay-s.example", 9000}}));
    ASSERT_TRUE(relay.Start());
    ASSERT_TRUE(Fetch(relay, &progress));
    EXPECT_EQ(Entries(*pool), (std::vector<Server>{{"North", "10.1.1.1", 8500}, {"South", "relay-s.example", 9000}}));
    EXPECT_EQ(progress.texts, (std::vector<std::string>{"Found 2 Servers", "Found North", "Found South"}));
    EXPECT_EQ(ReadText(path), "North,10.1.1.1,8500\nSouth,relay-s.example,9000\n");
    // The checksum is that of the new list, as a fresh read gives it and as
    // the relay servers compute it.
    PoolPtr reread(NewPool(path));
    reread->Load();
    EXPECT_EQ(pool->GetChecksum(), reread->GetChecksum());
    EXPECT_EQ(pool->GetChecksum(), CFakeRelay::Checksum(relay.HandedOutList()));
    EXPECT_EQ(ListRequests(relay), (std::vector<int>{0, 1, 2}));
}

TEST_F(FetchListTest, AnnouncedCountIsCappedAt32)
{
    CFakeRelay relay(ListRelay(40, {}));
    ASSERT_TRUE(relay.Start());
    ASSERT_TRUE(Fetch(relay, &progress));
    EXPECT_EQ(pool->GetCount(), kMaxRelayServers);
    EXPECT_EQ(progress.texts.front(), "Found 32 Servers");
    std::vector<int> requests = ListRequests(relay);
    EXPECT_EQ(requests.size(), 33u);
    EXPECT_EQ(requests.back(), 32);
}

TEST_F(FetchListTest, RepliesFromOtherAddressesAreIgnored)
{
    CFakeRelay::Options o = ListRelay(2, {{"North", "10.1.1.1", 8500}, {"South", "10.1.1.2", 8501}});
    o.strangerFirst = true;
    CFakeRelay relay(o);
    ASSERT_TRUE(relay.Start());
    ASSERT_TRUE(Fetch(relay, &progress));
    EXPECT_EQ(pool->GetCount(), 2);
    EXPECT_EQ(progress.texts.front(), "Found 2 Servers");
}

TEST_F(FetchListTest, BrokenOffFetchFallsBackToTheDefaults)
{
    struct Case {
        const char* name;
        CFakeRelay::Options options;
    };
    std::vector<Case> cases = {
        {"entry unanswered", ListRelay(3, {{"A", "10.0.0.1", 1}, {"B", "10.0.0.2", 2}})},
        {"entry too short", ListRelay(2, {{"A", "10.0.0.1", 1}, {"B", "10.0.0.2", 2}})},
        {"comma in a host", ListRelay(2, {{"A", "10.0.0.1", 1}, {"B", "evil,host", 2}})},
        {"line end in a name", ListRelay(2, {{"A\nC", "10.0.0.1", 1}, {"B", "10.0.0.2", 2}})},
        {"host filling its field", ListRelay(2, {{"A", "10.0.0.1", 1}, {"B", std::string(128, 'h'), 2}})},
    };
    cases[0].options.answerEntriesUpTo = 2;
    cases[1].options.shortEntry = 2;
    pool->SetReplyWait(300);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pool->Load();
        CFakeRelay relay(c.options);
        ASSERT_TRUE(relay.Start());
        EXPECT_FALSE(Fetch(relay, nullptr));
        EXPECT_EQ(Entries(*pool), (std::vector<Server>{{kDefaultRelayName, kDefaultRelayHost, kDefaultRelayPort}}));
        // The file keeps the old list.
        EXPECT_EQ(ReadText(path), "Old,10.0.0.1,8500\n");
    }
}

TEST_F(FetchListTest, NoHeaderReplyKeepsTheList)
{
    CFakeRelay::Options o = ListRelay(2, {});
    o.answerProbe = false;
    CFakeRelay relay(o);
    ASSERT_TRUE(relay.Start());
    pool->SetReplyWait(200);
    EXPECT_FALSE(Fetch(relay, &progress));
    EXPECT_EQ(Entries(*pool), (std::vector<Server>{{"Old", "10.0.0.1", 8500}}));
    EXPECT_TRUE(progress.texts.empty());
}

} // namespace
