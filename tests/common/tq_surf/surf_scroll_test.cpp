// The scroll view: its record, drags with the press delay and the hold
// time, momentum, paging, the wheel, the report handshake, bars that are no
// longer needed, page and ensure-visible commands, followers and the
// culling of rows outside the view. Time is the manual clock.
#include "tq_surf/surf_scroll.h"

#include <vector>

#include "surf_page_writer.h"
#include "surf_report_fixture.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_rect.h"

namespace {

// A row that reacts to taps (pointer shape 1) and records what it got.
class CTapRow : public CSurf {
public:
    CTapRow(CSurf* parent, uint32_t id, const CTQRect& r) : CSurf(parent, id, r, r, 0) {}
    bool Inside(int l, int x, int y) const { return x >= 0 && y >= 0 && x < m_rect[l].dx && y < m_rect[l].dy; }
    int GetCursorKind(int layout, int x, int y, CClipStack* clip) override { return Inside(layout, x, y) ? 1 : 0; }
    int OnPointerDown(int layout, int x, int y, uint32_t buttons, CClipStack* clip) override
    {
        if (!Inside(layout, x, y))
            return 2;
        downs.push_back({x, y});
        pressed = true;
        return 1;
    }
    int OnPointerMove(int layout, int x, int y, uint32_t buttons) override
    {
        if (!pressed)
            return 2;
        ++moves;
        return 1;
    }
    int OnPointerUp(int layout, int x, int y, uint32_t buttons) override
    {
        if (!pressed)
            return 2;
        pressed = false;
        ++ups;
        return 1;
    }
    int OnPointerCancel(int layout, int x, int y) override
    {
        if (pressed)
            ++cancels;
        pressed = false;
        return 2;
    }
    std::vector<std::pair<int, int>> downs;
    bool pressed = false;
    int moves = 0;
    int ups = 0;
    int cancels = 0;
};

// A row that counts how often it is drawn (no GL: it draws nothing).
class CCountedRow : public CSurf {
public:
    CCountedRow(CSurf* parent, uint32_t id, const CTQRect& r) : CSurf(parent, id, r, r, 0) {}
    int Draw(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override
    {
        ++draws;
        return 1;
    }
    int draws = 0;
};

// What the type part of a scroll record carries.
struct ScrollRecord {
    int type = 5;
    CTQRect rect{0, 0, 400, 300};
    uint32_t style = 0;
    int contentW = 400;
    int contentH = 1000;
    uint32_t bars[2][4] = {}; // vertical, horizontal: words A-D
    bool initial = false;
    int initialPos[4] = {};
    std::vector<uint8_t> extra; // the type-specific tail
};

class ScrollTest : public SurfReportFixture {
protected:
    void SetUp() override
    {
        RegisterSurfScrollTypes();
        RegisterSurfRectTypes();
    }
    void TearDown() override
    {
        root.DeleteChildren();
        root.ProcessGarbage();
        for (int code : {5, 30, 37, 54})
            RegisterSurfType(code, nullptr);
    }

