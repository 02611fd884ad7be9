// The add page's search against a fake controller on this machine (the
// requests stay on 127.255.255.255): the first named controller's name, the
// replies it must pass over, the end after its limit, and an early stop.
#include "tq_surf/launcher/launch_addctlr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "support/local_search_responder.h"

namespace {

using kestrel_test::LocatorReply;

constexpr int kWaitMs = 20000;

class SearchTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(responder.IsValid()); }
    // Waits for the result as the page's timer would.
    bool Result(CSystemSearch& search, std::u16string* name)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        while (!search.TakeResult(name)) {
            if (std::chrono::steady_clock::now() >= deadline)
                return false;
            std::unique_lock<std::mutex> lock(m_lock);
            m_done.wait_for(lock, std::chrono::milliseconds(50));
        }
        return true;
    }
    void Watch(CSystemSearch& search)
    {
        search.SetNotify([this] { m_done.notify_all(); });
    }

    kestrel_test::LocalSearchResponder responder;
    std::mutex m_lock;
    std::condition_variable m_done;
};

TEST_F(SearchTest, TakesTheFirstNamedController)
{
    std::vector<uint8_t> other = LocatorReply("Panel", 2198);
    other[10] = 99; // not a controller's kind
    std::vector<uint8_t> relayOnly = LocatorReply("Remote", 2198);
    relayOnly[11] = 0x80;
    responder.Answer({other, relayOnly, LocatorReply("", 2198), LocatorReply("Home Controller", 2198)});
    SystemSearchOptions o;
    o.limitMs = 60000; // found long before
    CSystemSearch search(o);
    Watch(search);
    search.Start();
    std::u16string name;
    ASSERT_TRUE(Result(search, &name));
    EXPECT_EQ(name, u"Home Controller");
    // Given once.
    EXPECT_FALSE(search.TakeResult(&name));
}

TEST_F(SearchTest, NoControllerEndsEmptyAfterTheLimit)
{
    SystemSearchOptions o;
    o.limitMs = 500;
    CSystemSearch search(o);
    Watch(search);
    search.Start();
    std::u16string name = u"x";
    ASSERT_TRUE(Result(search, &name));
    EXPECT_EQ(name, u"");
    EXPECT_GE(responder.Requests().size(), 1u);
}

TEST_F(SearchTest, StopEndsItEarly)
{
    SystemSearchOptions o;
    o.limitMs = 600000;
    CSystemSearch search(o);
    search.Start();
    ASSERT_TRUE(responder.WaitForRequests(1, kWaitMs));
    const auto before = std::chrono::steady_clock::now();
    search.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    std::u16string name;
    EXPECT_TRUE(search.TakeResult(&name));
    EXPECT_EQ(name, u"");
}

} // namespace
