// The rectangle surf: its record parts, re-initialisation and the level
// meters. (Drawing is in surf_draw_test.cpp.)
#include "surf_page_writer.h"
#include "surf_test_util.h"

#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_rect.h"

namespace {

// The tests feed hand-written messages to the surf factory and read the resulting rectangles back
// through their getters, then drive level meters on a clock they advance themselves. AllTypes
// supplies one page holding the rectangle types under test, which the parsing, truncation and
// re-initialisation tests share. MeterTest adds a fake level source and a parent surf, and its Run
// loop steps timers before animations, so a tick's new animation is seen in the same pass. Type
// registrations and the level source are global state, so each fixture undoes in TearDown what
// SetUp installed.
class RectTest : public SurfFixture {
protected:
    void SetUp() override { RegisterSurfRectTypes(); }
    void TearDown() override
    {
        for (int code : {1, 39, 41, 47, 58, 69})
            RegisterSurfType(code, nullptr);
    }
    // Gives null both when the id is not found and when the surf found is not a rectangle, so a
    // record built as the wrong type fails the null check.
    CSurfRect* Rect(uint32_t id) { return dynamic_cast<CSurfRect*>(root.FindSurf(id)); }
};

// Every rectangle type in one message, each followed by a plain surf so
// that a record part read one byte too long or too short shows.
PageWriter AllTypes()
{
    PageWriter w;
    w.Item(0).Record(1, 1, 0, CTQRect(0, 0, 10, 10)).Color(0x112233).Color(0x445566).U8(5);
    w.Item(0).Record(2, 0, 0, CTQRect(0, 0, 1, 1));
    w.Item(0).Record(3, 41, 0, CTQRect(0, 0, 10, 10)).Color(1).Color(2).U8(6).U32(3);
    // Type 47 has a corner mask but no edge width, while type 41 above has an edge width but no
    // mask.
    w.Item(0).Record(4, 47, 0, CTQRect(0, 0, 10, 10)).Color(1).Color(2).U8(7).U32(0x5);
    // The order after the radius is edge width 4, corner mask 0xA, softness 2.
    w.Item(0).Record(5, 58, 0, CTQRect(0, 0, 10, 10)).Color(1).Color(2).U8(8).U32(4).U32(0xA).U32(2);
    w.Item(0).Record(6, 69, 0, CTQRect(0, 0, 10, 10)).Color(1).Color(2).U8(9).U32(5).U32(0xF).U32(255).U32(0);
    // Type 39 has no part of its own, so the next record must start right after its common fields.
    w.Item(0).Record(7, 39, 0, CTQRect(0, 0, 10, 10));
    w.Item(0).Record(8, 0, 0, CTQRect(0, 0, 1, 1));
    return w;
}

TEST_F(RectTest, EachTypeReadsItsOwnRecordPart)
{
    auto msg = AllTypes().Message();
    ASSERT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
    EXPECT_EQ(msg->GetRemaining(), 0);
    EXPECT_FALSE(msg->GetError());

    struct Expect {
        uint32_t id;
        uint32_t c0, c1;
        int radius, edge, softness;
        uint32_t mask;
        int top, bottom;
        int type;
    };
    // Fields a type does not carry must show their defaults: mask 0xFFFFFFFF, both alphas 255,
    // edge and softness 0. Surf 7 takes everything from defaults, including type code 0.
    const Expect expected[] = {
        {1, 0x112233, 0x445566, 5, 0, 0, 0xFFFFFFFF, 255, 255, 1},
        {3, 1, 2, 6, 3, 0, 0xFFFFFFFF, 255, 255, 41},
        {4, 1, 2, 7, 0, 0, 0x5, 255, 255, 47},
        {5, 1, 2, 8, 4, 2, 0xA, 255, 255, 58},
        {6, 1, 2, 9, 5, 0, 0xF, 255, 0, 69},
        {7, 0xFF0000, 0xFF0000, 0, 0, 0, 0xFFFFFFFF, 255, 255, 0},
    };
    for (const Expect& e : expected) {
        CSurfRect* r = Rect(e.id);
        ASSERT_NE(r, nullptr) << e.id;
        EXPECT_EQ(r->GetColor(0), e.c0) << e.id;
        EXPECT_EQ(r->GetColor(1), e.c1) << e.id;
        EXPECT_EQ(r->GetRadius(), e.radius) << e.id;
        EXPECT_EQ(r->GetEdgeWidth(), e.edge) << e.id;
        EXPECT_EQ(r->GetEdgeSoftness(), e.softness) << e.id;
        EXPECT_EQ(r->GetCornerMask(), e.mask) << e.id;
        EXPECT_EQ(r->GetTopAlpha(), e.top) << e.id;
        EXPECT_EQ(r->GetBottomAlpha(), e.bottom) << e.id;
        EXPECT_EQ(r->GetTypeCode(), e.type) << e.id;
    }
    // Surf 8 comes last, so it is found under its id only if the records before it were read at
    // their exact lengths.
    EXPECT_NE(root.FindSurf(8), nullptr);
}

TEST_F(RectTest, EveryCutOfTheMessageIsReadSafely)
{
    PageWriter w = AllTypes();
    // The loop stops one byte short of the full size, because the complete message would return 1
    // instead of 0.
    for (size_t n = 0; n < w.Size(); ++n) {
        auto msg = w.Message(20113, n);
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 0) << n;
        // Clears whatever a cut message left behind, since the next pass uses the same ids.
        root.DeleteChildren();
    }
}

