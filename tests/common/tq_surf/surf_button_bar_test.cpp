// The button bar: its buttons take the bar's ids, only a bar makes them,
// and together they show the bar's image once, plainly or as a three-slice
// across the bar.
#include "tq_surf/surf_button_bar.h"

#include "surf_widget_gl_fixture.h"

namespace {

constexpr uint32_t kOpaqueRed = 0xFF0000FFu;
constexpr uint32_t kOpaqueGreen = 0xFF00FF00u;
constexpr uint32_t kOpaqueBlue = 0xFFFF0000u;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;

class ButtonBarTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        RegisterSurfButtonBarTypes();
        RegisterSurfButtonTypes();
    }
    void TearDown() override
    {
        WidgetGLTest::TearDown();
        for (int code : {12, 4, 26, 27, 48, 53})
            RegisterSurfType(code, nullptr);
    }
    // A bar at (0, 40) of width w x 20 with ids (normal, pressed, on) for
    // both layouts, and buttons at the given x ranges.
    CSurfButtonBar* Bar(int width, uint32_t normal, const std::vector<std::pair<int, int>>& buttons,
                        uint32_t buttonStyle = 0)
    {
        PageWriter page;
        page.Item(0).Record(1, 12 | (0x2 << 28), int(buttons.size()), CTQRect(0, 40, width, 20),
                            CTQRect(0, 40, width, 20), 0, 255);
        page.U32(normal).U32(0x22).U32(0x33);
        uint32_t id = 10;
        for (auto [x, w] : buttons)
            page.Record(id++, 13, 0, CTQRect(x, 0, w, 20), CTQRect(x, 0, w, 20), buttonStyle, 255);
        Build(page);
        return static_cast<CSurfButtonBar*>(root.FindSurf(1));
    }
};

TEST_F(ButtonBarTest, ButtonsTakeTheBarsIdsAndOnlyABarMakesThem)
{
    Bar(100, 0x11, {{0, 50}});
    auto* b = static_cast<CSurfButton*>(root.FindSurf(10));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetTypeCode(), 4);
    EXPECT_EQ(b->GetImageId(CSurfButton::kNormal, 1), 0x11u);
    EXPECT_EQ(b->GetImageId(CSurfButton::kPressed, 0), 0x22u);
    EXPECT_EQ(b->GetImageId(CSurfButton::kOn, 1), 0x33u);
    root.DeleteChildren();

    Bar(100, 0x11, {{0, 50}}, SURF_BUTTON_ADDITIVE_LOOK);
    b = static_cast<CSurfButton*>(root.FindSurf(10));
    EXPECT_EQ(b->GetImageId(CSurfButton::kNormal, 0), 0u) << "an additive look has no normal image";
    EXPECT_EQ(b->GetImageId(CSurfButton::kOn, 0), 0x33u);
    root.DeleteChildren();

    // Type 13 under anything but a bar ends the message.
    PageWriter page;
    page.Item(0).Record(20, 13, 0, CTQRect(0, 0, 10, 10));
    auto msg = page.Message();
    EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 0);
    EXPECT_EQ(root.FindSurf(20), nullptr);
}

TEST_F(ButtonBarTest, FourButtonsShowTheWholeImageOnce)
{
    // 32 x 8 in four bands of 8: red, green, blue, white.
    std::vector<uint32_t> bands(32 * 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 32; ++x)
            bands[size_t(y * 32 + x)] = (x < 8    ? kOpaqueRed
                                         : x < 16 ? kOpaqueGreen
                                         : x < 24 ? kOpaqueBlue
                                                  : kOpaqueWhite);
    AddPng(0x11, 32, 8, bands);
    Bar(128, 0x11, {{0, 32}, {32, 32}, {64, 32}, {96, 32}});
    Frame();
    EXPECT_PIXEL(16, 50, 0x0000FF);
    EXPECT_PIXEL(48, 50, 0x00FF00);
    EXPECT_PIXEL(80, 50, 0xFF0000);
    EXPECT_PIXEL(112, 50, 0xFFFFFF);
    EXPECT_PIXEL(16, 38, 0x000000);
}

TEST_F(ButtonBarTest, ThreeSliceAcrossTheBar)
{
    EXPECT_FLOAT_EQ(CSurfButtonBarButton::MapThreeSlice(2, 120, 12, 4, 4), 2.0f / 12);
    EXPECT_FLOAT_EQ(CSurfButtonBarButton::MapThreeSlice(60, 120, 12, 4, 4), 6.0f / 12);
    EXPECT_FLOAT_EQ(CSurfButtonBarButton::MapThreeSlice(118, 120, 12, 4, 4), 10.0f / 12);
    EXPECT_FLOAT_EQ(CSurfButtonBarButton::MapThreeSlice(5, 8, 8, 4, 4), 5.0f / 8) << "no middle: no division by 0";

    // 12 x 8: a red left cap of 4, a blue middle, a green right cap of 4.
    std::vector<uint32_t> slices(12 * 8, kOpaqueBlue);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x) {
            slices[size_t(y * 12 + x)] = kOpaqueRed;
            slices[size_t(y * 12 + 11 - x)] = kOpaqueGreen;
        }
    AddPng(0x11, 12, 8, slices, 4, 4);
    // Across the left cap's edge, between the caps, across the right one.
    Bar(120, 0x11, {{0, 40}, {40, 40}, {80, 40}});
    Frame();
    EXPECT_PIXEL(1, 50, 0x0000FF);
    EXPECT_PIXEL(20, 50, 0xFF0000);
    EXPECT_PIXEL(60, 50, 0xFF0000);
    EXPECT_PIXEL(100, 50, 0xFF0000);
    EXPECT_PIXEL(118, 50, 0x00FF00);
    root.DeleteChildren();

    // One button over the whole bar: a three-slice of its own.
    Bar(120, 0x11, {{0, 120}});
    Frame();
    EXPECT_PIXEL(1, 50, 0x0000FF);
    EXPECT_PIXEL(60, 50, 0xFF0000);
    EXPECT_PIXEL(118, 50, 0x00FF00);
}

} // namespace
