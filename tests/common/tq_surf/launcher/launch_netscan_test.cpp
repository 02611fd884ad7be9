// The network scan's thread against a fake controller on this machine (the
// requests stay on 127.255.255.255): which replies make entries, the whole
// reply as an entry's identity, the limit of 32, expiry on a turned clock,
// the name read within its field, and a stop that joins the thread.
#include "tq_surf/launcher/launch_netscan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/local_search_responder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using kestrel_test::LocatorReply;

constexpr int kWaitMs = 20000;

std::array<uint8_t, 40> AsReply(const Bytes& b)
{
    std::array<uint8_t, 40> r{};
    std::copy_n(b.begin(), std::min<size_t>(b.size(), 40), r.begin());
    return r;
}

class NetScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(responder.IsValid());
        NetScanOptions o;
        o.requestPeriodMs = 50;
        o.waitMs = 50;
        o.clock = [this] { return now.load(); };
        scanner = std::make_unique<CNetScanner>(o);
        scanner->SetNotify([this] { changed.notify_all(); });
        ASSERT_TRUE(scanner->Start());
    }
    void TearDown() override
    {
        scanner->Stop();
        scanner->SetNotify(nullptr);
    }
    // Gathers events as the page's timer would, until `done` holds.
    bool WaitUntil(const std::function<bool()>& done)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        for (;;) {
            for (const NetScanEvent& e : scanner->TakeEvents())
                events.push_back(e);
            if (done())
                return true;
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::unique_lock<std::mutex> lock(waitLock);
            changed.wait_for(lock, std::chrono::milliseconds(50));
        }
    }
    size_t Count(NetScanEvent::Kind kind) const
    {
        return size_t(
            std::count_if(events.begin(), events.end(), [kind](const NetScanEvent& e) { return e.kind == kind; }));
    }
    // Every reply set is answered to at least two more requests.
    bool AnsweredTwice() { return responder.WaitForRequests(responder.Requests().size() + 2, kWaitMs); }

    kestrel_test::LocalSearchResponder responder;
    std::atomic<uint32_t> now{100000};
    std::unique_ptr<CNetScanner> scanner;
    std::mutex waitLock;
    std::condition_variable changed;
    std::vector<NetScanEvent> events;
};

TEST_F(NetScanTest, ExactFortyByteRepliesBecomeEntriesOnce)
{
    const Bytes alpha = LocatorReply("Alpha", 2198);
    responder.Answer({LocatorReply("Short", 2198, 39), alpha, LocatorReply("Long", 2198, 41)});
    ASSERT_TRUE(WaitUntil([&] { return Count(NetScanEvent::kAdd) >= 1; }));
    ASSERT_TRUE(AnsweredTwice());
    WaitUntil([] { return true; });
    // Heard many times, listed once; 39 and 41 bytes never.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, NetScanEvent::kAdd);
    EXPECT_EQ(events[0].reply, AsReply(alpha));
    EXPECT_EQ(NetScanReplyName(events[0].reply), u"Alpha");
    // The request: i32 1, i32 0.
    const Bytes request = responder.Requests().at(0);
    EXPECT_EQ(request, (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(NetScanTest, AnyChangedByteIsAnotherEntryUntilTheFirstExpires)
{
    const Bytes first = LocatorReply("Alpha", 2198);
    const Bytes moved = LocatorReply("Alpha", 2199);
    responder.Answer({first});
    ASSERT_TRUE(WaitUntil([&] { return Count(NetScanEvent::kAdd) == 1; }));
    responder.Answer({moved});
    ASSERT_TRUE(WaitUntil([&] { return Count(NetScanEvent::kAdd) == 2; }));
    EXPECT_EQ(events.back().reply, AsReply(moved));
    // Three seconds on, the second is heard again (its reply goes out just
    // before a third system's, whose entry shows that it was taken).
    now += 3000;
    responder.Answer({moved, LocatorReply("Marker", 1)});
    ASSERT_TRUE(WaitUntil([&] { return Count(NetScanEvent::kAdd) == 3; }));
    // Five seconds after the first was last heard it goes; the others stay.
    now += 2001;
    ASSERT_TRUE(WaitUntil([&] { return Count(NetScanEvent::kRemove) == 1; }));
    EXPECT_EQ(events.back().kind, NetScanEvent::kRemove);
    EXPECT_EQ(events.back().reply, AsReply(first));
    ASSERT_TRUE(AnsweredTwice());
    WaitUntil([] { return true; });
    EXPECT_EQ(Count(NetScanEvent::kRemove), 1u);
}

TEST_F(NetScanTest, AThirtyThirdSystemWaitsUntilAnEntryExpires)
{
    std::vector<Bytes> all;
    for (int i = 0; i < 33; ++i)
        all.push_back(LocatorReply("System " + std::to_string(i), uint16_t(3000 + i)));
    responder.Answer(std::vector<Bytes>(all.begin(), all.begin() + 32));
    ASSERT_TRUE(WaitUntil([&] { return Count(NetScanEvent::kAdd) == 32; }));
    responder.Answer(all);
    ASSERT_TRUE(AnsweredTwice());
    WaitUntil([] { return true; });
    EXPECT_EQ(Count(NetScanEvent::kAdd), 32u) << "the list is full";

    // Only the 33rd still answers: the others expire and it is listed.
    responder.Answer({all[32]});
    ASSERT_TRUE(AnsweredTwice()); // the older replies have been taken
    now += 5001;
    ASSERT_TRUE(WaitUntil([&] { return Count(NetScanEvent::kAdd) == 33; }));
    EXPECT_EQ(Count(NetScanEvent::kRemove), 32u);
    EXPECT_EQ(events.back().reply, AsReply(all[32]));
}

TEST_F(NetScanTest, StopJoinsTheThread)
{
    EXPECT_TRUE(scanner->IsRunning());
    scanner->Stop();
    EXPECT_FALSE(scanner->IsRunning());
    // A new start after a stop scans again.
    responder.Answer({LocatorReply("Beta", 2198)});
    ASSERT_TRUE(scanner->Start());
    ASSERT_TRUE(WaitUntil([&] { return Count(NetScanEvent::kAdd) == 1; }));
}

TEST(NetScanNameTest, NameIsReadWithinItsField)
{
    struct Case {
        std::string name;
        std::u16string expected;
    } cases[] = {
        {"Home", u"Home"},
        {"", u""},
        // 28 bytes fill the field with no terminator; more are cut.
        {std::string(28, 'n'), std::u16string(28, u'n')},
        {std::string(30, 'n'), std::u16string(28, u'n')},
        {"Caf\xE9", u"Caf\u00E9"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NetScanReplyName(AsReply(LocatorReply(c.name, 1))), c.expected) << c.name;
}

} // namespace
