// A camera view's new picture drawn over the kept page (CSurfPageCache)
// gives the same pixels as the whole page drawn again, whatever lies under
// or around the view; a surf drawn over the view makes the frame be drawn
// again without the cache, and the cache refuses to draw pictures alone
// until a frame finds the view uncovered.
#include "../surf_widget_gl_fixture.h"
#include "support/gl_harness.h"
#include "tq_graphics/thin_client/opengl/yuv.h"
#include "tq_graphics/thin_client/surf/media/surf_rtsp.h"
#include "tq_graphics/thin_client/surf/surf_page_cache.h"
#include "tq_graphics/thin_client/surf/surf_rect.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr uint32_t kViewId = 19;

// A 64 x 48 picture in 4:2:0: luma ramps across and down, chroma by `seed`.
struct Picture {
    std::vector<uint8_t> y, u, v;
    YUVFrame frame;
    explicit Picture(int seed)
    {
        const int w = 64, h = 48;
        y.resize(size_t(w * h));
        u.resize(size_t(w * h / 4));
        v.resize(size_t(w * h / 4));
        for (int row = 0; row < h; ++row)
            for (int col = 0; col < w; ++col)
                y[size_t(row * w + col)] = uint8_t(16 + (col * 3 + row * 2 + seed * 40) % 220);
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = uint8_t(64 + (i * 5 + size_t(seed) * 70) % 128);
            v[i] = uint8_t(200 - (i * 3 + size_t(seed) * 50) % 128);
        }
        frame.y = y.data();
        frame.u = u.data();
        frame.v = v.data();
        frame.yStride = w;
        frame.uStride = frame.vStride = w / 2;
        frame.width = w;
        frame.height = h;
    }
};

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

} // namespace
