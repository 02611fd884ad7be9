// Property messages, animation batches and jog tracking.
#include "surf_report_fixture.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tq_surf/surf_animation.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_property.h"
#include "tq_surf/surf_rect.h"

namespace {

// A surf that records the widget hooks the messages reach.
class CHookSurf : public CSurf {
public:
    // Appends itself to the parent, so a test only has to create it; the same rectangle serves
    // both layouts.
    CHookSurf(CSurf* parent, uint32_t id, const CTQRect& r) : CSurf(parent, id, r, r, 0) { parent->AppendChild(this); }

    void AnimateCustom(uint32_t flags, int a, int b, uint32_t ms) override
    {
        // Flags and duration are narrowed to int so that a whole call can be compared with one
        // nested list, as in {0x10000, 5, -1, 300}.
        custom.push_back({int(flags), a, b, int(ms)});
    }
    void SetPropertyRect(int kind, int layout, const CTQRect& rect, uint32_t ms) override
    {
        rects.push_back({kind, layout, rect.x, rect.y, rect.dx, rect.dy, int(ms)});
    }

    std::vector<std::vector<int>> custom;
    std::vector<std::vector<int>> rects;
};

// A controller message written field by field.
class Msg {
public:
    // The header carries the item count less one: one item is sent as 0, two as 1. An item count
    // of 0 would wrap to 65535.
    explicit Msg(uint16_t code, int items = 1) : m_msg(uint16_t(items - 1), code) {}
    Msg& U32(uint32_t v)
    {
        m_msg.PutU32(v);
        return *this;
    }
    Msg& U8(std::initializer_list<uint8_t> bytes)
    {
        for (uint8_t b : bytes)
            m_msg.PutByte(b);
        return *this;
    }
    Msg& U16(uint16_t v)
    {
        m_msg.PutU16(v);
        return *this;
    }
    Msg& Rect(int x, int y, int dx, int dy) { return U32(x).U32(y).U32(dx).U32(dy); }
    // One batch entry.
    Msg& Entry(int kind, uint32_t flags, uint32_t id, const CTQRect& r = CTQRect(), int a = 0, int b = 0)
    {
        // Ten 32-bit fields, 40 bytes, with the third always 0. An entry whose flags contain
        // 0x1000 is followed by a 16-bit delay, which is not written here: the caller adds it with
        // U16 directly after the entry.
        return U32(uint32_t(kind))
            .U32(flags)
            .U32(0)
            .U32(id)
            .Rect(r.x, r.y, r.dx, r.dy)
            .U32(uint32_t(a))
            .U32(uint32_t(b));
    }
    CTQMSG* Get()
    {
        // Rewinding on each call lets one Msg be written once and handled several times, as the
        // jog tests do with their answer and stop messages.
        m_msg.Rewind();
        return &m_msg;
    }

private:
    CTQMSG m_msg;
};

class PropertyTest : public SurfReportFixture {
protected:
    // The tests expect 1 for a handled message, 0 when a missing surf ended it early, and -1 for a
    // code that does not belong to this handler.
    int Handle(Msg& m) { return HandleSurfPropertyMessage(&root, m.Get()); }

    // Main-loop passes every 10 ms until no animation is left (at most
    // `ms`).
    void PlayFor(uint32_t ms)
    {
        // The pass before the clock moves gives new animations their starting time; without it the
        // first 10 ms would pass before any of them had been seen.
        Pass();
        // Ends as soon as the list is empty, so a generous limit costs nothing. Time moves in
        // whole steps: a limit of 100 gives at most ten.
        for (uint32_t t = 0; t < ms && !root.IsAnimatingListEmpty(); t += 10) {
            AdvanceMs(10);
            Pass();
        }
    }

