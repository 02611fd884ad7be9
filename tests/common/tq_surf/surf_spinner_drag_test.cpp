// The picker wheel (settling, wrapping, bounds, taps, selection, live
// reports, a lock) and the drag widgets (grip, handle bar, rectangle with
// handles in pixels and reference units, snap flags). Time is the manual
// clock.
#include <vector>

#include "surf_page_writer.h"
#include "surf_report_fixture.h"
#include "tq_surf/surf_drag.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_scroll_spinner.h"

namespace {

// The message number both suites filter sent reports by; the snap test also delivers its own data
// messages under it.
constexpr uint16_t kEvent = 20185;

class SpinnerTest : public SurfReportFixture {
protected:
    void SetUp() override { RegisterSurfScrollSpinnerTypes(); }
    void TearDown() override
    {
        // Wheels go before type 46 is unregistered, so none outlives its registration.
        root.DeleteChildren();
        RegisterSurfType(46, nullptr);
    }
    // A 100 x 100 wheel of `rows` rows 20 high, index `index` centred.
    CSurfScrollSpinner* Wheel(int rows, uint32_t style, int index = 0, int rowHeight = 20)
    {
        PageWriter page;
        page.Item(0).Record(7, 46, 0, CTQRect(0, 0, 100, 100), style);
        // The words after the record are row height, starting index and a zero. They are read
        // before any row exists, since the rows are added only after the tree is built.
        page.U32(uint32_t(rowHeight)).U32(uint32_t(index)).U32(0);
        auto msg = page.Message();
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
        CSurf* s = root.FindSurf(7);
        for (int i = 0; i < rows; ++i)
            Add(s, uint32_t(100 + i), CTQRect(0, i * rowHeight, 100, rowHeight));
        return static_cast<CSurfScrollSpinner*>(s);
    }
    void Run(uint32_t ms)
    {
        // Ten milliseconds a pass, so an animation is stepped as frames would step it: Run(300)
        // makes 30 passes. A value that isn't a multiple of 10 rounds up.
        for (uint32_t t = 0; t < ms; t += 10) {
            AdvanceMs(10);
            Pass();
        }
    }
    // The coordinates are relative to the surf. The result is 1 when the press is taken and 2 when
    // it is refused, as the locked wheel shows.
    int Press(CSurf* s, int x, int y)
    {
        CClipStack clip;
        clip.Init(CTQRect(0, 0, 1024, 576));
        return s->OnPointerDown(0, x, y, 1, &clip);
    }
    // The index reports of a sub-code, in order.
    std::vector<int> Reports(uint32_t subCode)
    {
        std::vector<int> out;
        // The fixture keeps reports from the whole test, so a caller wanting only new ones has to
        // subtract an earlier count.
        for (const auto& r : Sent(kEvent)) {
            // Reports of another length are skipped before their bytes are indexed. The sub-code
            // is matched on its low byte, and the index is the little-endian word at byte 8.
            if (r.size() == 12 && r[4] == subCode)
                out.push_back(
                    int(uint32_t(r[8]) | uint32_t(r[9]) << 8 | uint32_t(r[10]) << 16 | uint32_t(r[11]) << 24));
        }
        return out;
    }
};

TEST_F(SpinnerTest, ADragAcrossTheEndWrapsAndSettlesOnce)
{
    // Centre 40: row 0 centred at y 40. 15 rows down (300 pixels, slowly)
    // brings row 5 of 10 (0 - 15 wrapped) to the centre.
    CSurfScrollSpinner* s = Wheel(10, 0);
    ASSERT_EQ(Press(s, 50, 0), 1);
    for (int i = 1; i <= 30; ++i) {
        AdvanceMs(10);
        s->OnPointerMove(0, 50, 10 * i, 1);
    }
    // The moves ran at 10 pixels per 10 ms. Holding still for 300 ms before the release lets that
    // speed lapse; a fling would carry the wheel past row 5.
    AdvanceMs(300);
    s->OnPointerUp(0, 50, 300, 0);
    Run(400);
    EXPECT_EQ(s->GetIndex(), 5);
    EXPECT_EQ(Reports(kSpinnerSettled), std::vector<int>({5}));
}

TEST_F(SpinnerTest, ABoundedWheelStopsAtItsEnds)
{
    CSurfScrollSpinner* s = Wheel(10, SPINNER_STYLE_BOUNDED);
    Press(s, 50, 50);
    // 250 pixels down would put the scroll at 290, but row 0 may not pass the centre, so it stays
    // at 40. The second move would reach -410 and stops at -140, which is row 9 at 40 - 9 * 20.
    s->OnPointerMove(0, 50, 300, 1);
    EXPECT_EQ(s->GetScrollY(0), 40) << "the first row centred";
    s->OnPointerMove(0, 50, -400, 1);
    EXPECT_EQ(s->GetScrollY(0), 40 + 20 - 200) << "the last row centred";
}

TEST_F(SpinnerTest, TapsSelectTheTappedRow)
{
    struct Case {
        int y, index, reports;
    } cases[] = {
        {50, 3, 0}, // the centre row: nothing
        {65, 4, 1}, // just below: the next
        {25, 2, 1}, // just above
        {5, 1, 1},  // two above
    };
    // The centre row covers y 40 to 59, and the row offset is (y - 40) / 20 rounded down: y 65
    // gives 1, y 25 gives -1 and y 5 gives -2. Rounding toward zero would make the last two 0 and
    // -1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.y);
        // Each wheel reuses id 7, so the previous one must be gone before FindSurf looks it up.
        root.DeleteChildren();
        const size_t before = Reports(kSpinnerSettled).size();
        CSurfScrollSpinner* s = Wheel(10, 0, 3);
        Press(s, 50, c.y);
        s->OnPointerUp(0, 50, c.y, 0);
        Run(300);
        EXPECT_EQ(s->GetIndex(), c.index);
        EXPECT_EQ(Reports(kSpinnerSettled).size() - before, size_t(c.reports));
        EXPECT_EQ(s->GetScrollY(0), 40 - 20 * c.index);
    }
}

