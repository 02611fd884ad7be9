// Input routing through the surf tree and the pointer and zoom reports.
#include "surf_report_fixture.h"

#include <string>
#include <vector>

#include "tq_surf/surf_messages.h"

namespace {

// A surf that writes each routed call into a log and answers with a fixed
// result, or with the base class's when none is set.
class CProbeSurf : public CSurf {
public:
    // The probe links itself to its parent, so a test may ignore the result of new. Both layouts
    // share one rectangle. The log is written only from routed calls, so it has to last only as
    // long as the test sends input.
    CProbeSurf(CSurf* parent, const char* name, const CTQRect& r, std::vector<std::string>* log)
        : CSurf(parent, 0x100, r, r, 0), m_name(name), m_log(log)
    {
        parent->AppendChild(this);
    }

    int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip) override
    {
        // Logged before the answer is chosen, so the log shows each probe that was asked,
        // including the one that ends the routing.
        Log("down", x, y);
        return result >= 0 ? result : CSurf::OnPointerDown(layout, x, y, buttons, clip);
    }
    int OnPointerMove(int layout, int x, int y, uint32_t buttons) override
    {
        Log("move", x, y);
        return result >= 0 ? result : CSurf::OnPointerMove(layout, x, y, buttons);
    }
    int OnPointerUp(int layout, int x, int y, uint32_t buttons) override
    {
        Log("up", x, y);
        return result >= 0 ? result : CSurf::OnPointerUp(layout, x, y, buttons);
    }
    int OnPointerCancel(int layout, int x, int y) override
    {
        Log("cancel", x, y);
        return result >= 0 ? result : CSurf::OnPointerCancel(layout, x, y);
    }
    int OnMouseWheel(int layout, int x, int y, int delta) override
    {
        Log("wheel", x, y);
        // The base class is not asked here, and the coding differs from the pointer calls: 0
        // passes the wheel on and 1 takes it.
        return wheel;
    }

    // Below zero means no fixed answer. In the pointer calls 1 means taken and 2 means that the
    // routing goes on.
    int result = -1;
    int wheel = 0;

private:
    void Log(const char* what, int x, int y)
    {
        m_log->push_back(std::string(m_name) + " " + what + " " + std::to_string(x) + "," + std::to_string(y));
    }
    const char* m_name;
    std::vector<std::string>* m_log;
};

class InputTest : public SurfReportFixture {
protected:
    int Down(int x, int y, uint32_t buttons = 0)
    {
        // The clip covers 1024 x 576. Routing a press pushes onto this stack on its way down, so
        // the depth must be back at 1 afterwards, whichever surf took the press.
        CClipStack clip;
        clip.Init(CTQRect(0, 0, 1024, 576));
        int result = root.OnPointerDown(0, x, y, buttons, &clip);
        EXPECT_EQ(clip.GetDepth(), 1);
        return result;
    }
    int Move(int x, int y, uint32_t buttons = 0) { return root.OnPointerMove(0, x, y, buttons); }
    int Up(int x, int y, uint32_t buttons = 0) { return root.OnPointerUp(0, x, y, buttons); }

    std::vector<std::vector<uint8_t>> Pointer() { return Sent(SURF_MSG_POINTER); }
    std::vector<std::vector<uint8_t>> Zoom() { return Sent(SURF_MSG_ZOOM); }

    // Zoom limits as a zoomable widget reads them from its record: (min,
    // max) pairs of scale x, scale y, x, y.
    static void ReadLimits(CSurf* s, std::initializer_list<uint32_t> pairs)
    {
        // Limits below zero are written as two's complement words: 0xFFFFFC18 is -1000 and
        // 0xFFFFFF00 is -256.
        CTQMSG m(0, 1);
        for (uint32_t v : pairs)
            m.PutU32(v);
        m.Rewind();
        s->ReadZoomLimits(&m);
    }
};

using Bytes = std::vector<uint8_t>;

// ---- Routing order ------------------------------------------------------------

