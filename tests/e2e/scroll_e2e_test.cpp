// The real viewer with a 400 x 300 scroll view over 1000 pixels of content
// holding a button: a drag, a fling and the wheel come back as position
// reports, and a press on the button reaches it only after the press delay
// unless the pointer moves on. A picker wheel settles on a row, and one
// drawn at half size keeps its rows within its half-size box.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "support/e2e_codes.h"
#include "support/png_writer.h"
#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "viewer_test.h"

namespace {

using namespace kestrel_e2e::codes;

using kestrel_test::RecordReader;
using kestrel_test::RecordWriter;
using kestrel_test::WireRecord;

constexpr int kWaitMs = kestrel_e2e::kEventLimitMs;

constexpr uint32_t kScrollId = 5;
constexpr uint32_t kButtonId = 8;
// The view's place in the window; the button's in the content.
constexpr int kViewX = 100;
constexpr int kViewY = 100;
constexpr int kButtonX = 50;
constexpr int kButtonY = 50;

// One surf record with 32-bit rectangles (the same in both layouts) and
// `children` records after its type part.
RecordWriter& Surf(RecordWriter& w, uint32_t id, int type, int children, int x, int y, int width, int height,
                   uint32_t style = 0)
{
    w.U32(id).U32(uint32_t(type) | uint32_t(children) << 8 | 255u << 20 | 0x10000000u);
    for (int layout = 0; layout < 2; ++layout)
        w.U32(uint32_t(x)).U32(uint32_t(y)).U32(uint32_t(width)).U32(uint32_t(height));
    return w.U32(style);
}

RecordWriter& Color(RecordWriter& w, uint32_t c)
{
    return w.U8(uint8_t(c)).U8(uint8_t(c >> 8)).U8(uint8_t(c >> 16));
}

// The scroll view's property that asks for a report once it has moved
// (at once when it has moved since the last one).
constexpr uint32_t kPropReportIfMoved = 0x100000;

class ScrollE2ETest : public kestrel_e2e::ViewerTest {
protected:
    ScrollE2ETest() : ViewerTest("kestrel-e2e-scroll") {}

    void SetUp() override { ASSERT_NO_FATAL_FAILURE(StartViewer()); }
    // A dark background and the view over 1000 pixels of grey content with
    // the button; the vertical bar's report step (0: no reports while it
    // moves).
    void SendPage(uint32_t reportStep = 0, uint32_t style = 0)
    {
        RecordWriter items;
        Surf(items.U32(0), 1, kSurfRect, 0, 0, 0, 1024, 576);
        Color(Color(items, 0x202020), 0x202020).U8(0);
        Surf(items.U32(0), kScrollId, kSurfScroll, 2, kViewX, kViewY, 400, 300, style);
        items.U32(400).U32(1000).U32(400).U32(1000);
        items.U32(0).U32(0).U32(0).U32(reportStep); // vertical bar
        items.U32(0).U32(0).U32(0).U32(0);          // horizontal bar
        Surf(items, 6, kSurfRect, 0, 0, 0, 400, 1000);
        Color(Color(items, 0x808080), 0x808080).U8(0);
        // A button that reports its press and release; no images.
        Surf(items, kButtonId, kSurfButton, 0, kButtonX, kButtonY, 100, 40, 0x1800000);
        for (int i = 0; i < 6; ++i)
            items.U32(0);
        SendItems(items, 2);
    }
    // Waits until the window shows the colour at (x, y).
    bool WaitForPixel(int x, int y, uint32_t colour)
    {
        kestrel_e2e::Shot shot;
        return kestrel_e2e::WaitForShot(
            *desk, window, 1024, 576,
            [&](const kestrel_e2e::Shot& s) { return kestrel_e2e::PixelNear(s.Pixel(x, y), colour, 3); }, &shot);
    }
    static std::vector<uint8_t> Words(std::initializer_list<uint32_t> words)
    {
        RecordWriter w;
        for (uint32_t v : words)
            w.U32(v);
        return w.Data();
    }
    static std::vector<uint8_t> Position(int y)
    {
        RecordWriter w;
        w.U32(0).U32(kScrollId).U32(0).U32(0).U32(uint32_t(y));
        return w.Data();
    }
    size_t Count(uint16_t code)
    {
        size_t n = 0;
        for (const WireRecord& r : controller.GetRecords())
            n += r.code == code ? 1 : 0;
        return n;
    }