    // A batch of entries for surf `id` run as 20122 would (no wait).
    int RunBatch(uint32_t id, int32_t flags, const std::function<void(Msg&)>& entries, int count)
    {
        Msg m(SURF_MSG_ANIMATE_ASYNC);
        // The count is a separate argument rather than being taken from the entries, so that a
        // test can send one that does not match them.
        m.U32(id).U32(uint32_t(flags)).U32(uint32_t(count));
        entries(m);
        CTQMSG* msg = m.Get();
        // Skips the surf id, which only selects the surf to call; AnimateAsync reads on from the
        // flags.
        msg->GetU32();
        CSurf* batch = root.FindSurf(id);
        // AnimateAsync runs with the animation lock held. Its result is the batch's duration in
        // milliseconds.
        CTQLock lock(&root.GetAnimationLock());
        return batch->AnimateAsync(msg);
    }
};

// ---- SetProperty ----------------------------------------------------------------

TEST_F(PropertyTest, EachPropertyChangesItsValue)
{
    // Style is what the surf starts with, so a case can show a bit being cleared as well as set;
    // check runs after the property has played out.
    struct Case {
        const char* name;
        int property;
        int value;
        uint32_t style;
        std::function<bool(CSurf*)> check;
    };
    // For the on/off properties the property number is the style bit itself: switching 1024
    // (0x400) off turns 0x1400 into 0x1000. Any non-zero value may mean on, as the 7 for stencil
    // shows. With style 0x100000 set, bits 8 and 16 cannot be on: asking for 16 on a surf that
    // already has it even removes it, so 0x100010 becomes 0x100000.
    const Case cases[] = {
        {"alpha", 1, 100, 0, [](CSurf* s) { return s->GetAlpha() == 100; }},
        {"render to texture on", 8, 1, 0, [](CSurf* s) { return s->GetStyle() == 8u && s->GetCacheRoot() == s; }},
        {"pointer reports off", 1024, 0, 0x1400, [](CSurf* s) { return s->GetStyle() == 0x1000u; }},
        {"zoomable on", 2048, 1, 0, [](CSurf* s) { return s->GetStyle() == 0x800u; }},
        {"zoomable off", 2048, 0, 0x800, [](CSurf* s) { return s->GetStyle() == 0u; }},
        {"stencil on", 8192, 7, 0, [](CSurf* s) { return s->GetStyle() == 0x2000u; }},
        {"press passes on", 0x80000, 1, 0, [](CSurf* s) { return s->GetStyle() == 0x80000u; }},
        {"atlas root keeps 8 off", 8, 1, 0x100000, [](CSurf* s) { return s->GetStyle() == 0x100000u; }},
        {"atlas root keeps 16 off", 16, 1, 0x100010, [](CSurf* s) { return s->GetStyle() == 0x100000u; }},
        {"tint colour", 0x300000, 0x123456, 0, [](CSurf* s) { return s->GetTintColor() == 0x123456u; }},
        {"tint amount", 0x400000, 200, 0, [](CSurf* s) { return s->GetTintAmount() == 200; }},
        {"dim", 0x20000000, 128, 0, [](CSurf* s) { return s->GetDim() == 128; }},
        // Bytes on a 32-bit wire: anything beyond is held at the limit.
        {"alpha 0xFF00", 1, 0xFF00, 0, [](CSurf* s) { return s->GetAlpha() == 255; }},
        {"alpha -5", 1, -5, 0, [](CSurf* s) { return s->GetAlpha() == 0; }},
        {"tint amount 0x7FFFFFFF", 0x400000, 0x7FFFFFFF, 0, [](CSurf* s) { return s->GetTintAmount() == 255; }},
        {"dim 0x7FFFFFFF", 0x20000000, 0x7FFFFFFF, 0, [](CSurf* s) { return s->GetDim() == 255; }},
        {"dim INT_MIN", 0x20000000, INT32_MIN, 0, [](CSurf* s) { return s->GetDim() == 0; }},
        {"flip side 1", 0x800000, 1, 0, [](CSurf* s) { return s->GetRotation(1) == -180 && s->GetAlpha() == 0; }},
        {"flip side 4 ignored", 0x800000, 4, 0, [](CSurf* s) { return s->GetAnimations() == nullptr; }},
        {"unknown ignored", 0x1234, 1, 0,
         [](CSurf* s) { return s->GetAnimations() == nullptr && s->GetStyle() == 0u; }},
    };
    for (const Case& c : cases) {
        CSurf* s = Add(&root, 9, CTQRect(0, 0, 10, 10), c.style);
        s->SetProperty(c.property, c.value, 0);
        // Lets anything the property started finish before the check; when nothing was started
        // this returns after a single pass.
        PlayFor(100);
        EXPECT_TRUE(c.check(s)) << c.name;
        // Each case reuses id 9, so the surf is taken out of the tree and freed before the next
        // one is added.
        delete root.RemoveChild(s);
    }
}

TEST_F(PropertyTest, ZoomResetRestoresTheIdentity)
{
    CSurf* s = Add(&root, 9, CTQRect(0, 0, 100, 100));
    // Scale rectangles hold an offset and then width and height factors in thousandths: 2000 by
    // 1500 is twice as wide and one and a half times as high, and 0, 0, 1000, 1000 changes
    // nothing.
    s->SetScaleRect(10, 20, 2000, 1500);
    ASSERT_TRUE(s->GetState() & SURF_STATE_TRANSFORMED);
    // With a duration of 0 the reset takes effect within the call, so no pass is needed before the
    // checks.
    s->SetProperty(128, 0, 0);
    EXPECT_RECT(s->GetScaleRect(), 0, 0, 1000, 1000);
    EXPECT_FALSE(s->GetState() & SURF_STATE_TRANSFORMED);
}

TEST_F(PropertyTest, PropertyAnimatesOverItsDuration)
{
    CSurf* s = Add(&root, 9, CTQRect(0, 0, 10, 10));
    Msg m(SURF_MSG_SET_PROPERTY);
    // The fields are surf id, property, value and duration: alpha of surf 9 to 55 in 200 ms.
    m.U32(9).U32(1).U32(55).U32(200);
    EXPECT_EQ(Handle(m), 1);
    Pass();
    AdvanceMs(100);
    Pass();
    // Half of the time has passed, so half of the 200 steps from 255 to 55 are done: 255 - 100 =
    // 155.
    EXPECT_EQ(s->GetAlpha(), 255 - 100 * (255 - 55) / 200) << "linear";
    PlayFor(200);
    EXPECT_EQ(s->GetAlpha(), 55);
}

// ---- Messages by id -------------------------------------------------------------

TEST_F(PropertyTest, LayoutRectangleMessagesStopTheMoveAndSetTheRectangle)
{
    CSurf* a = Add(&root, 1, CTQRect(0, 0, 10, 10));
    CSurf* b = Add(&root, 2, CTQRect(0, 0, 10, 10));
    // A move toward x = 500 is left running so that the message has something to stop.
    a->AnimateRect(0, SURF_ANIM_LAYOUT_RECT, a->GetRect(0), CTQRect(500, 0, 10, 10), 0, 1000, 0, SURF_CURVE_LINEAR, 0);

    Msg m0(SURF_MSG_SET_RECT0, 2);
    m0.U32(1).Rect(5, 6, 7, 8).U32(2).Rect(1, 2, 3, 4);
    EXPECT_EQ(Handle(m0), 1);
    EXPECT_RECT(a->GetRect(0), 5, 6, 7, 8);
    EXPECT_RECT(b->GetRect(0), 1, 2, 3, 4);
    // Were the move still there, its next step would overwrite the rectangle just set.
    EXPECT_EQ(a->FindAnimation(SURF_ANIM_LAYOUT_RECT), nullptr);
    EXPECT_TRUE(root.GetState() & SURF_STATE_REDRAW);

    Msg m1(SURF_MSG_SET_RECT1);
    m1.U32(2).Rect(9, 9, 9, 9);
    EXPECT_EQ(Handle(m1), 1);
    EXPECT_RECT(b->GetRect(1), 9, 9, 9, 9);
    // The two layout rectangles are independent: setting rectangle 1 leaves rectangle 0 as the
    // previous message set it.
    EXPECT_RECT(b->GetRect(0), 1, 2, 3, 4);

    // A missing surf ends the message: the item after it is not applied.
    Msg missing(SURF_MSG_SET_RECT0, 2);
    // Surf 77 does not exist. Had the handler gone on to the second item, surf 2 would now be 2 by
    // 2.
    missing.U32(77).Rect(0, 0, 1, 1).U32(2).Rect(0, 0, 2, 2);
    EXPECT_EQ(Handle(missing), 0);
    EXPECT_RECT(b->GetRect(0), 1, 2, 3, 4);
}

TEST_F(PropertyTest, ReinitialisingRereadsTheTypePartAndStopsAtAMissingSurf)
{
    CSurfRect* r = new CSurfRect(&root, 5, CTQRect(0, 0, 10, 10), CTQRect(0, 0, 10, 10), 0, 1);
    root.AppendChild(r);
    CSurfRect* other = new CSurfRect(&root, 6, CTQRect(0, 0, 10, 10), CTQRect(0, 0, 10, 10), 0, 1);
    root.AppendChild(other);

    Msg m(SURF_MSG_REINIT, 2);
    // Each colour is three bytes, lowest first, so 1, 2, 3 reads as 0x030201. The type part is
    // seven bytes here, but its length depends on the type of surf reading it.
    m.U32(5).U8({1, 2, 3, 4, 5, 6, 7}); // colours 0x030201, 0x060504, radius 7
    m.U32(6).U8({1, 2, 3, 4, 5, 6, 7});
    EXPECT_EQ(Handle(m), 1);
    EXPECT_EQ(r->GetColor(0), 0x030201u);
    EXPECT_EQ(r->GetColor(1), 0x060504u);
    EXPECT_EQ(r->GetRadius(), 7);
    EXPECT_EQ(other->GetRadius(), 7) << "the second item is read where the first ended";

    // Nothing says how long a missing surf's type part is.
    Msg stop(SURF_MSG_REINIT, 2);
    // The radius of 9 differs from the 7 set above, so the last check would notice if the second
    // item were read after all.
    stop.U32(99).U8({0, 0, 0, 0, 0, 0, 9});
    stop.U32(6).U8({0, 0, 0, 0, 0, 0, 9});
    EXPECT_EQ(Handle(stop), 0);
    EXPECT_EQ(other->GetRadius(), 7);
}

TEST_F(PropertyTest, HooksRotationsScalesSortingAndRedraw)
{
    CHookSurf* h = new CHookSurf(&root, 3, CTQRect(0, 0, 100, 100));
    // Added before surf 11, so it starts out below it; the sort further down has to bring it to
    // the top.
    CSurf* big = Add(h, 10, CTQRect(10, 10, 20, 20));
    Add(h, 11, CTQRect(0, 0, 90, 90));

    Msg custom(SURF_MSG_ANIMATE_CUSTOM);
    // The fourth field has all bits set and must reach the hook as the signed value -1.
    custom.U32(3).U32(0x10000).U32(5).U32(0xFFFFFFFF).U32(300);
    EXPECT_EQ(Handle(custom), 1);
    EXPECT_EQ(h->custom, (std::vector<std::vector<int>>{{0x10000, 5, -1, 300}}));

    // Missing surfs in 21215 are skipped: the next item still counts.
    Msg rect(SURF_MSG_PROPERTY_RECT, 2);
    // Items of this message have a fixed length of eight 32-bit fields, so the one for missing
    // surf 99 can be read past, unlike the type part of a reinitialising message.
    rect.U32(99).U32(62).U32(1).Rect(1, 2, 3, 4).U32(10);
    rect.U32(3).U32(62).U32(1).Rect(5, 6, 7, 8).U32(20);
    EXPECT_EQ(Handle(rect), 1);
    EXPECT_EQ(h->rects, (std::vector<std::vector<int>>{{62, 1, 5, 6, 7, 8, 20}}));

    Msg rotate(SURF_MSG_ROTATE);
    rotate.U32(3).U32(2).U32(90).U32(0).U32(0);
    EXPECT_EQ(Handle(rotate), 1);
    PlayFor(10);
    EXPECT_EQ(h->GetRotation(2), 90);

    // Started only so that the scale message below finds a running zoom to stop.
    h->ZoomTo(0, CTQRect(0, 0, 3000, 3000), 1000);
    Msg scale(SURF_MSG_SET_SCALE);
    // Scale fields are signed 16-bit values: -5 travels as 0xFFFB and has to be sign-extended, or
    // the offset would come out as 65531.
    scale.U32(3).U16(uint16_t(-5)).U16(6).U16(1500).U16(2000);
    EXPECT_EQ(Handle(scale), 1);
    EXPECT_RECT(h->GetScaleRect(), -5, 6, 1500, 2000);
    EXPECT_EQ(h->FindAnimation(SURF_ANIM_SCALE_RECT), nullptr) << "the running zoom stopped";

    Msg animate(SURF_MSG_ANIMATE_SCALE);
    animate.U32(3).U16(0).U16(0).U16(1000).U16(1000).U32(200);
    EXPECT_EQ(Handle(animate), 1);
    // Background animations do not count for IsAnimating, yet they are in the list of running
    // animations, so PlayFor still plays this one to its end.
    EXPECT_FALSE(h->IsAnimating()) << "a background animation";
    PlayFor(300);
    EXPECT_RECT(h->GetScaleRect(), 0, 0, 1000, 1000);

    Msg sort(SURF_MSG_SORT_CHILDREN);
    sort.U32(3).U32(0);
    EXPECT_EQ(Handle(sort), 1);
    // The last child is the topmost. Surf 11 covers 0 to 90 both ways and so encloses surf 10,
    // which would be hidden if it stayed underneath.
    EXPECT_EQ(h->GetLastChild(), big) << "the enclosed surf on top";

    int wakes = root.GetWakeCount();
    // Earlier messages may have left the redraw flag set; clearing it and noting the wake count
    // makes the checks below depend on this message alone.
    root.ClearState(SURF_STATE_REDRAW);
    Msg redraw(SURF_MSG_INVALIDATE);
    redraw.U32(10);
    EXPECT_EQ(Handle(redraw), 1);
    EXPECT_TRUE(root.GetState() & SURF_STATE_REDRAW);
    EXPECT_GT(root.GetWakeCount(), wakes);

    Msg notMine(20113);
    EXPECT_EQ(Handle(notMine), -1);
}

// ---- Animation batches ----------------------------------------------------------

TEST_F(PropertyTest, BatchFlagsGiveDurationAndCurve)
{
    struct Case {
        int32_t flags;
        int duration;
        int curve;
    };
    // With flags of 0 or more, bits 0x10000 and 0x40000 choose among four durations and 0x8000
    // chooses the curve independently. With negative flags the low 16 bits are the duration
    // itself: 0x80000300 gives 0x300 = 768 ms and -1 gives 0xFFFF = 65535 ms. Bit 0x8000 is then
    // part of that number, which is why -1 keeps the three-phase curve.
    const Case cases[] = {
        {0, 250, SURF_CURVE_THREE_PHASE},       {0x10000, 100, SURF_CURVE_THREE_PHASE},
        {0x40000, 450, SURF_CURVE_THREE_PHASE}, {0x50000, 900, SURF_CURVE_THREE_PHASE},
        {0x8000, 250, SURF_CURVE_DECELERATE},   {0x48000, 450, SURF_CURVE_DECELERATE},
        {-1, 65535, SURF_CURVE_THREE_PHASE},    {int32_t(0x80000300), 0x300, SURF_CURVE_THREE_PHASE},
    };
    CSurf* page = Add(&root, 1, CTQRect(0, 0, 500, 500));
    CSurf* s = Add(page, 2, CTQRect(0, 0, 10, 10));
    for (const Case& c : cases) {
        int d = RunBatch(
            1, c.flags, [](Msg& m) { m.Entry(1, 0, 2, CTQRect(50, 0, 10, 10)); }, 1);
        EXPECT_EQ(d, c.duration) << std::hex << c.flags;
        CSurfAnimation* a = s->FindAnimation(SURF_ANIM_LAYOUT_RECT);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->GetCurve(), c.curve) << std::hex << c.flags;
        EXPECT_EQ(int(a->GetDuration()), c.duration);
        // The next case looks for the same kind of animation on the same surf and must not find
        // this one.
        s->StopAnimation(SURF_ANIM_LAYOUT_RECT, 2);
    }
}