TEST_F(InputTest, PressesGoTopmostFirstAndMovesBottomFirstInEachChildsCoordinates)
{
    std::vector<std::string> log;
    // Each level takes off its own offset: x = 160 is 60 in the page, 50 in A (at 10) and 10 in B
    // (at 50). B is added last and so lies on top.
    CSurf* page = Add(&root, 1, CTQRect(100, 100, 300, 300));
    new CProbeSurf(page, "A", CTQRect(10, 10, 100, 100), &log);
    CProbeSurf* b = new CProbeSurf(page, "B", CTQRect(50, 50, 100, 100), &log);

    EXPECT_EQ(Down(160, 170), 2);
    EXPECT_EQ(Move(161, 171), 2);
    EXPECT_EQ(Up(162, 172), 2);
    EXPECT_EQ(root.OnPointerCancel(0, 163, 173), 2);
    EXPECT_EQ(log, (std::vector<std::string>{"B down 10,20", "A down 50,60", "A move 51,61", "B move 11,21",
                                             "B up 12,22", "A up 52,62", "B cancel 13,23", "A cancel 53,63"}));

    // The first surf that takes an event ends the routing.
    log.clear();
    // B now takes everything. The press ends at B and A logs nothing, but moves run from the
    // bottom up, so B's answer comes too late to keep the move from A.
    b->result = 1;
    EXPECT_EQ(Down(160, 170), 1);
    EXPECT_EQ(Move(161, 171), 1) << "A still sees the move first";
    EXPECT_EQ(log, (std::vector<std::string>{"B down 10,20", "A move 51,61", "B move 11,21"}));
}

TEST_F(InputTest, PressOutsideTheClippedRectangleAsksNoChild)
{
    std::vector<std::string> log;
    CSurf* page = Add(&root, 1, CTQRect(0, 0, 50, 50));
    new CProbeSurf(page, "C", CTQRect(0, 0, 50, 50), &log);

    // The window shows only (0, 0, 30, 30): (40, 40) lies in the page but
    // not in what is left of it.
    CClipStack clip;
    clip.Init(CTQRect(0, 0, 30, 30));
    EXPECT_EQ(root.OnPointerDown(0, 40, 40, 0, &clip), 2);
    // The stack must be balanced on the path that asks no child as well.
    EXPECT_EQ(clip.GetDepth(), 1);
    EXPECT_TRUE(log.empty());

    EXPECT_EQ(root.OnPointerDown(0, 20, 20, 0, &clip), 2);
    EXPECT_EQ(log, std::vector<std::string>{"C down 20,20"});
}

TEST_F(InputTest, WheelIsTakenByTheFirstChildThatAnswers)
{
    std::vector<std::string> log;
    CProbeSurf* a = new CProbeSurf(&root, "A", CTQRect(0, 0, 100, 100), &log);
    new CProbeSurf(&root, "B", CTQRect(0, 0, 100, 100), &log);
    EXPECT_EQ(root.OnMouseWheel(0, 10, 10, 120), 0);
    // B is on top and is asked first, but answers 0, so the wheel goes on to A. The call at x =
    // 2000 adds nothing to the log, which therefore holds two pairs of entries.
    a->wheel = 1;
    EXPECT_EQ(root.OnMouseWheel(0, 10, 10, 120), 1);
    EXPECT_EQ(root.OnMouseWheel(0, 2000, 10, 120), 0) << "outside the root";
    EXPECT_EQ(log, (std::vector<std::string>{"B wheel 10,10", "A wheel 10,10", "B wheel 10,10", "A wheel 10,10"}));
}

// ---- Pointer reports ----------------------------------------------------------

TEST_F(InputTest, PressMoveAndReleaseOfAReportingSurfAreSentInTheirOwnCoordinates)
{
    CSurf* page = Add(&root, 7, CTQRect(100, 100, 200, 200));
    CSurf* s = Add(page, 0x55, CTQRect(10, 20, 50, 50), SURF_STYLE_POINTER_REPORTS);

    // Moves and releases are reported only while the surf is pressed, so these two send nothing.
    EXPECT_EQ(Move(130, 140, 8), 2);
    EXPECT_EQ(Up(130, 140), 2);
    EXPECT_TRUE(Pointer().empty()) << "no press, nothing to report";

    EXPECT_EQ(Down(130, 140, 8), 1);
    EXPECT_TRUE(s->GetState() & SURF_STATE_PRESSED);
    EXPECT_EQ(Move(135, 141, 8), 2);
    EXPECT_EQ(Up(136, 142, 8), 2);
    EXPECT_FALSE(s->GetState() & SURF_STATE_PRESSED);
    // The first release cleared the pressed state; a second one must not add a fourth message.
    EXPECT_EQ(Up(136, 142, 8), 2);

    std::vector<Bytes> sent = Pointer();
    ASSERT_EQ(sent.size(), 3u);
    // The fields are parent id, own id, 1 for down or 0 for up, x, y and buttons. The point is in
    // the surf's own coordinates: 130 - 100 - 10 = 20 and 140 - 100 - 20 = 20.
    EXPECT_EQ(sent[0], Fields({7, 0x55, 1, 20, 20, 8}));
    EXPECT_EQ(sent[1], Fields({7, 0x55, 1, 25, 21, 8}));
    EXPECT_EQ(sent[2], Fields({7, 0x55, 0, 26, 22})) << "a release carries no buttons";
}

