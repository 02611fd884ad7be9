// The audio scope and the listener lists it is fed through: which samples a
// block leaves on the trace, the trace's geometry, the style bits joining
// and leaving the two feeds, both feeds at once, and removal waiting for a
// block in progress. The trace's pixels are in surf_misc_pixels_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <thread>
#include <vector>

#include "audio_levels_source.h"
#include "surf_test_util.h"
#include "tq_surf/surf_audio_fx.h"

namespace {

// Runs a scope against feeds the test delivers to by hand, so each block arrives at a known point
// and on a known thread.
class ScopeTest : public SurfFixture {
protected:
    void SetUp() override { SetSurfAudioSource(&source); }
    void TearDown() override
    {
        // The scopes go while the source is still set, because deleting a scope takes it off the
        // source's lists.
        root.DeleteChildren();
        SetSurfAudioSource(nullptr);
    }
    // The style is applied through SetStyle after the scope joins the tree, the same call that the
    // join and leave test exercises. The tree owns the scope, so the pointer is dead after
    // root.DeleteChildren().
    CSurfAudioFX* Make(uint32_t style = 0, const CTQRect& r = CTQRect(0, 0, 100, 60))
    {
        auto* scope = new CSurfAudioFX(&root, 3, r, r);
        root.AppendChild(scope);
        scope->SetStyle(style);
        return scope;
    }
    // Consecutive values show which samples survived: Ramp(10, 5000) gives 5000 to 5009.
    static std::vector<int16_t> Ramp(int n, int start = 0)
    {
        std::vector<int16_t> v(static_cast<size_t>(n));
        std::iota(v.begin(), v.end(), int16_t(start));
        return v;
    }

    // As a member of the derived fixture it is destroyed before the inherited root, so no scope
    // may outlive TearDown.
    TestAudioFeeds source;
};

// The trace holds 200 samples, so a block of 1000 leaves only 800 to 999.
TEST_F(ScopeTest, ALongBlockLeavesItsLastSamples)
{
    CSurfAudioFX* scope = Make(CSurfAudioFX::kStyleMic);
    EXPECT_EQ(root.CountFrameRateEntries(scope), 0) << "redrawn on the loop's clock before any block";
    std::vector<int16_t> block = Ramp(1000);
    source.mic.Deliver(block.data(), 1000, 0, 0);
    EXPECT_EQ(root.CountFrameRateEntries(scope), 1) << "a block is not drawn on the loop's clock";
    EXPECT_EQ(scope->GetSamples(), std::vector<int16_t>(block.begin() + 800, block.end()));
    EXPECT_TRUE(scope->IsBlockPending());

    // The next block waits for the previous one to be drawn: it is dropped.
    std::vector<int16_t> next = Ramp(10, 5000);
    // Nothing draws between the two deliveries, so the first block is still pending and 5000 to
    // 5009 must not show up.
    source.mic.Deliver(next.data(), 10, 0, 0);
    EXPECT_EQ(scope->GetSamples(), std::vector<int16_t>(block.begin() + 800, block.end()));
}

TEST_F(ScopeTest, AShortBlockMovesTheTraceAlong)
{
    CSurfAudioFX* scope = Make(CSurfAudioFX::kStyleMic);
    std::vector<int16_t> block = {7, 8};
    source.mic.Deliver(block.data(), 2, 0, 0);
    // The trace starts as 200 zeros. Two samples push it two places to the left and take the last
    // two places, 198 and 199.
    std::vector<int16_t> expected(200, 0);
    expected[198] = 7;
    expected[199] = 8;
    EXPECT_EQ(scope->GetSamples(), expected);
}

TEST_F(ScopeTest, TraceGeometryWorkedByHand)
{
    // 100 x 60, four points: x = k * 100 / 4; mid = 30; y = s * 30 / 8000 + 30,
    // held within 0..60.
    const std::vector<int16_t> samples = {0, 8000, -8000, 32767};
    std::vector<float> p = CSurfAudioFX::BuildPoints(samples, 100, 60);
    // Each point is three floats, x, y and a z of 0. The sample 32767 would land at about 153 and
    // is held at 60, and the last x is 75 because the width is divided by the number of points,
    // not by the gaps between them.
    const float expected[] = {0, 30, 0, 25, 60, 0, 50, 0, 0, 75, 60, 0};
    ASSERT_EQ(p.size(), 12u);
    for (size_t i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(p[i], expected[i]) << i;
    // An odd height checks the rounding of the middle: 61 / 2 gives 30, so 4000 maps to 4000 * 30
    // / 8000 + 30 = 45. A middle of 30.5 would give 45.75.
    const std::vector<int16_t> quarter = {4000, -4000, -32768};
    p = CSurfAudioFX::BuildPoints(quarter, 90, 61);
    EXPECT_FLOAT_EQ(p[1], 45.0f);
    EXPECT_FLOAT_EQ(p[4], 15.0f);
    EXPECT_FLOAT_EQ(p[7], 0.0f);
}

TEST_F(ScopeTest, StyleBitsJoinAndLeaveTheFeeds)
{
    CSurfAudioFX* scope = Make(0);
    EXPECT_EQ(source.mic.GetCount(), 0);
    scope->SetStyle(CSurfAudioFX::kStyleMic | CSurfAudioFX::kStylePlayback);
    EXPECT_EQ(source.mic.GetCount(), 1);
    EXPECT_EQ(source.playback.GetCount(), 1);
    // Setting the same bits a second time must not add the scope to either list again.
    scope->SetStyle(CSurfAudioFX::kStyleMic | CSurfAudioFX::kStylePlayback);
    EXPECT_EQ(source.mic.GetCount(), 1) << "listed once";

    std::vector<int16_t> block = {1, 2, 3};
    source.playback.Deliver(block.data(), 3, 0, 0);
    std::vector<int16_t> trace = scope->GetSamples();
    // Only the microphone bit is dropped here, so the two feeds are shown to be left
    // independently.
    scope->SetStyle(CSurfAudioFX::kStylePlayback);
    EXPECT_EQ(source.mic.GetCount(), 0) << "0x1 cleared leaves the microphone";
    scope->SetStyle(0);
    EXPECT_EQ(source.playback.GetCount(), 0);
    source.playback.Deliver(block.data(), 3, 0, 0);
    EXPECT_EQ(scope->GetSamples(), trace) << "the last trace stays";

    root.DeleteChildren();
    // This scope is deleted with both bits still set, so the deletion itself has to take it off
    // the lists.
    scope = Make(CSurfAudioFX::kStyleMic | CSurfAudioFX::kStylePlayback);
    root.DeleteChildren();
    EXPECT_EQ(source.mic.GetCount(), 0) << "a deleted scope leaves both feeds";
    EXPECT_EQ(source.playback.GetCount(), 0);
}

TEST_F(ScopeTest, WithoutASourceTheScopeStandsStill)
{
    // Undoes SetUp before the scope exists. The style bits then have no feed to join, no samples
    // are held, and deleting the scope must cope with having no list to leave.
    SetSurfAudioSource(nullptr);
    CSurfAudioFX* scope = Make(CSurfAudioFX::kStyleMic | CSurfAudioFX::kStylePlayback);
    EXPECT_TRUE(scope->GetSamples().empty());
    root.DeleteChildren();
}

TEST_F(ScopeTest, BothFeedsAtOnceHandOverWholeBlocks)
{
    CSurfAudioFX* scope = Make(CSurfAudioFX::kStyleMic | CSurfAudioFX::kStylePlayback);
    // Each block is exactly one trace long, so an accepted block replaces the whole trace. Any
    // result holding both 100 and -100 would mean that two deliveries had interleaved.
    std::vector<int16_t> mic(200, 100), played(200, -100);
    std::atomic<bool> go{false};
    auto feed = [&](CAudioListenerList* list, const std::vector<int16_t>* block) {
        // Both threads spin here until the flag is set, so neither can finish its deliveries
        // before the other has started.
        while (!go.load()) {
        }
        for (int i = 0; i < 2000; ++i)
            list->Deliver(block->data(), int(block->size()), 0, 0);
    };
    std::thread a(feed, &source.mic, &mic), b(feed, &source.playback, &played);
    go.store(true);
    a.join();
    b.join();
    // Read only after both joins, when no delivery can still be writing.
    std::vector<int16_t> trace = scope->GetSamples();
    EXPECT_TRUE(trace == mic || trace == played) << "one whole block, never a mix";
}

// A processor that holds the delivery until told.
class HeldProcessor final : public CAudioProcessor {
public:
    // Waiting on the condition gives up the mutex, so WaitEntered and Release can run while the
    // audio thread is held here. The flag stays set after Release, so a release that comes first
    // is not lost and later blocks pass straight through.
    void ProcessAudio(const int16_t*, int, int, int) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_released; });
    }
    bool WaitEntered()
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // The time limit turns a delivery that never arrives into a failed check instead of a
        // hang.
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_entered; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_released = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_released = false;
};