TEST_F(SpinnerTest, TheControllerSelectsARow)
{
    CSurfScrollSpinner* s = Wheel(10, 0, 2);
    s->SetProperty(0x1000000, 2, 0);
    EXPECT_TRUE(Reports(kSpinnerSettled).empty()) << "the same index, nothing moving";
    s->SetProperty(0x1000000, 12, 0);
    EXPECT_TRUE(Reports(kSpinnerSettled).empty()) << "12 of 10 rows is row 2";
    // The report is expected at once, before any pass has run; the turning itself follows in Run.
    s->SetProperty(0x1000000, 7, 0);
    EXPECT_EQ(Reports(kSpinnerSettled), std::vector<int>({7}));
    // Rows 2 and 7 are half a turn apart, so scrolls of -100 and 100 are equally far from 0. The
    // value expected below pins which way the tie goes.
    Run(300);
    // Row 7 the short way round: from 0 (row 2) to 40 - 140 + 200 = 100.
    EXPECT_EQ(s->GetScrollY(0), 100);
}

TEST_F(SpinnerTest, AFlingReportsEachRowPassingThenTheSettledOne)
{
    CSurfScrollSpinner* s = Wheel(20, SPINNER_STYLE_LIVE);
    Press(s, 50, 90);
    for (int i = 1; i <= 4; ++i) {
        AdvanceMs(10);
        s->OnPointerMove(0, 50, 90 - 3 * i, 1);
    }
    // With the 12 pixels dragged the total is 87, about 4.35 rows. That is far from the end of 20
    // rows, so the live indices can be compared without wrapping.
    s->OnPointerUp(0, 50, 78, 0); // 300 px/s: 75 pixels more
    Run(1000);
    const std::vector<int> live = Reports(kSpinnerLive);
    ASSERT_FALSE(live.empty());
    for (size_t i = 1; i < live.size(); ++i)
        EXPECT_EQ(live[i], live[i - 1] + 1) << "one report per row";
    EXPECT_EQ(Reports(kSpinnerSettled), std::vector<int>({s->GetIndex()}));
    EXPECT_EQ(live.back(), s->GetIndex());
    EXPECT_EQ(s->GetScrollY(0), 40 - 20 * s->GetIndex());
}

TEST_F(SpinnerTest, LockedOrEmptyWheelsTakeNoTaps)
{
    CSurfScrollSpinner* locked = Wheel(10, SPINNER_STYLE_LOCKED);
    EXPECT_EQ(Press(locked, 50, 50), 2);
    // Clears the lock, so the same press that gave 2 now gives 1.
    locked->SetProperty(0x20000, 0, 0);
    EXPECT_EQ(Press(locked, 50, 50), 1);
    root.DeleteChildren();
    // A row height of 0: no rows to turn, and a tap divides by nothing.
    CSurfScrollSpinner* flat = Wheel(10, 0, 0, 0);
    Press(flat, 50, 80);
    EXPECT_EQ(flat->OnPointerUp(0, 50, 80, 0), 1);
    flat->SetProperty(0x1000000, 3, 0);
    // Covers the whole test: neither the locked wheel, the tap on the flat one nor the selection
    // may report.
    EXPECT_TRUE(Sent(kEvent).empty());
}