TEST_F(InputTest, PressThatPassesThroughIsReportedAndStillOfferedBelow)
{
    CSurf* below = Add(&root, 0x10, CTQRect(0, 0, 100, 100), SURF_STYLE_POINTER_REPORTS);
    CSurf* above = Add(&root, 0x11, CTQRect(0, 0, 100, 100), SURF_STYLE_POINTER_REPORTS | SURF_STYLE_PRESS_PASSES);
    // The upper surf reports the press and lets it through; the result 1 comes from the lower one,
    // which has no pass style. The messages follow the routing order, topmost first.
    EXPECT_EQ(Down(5, 6, 2), 1);
    EXPECT_TRUE(above->GetState() & SURF_STATE_PRESSED);
    EXPECT_TRUE(below->GetState() & SURF_STATE_PRESSED);
    std::vector<Bytes> sent = Pointer();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], Fields({0, 0x11, 1, 5, 6, 2}));
    EXPECT_EQ(sent[1], Fields({0, 0x10, 1, 5, 6, 2}));
}

TEST_F(InputTest, CancelClearsThePressWithoutAReport)
{
    CSurf* s = Add(&root, 0x20, CTQRect(0, 0, 100, 100), SURF_STYLE_POINTER_REPORTS);
    Down(5, 5);
    root.OnPointerCancel(0, 5, 5);
    EXPECT_FALSE(s->GetState() & SURF_STATE_PRESSED);
    // The cancel already cleared the press, so this release finds nothing to report.
    Up(5, 5);
    EXPECT_EQ(Pointer().size(), 1u) << "only the press";
}

TEST_F(InputTest, ScaledSurfReportsUnscaledPoints)
{
    struct Case {
        CTQRect scale;
        int x, y;
        int ex, ey;
    };
    const Case cases[] = {
        {{0, 0, 1000, 1000}, 30, 40, 30, 40},    {{0, 0, 2000, 2000}, 75, 75, 62, 62},
        {{10, -10, 1000, 1000}, 30, 30, 20, 40}, {{0, 0, 3000, 3000}, 0, 0, 34, 34}, // halves round toward zero
        {{5, 5, 0, 1000}, 30, 30, 25, 25}, // no usable scale: the offset alone
    };
    CSurf* s = Add(&root, 0x30, CTQRect(0, 0, 100, 100));
    for (const Case& c : cases) {
        // The scale works about the centre, 50 here, in thousandths. The distance from the centre
        // is divided and cut toward zero: (75 - 50) / 2 gives 12, hence 62, and (0 - 50) / 3 gives
        // -16, hence 34. A zero scale is not divided by; only the offset comes off, 30 - 5 = 25.
        s->SetScaleRect(c.scale.x, c.scale.y, c.scale.dx, c.scale.dy);
        int x = -1, y = -1;
        s->UnscalePoint(c.x, c.y, &x, &y);
        EXPECT_EQ(x, c.ex) << c.scale.dx;
        EXPECT_EQ(y, c.ey) << c.scale.dx;
    }
}

// ---- Zoomable surfs: the held-back press ----------------------------------

TEST_F(InputTest, QuickTapOnZoomableSurfSendsPressThenReleaseOnRelease)
{
    CSurf* s = Add(&root, 0x40, CTQRect(0, 0, 100, 100), SURF_STYLE_POINTER_REPORTS | SURF_STYLE_ZOOMABLE);
    // The press is taken at once, but its message is held back, since a second finger may still
    // turn it into a pinch.
    EXPECT_EQ(Down(10, 11, 8), 1);
    EXPECT_TRUE(s->GetState() & SURF_STATE_PRESS_HELD);
    Pass();
    AdvanceMs(60);
    Pass();
    EXPECT_TRUE(Pointer().empty());

    // A release inside the 100 ms sends the held press first, with its original point and buttons,
    // so a press always comes before its release in this case.
    Up(12, 13, 8);
    EXPECT_FALSE(s->GetState() & (SURF_STATE_PRESS_HELD | SURF_STATE_PRESSED));
    std::vector<Bytes> sent = Pointer();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], Fields({0, 0x40, 1, 10, 11, 8}));
    EXPECT_EQ(sent[1], Fields({0, 0x40, 0, 12, 13}));
    // Well past the 100 ms, so a timer left running would send a second press here.
    AdvanceMs(200);
    Pass();
    EXPECT_EQ(Pointer().size(), 2u) << "the timer went with the release";
}

