// Animation batches (20121) once a second, for a minute, beside a floor plan
// whose camera keeps panning: the plan's edge label follows its point on
// the screen, so there is nearly always a follow move running, retargeted
// at every frame or started anew once the last one caught up. The batch's
// own move is short, so the ping behind a batch comes back some 0.1 s
// after it. A batch held by the label's moves for its wait's whole 2 s
// echoes 2.1 s after it at the least, and then falls a second further
// behind with each one: no echo may take 2 s, and half of them come back
// within 0.5 s. (A busy machine holds one now and then: 0.5 s has been
// seen beside the rest of the suite.)
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "plan_records.h"
#include "support/e2e_codes.h"
#include "support/poll.h"
#include "support/test_controller.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_e2e::kEventLimitMs;
using kestrel_e2e::kSlowdown;
using kestrel_test::RecordWriter;
using Clock = std::chrono::steady_clock;

constexpr uint16_t kMsgAnimate = 20121;
constexpr uint32_t kPlanView = 70;
constexpr uint32_t kEdgeLabel = 71;
constexpr uint32_t kMovedRect = 72;
constexpr int kSurfPlanViewOverlay = 35;
constexpr uint32_t kPlanKindPoint = 3;
// Overlay style: placed at the right edge of the label area (layout 0),
// stacked along it at its point's height.
constexpr uint32_t kAtTheRightEdge = 1u << 16;
// The view's camera data (20185): sub-code 2, then pan x and y in
// thousandths of a pixel, tilt, rotation, zoom (1000: fitted) and ms.
constexpr uint32_t kPlanDataCamera = 2;
// Each pan is ordered for longer than a batch's wait can last (2 s) and
// is given a new target every second, so the camera never rests: the pan
// itself holds no batch. The point, at the view's centre, stays inside it.
constexpr uint32_t kPanMs = 3000;
constexpr int kPanPixels = 150;
constexpr int kBatches = 60;
constexpr auto kPeriod = std::chrono::seconds(1);
// From a batch's sending to the echo of the ping behind it: the batch plays
// 100 ms, then its own move is waited for. The wait's cap, which a batch
// held by the label's moves waits out, is the limit of every echo.
constexpr int kEchoLimitMs = 2000 * kSlowdown;
constexpr int kMedianLimitMs = 500 * kSlowdown;

int MsSince(Clock::time_point t)
{
    return int(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count());
}

class BatchSettleE2E : public kestrel_e2e::ViewerTest {
protected:
    BatchSettleE2E() : ViewerTest("kestrel-batch-settle-e2e") {}

    // The plan view at (0, 50), 400 x 400, one point on its floor at the
    // plan's centre and a 30 x 40 label that follows it at the right edge;
    // beside it a rectangle for the batches to move.
    void SendPage()
    {
        RecordWriter point;
        kestrel_e2e::PlanEntityCommon(point, 0, 0xFFFFFF, 0, 0);
        point.U32(500).U32(500).U32(0).U32(0).U32(0).U32(0);
        RecordWriter view;
        kestrel_e2e::PlanViewRecord(view, kPlanView, 0, 0, 0, kPlanKindPoint, point);
        std::vector<uint8_t> bytes = view.Data();
        // One child: the type word (after the parent and the id) carries
        // the child count in its bits 8-17. Copied byte by byte: the
        // record's length is not a multiple of 4, and the child follows at
        // once.
        bytes[9] = 1;
        RecordWriter page;
        for (uint8_t b : bytes)
            page.U8(b);
        kestrel_e2e::SurfRecord(page, kEdgeLabel, kSurfPlanViewOverlay, 0, 0, 30, 40, kAtTheRightEdge);
        page.U32(0).U32(0); // floor 0, entity 0
        page.U32(0);
        kestrel_e2e::SurfRecord(page, kMovedRect, kSurfRect, 500, 50, 64, 64);
        kestrel_e2e::ColorBytes(page, 0x404040);
        kestrel_e2e::ColorBytes(page, 0x404040).U8(0);
        SendItems(page, 2);
    }

    void Pan(int pixels)
    {
        const uint32_t milli = uint32_t(pixels * 1000);
        RecordWriter data;
        data.U32(kPlanView).U32(kPlanDataCamera).U32(milli).U32(milli).U32(0).U32(0).U32(1000).U32(kPanMs);
        controller.SendRecord(0, kMsgSurfEvent, data.Data());
    }

    // A 100 ms batch moving the rectangle to x, then a ping.
    void BatchAndPing(int x)
    {
        RecordWriter batch;
        batch.U32(0).U32(0x10000).U32(1);
        batch.U32(1).U32(0).U32(0).U32(kMovedRect);
        batch.U32(uint32_t(x)).U32(50).U32(64).U32(64).U32(0).U32(0);
        controller.SendRecord(0, kMsgAnimate, batch.Data());
        Ping();
    }
};

TEST_F(BatchSettleE2E, BatchesBesideAFollowingLabelKeepTheirPace)
{
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    ASSERT_NO_FATAL_FAILURE(SendPage());
    // On the clock, whatever the echoes took: a pan half a second before
    // each batch (well under way, and so moving the label several pixels a
    // frame, when the batch comes), the batch, and its ping.
    auto waitUntil = [](Clock::time_point due) {
        kestrel_test::PollUntil(
            kEventLimitMs, [&] { return Clock::now() >= due; }, kestrel_test::PollPause(5));
    };
    const Clock::time_point first = Clock::now() + kPeriod;
    std::vector<int> echoes;
    for (int i = 0; i < kBatches; ++i) {
        waitUntil(first + i * kPeriod - kPeriod / 2);
        Pan(i % 2 == 0 ? kPanPixels : -kPanPixels);
        waitUntil(first + i * kPeriod);
        const Clock::time_point sent = Clock::now();
        BatchAndPing(i % 2 == 0 ? 600 : 500);
        ASSERT_TRUE(controller.WaitForRecord(kMsgPing, kEventLimitMs, nullptr, int(m_pings)))
            << "no echo of batch " << i;
        echoes.push_back(MsSince(sent));
        ASSERT_LT(echoes.back(), kEchoLimitMs) << "batch " << i << " of " << kBatches;
    }
    std::vector<int> sorted = echoes;
    std::sort(sorted.begin(), sorted.end());
    const int median = sorted[sorted.size() / 2];
    std::fprintf(stderr, "echoes of %d batches: median %d ms, longest %d ms\n", kBatches, median, sorted.back());
    EXPECT_LE(median, kMedianLimitMs);
}

} // namespace