// ---- Drag widgets ------------------------------------------------------------------

class DragTest : public SurfReportFixture {
protected:
    void SetUp() override { RegisterSurfDragTypes(); }
    void TearDown() override
    {
        root.DeleteChildren();
        // The three type codes that Build is called with in this suite.
        for (int code : {62, 64, 70})
            RegisterSurfType(code, nullptr);
    }
    CSurf* Build(uint32_t parentId, uint32_t id, int type, const CTQRect& r, const std::vector<uint32_t>& words,
                 const std::vector<int>& rect16 = {})
    {
        PageWriter page;
        page.Item(parentId).Record(id, type, 0, r, 0);
        // The 32-bit words come first and the 16-bit rectangle after them; only the type 64
        // rectangle passes one.
        for (uint32_t w : words)
            page.U32(w);
        for (int v : rect16)
            page.U16(uint32_t(v));
        auto msg = page.Message(20114);
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
        return root.FindSurf(id);
    }
    int Press(CSurf* s, int x, int y)
    {
        CClipStack clip;
        clip.Init(CTQRect(0, 0, 1024, 576));
        return s->OnPointerDown(0, x, y, 1, &clip);
    }
};

TEST_F(DragTest, AGripMovesItsAncestor)
{
    CSurf* panel = Add(&root, 10, CTQRect(100, 100, 200, 150));
    Add(panel, 11, CTQRect(0, 0, 200, 150));
    // The word 10 names the surf to move, here the grandparent, so the parent 11 is passed over.
    // The pointer goes from 5, 5 to 25, 15 and the panel shifts by 20, 10.
    CSurf* grip = Build(11, 12, 70, CTQRect(0, 0, 200, 20), {10});
    ASSERT_EQ(Press(grip, 5, 5), 1);
    grip->OnPointerMove(0, 25, 15, 1);
    EXPECT_RECT(panel->GetRect(0), 120, 110, 200, 150);
    EXPECT_EQ(grip->OnPointerUp(0, 25, 15, 0), 1);
    CSurf* lost = Build(11, 13, 70, CTQRect(0, 30, 200, 20), {99});
    EXPECT_EQ(Press(lost, 5, 5), 2) << "no ancestor has that id";
}

TEST_F(DragTest, AHandleBarStopsAtItsParentsEnd)
{
    Add(&root, 10, CTQRect(0, 0, 300, 50));
    CSurf* bar = Build(10, 12, 62, CTQRect(100, 0, 20, 50), {1, 0, 0xFF0000FF, 0xFFFFFFFF});
    ASSERT_EQ(Press(bar, 10, 10), 1);
    bar->OnPointerMove(0, 60, 10, 1); // 50 right
    EXPECT_EQ(bar->GetRect(0).x, 150);
    // Pointer positions are relative to the bar, which has already moved to 150. The bar would go
    // to 640 but stops at 280, the parent's 300 less its own 20.
    bar->OnPointerMove(0, 500, 10, 1); // far beyond
    EXPECT_EQ(bar->GetRect(0).x, 280);
    EXPECT_EQ(bar->OnPointerUp(0, 0, 0, 0), 1);
    // Two moves and a release make one report. It carries the held position, not the 0, 0 of the
    // release.
    ASSERT_EQ(Sent(kEvent).size(), 1u);
    EXPECT_EQ(Sent(kEvent)[0], Fields({12, 20, 0, 280, 0}));
}

