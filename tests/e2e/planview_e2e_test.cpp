// The real viewer with two floor-plan views: a click on a room comes back
// as the touch reports, a drag on the zoomable view pans it and comes back
// as the camera report, and both views show the room's fill where their
// cameras put it. A view inside a scroll view that draws its content
// through a texture of its own (faded edges) takes the click the same way.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "plan_records.h"
#include "support/e2e_codes.h"
#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::Shot;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;
constexpr uint32_t kFixedView = 21;  // turns nothing, reports touches at once
constexpr uint32_t kMovingView = 22; // zoomable, turned 90 degrees
constexpr uint32_t kFadedScroll = 23;
constexpr int kSurfScrollCarousel = 30; // the scroll type that fades its edges

// A view record whose floor holds one touchable polygon filled red, lying
// at the floor's base, at plan (400, 400)-(700, 600).
void View(RecordWriter& w, uint32_t id, int x, uint32_t style, int rotationMilli)
{
    RecordWriter blob;
    kestrel_e2e::PlanEntityCommon(blob, 0x4 | 0x10, 0x0000FF, 0, 60);
    blob.U32(4);
    for (auto [px, py] : {std::pair{400, 400}, {700, 400}, {700, 600}, {400, 600}})
        blob.U32(uint32_t(px)).U32(uint32_t(py));
    kestrel_e2e::PlanViewRecord(w, id, x, style, rotationMilli, 0, blob);
}

// The same view as a child record: PlanViewRecord starts with the item's
// parent, which a child does not have.
void ChildView(RecordWriter& w, uint32_t id, int x)
{
    RecordWriter item;
    View(item, id, x, 0, 0);
    w.Bytes(item.Data().data() + 4, item.Size() - 4);
}

std::vector<uint8_t> Fields(std::initializer_list<uint32_t> words)
{
    RecordWriter w;
    for (uint32_t v : words)
        w.U32(v);
    return w.Data();
}

class PlanViewE2ETest : public kestrel_e2e::ViewerTest {
protected:
    PlanViewE2ETest() : ViewerTest("kestrel-e2e-planview") {}

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartViewer()); }
    bool WaitForPixels(const kestrel_e2e::PixelList& want)
    {
        Shot shot;
        return kestrel_e2e::WaitForShot(
            *desk, window, kWidth, kHeight, [&](const Shot& s) { return kestrel_e2e::ShowsPixels(s, want, 3); }, &shot,
            [this] {
                Ping();
                kestrel_test::PollPause(100)();
            });
    }
    // The n-th 20185 record the viewer sent.
    std::vector<uint8_t> Event(int nth)
    {
        WireRecord r;
        EXPECT_TRUE(controller.WaitForRecord(kMsgSurfEvent, kWaitMs, &r, nth));
        return r.data;
    }
};

TEST_F(PlanViewE2ETest, TouchesPanAndPixels)
{
    RecordWriter items;
    View(items, kFixedView, 100, 0, 0);
    View(items, kMovingView, 550, 0x800, 90000);
    SendItems(items, 2);

    // The fixed view shows the room at x 260-380, y 210-290 (its centre
    // (300, 250) inside). The view turned 90 degrees clockwise, centred on
    // (750, 250), shows it at x 710-790, y 210-330.
    ASSERT_TRUE(WaitForPixels({{{300, 250}, 0x0000FF},
                               {{370, 280}, 0x0000FF},
                               {{300, 320}, 0x000000},
                               {{750, 320}, 0x0000FF},
                               {{720, 220}, 0x0000FF},
                               {{820, 250}, 0x000000}}));

    // A click at the fixed view's centre: pressed and released on the room.
    ASSERT_TRUE(desk->Click(window, 300, 250));
    EXPECT_EQ(Event(1), Fields({kFixedView, 4, 1, 0, 300, 250, 0, 0}));
    EXPECT_EQ(Event(2), Fields({kFixedView, 4, 0, 0, 300, 250, 0, 0}));
    // Pressed there and let go outside the view: released off the room.
    ASSERT_TRUE(desk->PointerDown(window, 300, 250));
    ASSERT_TRUE(desk->PointerMove(window, 50, 500));
    ASSERT_TRUE(desk->PointerUp());
    EXPECT_EQ(Event(3), Fields({kFixedView, 4, 1, 0, 300, 250, 0, 0}));
    EXPECT_EQ(Event(4), Fields({kFixedView, 4, 2, 0, 50, 500, 0, 0}));

    // A drag of 50 pixels to the right on the turned view's empty corner
    // pans its plan with the pointer; the camera comes back once the
    // button is up.
    ASSERT_TRUE(desk->PointerDown(window, 600, 400));
    ASSERT_TRUE(desk->PointerMove(window, 620, 400));
    ASSERT_TRUE(desk->PointerMove(window, 650, 400));
    ASSERT_TRUE(desk->PointerUp());
    EXPECT_EQ(Event(5), Fields({kMovingView, 2, 0, 50000, 0, 0, 90000, 1000}));
    EXPECT_TRUE(WaitForPixels({{{820, 250}, 0x0000FF}, {{740, 250}, 0x000000}}));
}

TEST_F(PlanViewE2ETest, AViewInAFadedScrollTakesTheClickWhereItShows)
{
    // A scroll view at (100, 60) showing 400 x 300 of a 400 x 500 content
    // (drawn through a texture of that size, smaller than the window) with
    // faded edges, scrolled down 100; mode 2 hands presses to the content.
    // The plan view sits at (0, 50) in it: at (100, 10) in the window.
    RecordWriter items;
    // One child, full alpha; record flags: 32-bit rectangles, initial
    // positions.
    items.U32(0).U32(kFadedScroll).U32(uint32_t(kSurfScrollCarousel) | 1u << 8 | 255u << 20 | 0x30000000u);
    for (int layout = 0; layout < 2; ++layout)
        items.Rect32(100, 60, 400, 300);
    items.U32(0);
    items.U32(400).U32(500).U32(400).U32(500);
    for (int i = 0; i < 8; ++i)
        items.U32(0); // no bars
    for (int layout = 0; layout < 2; ++layout)
        items.U32(0).U32(uint32_t(-100));      // the initial position
    for (int layout = 0; layout < 2; ++layout) // no carousel; fades of 20 at full alpha
        items.U16(0).U16(0).U16(0).U8(0).U8(0).U16(1000).U16(20).U16(20).U8(255).U8(255).U8(255).U8(255);
    items.U8(2).U32(0).U32(0).U32(0).U32(0).U8(0);
    ChildView(items, kFixedView, 0);
    SendItems(items, 1);

    // The room at view pixels 160-280 x 160-240: window x 260-380, y 170-250.
    ASSERT_TRUE(WaitForPixels({{{320, 210}, 0x0000FF},
                               {{270, 180}, 0x0000FF},
                               {{370, 240}, 0x0000FF},
                               {{320, 300}, 0x000000},
                               {{240, 210}, 0x000000}}));
    ASSERT_TRUE(desk->Click(window, 320, 210));
    EXPECT_EQ(Event(1), Fields({kFixedView, 4, 1, 0, 320, 210, 0, 0}));
    EXPECT_EQ(Event(2), Fields({kFixedView, 4, 0, 0, 320, 210, 0, 0}));
}

} // namespace
