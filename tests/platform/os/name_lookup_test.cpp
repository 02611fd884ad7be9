#include "platform/os/name_lookup.h"
#include "support/poll.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::LookupCancel;
using platform::LookupResult;

// A resolver whose answers the test holds back until it lets them go: it
// counts the look-ups of each name, and answers 10.0.0.<length of the name>
// for names that start with "ok", nothing for the others.
struct HeldResolver {
    std::mutex lock;
    std::condition_variable changed;
    std::map<std::string, int> asked;
    bool released = false;

    static HeldResolver& Get()
    {
        static HeldResolver r;
        return r;
    }

    static bool LookUp(const char* host, uint8_t addr[4])
    {
        HeldResolver& r = Get();
        std::unique_lock<std::mutex> guard(r.lock);
        ++r.asked[host];
        r.changed.notify_all();
        r.changed.wait(guard, [&] { return r.released; });
        if (std::strncmp(host, "ok", 2) != 0)
            return false;
        const uint8_t answer[4] = {10, 0, 0, uint8_t(std::strlen(host))};
        std::memcpy(addr, answer, 4);
        return true;
    }

    int Asked(const std::string& name)
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = asked.find(name);
        return it == asked.end() ? 0 : it->second;
    }

    // Waits (generously) until the resolver has been asked for n names.
    bool WaitAskedNames(size_t n)
    {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(30), [&] { return asked.size() >= n; });
    }

    void Release()
    {
        std::lock_guard<std::mutex> guard(lock);
        released = true;
        changed.notify_all();
    }
};

// Polls the service's counts until they match, within a generous limit.
bool WaitForCounts(size_t running, size_t queued, size_t waiters)
{
    return kestrel_test::PollUntil(
        30000,
        [&] {
            const platform::LookupCounts c = platform::GetLookupCounts();
            return c.running == running && c.queued == queued && c.waiters == waiters;
        },
        kestrel_test::PollPause(2));
}

class NameLookupTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        HeldResolver& r = HeldResolver::Get();
        {
            std::lock_guard<std::mutex> guard(r.lock);
            r.asked.clear();
            r.released = false;
        }
        platform::SetLookupFunction(&HeldResolver::LookUp);
    }
    void TearDown() override
    {
        HeldResolver::Get().Release();
        EXPECT_TRUE(WaitForCounts(0, 0, 0)) << "look-ups left running";
        platform::SetLookupFunction(nullptr);
    }
};

// Many callers of one name share one look-up, and each gets its answer;
// the next caller after the answer asks again.
TEST_F(NameLookupTest, OneNameIsLookedUpOnceForAllItsCallers)
{
    constexpr int kCallers = 8;
    std::vector<std::thread> callers;
    std::vector<LookupResult> results(kCallers, LookupResult::kCancelled);
    std::vector<std::vector<uint8_t>> addrs(kCallers, std::vector<uint8_t>(4, 0));
    for (int i = 0; i < kCallers; ++i)
        callers.emplace_back(
            [&, i] { results[size_t(i)] = platform::LookUpIPv4("ok.camera", addrs[size_t(i)].data(), nullptr); });
    ASSERT_TRUE(WaitForCounts(1, 0, kCallers));
    EXPECT_EQ(HeldResolver::Get().Asked("ok.camera"), 1);
    HeldResolver::Get().Release();
    for (std::thread& t : callers)
        t.join();
    for (int i = 0; i < kCallers; ++i) {
        EXPECT_EQ(results[size_t(i)], LookupResult::kFound);
        EXPECT_EQ(addrs[size_t(i)], (std::vector<uint8_t>{10, 0, 0, 9}));
    }
    uint8_t addr[4];
    EXPECT_EQ(platform::LookUpIPv4("ok.camera", addr, nullptr), LookupResult::kFound);
    EXPECT_EQ(HeldResolver::Get().Asked("ok.camera"), 2);
    EXPECT_EQ(platform::LookUpIPv4("dead.camera", addr, nullptr), LookupResult::kNotFound);
}

