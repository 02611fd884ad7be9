// The plan view: its record, the camera's pixels, data messages, reports,
// and the pointer and gesture input on the manual clock.
#include "surf_planview_fixture.h"

#include <cmath>

namespace {

using namespace planview_test;

// ---- record --------------------------------------------------------------

TEST_F(PlanViewTest, AnExtendedRecordSetsFloorsCameraAndOverrides)
{
    ViewSpec desc;
    desc.floors = {planbytes::Floor({Room(), Room()}, 40, 300), planbytes::Floor({}, 10, 200)};
    desc.floorAlpha = {128, 300};
    desc.areas[1] = CTQRect(5, 6, 70, 80);
    desc.panX = 3;
    desc.panY = -4;
    desc.tilt = 30000;
    desc.rotation = -45500;
    desc.zoom = 1500;
    desc.overrides = {{0, 1, 2, 0x00FF00},
                      {0, 0, 3, 100},
                      {0, 1, 5, 33},
                      // outside the floors or entities, or no such property
                      {2, 0, 1, 1},
                      {0, 2, 1, 1},
                      {-1, 0, 1, 1},
                      {0, 0, 9, 1}};
    CSurfPlanView1* view = BuildView(desc);
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->GetFloorCount(), 2);
    EXPECT_EQ(view->GetFloorAlpha(0), 128);
    EXPECT_EQ(view->GetFloorAlpha(1), 255) << "alphas are held at 255";
    EXPECT_EQ(view->GetFloorAlpha(2), 255) << "no such floor";
    EXPECT_EQ(view->GetFloor(0)->baseZ, 40);
    EXPECT_EQ(view->GetLabelArea(1).dy, 80);
    EXPECT_FLOAT_EQ(view->GetPanX(), 3.0f);
    EXPECT_FLOAT_EQ(view->GetPanY(), -4.0f);
    EXPECT_FLOAT_EQ(view->GetCameraTilt(), 30.0f);
    EXPECT_FLOAT_EQ(view->GetCameraRotation(), -45.5f);
    EXPECT_EQ(view->GetZoomScale(), 1500);
    CPlanLayoutEntity* first = view->GetEntity(PlanEntityId(0, 0));
    CPlanLayoutEntity* second = view->GetEntity(PlanEntityId(0, 1));
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->alpha, 100);
    EXPECT_EQ(first->lineColor, 0xFFFFFFu);
    EXPECT_EQ(second->fillColor, 0x00FF00u);
    EXPECT_EQ(second->fillHighlight, 33);
    EXPECT_EQ(view->GetEntity(PlanEntityId(0, 2)), nullptr);
    EXPECT_EQ(view->GetEntity(PlanEntityId(1, 0)), nullptr);
}

TEST_F(PlanViewTest, APlainRecordReadsAtMostEightFloorsAndStartsAtRest)
{
    ViewSpec desc;
    desc.type = kPlanViewType;
    for (int i = 0; i < 8; ++i)
        desc.floors.push_back(planbytes::Floor({}, i));
    desc.floorCountByte = 12;
    CSurfPlanView1* view = BuildView(desc);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetFloorCount(), 8);
    EXPECT_EQ(view->GetLabelArea(0).dx, 100) << "the areas follow the eighth floor";
    EXPECT_EQ(view->GetZoomScale(), 200);
    EXPECT_EQ(view->GetCameraRotation(), 0.0f);
}

TEST_F(PlanViewTest, ARecordCutAtEveryOffsetBuildsWhatItHolds)
{
    ViewSpec desc;
    desc.floors = {planbytes::Floor({Room(), Point(1, 2)})};
    desc.overrides = {{0, 0, 2, 0x00FF00}, {0, 1, 3, 9}};
    PageWriter page;
    page.Item(0);
    PutViewRecord(page, desc);
    for (size_t n = 0; n < page.Size(); ++n) {
        auto msg = page.Message(20113, n);
        AddSurfTrees(&root, msg.get(), 0);
        if (auto* view = dynamic_cast<CSurfPlanView1*>(root.FindSurf(kViewId))) {
            EXPECT_LE(view->GetFloorCount(), 1);
            Frame();
        }
        root.DeleteChildren();
    }
}

// ---- drawing --------------------------------------------------------------