TEST_F(PropertyTest, BatchEntriesMoveFadeScaleAndRotate)
{
    CSurf* page = Add(&root, 1, CTQRect(0, 0, 1000, 500));
    CSurf* mover = Add(page, 2, CTQRect(0, 0, 100, 50));
    CSurf* fader = Add(page, 3, CTQRect(0, 0, 10, 10));
    CSurf* quick = Add(page, 4, CTQRect(0, 0, 10, 10));
    CSurf* cover = Add(page, 5, CTQRect(0, 0, 100, 50));
    CSurf* target = Add(page, 6, CTQRect(200, 100, 200, 100));
    CSurf* spinner = Add(page, 7, CTQRect(0, 0, 10, 10));
    CSurf* styled = Add(page, 8, CTQRect(0, 0, 10, 10));
    // A one-second fade for the at-once entry on surf 4 to replace.
    quick->FadeTo(0, 1000);

    int d = RunBatch(
        1, 0,
        [](Msg& m) {
            // The kind decides what the remaining fields mean. Kind 1 moves to the rectangle, 2
            // fades to b, 8 scales the surf to cover surf a, 34 turns axis a to angle b, and 4
            // sets property a to b. Flag 2 applies an entry at once instead of over the batch's
            // duration.
            m.Entry(1, 0, 2, CTQRect(300, 40, 120, 60));
            m.Entry(2, 0, 3, CTQRect(), 0, 80);
            m.Entry(2, 2, 4, CTQRect(), 0, 33); // at once
            m.Entry(8, 0, 5, CTQRect(), 6);
            m.Entry(34, 0, 7, CTQRect(), 1, 60);
            m.Entry(34, 2, 7, CTQRect(), 2, 45); // at once
            m.Entry(4, 0, 8, CTQRect(), 8192, 1);
        },
        7);
    EXPECT_EQ(d, 250);
    // Checked before any pass: at-once entries have taken effect by the time the batch call
    // returns, while the turn about axis 1 is still a running animation.
    EXPECT_EQ(quick->GetAlpha(), 33);
    EXPECT_EQ(quick->FindAnimation(SURF_ANIM_ALPHA), nullptr) << "the running fade stopped";
    EXPECT_EQ(spinner->GetRotation(2), 45);
    EXPECT_TRUE(styled->GetStyle() & SURF_STYLE_STENCIL_CLIP);
    EXPECT_NE(spinner->FindAnimation(SURF_ANIM_ROTATE_Y), nullptr);

    // Longer than the batch's 250 ms, so all the played entries reach their targets.
    PlayFor(400);
    EXPECT_RECT(mover->GetRect(0), 300, 40, 120, 60);
    EXPECT_EQ(fader->GetAlpha(), 80);
    // Centre (50, 25) to centre (300, 150), twice as wide and high.
    EXPECT_RECT(cover->GetScaleRect(), 250, 125, 2000, 2000);
    EXPECT_EQ(spinner->GetRotation(1), 60);
    (void)target;
}