TEST_F(InputTest, HeldBackPressIsSentByItsTimerAfter100Ms)
{
    CSurf* s = Add(&root, 0x41, CTQRect(0, 0, 100, 100), SURF_STYLE_POINTER_REPORTS | SURF_STYLE_ZOOMABLE);
    Down(10, 11, 8);
    Pass();
    AdvanceMs(99);
    Pass();
    EXPECT_TRUE(Pointer().empty());
    // 99 ms was too early; this completes exactly 100.
    AdvanceMs(1);
    Pass();
    EXPECT_TRUE(s->GetState() & SURF_STATE_PRESSED);
    // The timer's press set the pressed state, so from here on moves are reported as for any other
    // surf.
    Move(14, 15, 8);
    Up(16, 17, 8);
    std::vector<Bytes> sent = Pointer();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], Fields({0, 0x41, 1, 10, 11})) << "the timer's press has no buttons";
    EXPECT_EQ(sent[1], Fields({0, 0x41, 1, 14, 15, 8}));
    EXPECT_EQ(sent[2], Fields({0, 0x41, 0, 16, 17}));
}

TEST_F(InputTest, SecondFingerDropsTheHeldBackPress)
{
    CSurf* s = Add(&root, 0x42, CTQRect(0, 0, 100, 100), SURF_STYLE_POINTER_REPORTS | SURF_STYLE_ZOOMABLE);
    Down(10, 10);
    CClipStack clip;
    clip.Init(CTQRect(0, 0, 1024, 576));
    // The pinch discards the press for good: neither the timer time passing nor the release below
    // may send anything.
    root.OnGestureBegin(0, 10, 10, 60, 60, 0, &clip);
    EXPECT_FALSE(s->GetState() & SURF_STATE_PRESS_HELD);
    AdvanceMs(300);
    Pass();
    Up(10, 10);
    EXPECT_TRUE(Pointer().empty());
}

// ---- Pinch and zoom reports -------------------------------------------------

TEST_F(InputTest, PinchScalesTheSurfAndReportsWhileMovingAndAtTheEnd)
{
    CSurf* s = Add(&root, 0x50, CTQRect(0, 0, 100, 100), SURF_STYLE_POINTER_REPORTS);
    // Scales are in thousandths: 500 to 4000 allows half to four times the size. Reading a real
    // range also sets the zoomable style, which the surf was made without.
    ReadLimits(s, {500, 4000, 500, 4000, 0xFFFFFC18u, 1000, 0xFFFFFC18u, 1000});
    ASSERT_TRUE(s->GetStyle() & SURF_STYLE_ZOOMABLE);
    AdvanceMs(300); // past the spacing since the surf was made

    CClipStack clip;
    clip.Init(CTQRect(0, 0, 1024, 576));
    // The fingers start 20 apart and move to 40 apart, and 40 / 20 gives 2000. Their middle (50,
    // 50) is the centre of the surf, so the offset stays at 0.
    EXPECT_EQ(root.OnGestureBegin(0, 40, 50, 60, 50, 0, &clip), 2);
    EXPECT_TRUE(s->GetState() & SURF_STATE_GESTURE);
    // The fingers twice as far apart about the same middle: scale 2.
    EXPECT_EQ(root.OnGestureMove(0, 30, 50, 70, 50, 0), 1);
    EXPECT_RECT(s->GetScaleRect(), 0, 0, 2000, 2000);
    EXPECT_TRUE(s->GetState() & SURF_STATE_TRANSFORMED);

    // The release ends the gesture and sends a last report. The third field is 1 while the zoom is
    // still changing and 0 in this closing one.
    Up(50, 50);
    EXPECT_FALSE(s->GetState() & SURF_STATE_GESTURE);
    std::vector<Bytes> sent = Zoom();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], Fields({0, 0x50, 1, 2000, 2000, 0, 0}));
    EXPECT_EQ(sent[1], Fields({0, 0x50, 0, 2000, 2000, 0, 0}));
}