// The room's fill where the camera puts it: at rest it covers pixels
// (70, 60)-(100, 80). Turned 90 degrees (clockwise on the screen) the
// plan's +x points down and +y left: the room covers (50, 80)-(70, 110). Tilted 60 degrees the
// plan's y shrinks by cos 60 about the view's centre row 70: rows 65-75.
TEST_F(PlanViewTest, TheCameraPutsTheFillAtHandWorkedPixels)
{
    struct Case {
        const char* name;
        int rotation;
        int tilt;
        std::vector<std::pair<std::pair<int, int>, uint32_t>> pixels;
    };
    const Case cases[] = {
        {"at rest",
         0,
         0,
         {{{85, 70}, kRed}, {{72, 62}, kRed}, {{98, 78}, kRed}, {{66, 70}, kBlack}, {{60, 45}, kBlack}}},
        {"turned 90",
         90000,
         0,
         {{{60, 95}, kRed}, {{52, 82}, kRed}, {{68, 108}, kRed}, {{85, 70}, kBlack}, {{60, 76}, kBlack}}},
        {"turned -270", -270000, 0, {{{60, 95}, kRed}, {{85, 70}, kBlack}}},
        {"tilted 60", 0, 60000, {{{85, 72}, kRed}, {{85, 67}, kRed}, {{85, 62}, kBlack}, {{85, 78}, kBlack}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewSpec desc;
        desc.floors = {planbytes::Floor({Room()})};
        desc.rotation = c.rotation;
        desc.tilt = c.tilt;
        BuildView(desc);
        // Depth kept small so that tilted shapes stay inside the clip volume.
        gl.Bind();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kSide, kSide));
        float projection[16];
        gl.PixelProjection(projection);
        projection[10] = 0.001f;
        CSurfDrawState ds;
        root.Draw(255, &clip, projection, &ds);
        for (const auto& p : c.pixels)
            EXPECT_PIXEL(p.first.first, p.first.second, p.second);
        root.DeleteChildren();
    }
}

TEST_F(PlanViewTest, FloorAlphaAndFitToContentChangeWhatIsDrawn)
{
    ViewSpec desc;
    desc.floors = {planbytes::Floor({Room()})};
    desc.floorAlpha = {0};
    BuildView(desc);
    Frame();
    EXPECT_PIXEL(85, 70, kBlack) << "an invisible floor";
    root.DeleteChildren();

    // Fitting the content (the zoom no longer counts): the room's bounds,
    // 301 x 201 units from (600, 400), fill the view's width at 332 / 1000
    // pixels a unit about their centre (750, 500): x 10-110, y 37-103.
    desc.floorAlpha = {255};
    desc.style = kPlanStyleFitContent;
    desc.zoom = 5;
    BuildView(desc);
    Frame();
    EXPECT_PIXEL(60, 70, kRed);
    EXPECT_PIXEL(15, 70, kRed);
    EXPECT_PIXEL(105, 70, kRed);
    EXPECT_PIXEL(60, 30, kBlack) << "above the room's 66 pixels";
}

// ---- data messages --------------------------------------------------------

TEST_F(PlanViewTest, DataMessagesAnimateEntitiesFloorsAndTheCamera)
{
    ViewSpec desc;
    desc.floors = {planbytes::Floor({Room()})};
    desc.rotation = 10000;
    CSurfPlanView1* view = BuildView(desc);
    ASSERT_NE(view, nullptr);
    CPlanLayoutEntity* room = view->GetEntity(0);
    ASSERT_NE(room, nullptr);

    Data(view, {1, 0, 0, 2, 0x00FF00, 100}); // fill colour
    Data(view, {1, 0, 0, 3, 90, 100});       // alpha; the target at once
    EXPECT_EQ(room->targetAlpha, 90);
    Data(view, {1, 0, 5, 2, 0x00FF00, 0}); // no such entity
    Data(view, {1, 9, 0, 2, 0x00FF00, 0}); // no such floor
    Data(view, {1, 0, 0, 6, 0, 1000, 0});  // zones of an entity without zones
    Data(view, {1, 0, 0, 2});              // cut short
    Run(150);
    EXPECT_EQ(room->fillColor, 0x00FF00u);
    EXPECT_EQ(room->alpha, 90);

    // The camera turns the short way: 350 degrees from 10 is -10.
    Data(view, {2, 5000, -7000, 45000, 350000, 800, 100});
    Run(150);
    EXPECT_FLOAT_EQ(view->GetCameraRotation(), -10.0f);
    EXPECT_FLOAT_EQ(view->GetCameraTilt(), 45.0f);
    EXPECT_FLOAT_EQ(view->GetPanX(), 5.0f);
    EXPECT_FLOAT_EQ(view->GetPanY(), -7.0f);
    EXPECT_EQ(view->GetZoomScale(), 800);

    Data(view, {3, 0, 0, 50});
    Run(100);
    EXPECT_EQ(view->GetFloorAlpha(0), 0);

    Data(view, {5, 1, 1, 2, 30, 40});
    EXPECT_EQ(view->GetLabelArea(1).dy, 40);
    Data(view, {5, 2, 9, 9, 9, 9});
    EXPECT_EQ(view->GetLabelArea(0).dx, 100) << "no third layout";
}

