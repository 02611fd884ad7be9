// A camera view's new picture drawn over the kept page (CSurfPageCache)
// gives the same pixels as the whole page drawn again, whatever lies under
// or around the view; a surf drawn over the view makes the frame be drawn
// again without the cache, and the cache refuses to draw pictures alone
// until a frame finds the view uncovered.
#include "../../tq_surf/surf_widget_gl_fixture.h"
#include "support/gl_harness.h"
#include "yuv_picture.h"
#include "tq_graphics/opengl/yuv.h"
#include "tq_media/media/surf_rtsp.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf_page_cache.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_scroll.h"
#include "tq_surf/surf_text_atlas.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr uint32_t kViewId = 19;

using media_test::Picture;

struct PageCase {
    const char* name;
    // Rectangles (id, x, y, w, h, colour) before and after the view.
    std::vector<std::tuple<uint32_t, CTQRect, uint32_t>> under, over;
    CTQRect view;
    int viewAlpha;
    bool cacheable;
};

class PageCacheTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        RegisterSurfRectTypes();
    }
    void TearDown() override
    {
        cache.ReleaseGL();
        WidgetGLTest::TearDown();
    }

    void AddRects(const std::vector<std::tuple<uint32_t, CTQRect, uint32_t>>& rects)
    {
        for (const auto& [id, r, colour] : rects) {
            PageWriter page;
            page.Item(0).Record(id, 1, 0, r).U8(uint8_t(colour)).U8(uint8_t(colour >> 8)).U8(uint8_t(colour >> 16));
            page.U8(uint8_t(colour)).U8(uint8_t(colour >> 8)).U8(uint8_t(colour >> 16)).U8(0);
            Build(page);
        }
    }

    CSurfRTSP* AddView(int alpha, const CTQRect& r = CTQRect(32, 24, 64, 48), uint32_t id = kViewId)
    {
        auto* view = new CSurfRTSP(&root, id, r, r);
        root.AppendChild(view);
        view->SetAlphaAndRedraw(alpha, 1);
        view->AllocRenderObjectYUV();
        return view;
    }

    void Begin()
    {
        gl.Bind();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        gl.PixelProjection(projection);
    }
    void DrawTree(CSurfPageCache* hook)
    {
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kSide, kSide));
        CSurfDrawState ds;
        ds.pageCache = hook;
        root.Draw(255, &clip, projection, &ds);
        // What the window draws over the tree, on its own.
        if (afterTree) {
            CSurfDrawState own;
            afterTree(&own, projection);
        }
    }
    // A whole frame through the cache, as the main window draws it: once
    // more when the first pass says the view is covered. Returns what the
    // first pass said.
    bool CachedFrame()
    {
        Begin();
        cache.BeginPage(projection, kSide, kSide);
        DrawTree(cache.Hook());
        if (cache.EndPage())
            return true;
        Begin();
        cache.BeginPage(projection, kSide, kSide);
        DrawTree(cache.Hook());
        EXPECT_TRUE(cache.EndPage()) << "the second pass takes nothing out";
        return false;
    }
    std::vector<uint32_t> FullFrame()
    {
        Begin();
        DrawTree(nullptr);
        return gl.ReadPixels();
    }
    // A frame of new pictures over a target that holds something else,
    // against the whole page drawn again.
    ::testing::AssertionResult LiveMatchesWhole(const std::vector<uint32_t>* changed)
    {
        gl.Bind();
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        cache.DrawLive(&root, changed);
        const std::vector<uint32_t> live = gl.ReadPixels();
        const std::vector<uint32_t> whole = FullFrame();
        for (size_t i = 0; i < live.size() && i < whole.size(); ++i) {
            if ((live[i] & 0xFFFFFF) != (whole[i] & 0xFFFFFF))
                return ::testing::AssertionFailure()
                       << "pixel (" << i % kSide << ", " << i / kSide << "): " << PixelText(live[i]) << " against "
                       << PixelText(whole[i]);
        }
        return ::testing::AssertionSuccess();
    }

    CSurfPageCache cache;
    float projection[16];
    std::function<void(CSurfDrawState*, const float*)> afterTree;
};

