// What the button draws: the normal, on and pressed images weighted by the
// amounts, the additive look, nine-grid and three-slice images whose caps
// keep their pixel size, a press ignored on a transparent corner, and
// images that go from the store.
#include "tq_surf/surf_button.h"

#include "surf_widget_gl_fixture.h"
#include "tq_surf/surf_animation.h"

namespace {

constexpr uint32_t kOpaqueRed = 0xFF0000FFu; // RGBA pixels of the PNGs
constexpr uint32_t kOpaqueGreen = 0xFF00FF00u;
constexpr uint32_t kOpaqueBlue = 0xFFFF0000u;

class ButtonDrawTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        RegisterSurfButtonTypes();
        AddPng(1, 8, 8, Solid(64, kOpaqueRed));
        AddPng(2, 8, 8, Solid(64, kOpaqueGreen));
        AddPng(3, 8, 8, Solid(64, kOpaqueBlue));
    }
    void TearDown() override
    {
        WidgetGLTest::TearDown();
        for (int code : {4, 26, 27, 48, 53})
            RegisterSurfType(code, nullptr);
    }
    CSurfButton* Button(uint32_t id, const CTQRect& r, uint32_t style, uint32_t normal, uint32_t pressed, uint32_t on,
                        int type = 4)
    {
        PageWriter page;
        page.Item(0).Record(id, type | (0x2 << 28), 0, r, r, style, 255).U32(normal).U32(pressed).U32(on);
        if (type == 27)
            page.U32(0x2).U32(0); // the pressed image additive
        Build(page);
        return static_cast<CSurfButton*>(root.FindSurf(id));
    }
    // Runs the amounts' animations to their values.
    void SetAmounts(CSurfButton* b, int press, int on)
    {
        if (b->GetPressAmount() != press)
            b->Animate(kAnimButtonPress, b->GetPressAmount(), press, 1, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
        if (b->GetOnAmount() != on)
            b->Animate(kAnimButtonOn, b->GetOnAmount(), on, 1, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
        clock.AdvanceMs(2);
        root.StepAnimations(clock.PerfCounter());
        clock.AdvanceMs(2);
        root.StepAnimations(clock.PerfCounter());
        ASSERT_EQ(b->GetPressAmount(), press);
        ASSERT_EQ(b->GetOnAmount(), on);
    }
};

TEST_F(ButtonDrawTest, AmountsWeightTheLayers)
{
    CSurfButton* b = Button(10, CTQRect(16, 16, 32, 32), 0, 1, 2, 3);
    // Each layer is drawn over the last: colour x a / 255 + below x (1 - a / 255).
    struct Case {
        int press, on;
        uint32_t centre;
    } cases[] = {
        {0, 0, 0x0000FF},  // normal
        {32, 0, 0x00FF00}, // pressed
        {0, 32, 0xFF0000}, // on
        // normal at 128, pressed at 128 over it: red 128 x 127 / 255 = 64
        {16, 0, 0x008040},
        // normal at 128 (red 128), on at 64 (red 96, blue 64), pressed at 128
        // (red 48, blue 32, green 128)
        {16, 8, 0x208030},
        // on amount 32: the on image whole, then pressed at half
        {16, 32, 0x7F8000},
    };
    for (const Case& c : cases) {
        SetAmounts(b, c.press, c.on);
        Frame();
        EXPECT_PIXEL(32, 32, c.centre, 3) << c.press << "/" << c.on;
        EXPECT_PIXEL(14, 32, 0x000000);
    }

    // The additive look draws nothing while both amounts are 0, and never the
    // normal image.
    b->SetStyle(SURF_BUTTON_ADDITIVE_LOOK);
    SetAmounts(b, 0, 0);
    Frame();
    EXPECT_PIXEL(32, 32, 0x000000);
    SetAmounts(b, 16, 0);
    Frame();
    EXPECT_PIXEL(32, 32, 0x008000, 3);
}

TEST_F(ButtonDrawTest, AdditiveLayerAddsToTheOnesBelow)
{
    CSurfButton* b = Button(10, CTQRect(16, 16, 32, 32), 0, 1, 2, 3, 27);
    SetAmounts(b, 16, 0);
    Frame();
    // Normal red at 128, then the green pressed image added at 128.
    EXPECT_PIXEL(32, 32, 0x008080, 3);
}

TEST_F(ButtonDrawTest, NineGridAndThreeSliceCapsKeepTheirPixelSize)
{
    // 12 x 12: a 4-pixel red frame round a blue centre; caps (4, 4).
    std::vector<uint32_t> framed(144, kOpaqueRed);
    for (int y = 4; y < 8; ++y)
        for (int x = 4; x < 8; ++x)
            framed[size_t(y * 12 + x)] = kOpaqueBlue;
    AddPng(20, 12, 12, framed, 4, 4);
    // Higher than the image: a nine-grid.
    Button(11, CTQRect(0, 0, 64, 64), 0, 20, 0, 0);
    Frame();
    for (auto [x, y] : {std::pair{1, 1}, {62, 1}, {1, 62}, {62, 62}, {32, 1}, {1, 32}, {62, 32}, {32, 62}})
        EXPECT_PIXEL(x, y, 0x0000FF, 3) << "frame at " << x << ", " << y;
    // A plain stretch would make the frame 21 pixels wide.
    // (The centre's 4 texels stretch over 56 pixels: 7 pixels in, linear
    // sampling reaches the middle of the first blue texel.)
    for (auto [x, y] : {std::pair{14, 14}, {32, 32}, {50, 50}, {14, 32}})
        EXPECT_PIXEL(x, y, 0xFF0000, 3) << "centre at " << x << ", " << y;
    root.DeleteChildren();

    // As high as the image: a three-slice with a left cap of 4 and a right
    // cap of 4; rows keep the image's own rows.
    Button(12, CTQRect(0, 0, 100, 12), 0, 20, 0, 0);
    Frame();
    EXPECT_PIXEL(1, 6, 0x0000FF, 3);
    EXPECT_PIXEL(98, 6, 0x0000FF, 3);
    EXPECT_PIXEL(50, 6, 0xFF0000, 3);
    EXPECT_PIXEL(50, 1, 0x0000FF, 3);
    EXPECT_PIXEL(20, 6, 0xFF0000, 3) << "the left cap ends after 4 pixels";
    root.DeleteChildren();

    // Caps larger than half the image are cut back: nothing turns inside out.
    AddPng(21, 12, 12, framed, 30, 30);
    Button(13, CTQRect(0, 0, 64, 64), 0, 21, 0, 0);
    Frame();
    EXPECT_PIXEL(1, 1, 0x0000FF, 3);
    EXPECT_PIXEL(32, 32, 0xFF0000, 3);
}

TEST_F(ButtonDrawTest, ATransparentCornerTakesNoPress)
{
    // 8 x 8, opaque but for a transparent top-left quarter.
    std::vector<uint32_t> corner(64, kOpaqueRed);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            corner[size_t(y * 8 + x)] = 0;
    AddPng(30, 8, 8, corner, 0, 0, kImageFlagHitMask);
    Button(14, CTQRect(10, 10, 8, 8), SURF_BUTTON_REPORT_PRESS, 30, 0, 0);
    Frame(); // the images are taken at the first draw
    CClipStack clip;
    clip.Init(CTQRect(0, 0, kSide, kSide));
    EXPECT_EQ(root.OnPointerDown(0, 11, 11, 1, &clip), 2);
    EXPECT_EQ(root.OnPointerDown(0, 16, 16, 1, &clip), 1);
    EXPECT_EQ(root.Sent(20201).size(), 1u);
}

TEST_F(ButtonDrawTest, ImagesThatGoLeaveTheButton)
{
    CSurfButton* b = Button(10, CTQRect(16, 16, 32, 32), 0, 1, 2, 3);
    Frame();
    EXPECT_PIXEL(32, 32, 0x0000FF);
    ASSERT_NE(b->GetImage(CSurfButton::kNormal), nullptr);
    EXPECT_EQ(b->GetImage(CSurfButton::kNormal)->GetRefCount(), 2) << "the store's and the button's";

    // An image replaced under its id shows at the next frame.
    AddPng(1, 8, 8, Solid(64, kOpaqueGreen));
    Frame();
    EXPECT_PIXEL(32, 32, 0x00FF00);

    CTQMSG del(0, CGraphicStore::kDeleteImage, 0, 1);
    del.PutU32(1);
    store.OnMessage(del);
    EXPECT_EQ(b->GetImage(CSurfButton::kNormal), nullptr);
    Frame();
    EXPECT_PIXEL(32, 32, 0x000000);
}

} // namespace
