#include "platform/os/name_lookup.h"
#include "support/held_resolver.h"
#include "support/poll.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using platform::LookupCancel;
using platform::LookupKind;
using platform::LookupResult;

// The threads a camera's names may take.
constexpr size_t kCameraShare = platform::kLookupThreads - platform::kLinkLookupThreads;

using kestrel_test::HeldResolver;
using kestrel_test::LookupCallers;

bool WaitForCounts(size_t running, size_t queued, size_t waiters)
{
    return HeldResolver::WaitForLookupCounts(running, queued, waiters);
}

// Looks host up on a thread of its own: true with the result when the
// answer came within a generous limit; else the caller leaves, false.
bool AnsweredWithin(const char* host, LookupKind kind, LookupResult* result, uint8_t addr[4])
{
    LookupCancel cancel;
    std::atomic<bool> done{false};
    std::thread caller([&] {
        *result = platform::LookUpIPv4(host, addr, &cancel, kind);
        done = true;
    });
    const bool answered = kestrel_test::PollUntil(
        30000, [&] { return done.load(); }, kestrel_test::PollPause(2));
    cancel.Cancel();
    caller.join();
    return answered && *result != LookupResult::kCancelled;
}

class NameLookupTest : public ::testing::Test {
protected:
    void SetUp() override { HeldResolver::Get().Install(); }
    void TearDown() override { EXPECT_TRUE(HeldResolver::Get().Uninstall()) << "look-ups left running"; }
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

// Camera look-ups that never answer hold at most their share of the
// threads; more names wait their turn, and one that every caller left is
// never asked.
TEST_F(NameLookupTest, ThreadsAreBoundedAndALeftNameIsNeverAsked)
{
    std::vector<std::unique_ptr<LookupCancel>> cancels;
    for (size_t i = 0; i <= kCameraShare + 1; ++i)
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
    for (size_t i = 0; i <= kCameraShare + 1; ++i) {
        callers.emplace_back([&, i] {
            uint8_t addr[4];
            platform::LookUpIPv4(("dead" + std::to_string(i)).c_str(), addr, cancels[i].get());
        });
    }
    ASSERT_TRUE(WaitForCounts(kCameraShare, 2, kCameraShare + 2));
    ASSERT_TRUE(HeldResolver::Get().WaitAskedNames(kCameraShare));
    // The queued ones are the last two to come, whichever they are: both
    // are left.
    std::vector<size_t> queued;
    for (size_t i = 0; i <= kCameraShare + 1; ++i)
        if (HeldResolver::Get().Asked("dead" + std::to_string(i)) == 0)
            queued.push_back(i);
    ASSERT_EQ(queued.size(), 2u);
    for (size_t i : queued)
        cancels[i]->Cancel();
    ASSERT_TRUE(WaitForCounts(kCameraShare, 0, kCameraShare));
    for (auto& c : cancels)
        c->Cancel();
    for (std::thread& t : callers)
        t.join();
    HeldResolver::Get().Release();
    ASSERT_TRUE(WaitForCounts(0, 0, 0));
    for (size_t i : queued)
        EXPECT_EQ(HeldResolver::Get().Asked("dead" + std::to_string(i)), 0);
}

// A name the resolver answers at once is answered while more names hang
// than there were threads once (16), whether their callers still wait or
// have all left: a left look-up runs on, its answer dropped, and holds no
// name back.
TEST_F(NameLookupTest, ANameThatResolvesNeverWaitsBehindNamesThatHang)
{
    constexpr size_t kHanging = 24;
    struct Case {
        const char* name;
        bool left;
    };
    const Case cases[] = {{"their callers waiting", false}, {"left by their callers", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before left its look-ups running.
        const size_t before = platform::GetLookupCounts().running;
        LookupCallers hanging;
        hanging.Start(std::string("dead.") + c.name + ".", kHanging, LookupKind::kCamera);
        ASSERT_TRUE(WaitForCounts(before + kHanging, 0, kHanging));
        if (c.left) {
            hanging.Leave();
            ASSERT_TRUE(WaitForCounts(before + kHanging, 0, 0));
            EXPECT_EQ(platform::GetLookupCounts().left, before + kHanging);
        }
        LookupResult result = LookupResult::kCancelled;
        uint8_t addr[4] = {0, 0, 0, 0};
        ASSERT_TRUE(AnsweredWithin("now.camera", LookupKind::kCamera, &result, addr));
        EXPECT_EQ(result, LookupResult::kFound);
        EXPECT_EQ(addr[0], 127);
    }
}

// Camera names never take the threads kept for the link's: with the
// cameras' share held by names that hang (left by their callers, too), a
// camera name waits for a thread while a link name is answered at once,
// also one a camera caller waits for already; the link's names, too, stop
// at the bound in all.
TEST_F(NameLookupTest, TheLinksNamesNeverWaitBehindTheCameras)
{
    LookupCallers left;
    left.Start("dead.left.", kCameraShare / 2, LookupKind::kCamera);
    ASSERT_TRUE(WaitForCounts(kCameraShare / 2, 0, kCameraShare / 2));
    left.Leave();
    LookupCallers cameras;
    cameras.Start("dead.camera.", kCameraShare - kCameraShare / 2, LookupKind::kCamera);
    ASSERT_TRUE(WaitForCounts(kCameraShare, 0, kCameraShare - kCameraShare / 2));

    // A camera name waits for a thread: the cameras' share is taken.
    LookupResult cameraResult = LookupResult::kCancelled;
    uint8_t cameraAddr[4] = {0, 0, 0, 0};
    std::thread camera([&] { cameraResult = platform::LookUpIPv4("now.queued", cameraAddr, nullptr); });
    ASSERT_TRUE(WaitForCounts(kCameraShare, 1, kCameraShare - kCameraShare / 2 + 1));
    EXPECT_EQ(HeldResolver::Get().Asked("now.queued"), 0);

    LookupResult result = LookupResult::kCancelled;
    uint8_t addr[4] = {0, 0, 0, 0};
    ASSERT_TRUE(AnsweredWithin("now.relay", LookupKind::kLink, &result, addr));
    EXPECT_EQ(result, LookupResult::kFound);
    // The waiting camera name, asked as the link's, goes ahead, and both
    // its callers have the one answer.
    ASSERT_TRUE(AnsweredWithin("now.queued", LookupKind::kLink, &result, addr));
    EXPECT_EQ(result, LookupResult::kFound);
    camera.join();
    EXPECT_EQ(cameraResult, LookupResult::kFound);
    EXPECT_EQ(HeldResolver::Get().Asked("now.queued"), 1);

    // The link's own threads, taken by link names that hang: the next
    // waits, within the bound in all.
    LookupCallers relays;
    relays.Start("dead.relay.", platform::kLinkLookupThreads + 1, LookupKind::kLink);
    ASSERT_TRUE(
        WaitForCounts(platform::kLookupThreads, 1, kCameraShare - kCameraShare / 2 + platform::kLinkLookupThreads + 1));
    relays.Leave();
    cameras.Leave();
}

} // namespace