TEST_F(InputTest, GestureWithStartPointsNineOrLessApartChangesNothing)
{
    CSurf* s = Add(&root, 0x51, CTQRect(0, 0, 100, 100));
    ReadLimits(s, {500, 4000, 500, 4000, 0, 0, 0, 0});
    CClipStack clip;
    clip.Init(CTQRect(0, 0, 1024, 576));
    // 49 - 40 is 9, too small a distance to scale from. The move to 90 apart is still taken
    // (result 1) but leaves the scale at 1000, where a plain ratio would give ten times.
    root.OnGestureBegin(0, 40, 50, 49, 50, 0, &clip);
    EXPECT_EQ(root.OnGestureMove(0, 0, 50, 90, 50, 0), 1);
    EXPECT_RECT(s->GetScaleRect(), 0, 0, 1000, 1000);
    EXPECT_TRUE(Zoom().empty());
}

TEST_F(InputTest, ZoomReportsAreSpacedAtLeast250MsApart)
{
    CSurf* s = Add(&root, 0x52, CTQRect(0, 0, 100, 100));
    ReadLimits(s, {500, 4000, 500, 4000, 0xFFFFFF00u, 256, 0xFFFFFF00u, 256});
    AdvanceMs(300);
    // Sent at once, as 300 ms have passed since the surf was made. The next change comes only 100
    // ms later and has to wait.
    s->SetZoom(1500, 500, 500, 0, 0, 0);
    AdvanceMs(100);
    s->SetZoom(1600, 500, 500, 3, 4, 0);
    EXPECT_TRUE(s->GetState() & SURF_STATE_ZOOM_PENDING);
    s->SetZoom(1700, 500, 500, 5, 6, 0); // still pending: no second timer
    EXPECT_EQ(Zoom().size(), 1u);

    Pass();
    // The wait is a full 250 ms from the change that was held back, not the 150 ms left since the
    // last report.
    AdvanceMs(249);
    Pass();
    EXPECT_EQ(Zoom().size(), 1u);
    AdvanceMs(1);
    Pass();
    std::vector<Bytes> sent = Zoom();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], Fields({0, 0x52, 1, 1500, 1500, 0, 0}));
    // The late report carries the newest values; the 1600 step in between is not sent at all.
    EXPECT_EQ(sent[1], Fields({0, 0x52, 1, 1700, 1700, 5, 6}));
    EXPECT_FALSE(s->GetState() & SURF_STATE_ZOOM_PENDING);

    // The timer's report counts for the spacing too.
    AdvanceMs(100);
    s->SetZoom(1800, 500, 500, 5, 6, 0);
    EXPECT_EQ(Zoom().size(), 2u);
}

TEST_F(InputTest, ZoomIsHeldWithinTheLimits)
{
    CSurf* s = Add(&root, 0x53, CTQRect(0, 0, 100, 100));
    s->SetZoom(3000, 500, 500, 40, 40, 0);
    EXPECT_RECT(s->GetScaleRect(), 0, 0, 1000, 1000) << "no limits read: the identity";
    EXPECT_FALSE(s->GetState() & SURF_STATE_TRANSFORMED);
    // Scale x is held to 800..2000, scale y to 900..1500, x to -10..10 and y to 0..20. One
    // requested scale can so end up different on each axis: 3000 becomes 2000 and 1500, and 100
    // becomes 800 and 900.
    ReadLimits(s, {800, 2000, 900, 1500, 0xFFFFFFF6u, 10, 0, 20});
    s->SetZoom(3000, 500, 500, -40, 40, 0);
    EXPECT_RECT(s->GetScaleRect(), -10, 20, 2000, 1500);
    s->SetZoom(100, 500, 500, 0, 0, 0);
    EXPECT_RECT(s->GetScaleRect(), 0, 0, 800, 900);
}