// ---- reports and input ------------------------------------------------------

TEST_F(PlanViewTest, AZoomableTapHoldsThePressThenReportsTheRelease)
{
    ViewSpec desc;
    desc.style = kPlanStyleZoomable;
    desc.floors = {planbytes::Floor({Room()})};
    CSurfPlanView1* view = BuildView(desc);
    Frame();
    Down(85, 70);
    EXPECT_TRUE(view->IsPressPending());
    EXPECT_TRUE(Reports().empty()) << "held back";
    Run(60);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0], Fields({kViewId, 4, 1, 0, 85, 70, 0, 0}));
    Run(10);
    EXPECT_EQ(view->GetEntity(0)->fillHighlight, 60) << "press feedback";
    Up(86, 71);
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_EQ(Reports()[1], Fields({kViewId, 4, 0, 0, 86, 71, 0, 0}));
    Run(300);
    EXPECT_EQ(view->GetEntity(0)->fillHighlight, 0);
    EXPECT_EQ(Reports().size(), 2u) << "no camera report without a drag";

    // A quick tap: the release fires the held press first.
    Down(85, 70);
    Up(85, 70);
    ASSERT_EQ(Reports().size(), 4u);
    EXPECT_EQ(Reports()[2], Fields({kViewId, 4, 1, 0, 85, 70, 0, 0}));
    EXPECT_EQ(Reports()[3], Fields({kViewId, 4, 0, 0, 85, 70, 0, 0}));
}

TEST_F(PlanViewTest, ADragPansInsteadOfPressingAndReportsTheCameraAfterRelease)
{
    ViewSpec desc;
    desc.style = kPlanStyleZoomable;
    desc.floors = {planbytes::Floor({Room()})};
    CSurfPlanView1* view = BuildView(desc);
    Frame();
    Down(85, 70);
    Move(95, 70); // within the slop: still held
    EXPECT_TRUE(view->IsPressPending());
    Move(97, 70);
    EXPECT_FALSE(view->IsPressPending());
    Frame();
    EXPECT_PIXEL(80, 70, kBlack) << "the room moved 12 pixels right";
    EXPECT_PIXEL(108, 70, kRed);
    Up(97, 70);
    Run(200);
    EXPECT_TRUE(Reports().empty()) << "not before 250 ms";
    Run(100);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0], Fields({kViewId, 2, 0, 12000, 0, 0, 0, 1000}));
    EXPECT_FLOAT_EQ(view->GetPanX(), 12.0f);
}

TEST_F(PlanViewTest, ANonZoomableViewReportsAtOnceAndAReleaseOffTheEntity)
{
    ViewSpec desc;
    desc.floors = {planbytes::Floor({Room()})};
    BuildView(desc);
    Frame();
    Down(20, 30);
    EXPECT_TRUE(Reports().empty()) << "nothing there";
    Down(85, 70);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0], Fields({kViewId, 4, 1, 0, 85, 70, 0, 0}));
    Move(5, 5);
    Up(5, 5);
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_EQ(Reports()[1], Fields({kViewId, 4, 2, 0, 5, 5, 0, 0}));
}

TEST_F(PlanViewTest, CtrlDragTurnsAndTiltsRightDragZooms)
{
    ViewSpec desc;
    desc.style = kPlanStyleZoomable;
    desc.floors = {planbytes::Floor({Room()})};
    CSurfPlanView1* view = BuildView(desc);
    Frame();
    Down(30, 30);
    Move(80, 50, 1 | 8);
    EXPECT_FLOAT_EQ(view->GetCameraRotation(), 45.0f); // 50 x 90 / 100
    EXPECT_FLOAT_EQ(view->GetCameraTilt(), 18.0f);     // 20 x 90 / 100
    Move(80, 300, 1 | 8);
    EXPECT_FLOAT_EQ(view->GetCameraTilt(), 90.0f) << "held at level";
    Up(80, 300);
    Run(300);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0], Fields({kViewId, 2, 0, 0, 0, 90000, 45000, 1000}));

    // Right drag: one per mille per pixel, held at the bounds.
    Move(50, 40, 2);
    Move(50, 140, 2);
    EXPECT_EQ(view->GetZoomScale(), 1100);
    Move(50, -5000, 2);
    EXPECT_EQ(view->GetZoomScale(), kPlanZoomMin);
    Move(50, 40, 0); // the second button is up
    Run(300);
    ASSERT_EQ(Reports().size(), 2u);
    EXPECT_EQ(Reports()[1], Fields({kViewId, 2, 0, 0, 0, 90000, 45000, kPlanZoomMin}));
}

