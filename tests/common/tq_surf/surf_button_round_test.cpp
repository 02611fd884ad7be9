// The round button: BlendColor32, how layers and looks blend by the press
// and on amounts, its record, and what it draws.
#include "tq_surf/surf_button_round.h"

#include "surf_widget_gl_fixture.h"
#include "tq_surf/surf_animation.h"

namespace {

// The weight runs from 0 (all of the first colour) to 32 (all of the second), and each byte comes
// out as (a x (32 - w) + b x w) / 32 with the fraction dropped. At 16, 0xFF against 0 gives 127.5,
// so 0x7F; 1 against 0 gives 0.5, so 0.
TEST(BlendColor32Test, EachByteMixedAndRoundedDown)
{
    struct Case {
        uint32_t a, b;
        int w;
        uint32_t want;
    } cases[] = {
        {0x000000FF, 0x0000FF00, 16, 0x00007F7F}, {0x12345678, 0x9ABCDEF0, 0, 0x12345678},
        {0x12345678, 0x9ABCDEF0, 32, 0x9ABCDEF0}, {0xFF000000, 0x00000000, 8, 0xBF000000}, // alpha too: 255 x 24 / 32
        {0x00000001, 0x00000000, 16, 0x00000000},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BlendColor32(c.a, c.b, c.w), c.want) << std::hex << c.a << " " << c.b << " " << std::dec << c.w;
}

TEST(RoundLayerBlendTest, ValuesAndFlags)
{
    CRoundButtonLayer a{0xFF0000FF, 0xFF0000FF, 10, 2, 4, 6, 0};
    CRoundButtonLayer b{0xFF00FF00, 0xFF00FF00, 20, 4, 8, 2, kRoundLayerAdditive};
    // Weight 16 averages each number: radius (10 + 20) / 2 = 15, width (6 + 2) / 2 = 4. Flags
    // cannot be averaged, so they come whole from one of the two layers.
    CRoundButtonLayer m = BlendRoundLayer(a, b, 16);
    EXPECT_EQ(m.topColour, 0xFF007F7Fu);
    EXPECT_EQ(m.radius, 15);
    EXPECT_EQ(m.softness, 3);
    EXPECT_EQ(m.fourth, 6);
    EXPECT_EQ(m.width, 4);
    EXPECT_EQ(m.flags, 0u) << "at half way the source keeps its flags";
    EXPECT_EQ(BlendRoundLayer(a, b, 17).flags, kRoundLayerAdditive) << "past half way a showing layer takes over";
    CRoundButtonLayer empty = a;
    empty.topColour = 0x80000000; // alpha 0x80 is outside 0x7F000000: nothing shows
    EXPECT_EQ(BlendRoundLayer(empty, b, 1).flags, kRoundLayerAdditive);
    CRoundButtonLayer hidden = b;
    // The top colour still has its alpha here, so one colour without alpha is enough for a layer
    // to count as not showing.
    hidden.bottomColour = 0;
    EXPECT_EQ(BlendRoundLayer(a, hidden, 30).flags, 0u) << "a target that shows nothing takes nothing over";
}

class RoundButtonTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        RegisterSurfRoundButtonTypes();
    }
    void TearDown() override
    {
        WidgetGLTest::TearDown();
        RegisterSurfType(59, nullptr);
    }
    // Writes one layer as 20 bytes. The order and widths have to match what the button reads from
    // its record, or every later field shifts.
    static void Layer(PageWriter& p, const CRoundButtonLayer& l)
    {
        p.U32(l.topColour).U32(l.bottomColour).U16(l.radius).U16(l.softness).U16(l.fourth).U16(l.width).U32(l.flags);
    }
    // Looks of one fill each (no edges): normal, pressed, on.
    CSurfRoundButton* Build3(uint32_t id, const CTQRect& r, uint32_t normal, uint32_t pressed, uint32_t on)
    {
        PageWriter page;
        page.Item(0).Record(id, 59, 0, r, SURF_BUTTON_REPORT_PRESS);
        // Three looks of three layers each, in the order normal, pressed, on; the four hit insets
        // follow the ninth layer.
        for (uint32_t fill : {normal, pressed, on}) {
            Layer(page, CRoundButtonLayer{fill, fill, 0, 0, 0, 0, 0});
            Layer(page, CRoundButtonLayer{});
            Layer(page, CRoundButtonLayer{});
        }
        page.U16(4).U16(4).U16(4).U16(4);
        Build(page);
        return static_cast<CSurfRoundButton*>(root.FindSurf(id));
    }
    // An amount already at its target gets no animation. The steps come after both calls, so the
    // two amounts move together.
    void SetAmounts(CSurfButton* b, int press, int on)
    {
        if (b->GetPressAmount() != press)
            b->Animate(kAnimButtonPress, b->GetPressAmount(), press, 1, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
        if (b->GetOnAmount() != on)
            b->Animate(kAnimButtonOn, b->GetOnAmount(), on, 1, 0, SURF_CURVE_LINEAR, 1, 0, 0, nullptr);
        for (int i = 0; i < 2; ++i) {
            clock.AdvanceMs(2);
            root.StepAnimations(clock.PerfCounter());
        }
    }
};

TEST_F(RoundButtonTest, RecordAndDrawnLooks)
{
    CSurfRoundButton* b = Build3(1, CTQRect(16, 16, 64, 64), 0xFF0000FF, 0xFF00FF00, 0xFFFF0000);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->GetLook(CSurfRoundButton::kLookOn).layers[0].topColour, 0xFFFF0000u);
    EXPECT_EQ(b->GetHitInset(3), 4);
    Frame();
    EXPECT_PIXEL(48, 48, 0x0000FF);
    // This is 4 pixels left of the button, within its hit inset, and still nothing is drawn.
    EXPECT_PIXEL(12, 48, 0x000000);

    // On 32, press 16: half way between the on and the pressed look.
    SetAmounts(b, 16, 32);
    // On at 32 has replaced the red normal look entirely, so only blue and green mix: 255 x 16 /
    // 32 = 127, or 0x7F, each.
    EXPECT_EQ(b->GetDrawnLook().layers[0].topColour, 0xFF7F7F00u);
    Frame();
    EXPECT_PIXEL(48, 48, 0x7F7F00, 3);

    // Pressed at full: the pressed look.
    SetAmounts(b, 32, 0);
    Frame();
    EXPECT_PIXEL(48, 48, 0x00FF00);
}

TEST_F(RoundButtonTest, APressedLookWithoutAlphaFadesTheButtonOut)
{
    // The pressed fill is white too, so only alpha changes and the brightness over black shows it
    // directly.
    CSurfRoundButton* b = Build3(1, CTQRect(16, 16, 64, 64), 0xFFFFFFFF, 0x00FFFFFF, 0xFFFFFFFF);
    SetAmounts(b, 16, 0);
    EXPECT_EQ(b->GetDrawnLook().layers[0].topColour >> 24, 0x7Fu);
    Frame();
    EXPECT_PIXEL(48, 48, 0x7F7F7F, 3);
    SetAmounts(b, 32, 0);
    Frame();
    EXPECT_PIXEL(48, 48, 0x000000);
}

} // namespace