TEST_F(InputTest, ZoomLimitsDecideZoomableAndPinchRange)
{
    CSurf* s = Add(&root, 0x54, CTQRect(0, 0, 100, 100), SURF_STYLE_ZOOMABLE);
    // Each minimum equals its maximum, so there is nothing to zoom and reading the limits takes
    // the style away again, even though the surf was made with it.
    ReadLimits(s, {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000});
    EXPECT_FALSE(s->GetStyle() & SURF_STYLE_ZOOMABLE);
    ReadLimits(s, {700, 3000, 600, 2500, 1000, 1000, 1000, 1000});
    EXPECT_TRUE(s->GetStyle() & SURF_STYLE_ZOOMABLE);

    // The pinch range is [600, 3000]: a pinch to ten times stops at 3.
    CClipStack clip;
    clip.Init(CTQRect(0, 0, 1024, 576));
    // The fingers go from 10 apart, just enough to count, to 100 apart. The pinch range takes the
    // lower minimum and the higher maximum of both axes; each axis is then held to its own limit,
    // so y stops at 2500.
    root.OnGestureBegin(0, 45, 50, 55, 50, 0, &clip);
    root.OnGestureMove(0, 0, 50, 100, 50, 0);
    EXPECT_EQ(s->GetScaleRect().dx, 3000);
    EXPECT_EQ(s->GetScaleRect().dy, 2500);
}

TEST_F(InputTest, PinchSurvivesAZeroPinchMinimumAndAZeroSize)
{
    CSurf* s = Add(&root, 0x55, CTQRect(0, 0, 100, 100));
    // The record allows a scale of 0, but the pinch must still keep at least one thousandth: 0 /
    // 60 gives 0 and ends as 1.
    ReadLimits(s, {0, 4000, 0, 4000, 0xFFFFFC18u, 1000, 0xFFFFFC18u, 1000});
    CClipStack clip;
    clip.Init(CTQRect(0, 0, 1024, 576));
    root.OnGestureBegin(0, 20, 50, 80, 50, 0, &clip);
    // Both fingers on one spot: scale 0 by the arithmetic, held at 1.
    EXPECT_EQ(root.OnGestureMove(0, 50, 50, 50, 50, 0), 1);
    EXPECT_EQ(s->GetScaleRect().dx, 1);

    // The surf shrinks to nothing while the fingers are down.
    s->SetLayoutRect(0, CTQRect(0, 0, 0, 0), 1);
    // Only the result is checked: the move must get through its arithmetic with a width and height
    // of 0.
    EXPECT_EQ(root.OnGestureMove(0, 10, 50, 90, 50, 0), 1);
}

// ---- Pointer shape ------------------------------------------------------------

TEST_F(InputTest, CursorKindFollowsTheStyleOfTheSurfsUnderThePoint)
{
    struct Case {
        uint32_t below;
        uint32_t above;
        int expected;
    };
    const uint32_t kR = SURF_STYLE_POINTER_REPORTS;
    // The upper surf is asked first. Kind 4 ends the search only if nothing was found above it;
    // otherwise the larger answer stays. In the last row the upper surf gives 1 and the lower one
    // 2, so the result is 2.
    const Case cases[] = {
        {0, 0, 0},
        {kR, 0, 1},
        {kR | SURF_STYLE_CURSOR_KIND2, 0, 2},
        {kR | SURF_STYLE_CURSOR_KIND4, 0, 4},
        {SURF_STYLE_CURSOR_KIND2, 0, 0},                                 // not reporting: no shape
        {kR | SURF_STYLE_CURSOR_KIND2, kR | SURF_STYLE_CURSOR_KIND4, 4}, // 4 on top wins at once
        {kR | SURF_STYLE_CURSOR_KIND4, kR | SURF_STYLE_CURSOR_KIND2, 2}, // 4 after a find is ignored
        {kR | SURF_STYLE_CURSOR_KIND2, kR, 2},                           // the largest answer
    };
    for (const Case& c : cases) {
        CSurf* page = Add(&root, 1, CTQRect(0, 0, 100, 100));
        Add(page, 2, CTQRect(0, 0, 50, 50), c.below);
        Add(page, 3, CTQRect(0, 0, 50, 50), c.above);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, 1024, 576));
        EXPECT_EQ(root.GetCursorKind(0, 10, 10, &clip), c.expected) << std::hex << c.below << " " << c.above;
        EXPECT_EQ(clip.GetDepth(), 1);
        // (70, 70) is inside the page but outside both 50 x 50 children, so no shape is found.
        EXPECT_EQ(root.GetCursorKind(0, 70, 70, &clip), 0);
        EXPECT_EQ(clip.GetDepth(), 1);
        // RemoveChild only unlinks, so the page is deleted here. Each case reuses the same ids and
        // place, and a page left behind would still lie under the point.
        delete root.RemoveChild(page);
    }
}

} // namespace