TEST_F(PlanViewTest, TheWheelZoomsAZoomableViewAndReportsOnce)
{
    ViewSpec desc;
    desc.style = kPlanStyleZoomable;
    desc.floors = {planbytes::Floor({Room()})};
    CSurfPlanView1* view = BuildView(desc);
    EXPECT_EQ(root.OnMouseWheel(0, 60, 70, 120), 1);
    EXPECT_EQ(view->GetZoomScale(), 1100);
    Run(100);
    EXPECT_EQ(root.OnMouseWheel(0, 60, 70, -240), 1);
    EXPECT_EQ(view->GetZoomScale(), 909); // 1100 / 1.21
    // The main window hands the notches over in the low 16 bits: one notch
    // toward the user is 0xFF88, one step out, not a jump to the largest.
    EXPECT_EQ(root.OnMouseWheel(0, 60, 70, 0xFF88), 1);
    EXPECT_EQ(view->GetZoomScale(), 826); // 909 / 1.1
    EXPECT_EQ(root.OnMouseWheel(0, 5, 5, 120), 0) << "outside the view";
    Run(300);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0], Fields({kViewId, 2, 0, 0, 0, 0, 0, 826}));

    root.DeleteChildren();
    desc.style = 0;
    view = BuildView(desc);
    EXPECT_EQ(root.OnMouseWheel(0, 60, 70, 120), 0);
    EXPECT_EQ(view->GetZoomScale(), 1000);
}

TEST_F(PlanViewTest, TwoFingersChooseScaleOrTilt)
{
    struct Case {
        const char* name;
        int x1, y1, x2, y2; // where the fingers end, view coordinates
        int zoom;
        float tilt;
    };
    // Fingers start at (40, 70) and (60, 70), zoom 1000, tilt 0.
    const Case cases[] = {
        {"apart by 12 each", 28, 70, 72, 70, 2200, 0.0f},
        {"both down 20", 40, 90, 60, 90, 1000, 18.0f},
        {"apart by 10 each: undecided", 30, 70, 70, 70, 1000, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewSpec desc;
        desc.style = kPlanStyleZoomable;
        desc.floors = {planbytes::Floor({Room()})};
        CSurfPlanView1* view = BuildView(desc);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kSide, kSide));
        root.OnGestureBegin(0, 50, 90, 70, 90, 0, &clip);
        root.OnGestureMove(0, c.x1 + 10, c.y1 + 20, c.x2 + 10, c.y2 + 20, 0);
        EXPECT_EQ(view->GetZoomScale(), c.zoom);
        EXPECT_FLOAT_EQ(view->GetCameraTilt(), c.tilt);
        root.DeleteChildren();
    }
}

TEST_F(PlanViewTest, PressFeedbackReachesLinkedEntitiesOnly)
{
    ViewSpec desc;
    desc.floors = {planbytes::Floor({Polygon(Rect(600, 400, 900, 600), 5), Polygon(Rect(0, 0, 100, 100), 5),
                                     Polygon(Rect(100, 0, 200, 100), 5), Polygon(Rect(200, 0, 300, 100), 6)})};
    CSurfPlanView1* view = BuildView(desc);
    Frame();
    Down(85, 70);
    Run(10);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(view->GetEntity(i)->fillHighlight, 60) << i;
    EXPECT_EQ(view->GetEntity(3)->fillHighlight, 0);
    Frame();
    EXPECT_PIXEL(85, 70, 0x3C3CFF) << "the fill raised by the boost";
    Up(85, 70);
    Run(300);
    for (uint32_t i = 0; i < 3; ++i)
        EXPECT_EQ(view->GetEntity(i)->fillHighlight, 0) << i;
}

TEST_F(PlanViewTest, JogTurnsTheCameraAndAStopReportsIt)
{
    ViewSpec desc;
    desc.panX = 3;
    desc.panY = -4;
    desc.rotation = 20000;
    desc.floors = {planbytes::Floor({Room()})};
    CSurfPlanView1* view = BuildView(desc);
    view->Jog(0, 2, 0, 0, 100, 0);
    Run(500);
    EXPECT_NE(view->GetCameraRotation(), 20.0f) << "the jog moves the camera";
    view->Jog(0, 2, 0, 0, 0, 0);
    const float stopped = view->GetCameraRotation();
    Run(200);
    EXPECT_EQ(view->GetCameraRotation(), stopped);
    ASSERT_EQ(Reports().size(), 1u);
    EXPECT_EQ(Reports()[0],
              Fields({kViewId, 2, 0, 3000, -4000, 0, int64_t(std::trunc(double(stopped) * 1000.0)), 1000}));
}

} // namespace
