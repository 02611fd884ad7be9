// The walk of the tree drawing: which surfs draw, with what alpha, draw
// state and clip stack. No GL: the surfs here draw nothing themselves.
#include "surf_test_util.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <string>
#include <thread>
#include <vector>

#include "support/poll.h"

#include "tq_graphics/dibdc.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_frame_budget.h"
#include "tq_surf/surf_text_atlas.h"

namespace {

struct Drawn {
    uint32_t id;
    int alpha;
    int offsetX, offsetY;
    uint32_t tint;
    int dim;
};

// A surf that notes each DrawContent call.
class CProbe : public CSurf {
public:
    CProbe(CSurf* parent, uint32_t id, const CTQRect& r, std::vector<Drawn>* log, int type = 0)
        : CSurf(parent, id, r, r, type), m_log(log)
    {
        parent->AppendChild(this);
    }
    void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override
    {
        m_log->push_back({m_id, alpha, ds->offsetX, ds->offsetY, ds->tint, ds->dim});
    }

private:
    std::vector<Drawn>* m_log;
};

class DrawWalkTest : public SurfFixture {
protected:
    int Draw(CSurfDrawState& ds)
    {
        CClipStack clip;
        clip.Init(CTQRect(0, 0, 1024, 576));
        float identity[16];
        MatrixLoadIdentity(identity);
        int result = root.Draw(255, &clip, identity, &ds);
        EXPECT_EQ(clip.GetDepth(), 1);
        return result;
    }
    std::vector<uint32_t> DrawnIds()
    {
        std::vector<uint32_t> ids;
        for (const Drawn& d : log)
            ids.push_back(d.id);
        return ids;
    }
    const Drawn* Find(uint32_t id)
    {
        for (const Drawn& d : log)
            if (d.id == id)
                return &d;
        return nullptr;
    }
    std::vector<Drawn> log;
};

TEST_F(DrawWalkTest, SurfsThatCannotBeSeenAreNotDrawnAndLeaveTheClipStack)
{
    CProbe* page = new CProbe(&root, 1, CTQRect(100, 50, 300, 300), &log);
    new CProbe(page, 2, CTQRect(10, 20, 50, 50), &log);
    CProbe* clear = new CProbe(page, 3, CTQRect(0, 0, 50, 50), &log);
    clear->SetAlpha(0);
    CProbe* held = new CProbe(page, 4, CTQRect(0, 0, 50, 50), &log);
    held->AddState(SURF_STATE_NO_DRAW);
    CProbe* hidden = new CProbe(page, 5, CTQRect(0, 0, 50, 50), &log);
    hidden->SetStyle(SURF_STYLE_HIDDEN_LAYOUT0);
    new CProbe(page, 6, CTQRect(400, 0, 50, 50), &log); // outside the page
    new CProbe(page, 7, CTQRect(10, 10, 0, 10), &log);  // no width

    CSurfDrawState ds;
    EXPECT_EQ(Draw(ds), 1);
    EXPECT_EQ(DrawnIds(), (std::vector<uint32_t>{1, 2}));
    // Offsets gather the ancestors' positions for the content.
    EXPECT_EQ(Find(2)->offsetX, 110);
    EXPECT_EQ(Find(2)->offsetY, 70);
    EXPECT_EQ(ds.offsetX, 0);
    EXPECT_TRUE(held->GetState() & SURF_STATE_DRAWN);

    CClipStack clip;
    clip.Init(CTQRect(0, 0, 1024, 576));
    float identity[16];
    MatrixLoadIdentity(identity);
    EXPECT_EQ(clear->Draw(255, &clip, identity, &ds), 0);
    EXPECT_EQ(held->Draw(255, &clip, identity, &ds), 0);
    EXPECT_EQ(clip.GetDepth(), 1);

    log.clear();
    ds.layout = 1;
    Draw(ds);
    EXPECT_EQ(DrawnIds(), (std::vector<uint32_t>{1, 2, 5}));
    log.clear();
    ds.layout = 2;
    EXPECT_EQ(Draw(ds), 0) << "no such layout";
    EXPECT_TRUE(log.empty());
}

TEST_F(DrawWalkTest, AFilterSurfIsTheLastChildDrawn)
{
    new CProbe(&root, 1, CTQRect(0, 0, 10, 10), &log);
    new CProbe(&root, 2, CTQRect(0, 0, 10, 10), &log, 56);
    new CProbe(&root, 3, CTQRect(0, 0, 10, 10), &log);
    CSurfDrawState ds;
    Draw(ds);
    EXPECT_EQ(DrawnIds(), (std::vector<uint32_t>{1, 2}));
}

TEST_F(DrawWalkTest, AlphaDimAndTintAreHandedDownAndRestored)
{
    CProbe* page = new CProbe(&root, 1, CTQRect(0, 0, 500, 500), &log);
    page->SetAlpha(128);
    page->SetTintColor(0x102030);
    page->SetProperty(0x400000, 200, 0);
    page->SetProperty(0x20000000, 51, 0);
    root.StepAnimations(Now());
    CProbe* dimmed = new CProbe(page, 2, CTQRect(0, 0, 10, 10), &log);
    dimmed->SetStyle(SURF_STYLE_DIMMABLE);
    new CProbe(page, 3, CTQRect(0, 0, 10, 10), &log);
    CProbe* after = new CProbe(&root, 4, CTQRect(0, 0, 10, 10), &log);

    CSurfDrawState ds;
    Draw(ds);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(Find(1)->alpha, 128);
    EXPECT_EQ(Find(1)->tint, 0xC8102030u) << "a surf's own tint reaches its own content";
    EXPECT_EQ(Find(1)->dim, 0);
    EXPECT_EQ(Find(2)->alpha, 128 * (255 - 51) / 255);
    EXPECT_EQ(Find(2)->dim, 51);
    EXPECT_EQ(Find(3)->alpha, 128);
    EXPECT_EQ(Find(4)->tint, 0u);
    EXPECT_EQ(Find(4)->dim, 0);
    EXPECT_EQ(ds.tint, 0u);
    EXPECT_EQ(ds.dim, 0);
    EXPECT_EQ(ds.depth, 0);
    (void)after;
}

TEST_F(DrawWalkTest, LayoutTransitionFadesTheSurfsOfOneLayout)
{
    struct Case {
        int mode, progress;
        uint32_t style;
        int alpha; // 0: not drawn
    };
    const Case cases[] = {
        {1, 0, SURF_STYLE_HIDDEN_LAYOUT0, 255}, // toward layout 0, at its start: all layout 1
        {1, 1000, SURF_STYLE_HIDDEN_LAYOUT0, 0},
        {1, 500, SURF_STYLE_HIDDEN_LAYOUT1, 127},
        {2, 250, SURF_STYLE_HIDDEN_LAYOUT0, 63},
        {2, 250, SURF_STYLE_HIDDEN_LAYOUT1, 191},
        {2, 250, 0, 255},
    };
    for (const Case& c : cases) {
        log.clear();
        CProbe* s = new CProbe(&root, 1, CTQRect(0, 0, 10, 10), &log);
        s->SetStyle(c.style);
        CSurfDrawState ds;
        ds.transitionMode = c.mode;
        ds.transitionProgress = c.progress;
        Draw(ds);
        if (c.alpha == 0) {
            EXPECT_TRUE(log.empty()) << c.mode << " " << c.progress;
        } else {
            ASSERT_EQ(log.size(), 1u);
            EXPECT_EQ(log[0].alpha, c.alpha) << c.mode << " " << c.progress << " " << c.style;
        }
        delete root.RemoveChild(s);
    }
}

TEST_F(DrawWalkTest, DrawRectangleBlendsTheLayoutsDuringATransition)
{
    CSurf* page = Add(&root, 1, CTQRect(100, 0, 500, 500), CTQRect(0, 100, 500, 500));
    CSurf* s = Add(page, 2, CTQRect(0, 0, 100, 100), CTQRect(100, 100, 200, 50));
    CSurfDrawState ds;
    ds.transitionMode = 2;
    ds.transitionProgress = 500;
    EXPECT_RECT(s->GetDrawRect(&ds), 100, 100, 150, 75);
    EXPECT_RECT(s->GetBlendedRect(&ds), 50, 50, 150, 75);
    s->SetStyle(SURF_STYLE_HIDDEN_LAYOUT0);
    EXPECT_RECT(s->GetDrawRect(&ds), 100, 200, 200, 50) << "only ever seen in layout 1";
}

// ---- The text-atlas pass -------------------------------------------------

// An atlas that notes what the pass hands it.
class CFakeAtlas : public CSurfTextAtlas {
public:
    CFakeAtlas() { s_last = this; }
    ~CFakeAtlas() override
    {
        if (s_last == this)
            s_last = nullptr;
    }
    void Invalidate() override { dirty = true; }
    bool IsDirty() const override { return dirty; }
    int GetLayout() const override { return layout; }
    void SetBuilt(int l) override
    {
        dirty = false;
        layout = l;
        ++builds;
    }
    void SetOrigin(int x, int y) override {}
    void SetImage(CAlphaDIB* image) override
    {
        imageWidth = image->GetWidth();
        imageHeight = image->GetHeight();
        // The text's pixel, drawn by RenderTextToDib below.
        marked = *image->GetPixelPtr(15, 16);
        ++images;
    }
    void Draw(CSurfDrawState* ds, const float* matrix, int alpha) override { draws.push_back(alpha); }