TEST_F(PropertyTest, CoverGuardsSurfsWithoutSizeAndMissingTargets)
{
    CSurf* page = Add(&root, 1, CTQRect(0, 0, 1000, 500));
    CSurf* flat = Add(page, 2, CTQRect(0, 0, 0, 50));
    CSurf* lonely = Add(page, 3, CTQRect(0, 0, 10, 10));
    Add(page, 6, CTQRect(200, 100, 200, 100));
    // Starts away from the identity so that the reset caused by the missing target 99 is visible.
    lonely->SetScaleRect(5, 5, 3000, 3000);
    RunBatch(
        1, 0,
        [](Msg& m) {
            m.Entry(8, 2, 2, CTQRect(), 6);
            m.Entry(8, 2, 3, CTQRect(), 99);
        },
        2);
    PlayFor(10);
    // The offset is still the distance between the centres, (0, 25) to (300, 150). The height
    // doubles from 50 to 100, giving 2000, while the width factor stays at 1000 because dividing
    // by a width of 0 is impossible.
    EXPECT_RECT(flat->GetScaleRect(), 300, 125, 1000, 2000) << "no width to scale from";
    EXPECT_RECT(lonely->GetScaleRect(), 0, 0, 1000, 1000);
}

TEST_F(PropertyTest, BatchEntriesForTheCursorViewsMorphsZoomsNudgesAndWidgets)
{
    CSurf* page = Add(&root, 1, CTQRect(0, 0, 1000, 500));
    CSurf* view = Add(page, 2, CTQRect(0, 0, 10, 10));
    CSurf* morph = Add(page, 3, CTQRect(0, 0, 10, 10));
    CSurf* other = Add(page, 4, CTQRect(400, 200, 100, 100));
    CHookSurf* hook = new CHookSurf(page, 5, CTQRect(0, 0, 10, 10));
    CSurf* cursor = Add(&root, 0xFFFFFFFF, CTQRect(0, 0, 10, 10));
    // Kind 35 acts on the surf set here, not on the entry's id, which is 0 below.
    root.cursor = cursor;

    RunBatch(
        1, 0x40000,
        [](Msg& m) {
            // Each of the two values packs two 16-bit numbers, high half first: 0x00030004 is 3
            // and 4, 0x00050006 is 5 and 6.
            m.Entry(32, 0, 77, CTQRect(), 0x00030004, 0x00050006); // 77 is not looked up
            m.Entry(35, 0, 0, CTQRect(), 90);
            m.Entry(36, 0, 2, CTQRect(1, 2, 3, 4));
            m.Entry(37, 0, 3, CTQRect(), 4, 1);
            // For zooms (0x1000) and nudges (0x2000) the surf to animate is named by a, here 4;
            // surf 2 in the id field is left alone by them.
            m.Entry(0x1000, 0, 2, CTQRect(70, 80, 2000, 3000), 4);
            m.Entry(0x2000, 0, 2, CTQRect(30, 0, 0, 0), 4);
            m.Entry(0x8000, 0x12340002, 5, CTQRect(), 7, 8);
        },
        7);

    ASSERT_EQ(root.cursorMoves.size(), 1u);
    const CBatchRoot::CursorMove& move = root.cursorMoves[0];
    EXPECT_EQ(move.id, 77u);
    EXPECT_EQ(std::vector<int>({move.a, move.b, move.c, move.d, move.ms}), std::vector<int>({3, 4, 5, 6, 450}));
    ASSERT_NE(view->FindAnimation(SURF_ANIM_VIEW_RECT), nullptr);
    EXPECT_RECT(view->FindAnimation(SURF_ANIM_VIEW_RECT)->GetTargetRect(), 1, 2, 3, 4);
    EXPECT_NE(morph->FindAnimation(SURF_ANIM_MORPH), nullptr);
    // Zoom about (70, 80) on a 100 x 100 surf: from its middle (20, 30).
    ASSERT_NE(other->FindAnimation(SURF_ANIM_SCALE_RECT), nullptr);
    // The offset keeps the chosen point in place while the surf grows around its centre: 20 - 40 =
    // -20 and 30 - 90 = -60.
    EXPECT_RECT(other->FindAnimation(SURF_ANIM_SCALE_RECT)->GetTargetRect(), 20 - 20 * 2000 / 1000,
                30 - 30 * 3000 / 1000, 2000, 3000);
    ASSERT_NE(other->FindAnimation(SURF_ANIM_NUDGE), nullptr);
    // A nudge's rectangle is a displacement: its x of 30 is added to the surf's own 400, and its
    // size of 0 by 0 leaves 100 by 100.
    EXPECT_RECT(other->FindAnimation(SURF_ANIM_NUDGE)->GetTargetRect(), 430, 200, 100, 100);
    // Flag 2 (at once) makes the custom animation's duration 0.
    EXPECT_EQ(hook->custom, (std::vector<std::vector<int>>{{0x12340000, 7, 8, 0}}));

    PlayFor(500);
    EXPECT_EQ(cursor->GetAlpha(), 90);
    EXPECT_RECT(other->GetRect(0), 400, 200, 100, 100) << "a nudge comes back";

    // Alphas beyond a byte, for the cursor (35) and a surf (2, played and at
    // once), are held at 255.
    RunBatch(
        1, 0,
        [](Msg& m) {
            m.Entry(35, 0, 0, CTQRect(), 0x7FFFFFFF);
            m.Entry(2, 0, 2, CTQRect(), 0, 0xFF00);
            m.Entry(2, 2, 3, CTQRect(), 0, int(0x80000000));
        },
        3);
    PlayFor(500);
    EXPECT_EQ(cursor->GetAlpha(), 255);
    EXPECT_EQ(view->GetAlpha(), 255);
    // 0x80000000 is negative as a signed number, so it is held at the lower limit, 0.
    EXPECT_EQ(morph->GetAlpha(), 0);

    // An empty view rectangle means the whole view.
    RunBatch(
        1, 0, [](Msg& m) { m.Entry(36, 0, 2, CTQRect()); }, 1);
    EXPECT_RECT(view->FindAnimation(SURF_ANIM_VIEW_RECT)->GetTargetRect(), 0, 0, 1000, 1000);
}

