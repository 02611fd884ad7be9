// How long an animation batch (20121) holds the thread that dispatches the
// controller's records once its play time is over: until every foreground
// animation that will be done within kSettledWaitMs has ended, whoever
// started it; an animation that runs longer holds nobody.
#include "mainwnd_fixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "platform/os/clock.h"
#include "support/poll.h"

namespace {

using kestrel_test::RecordWriter;

// A manual clock that counts the reads of one thread: the settle wait reads
// it each time it asks what is left to wait for, so many reads by the
// dispatcher mean that it is waiting.
class WaitClock : public platform::ManualClock {
public:
    WaitClock() : platform::ManualClock(100000, 0) {}
    int64_t PerfCounter() override
    {
        if (std::this_thread::get_id() == watched.load())
            reads.fetch_add(1);
        return platform::ManualClock::PerfCounter();
    }
    std::atomic<std::thread::id> watched{};
    std::atomic<int> reads{0};
};

// Polls a condition set by another thread, up to ms.
bool WaitUntil(const std::function<bool()>& done, int ms)
{
    return kestrel_test::PollUntil(ms, done, kestrel_test::PollPause(1));
}

// While the dispatcher is in the batch: held, the wait looks at the clock
// dozens of times and goes on waiting; let go, it ends with the clock
// standing still.
void ExpectHeld(const WaitClock& clock, const std::atomic<bool>& done, bool held, int ms)
{
    if (held) {
        EXPECT_TRUE(WaitUntil([&] { return done || clock.reads >= 30; }, ms));
        EXPECT_FALSE(done) << "the wait ended after " << clock.reads << " reads of the clock";
    } else {
        EXPECT_TRUE(WaitUntil([&] { return done.load(); }, ms)) << "held while the clock stood still";
    }
}

// Past the cap the wait ends whatever is left; then the dispatcher goes.
void EndPastTheCap(WaitClock& clock, const std::atomic<bool>& done, std::thread& dispatcher)
{
    while (!done) {
        clock.AdvanceMs(kSettledWaitMs);
        WaitUntil([&] { return done.load(); }, 1000);
    }
    dispatcher.join();
}

TEST_F(MainWndTest, BatchWaitsForWhatEndsWithinTheCap)
{
    // The wait's cap runs on this clock: with no main loop here no
    // animation ever ends, so a wait that holds lasts until the test moves
    // the clock past the cap.
    WaitClock clock;
    platform::ScopedClockOverride over(&clock);
    constexpr uint32_t kHoursMs = 3 * 3600 * 1000;

    struct Case {
        const char* name;
        // A record sent before the batch: 20120 (id, property, value, ms)
        // for surf A (the batch's) or B.
        bool onBatchSurf;
        uint32_t property, value, ms;
        uint32_t kind, entryFlags; // the batch's entry for surf A; flags 2: at once
        bool waited;
    };
    const Case cases[] = {
        {"a fade sent just before a shorter batch", false, 1, 0, 1500, 2, 2, true},
        {"a fade that outlasts the cap", false, 1, 0, 600000, 2, 2, false},
        {"an hours-long dim on the batch's own surf", true, 0x20000000, 200, kHoursMs, 2, 2, false},
        {"the batch's own move beside an hours-long dim", true, 0x20000000, 200, kHoursMs, 1, 0, true},
    };
    uint32_t id = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t a = id++, b = id++;
        RecordWriter page;
        page.U32(0);
        WriteRect(page, a, 0, 0, 100, 100, 0);
        page.U32(0);
        WriteRect(page, b, 0, 100, 100, 100, 0);
        Dispatch(1, 20114, page.Data());
        RecordWriter before;
        before.U32(c.onBatchSurf ? a : b).U32(c.property).U32(c.value).U32(c.ms);
        Dispatch(0, 20120, before.Data());

        // 100 ms (no sleep): one entry for surf A, a move to x 50 or an
        // alpha of 128.
        RecordWriter batch;
        batch.U32(0).U32(0x10000).U32(1);
        batch.U32(c.kind).U32(c.entryFlags).U32(0).U32(a);
        batch.U32(50).U32(0).U32(100).U32(100).U32(0).U32(128);
        clock.reads = 0;
        std::atomic<bool> done{false};
        // The dispatching thread is never the window's own.
        std::thread dispatcher([&] {
            clock.watched = std::this_thread::get_id();
            Dispatch(0, 20121, batch.Data());
            clock.watched = std::thread::id();
            done = true;
        });
        ExpectHeld(clock, done, c.waited, kWaitMs);
        EndPastTheCap(clock, done, dispatcher);

        RecordWriter remove;
        remove.U32(0).U32(a).U32(0).U32(b);
        Dispatch(1, 20115, remove.Data());
    }
}