TEST_F(RectTest, ReinitialisingDirtiesOnlyForVisibleChanges)
{
    auto page = AllTypes().Message();
    ASSERT_EQ(AddSurfTrees(&root, page.get(), 0), 1);
    CSurfRect* r = Rect(6);

    struct Case {
        const char* name;
        uint32_t c0;
        int radius;
        int edge;
        uint32_t mask;
        bool dirty;
    };
    // The cases build on each other: each starts from the values the previous one left and changes
    // only what its name says. Reordering them would change which fields differ. The first starts
    // from the page's mask 0xF and alphas 255 and 0.
    const Case cases[] = {
        {"corner mask and alphas only", 1, 9, 5, 0x3, false},
        {"colour", 7, 9, 5, 0x3, true},
        {"radius", 7, 4, 5, 0x3, true},
        {"edge width", 7, 4, 1, 0x3, true},
    };
    for (const Case& c : cases) {
        // Both states are cleared because a redraw request also reaches the root, and bits from
        // the previous case would hide a missing one.
        r->SetState(0);
        root.SetState(0);
        PageWriter w;
        w.U32(6).Color(c.c0).Color(2).U8(uint32_t(c.radius)).U32(uint32_t(c.edge)).U32(c.mask).U32(100).U32(200);
        auto msg = w.Message(SURF_MSG_REINIT);
        // Skips the leading surf id, 6, so that InitFromMessage starts at the colours.
        msg->GetU32();
        r->InitFromMessage(msg.get(), 0);
        EXPECT_EQ(r->GetCornerMask(), c.mask) << c.name;
        EXPECT_EQ(r->GetTopAlpha(), 100) << c.name;
        EXPECT_EQ(bool(r->GetState() & SURF_STATE_CACHE_DIRTY), c.dirty) << c.name;
        EXPECT_EQ(bool(r->GetState() & SURF_STATE_REDRAW), c.dirty) << c.name;
        EXPECT_EQ(bool(root.GetState() & SURF_STATE_REDRAW), c.dirty) << c.name;
    }
}

TEST_F(RectTest, RadiusIsHeldWithinHalfTheShorterSide)
{
    struct Case {
        int radius, w, h;
        int expected;
    };
    // The limit is half the shorter side less one: 200 on 40 x 20 gives 20 / 2 - 1 = 9, and 10 on
    // a width of 6 gives 2.
    const Case cases[] = {
        {1, 100, 100, 1}, // below 2: the plain rectangle
        {10, 5, 100, 1},  // too narrow for round corners
        {10, 6, 100, 2},  {200, 40, 20, 9}, {8, 100, 100, 8},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSurfRect::EffectiveRadius(c.radius, c.w, c.h), c.expected) << c.radius << " " << c.w;
}

// ---- Level meters -------------------------------------------------------------

class CFakeLevels : public CSurfLevelSource {
public:
    bool HasMicRecorder() override { return recorder; }
    bool IsPlayerActive() override { return player; }
    bool GetMicLevel(int* p) override
    {
        *p = mic;
        return true;
    }
    bool GetDeviceLevel(int* p) override
    {
        *p = device;
        // A negative device level stands for a failed read; the value is still written, so the
        // caller has to go by the result.
        return device >= 0;
    }
    bool GetPlaybackProgress(int* p) override
    {
        *p = progress;
        return true;
    }
    bool recorder = false;
    bool player = false;
    int mic = 0;
    int device = 0;
    int progress = 0;
};