    uint32_t m_pings = 0;
};

TEST_F(ScrollE2ETest, ADragReportsWhereItWasLeft)
{
    // Without momentum the release reports where the content was left,
    // however late a busy machine handles the moves.
    SendPage(0, 0x200000);
    // Up by 100 in steps of 10, then still long enough for the release to
    // carry no speed.
    ASSERT_TRUE(desk->Stroke(window, kViewX + 200, kViewY + 250, kViewY + 150, 10, 20, 400));
    WireRecord report;
    ASSERT_TRUE(controller.WaitForRecord(kMsgScrollPosition, kWaitMs, &report));
    EXPECT_EQ(report.data, Position(-100));
    EXPECT_EQ(Count(kMsgButton), 0u);
}

TEST_F(ScrollE2ETest, AFlingGoesOnAndReportsWhereItStops)
{
    // A busy machine can stall xdotool between its last move and the
    // release, or the viewer while it takes the moves (they then come to it
    // at one moment: no speed); that stroke is then a drag, left exactly
    // 100 pixels on, and the next stroke starts from there. The view
    // reports once and then only when the controller asks again, so a
    // stroke after the first asks first. The page is drawn before the first
    // stroke: its first frame keeps the viewer busy for a while.
    SendPage();
    ASSERT_TRUE(WaitForPixel(kViewX + 200, kViewY + 150, 0x808080));
    int from = 0;
    int y = 0;
    int strokes = 0;
    do {
        from = y;
        if (strokes > 0) {
            controller.SendRecord(0, kMsgSurfProperty, Words({kScrollId, kPropReportIfMoved, 0, 0}));
            Sync();
        }
        ++strokes;
        ASSERT_TRUE(desk->Stroke(window, kViewX + 200, kViewY + 280, kViewY + 180, 4, 10, 0));
        WireRecord report;
        ASSERT_TRUE(controller.WaitForRecord(kMsgScrollPosition, kWaitMs, &report, strokes));
        RecordReader r(report.data);
        EXPECT_EQ(r.U32(), 0u);
        EXPECT_EQ(r.U32(), kScrollId);
        EXPECT_EQ(r.U32(), 0u) << "layout";
        EXPECT_EQ(r.U32(), 0u) << "x";
        y = int(r.U32());
    } while (y == from - 100 && strokes < 3);
    EXPECT_LT(y, from - 100) << "beyond the 100 pixels dragged";
    EXPECT_GE(y, -700) << "within the content";
    // Once it reported, it has stopped: no second report follows.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(Count(kMsgScrollPosition), size_t(strokes));
}

TEST_F(ScrollE2ETest, TheWheelScrolls)
{
    SendPage(1);
    ASSERT_TRUE(desk->Wheel(window, kViewX + 200, kViewY + 200, -1));
    WireRecord report;
    ASSERT_TRUE(controller.WaitForRecord(kMsgScrollPosition, kWaitMs, &report));
    EXPECT_EQ(report.data, Position(-120)) << "one notch toward the user";
}

TEST_F(ScrollE2ETest, APressOnTheButtonArrivesAfterTheDelay)
{
    SendPage();
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(desk->PointerDown(window, kViewX + kButtonX + 20, kViewY + kButtonY + 20));
    WireRecord press;
    ASSERT_TRUE(controller.WaitForRecord(kMsgButton, kWaitMs, &press));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(100));
    RecordReader r(press.data);
    EXPECT_EQ(r.U32(), kScrollId) << "parent";
    EXPECT_EQ(r.U32(), kButtonId);
    EXPECT_EQ(r.U32(), 1u) << "press";
    ASSERT_TRUE(desk->PointerUp());
    ASSERT_TRUE(controller.WaitForRecord(kMsgButton, kWaitMs, nullptr, 2));
    EXPECT_EQ(Count(kMsgScrollPosition), 0u);
}

