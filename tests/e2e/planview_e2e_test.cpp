// The real viewer with two floor-plan views: a click on a room comes back
// as the touch reports, a drag on the zoomable view pans it and comes back
// as the camera report, and both views show the room's fill where their
// cameras put it.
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

} // namespace