TEST_F(DragTest, RectangleHandles)
{
    struct Case {
        const char* what;
        int refW;
        int handle; // pressed at the handle's middle
        int dx;
        // In the first case 95 pixels would leave a width of 5, so the left edge stops at 91 and
        // the right edge stays at 100. In units, 200 pixels are 400, and the 8 pixel minimum
        // becomes 16, plus one.
        CTQRect expected; // in the rectangle's units
    } cases[] = {
        {"left edge 95 right: minimum 8, plus one", 0, 1, 95, CTQRect(91, 100, 9, 100)},
        {"right edge 600 right: held at the parent", 0, 7, 600, CTQRect(0, 100, 500, 100)},
        {"centre 10 right in units of 1000 over 500", 1000, 4, 10, CTQRect(20, 100, 100, 100)},
        {"left edge in units: minimum 16 units", 1000, 1, 200, CTQRect(83, 100, 17, 100)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        root.DeleteChildren();
        Add(&root, 10, CTQRect(0, 0, 500, 400));
        // The reference height equals the parent's 400 pixels, so only x is scaled.
        const int refH = c.refW != 0 ? 400 : 0;
        // Units of 1000 over 500 pixels: the 100 units are 50 pixels.
        const CTQRect pixels(0, 100, c.refW != 0 ? 50 : 100, 100);
        CSurf* s = Build(10, 12, 64, pixels, {10, 0, 0xFF00FF00, 0xFFFFFFFF, uint32_t(c.refW), uint32_t(refH)},
                         {0, 100, 100, 100});
        auto* rect = static_cast<CSurfDragRect*>(s);
        const CTQRect own = s->GetRect(0);
        // Handles are 10 square and lie on a frame 5 wider on each side, so the middle of an edge
        // handle falls on the edge itself.
        const CTQRect grown(-5, -5, own.dx + 10, own.dy + 10);
        const CTQRect h = CSurfDragRect::HandleRect(grown, 10, c.handle);
        ASSERT_EQ(Press(s, h.x + 5, h.y + 5), 1);
        EXPECT_EQ(rect->GetActiveHandle(), c.handle);
        // The target is fixed in the parent's coordinates from the rectangle before the press,
        // then made relative to where the surf is now, in case the press changed its position.
        const int parentX = h.x + 5 + own.x + c.dx;
        EXPECT_EQ(s->OnPointerMove(0, parentX - s->GetRect(0).x, h.y + 5, 1), 2) << "moves stay available";
        EXPECT_RECT(CTQRect(rect->GetCurrentRect()), c.expected.x, c.expected.y, c.expected.dx, c.expected.dy);
        EXPECT_EQ(s->OnPointerUp(0, 0, 0, 0), 1);
        EXPECT_EQ(Sent(kEvent).back(), Fields({12, 20, 0, c.expected.x, c.expected.y, c.expected.dx, c.expected.dy}));
    }
}

TEST_F(DragTest, HandleModeAndSnapGuides)
{
    Add(&root, 10, CTQRect(0, 0, 500, 400));
    CSurf* s = Build(10, 12, 64, CTQRect(50, 50, 100, 100), {10, 0, 0, 0, 0, 0}, {50, 50, 100, 100});
    auto* rect = static_cast<CSurfDragRect*>(s);
    // Snap x values 40 and 149 (the right edge x + w - 1), y 50; more than
    // 64 values are dropped, not written past the list.
    PageWriter data;
    data.U32(30).U32(70);
    // The filler 1000 matches no edge. All 70 values have to be read past even though 64 are kept,
    // or the y list after them would be misread.
    for (int i = 0; i < 70; ++i)
        data.U32(i == 0 ? 40u : (i == 1 ? 149u : 1000u));
    data.U32(1).U32(50);
    auto msg = data.Message(kEvent);
    s->OnDataMessage(msg.get());
    EXPECT_EQ(rect->GetSnapCountX(), 64);
    // 2 is the right edge on 149, from 50 + 100 - 1, and 4 is the top edge on 50. The flags are
    // set by the data alone, with no drag.
    EXPECT_EQ(rect->GetSnapFlags(), 2u | 4u);
    // Mode 1: only the centre reacts.
    PageWriter mode;
    mode.U32(29).U16(50).U16(50).U16(100).U16(100).U32(1);
    auto modeMsg = mode.Message(kEvent);
    s->OnDataMessage(modeMsg.get());
    EXPECT_EQ(Press(s, 0, 0), 2) << "the top-left corner";
    ASSERT_EQ(Press(s, 50, 50), 1);
    // Ten pixels left puts the left edge on 40 and the right edge on 139, so flag 1 replaces flag
    // 2 while the top edge keeps flag 4.
    s->OnPointerMove(0, 40, 50, 1);
    EXPECT_EQ(rect->GetCurrentRect().x, 40);
    EXPECT_EQ(rect->GetSnapFlags(), 1u | 4u) << "the left edge on 40";
}

} // namespace