TEST(AudioListenerListTest, RemovalWaitsForABlockInProgress)
{
    CAudioListenerList list;
    HeldProcessor held;
    ASSERT_TRUE(list.Add(&held));
    int16_t sample = 0;
    std::thread audio([&] { list.Deliver(&sample, 1, 0, 0); });
    // Removal may start only once the block is known to be inside the processor; otherwise it
    // could finish before the delivery began and prove nothing.
    ASSERT_TRUE(held.WaitEntered());
    std::mutex lock;
    std::condition_variable done;
    bool removed = false;
    // Remove is expected to block, so it gets its own thread and reports through a flag guarded by
    // the mutex.
    std::thread remover([&] {
        list.Remove(&held);
        std::lock_guard<std::mutex> guard(lock);
        removed = true;
        done.notify_all();
    });
    {
        // A removal that ended now would let the processor go while it runs.
        std::unique_lock<std::mutex> guard(lock);
        // wait_for returns the predicate's value at the timeout, so false means Remove had not
        // returned after 50 ms.
        EXPECT_FALSE(done.wait_for(guard, std::chrono::milliseconds(50), [&] { return removed; }));
    }
    // The release has to come before the joins: the delivery ends only after it, and the removal
    // waits for the delivery.
    held.Release();
    audio.join();
    remover.join();
    EXPECT_TRUE(removed);
    EXPECT_EQ(list.GetCount(), 0);
}

TEST(AudioListenerListTest, EachProcessorOnceAndAtMostEight)
{
    CAudioListenerList list;
    HeldProcessor processors[9];
    for (int i = 0; i < 8; ++i)
        EXPECT_TRUE(list.Add(&processors[i])) << i;
    EXPECT_FALSE(list.Add(&processors[8])) << "full";
    EXPECT_FALSE(list.Add(&processors[0])) << "already listed";
    EXPECT_FALSE(list.Add(nullptr));
    // Taking one out of the middle frees a place, so the ninth processor that was refused above
    // now fits.
    list.Remove(&processors[3]);
    EXPECT_EQ(list.GetCount(), 7);
    EXPECT_TRUE(list.Add(&processors[8]));
}

} // namespace
