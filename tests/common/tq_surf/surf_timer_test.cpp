// Surf timers on a manual clock.
#include "surf_test_util.h"

#include <functional>
#include <vector>

#include "tq_surf/surf_timer.h"

namespace {

// Records the time of every OnTimer and runs an optional action.
class CTickSurf : public CSurf {
public:
    CTickSurf(CSurf* parent, uint32_t id, platform::ManualClock* clock)
        : CSurf(parent, id, CTQRect(), CTQRect(), 0), m_pClock(clock)
    {}
    void OnTimer() override
    {
        m_firedAtMs.push_back(m_pClock->TickCount());
        if (m_action)
            m_action(this);
    }
    platform::ManualClock* m_pClock;
    std::vector<uint32_t> m_firedAtMs;
    std::function<void(CTickSurf*)> m_action;
};

class SurfTimerTest : public SurfFixture {
protected:
    CTickSurf* Tick(uint32_t id)
    {
        auto* s = new CTickSurf(&root, id, &clock);
        root.AppendChild(s);
        return s;
    }
    // Main-loop passes every `stepMs` until `untilMs` after now.
    void RunPasses(uint32_t stepMs, uint32_t untilMs)
    {
        for (uint32_t t = 0; t < untilMs; t += stepMs) {
            AdvanceMs(stepMs);
            root.RunTimers(Now());
        }
    }
    uint32_t Ms0() const { return 5000; } // the fixture clock's first tick
};

TEST_F(SurfTimerTest, OneShotFiresOnceAtTheFirstPassAfterItsInterval)
{
    CTickSurf* s = Tick(1);
    root.AddTimer(s, 100, 0);
    EXPECT_EQ(root.RunTimers(Now()), 100); // first poll: starts the interval
    EXPECT_TRUE(s->m_firedAtMs.empty());
    RunPasses(30, 300);
    EXPECT_EQ(s->m_firedAtMs, (std::vector<uint32_t>{Ms0() + 120}));
    EXPECT_EQ(root.GetTimers().GetCount(), 0);
    EXPECT_EQ(root.RunTimers(Now()), -1);
}

TEST_F(SurfTimerTest, RepeatingTimerMeasuresFromEachFiring)
{
    CTickSurf* s = Tick(1);
    root.AddTimer(s, 125, 1);
    root.RunTimers(Now());
    RunPasses(50, 600);
    // Passes every 50 ms: due at 125 -> fires at 150; then 150 + 125 = 275
    // -> fires at 300; then 425 -> 450; then 575 -> 600.
    EXPECT_EQ(s->m_firedAtMs, (std::vector<uint32_t>{Ms0() + 150, Ms0() + 300, Ms0() + 450, Ms0() + 600}));
    EXPECT_EQ(root.GetTimers().GetCount(), 1);
}

TEST_F(SurfTimerTest, PollReturnsTheTimeLeft)
{
    CTickSurf* s = Tick(1);
    CSurfTimer timer(s, 100, 1);
    EXPECT_EQ(timer.Poll(Now()), 100u);
    EXPECT_TRUE(timer.IsStarted());
    AdvanceMs(30);
    EXPECT_EQ(timer.Poll(Now()), 70u);
    AdvanceMs(70);
    EXPECT_EQ(timer.Poll(Now()), 100u);
    EXPECT_EQ(s->m_firedAtMs.size(), 1u);
    // A counter value older than the start counts as no time passed.
    EXPECT_EQ(timer.Poll(Now() - 5000 * kPerfPerMs), 100u);

    CSurfTimer once(s, 10, 0);
    once.Poll(Now());
    AdvanceMs(10);
    once.Poll(Now());
    EXPECT_TRUE(once.IsDone());
    AdvanceMs(10);
    EXPECT_EQ(once.Poll(Now()), 0u); // a done timer never fires again
    EXPECT_EQ(s->m_firedAtMs.size(), 2u);
}

TEST_F(SurfTimerTest, LinkingATimerToItselfIsRefused)
{
    CTickSurf* s = Tick(1);
    CSurfTimer timer(s, 10, 0);
    ReportCounter reports;
    timer.SetNext(&timer);
    EXPECT_EQ(reports.Count(), 1u);
    EXPECT_EQ(timer.GetNext(), nullptr);
}

TEST_F(SurfTimerTest, TimersChangedFromOnTimerAreSafe)
{
    CTickSurf* adder = Tick(1);
    CTickSurf* added = Tick(2);
    CTickSurf* victim = Tick(3);
    CTickSurf* self = Tick(4);
    root.AddTimer(victim, 10, 1);
    root.AddTimer(self, 10, 1);
    root.AddTimer(adder, 10, 0);
    root.RunTimers(Now());

    // The first due timer (newest first: adder) registers a new timer and
    // removes the victim's; `self` deletes itself.
    adder->m_action = [&](CTickSurf*) {
        root.AddTimer(added, 10, 0);
        root.RemoveTimers(victim);
    };
    self->m_action = [&](CTickSurf* me) { delete root.RemoveChild(me); };
    AdvanceMs(10);
    root.RunTimers(Now());
    EXPECT_EQ(adder->m_firedAtMs.size(), 1u);
    EXPECT_TRUE(victim->m_firedAtMs.empty());
    EXPECT_EQ(root.FindSurf(4), nullptr);
    // Only the new timer is left, not yet started and not removed with
    // the finished one.
    EXPECT_EQ(root.GetTimers().GetCount(), 1);
    EXPECT_TRUE(root.GetTimers().HasTimer(added));

    root.RunTimers(Now());
    AdvanceMs(10);
    root.RunTimers(Now());
    EXPECT_EQ(added->m_firedAtMs.size(), 1u);
    EXPECT_EQ(root.GetTimers().GetCount(), 0);
}

TEST_F(SurfTimerTest, RemoveTimersTakesEveryTimerOfTheSurfOnly)
{
    CTickSurf* a = Tick(1);
    CTickSurf* b = Tick(2);
    root.AddTimer(a, 10, 1);
    root.AddTimer(b, 10, 1);
    root.AddTimer(a, 20, 0);
    root.RemoveTimers(a);
    EXPECT_EQ(root.GetTimers().GetCount(), 1);
    EXPECT_TRUE(root.GetTimers().HasTimer(b));
    root.RemoveTimers(a); // nothing left of it
    EXPECT_EQ(root.GetTimers().GetCount(), 1);
}

} // namespace