TEST_F(PageCacheTest, NewPictureOverTheKeptPageMatchesAWholeFrame)
{
    const CTQRect inside(32, 24, 64, 48), page(0, 0, kSide, kSide);
    const std::vector<PageCase> cases = {
        {"rectangles around the view",
         {{100, page, 0x202020}, {101, CTQRect(4, 4, 20, 20), 0x2040C0}},
         {{102, CTQRect(100, 80, 20, 20), 0x30A050}},
         inside,
         255,
         true},
        {"a half-transparent view over a rectangle",
         {{100, page, 0x202020}, {101, CTQRect(40, 30, 30, 60), 0x00C0FF}},
         {},
         inside,
         128,
         true},
        {"a view that fills the page", {{100, page, 0x202020}}, {}, page, 255, true},
        {"a rectangle over the view",
         {{100, page, 0x202020}},
         {{102, CTQRect(80, 60, 30, 30), 0xFF0000}},
         inside,
         255,
         false},
    };
    const Picture first(1), second(2);
    for (const PageCase& c : cases) {
        SCOPED_TRACE(c.name);
        root.DeleteChildren();
        root.ProcessGarbage();
        AddRects(c.under);
        CSurfRTSP* view = AddView(c.viewAlpha, c.view);
        AddRects(c.over);

        YUVFrame frame = first.frame;
        view->OnPicture(&frame);
        EXPECT_EQ(CachedFrame(), c.cacheable);
        EXPECT_EQ(cache.CanDrawLive(kSide, kSide), c.cacheable);
        if (!c.cacheable) {
            // Until a frame finds the view uncovered, frames only watch.
            EXPECT_TRUE(CachedFrame());
            EXPECT_FALSE(cache.CanDrawLive(kSide, kSide));
            continue;
        }
        EXPECT_EQ(cache.GetLiveCount(), 1);
        // An opaque view is left out of the copy drawn under it.
        EXPECT_TRUE(cache.GetLiveOpaque(0).IsEqual(c.viewAlpha == 255 ? CDXYRect(c.view) : CDXYRect(0, 0, 0, 0)));

        // The next picture alone, over a target that holds something else:
        // every view drawn over the copy, then only the one that changed.
        frame = second.frame;
        view->OnPicture(&frame);
        EXPECT_TRUE(LiveMatchesWhole(nullptr));
        frame = first.frame;
        view->OnPicture(&frame);
        const std::vector<uint32_t> changed = {kViewId};
        EXPECT_TRUE(LiveMatchesWhole(&changed));
        const std::vector<uint32_t> whole = FullFrame();
        // The picture did change there.
        EXPECT_NE(whole[size_t(48 * kSide + 64)] & 0xFFFFFF, 0xFF00FFu);
    }
}

// Two views side by side: a frame of pictures draws again only the one
// that changed, and the other keeps its last picture.
TEST_F(PageCacheTest, OnlyTheViewWithANewPictureIsDrawnAgain)
{
    AddRects({{100, CTQRect(0, 0, kSide, kSide), 0x202020}});
    CSurfRTSP* left = AddView(255, CTQRect(0, 16, 60, 40), 19);
    CSurfRTSP* right = AddView(160, CTQRect(64, 16, 60, 40), 20);
    const Picture first(1), second(2), third(3);
    YUVFrame frame = first.frame;
    left->OnPicture(&frame);
    right->OnPicture(&frame);
    ASSERT_TRUE(CachedFrame());
    const std::vector<uint32_t> leftOnly = {19}, rightOnly = {20};
    frame = second.frame;
    left->OnPicture(&frame);
    EXPECT_TRUE(LiveMatchesWhole(&leftOnly));
    frame = third.frame;
    right->OnPicture(&frame);
    EXPECT_TRUE(LiveMatchesWhole(&rightOnly));
    // A view gone since: the page under it, as kept.
    root.RemoveChild(right);
    root.AddToGarbage(right);
    root.ProcessGarbage();
    gl.Bind();
    cache.DrawLive(&root, &rightOnly);
    EXPECT_PIXEL(90, 30, 0x202020);
}

// A view deleted after the page was kept is not drawn by the next picture
// frame (it is found again by id).
TEST_F(PageCacheTest, ADeletedViewIsNotDrawnOverTheKeptPage)
{
    AddRects({{100, CTQRect(0, 0, 128, 128), 0x202020}});
    CSurfRTSP* view = AddView(255);
    const Picture first(1);
    YUVFrame frame = first.frame;
    view->OnPicture(&frame);
    ASSERT_TRUE(CachedFrame());
    root.RemoveChild(view);
    root.AddToGarbage(view);
    root.ProcessGarbage();
    gl.Bind();
    cache.DrawLive(&root);
    EXPECT_PIXEL(64, 48, 0x202020) << "the page under the view, as kept";
}

// ---- what a surf draws after its children -----------------------------------------

constexpr uint32_t kOrange = 0x0080FF;