TEST_F(PropertyTest, BatchSkipsMissingSurfsReportsUnknownKindsAndReadsDelays)
{
    CSurf* page = Add(&root, 1, CTQRect(0, 0, 1000, 500));
    CSurf* a = Add(page, 2, CTQRect(0, 0, 10, 10));
    CSurf* outside = Add(&root, 3, CTQRect(0, 0, 10, 10));
    // Has to exist before the batch runs. Of the five entries only the unknown kind is reported;
    // the two whose surf is not found below the batch's surf are passed over silently.
    ReportCounter reports;
    RunBatch(
        1, 0,
        [](Msg& m) {
            m.Entry(2, 0, 99, CTQRect(), 0, 10);     // no such surf
            m.Entry(2, 0, 3, CTQRect(), 0, 10);      // not below the batch's surf
            m.Entry(77, 0, 2, CTQRect(), 0, 0);      // unknown kind
            m.Entry(2, 0x1000, 2, CTQRect(), 0, 20); // with a delay
            // The delay announced by flag 0x1000 in the entry above. If it were not consumed, the
            // next entry would be read two bytes out of step.
            m.U16(120);
            m.Entry(1, 0, 2, CTQRect(5, 5, 10, 10));
        },
        5);
    EXPECT_EQ(reports.Count(), 1u);
    CSurfAnimation* fade = a->FindAnimation(SURF_ANIM_ALPHA);
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->GetDelay(), 120u);
    EXPECT_EQ(fade->GetTo(), 20);
    ASSERT_NE(a->FindAnimation(SURF_ANIM_LAYOUT_RECT), nullptr) << "read after the delay";
    EXPECT_RECT(a->FindAnimation(SURF_ANIM_LAYOUT_RECT)->GetTargetRect(), 5, 5, 10, 10);
    // Surf 3 exists but hangs directly under the root, so a batch on surf 1 does not reach it.
    EXPECT_EQ(outside->GetAnimations(), nullptr);
}