TEST_F(ScrollE2ETest, AMoveWithinTheDelayScrollsInstead)
{
    SendPage(0, 0x200000);
    // 40 pixels up at once, held, released: the button never hears of it.
    ASSERT_TRUE(
        desk->Stroke(window, kViewX + kButtonX + 20, kViewY + kButtonY + 30, kViewY + kButtonY - 10, 1, 10, 400));
    WireRecord report;
    ASSERT_TRUE(controller.WaitForRecord(kMsgScrollPosition, kWaitMs, &report));
    EXPECT_EQ(report.data, Position(-40));
    EXPECT_EQ(Count(kMsgButton), 0u);
}

TEST_F(ScrollE2ETest, AScrollBarDragMovesItsTargetAndReports)
{
    // A white 8 x 8 thumb image; a 100 x 200 window at (600, 100) holding
    // an 800-pixel target; the bar (10 x 200) beside it. Thumb 50, track 150.
    RecordWriter image;
    const auto png = kestrel_test::SolidRGBAPng(8, 8, 0xFFFFFFFFu);
    image.U32(0x701).U32(0).U32(0).U32(uint32_t(png.size())).Bytes(png.data(), png.size());
    controller.SendRecord(0, kMsgAddImage, image.Data());
    RecordWriter items;
    Surf(items.U32(0), 1, kSurfRect, 0, 0, 0, 1024, 576);
    Color(Color(items, 0x202020), 0x202020).U8(0);
    Surf(items.U32(0), 40, kSurfRect, 1, 600, 100, 100, 200);
    Color(Color(items, 0x202020), 0x202020).U8(0);
    Surf(items, 41, kSurfRect, 0, 0, 0, 100, 800);
    Color(Color(items, 0x808080), 0x808080).U8(0);
    Surf(items.U32(0), 42, kSurfScrollBar, 0, 710, 100, 10, 200);
    items.U32(0x701).U32(0).U8(2).U8(0).U8(1).U32(41);
    SendItems(items, 3);
    ASSERT_TRUE(WaitForPixel(715, 120, 0xFFFFFF)) << "the thumb is shown";

    ASSERT_TRUE(desk->Stroke(window, 715, 120, 195, 5, 20, 100));
    WireRecord report;
    ASSERT_TRUE(controller.WaitForRecord(kMsgSurfPosition, kWaitMs, &report));
    // 75 of the track's 150: half of the target's 600 of overflow.
    EXPECT_EQ(report.data, Words({40, 41, 0, uint32_t(-300)}));
    EXPECT_TRUE(WaitForPixel(715, 195, 0xFFFFFF)) << "the thumb followed";
}

TEST_F(ScrollE2ETest, ASpinnerSettlesOnARowAndReportsIt)
{
    // Ten rows of 20 in a 100 x 100 wheel at (300, 100): row 0 centred.
    RecordWriter items;
    Surf(items.U32(0), 1, kSurfRect, 0, 0, 0, 1024, 576);
    Color(Color(items, 0x202020), 0x202020).U8(0);
    Surf(items.U32(0), 50, kSurfSpinner, 10, 300, 100, 100, 100);
    items.U32(20).U32(0).U32(0);
    for (int i = 0; i < 10; ++i) {
        const uint32_t colour = i % 2 == 0 ? 0x0000FF : 0x00FF00;
        Surf(items, uint32_t(60 + i), kSurfRect, 0, 0, 20 * i, 100, 20);
        Color(Color(items, colour), colour).U8(0);
    }
    SendItems(items, 2);
    // Three rows down, slowly, held still: row 7 (0 - 3 wrapped) settles.
    // A machine too busy to see the pause turns it into a fling: then
    // another row settles, and the report and the picture still agree.
    ASSERT_TRUE(desk->Stroke(window, 350, 120, 180, 6, 20, 400));
    WireRecord report;
    ASSERT_TRUE(controller.WaitForRecord(kMsgSurfEvent, kWaitMs, &report));
    RecordReader r(report.data);
    EXPECT_EQ(r.U32(), 50u);
    EXPECT_EQ(r.U32(), 11u);
    const uint32_t index = r.U32();
    ASSERT_LT(index, 10u);
    EXPECT_TRUE(WaitForPixel(350, 150, index % 2 == 0 ? 0x0000FF : 0x00FF00)) << "row " << index << " in the middle";
}

