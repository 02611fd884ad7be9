// The picture button: its record, the body, the press flash and the glow
// ring it draws, and pictures from 20125 data (PNG, a broken JPEG, a
// length the message does not hold).
#include "tq_surf/surf_button_ext.h"

#include "surf_widget_gl_fixture.h"
#include "tq_surf/surf_animation.h"

namespace {

class ButtonExtTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        RegisterSurfButtonExtTypes();
    }
    void TearDown() override
    {
        WidgetGLTest::TearDown();
        RegisterSurfType(71, nullptr);
    }
    // 64 x 64 at (32, 32), the body (8, 8, 48, 48) in both layouts, radius
    // 4, a red body, a green flash, a blue ring 4 wide.
    CSurfButtonExt* Build71()
    {
        PageWriter page;
        page.Item(0).Record(1, 71, 0, CTQRect(32, 32, 64, 64), SURF_BUTTON_REPORT_PRESS);
        page.U16(4).U32(0xFF0000FF).U32(0x0000FF00);
        page.U16(8).U16(8).U16(48).U16(48).U16(8).U16(8).U16(48).U16(48);
        page.U32(0xFF0000).U32(4).U32(255);
        Build(page);
        return static_cast<CSurfButtonExt*>(root.FindSurf(1));
    }
    void Run(CSurfButton* b, int kind, int from, int to)
    {
        b->Animate(kind, from, to, 1, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
        for (int i = 0; i < 2; ++i) {
            clock.AdvanceMs(2);
            root.StepAnimations(clock.PerfCounter());
        }
    }
    static std::unique_ptr<CTQMSG> Data(const std::vector<uint8_t>& bytes, uint32_t length)
    {
        auto msg = std::make_unique<CTQMSG>(0, 20125);
        msg->PutU32(length);
        msg->PutBytes(bytes.data(), int(bytes.size()));
        msg->Rewind();
        return msg;
    }
};

TEST_F(ButtonExtTest, RecordBodyFlashAndRing)
{
    CSurfButtonExt* b = Build71();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetRadius(), 4);
    EXPECT_EQ(b->GetFillColour(), 0xFF0000FFu);
    EXPECT_TRUE(b->GetInnerRect(1).IsEqual(CTQRect(8, 8, 48, 48)));
    EXPECT_EQ(b->GetRingWidth(), 4);
    Frame();
    EXPECT_PIXEL(64, 64, 0x0000FF);
    EXPECT_PIXEL(42, 64, 0x0000FF) << "the body reaches the inner rectangle's edge";
    EXPECT_PIXEL(36, 64, 0x000000) << "outside the body, no ring while off";

    // Pressed: the green flash is added over the body.
    Run(b, kAnimButtonPress, 0, 32);
    Frame();
    EXPECT_PIXEL(64, 64, 0x00FFFF);

    // Switched on: the ring round the body.
    Run(b, kAnimButtonPress, 32, 0);
    Run(b, kAnimButtonOn, 0, 32);
    Frame();
    // The glow fades out over its 4 pixels: 255 x (1 - d / 4) at d pixels
    // (pixel centres) out from the body.
    EXPECT_PIXEL(39, 64, 0xDF0000, 3);
    EXPECT_PIXEL(37, 64, 0x600000, 3);
    EXPECT_PIXEL(35, 64, 0x000000);
    EXPECT_PIXEL(64, 64, 0x0000FF);
}

TEST_F(ButtonExtTest, PicturesFromControllerData)
{
    CSurfButtonExt* b = Build71();
    const auto png = kestrel_test::EncodeRGBAPng(8, 8, Solid(64, 0xFF00FF00u));
    b->OnControllerData(kButtonPicturePNG, Data(png, uint32_t(png.size())).get());
    ASSERT_NE(b->GetPicture(), nullptr);
    Frame();
    EXPECT_PIXEL(64, 64, 0x0000FF) << "picture alpha 0: the body only";
    b->SetProperty(kPropButtonPictureAlpha, 255, 0);
    clock.AdvanceMs(2);
    root.StepAnimations(clock.PerfCounter());
    EXPECT_EQ(b->GetPictureAlpha(), 255);
    Frame();
    EXPECT_PIXEL(64, 64, 0x00FF00);

    // A broken JPEG: the old picture is gone, only the body shows.
    const std::vector<uint8_t> broken = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0, 1};
    b->OnControllerData(kButtonPictureJPEG, Data(broken, uint32_t(broken.size())).get());
    EXPECT_EQ(b->GetPicture(), nullptr);
    Frame();
    EXPECT_PIXEL(64, 64, 0x0000FF);

    // A length beyond the message decodes nothing.
    b->OnControllerData(kButtonPicturePNG, Data(png, uint32_t(png.size()) + 8).get());
    EXPECT_EQ(b->GetPicture(), nullptr);
    // An unknown kind neither.
    b->OnControllerData(3, Data(png, uint32_t(png.size())).get());
    EXPECT_EQ(b->GetPicture(), nullptr);
    root.ProcessGarbage();
}

} // namespace