TEST_F(PropertyTest, BatchCountIsBoundedByTheBytesLeft)
{
    CSurf* page = Add(&root, 1, CTQRect(0, 0, 1000, 500));
    CSurf* a = Add(page, 2, CTQRect(0, 0, 10, 10));
    // The count claims over two billion entries while the message holds two; both are applied and
    // reading stops where the bytes end.
    RunBatch(
        1, 0,
        [](Msg& m) {
            m.Entry(2, 2, 2, CTQRect(), 0, 10);
            m.Entry(1, 2, 2, CTQRect(7, 7, 10, 10));
        },
        0x7FFFFFFF);
    EXPECT_EQ(a->GetAlpha(), 10);
    EXPECT_RECT(a->GetRect(0), 7, 7, 10, 10);

    RunBatch(
        1, 0, [](Msg& m) { m.Entry(2, 2, 2, CTQRect(), 0, 99); }, -5);
    EXPECT_EQ(a->GetAlpha(), 10) << "a negative count reads nothing";
}

TEST_F(PropertyTest, AnimateMessagePlaysTheBatchWithoutHoldingTheRenderLock)
{
    CSurf* page = Add(&root, 1, CTQRect(0, 0, 1000, 500));
    CSurf* a = Add(page, 2, CTQRect(0, 0, 10, 10));

    // While the dispatching thread sleeps, the main loop must be able to
    // take the render lock and draw.
    std::atomic<bool> drawn{false};
    // Declared outside the hook and joined only after Handle returns. Joining inside the hook
    // would hang if the dispatching thread held the render lock, since the drawer would be waiting
    // for that very lock.
    std::thread drawer;
    root.onSleep = [&] {
        drawer = std::thread([&] {
            CTQLock lock(&root.GetRenderLock());
            drawn = true;
        });
        // The wait is limited to five seconds, so a held lock shows up as a failed check on drawn
        // instead of a test that never ends.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!drawn && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
    };

    Msg m(SURF_MSG_ANIMATE);
    m.U32(1).U32(0x40000).U32(1).Entry(1, 0, 2, CTQRect(100, 0, 10, 10));
    EXPECT_EQ(Handle(m), 1);
    // If the hook never ran there is no thread, and joining an empty std::thread throws.
    if (drawer.joinable())
        drawer.join();
    EXPECT_TRUE(drawn);
    EXPECT_EQ(root.resets, 1);
    // Flag 0x40000 makes the batch 450 ms long, and the sleep is 100 ms shorter: 350.
    EXPECT_EQ(root.sleeps, std::vector<uint32_t>{350});
    EXPECT_EQ(root.settleWaits, 1);
    ASSERT_NE(a->FindAnimation(SURF_ANIM_LAYOUT_RECT), nullptr);

    // A batch of 100 ms or less does not sleep at all.
    Msg quick(SURF_MSG_ANIMATE);
    quick.U32(1).U32(0x10000).U32(0);
    EXPECT_EQ(Handle(quick), 1);
    EXPECT_EQ(root.sleeps.size(), 1u);
    // The settle wait happens even for a batch with no entries and no sleep.
    EXPECT_EQ(root.settleWaits, 2);

    // 20122 neither sleeps nor waits; visibility is checked once it settles.
    Msg async(SURF_MSG_ANIMATE_ASYNC);
    async.U32(1).U32(0).U32(1).Entry(2, 0, 2, CTQRect(), 0, 0);
    EXPECT_EQ(Handle(async), 1);
    EXPECT_EQ(root.sleeps.size(), 1u);
    EXPECT_EQ(root.settleWaits, 2);
    EXPECT_TRUE(root.GetState() & SURF_STATE_CHECK_VISIBILITY);
    EXPECT_NE(a->FindAnimation(SURF_ANIM_ALPHA), nullptr);
}