    static PageWriter Write(const ScrollRecord& s, uint32_t id = 7)
    {
        PageWriter page;
        page.Item(0);
        const uint32_t flags = s.initial ? 0x2u : 0u;
        page.U32(id).U32(uint32_t(s.type) | (255u << 20) | (flags << 28));
        page.Rect16(s.rect).Rect16(s.rect).U32(s.style);
        page.U32(uint32_t(s.contentW)).U32(uint32_t(s.contentH)).U32(uint32_t(s.contentW)).U32(uint32_t(s.contentH));
        for (const auto& bar : s.bars)
            for (uint32_t w : bar)
                page.U32(w);
        if (s.initial)
            for (int v : s.initialPos)
                page.U32(uint32_t(v));
        for (uint8_t b : s.extra)
            page.U8(b);
        return page;
    }
    CSurfScroll* Build(const ScrollRecord& s, uint32_t id = 7)
    {
        auto msg = Write(s, id).Message();
        EXPECT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
        return static_cast<CSurfScroll*>(root.FindSurf(id));
    }
    // Every pass over the next `ms`, 10 ms apart.
    void Run(uint32_t ms)
    {
        for (uint32_t t = 0; t < ms; t += 10) {
            AdvanceMs(10);
            Pass();
        }
    }
    int Press(CSurf* s, int x, int y)
    {
        CClipStack clip;
        clip.Init(CTQRect(0, 0, 1024, 576));
        return s->OnPointerDown(0, x, y, 1, &clip);
    }
    // Moves from (x, y) by (dx, dy) per step, `ms` apart.
    void Drag(CSurf* s, int x, int y, int dx, int dy, int steps, uint32_t ms)
    {
        for (int i = 1; i <= steps; ++i) {
            AdvanceMs(ms);
            s->OnPointerMove(0, x + dx * i, y + dy * i, 1);
        }
    }
    std::vector<uint8_t> Position(int x, int y) { return Fields({0, 7, 0, x, y}); }
    // The last position report, or nothing.
    std::vector<uint8_t> LastPosition()
    {
        const auto sent = Sent(SURF_MSG_SCROLL_POSITION);
        return sent.empty() ? std::vector<uint8_t>() : sent.back();
    }
};

TEST_F(ScrollTest, RecordOfEachType)
{
    ScrollRecord base;
    base.style = SCROLL_STYLE_VERTICAL_BAR;
    base.bars[0][0] = 0x0C030201; // thickness 12, margin 3, insets 2 and 1
    base.bars[0][2] = 0x0405;
    base.bars[0][3] = 0x10020;
    base.initial = true;
    base.initialPos[0] = -5;
    base.initialPos[1] = -50;
    base.initialPos[2] = -6;
    base.initialPos[3] = -60;
    {
        CSurfScroll* s = Build(base);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->GetContentHeight(1), 1000);
        const CScrollBarInfo& v = s->GetBar(0);
        EXPECT_EQ(v.thickness, 12);
        EXPECT_EQ(v.margin, 3);
        EXPECT_EQ(v.startInset, 2);
        EXPECT_EQ(v.endInset, 1);
        EXPECT_EQ(v.capStart, 4);
        EXPECT_EQ(v.capEnd, 5);
        EXPECT_EQ(v.reportStep, 0x20) << "the report step is the low 16 bits";
        EXPECT_EQ(v.enabled, 1);
        EXPECT_EQ(s->GetBar(1).enabled, 0);
        EXPECT_EQ(s->GetScrollY(0), -50);
        EXPECT_EQ(s->GetCommittedY(1), -60);
        // The strip: 12 wide at x = 400 - 3 - 12, from y 2 to 300 - 1.
        EXPECT_RECT(v.barRect, 385, 2, 12, 297);
        // 300 of 1000 shown on a track of 297.
        EXPECT_EQ(v.thumbLength, 89);
        EXPECT_EQ(s->GetPressDelay(), 100);
    }
    ScrollRecord clipped;
    clipped.type = 37;
    clipped.extra = {4, 0, 9, 0};
    ASSERT_NE(Build(clipped, 8), nullptr);

    ScrollRecord held;
    held.type = 54;
    held.extra = {8, 0, 0, 0, 0, 0, 0, 0, 44, 1, 0, 0};
    CSurfScroll* h = Build(held, 9);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->GetStencilRadius(), 8);
    EXPECT_EQ(h->GetPressDelay(), 0);
    EXPECT_EQ(h->GetHoldTime(), 300);

    ScrollRecord carousel;
    carousel.type = 30;
    for (int l = 0; l < 2; ++l) {
        // half-width 40, falloff 100, shift 30, alpha 128, rotation 45,
        // scale 600, fades 0 and 0 with alphas 1 2 3 4
        for (uint8_t b : {40, 0, 100, 0, 30, 0, 128, 45, 0x58, 0x02, 0, 0, 0, 0, 1, 2, 3, 4})
            carousel.extra.push_back(b);
    }
    for (uint8_t b : {3, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 99})
        carousel.extra.push_back(b);
    CSurfScroll* c = Build(carousel, 10);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetCarousel(1).halfWidth, 40);
    EXPECT_EQ(c->GetCarousel(1).falloff, 100);
    EXPECT_EQ(c->GetCarousel(1).shift, 30);
    EXPECT_EQ(c->GetCarousel(1).alphaEnd, 128);
    EXPECT_EQ(c->GetCarousel(1).rotation, 45);
    EXPECT_EQ(c->GetCarousel(1).scaleEnd, 600);
    EXPECT_EQ(c->GetEdgeFade(0).alpha[3], 4);
    EXPECT_EQ(c->GetMode(), 3);
    EXPECT_EQ(c->GetFollowerId(0), 11u);
    EXPECT_EQ(c->GetDim(), 99);
    EXPECT_EQ(c->GetStyle() & SURF_STYLE_RENDER_TO_TEXTURE, 0u) << "no fades: no texture of its own";
}