// A 200 x 200 wheel of ten rows 40 high, row 0 centred (rows at 80 + 40k),
// set to half size about its centre through its scale rectangle: its rows
// fill the middle 100 x 100 and nothing lies in the quarters above and
// below it, where the rows that only touch the wheel's edges (at -40 and
// 200) would land; nor does anything show beyond the wheel.
TEST_F(ScrollE2ETest, AHalfSizeSpinnerDrawsNoRowsOutsideItsBox)
{
    constexpr int kX = 300, kY = 100, kSide = 200;
    RecordWriter items;
    Surf(items.U32(0), 1, kSurfRect, 0, 0, 0, 1024, 576);
    Color(Color(items, 0x202020), 0x202020).U8(0);
    Surf(items.U32(0), 50, kSurfSpinner, 10, kX, kY, kSide, kSide);
    items.U32(40).U32(0).U32(0);
    for (int i = 0; i < 10; ++i) {
        const uint32_t colour = i % 2 == 0 ? 0x0000FF : 0x00FF00;
        Surf(items, uint32_t(60 + i), kSurfRect, 0, 0, 40 * i, kSide, 40);
        Color(Color(items, colour), colour).U8(0);
    }
    SendItems(items, 2);
    ASSERT_TRUE(WaitForPixel(kX + 100, kY + 100, 0x0000FF)) << "row 0 in the middle";

    // To half size over 100 ms.
    RecordWriter scale;
    scale.U32(50).U16(0).U16(0).U16(500).U16(500).U32(100);
    controller.SendRecord(0, kMsgSurfScale, scale.Data());
    Sync();
    // Half size about (100, 100): row 0 (80-120) at 90-110, row 1 at
    // 110-130, the rows that stay inside the wheel within 50-150 both ways.
    // The frame is waited for whole (a frame of the running animation is
    // larger); the first pixel out of place says where a row was drawn.
    const auto stray = [&](const kestrel_e2e::Shot& s) {
        for (int y = kY - 20; y < kY + kSide + 20; ++y) {
            for (int x = kX - 20; x < kX + kSide + 20; ++x) {
                const bool inBox = x >= kX + 48 && x < kX + 152 && y >= kY + 48 && y < kY + 152;
                if (!inBox && !kestrel_e2e::PixelNear(s.Pixel(x, y), 0x202020, 3))
                    return std::to_string(x - kX) + ", " + std::to_string(y - kY);
            }
        }
        return std::string();
    };
    const auto halfSize = [&](const kestrel_e2e::Shot& s) {
        return kestrel_e2e::PixelNear(s.Pixel(kX + 100, kY + 100), 0x0000FF, 3) &&
               kestrel_e2e::PixelNear(s.Pixel(kX + 100, kY + 120), 0x00FF00, 3) &&
               kestrel_e2e::PixelNear(s.Pixel(kX + 55, kY + 60), 0x0000FF, 3) && stray(s).empty();
    };
    kestrel_e2e::Shot shot;
    EXPECT_TRUE(kestrel_e2e::WaitForShot(*desk, window, 1024, 576, halfSize, &shot))
        << "a row drawn at (" << stray(shot) << ") of the wheel";
}

} // namespace
