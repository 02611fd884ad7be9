// The gradient surf: its record, the colours it draws at both ends, the
// buffer kept while nothing changes, and the editable text's SetColors.
#include "tq_surf/surf_gradient.h"

#include "support/gl_call_counter.h"
#include "surf_widget_gl_fixture.h"
#include "tq_graphics/gl_vbo.h"

namespace {

constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kBlue = 0xFF0000;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kWhite = 0xFFFFFF;

class GradientTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        RegisterSurfGradientTypes();
    }
    void TearDown() override
    {
        WidgetGLTest::TearDown();
        RegisterSurfType(7, nullptr);
    }
    // A gradient record: layout 0 (top, bottom, third), layout 1 (...), mode.
    static void Record(PageWriter& page, uint32_t id, const CTQRect& r0, const CTQRect& r1,
                       const std::vector<uint32_t>& colours, int mode)
    {
        page.Record(id, 7, 0, r0, r1, 0, 255);
        for (uint32_t c : colours)
            page.Color(c);
        page.U8(uint32_t(mode));
    }
    CSurfGradient* Gradient(uint32_t id) { return static_cast<CSurfGradient*>(root.FindSurf(id)); }
};

TEST_F(GradientTest, RecordKeepsSixColoursAndTheMode)
{
    PageWriter page;
    Record(page.Item(0), 1, CTQRect(0, 0, 10, 10), CTQRect(0, 0, 10, 10), {1, 2, 3, 4, 5, 6}, 9);
    Build(page);
    CSurfGradient* g = Gradient(1);
    ASSERT_NE(g, nullptr);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g->GetColor(0, i), uint32_t(1 + i));
        EXPECT_EQ(g->GetColor(1, i), uint32_t(4 + i));
    }
    EXPECT_EQ(g->GetMode(), 9);

    g->SetColors(kRed, kBlue);
    EXPECT_EQ(g->GetColor(1, 0), kRed);
    EXPECT_EQ(g->GetColor(0, 2), kBlue) << "the third colour follows the bottom";
    EXPECT_EQ(g->GetMode(), 1);
}

TEST_F(GradientTest, DrawsTopToBottomPerLayout)
{
    PageWriter page;
    // 64 high: pixel row y samples the blend at (y + 0.5) / 64.
    Record(page.Item(0), 1, CTQRect(10, 20, 40, 64), CTQRect(60, 20, 40, 64), {kRed, kBlue, 0, kGreen, kWhite, 0}, 1);
    Build(page);
    Frame(0);
    EXPECT_PIXEL(30, 20, 0x0200FD, 3); // (255 x 63.5 / 64, 0, 255 x 0.5 / 64)
    EXPECT_PIXEL(30, 83, 0xFD0002, 3); // the last row: nearly all blue
    EXPECT_PIXEL(30, 52, 0x82007D, 3); // row 32: 32.5 / 64 of the way
    EXPECT_PIXEL(30, 19, 0x000000);    // above the surf
    EXPECT_PIXEL(30, 84, 0x000000);    // below it
    EXPECT_PIXEL(70, 52, 0x000000);    // layout 1's place is empty

    Frame(1);
    EXPECT_PIXEL(80, 20, 0x02FF02, 3);
    EXPECT_PIXEL(80, 83, 0xFDFFFD, 3);
    EXPECT_PIXEL(30, 52, 0x000000);
}

TEST_F(GradientTest, TheBufferIsUploadedOnlyWhenSomethingChanged)
{
    PageWriter page;
    Record(page.Item(0), 1, CTQRect(0, 0, 32, 32), CTQRect(0, 0, 32, 32), {kRed, kBlue, 0, kRed, kBlue, 0}, 1);
    Build(page);
    Frame();
    CSurfGradient* g = Gradient(1);
    ASSERT_NE(g->GetBuffer(), nullptr);
    {
        GLCallCounter calls;
        // A 20117 that repeats the colours and mode.
        CTQMSG again(0, 20117);
        for (uint32_t c : {kRed, kBlue, 0u, kRed, kBlue, 0u}) {
            again.PutByte(uint8_t(c));
            again.PutByte(uint8_t(c >> 8));
            again.PutByte(uint8_t(c >> 16));
        }
        again.PutByte(1);
        again.Rewind();
        g->InitFromMessage(&again, 0);
        Frame();
        EXPECT_EQ(calls.Uploads(), 0);

        g->SetLayoutRect(0, CTQRect(0, 0, 32, 40), 0);
        Frame();
        EXPECT_EQ(calls.Uploads(), 1) << "a new size";
        EXPECT_PIXEL(16, 39, 0xFD0002, 3);

        Frame(0, 0xFF00FF00u); // a green tint at full strength
        EXPECT_EQ(calls.Uploads(), 2) << "a new tint";
    }
}

TEST_F(GradientTest, AnEmptyRectangleDrawsNothing)
{
    PageWriter page;
    Record(page.Item(0), 1, CTQRect(0, 0, 0, 32), CTQRect(0, 0, 0, 32), {kRed, kBlue, 0, kRed, kBlue, 0}, 1);
    Build(page);
    Frame();
    EXPECT_EQ(Gradient(1)->GetBuffer(), nullptr);
}

} // namespace