TEST_F(ScrollTest, EveryCutOfARecordIsHandled)
{
    ScrollRecord s;
    s.type = 30;
    s.initial = true;
    s.extra.assign(2 * 18 + 18, 1);
    const PageWriter page = Write(s);
    for (size_t n = 0; n < page.Size(); ++n) {
        auto msg = page.Message(20113, n);
        AddSurfTrees(&root, msg.get(), 0);
        root.DeleteChildren();
    }
}

TEST_F(ScrollTest, ADragReportsWhereItWasLeft)
{
    // 400 x 300 over 1000: dragged up by 100, held still, released.
    CSurfScroll* s = Build(ScrollRecord());
    ASSERT_EQ(Press(s, 200, 250), 1);
    EXPECT_EQ(s->GetTracking(), kScrollDragging);
    Drag(s, 200, 250, 0, -10, 10, 10);
    EXPECT_EQ(s->GetTracking(), kScrollDragged);
    EXPECT_EQ(s->GetScrollY(0), -100);
    AdvanceMs(200);
    EXPECT_EQ(s->OnPointerUp(0, 200, 150, 0), 1);
    Run(300);
    ASSERT_EQ(Sent(SURF_MSG_SCROLL_POSITION).size(), 1u);
    EXPECT_EQ(Sent(SURF_MSG_SCROLL_POSITION)[0], Position(0, -100));
}

TEST_F(ScrollTest, ADragStopsAtTheEndsOfTheContent)
{
    CSurfScroll* s = Build(ScrollRecord());
    Press(s, 200, 20);
    Drag(s, 200, 20, 0, -100, 9, 10);
    EXPECT_EQ(s->GetScrollY(0), -700);
    Drag(s, 200, -880, 0, 100, 20, 10);
    EXPECT_EQ(s->GetScrollY(0), 0);
    EXPECT_EQ(s->GetScrollX(0), 0) << "content as wide as the view";
}

TEST_F(ScrollTest, AFlingDeceleratesAndReportsWhereItStops)
{
    struct Case {
        int dyPerStep;    // every 10 ms: dy x 100 pixels per second
        int expectedStop; // hand-worked: v^2 / (2 x 600) beyond the release
    } cases[] = {
        {-6, -360},  // released at -60, 600 px/s: 1 s, 600 - 300 = 300 further
        {-12, -700}, // released at -120, 1200 px/s: 1200 further, held at the end
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dyPerStep);
        root.DeleteChildren();
        CSurfScroll* s = Build(ScrollRecord());
        const size_t before = Sent(SURF_MSG_SCROLL_POSITION).size();
        Press(s, 200, 250);
        Drag(s, 200, 250, 0, c.dyPerStep, 10, 10);
        const int start = s->GetScrollY(0);
        s->OnPointerUp(0, 200, 250 + 10 * c.dyPerStep, 0);
        Run(100);
        EXPECT_LT(s->GetScrollY(0), start) << "it goes on after the release";
        Run(3000);
        const auto sent = Sent(SURF_MSG_SCROLL_POSITION);
        ASSERT_EQ(sent.size(), before + 1);
        // The animation rounds half a pixel toward zero.
        EXPECT_NEAR(s->GetScrollY(0), c.expectedStop, 1);
        EXPECT_EQ(sent.back(), Position(0, s->GetScrollY(0)));
    }
}

