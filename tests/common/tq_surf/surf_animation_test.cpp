// Animations: each curve and kind sampled at chosen times on a manual clock
// against values worked out by hand, and the surf's animation list.
#include "surf_test_util.h"

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "tq_surf/surf_animation.h"

namespace {

// Records what the base does not apply, and can run an action from its
// callbacks.
class CProbeSurf : public CSurf {
public:
    using CSurf::CSurf;
    void ApplyAnimation(CSurfAnimation* a) override
    {
        m_applied.push_back(a->GetCurrent());
        CSurf::ApplyAnimation(a);
        if (m_onApply)
            m_onApply(this);
    }
    CSurfAnimation* OnAnimationDone(CSurfAnimation* a) override
    {
        CSurf::OnAnimationDone(a);
        if (m_onDone)
            return m_onDone(this, a);
        return nullptr;
    }
    int OnAnimationsFinished() override
    {
        ++m_finished;
        if (m_onFinished)
            m_onFinished(this);
        return 0;
    }
    int Dim() const { return m_dim; }
    std::vector<int> m_applied;
    int m_finished = 0;
    std::function<void(CProbeSurf*)> m_onApply;
    std::function<CSurfAnimation*(CProbeSurf*, CSurfAnimation*)> m_onDone;
    std::function<void(CProbeSurf*)> m_onFinished;
};

class SurfAnimationTest : public SurfFixture {
protected:
    CProbeSurf* Probe(uint32_t id, CSurf* parent = nullptr, const CTQRect& r = CTQRect(0, 0, 100, 100))
    {
        if (!parent)
            parent = &root;
        auto* s = new CProbeSurf(parent, id, r, r, 0);
        parent->AppendChild(s);
        return s;
    }
    // The counter value `ms` after `start`.
    static int64_t At(int64_t start, int64_t ms) { return start + ms * kPerfPerMs; }
    // Advances the clock to `ms` after `start` and runs one animation pass.
    CSurfAnimatingList::StepResult StepAt(int64_t start, int64_t ms)
    {
        clock.AdvancePerf(At(start, ms) - Now());
        return root.StepAnimations(Now());
    }
    static int Count(CSurf* s)
    {
        int n = 0;
        for (CSurfAnimation* a = s->GetAnimations(); a; a = a->GetNext())
            ++n;
        return n;
    }
};

struct Sample {
    int64_t ms;
    int value;
};

struct CurveCase {
    const char* name;
    int curve;
    int from, to;
    uint32_t duration, delay;
    std::vector<Sample> samples;
};

TEST_F(SurfAnimationTest, ValueCurvesAtChosenTimes)
{
    const CurveCase cases[] = {
        {"linear with delay", SURF_CURVE_LINEAR, 0, 100, 100, 50, {{0, 0}, {50, 0}, {75, 25}, {100, 50}, {150, 100}}},
        {"linear down", SURF_CURVE_LINEAR, 100, -100, 200, 0, {{50, 50}, {100, 0}, {199, -99}, {250, -100}}},
        // Three phases on a 0-10000 scale, d = 300: ramps of 100 ms,
        // acceleration 6.666e7 / 100^2 = 6666, speed 3334000 / 100 = 33340.
        {"three-phase",
         SURF_CURVE_THREE_PHASE,
         0,
         10000,
         300,
         0,
         {{50, 833},   // 6666 x 50^2 / 20000 = 833.25
          {100, 3333}, // a third of the way after a third of the time
          {150, 5000}, // 50 x 33340 / 1000 + 3333
          {200, 6667}, // two thirds after two thirds
          {250, 9166}, // 10000 - 833.25
          {300, 10000}}},
        // 64-bit products: h x to = 5000 x 2e9.
        {"three-phase, large target",
         SURF_CURVE_THREE_PHASE,
         0,
         2000000000,
         300,
         0,
         {{150, 1000000000}, {300, 2000000000}}},
        // Decelerating: to - |D| (d - t)^2 / d^2.
        {"decelerating", SURF_CURVE_DECELERATE, 0, 1000, 1000, 0, {{500, 750}, {900, 990}, {1000, 1000}}},
        {"decelerating down", SURF_CURVE_DECELERATE, 1000, 0, 1000, 0, {{500, 250}, {1000, 0}}},
        // |D| (d - t)^2 = 2e9 x 5e4^2 = 5e18 (and 2e19 at the start) needs
        // more than 64 bits.
        {"decelerating, large span",
         SURF_CURVE_DECELERATE,
         0,
         2000000000,
         100000,
         0,
         {{50000, 1500000000}, {100000, 2000000000}}},
        // Ramps of at least 1 ms: no division by 0 on durations of 1 and 2.
        {"three-phase, 2 ms", SURF_CURVE_THREE_PHASE, 0, 100, 2, 0, {{1, 33}, {2, 100}}},
        {"three-phase, 1 ms", SURF_CURVE_THREE_PHASE, 0, 100, 1, 0, {{1, 100}}},
        // The wire allows any int and any 32-bit duration: t x span reaches
        // 2^64.
        {"linear, whole range",
         SURF_CURVE_LINEAR,
         INT32_MIN,
         INT32_MAX,
         0xFFFFFFFFu,
         0,
         {{0x7FFFFFFF, -1}, {0xFFFFFFFE, INT32_MAX - 1}, {0xFFFFFFFF, INT32_MAX}}},
    };
    for (const CurveCase& c : cases) {
        int64_t start = Now();
        CSurfAnimation a(0, 7, c.from, c.to, c.duration, c.delay, c.curve);
        for (const Sample& s : c.samples) {
            a.Step(At(start, s.ms));
            EXPECT_EQ(a.GetCurrent(), s.value) << c.name << " at " << s.ms << " ms";
        }
        EXPECT_TRUE(a.IsDone()) << c.name;
    }
}

TEST_F(SurfAnimationTest, StepReportsChangesAndEnds)
{
    int64_t start = Now();
    CSurfAnimation a(0, 7, 0, 100, 100, 0, SURF_CURVE_LINEAR);
    EXPECT_EQ(a.Step(At(start, 0)), 0);
    EXPECT_FALSE(a.HasChanged());
    EXPECT_EQ(a.Step(At(start, 10)), 1);
    EXPECT_EQ(a.Step(At(start, 10)), 0);
    EXPECT_EQ(a.GetProgress(), 100);
    EXPECT_FALSE(a.IsDone());
    EXPECT_EQ(a.Step(At(start, 400)), 1);
    EXPECT_TRUE(a.IsDone());
    EXPECT_EQ(a.GetProgress(), 1000);

    // From equal to to: a jump, duration 0.
    CSurfAnimation jump(0, 7, 5, 5, 100, 0, SURF_CURVE_LINEAR);
    EXPECT_EQ(jump.GetDuration(), 0u);
    EXPECT_EQ(jump.Step(start), 1);
    EXPECT_TRUE(jump.IsDone());

    // A start time ahead of the step time counts as no time.
    CSurfAnimation late(0, 7, 0, 100, 100, 0, SURF_CURVE_LINEAR);
    EXPECT_EQ(late.GetElapsedMs(start - 1000 * kPerfPerMs), 0);
    late.SetStartTime(At(start, 50));
    EXPECT_EQ(late.GetElapsedMs(At(start, 60)), 10);
    late.Step(At(start, 60));
    late.SetStartTime(start); // refused once the value has changed
    EXPECT_EQ(late.GetStartTime(), At(start, 50));
}

TEST_F(SurfAnimationTest, VelocityFollowsTheCurve)
{
    struct Case {
        int curve, from, to;
        uint32_t duration;
        int64_t atMs;
        int velocity;
    } cases[] = {
        {SURF_CURVE_LINEAR, 0, 1000, 100, 50, 10},
        {SURF_CURVE_LINEAR, 1000, 0, 100, 50, -10},
        {SURF_CURVE_DECELERATE, 0, 1000, 100, 0, 20},  // 2 x 1000 x 100 / 100^2
        {SURF_CURVE_DECELERATE, 0, 1000, 100, 50, 10}, // 2 x 1000 x 50 / 100^2
        {SURF_CURVE_THREE_PHASE, 0, 1000, 300, 150, 33340},
        {SURF_CURVE_THREE_PHASE, 0, 1000, 300, 50, 333}, // 50 x 6666 / 1000
        // 2 x span x d / d^2 with span and d near 2^32: 128-bit products.
        {SURF_CURVE_DECELERATE, INT32_MIN, INT32_MAX, 0xFFFFFFFFu, 0, 2},
    };
    for (const Case& c : cases) {
        CSurfAnimation a(0, 7, c.from, c.to, c.duration, 0, c.curve);
        clock.AdvancePerf(c.atMs * kPerfPerMs);
        EXPECT_EQ(a.GetVelocity(), c.velocity) << c.curve << " " << c.from << " at " << c.atMs;
    }
    CSurfAnimation still(0, 7, 3, 3, 100, 0, SURF_CURVE_LINEAR);
    EXPECT_EQ(still.GetVelocity(), 0);
}

TEST_F(SurfAnimationTest, RetargetStartsFromTheCurrentValueWithNewCurveConstants)
{
    int64_t start = Now();
    CSurfAnimation a(0, 7, 0, 10000, 300, 0, SURF_CURVE_THREE_PHASE);
    a.Step(At(start, 150));
    ASSERT_EQ(a.GetCurrent(), 5000);
    clock.AdvancePerf(At(start, 150) - Now());
    EXPECT_EQ(a.Retarget(20000, 3000), 1);
    EXPECT_EQ(a.GetFrom(), 5000);
    EXPECT_EQ(a.GetRampTime(), 1000u);
    // Half way through the new 3000 ms: h = 500 x 3334 / 1000 + 3333 = 5000,
    // half of the way from 5000 to 20000.
    a.Step(At(start, 150 + 1500));
    EXPECT_EQ(a.GetCurrent(), 12500);
    a.Step(At(start, 150 + 3000));
    EXPECT_EQ(a.GetCurrent(), 20000);
    EXPECT_TRUE(a.IsDone());
}

TEST_F(SurfAnimationTest, RectangleCurvesAtChosenTimes)
{
    struct Case {
        const char* name;
        int curve;
        CTQRect from, to;
        int64_t atMs;
        int progress;
        CTQRect expected;
    } cases[] = {
        // p = 250 x 1024 / 1000 = 256; corners (start (1024 - p) + target p) >> 10.
        {"linear", SURF_CURVE_LINEAR, CTQRect(0, 0, 100, 100), CTQRect(100, 200, 300, 100), 250, 250,
         CTQRect(25, 50, 150, 100)},
        // 1e6 - 2 x 500^2 / 2 = 750000 millionths -> p = 768.
        {"decelerating", SURF_CURVE_DECELERATE, CTQRect(0, 0, 10, 10), CTQRect(1000, 0, 10, 10), 500, 750,
         CTQRect(750, 0, 10, 10)},
        // speed 10^7 / 1000 / 7 = 1428, ramp 300, ramp value 214200:
        // 200 x 1428 + 214200 = 499800 millionths -> p = 511.
        {"three-phase", SURF_CURVE_THREE_PHASE, CTQRect(0, 0, 10, 10), CTQRect(1024, 0, 10, 10), 500, 499,
         CTQRect(511, 0, 10, 10)},
        {"negative corners", SURF_CURVE_LINEAR, CTQRect(-100, -100, 10, 10), CTQRect(-200, -100, 10, 10), 500, 500,
         CTQRect(-150, -100, 10, 10)},
    };
    for (const Case& c : cases) {
        int64_t start = Now();
        CSurfAnimationPosition a(0, 6, 0, c.from, c.to, 1000, 0, c.curve, 0);
        EXPECT_EQ(a.Step(At(start, c.atMs)), 1) << c.name;
        EXPECT_EQ(a.GetProgress(), c.progress) << c.name;
        CDXYRect r = a.GetCurrentRect();
        EXPECT_RECT(r, c.expected.x, c.expected.y, c.expected.dx, c.expected.dy) << c.name;
        EXPECT_EQ(a.Step(At(start, 1000)), 1);
        EXPECT_TRUE(a.IsDone());
        r = a.GetCurrentRect();
        EXPECT_RECT(r, c.to.x, c.to.y, c.to.dx, c.to.dy) << c.name;
    }
}

TEST_F(SurfAnimationTest, RectanglesOverTheLongestDurationStayInRange)
{
    // (d - t)^2 for a duration of 2^32 - 1 ms passes 64 bits.
    for (int curve : {SURF_CURVE_DECELERATE, SURF_CURVE_THREE_PHASE, SURF_CURVE_LINEAR}) {
        int64_t start = Now();
        CSurfAnimationPosition a(0, 6, 0, CTQRect(0, 0, 10, 10), CTQRect(1000, 0, 10, 10), 0xFFFFFFFFu, 0, curve, 0);
        for (int64_t ms : {int64_t(1), int64_t(0x80000000), int64_t(0xFFFFFFFE)}) {
            a.Step(At(start, ms));
            EXPECT_GE(a.GetProgress(), 0) << curve << " at " << ms;
            EXPECT_LE(a.GetProgress(), 1000) << curve << " at " << ms;
        }
        a.Step(At(start, 0xFFFFFFFF));
        EXPECT_TRUE(a.IsDone()) << curve;
        EXPECT_RECT(a.GetCurrentRect(), 1000, 0, 10, 10) << curve;
    }
}

TEST_F(SurfAnimationTest, NudgeGoesOutAndComesBack)
{
    int64_t start = Now();
    CSurfAnimationPosition a(0, 30, 0, CTQRect(10, 10, 5, 5), CTQRect(110, 10, 5, 5), 1000, 0, 2, 0);
    struct {
        int64_t ms;
        int x;
    } samples[] = {
        {250, 80},  // 10 + trunc(100 x sin(pi / 4))
        {500, 109}, // 10 + trunc(100 x sin(3.14159 / 2)) = 10 + 99
        {750, 80},
        {1000, 10}, // back at the start
    };
    for (const auto& s : samples) {
        a.Step(At(start, s.ms));
        EXPECT_EQ(a.GetCurrentRect().x, s.x) << s.ms;
        EXPECT_EQ(a.GetCurrentRect().y, 10);
    }
    EXPECT_TRUE(a.IsDone());
}

TEST_F(SurfAnimationTest, FollowClosesTheDistanceInSteps)
{
    int64_t start = Now();
    CSurfAnimationPosition a(0, 6, 0, CTQRect(0, 0, 5, 5), CTQRect(100, 1, 8, 8), 1000, 0, SURF_CURVE_FOLLOW, 0);
    EXPECT_EQ(a.Step(At(start, 5)), 0); // less than 10 ms since the last step
    // L = isqrt(100^2 + 1) = 100, s = 100 x 20 / 200 = 10: x moves 10; y
    // moves 1 x 10 / 100 = 0, at least 1.
    EXPECT_EQ(a.Step(At(start, 20)), 1);
    EXPECT_RECT(a.GetCurrentRect(), 10, 1, 5, 5);
    // The clock restarted at 20 ms; 200 ms later the step is the distance.
    EXPECT_EQ(a.Step(At(start, 220)), 1);
    EXPECT_RECT(a.GetCurrentRect(), 100, 1, 5, 5);
    EXPECT_FALSE(a.IsDone());
    EXPECT_EQ(a.Step(At(start, 230)), 1);
    EXPECT_TRUE(a.IsDone());
    EXPECT_RECT(a.GetCurrentRect(), 100, 1, 8, 8);
}

TEST_F(SurfAnimationTest, RetargetRectContinuesLinearlyFromWhereItIs)
{
    int64_t start = Now();
    CSurfAnimationPosition a(0, 6, 0, CTQRect(0, 0, 10, 10), CTQRect(1024, 0, 10, 10), 1000, 0, SURF_CURVE_THREE_PHASE,
                             0);
    a.Step(At(start, 500));
    ASSERT_EQ(a.GetCurrentRect().x, 511);
    clock.AdvancePerf(At(start, 500) - Now());
    EXPECT_EQ(a.RetargetRect(CTQRect(0, 0, 10, 10)), 1);
    EXPECT_EQ(a.GetCurve(), SURF_CURVE_LINEAR);
    EXPECT_RECT(a.GetStartRect(), 511, 0, 10, 10);
    a.Step(At(start, 1000)); // half of the duration again: p = 512
    EXPECT_EQ(a.GetCurrentRect().x, 255);
}

TEST_F(SurfAnimationTest, MorphMovesBetweenTwoSurfsAndClearsWhenDone)
{
    CProbeSurf* s = Probe(1, nullptr, CTQRect(100, 100, 50, 50));
    CProbeSurf* other = Probe(2, nullptr, CTQRect(300, 100, 100, 100));
    int64_t start = Now();
    s->StartTransform(0, other, 0, 0, 1000, 0, SURF_CURVE_LINEAR, 0);
    auto* morph = static_cast<CSurfAnimationTransform*>(s->FindAnimation(68));
    ASSERT_NE(morph, nullptr);
    EXPECT_RECT(morph->GetStartRect(), 300, 100, 100, 100);
    EXPECT_RECT(morph->GetTargetRect(), 100, 100, 50, 50);

    StepAt(start, 250);
    // (300 x 750 + 100 x 250) / 1000 = 250; (100 x 750 + 50 x 250) / 1000 = 87.
    EXPECT_RECT(s->GetMorphRect(), 250, 100, 87, 87);
    EXPECT_TRUE(s->GetState() & 0x2000);
    StepAt(start, 1000);
    EXPECT_RECT(s->GetMorphRect(), 100, 100, 50, 50);
    // The final step changes nothing but still clears the morph.
    StepAt(start, 1001);
    EXPECT_RECT(s->GetMorphRect(), 0, 0, 0, 0);
    EXPECT_FALSE(s->GetState() & 0x2000);
    EXPECT_EQ(s->GetAnimations(), nullptr);

    // Direction 1 runs from this surf to the other. A batch start after the
    // other surf was removed keeps the rectangles.
    s->StartTransform(0, other, 1, 0, 0, 0, SURF_CURVE_LINEAR, 0);
    morph = static_cast<CSurfAnimationTransform*>(s->FindAnimation(68));
    EXPECT_RECT(morph->GetStartRect(), 100, 100, 50, 50);
    EXPECT_RECT(morph->GetTargetRect(), 300, 100, 100, 100);
    delete root.RemoveChild(other);
    root.SetAnimationStartAll(Now());
    EXPECT_RECT(morph->GetTargetRect(), 300, 100, 100, 100);
    // A duration of 0 ends at the first step.
    root.StepAnimations(Now());
    EXPECT_EQ(s->GetAnimations(), nullptr);
}

TEST_F(SurfAnimationTest, ColorJogAndDecelAnimations)
{
    int64_t start = Now();
    CSurfAnimationColor color(100, 0x000000, 0x0000FF, 1000);
    color.Step(At(start, 500));
    EXPECT_EQ(color.GetCurrent(), 50);
    EXPECT_EQ(color.GetCurrentColor(), 0x7Fu); // 255 x 50 / 100

    struct JogCase {
        int kind, from, to, speed;
        std::vector<Sample> samples;
        bool done;
    } jogs[] = {
        {23, 100, 0, 200, {{250, 50}, {500, 0}}, true}, {24, 0, 100, 100, {{500, 50}, {1500, 100}}, true},
        {52, 0, 0, 100, {{2000, -200}}, false},         {86, 50, 0, 100, {{250, 25}, {1000, 0}}, false},
        {87, 0, 50, 100, {{1000, 50}}, false},
    };
    for (const JogCase& j : jogs) {
        CSurfJogAnimation jog(0, j.kind, j.from, j.to, j.speed, 7);
        EXPECT_TRUE(jog.IsBackground());
        jog.SetStartTime(At(start, 100000)); // ignored
        for (const Sample& s : j.samples) {
            jog.Step(At(start, s.ms));
            EXPECT_EQ(jog.GetCurrent(), s.value) << j.kind << " at " << s.ms;
        }
        EXPECT_EQ(jog.IsDone() != 0, j.done) << j.kind;
    }

    struct DecelCase {
        int from, velocity;
        float deceleration;
        int minimum, maximum;
        std::vector<Sample> samples;
    } decels[] = {
        // Duration |v| x 1000 / d = 2000 ms. At 1 s: 1000 - 500 / 2 + 0.5.
        {0, 1000, 500, -10000, 10000, {{1000, 750}, {2000, 1000}}},
        {0, -1000, 500, -10000, 10000, {{1000, -749}, {2000, -999}}},
        {0, 1000, 500, -10000, 600, {{1000, 600}}}, // a bound reached from inside
        {40, 1000, 0, -10000, 10000, {{0, 40}}},    // no deceleration: ends at once
    };
    for (const DecelCase& d : decels) {
        CSurfDecelAnimation decel(0, 40, d.from, d.velocity, d.deceleration, d.minimum, d.maximum);
        for (const Sample& s : d.samples) {
            decel.Step(At(start, s.ms));
            EXPECT_EQ(decel.GetCurrent(), s.value) << d.velocity << " at " << s.ms;
        }
        EXPECT_TRUE(decel.IsDone());
        EXPECT_EQ(decel.Retarget(5, 100), 0);
    }
}

// The end an animation tells in advance (what the settle wait of a batch
// waits to) is where its own Step ends it: one counter unit before, a step
// leaves it running; at it, the step ends it.
TEST_F(SurfAnimationTest, EndTimeIsWhereTheStepEndsIt)
{
    constexpr int64_t kAtOnce = -1, kNever = -2;
    CProbeSurf* s = Probe(1);
    struct Case {
        const char* name;
        std::function<CSurfAnimation*()> make;
        int64_t endMs; // after the start, or kAtOnce, kNever
    };
    const CTQRect from(0, 0, 10, 10), to(100, 0, 10, 10);
    const Case cases[] = {
        {"linear, delayed and held",
         [] {
             auto* a = new CSurfAnimation(0, 7, 0, 100, 200, 50, SURF_CURVE_LINEAR);
             a->SetHold(30);
             return a;
         },
         280},
        {"three-phase", [] { return new CSurfAnimation(0, 7, 0, 100, 300, 0, SURF_CURVE_THREE_PHASE); }, 300},
        {"a rectangle, delayed",
         [&] { return new CSurfAnimationPosition(0, 6, 0, from, to, 300, 20, SURF_CURVE_THREE_PHASE, 0); }, 320},
        {"a nudge", [&] { return new CSurfAnimationPosition(0, 30, 0, from, to, 300, 0, SURF_CURVE_LINEAR, 0); }, 300},
        // Ends once the elapsed time is past the duration.
        {"a morph", [&] { return new CSurfAnimationTransform(0, s, nullptr, 0, 0, 200, 0, SURF_CURVE_LINEAR, 0); },
         201},
        // 100 units at 30 a second: 99 after 3333 ms, 100 after 3334.
        {"a controller's jog", [] { return new CSurfJogAnimation(0, 23, 100, 0, 30, 0); }, 3334},
        // |v| / d = 1000 / 2000 s.
        {"momentum", [] { return new CSurfDecelAnimation(0, 40, 0, 1000, 2000.0f, -100000, 100000); }, 500},
        {"a duration of 0, delayed", [] { return new CSurfAnimation(0, 7, 0, 100, 0, 500, SURF_CURVE_LINEAR); },
         kAtOnce},
        {"a follow move", [&] { return new CSurfAnimationPosition(0, 6, 0, from, to, 300, 0, SURF_CURVE_FOLLOW, 0); },
         kNever},
        {"a widget's jog", [] { return new CSurfJogAnimation(0, 52, 0, 0, 100, 0); }, kNever},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t start = Now();
        std::unique_ptr<CSurfAnimation> a(c.make());
        if (c.endMs == kAtOnce) {
            EXPECT_EQ(a->GetEndTime(), INT64_MIN);
            a->Step(start);
            EXPECT_TRUE(a->IsDone());
        } else if (c.endMs == kNever) {
            EXPECT_EQ(a->GetEndTime(), INT64_MAX);
        } else {
            EXPECT_EQ(a->GetEndTime(), At(start, c.endMs));
            a->Step(At(start, c.endMs) - 1);
            EXPECT_FALSE(a->IsDone());
            a->Step(At(start, c.endMs));
            EXPECT_TRUE(a->IsDone());
        }
    }
}

TEST_F(SurfAnimationTest, BaseKindsWriteTheirProperty)
{
    struct Case {
        const char* name;
        int kind, from, to;
        std::function<void(CProbeSurf*)> check;
    } cases[] = {
        {"alpha", 7, 255, 100, [](CProbeSurf* s) { EXPECT_EQ(s->GetAlpha(), 100); }},
        {"rotate x", 20, 0, 30,
         [](CProbeSurf* s) {
             EXPECT_EQ(s->GetLayoutRotation(0, 0), 30);
             EXPECT_EQ(s->GetLayoutRotation(0, 1), 30);
         }},
        {"rotate z", 22, 0, -45, [](CProbeSurf* s) { EXPECT_EQ(s->GetLayoutRotation(2, 1), -45); }},
        {"dim", 34, 0, 128,
         [](CProbeSurf* s) {
             EXPECT_EQ(s->Dim(), 128);
             EXPECT_TRUE(s->GetState() & 0x10000);
         }},
        {"tint", 67, 0, 200, [](CProbeSurf* s) { EXPECT_EQ(s->GetTintAmount(), 200); }},
        {"rotate y of layout 0", 74, 0, 15,
         [](CProbeSurf* s) {
             EXPECT_EQ(s->GetLayoutRotation(1, 0), 15);
             EXPECT_EQ(s->GetLayoutRotation(1, 1), 0);
         }},
        {"rotate z of layout 1", 78, 0, 25,
         [](CProbeSurf* s) {
             EXPECT_EQ(s->GetLayoutRotation(2, 0), 0);
             EXPECT_EQ(s->GetLayoutRotation(2, 1), 25);
         }},
        {"jog x", 23, 50, 10, [](CProbeSurf* s) { EXPECT_RECT(s->GetRect(0), 10, 0, 100, 100); }},
        {"widget kind", 40, 0, 9, [](CProbeSurf* s) { EXPECT_EQ(s->GetAlpha(), 255); }},
    };
    uint32_t id = 100;
    for (const Case& c : cases) {
        CProbeSurf* s = Probe(++id);
        CProbeSurf* cacheRoot = Probe(++id);
        s->SetCacheRoot(cacheRoot);
        root.SetState(0);
        s->Animate(c.kind, c.from, c.to, 0, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
        root.StepAnimations(Now());
        c.check(s);
        EXPECT_EQ(s->m_applied, (std::vector<int>{c.to})) << c.name;
        EXPECT_TRUE(cacheRoot->GetState() & 0x10000) << c.name;
        if (c.kind != 40) {
            EXPECT_TRUE(root.GetState() & 1) << c.name;
        }
    }
}

TEST_F(SurfAnimationTest, FlipsSwitchAlphaAtTheEdge)
{
    struct Case {
        int kind, from, to, startAlpha;
        int64_t beforeMs, afterMs; // last time before the switch, first after
        int endAlpha;
    } cases[] = {
        {69, 180, 0, 0, 500, 510, 255},  // alpha 255 once below 90
        {70, 0, -180, 255, 500, 510, 0}, // alpha 0 once below -90
        {71, -180, 0, 0, 500, 510, 255}, // alpha 255 once -89 or more
        {72, 0, 180, 255, 500, 510, 0},  // alpha 0 once above 90
    };
    for (const Case& c : cases) {
        CProbeSurf* s = Probe(10 + c.kind);
        s->SetAlpha(c.startAlpha);
        int64_t start = Now();
        s->Animate(c.kind, c.from, c.to, 1000, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
        StepAt(start, c.beforeMs);
        EXPECT_EQ(s->GetAlpha(), c.startAlpha) << c.kind;
        EXPECT_EQ(s->GetLayoutRotation(1, 1), c.from + (c.to - c.from) / 2) << c.kind;
        StepAt(start, c.afterMs);
        EXPECT_EQ(s->GetAlpha(), c.endAlpha) << c.kind;
        StepAt(start, 1000);
        delete root.RemoveChild(s);
    }
}

TEST_F(SurfAnimationTest, RotationSwitchesAlphaOnceHalfWay)
{
    CProbeSurf* s = Probe(1);
    int64_t start = Now();
    s->Animate(20, 0, 180, 1000, 0, SURF_CURVE_LINEAR, 0x800, 0, 0, nullptr);
    StepAt(start, 500); // 90: at the midpoint, not past it
    EXPECT_EQ(s->GetAlpha(), 255);
    StepAt(start, 510);
    EXPECT_EQ(s->GetAlpha(), 0);
    s->SetAlpha(255);
    StepAt(start, 600);
    EXPECT_EQ(s->GetAlpha(), 255); // the flag was used up
}

TEST_F(SurfAnimationTest, RectangleKindsOnTheSurf)
{
    CProbeSurf* a = Probe(1, nullptr, CTQRect(0, 0, 100, 100));
    Probe(2);
    Probe(3);
    int64_t start = Now();
    a->AnimateRect(0, 6, a->GetRect(0), CTQRect(1000, 0, 100, 100), 0x2000, 1000, 0, SURF_CURVE_LINEAR, 0);
    StepAt(start, 400); // p = 409: 1000 x 409 / 1024
    EXPECT_EQ(a->GetRect(0).x, 399);
    EXPECT_EQ(ChildIds(&root), (std::vector<uint32_t>{1, 2, 3}));
    StepAt(start, 600); // past half way: raised once
    EXPECT_EQ(ChildIds(&root), (std::vector<uint32_t>{3, 2, 1}));
    root.MoveChild(a, 0, 0);
    StepAt(start, 800);
    EXPECT_EQ(ChildIds(&root), (std::vector<uint32_t>{1, 2, 3}));
    StepAt(start, 1000);
    EXPECT_RECT(a->GetRect(0), 1000, 0, 100, 100);

    // A second move of the same kind and layout turns the running one.
    start = Now();
    a->AnimateRect(0, 6, a->GetRect(0), CTQRect(0, 0, 100, 100), 0, 1000, 0, SURF_CURVE_LINEAR, 0);
    a->AnimateRect(0, 6, a->GetRect(0), CTQRect(2000, 0, 100, 100), 0, 50, 0, SURF_CURVE_LINEAR, 0);
    EXPECT_EQ(Count(a), 1);
    StepAt(start, 500);
    EXPECT_EQ(a->GetRect(0).x, 1500);
    a->StopAnimation(6, 2);

    // Zooming sets the scale rectangle and redraws the parent.
    start = Now();
    a->ZoomTo(0, CTQRect(10, 20, 2000, 2000), 100);
    root.SetState(0);
    StepAt(start, 100);
    EXPECT_RECT(a->GetScaleRect(), 10, 20, 2000, 2000);
    EXPECT_TRUE(a->GetState() & 0x2000);
    EXPECT_TRUE(root.GetState() & 1);

    // Without a duration the rectangle is set at once, quietly.
    root.SetState(0);
    a->AnimateRect(1, 6, a->GetRect(1), CTQRect(5, 5, 5, 5), 0, 0, 0, SURF_CURVE_LINEAR, 0);
    EXPECT_RECT(a->GetRect(1), 5, 5, 5, 5);
    EXPECT_EQ(root.GetState() & 1, 0u);
    a->ZoomTo(0, CTQRect(0, 0, 1000, 1000), 0);
    EXPECT_FALSE(a->GetState() & 0x2000);
    EXPECT_EQ(a->GetAnimations(), nullptr);
}

TEST_F(SurfAnimationTest, AnimateRetargetsReplacesOrKeeps)
{
    CProbeSurf* s = Probe(1);
    int64_t start = Now();
    s->Animate(7, 255, 0, 1000, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
    StepAt(start, 500);
    ASSERT_EQ(s->GetAlpha(), 128); // 255 - 500 x 255 / 1000

    // Same kind, key and owner: turns from the current value.
    s->Animate(7, 0, 255, 1000, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
    EXPECT_EQ(Count(s), 1);
    EXPECT_EQ(s->GetAnimations()->GetFrom(), 128);
    // Heading there already: kept as it is.
    int64_t started = s->GetAnimations()->GetStartTime();
    AdvanceMs(10);
    s->Animate(7, 0, 255, 1000, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
    EXPECT_EQ(s->GetAnimations()->GetStartTime(), started);

    // Another key or owner runs beside it.
    s->Animate(7, 0, 10, 1000, 0, SURF_CURVE_LINEAR, 1, 5, 0, nullptr);
    s->Animate(7, 0, 10, 1000, 0, SURF_CURVE_LINEAR, 1, 0, 0, this);
    EXPECT_EQ(Count(s), 3);

    // A deceleration cannot turn: it is deleted, and with from equal to to
    // nothing takes its place.
    CProbeSurf* d = Probe(2);
    d->StartDecel(40, 0, 1000, 500, -100, 100);
    ASSERT_EQ(Count(d), 1);
    d->Animate(40, 5, 5, 100, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
    EXPECT_EQ(Count(d), 0);

    // Flag 2 makes a background animation and is not stored.
    CProbeSurf* b = Probe(3);
    b->Animate(7, 255, 0, 1000, 0, SURF_CURVE_LINEAR, 2 | 0x400, 0, 0, nullptr);
    EXPECT_TRUE(b->GetAnimations()->IsBackground());
    EXPECT_EQ(b->GetAnimations()->GetFlags(), 0x400u);
    EXPECT_EQ(b->IsAnimating(), 0);

    // Colours: nothing for equal colours; an earlier one is not removed.
    b->AnimateColor(90, 0x10, 0x10, 100, 0);
    b->AnimateColor(90, 0x10, 0x20, 100, 0);
    b->AnimateColor(90, 0x10, 0x30, 100, 0);
    EXPECT_EQ(Count(b), 3);

    b->StopKeyedAnimation(90, 1, 2);
    EXPECT_EQ(Count(b), 3);
    b->StopKeyedAnimation(90, 0, 2);
    EXPECT_EQ(Count(b), 1);
    b->StopAnimation(7, 1); // another layout
    EXPECT_EQ(Count(b), 1);
    b->StopAnimation(7, 0);
    EXPECT_EQ(Count(b), 0);
}

TEST_F(SurfAnimationTest, StepResultsAndTheAnimatingList)
{
    CProbeSurf* s = Probe(1);
    EXPECT_EQ(root.StepAnimations(Now()), CSurfAnimatingList::STEP_IDLE);

    int wakes = root.GetWakeCount();
    s->Animate(7, 255, 0, 0, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
    EXPECT_TRUE(root.IsAnimatingSurf(s));
    EXPECT_GT(root.GetWakeCount(), wakes);
    // A duration of 0 jumps at the first step and is gone in that pass.
    EXPECT_EQ(root.StepAnimations(Now()), CSurfAnimatingList::STEP_SETTLED);
    EXPECT_EQ(s->GetAlpha(), 0);
    EXPECT_EQ(s->GetAnimations(), nullptr);
    EXPECT_FALSE(root.IsAnimatingSurf(s));
    EXPECT_EQ(s->m_finished, 1);

    // Background only: 2 from the surf, settled for the list.
    s->StartJog(0, 23, 100, 0, 10, 0);
    s->FadeTo(255, 1000);
    EXPECT_EQ(root.StepAnimations(Now()), CSurfAnimatingList::STEP_RUNNING);
    s->StopAnimation(7, 2);
    EXPECT_EQ(s->StepAnimations(Now()), 2);
    EXPECT_EQ(root.StepAnimations(Now()), CSurfAnimatingList::STEP_SETTLED);
    EXPECT_TRUE(root.IsAnimatingSurf(s));

    // Frozen: nothing moves.
    s->SetState(s->GetState() | 0x4000);
    int x = s->GetRect(0).x;
    AdvanceMs(500);
    EXPECT_EQ(s->StepAnimations(Now()), 1);
    EXPECT_EQ(s->GetRect(0).x, x);
}

TEST_F(SurfAnimationTest, FollowUpAnimationIsSteppedInTheSamePass)
{
    CProbeSurf* s = Probe(1);
    s->m_onDone = [](CProbeSurf*, CSurfAnimation* a) -> CSurfAnimation* {
        if (a->GetTo() != 0)
            return nullptr;
        return new CSurfAnimation(0, 7, 0, 50, 0, 0, SURF_CURVE_LINEAR);
    };
    s->Animate(7, 255, 0, 0, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
    root.StepAnimations(Now());
    EXPECT_EQ(s->m_applied, (std::vector<int>{0, 50}));
    EXPECT_EQ(s->GetAlpha(), 50);
    EXPECT_EQ(s->GetAnimations(), nullptr);
}

TEST_F(SurfAnimationTest, CallbacksMayDeleteTheirSurf)
{
    enum Where { APPLY, DONE, FINISHED };
    for (Where where : {APPLY, DONE, FINISHED}) {
        CProbeSurf* before = Probe(1);
        CProbeSurf* victim = Probe(2);
        CProbeSurf* after = Probe(3);
        auto kill = [this](CProbeSurf* me) { delete root.RemoveChild(me); };
        if (where == APPLY)
            victim->m_onApply = kill;
        else if (where == DONE)
            victim->m_onDone = [&](CProbeSurf* me, CSurfAnimation*) -> CSurfAnimation* {
                kill(me);
                return new CSurfAnimation(0, 7, 0, 1, 0, 0, SURF_CURVE_LINEAR);
            };
        else
            victim->m_onFinished = kill;
        for (CProbeSurf* s : {before, victim, after}) {
            s->FadeTo(0, 0);
            s->Animate(34, 0, 10, 0, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
        }
        root.StepAnimations(Now());
        EXPECT_EQ(root.FindSurf(2), nullptr) << where;
        EXPECT_EQ(before->GetAlpha(), 0) << where;
        EXPECT_EQ(after->GetAlpha(), 0) << where;
        EXPECT_EQ(after->Dim(), 10) << where;
        EXPECT_TRUE(root.IsAnimatingListEmpty()) << where;
        delete root.RemoveChild(before);
        delete root.RemoveChild(after);
    }
}

TEST_F(SurfAnimationTest, ListsChangeSafelyWhileTheMainLoopSteps)
{
    CProbeSurf* s = Probe(1);
    std::atomic<bool> stop{false};
    std::thread dispatcher([&] {
        // A controller thread starting and stopping animations while the
        // main loop steps them (it writes only animation lists here).
        for (int i = 0; i < 2000; ++i) {
            s->Animate(7, 0, 255, i % 3, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
            s->Animate(34, i % 7, 0, i % 2, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
            if (i % 5 == 0)
                s->StopAnimation(7, 2);
        }
        stop = true;
    });
    int passes = 0;
    while (!stop || passes < 10) {
        AdvanceMs(1);
        root.StepAnimations(Now());
        ++passes;
    }
    dispatcher.join();
    s->Detach();
    EXPECT_EQ(s->GetAnimations(), nullptr);
}

} // namespace