// A cancel ends its caller's wait at once, the others' not; a look-up that
// runs goes on to its end, and a caller that comes meanwhile joins it.
TEST_F(NameLookupTest, ACancelEndsOnlyItsOwnWait)
{
    LookupCancel first;
    LookupCancel second;
    LookupResult firstResult = LookupResult::kFound;
    LookupResult secondResult = LookupResult::kFound;
    uint8_t a1[4], a2[4];
    std::thread t1([&] { firstResult = platform::LookUpIPv4("dead.camera", a1, &first); });
    std::thread t2([&] { secondResult = platform::LookUpIPv4("dead.camera", a2, &second); });
    ASSERT_TRUE(WaitForCounts(1, 0, 2));
    first.Cancel();
    t1.join();
    EXPECT_EQ(firstResult, LookupResult::kCancelled);
    EXPECT_TRUE(WaitForCounts(1, 0, 1));
    second.Cancel();
    t2.join();
    EXPECT_EQ(secondResult, LookupResult::kCancelled);
    // No one waits, and the look-up still runs: a new caller joins it.
    ASSERT_TRUE(WaitForCounts(1, 0, 0));
    LookupResult thirdResult = LookupResult::kFound;
    std::thread t3([&] { thirdResult = platform::LookUpIPv4("dead.camera", a1, nullptr); });
    ASSERT_TRUE(WaitForCounts(1, 0, 1));
    HeldResolver::Get().Release();
    t3.join();
    EXPECT_EQ(thirdResult, LookupResult::kNotFound);
    EXPECT_EQ(HeldResolver::Get().Asked("dead.camera"), 1);
    // Cancelled before the call: no wait, no look-up.
    EXPECT_EQ(platform::LookUpIPv4("ok.other", a1, &first), LookupResult::kCancelled);
    EXPECT_EQ(HeldResolver::Get().Asked("ok.other"), 0);
}

// Look-ups that never answer hold at most kLookupThreads threads; more
// names wait their turn, and one that every caller left is never asked.
TEST_F(NameLookupTest, ThreadsAreBoundedAndALeftNameIsNeverAsked)
{
    std::vector<std::unique_ptr<LookupCancel>> cancels;
    for (size_t i = 0; i <= platform::kLookupThreads + 1; ++i)
        cancels.push_back(std::make_unique<LookupCancel>());
    std::vector<std::thread> callers;
    // Whatever fails, the callers leave and are joined.
    struct Joiner {
        std::vector<std::unique_ptr<LookupCancel>>& cancels;
        std::vector<std::thread>& callers;
        ~Joiner()
        {
            for (auto& c : cancels)
                c->Cancel();
            for (std::thread& t : callers)
                if (t.joinable())
                    t.join();
        }
    } joiner{cancels, callers};
    for (size_t i = 0; i <= platform::kLookupThreads + 1; ++i) {
        callers.emplace_back([&, i] {
            uint8_t addr[4];
            platform::LookUpIPv4(("dead" + std::to_string(i)).c_str(), addr, cancels[i].get());
        });
    }
    ASSERT_TRUE(WaitForCounts(platform::kLookupThreads, 2, platform::kLookupThreads + 2));
    ASSERT_TRUE(HeldResolver::Get().WaitAskedNames(platform::kLookupThreads));
    // The queued ones are the last two to come, whichever they are: both
    // are left.
    std::vector<size_t> queued;
    for (size_t i = 0; i <= platform::kLookupThreads + 1; ++i)
        if (HeldResolver::Get().Asked("dead" + std::to_string(i)) == 0)
            queued.push_back(i);
    ASSERT_EQ(queued.size(), 2u);
    for (size_t i : queued)
        cancels[i]->Cancel();
    ASSERT_TRUE(WaitForCounts(platform::kLookupThreads, 0, platform::kLookupThreads));
    for (auto& c : cancels)
        c->Cancel();
    for (std::thread& t : callers)
        t.join();
    HeldResolver::Get().Release();
    ASSERT_TRUE(WaitForCounts(0, 0, 0));
    for (size_t i : queued)
        EXPECT_EQ(HeldResolver::Get().Asked("dead" + std::to_string(i)), 0);
}

} // namespace