TEST_F(ScrollTest, AFastFlingIsLimitedTo7500)
{
    CSurfScroll* s = Build(ScrollRecord());
    Press(s, 200, 280);
    Drag(s, 200, 280, 0, -76, 2, 10); // 7600 px/s
    s->OnPointerUp(0, 200, 128, 0);
    CSurfAnimation* a = s->FindAnimation(kAnimScrollY0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->GetDuration(), 12500u) << "7500 / 600 seconds";
}

TEST_F(ScrollTest, PagingSnapsByTheReleaseSpeed)
{
    // Pages of 300 over 1200: offsets 0, 300, 600, 900. One move of 5
    // pixels over `ms` gives the release speed.
    struct Case {
        int start, dy, ms, expected;
    } cases[] = {
        {-300, -5, 102, -300}, // 49 px/s: the nearest page
        {-300, -5, 100, -600}, // 50: the next page
        {-300, 5, 100, 0},     // the previous one
        {-900, -5, 100, -900}, // never beyond the last
        {0, 5, 100, 0},        // nor before the first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << " " << c.dy << " " << c.ms);
        root.DeleteChildren();
        ScrollRecord r;
        r.style = SCROLL_STYLE_PAGING;
        r.contentH = 1200;
        CSurfScroll* s = Build(r);
        s->SetProperty(0x3000000, c.start, 0);
        Press(s, 200, 150);
        AdvanceMs(uint32_t(c.ms));
        s->OnPointerMove(0, 200, 150 + c.dy, 1);
        s->OnPointerUp(0, 200, 150 + c.dy, 0);
        Run(400);
        EXPECT_EQ(s->GetScrollY(0), c.expected);
    }
}