// What the settle wait of a batch waits for: every foreground animation of
// the tree that will be done within the wait's 2000 ms, whoever started it;
// none that runs longer. Asked right after the batch, as the wait does once
// the batch's play time is over (a 100 ms batch has none).
TEST_F(PropertyTest, BatchSettleWaitsForWhatEndsWithinTheCap)
{
    constexpr uint32_t kCapMs = 2000;
    constexpr uint32_t kHoursMs = 3 * 3600 * 1000;
    struct Case {
        const char* name;
        // Records before the batch, for surf 2 (the batch's) and 3.
        std::function<void()> before;
        std::function<void(Msg&)> entry;
        bool waited;
    };
    // Returns a function instead of sending the message right away, because the table is built
    // before the surfs it addresses exist. The arguments are captured by value so that they
    // outlive this call.
    auto property = [this](uint32_t id, uint32_t prop, uint32_t value, uint32_t ms) {
        return [=, this] {
            Msg m(SURF_MSG_SET_PROPERTY);
            m.U32(id).U32(prop).U32(value).U32(ms);
            EXPECT_EQ(Handle(m), 1);
        };
    };
    // Applied at once, this entry leaves no animation of its own, so the outcome depends only on
    // what was started before the batch.
    auto alphaAtOnce = [](Msg& m) { m.Entry(2, 2, 2, CTQRect(), 0, 7); };
    // Delay and duration count together against the cap: with the batch's 100 ms, a delay of 1900
    // ends at exactly 2000 and is waited for, while 1901 ends at 2001 and is not. An animation
    // that runs too long is left out by itself and does not stop the wait for shorter ones beside
    // it.
    const Case cases[] = {
        {"a fade sent just before a shorter batch", property(3, 1, 0, 1500), alphaAtOnce, true},
        {"a fade sent as 20122 before the batch",
         [this] {
             Msg m(SURF_MSG_ANIMATE_ASYNC);
             m.U32(1).U32(0x40000).U32(1).Entry(2, 0, 3, CTQRect(), 0, 0);
             EXPECT_EQ(Handle(m), 1);
         },
         alphaAtOnce, true},
        {"a fade that outlasts the cap", property(3, 1, 0, 600000), alphaAtOnce, false},
        {"an hours-long dim on the batch's own surf", property(2, 0x20000000, 200, kHoursMs), alphaAtOnce, false},
        {"the batch's own move beside an hours-long dim", property(2, 0x20000000, 200, kHoursMs),
         [](Msg& m) { m.Entry(1, 0, 2, CTQRect(100, 0, 10, 10)); }, true},
        {"the batch's zoom of surf A", nullptr, [](Msg& m) { m.Entry(0x1000, 0, 1, CTQRect(5, 5, 2000, 2000), 3); },
         true},
        {"the cursor's fade", nullptr, [](Msg& m) { m.Entry(35, 0, 0, CTQRect(), 0); }, true},
        {"a move delayed to end within the cap", nullptr,
         [](Msg& m) { m.Entry(1, 0x1000, 2, CTQRect(100, 0, 10, 10)).U16(kCapMs - 100); }, true},
        {"a move delayed past the cap", nullptr,
         [](Msg& m) { m.Entry(1, 0x1000, 2, CTQRect(100, 0, 10, 10)).U16(kCapMs - 99); }, false},
        {"a background move (20184) before the batch",
         [this] {
             Msg m(SURF_MSG_ANIMATE_SCALE);
             // At 500 ms this would end well within the cap; it is not waited for because it runs
             // in the background.
             m.U32(3).U16(0).U16(0).U16(500).U16(500).U32(500);
             EXPECT_EQ(Handle(m), 1);
         },
         alphaAtOnce, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh subtree, so no animation is carried over on its surfs.
        CSurf* page = Add(&root, 1, CTQRect(0, 0, 1000, 500));
        Add(page, 2, CTQRect(0, 0, 10, 10));
        Add(page, 3, CTQRect(0, 0, 10, 10));
        root.cursor = Add(page, 4, CTQRect(0, 0, 10, 10));
        if (c.before)
            c.before();
        // 100 ms: no sleep, straight to the settle wait.
        Msg m(SURF_MSG_ANIMATE);
        m.U32(1).U32(0x10000).U32(1);
        c.entry(m);
        EXPECT_EQ(Handle(m), 1);
        // The deadline is in clock ticks, not milliseconds, and is widened to 64 bits before
        // multiplying.
        const int64_t deadline = Now() + int64_t(kCapMs) * kPerfPerMs;
        const CSurfAnimatingList::SettleSnapshot snapshot = root.TakeSettleSnapshot(deadline);
        // The snapshot fixes what is waited for when it is taken; the same one is asked again
        // after the cap has passed.
        EXPECT_EQ(root.IsSettling(snapshot, Now()), c.waited);
        // Once what ends within the cap has ended, the wait is over.
        for (uint32_t t = 0; t < kCapMs; t += 10) {
            AdvanceMs(10);
            Pass();
        }
        EXPECT_FALSE(root.IsSettling(snapshot, Now()));
        // The cursor surf is a child of the page, so the pointer is cleared before the page is
        // removed and deleted.
        root.cursor = nullptr;
        delete root.RemoveChild(page);
    }
}

// ---- Jogs -------------------------------------------------------------------------

TEST_F(PropertyTest, JogReportsOnceAtTheThresholdAndOnceMorePerAnswer)
{
    CSurf* page = Add(&root, 4, CTQRect(0, 0, 1000, 500));
    CSurf* s = Add(page, 9, CTQRect(100, 7, 10, 10));
    // Down toward 65 at 100 pixels a second, reporting every 10 pixels.
    Msg jog(SURF_MSG_JOG);
    // The fields are surf, direction (2 is down, 3 is up), lower limit, upper limit, speed and
    // report threshold. From 100 to 65 is 35 pixels, 350 ms at this speed.
    jog.U32(9).U32(2).U32(65).U32(900).U32(100).U32(10);
    EXPECT_EQ(Handle(jog), 1);
    PlayFor(1000);
    EXPECT_EQ(s->GetRect(0).x, 65);

    std::vector<std::vector<uint8_t>> sent = Sent(SURF_MSG_POSITION);
    // The surf travels several thresholds but reports once: further reports are held back until
    // the first is answered, and the owed flag remembers that one is due.
    ASSERT_EQ(sent.size(), 1u);
    // Parent id, surf id, x and y, then the flag byte. Each 10 ms pass moves one pixel; 89 is 11
    // pixels from the start, the first position more than 10 away.
    EXPECT_EQ(sent[0], Fields({4, 9, 89, 7}, {1}));
    EXPECT_TRUE(s->GetState() & SURF_STATE_JOG_OWED);

    Msg ack(SURF_MSG_JOG_ACK, 2);
    ack.U32(99).U32(9); // a missing surf is skipped
    EXPECT_EQ(Handle(ack), 1);
    // The second answer finds nothing owed, so two answers together bring only one more report,
    // with the final x of 65.
    EXPECT_EQ(Handle(ack), 1);
    sent = Sent(SURF_MSG_POSITION);
    ASSERT_EQ(sent.size(), 2u) << "one report per answer";
    EXPECT_EQ(sent[1], Fields({4, 9, 65, 7}, {1}));
    EXPECT_FALSE(s->GetState() & (SURF_STATE_JOG_FIRST | SURF_STATE_JOG_OWED));
}

TEST_F(PropertyTest, JogStopReportsWithFlagZeroEvenWithoutAJog)
{
    CSurf* s = Add(&root, 9, CTQRect(33, 44, 10, 10));
    // Set by hand, without any jog running, to show that a stop clears the tracking flags in that
    // case too.
    s->AddState(SURF_STATE_JOG_FIRST | SURF_STATE_JOG_OWED);
    Msg stop(SURF_MSG_JOG);
    // A direction of 0xFFFFFFFF is the stop request; the remaining fields are sent as 0.
    stop.U32(9).U32(0xFFFFFFFF).U32(0).U32(0).U32(0).U32(0);
    EXPECT_EQ(Handle(stop), 1);
    std::vector<std::vector<uint8_t>> sent = Sent(SURF_MSG_POSITION);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], Fields({0, 9, 33, 44}, {0}));
    EXPECT_FALSE(s->GetState() & (SURF_STATE_JOG_FIRST | SURF_STATE_JOG_OWED));

    // Up toward 200, stopped on the way.
    Msg up(SURF_MSG_JOG);
    up.U32(9).U32(3).U32(0).U32(200).U32(1000).U32(0);
    Handle(up);
    // The whole way of 167 pixels at 1000 a second takes 167 ms, so after 50 ms the surf is still
    // between its start and the limit.
    PlayFor(50);
    Handle(stop);
    int x = s->GetRect(0).x;
    EXPECT_GT(x, 33);
    EXPECT_LT(x, 200);
    PlayFor(500);
    // The stop removed the jog itself, so more passes leave the surf where it was halted.
    EXPECT_EQ(s->GetRect(0).x, x);
    // Both reports come from the two stops; the jog sent none, as its threshold is 0.
    EXPECT_EQ(Sent(SURF_MSG_POSITION).size(), 2u) << "no tracking without a threshold";
}

} // namespace
