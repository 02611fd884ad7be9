// Widgets that need the image store or draw: the stand-alone scroll bar
// (proportions, paging, thumb drags of several targets), the desktop scroll
// view's drawn bar and its thumb drag, and the tool-bar button's colour
// sets.
#include "surf_widget_gl_fixture.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_scroll_desktop.h"
#include "tq_surf/surf_scrollbar.h"
#include "tq_surf/surf_toolbar.h"

namespace {

class BarsTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        RegisterSurfScrollBarTypes();
        RegisterSurfScrollDeskTopTypes();
        RegisterSurfToolBarTypes();
        RegisterSurfRectTypes();
    }
    void TearDown() override
    {
        WidgetGLTest::TearDown();
        for (int code : {14, 61, 8, 23, 31})
            RegisterSurfType(code, nullptr);
    }
    // The last 20207 report, or nothing.
    std::vector<uint8_t> LastPosition()
    {
        const auto sent = root.Sent(SURF_MSG_POSITION);
        return sent.empty() ? std::vector<uint8_t>() : sent.back();
    }
    static std::vector<uint8_t> Fields(std::initializer_list<int> words)
    {
        std::vector<uint8_t> out;
        for (int w : words)
            for (int i = 0; i < 4; ++i)
                out.push_back(uint8_t(uint32_t(w) >> (8 * i)));
        return out;
    }
    int Press(CSurf* s, int x, int y)
    {
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kSide, kSide));
        return s->OnPointerDown(0, x, y, 1, &clip);
    }
    void Run(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; t += 10) {
            clock.AdvanceMs(10);
            root.RunTimers(clock.PerfCounter());
            root.StepAnimations(clock.PerfCounter());
        }
    }
    // Windows of 100 at (0, 0) holding targets of the given heights, and a
    // bar of 100 beside them.
    CSurfScrollBar* Bar(const std::vector<int>& heights)
    {
        uint32_t id = 30;
        for (int h : heights) {
            CSurf* window = new CSurf(&root, id, CTQRect(0, 0, 100, 100), CTQRect(0, 0, 100, 100), 0);
            root.AppendChild(window);
            CSurf* t = new CSurf(window, id + 1, CTQRect(0, 0, 100, h), CTQRect(0, 0, 100, h), 0);
            window->AppendChild(t);
            id += 2;
        }
        PageWriter page;
        page.Item(0).Record(20, 14, 0, CTQRect(110, 0, 10, 100), 0);
        page.U32(50).U32(0).U8(2).U8(0).U8(uint32_t(heights.size()));
        for (size_t i = 0; i < heights.size(); ++i)
            page.U32(uint32_t(31 + 2 * i));
        Build(page);
        return static_cast<CSurfScrollBar*>(root.FindSurf(20));
    }
};

TEST_F(BarsTest, AScrollBarFitsItsFirstTarget)
{
    AddPng(50, 8, 8, Solid(64, 0xFFFFFFFF));
    CSurfScrollBar* fits = Bar({100});
    Run(300);
    EXPECT_EQ(fits->GetShownLevel(), 0) << "as tall as its window: no thumb";
    EXPECT_EQ(Press(fits, 5, 5), 2);
    root.DeleteChildren();

    CSurfScrollBar* bar = Bar({400});
    Run(300);
    EXPECT_EQ(bar->GetShownLevel(), 16);
    EXPECT_EQ(bar->GetThumbLength(0), 25) << "100 of 400 on 100";
    // Below the thumb: a page down, reported at once.
    ASSERT_EQ(Press(bar, 5, 50), 1);
    EXPECT_EQ(LastPosition(), Fields({30, 31, 0, -100}));
    Run(300);
    EXPECT_EQ(root.FindSurf(31)->GetRect(0).y, -100);
    EXPECT_EQ(bar->GetThumbOffset(), 25);
    // Twice more: at the end, 300 (the thumb then fills the track's end).
    for (int i = 0; i < 2; ++i) {
        Press(bar, 5, 99);
        Run(300);
    }
    EXPECT_EQ(root.FindSurf(31)->GetRect(0).y, -300);
    EXPECT_EQ(LastPosition(), Fields({30, 31, 0, -300}));
    EXPECT_EQ(Press(bar, 20, 90), 2) << "beside the thumb";
}

TEST_F(BarsTest, AThumbDragMovesEachTargetByItsOwnOverflow)
{
    AddPng(50, 8, 8, Solid(64, 0xFFFFFFFF));
    CSurfScrollBar* bar = Bar({300, 200, 1100});
    Run(300);
    // Thumb 100 x 100 / 300 = 33, track 67.
    ASSERT_EQ(Press(bar, 5, 10), 1);
    bar->OnPointerMove(0, 5, 77, 1); // to the end of the track
    EXPECT_EQ(root.FindSurf(31)->GetRect(0).y, -200);
    EXPECT_EQ(root.FindSurf(33)->GetRect(0).y, -100);
    EXPECT_EQ(root.FindSurf(35)->GetRect(0).y, -1000);
    EXPECT_EQ(bar->OnPointerUp(0, 5, 77, 0), 1);
    EXPECT_EQ(LastPosition(), Fields({30, 31, 0, -200}));
    // A target that goes is simply not moved any more.
    CSurf* window = root.FindSurf(32);
    delete window->RemoveChild(root.FindSurf(33));
    ASSERT_EQ(Press(bar, 5, 70), 1);
    bar->OnPointerMove(0, 5, 3, 1);
    EXPECT_EQ(root.FindSurf(31)->GetRect(0).y, 0);
}

