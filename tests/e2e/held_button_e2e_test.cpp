// A repeating button (style 0x400000) held on a page where nothing else
// happens repeats every 250 ms for as long as it is held: a second into the
// hold the page is still, and the idle work the loop does then (making the
// shader programs the page has not used yet, each step of which the driver
// takes tens to hundreds of milliseconds for, more on a busy machine) must
// not come between the repeats. It waits for the release.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "viewer_test.h"

namespace kestrel_e2e {
namespace {

using kestrel_test::RecordWriter;

constexpr uint32_t kButtonRepeat = 0x00400000;

class HeldButtonTest : public ViewerTest {
protected:
    HeldButtonTest() : ViewerTest("kestrel-held-button") {}
};

TEST_F(HeldButtonTest, RepeatsComeEvery250MsForTheWholeHold)
{
    ASSERT_NO_FATAL_FAILURE(StartViewer());
    // A grey page with a button (no images: it takes presses anywhere in
    // its rectangle) that repeats while held.
    RecordWriter items;
    SurfRecord(items.U32(0), 1, codes::kSurfRect, 0, 0, codes::kWidth, codes::kHeight);
    ColorBytes(ColorBytes(items, 0x606060), 0x606060).U8(0);
    SurfRecord(items.U32(0), 302, codes::kSurfButton, 100, 300, 200, 100, kButtonRepeat);
    for (int id = 0; id < 6; ++id)
        items.U32(0);
    SendItems(items, 2);
    Shot shot;
    ASSERT_TRUE(WaitForShot(
        *desk, window, codes::kWidth, codes::kHeight,
        [](const Shot& s) { return PixelNear(s.Pixel(500, 100), 0x606060, 8); }, &shot));

    // Held for sixteen repeats: four seconds, three of them on a still page.
    constexpr int kRepeats = 16;
    ASSERT_TRUE(desk->PointerDown(window, 200, 350));
    std::vector<std::chrono::steady_clock::time_point> at;
    size_t logAtFirst = 0;
    for (int n = 1; n <= kRepeats; ++n) {
        ASSERT_TRUE(controller.WaitForRecord(codes::kMsgButton, kEventLimitMs, nullptr, n));
        at.push_back(std::chrono::steady_clock::now());
        if (n == 1)
            logAtFirst = viewer.Log().size();
    }
    // What the viewer traced while the button was held (its log is a file
    // it writes as it goes): the idle work traces each program it makes.
    const std::string held = viewer.Log().substr(logAtFirst);
    ASSERT_TRUE(desk->PointerUp());
    EXPECT_EQ(held.find("shader programs:"), std::string::npos) << "made while the button was held:\n" << held;
    // Each repeat 250 ms after the one before; a busy machine may hold one
    // of them up, not every other one.
    int late = 0;
    std::string gaps;
    for (size_t i = 1; i < at.size(); ++i) {
        const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(at[i] - at[i - 1]).count();
        gaps += " " + std::to_string(gap);
        late += gap > 350 ? 1 : 0;
    }
    EXPECT_LE(late, 1) << "gaps (ms):" << gaps;
}

} // namespace
} // namespace kestrel_e2e