TEST_F(ScrollTest, APressOnATappableRowWaitsForTheDelay)
{
    struct Case {
        const char* what;
        int moveDy; // within the delay; 0 none
        bool releaseEarly;
        int downs, ups, scrollY;
    } cases[] = {
        {"held: delivered after 100 ms", 0, false, 1, 0, 0},
        {"moved 11 along the scroll axis: dropped", -11, false, 0, 0, -11},
        {"moved 10: still waiting", -10, false, 1, 0, 0},
        {"released early: replayed at once", 0, true, 1, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        root.DeleteChildren();
        CSurfScroll* s = Build(ScrollRecord());
        auto* row = new CTapRow(s, 20, CTQRect(0, 100, 400, 50));
        s->AppendChild(row);
        ASSERT_EQ(Press(s, 30, 120), 1);
        EXPECT_EQ(s->GetTracking(), kScrollPressed);
        AdvanceMs(50);
        Pass();
        EXPECT_TRUE(row->downs.empty());
        if (c.moveDy != 0)
            s->OnPointerMove(0, 30, 120 + c.moveDy, 1);
        if (c.releaseEarly)
            s->OnPointerUp(0, 30, 120, 0);
        Run(100);
        EXPECT_EQ(int(row->downs.size()), c.downs);
        EXPECT_EQ(row->ups, c.ups);
        EXPECT_EQ(s->GetScrollY(0), c.scrollY);
        if (!row->downs.empty()) {
            EXPECT_EQ(row->downs[0], std::make_pair(30, 20)) << "the row's own point";
        }
    }
}

TEST_F(ScrollTest, TheHoldTimeLetsADragTakeThePressBack)
{
    // Type 54 with no delay and a hold of 300 ms.
    for (uint32_t wait : {200u, 400u}) {
        SCOPED_TRACE(wait);
        root.DeleteChildren();
        ScrollRecord r;
        r.type = 54;
        r.extra = {0, 0, 0, 0, 0, 0, 0, 0, 44, 1, 0, 0};
        CSurfScroll* s = Build(r);
        auto* row = new CTapRow(s, 20, CTQRect(0, 100, 400, 50));
        s->AppendChild(row);
        Press(s, 30, 120);
        ASSERT_EQ(row->downs.size(), 1u) << "no delay: at once";
        EXPECT_EQ(s->GetTracking(), kScrollHolding);
        AdvanceMs(wait);
        s->OnPointerMove(0, 30, 100, 1);
        s->OnPointerMove(0, 30, 90, 1);
        if (wait < 300) {
            EXPECT_EQ(row->cancels, 1);
            EXPECT_EQ(s->GetScrollY(0), -30);
        } else {
            EXPECT_EQ(row->cancels, 0);
            EXPECT_EQ(row->moves, 2) << "the moves go to the row";
            EXPECT_EQ(s->GetScrollY(0), 0);
        }
    }
}

TEST_F(ScrollTest, TheWheelScrollsOnlyContentTallerThanTheView)
{
    ScrollRecord r;
    r.bars[0][3] = 50; // vertical report step
    CSurfScroll* s = Build(r);
    EXPECT_EQ(s->OnMouseWheel(0, 100, 100, 0xFF88), 1); // -120
    EXPECT_EQ(s->GetScrollY(0), -120);
    EXPECT_EQ(LastPosition(), Position(0, -120));
    EXPECT_EQ(s->OnMouseWheel(0, 100, 100, 0xFF88), 1);
    EXPECT_EQ(s->GetScrollY(0), -240);
    EXPECT_EQ(Sent(SURF_MSG_SCROLL_POSITION).size(), 1u) << "disarmed until the controller asks";
    s->OnMouseWheel(0, 100, 100, 120 * 5);
    EXPECT_EQ(s->GetScrollY(0), 0) << "held at the top";
    EXPECT_EQ(s->OnMouseWheel(0, 500, 100, 120), 0) << "outside the view";

    ScrollRecord fits;
    fits.contentH = 300;
    CSurfScroll* f = Build(fits, 8);
    EXPECT_EQ(f->OnMouseWheel(0, 100, 100, 0xFF88), 0);
    EXPECT_EQ(f->GetScrollY(0), 0);
}

TEST_F(ScrollTest, TheReportHandshake)
{
    ScrollRecord r;
    r.bars[0][3] = 20;
    CSurfScroll* s = Build(r);
    s->OnMouseWheel(0, 10, 10, 0xFFC4); // -60: reported, disarmed
    ASSERT_EQ(Sent(SURF_MSG_SCROLL_POSITION).size(), 1u);
    s->SetProperty(0x100000, 0, 0); // no movement since: arms
    EXPECT_EQ(Sent(SURF_MSG_SCROLL_POSITION).size(), 1u);
    s->OnMouseWheel(0, 10, 10, 0xFFEC); // -20: not beyond the step
    EXPECT_EQ(Sent(SURF_MSG_SCROLL_POSITION).size(), 1u);
    s->OnMouseWheel(0, 10, 10, 0xFFFF); // -81 in all: one report
    s->OnMouseWheel(0, 10, 10, 0xFF00);
    ASSERT_EQ(Sent(SURF_MSG_SCROLL_POSITION).size(), 2u);
    EXPECT_EQ(Sent(SURF_MSG_SCROLL_POSITION)[1], Position(0, -81));
    s->SetProperty(0x100000, 0, 0); // moved beyond the step since: at once
    ASSERT_EQ(Sent(SURF_MSG_SCROLL_POSITION).size(), 3u);
    EXPECT_EQ(Sent(SURF_MSG_SCROLL_POSITION)[2], Position(0, -337));
}

TEST_F(ScrollTest, ContentThatNoLongerOverflowsReturnsToZero)
{
    ScrollRecord r;
    r.style = SCROLL_STYLE_VERTICAL_BAR;
    r.bars[0][0] = 0x0A000000;
    CSurfScroll* s = Build(r);
    s->SetProperty(0x3000000, -200, 0);
    s->SetProperty(0x100000, 0, 0);
    EXPECT_EQ(LastPosition(), Position(0, -200));
    s->AnimateCustom(0xA000000, 400, 250, 0);
    EXPECT_EQ(s->GetBar(0).thumbLength, 0);
    Run(100);
    EXPECT_LT(s->GetScrollY(0), 0) << "over 250 ms";
    Run(300);
    EXPECT_EQ(s->GetScrollY(0), 0);
    s->SetProperty(0x100000, 0, 0);
    EXPECT_EQ(LastPosition(), Position(0, 0));
}

TEST_F(ScrollTest, PageCommands)
{
    struct Case {
        int where, startX, startY, x, y;
        uint32_t ms;
    } cases[] = {
        {1, 0, 0, 0, -300, 500}, {1, 0, -600, 0, -700, 500}, {0, 0, -100, 0, 0, 500},  {3, 0, 0, -400, 0, 250},
        {2, -400, 0, 0, 0, 250}, {4, 0, 0, 0, 0, 0},         {3, -800, 0, -800, 0, 0}, // at the end already: no animation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        root.DeleteChildren();
        ScrollRecord r;
        r.contentW = 1200;
        CSurfScroll* s = Build(r);
        s->SetProperty(0x2000000, c.startX, 0);
        s->SetProperty(0x3000000, c.startY, 0);
        s->ScrollTo(0, c.where);
        CSurfAnimation* a = s->FindAnimation(c.where < 2 ? kAnimScrollY0 : kAnimScrollX0);
        EXPECT_EQ(a != nullptr ? a->GetDuration() : 0u, c.ms);
        Run(600);
        EXPECT_EQ(s->GetScrollX(0), c.x);
        EXPECT_EQ(s->GetScrollY(0), c.y);
    }
}

TEST_F(ScrollTest, EnsureVisible)
{
    CSurfScroll* s = Build(ScrollRecord());
    CSurf* holder = Add(s, 30, CTQRect(0, 400, 400, 200));
    CSurf* row = Add(holder, 31, CTQRect(0, 100, 400, 50));
    EXPECT_EQ(s->EnsureVisible(row), 250);
    Run(300);
    EXPECT_EQ(s->GetScrollY(0), 300 - 549) << "its last row at the view's bottom";
    EXPECT_EQ(s->EnsureVisible(row), 0) << "visible already";

    CSurf* stranger = Add(&root, 40, CTQRect(0, 0, 10, 10));
    ReportCounter reports;
    EXPECT_EQ(s->EnsureVisible(stranger), 0);
    EXPECT_EQ(reports.Count(), 1u);

    s->SetProperty(0xF000000, 2, 0);
    s->SetProperty(0x3000000, 0, 0);
    EXPECT_EQ(s->EnsureVisible(row), 0) << "mode 2 does not follow the cursor";
}

TEST_F(ScrollTest, FollowersShareTheHorizontalRange)
{
    ScrollRecord src;
    src.contentW = 1200; // range 800
    CSurfScroll* s = Build(src);
    ScrollRecord dst;
    dst.contentW = 600; // range 200
    CSurfScroll* f = Build(dst, 8);
    ScrollRecord flat;
    CSurfScroll* g = Build(flat, 9);
    s->AnimateCustom(0x10000000, 0, 8, 0);
    s->AnimateCustom(0x10000000, 1, 9, 0);
    s->AnimateCustom(0x10000000, 4, 8, 0); // ignored
    s->SetProperty(0x2000000, -400, 0);
    EXPECT_EQ(f->GetScrollX(0), -100);
    EXPECT_EQ(g->GetScrollX(0), 0);
    // A follower whose source has no range keeps its place.
    f->SetScrollPosition(0, -50, 0, 400, 300, 400, 300);
    EXPECT_EQ(f->GetScrollX(0), -100);
    // A follower that goes is no longer moved (found again by id).
    root.RemoveChild(f);
    delete f;
    s->SetProperty(0x2000000, -800, 0);
    EXPECT_EQ(s->GetScrollX(0), -800);
}

TEST_F(ScrollTest, OnlyVisibleRowsAreDrawn)
{
    // 2000 rows of 20 in a 300-pixel view with no clip style: no GL is
    // needed for the view itself.
    ScrollRecord r;
    r.contentH = 40000;
    CSurfScroll* s = Build(r);
    std::vector<CCountedRow*> rows;
    for (int i = 0; i < 2000; ++i) {
        auto* row = new CCountedRow(s, uint32_t(100 + i), CTQRect(0, 20 * i, 400, 20));
        s->AppendChild(row);
        rows.push_back(row);
    }
    s->SetProperty(0x3000000, -10010, 0);
    CClipStack clip;
    clip.Init(CTQRect(0, 0, 1024, 576));
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    CSurfDrawState ds;
    EXPECT_EQ(s->Draw(255, &clip, identity, &ds), 1);
    int drawn = 0;
    for (CCountedRow* row : rows)
        drawn += row->draws;
    // Rows 500 (its last pixels at the top) through 515 (its first pixels
    // at the bottom).
    EXPECT_EQ(drawn, 16);
    EXPECT_EQ(rows[499]->draws, 0);
    EXPECT_EQ(rows[500]->draws, 1);
    EXPECT_EQ(rows[515]->draws, 1);
    EXPECT_EQ(rows[516]->draws, 0);
}

TEST_F(ScrollTest, ChildrenLeftOutAreThoseTheDrawLeavesOut)
{
    // A clipped view (400 x 300, 4 pixels above and 9 below drawn too)
    // scrolled down by 100, over rows at and around each edge of what it
    // draws into, and a sticky one scrolled out: only rows the draw
    // leaves out are judged left out, and every one of them.
    ScrollRecord r;
    r.type = 37;
    r.extra = {4, 0, 9, 0};
    CSurfScroll* s = Build(r);
    struct Row {
        CTQRect rect;
        uint32_t style;
        bool leftOut;
    };
    const Row cases[] = {
        {CTQRect(0, 40, 400, 55), 0, true},                         // ends 5 above the view: beyond the top margin
        {CTQRect(0, 40, 400, 56), 0, false},                        // ends 4 above: in the margin
        {CTQRect(0, 409, 400, 20), 0, false},                       // starts 9 below: in the margin
        {CTQRect(0, 410, 400, 20), 0, true},                        // starts 10 below
        {CTQRect(-60, 200, 50, 20), 0, true},                       // left of the view
        {CTQRect(401, 200, 50, 20), 0, true},                       // right of it
        {CTQRect(0, 200, 400, 20), 0, false},                       // inside
        {CTQRect(0, 0, 400, 20), SCROLL_STYLE_STICKY_CHILD, false}, // held at the top edge
    };
    std::vector<CCountedRow*> rows;
    for (const Row& c : cases) {
        auto* row = new CCountedRow(s, uint32_t(100 + rows.size()), c.rect);
        row->SetStyle(c.style);
        s->AppendChild(row);
        rows.push_back(row);
    }
    s->SetProperty(0x3000000, -100, 0);
    // Not drawn yet in this layout: nothing is judged.
    for (CCountedRow* row : rows)
        EXPECT_FALSE(s->LeavesOutChild(row, 0));
    CClipStack clip;
    clip.Init(CTQRect(0, 0, 1024, 576));
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    CSurfDrawState ds;
    EXPECT_EQ(s->Draw(255, &clip, identity, &ds), 1);
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(s->LeavesOutChild(rows[i], 0), cases[i].leftOut) << "row " << i;
        if (!(cases[i].style & SCROLL_STYLE_STICKY_CHILD)) {
            EXPECT_EQ(rows[i]->draws == 0, cases[i].leftOut) << "row " << i;
        }
    }
}

TEST_F(ScrollTest, AutoLayoutStacksTheRowsAndReportsTheExtent)
{
    ScrollRecord r;
    r.style = SCROLL_STYLE_AUTO_LAYOUT | SCROLL_STYLE_VERTICAL_BAR;
    r.bars[0][0] = 0x0A040000; // 10 wide, margin 4
    CSurfScroll* s = Build(r);
    Add(s, 20, CTQRect(5, 5, 100, 30));
    Add(s, 21, CTQRect(5, 5, 100, 70));
    CClipStack clip;
    clip.Init(CTQRect(0, 0, 1024, 576));
    float identity[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    CSurfDrawState ds;
    s->Draw(255, &clip, identity, &ds);
    EXPECT_RECT(root.FindSurf(21)->GetRect(0), 0, 30, 100, 70);
    ASSERT_FALSE(Sent(SURF_MSG_SCROLL_EXTENT).empty());
    EXPECT_EQ(Sent(SURF_MSG_SCROLL_EXTENT).back(), Fields({0, 7, 0, 400, 100}));
}

} // namespace
