// The picker wheel drawn: plain, scaled by its scale rectangle and rotated,
// its rows following its own model matrix about its centre.
#include "surf_widget_gl_fixture.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_scroll_spinner.h"

namespace {

constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0xFF0000;
constexpr uint32_t kBlack = 0x000000;

class SpinnerDrawTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        RegisterSurfScrollSpinnerTypes();
        RegisterSurfRectTypes();
    }
    void TearDown() override
    {
        WidgetGLTest::TearDown();
        for (int code : {1, 46})
            RegisterSurfType(code, nullptr);
    }
    // A bounded 128 x 128 wheel of three full-width rows 32 high (red,
    // green, blue) with the first centred: the rows lie at y 48, 80 and 112.
    CSurfScrollSpinner* Wheel()
    {
        PageWriter page;
        page.Item(0).Record(7, 46, 3, CTQRect(0, 0, 128, 128), 0x10000);
        page.U32(32).U32(0).U32(0);
        uint32_t id = 20;
        int y = 0;
        for (uint32_t colour : {kRed, kGreen, kBlue}) {
            page.Record(id++, 1, 0, CTQRect(0, y, 128, 32), 0);
            page.Color(colour).Color(colour).U8(0);
            y += 32;
        }
        Build(page);
        return static_cast<CSurfScrollSpinner*>(root.FindSurf(7));
    }
};

TEST_F(SpinnerDrawTest, RowsFollowTheWheelsScaleAndRotation)
{
    CSurfScrollSpinner* wheel = Wheel();
    ASSERT_NE(wheel, nullptr);
    Frame();
    EXPECT_PIXEL(10, 40, kBlack);
    EXPECT_PIXEL(10, 60, kRed);
    EXPECT_PIXEL(64, 76, kRed);
    EXPECT_PIXEL(64, 95, kGreen);
    EXPECT_PIXEL(64, 120, kBlue);

    // Half size about the centre (64, 64): x' = 64 + (x - 64) / 2, so the
    // rows cover x 32-96 at y 56-72, 72-88 and 88-104.
    wheel->SetScaleRect(0, 0, 500, 500);
    Frame();
    EXPECT_PIXEL(10, 60, kBlack);
    EXPECT_PIXEL(28, 64, kBlack);
    EXPECT_PIXEL(36, 64, kRed);
    EXPECT_PIXEL(64, 76, kGreen);
    EXPECT_PIXEL(64, 95, kBlue);
    EXPECT_PIXEL(64, 110, kBlack);
    EXPECT_PIXEL(100, 80, kBlack);

    // A quarter turn about Z at full size: the red row (y 48-80, every x)
    // becomes the column x 48-80, whichever way it turns; the green row
    // lands at x 80-112 on one side, nothing (above the first row) on the
    // other.
    wheel->SetScaleRect(0, 0, 1000, 1000);
    wheel->SetRotation(SURF_AXIS_Z, 90);
    Frame();
    EXPECT_PIXEL(64, 4, kRed);
    EXPECT_PIXEL(64, 124, kRed);
    const bool greenLeft = (gl.Pixel(32, 64) & 0xFFFFFF) != 0;
    EXPECT_PIXEL(32, 64, greenLeft ? kGreen : kBlack);
    EXPECT_PIXEL(96, 64, greenLeft ? kBlack : kGreen);
    EXPECT_PIXEL(96, 10, greenLeft ? kBlack : kGreen);
}

} // namespace