// The wait holds for what runs when it begins and will be done within the
// cap, to its end as it stood then; what a widget starts or changes while
// the wait runs holds nobody (it may start again as fast as the wait
// looks). The test makes the main loop's passes itself, at chosen times.
TEST_F(MainWndTest, BatchWaitIsHeldOnlyByWhatRanWhenItBegan)
{
    WaitClock clock;
    platform::ScopedClockOverride over(&clock);

    using Action = std::function<void(CSurf*)>;
    // A pass of the main loop (or none) at `ms` after the batch's start,
    // then what a widget does to surf B; the wait is then still held or
    // over.
    struct Step {
        uint32_t ms;
        bool pass;
        Action during;
        bool held;
    };
    struct Case {
        const char* name;
        Action before; // on surf B, before the batch
        std::vector<Step> steps;
    };
    const CTQRect home(0, 100, 100, 100);
    auto follow = [](int x) {
        return [x](CSurf* b) {
            b->AnimateRect(0, SURF_ANIM_LAYOUT_RECT, b->GetRect(0), CTQRect(x, 100, 100, 100), 0, 500, 0,
                           SURF_CURVE_FOLLOW, 0);
        };
    };
    auto fade = [](int to, uint32_t ms) { return [to, ms](CSurf* b) { b->FadeTo(to, ms); }; };
    // The batch moves surf A for 100 ms; it holds the wait until then.
    const Case cases[] = {
        {"a 300 ms fade that ran when it began, to the pass that ends it",
         fade(0, 300),
         {{150, true, nullptr, true}, {300, false, nullptr, true}, {300, true, nullptr, false}}},
        {"a short chain started during the wait",
         nullptr,
         {{50, true, fade(0, 100), true}, {150, true, fade(255, 100), false}}},
        {"a follow move whose target keeps moving",
         follow(300),
         {{50, true, follow(400), true}, {100, true, follow(500), false}}},
        {"a fade given a later end during the wait",
         fade(0, 300),
         {{50, true, fade(128, 1000), true}, {250, true, nullptr, true}, {300, true, nullptr, false}}},
        {"a fade given an earlier end during the wait",
         fade(0, 1000),
         {{50, true, fade(128, 100), true}, {150, true, nullptr, false}}},
    };
    uint32_t id = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const uint32_t a = id++, b = id++;
        RecordWriter page;
        page.U32(0);
        WriteRect(page, a, 0, 0, 100, 100, 0);
        page.U32(0);
        WriteRect(page, b, home.x, home.y, home.dx, home.dy, 0);
        Dispatch(1, 20114, page.Data());
        CSurf* surfB = wnd->FindSurf(b);
        ASSERT_NE(surfB, nullptr);
        auto act = [&](const Action& action) {
            if (!action)
                return;
            CTQLock lock(&wnd->GetRenderLock());
            action(surfB);
        };
        act(c.before);

        const int64_t start = clock.PerfCounter();
        RecordWriter batch;
        batch.U32(0).U32(0x10000).U32(1);
        batch.U32(1).U32(0).U32(0).U32(a);
        batch.U32(50).U32(0).U32(100).U32(100).U32(0).U32(128);
        clock.reads = 0;
        std::atomic<bool> done{false};
        std::thread dispatcher([&] {
            clock.watched = std::this_thread::get_id();
            Dispatch(0, 20121, batch.Data());
            clock.watched = std::thread::id();
            done = true;
        });
        // In the wait (the clock must not move before the batch read its
        // start), held by the batch's own move.
        EXPECT_TRUE(WaitUntil([&] { return done || clock.reads >= 30; }, kWaitMs));
        EXPECT_FALSE(done) << "not held by the batch's own move";
        for (const Step& step : c.steps) {
            if (done)
                break;
            SCOPED_TRACE(testing::Message() << "at " << step.ms << " ms" << (step.pass ? "" : ", no pass yet"));
            clock.AdvancePerf(start + int64_t(step.ms) * (platform::kPerfCounterFrequency / 1000) -
                              clock.PerfCounter());
            if (step.pass)
                CMainWndTestAccess::StepAnimations(*wnd);
            act(step.during);
            clock.reads = 0;
            ExpectHeld(clock, done, step.held, kWaitMs);
        }
        EndPastTheCap(clock, done, dispatcher);

        RecordWriter remove;
        remove.U32(0).U32(a).U32(0).U32(b);
        Dispatch(1, 20115, remove.Data());
    }
}

} // namespace