TEST_F(BarsTest, TheDesktopViewDrawsItsOwnThumbAndScrollsByIt)
{
    // Bar 12 wide, margin 2; thumb radius 4, opaque white; a red track at
    // alpha 255; 128 of 512 shown: the thumb is 32 long.
    PageWriter page;
    page.Item(0).Record(7, 61, 1, CTQRect(0, 0, 128, 128), SCROLL_STYLE_VERTICAL_BAR | SCROLL_STYLE_BARS_MASTER_ONLY,
                        255);
    page.U32(128).U32(512).U32(128).U32(512);
    page.U32(0x0C020000).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
    page.U32(0).U32(4).U32(0xFFFFFFFF).U32(0xFF0000FF);
    page.Record(20, 1, 0, CTQRect(0, 0, 128, 512), 0).Color(0x00FF00).Color(0x00FF00).U8(0);
    Build(page);
    auto* view = static_cast<CSurfScrollDeskTop*>(root.FindSurf(7));
    EXPECT_EQ(view->GetMode(), 2);
    EXPECT_EQ(view->GetBar(0).drawnMode, 1);
    Frame();
    EXPECT_PIXEL(121, 16, 0xFEFEFE) << "the thumb";
    EXPECT_PIXEL(117, 10, 0x0000FF) << "the track beside the thumb, within the margin";
    EXPECT_PIXEL(121, 60, 0x0000FF) << "the track below the thumb";
    EXPECT_PIXEL(50, 50, 0x00FF00);
    // A thumb drag of 24 moves the content 24 x 512 / 128 = 96.
    ASSERT_EQ(Press(view, 121, 10), 1);
    EXPECT_EQ(view->GetTracking(), kScrollThumbY);
    view->OnPointerMove(0, 121, 34, 1);
    EXPECT_EQ(view->GetScrollY(0), -96);
    view->OnPointerUp(0, 121, 34, 0);
    EXPECT_EQ(view->GetTracking(), kScrollIdle);
}

TEST_F(BarsTest, ADesktopThumbNoWiderThanItsMarginsDrawsNothing)
{
    PageWriter page;
    page.Item(0).Record(7, 61, 0, CTQRect(0, 0, 128, 128), SCROLL_STYLE_VERTICAL_BAR | SCROLL_STYLE_BARS_MASTER_ONLY,
                        255);
    page.U32(128).U32(512).U32(128).U32(512);
    page.U32(0x08040000).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
    page.U32(0).U32(4).U32(0xFFFFFFFF).U32(0x000000FF); // track alpha 0
    Build(page);
    Frame();
    EXPECT_PIXEL(124, 10, 0x000000);
}

TEST_F(BarsTest, ToolBarRecordsAndLooks)
{
    struct Case {
        int type;
        int extra; // bytes after the colours
        int alpha1;
    } cases[] = {{8, 0, 255}, {23, 2, 128}, {31, 0, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        root.DeleteChildren();
        PageWriter page;
        page.Item(0).Record(9, c.type, 0, CTQRect(10, 10, 40, 20), 0);
        const uint32_t colours[3][4] = {{0x0000FF, 0x000080, 0xFFFFFF, 0x000000},
                                        {0x00FF00, 0x00FF00, 0x00FF00, 0x00FF00},
                                        {0xFF0000, 0xFF0000, 0xFF0000, 0xFF0000}};
        for (const auto& set : colours) {
            for (uint32_t colour : set)
                page.Color(colour);
            if (c.type == 23)
                page.U8(uint32_t(c.alpha1)).U8(255);
        }
        if (c.type == 31)
            page.U32(0).U32(0);
        Build(page);
        auto* b = static_cast<CSurfToolBarButton*>(root.FindSurf(9));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->GetTypeCode(), 4);
        EXPECT_EQ(b->GetToolBarType(), c.type);
        EXPECT_EQ(b->GetColour(2, 0), 0xFF0000u);
        EXPECT_EQ(b->GetAlpha1(2), c.alpha1);
        Frame();
        // Interior row 1 is nearly the top colour, the last nearly the
        // bottom one; the border's top row light, its bottom row dark.
        EXPECT_PIXEL(30, 10, 0xFFFFFF);
        EXPECT_PIXEL(30, 29, 0x000000);
        // Type 23 draws its interior at alpha 128 over the black.
        EXPECT_PIXEL(30, 11, c.type == 23 ? 0x00007E : 0x0000FB, 10);
    }
}

TEST_F(BarsTest, APressFadesTheSecondSetIn)
{
    PageWriter page;
    page.Item(0).Record(9, 8, 0, CTQRect(10, 10, 40, 20), 0x40000);
    for (uint32_t set : {0x0000FFu, 0x00FF00u, 0xFF0000u})
        for (int i = 0; i < 4; ++i)
            page.Color(set);
    Build(page);
    auto* b = static_cast<CSurfToolBarButton*>(root.FindSurf(9));
    Frame();
    EXPECT_PIXEL(30, 20, 0x000000) << "style 0x40000: nothing at rest";
    Press(b, 10, 10); // a button that does not report lets the press pass on
    ASSERT_EQ(b->GetPressAmount(), 32);
    Frame();
    EXPECT_PIXEL(30, 20, 0xFF0000) << "set 2 at the full press level";
    ASSERT_NE(b->GetImage(2), nullptr);
    root.SetLayoutIndex(1);
    b->SetLayoutRect(1, CTQRect(10, 10, 60, 30), 0);
    EXPECT_EQ(b->GetImage(2)->GetWidth(), 60) << "a new size marks the buffers";
}

} // namespace