class MeterTest : public RectTest {
protected:
    void SetUp() override
    {
        RectTest::SetUp();
        m_previous = SetSurfLevelSource(&levels);
        parent = new CSurf(&root, 1, CTQRect(0, 0, 200, 30), CTQRect(0, 0, 200, 30), 0);
        root.AppendChild(parent);
    }
    void TearDown() override
    {
        // The levels object dies with the fixture, so the global source must stop pointing at it
        // first.
        SetSurfLevelSource(m_previous);
        RectTest::TearDown();
    }
    // Every meter gets id 2, so a test that needs several removes one before making the next.
    CSurfRect* Meter(uint32_t style, const CTQRect& r)
    {
        CSurfRect* m = new CSurfRect(parent, 2, r, r, 0, 1);
        parent->AppendChild(m);
        m->SetStyle(style);
        return m;
    }
    // Runs main-loop passes every 5 ms for `ms`.
    void Run(uint32_t ms)
    {
        // The clock moves after each pass, so Run(130) makes 26 passes, at 0 to 125 ms, and leaves
        // the clock at 130.
        for (uint32_t t = 0; t < ms; t += 5) {
            root.RunTimers(Now());
            root.StepAnimations(Now());
            AdvanceMs(5);
        }
    }

    CFakeLevels levels;
    CSurf* parent = nullptr;

private:
    CSurfLevelSource* m_previous = nullptr;
};

TEST_F(MeterTest, MeterRisesQuicklyAndFallsAtItsOwnPace)
{
    struct Case {
        const char* name;
        uint32_t style;
        int* level;
        uint32_t fallMs;
    };
    const Case cases[] = {
        {"input level", SURF_RECT_INPUT_METER, &levels.mic, 125},
        {"progress", SURF_RECT_PROGRESS_METER, &levels.progress, 50},
    };
    // With both flags on, the input meter must follow the microphone: the device level stays 0
    // throughout.
    levels.recorder = true;
    levels.player = true;
    for (const Case& c : cases) {
        CSurfRect* m = Meter(c.style, CTQRect(0, 0, 40, 30));
        *c.level = 60;
        root.RunTimers(Now()); // starts the 125 ms timer
        AdvanceMs(125);
        root.RunTimers(Now());
        CSurfAnimation* a = m->FindAnimation(SURF_ANIM_LAYOUT_RECT);
        ASSERT_NE(a, nullptr) << c.name;
        EXPECT_EQ(a->GetDuration(), 50u) << c.name;
        // Level 60 is a percentage of the parent's width: 60% of 200 is 120.
        EXPECT_RECT(a->GetTargetRect(), 0, 0, 120, 30);
        Run(130);
        EXPECT_EQ(m->GetRect(0).dx, 120) << c.name;

        *c.level = 10;
        // These passes fall 255 to 380 ms after the timer started, so the tick at 375 starts the
        // fall and its animation is still there to be looked up.
        Run(130);
        a = m->FindAnimation(SURF_ANIM_LAYOUT_RECT);
        ASSERT_NE(a, nullptr) << c.name;
        EXPECT_EQ(a->GetDuration(), c.fallMs) << c.name;
        // RemoveChild hands the meter back to the caller, and deleting it must also drop its
        // timer, or the root would later call a dead surf.
        delete parent->RemoveChild(m);
        EXPECT_FALSE(root.GetTimers().HasTimer(m));
    }
}

TEST_F(MeterTest, FlatMeterBecomesAPillAsTallAsItsParent)
{
    levels.recorder = true;
    levels.mic = 50;
    CSurfRect* m = Meter(SURF_RECT_INPUT_METER, CTQRect(0, 0, 10, 0));
    Run(300);
    // The parent's height of 30 gives the largest radius allowed, 30 / 2 - 1 = 14.
    EXPECT_EQ(m->GetRadius(), 14);
    EXPECT_RECT(m->GetRect(0), 1, 0, 100, 30);
}

TEST_F(MeterTest, MeterStandsStillWithoutAudioAndKeepsOneTimer)
{
    CSurfRect* m = Meter(SURF_RECT_INPUT_METER, CTQRect(0, 0, 40, 30));
    levels.mic = 90;
    Run(500);
    EXPECT_EQ(m->GetRect(0).dx, 40) << "no recorder and no player";

    // Another style bit set later must not start a second timer.
    m->SetProperty(2048, 1, 0);
    // The input bit is kept, so the meter already has a running timer when the second meter bit
    // arrives.
    m->SetStyle(m->GetStyle() | SURF_RECT_PROGRESS_METER);
    EXPECT_EQ(root.GetTimers().GetCount(), 1);

    // A device level that is not delivered counts as 0.
    levels.player = true;
    levels.device = -1;
    Run(300);
    // The playback progress is 0 as well, so neither meter bit can hold the width above zero.
    EXPECT_EQ(m->GetRect(0).dx, 0);
}

} // namespace