    static CSurfTextAtlas* Make() { return new CFakeAtlas(); }
    static CFakeAtlas* s_last;

    bool dirty = true;
    int layout = 2;
    int builds = 0;
    int images = 0;
    int imageWidth = 0, imageHeight = 0;
    uint32_t marked = 0;
    std::vector<int> draws;
};
CFakeAtlas* CFakeAtlas::s_last = nullptr;

// A text 30 x 10 at its own position, drawn as one pixel of its alpha.
class CTextProbe : public CSurf {
public:
    CTextProbe(CSurf* parent, uint32_t id, const CTQRect& r) : CSurf(parent, id, r, r, 0) { parent->AppendChild(this); }
    void MeasureTextBounds(int layout, int x, int y, CSurfTextBounds* b) override
    {
        b->found = 1;
        b->x2 = std::max(b->x2, x + 30);
        b->y2 = std::max(b->y2, y + 10);
    }
    void RenderTextToDib(int layout, int x, int y, int alpha, CAlphaDIB* image) override
    {
        *image->GetPixelPtr(x, y) = uint32_t(alpha) << 24;
    }
};

TEST_F(DrawWalkTest, AtlasRootDrawsItsTextsFromOneImageBuiltWhenDirty)
{
    SurfTextAtlasFactory previous = SetSurfTextAtlasFactory(CFakeAtlas::Make);
    CProbe* atlasRoot = new CProbe(&root, 1, CTQRect(100, 100, 200, 200), &log);
    atlasRoot->SetStyle(SURF_STYLE_ATLAS_ROOT);
    atlasRoot->SetAlpha(200);
    CProbe* box = new CProbe(atlasRoot, 2, CTQRect(10, 10, 100, 100), &log);
    box->SetAlpha(128);
    CTextProbe* text = new CTextProbe(box, 3, CTQRect(5, 6, 40, 20));
    atlasRoot->AttachTextAtlas(text);
    atlasRoot->AttachTextAtlas(text);
    CFakeAtlas* atlas = CFakeAtlas::s_last;
    ASSERT_NE(atlas, nullptr);
    ASSERT_EQ(atlasRoot->GetTextAtlas(), atlas) << "one atlas per root";

    CSurfDrawState ds;
    Draw(ds);
    EXPECT_EQ(atlas->images, 1);
    EXPECT_EQ(atlas->imageWidth, 46);
    EXPECT_EQ(atlas->imageHeight, 27);
    EXPECT_EQ(atlas->marked, 128u << 24) << "the root counts as opaque for its image";
    EXPECT_EQ(atlasRoot->GetAlpha(), 200);
    EXPECT_EQ(atlas->draws, std::vector<int>{200});

    Draw(ds);
    EXPECT_EQ(atlas->images, 1) << "nothing changed";
    EXPECT_EQ(atlas->draws.size(), 2u);
    atlasRoot->UpdateTextAtlas();
    Draw(ds);
    EXPECT_EQ(atlas->images, 2);
    ds.layout = 1;
    Draw(ds);
    EXPECT_EQ(atlas->images, 3) << "a layout switch rebuilds";
    EXPECT_EQ(atlas->layout, 1);

    // Without texts no image is made; the build still counts.
    delete box->RemoveChild(text);
    atlasRoot->UpdateTextAtlas();
    Draw(ds);
    EXPECT_EQ(atlas->images, 3);
    EXPECT_EQ(atlas->builds, 4);
    SetSurfTextAtlasFactory(previous);
}

TEST_F(DrawWalkTest, FlipMirrorsTheContentAboutALineOfTheSurf)
{
    CSurf* s = Add(&root, 1, CTQRect(0, 100, 10, 10));
    float identity[16];
    MatrixLoadIdentity(identity);
    CSurfDrawState ds;
    ds.offsetY = 60; // where the surf lands in the target
    s->UpdateMatrix(identity, &ds);
    s->FlipMatrixY(10);
    // Local y 5 lies 5 above the line at local 10: it lands 5 below it,
    // at local 15, wherever the surf itself is drawn.
    float p[16];
    MatrixTransformPoint(p, s->GetModelMatrix(), 0, 5, 0);
    EXPECT_FLOAT_EQ(p[1], 60.0f + 15.0f);
    MatrixTransformPoint(p, s->GetModelMatrix(), 0, 10, 0);
    EXPECT_FLOAT_EQ(p[1], 60.0f + 10.0f) << "the line itself stays";
}

TEST(TintColorTest, ChannelsMoveTowardTheTintScaledByGrey)
{
    struct Case {
        uint32_t tint, colour, expected;
    };
    const Case cases[] = {
        {0xFFFFFFFF, 0x0000FF, 0x555555},     // full strength white on red: grey 85
        {0x00FFFFFF, 0x12345678, 0x12345678}, // no strength: unchanged, alpha byte and all
        {0x800000FF, 0x0000FF, 0x0000A9},     // half strength: (255 x 127 + 85 x 128) / 255
        {0xFF0000FF, 0xFFFFFF, 0x0000FF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TintColor(c.tint, c.colour), c.expected) << std::hex << c.tint << " " << c.colour;
}

TEST(ProjectionTest, PixelsMapWithYDownAndTheNearPlaneScaledToTheSize)
{
    CSurf s(nullptr, 1, CTQRect(), CTQRect(), 0);
    EXPECT_FLOAT_EQ(CSurf::GetNearPlane(1024, 576), 500.0f);
    EXPECT_FLOAT_EQ(CSurf::GetFarPlane(512, 288), 1500.0f);
    float m[16];
    s.GetProjection(m, 1024, 576);
    auto ndc = [&](float x, float y, float* nx, float* ny) {
        float p[16];
        MatrixTransformPoint(p, m, x, y, 0);
        *nx = p[0] / p[3];
        *ny = p[1] / p[3];
    };
    float x, y;
    ndc(0, 0, &x, &y);
    EXPECT_NEAR(x, -1.0f, 0.01f);
    EXPECT_NEAR(y, 1.0f, 0.01f) << "the top of the screen";
    ndc(1024, 576, &x, &y);
    EXPECT_NEAR(x, 1.0f, 0.01f);
    EXPECT_NEAR(y, -1.0f, 0.01f);
    ndc(512, 288, &x, &y);
    EXPECT_NEAR(x, 0.0f, 1e-4f);
    EXPECT_NEAR(y, 0.0f, 1e-4f);
    // One unit per texel: (10, 7) is exactly 502 and 281 texels from the
    // centre, the eye's distance included.
    ndc(10, 7, &x, &y);
    EXPECT_NEAR(x, -502.0f / 512.0f, 1e-6f);
    EXPECT_NEAR(y, 281.0f / 288.0f, 1e-6f);
}

// A frame gives way at the next surf: once its budget is spent while
// another thread waits for the lock it holds, at once when such a thread
// waits while a backlog of received records is being applied, or at once
// when its stop flag is set. The surf being drawn finishes (the clip stack
// is left as it was, which Draw checks); its children and the surfs after
// it are left out.
TEST_F(DrawWalkTest, AFrameGivesWayAtTheNextSurf)
{
    std::atomic<bool> stop{false};
    class CStopper : public CProbe {
    public:
        CStopper(CSurf* parent, uint32_t id, std::vector<Drawn>* log, std::atomic<bool>* stop)
            : CProbe(parent, id, CTQRect(0, 0, 50, 50), log), m_stop(stop)
        {}
        void DrawContent(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override
        {
            CProbe::DrawContent(alpha, clip, matrix, ds);
            if (m_stopping)
                m_stop->store(true);
        }
        bool m_stopping = false;

    private:
        std::atomic<bool>* m_stop;
    };
    CProbe* page = new CProbe(&root, 1, CTQRect(0, 0, 500, 500), &log);
    new CProbe(page, 2, CTQRect(0, 0, 50, 50), &log);
    CStopper* stopper = new CStopper(page, 3, &log, &stop);
    new CProbe(stopper, 4, CTQRect(0, 0, 10, 10), &log);
    new CProbe(page, 5, CTQRect(0, 0, 50, 50), &log);
    const std::vector<uint32_t> all = {1, 2, 3, 4, 5};
    CTQCritical lock;
    bool backlog = false;
    bool toBacklog = false;
    auto drawWith = [&](uint32_t budgetMs) {
        log.clear();
        CFrameBudget budget(&lock, budgetMs, &stop, [&] { return backlog; });
        CSurfDrawState ds;
        ds.budget = &budget;
        Draw(ds);
        toBacklog = budget.GaveWayToBacklog();
        return budget.WasSpent();
    };

    // Nobody waits: the whole tree, whatever the budget.
    EXPECT_FALSE(drawWith(0));
    EXPECT_EQ(DrawnIds(), all);

    lock.Lock();
    std::thread waiter([&] { CTQLock held(&lock); });
    ASSERT_TRUE(kestrel_test::PollUntil(
        30000, [&] { return lock.HasWaiters(); }, kestrel_test::PollPause(1)));
    // Within its budget the frame goes on; past it, nothing more is begun.
    EXPECT_FALSE(drawWith(60000));
    EXPECT_EQ(DrawnIds(), all);
    EXPECT_TRUE(drawWith(0));
    EXPECT_EQ(DrawnIds(), std::vector<uint32_t>{});
    EXPECT_FALSE(toBacklog);
    // A backlog: no budget holds the records back.
    backlog = true;
    EXPECT_TRUE(drawWith(60000));
    EXPECT_EQ(DrawnIds(), std::vector<uint32_t>{});
    EXPECT_TRUE(toBacklog);
    lock.Unlock();
    waiter.join();
    // Nobody waits for the lock: the backlog holds nobody up.
    EXPECT_FALSE(drawWith(60000));
    EXPECT_EQ(DrawnIds(), all);
    backlog = false;

    // The stop flag, set while surf 3 draws.
    stopper->m_stopping = true;
    EXPECT_TRUE(drawWith(60000));
    EXPECT_EQ(DrawnIds(), (std::vector<uint32_t>{1, 2, 3}));
}

// The budget's estimate of the driver's work counts the window pixels each
// surf may cover. A surf that clips only when visible keeps its own
// rectangle unclipped on the clip stack; a controller can make that 2^31 on
// a side, and four such areas pass any 64-bit count.
TEST_F(DrawWalkTest, TheBudgetCountsOnlyWindowPixels)
{
    constexpr uint32_t kClipIfVisible = SURF_STYLE_STENCIL_CLIP | SURF_STYLE_CLIP_IF_VISIBLE;
    constexpr int kHuge = INT_MAX;
    constexpr int64_t kWindow = 1024 * 576; // the root's own rectangle, always counted
    struct Placed {
        int parent; // index of an earlier entry, or -1 for the root
        CTQRect rect;
        uint32_t style;
    };
    struct Case {
        const char* name;
        std::vector<Placed> surfs;
        int64_t pixels;
    };
    const Case cases[] = {
        {"four that clip when visible, 2^31 on a side",
         {{-1, CTQRect(0, 0, kHuge, kHuge), kClipIfVisible},
          {-1, CTQRect(0, 0, kHuge, kHuge), kClipIfVisible},
          {-1, CTQRect(0, 0, kHuge, kHuge), kClipIfVisible},
          {-1, CTQRect(0, 0, kHuge, kHuge), kClipIfVisible}},
         5 * kWindow},
        {"one from far up and left, and its child as large",
         {{-1, CTQRect(-(1 << 30), -(1 << 30), kHuge, kHuge), kClipIfVisible},
          {0, CTQRect(0, 0, kHuge, kHuge), kClipIfVisible}},
         3 * kWindow},
        {"one past the right edge, in part above the top",
         {{-1, CTQRect(1000, -100, kHuge, 200), kClipIfVisible}},
         kWindow + 24 * 100},
        {"a plain surf over the bottom-right corner, and its huge child",
         {{-1, CTQRect(1000, 500, 100, 100), 0}, {0, CTQRect(0, 0, kHuge, kHuge), 0}},
         kWindow + 2 * 24 * 76},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<CProbe*> made;
        for (const Placed& p : c.surfs) {
            CSurf* parent = p.parent < 0 ? static_cast<CSurf*>(&root) : made[size_t(p.parent)];
            made.push_back(new CProbe(parent, uint32_t(made.size() + 1), p.rect, &log));
            made.back()->SetStyle(p.style);
        }
        CFrameBudget budget(nullptr, 1000);
        CSurfDrawState ds;
        ds.budget = &budget;
        EXPECT_EQ(Draw(ds), 1);
        EXPECT_EQ(log.size(), c.surfs.size());
        EXPECT_EQ(budget.PendingPixels(), c.pixels);
        root.DiscardChildren();
        log.clear();
    }
}

// A draw that reads a texture the tree drew into may wait for the driver to
// rasterise everything drawn before it. While a thread waits for the lock,
// the frame ends before such a draw when the wait, estimated from the
// window pixels drawn since the last one at the rate that one measured,
// would take it past its budget.
TEST_F(DrawWalkTest, AFrameGivesWayBeforeADriverWaitThatWouldOverrunIt)
{
    // Two layers over the whole window: over the least pixels a rate is
    // told from.
    CProbe* page = new CProbe(&root, 1, CTQRect(0, 0, 1024, 576), &log);
    new CProbe(page, 2, CTQRect(0, 0, 1024, 576), &log);
    CTQCritical lock;
    double rate = 0;
    struct Frame {
        bool spent;
        double rate;
    };
    // A frame of `budgetMs` drawn at `rate`; the driver's wait, when it
    // comes, takes `waitMs`.
    auto frame = [&](uint32_t budgetMs, int waitMs) {
        CFrameBudget budget(&lock, budgetMs);
        budget.SetDriverNsPerPixel(rate);
        CSurfDrawState ds;
        ds.budget = &budget;
        Draw(ds);
        const bool spent = budget.BeforeDriverWait();
        if (!spent)
            budget.DriverWaitEnded(CFrameBudget::Clock::now() - std::chrono::milliseconds(waitMs));
        return Frame{spent, budget.DriverNsPerPixel()};
    };

    // Nobody waits: no frame gives way, and the wait tells the rate.
    Frame f = frame(0, 2000);
    EXPECT_FALSE(f.spent);
    EXPECT_GT(f.rate, 0);
    const double measured = f.rate;

    lock.Lock();
    std::thread waiter([&] { CTQLock held(&lock); });
    ASSERT_TRUE(kestrel_test::PollUntil(
        30000, [&] { return lock.HasWaiters(); }, kestrel_test::PollPause(1)));
    // No rate known yet: the frame waits for the driver.
    EXPECT_FALSE(frame(1000, 0).spent);
    // The same page at the measured rate waits about 2 s: within a budget
    // of 10 s the frame goes on, past one of 1 s it ends first.
    rate = measured;
    EXPECT_FALSE(frame(10000, 2000).spent);
    EXPECT_TRUE(frame(1000, 2000).spent);
    lock.Unlock();
    waiter.join();
    // Nobody waits any more.
    EXPECT_FALSE(frame(1000, 2000).spent);
}

} // namespace