// Draws a w x h rectangle at (x, y) of the draw state's origin, through
// the programs as every widget draws.
void FillAt(CSurfDrawState* ds, const float* matrix, int x, int y, int w, int h, uint32_t colour)
{
    float model[16];
    MatrixTranslate(float(int64_t(ds->offsetX) + x), float(int64_t(ds->offsetY) + y), 0.0f, matrix, model);
    g_pShaderFill->DrawRect(ds, model, 255, w, h, int(colour), GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
}

// A text atlas that draws its texts as one orange block of 100 x 30 at
// the owner's origin.
class CBlockAtlas : public CSurfTextAtlas {
public:
    void Invalidate() override { m_dirty = true; }
    bool IsDirty() const override { return m_dirty; }
    int GetLayout() const override { return m_layout; }
    void SetBuilt(int layout) override
    {
        m_dirty = false;
        m_layout = layout;
    }
    void SetOrigin(int, int) override {}
    void SetImage(CAlphaDIB*) override {}
    void Draw(CSurfDrawState* ds, const float* matrix, int) override
    {
        g_pShaderFill->DrawRect(ds, matrix, 255, 100, 30, int(kOrange), GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    }

private:
    bool m_dirty = true;
    int m_layout = 2;
};

// A text of an atlas: it only makes its atlas root keep one.
class CAtlasText : public CSurf {
public:
    CAtlasText(CSurf* parent, uint32_t id, const CTQRect& r) : CSurf(parent, id, r, r, 0)
    {
        parent->AppendChild(this);
        SetAtlasRoot(parent);
        parent->AttachTextAtlas(this);
    }
    void MeasureTextBounds(int layout, int x, int y, CSurfTextBounds* b) override
    {
        b->found = 1;
        b->x2 = std::max(b->x2, x + GetRect(layout).dx);
        b->y2 = std::max(b->y2, y + GetRect(layout).dy);
    }
};

// A widget written without the page cache in mind: it draws an orange
// block over its top-left corner once its children are drawn, as an edit
// field draws its text over its caret.
class CDrawsAfterChildren : public CSurf {
public:
    CDrawsAfterChildren(CSurf* parent, uint32_t id, const CTQRect& r) : CSurf(parent, id, r, r, 0)
    {
        parent->AppendChild(this);
    }
    void DrawChildren(int alpha, CClipStack* clip, const float* matrix, CSurfDrawState* ds) override
    {
        CSurf::DrawChildren(alpha, clip, matrix, ds);
        FillAt(ds, matrix, 0, 0, 50, 40, kOrange);
    }
};

// A green block of its own size.
class CBlock : public CSurf {
public:
    CBlock(CSurf* parent, uint32_t id, const CTQRect& r) : CSurf(parent, id, r, r, 0) { parent->AppendChild(this); }
    void DrawContent(int, CClipStack*, const float* matrix, CSurfDrawState* ds) override
    {
        FillAt(ds, matrix, 0, 0, GetRect(0).dx, GetRect(0).dy, 0x00C000);
    }
};

struct AfterChildrenCase {
    const char* name;
    // Builds the page; returns the view.
    std::function<CSurfRTSP*()> build;
    // A pixel of the later drawing, and its colour in a whole frame.
    int x, y;
    uint32_t colour;
    // Whether frames of pictures may be drawn over the kept page.
    bool cacheable;
};

class AfterChildrenTest : public PageCacheTest {
protected:
    void SetUp() override
    {
        PageCacheTest::SetUp();
        RegisterSurfScrollTypes();
        AddPng(50, 8, 8, Solid(64, 0xFFFFFFFF));
        previousAtlas = SetSurfTextAtlasFactory([]() -> CSurfTextAtlas* { return new CBlockAtlas(); });
    }
    void TearDown() override
    {
        SetSurfTextAtlasFactory(previousAtlas);
        PageCacheTest::TearDown();
        RegisterSurfType(5, nullptr);
    }
    // A 128 x 128 scroll view (id 7) over 512 of content: a grey row, then
    // the given children.
    CSurfScroll* Scroll(uint32_t style)
    {
        PageWriter page;
        page.Item(0).Record(7, 5, 1, CTQRect(0, 0, kSide, kSide), style);
        page.U32(kSide).U32(512).U32(kSide).U32(512);
        page.U32(0x08000000).U32(50).U32(0).U32(0);
        page.U32(0).U32(0).U32(0).U32(0);
        page.Record(8, 1, 0, CTQRect(0, 0, kSide, 512), 0).Color(0x202020).Color(0x202020).U8(0);
        Build(page);
        return static_cast<CSurfScroll*>(root.FindSurf(7));
    }
    static CSurfRTSP* ViewIn(CSurf* parent, const CTQRect& r)
    {
        auto* view = new CSurfRTSP(parent, kViewId, r, r);
        parent->AppendChild(view);
        view->SetAlphaAndRedraw(255, 1);
        view->AllocRenderObjectYUV();
        return view;
    }
    // A block after the view, away from it.
    static void BlockAfter(CSurf* parent) { new CBlock(parent, 40, CTQRect(0, 100, 20, 20)); }

    SurfTextAtlasFactory previousAtlas = nullptr;
};

// Every widget that draws once its children are drawn, with a camera view
// among those children and the later drawing over it: the frame kept and
// each frame of pictures drawn over it give the pixels of a whole frame.
// Drawn where the widget says, beside the view, it leaves the cache in use.
TEST_F(AfterChildrenTest, WhatASurfDrawsAfterItsChildrenIsKeptOverTheView)
{
    const CTQRect view(40, 20, 88, 60);
    const std::vector<AfterChildrenCase> cases = {
        {"a scroll view's thumb, after a later child",
         [&] {
             CSurfScroll* s = Scroll(SCROLL_STYLE_VERTICAL_BAR | SCROLL_STYLE_BARS_MASTER_ONLY);
             CSurfRTSP* v = ViewIn(s, view);
             BlockAfter(s);
             return v;
         },
         124, 25, 0xFEFEFE, false},
        {"a scroll view's thumb beside the view",
         [&] {
             CSurfScroll* s = Scroll(SCROLL_STYLE_VERTICAL_BAR | SCROLL_STYLE_BARS_MASTER_ONLY);
             return ViewIn(s, CTQRect(20, 40, 80, 60));
         },
         124, 10, 0xFEFEFE, true},
        {"a scroll view's arrows",
         [&] {
             CSurfScroll* s = Scroll(SCROLL_STYLE_VERTICAL_BAR | SCROLL_STYLE_ARROWS | SCROLL_STYLE_BARS_MASTER_ONLY);
             CSurfRTSP* v = ViewIn(s, CTQRect(0, 60, 128, 68));
             // Scrolled down from the top: the up arrow shows, over the view.
             s->SetProperty(0x3000000, -60, 0);
             return v;
         },
         63, 3, 0xFEFEFE, false},
        {"a scroll view's text atlas",
         [&] {
             CSurfScroll* s = Scroll(0);
             CSurfRTSP* v = ViewIn(s, view);
             new CAtlasText(s, 41, CTQRect(0, 0, 100, 30));
             return v;
         },
         45, 25, kOrange, false},
        {"an atlas root's texts",
         [&] {
             auto* page = new CSurf(&root, 7, CTQRect(0, 0, kSide, kSide), CTQRect(0, 0, kSide, kSide), 0);
             root.AppendChild(page);
             CSurfRTSP* v = ViewIn(page, view);
             new CAtlasText(page, 41, CTQRect(0, 0, 100, 30));
             return v;
         },
         45, 25, kOrange, false},
        {"a widget that tells the cache nothing",
         [&] {
             auto* w = new CDrawsAfterChildren(&root, 7, CTQRect(0, 0, kSide, kSide));
             CSurfRTSP* v = ViewIn(w, view);
             BlockAfter(w);
             return v;
         },
         45, 25, kOrange, false},
        {"the window's own drawing over the tree",
         [&] {
             afterTree = [](CSurfDrawState* ds, const float* matrix) { FillAt(ds, matrix, 30, 10, 40, 40, kOrange); };
             return ViewIn(&root, view);
         },
         45, 25, kOrange, false},
    };
    const Picture first(1), second(2);
    for (const AfterChildrenCase& c : cases) {
        SCOPED_TRACE(c.name);
        root.DeleteChildren();
        root.ProcessGarbage();
        afterTree = nullptr;
        CSurfRTSP* v = c.build();
        YUVFrame frame = first.frame;
        v->OnPicture(&frame);
        FullFrame();
        EXPECT_PIXEL(c.x, c.y, c.colour) << "the later drawing in a whole frame";
        const std::vector<uint32_t> whole = gl.ReadPixels();
        // The first frame finds how the last case left the cache.
        CachedFrame();
        CachedFrame();
        const std::vector<uint32_t> kept = gl.ReadPixels();
        size_t differ = 0;
        for (size_t i = 0; i < kept.size() && i < whole.size(); ++i)
            differ += (kept[i] & 0xFFFFFF) != (whole[i] & 0xFFFFFF) ? 1 : 0;
        EXPECT_EQ(differ, 0u) << "pixels of the kept frame unlike a whole frame";
        EXPECT_EQ(cache.CanDrawLive(kSide, kSide), c.cacheable);
        if (!cache.CanDrawLive(kSide, kSide))
            continue;
        frame = second.frame;
        v->OnPicture(&frame);
        EXPECT_TRUE(LiveMatchesWhole(nullptr));
        const std::vector<uint32_t> changed = {kViewId};
        EXPECT_TRUE(LiveMatchesWhole(&changed));
    }
}

} // namespace
