// Labels and overlays of the plan view: edge stacking, placement at
// hand-worked positions, the anchor dot, anchor reports, and entities that
// go away under them.
#include "surf_planview_fixture.h"
#include "surf_text_fixture.h"
#include "support/ft_reference.h"

namespace {

using namespace planview_test;

constexpr uint32_t kOverlayA = 40;
constexpr uint32_t kOverlayB = 41;

TEST(PlanEdgeStacking, SpreadsNeighboursAndKeepsThemInside)
{
    struct Case {
        const char* name;
        std::vector<CPlanEdgeItem> items;
        int lo, hi;
        std::vector<int> centres; // in anchor order
    };
    const Case cases[] = {
        {"same anchor: 41 apart", {{100, 40}, {100, 40}}, 0, 399, {59, 100}},
        {"at the start", {{0, 40}, {0, 40}}, 0, 399, {20, 60}},
        {"at the end", {{399, 40}, {399, 40}}, 0, 399, {339, 379}},
        {"apart already", {{50, 40}, {300, 40}}, 0, 399, {50, 300}},
        {"a faded one takes no room", {{100, 40}, {100, 0}, {100, 40}}, 0, 399, {59, 100, 101}},
        {"a visible one does", {{100, 40}, {100, 40}, {100, 40}}, 0, 399, {59, 100, 141}},
        {"stacked from the start", {{10, 40, true}, {200, 20, true}, {300, 30, true}}, 0, 399, {20, 50, 75}},
        {"sorted by anchor", {{300, 20}, {10, 20}}, 0, 399, {10, 300}},
        {"an area too small", {{5, 40}, {5, 40}}, 0, 49, {-11, 29}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int> order;
        EXPECT_EQ(StackEdgeLabels(c.items, c.lo, c.hi, &order), c.centres);
        for (size_t i = 1; i < order.size(); ++i)
            EXPECT_LE(c.items[size_t(order[i - 1])].anchor, c.items[size_t(order[i])].anchor);
    }
    EXPECT_TRUE(StackEdgeLabels({}, 0, 10, nullptr).empty());
}

class PlanLabelTest : public PlanViewTest {
protected:
    // Two points on the plan's centre (view pixel (50, 50), root (60, 70))
    // and one at (800, 200) (view (80, 20)), overlays of 30 x 40.
    CSurfPlanView1* BuildWithOverlays(uint32_t styleA, uint32_t styleB, int entityB = 1)
    {
        ViewSpec desc;
        desc.style = kPlanStyleZoomable;
        desc.floors = {planbytes::Floor({Point(500, 500), Point(500, 500), Point(800, 200)})};
        desc.children = 2;
        return BuildView(desc, [&](PageWriter& w) {
            w.Record(kOverlayA, kPlanViewOverlayType, 0, CTQRect(0, 0, 30, 40), styleA);
            w.U32(0).U32(0);
            w.Record(kOverlayB, kPlanViewOverlayType, 0, CTQRect(0, 0, 30, 40), styleB);
            w.U32(0).U32(uint32_t(entityB));
        });
    }
    CSurfPlanViewOverlay* Overlay(uint32_t id) { return dynamic_cast<CSurfPlanViewOverlay*>(root.FindSurf(id)); }
    std::vector<std::vector<uint8_t>> Positions() { return root.Sent(SURF_MSG_PLAN_TEXT_POSITION); }
};

uint32_t Mode(int layout0, int layout1 = 0)
{
    return uint32_t(layout0) << 16 | uint32_t(layout1) << 24;
}

TEST_F(PlanLabelTest, EdgeOverlaysStackAtTheLeftAndDrawTheirAnchorDot)
{
    BuildWithOverlays(Mode(kPlanPlaceLeft), Mode(kPlanPlaceLeft));
    Frame(); // the first draw projects the anchors
    Frame(); // and places the overlays
    CSurfPlanViewOverlay* a = Overlay(kOverlayA);
    CSurfPlanViewOverlay* b = Overlay(kOverlayB);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->GetAnchorX(), 50);
    EXPECT_EQ(a->GetAnchorY(), 50);
    // Centres 59 and 100 pushed inside 0..99 from the start: 20 and 60.
    EXPECT_TRUE(a->GetRect(0).IsEqual(CTQRect(0, 0, 30, 40)));
    EXPECT_TRUE(b->GetRect(0).IsEqual(CTQRect(0, 40, 30, 40)));
    const uint32_t dot = gl.Pixel(60, 70);
    for (int shift = 0; shift < 24; shift += 8)
        EXPECT_GT(int((dot >> shift) & 0xFF), 100) << "the white anchor dot";
}

TEST_F(PlanLabelTest, OtherModesPlaceAtHandWorkedRectangles)
{
    struct Case {
        const char* name;
        uint32_t styleB;
        CTQRect expected; // overlay B on the point at view (80, 20)
    };
    // Overlay A sits centred (mode 0) on (50, 50); with two overlays the
    // centre is the mean of the anchors, (65, 35).
    const Case cases[] = {
        {"centred", Mode(kPlanPlaceCentred), CTQRect(65, 0, 30, 40)},
        {"right edge", Mode(kPlanPlaceRight), CTQRect(69, 0, 30, 40)},
        {"top edge", Mode(kPlanPlaceTop), CTQRect(65, 0, 30, 40)},
        {"bottom edge", Mode(kPlanPlaceBottom), CTQRect(65, 59, 30, 40)},
        {"nearest edge: a tie goes up", Mode(kPlanPlaceNearestEdge), CTQRect(65, 0, 30, 40)},
        {"top or bottom: top", Mode(kPlanPlaceTopOrBottom), CTQRect(65, 0, 30, 40)},
        {"centred inside", Mode(kPlanPlaceCentredInside), CTQRect(65, 0, 30, 40)},
        {"beside, kept inside", Mode(kPlanPlaceBeside), CTQRect(70, 0, 30, 40)},
        {"layout 1's mode", Mode(kPlanPlaceLeft, kPlanPlaceRight), CTQRect(0, 0, 30, 40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BuildWithOverlays(Mode(kPlanPlaceCentred), c.styleB, 2);
        Frame();
        Frame();
        EXPECT_TRUE(Overlay(kOverlayA)->GetRect(0).IsEqual(CTQRect(35, 30, 30, 40)));
        const CDXYRect r = Overlay(kOverlayB)->GetRect(0);
        EXPECT_TRUE(r.IsEqual(c.expected)) << r.x << ", " << r.y << ", " << r.dx << ", " << r.dy;
        root.DeleteChildren();
    }
}

TEST_F(PlanLabelTest, AnOverlayGrowsOnRequestAndTheColumnMakesRoom)
{
    BuildWithOverlays(Mode(kPlanPlaceLeft), Mode(kPlanPlaceLeft));
    Frame();
    Overlay(kOverlayA)->SetProperty(0x20000, 55, 100);
    Run(120);
    EXPECT_EQ(Overlay(kOverlayA)->GetRect(0).dy, 55);
    Frame();
    // Centres 27 and 75 (55 and 40 tall, pushed down from the top): the
    // second overlay moves from 40 to 55 over 500 ms.
    Run(600);
    EXPECT_EQ(Overlay(kOverlayA)->GetRect(0).y, 0);
    EXPECT_EQ(Overlay(kOverlayB)->GetRect(0).y, 55);
}

TEST_F(PlanLabelTest, ACentredOverlayDrawsNoConnector)
{
    BuildWithOverlays(Mode(kPlanPlaceCentred), Mode(kPlanPlaceCentred));
    Frame();
    Frame();
    EXPECT_PIXEL(60, 70, kBlack);
}

TEST_F(PlanLabelTest, AnchorsAreReportedWhenTheCameraSettlesAndOnlyWhenMoved)
{
    BuildWithOverlays(Mode(kPlanPlaceLeft) | kPlanOverlayReports, Mode(kPlanPlaceLeft));
    Frame();
    CSurfPlanView1* view = dynamic_cast<CSurfPlanView1*>(root.FindSurf(kViewId));
    view->Jog(0, 2, 0, 0, 0, 0); // a stop: the camera is reported
    ASSERT_EQ(Positions().size(), 1u);
    EXPECT_EQ(Positions()[0], Fields({kOverlayA, 50, 50}));
    view->Jog(0, 2, 0, 0, 0, 0);
    EXPECT_EQ(Positions().size(), 1u) << "the anchor did not move";

    Down(20, 100);
    Move(26, 103);
    Frame();
    Up(26, 103);
    Run(300);
    ASSERT_EQ(Positions().size(), 2u);
    EXPECT_EQ(Positions()[1], Fields({kOverlayA, 56, 53}));

    // The controller moves the camera back: the anchor goes out once the
    // animation has ended and a draw has placed the entity.
    Data(view, {2, 0, 0, 0, 0, 1000, 100});
    Run(150);
    EXPECT_EQ(Positions().size(), 2u);
    Frame();
    ASSERT_EQ(Positions().size(), 3u);
    EXPECT_EQ(Positions()[2], Fields({kOverlayA, 50, 50}));
}

TEST_F(PlanLabelTest, ANewRecordLeavesNoLabelOnAVanishedEntity)
{
    BuildWithOverlays(Mode(kPlanPlaceLeft), Mode(kPlanPlaceLeft));
    Frame();
    CSurfPlanView1* view = dynamic_cast<CSurfPlanView1*>(root.FindSurf(kViewId));
    EXPECT_TRUE(Overlay(kOverlayB)->HasProvider());
    // The view's record again, now with only the first point.
    PageWriter w;
    w.U8(1);
    PutBytes(w, planbytes::Floor({Point(500, 500)}));
    w.U32(255);
    for (int i = 0; i < 8; ++i)
        w.U32(i % 4 < 2 ? 0 : 100);
    for (int i = 0; i < 6; ++i)
        w.U32(i == 4 ? 1000 : 0);
    auto msg = w.Message();
    view->InitFromMessage(msg.get(), 0);
    EXPECT_TRUE(Overlay(kOverlayA)->HasProvider());
    EXPECT_FALSE(Overlay(kOverlayB)->HasProvider());
    EXPECT_EQ(Overlay(kOverlayB)->GetMaxAlpha(), 255);
    Frame();
    Frame();
    // Deleting an overlay asks the view to place the rest again.
    delete root.FindSurf(kViewId)->RemoveChild(Overlay(kOverlayA));
    EXPECT_TRUE(view->GetState() & kPlanStateLabelLayout);
    Frame();
}

TEST_F(PlanLabelTest, ATextLabelIsCentredOnItsEntity)
{
    CWindowsFontServer* font = new CWindowsFontServer(kestrel_test::ArialFile());
    delete SetFontServer(font);
    ViewSpec desc;
    desc.floors = {planbytes::Floor({Point(500, 500), Point(800, 200)})};
    desc.children = 1;
    BuildView(desc, [](PageWriter& w) {
        w.Record(50, kPlanViewTextType, 0, CTQRect(0, 0, 0, 0));
        w.U32(0).U32(1);
        PutRecordString(w, u"Hall", false);
        w.Color(0xFFFFFF).U8(20).U8(0).U8(0).U8(0);
        w.U8(0).U8(0).U8(0).Color(0);
    });
    Frame();
    Frame();
    const CDXYRect r = root.FindSurf(50)->GetRect(0);
    EXPECT_GT(r.dx, 20);
    EXPECT_EQ(r.dy, 20);
    EXPECT_EQ(r.x, 80 - r.dx / 2) << "the point at view (80, 20)";
    EXPECT_EQ(r.y, 20 - 10);
    delete SetFontServer(nullptr);
}

} // namespace
