// Drawing the surf tree into an offscreen framebuffer: a page of rectangle
// surfs built from a 20113 message, checked pixel by pixel.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/os/clock.h"
#include "support/gl_harness.h"
#include "support/poll.h"
#include "support/test_root.h"
#include "surf_page_writer.h"
#include "tq_core/util/tqrect.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_surf/surf_cursor.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_frame_budget.h"
#include "tq_surf/surf_messages.h"
#include "tq_surf/surf_property.h"
#include "tq_surf/surf_rect.h"

namespace {

constexpr int kSide = 256;

constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0xFF0000;
constexpr uint32_t kYellow = 0x00FFFF;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;

class DrawTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.Init(kSide, kSide)) << "no GL 2.0 context (run under xvfb-run)";
        CreateShaderPrograms();
        RegisterSurfRectTypes();
        ResetSurfStencilCache();
        gl.Clear(0, 0, 0, 1);
    }
    void TearDown() override
    {
        root.DeleteChildren();
        for (int code : {1, 39, 41, 47, 58, 69})
            RegisterSurfType(code, nullptr);
        DeleteShaderPrograms();
        gl.Shutdown();
    }

    // One frame as the main loop draws it. The stencil buffer keeps its
    // shapes from frame to frame, so only colour and depth are cleared.
    void Frame(int layout = 0, CFrameBudget* budget = nullptr)
    {
        gl.Bind();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kSide, kSide));
        float projection[16];
        gl.PixelProjection(projection);
        CSurfDrawState ds;
        ds.layout = layout;
        ds.budget = budget;
        EXPECT_EQ(root.Draw(255, &clip, projection, &ds), 1);
        EXPECT_EQ(clip.GetDepth(), 1);
        EXPECT_EQ(ds.stencilDepth, 0);
        EXPECT_EQ(ds.offsetX, 0);
        EXPECT_EQ(ds.offsetY, 0);
    }

    void Build(const PageWriter& page)
    {
        auto msg = page.Message();
        ASSERT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
    }

    // Colour channels within `tolerance` of 0x00BBGGRR.
    ::testing::AssertionResult PixelIs(int x, int y, uint32_t expected, int tolerance = 2)
    {
        uint32_t p = gl.Pixel(x, y);
        for (int shift = 0; shift <= 16; shift += 8) {
            int got = int((p >> shift) & 0xFF);
            int want = int((expected >> shift) & 0xFF);
            if (std::abs(got - want) > tolerance) {
                char text[96];
                std::snprintf(text, sizeof(text), "(%d, %d): got %s, expected 0x%06X", x, y, PixelText(p).c_str(),
                              expected);
                return ::testing::AssertionFailure() << text;
            }
        }
        return ::testing::AssertionSuccess();
    }

    GLHarness gl;
    platform::ManualClock clock{5000, 50'000'000};
    platform::ScopedClockOverride clockOverride{&clock};
    CTestRoot root{kSide, kSide};
};

#define EXPECT_PIXEL(...) EXPECT_TRUE(PixelIs(__VA_ARGS__))

// A rectangle record: colour in layout 0, colour in layout 1, radius.
void Rect(PageWriter& w, uint32_t id, const CTQRect& r, uint32_t colour, int radius = 0, uint32_t style = 0,
          int alpha = 255, uint32_t colour1 = 0xFFFFFFFF)
{
    w.Record(id, 1, 0, r, style, alpha)
        .Color(colour)
        .Color(colour1 == 0xFFFFFFFF ? colour : colour1)
        .U8(uint32_t(radius));
}

TEST_F(DrawTest, RectanglesDrawTheirColoursShapesAndBlends)
{
    PageWriter w;
    w.Item(0).Record(1, 0, 9, CTQRect(0, 0, kSide, kSide));
    Rect(w, 10, CTQRect(10, 10, 30, 20), kRed, 0, 0, 255, kBlue);
    Rect(w, 11, CTQRect(50, 10, 40, 40), kGreen, 10);
    // An outline 3 pixels wide outside the rectangle.
    w.Record(12, 41, 0, CTQRect(110, 20, 30, 30), 0x80000).Color(kWhite).Color(kWhite).U8(8).U32(3);
    // Additive green over blue-ish; multiplying red out of white.
    Rect(w, 13, CTQRect(150, 10, 40, 40), 0x800000);
    Rect(w, 14, CTQRect(150, 10, 40, 40), 0x008000, 0, 0x40000);
    Rect(w, 15, CTQRect(200, 10, 40, 40), kWhite);
    Rect(w, 16, CTQRect(200, 10, 40, 40), kRed, 0, 0x200000);
    // Half transparent red.
    Rect(w, 17, CTQRect(10, 60, 40, 40), kRed, 0, 0, 128);
    // A radius too large for the size: held at half the short side less one.
    Rect(w, 18, CTQRect(60, 60, 40, 20), kYellow, 200);
    Build(w);
    Frame();

    EXPECT_PIXEL(20, 20, kRed);
    EXPECT_PIXEL(9, 9, kBlack);
    EXPECT_PIXEL(39, 29, kRed);
    EXPECT_PIXEL(40, 30, kBlack);

    EXPECT_PIXEL(70, 30, kGreen);
    EXPECT_PIXEL(50, 10, kBlack) << "a rounded corner";
    EXPECT_PIXEL(70, 12, kGreen);

    EXPECT_PIXEL(125, 35, kBlack) << "outline only";
    // The ring glows outward from the edge over the edge width (3 pixels).
    EXPECT_PIXEL(125, 19, 0xD4D4D4, 20) << "just above the top edge";
    EXPECT_PIXEL(109, 35, 0xD4D4D4, 20) << "just left of the left edge";
    EXPECT_PIXEL(125, 16, kBlack);
    EXPECT_PIXEL(125, 22, kBlack) << "inside the top edge";

    EXPECT_PIXEL(170, 30, 0x808000);
    EXPECT_PIXEL(220, 30, 0xFFFF00);
    EXPECT_PIXEL(30, 80, 0x000080, 3);

    EXPECT_PIXEL(80, 70, kYellow);
    EXPECT_PIXEL(60, 60, kBlack) << "r = 9 cuts the corner";
    EXPECT_PIXEL(62, 70, kYellow);

    // Layout 1 takes the second colour.
    Frame(1);
    EXPECT_PIXEL(20, 20, kBlue);
}

TEST_F(DrawTest, StencilClipsTheSubtreeAndTheClipStackCullsWhatLiesOutside)
{
    PageWriter w;
    w.Item(0).Record(1, 0, 2, CTQRect(0, 0, kSide, kSide));
    // A clipping surf whose child reaches beyond it, with a clipping
    // grandchild of its own: only the outer clip applies.
    w.Record(20, 0, 1, CTQRect(60, 60, 40, 40), SURF_STYLE_STENCIL_CLIP);
    w.Record(21, 0, 1, CTQRect(10, 10, 10, 10), SURF_STYLE_STENCIL_CLIP);
    Rect(w, 22, CTQRect(-15, -15, 40, 40), kGreen);
    // Without a stencil clip: a child wholly outside its parent is not
    // drawn, one partly outside is drawn whole.
    w.Record(25, 0, 2, CTQRect(140, 60, 40, 40));
    Rect(w, 26, CTQRect(60, 0, 20, 20), kRed);
    Rect(w, 27, CTQRect(30, 0, 20, 20), kRed);
    Build(w);

    for (int pass = 0; pass < 2; ++pass) { // the second frame reuses the stencil
        Frame();
        EXPECT_PIXEL(62, 62, kGreen) << "outside the inner clip: " << pass;
        EXPECT_PIXEL(90, 90, kGreen) << pass;
        EXPECT_PIXEL(57, 62, kBlack) << "outside the outer clip: " << pass;
        EXPECT_PIXEL(62, 57, kBlack) << pass;
        EXPECT_PIXEL(205, 65, kBlack) << pass;
        EXPECT_PIXEL(185, 65, kRed) << pass;
    }
    EXPECT_FALSE(glIsEnabled(GL_STENCIL_TEST));
}

TEST_F(DrawTest, AfterTheStencilCacheIsForgottenTheNextClipErasesTheOldShape)
{
    // A clip writes its shape into the stencil buffer of a target that
    // holds another (another target's, or one written inside another
    // scissor): what the old shape let through must not show.
    PageWriter first;
    first.Item(0).Record(30, 0, 1, CTQRect(10, 10, 40, 40), SURF_STYLE_STENCIL_CLIP);
    Rect(first, 31, CTQRect(-10, -10, 200, 200), kRed);
    Build(first);
    Frame();
    EXPECT_PIXEL(20, 20, kRed);
    delete root.RemoveChildById(30);
    PageWriter second;
    second.Item(0).Record(40, 0, 1, CTQRect(60, 60, 40, 40), SURF_STYLE_STENCIL_CLIP);
    Rect(second, 41, CTQRect(-60, -60, 200, 200), kGreen);
    Build(second);
    ResetSurfStencilCache();
    Frame();
    EXPECT_PIXEL(70, 70, kGreen);
    EXPECT_PIXEL(20, 20, kBlack) << "inside the old shape only";
}

TEST_F(DrawTest, RotatedAndScaledSurfsTurnAndGrowAboutTheirCentres)
{
    const int rotation[3] = {0, 0, 90};
    const int scale[4] = {0, 0, 2000, 2000};
    const int scaleMoved[4] = {10, -5, 1000, 1000};
    PageWriter w;
    w.Item(0).Record(1, 0, 3, CTQRect(0, 0, kSide, kSide));
    w.RecordTransformed(30, 1, 0, CTQRect(170, 110, 40, 20), rotation, nullptr).Color(kYellow).Color(kYellow).U8(0);
    w.RecordTransformed(31, 1, 0, CTQRect(30, 170, 20, 20), nullptr, scale).Color(kWhite).Color(kWhite).U8(0);
    w.RecordTransformed(32, 1, 0, CTQRect(100, 170, 20, 20), nullptr, scaleMoved).Color(kRed).Color(kRed).U8(0);
    Build(w);
    Frame();

    // 40 x 20 about (190, 120), turned upright: 20 wide, 40 high.
    EXPECT_PIXEL(190, 102, kYellow);
    EXPECT_PIXEL(190, 138, kYellow);
    EXPECT_PIXEL(174, 120, kBlack);
    EXPECT_PIXEL(198, 120, kYellow);
    EXPECT_PIXEL(202, 120, kBlack);

    // 20 x 20 about (40, 180), twice the size.
    EXPECT_PIXEL(22, 162, kWhite);
    EXPECT_PIXEL(58, 198, kWhite);
    EXPECT_PIXEL(18, 158, kBlack);

    // Moved by the scale rectangle's offset.
    EXPECT_PIXEL(112, 167, kRed);
    EXPECT_PIXEL(102, 172, kBlack);
    EXPECT_PIXEL(128, 180, kRed);
}

TEST_F(DrawTest, RenderToTextureDrawsTheCachedSubtreeAndRedrawsItWhenDirty)
{
    PageWriter w;
    w.Item(0).Record(1, 0, 2, CTQRect(0, 0, kSide, kSide));
    w.Record(40, 0, 2, CTQRect(100, 160, 64, 64), SURF_STYLE_RENDER_TO_TEXTURE);
    Rect(w, 41, CTQRect(0, 0, 64, 32), kRed);
    Rect(w, 42, CTQRect(0, 32, 64, 32), kGreen);
    w.Record(43, 0, 0, CTQRect(20, 20, 64, 64), SURF_STYLE_RENDER_TO_TEXTURE); // no children: nothing
    Build(w);
    CSurf* cache = root.FindSurf(40);
    ASSERT_NE(cache, nullptr);
    ASSERT_EQ(root.FindSurf(41)->GetCacheRoot(), cache);

    Frame();
    EXPECT_NE(cache->GetCacheTexture(), 0xFFFFFFFFu);
    EXPECT_PIXEL(132, 170, kRed) << "the top of the subtree on top";
    EXPECT_PIXEL(132, 214, kGreen);
    EXPECT_PIXEL(95, 170, kBlack);
    EXPECT_FALSE(cache->GetState() & SURF_STATE_CACHE_DIRTY);
    EXPECT_EQ(root.FindSurf(43)->GetCacheTexture(), 0xFFFFFFFFu) << "nothing to cache";

    // A child changes: only the cache is redrawn, and the frame shows it.
    PageWriter change;
    change.U32(41).Color(kBlue).Color(kBlue).U8(0);
    auto msg = change.Message(SURF_MSG_REINIT);
    ASSERT_EQ(HandleSurfPropertyMessage(&root, msg.get()), 1);
    EXPECT_TRUE(cache->GetState() & SURF_STATE_CACHE_DIRTY);
    Frame();
    EXPECT_PIXEL(132, 170, kBlue);
    EXPECT_PIXEL(132, 214, kGreen);

    // A new size makes a new texture.
    cache->SetLayoutRect(0, CTQRect(100, 160, 32, 64), 0);
    Frame();
    EXPECT_PIXEL(120, 170, kBlue);
    EXPECT_PIXEL(140, 170, kBlack);
}

// Drawing a cached subtree's texture makes a software driver rasterise
// everything drawn before it. While a thread waits for the render lock, the
// frame ends before that draw when the wait, at the driver's rate, would
// take it past its budget; otherwise the subtree is drawn as ever.
TEST_F(DrawTest, ACachedSubtreeGivesWayToAWaiterBeforeALongDriverWait)
{
    PageWriter w;
    w.Item(0).Record(1, 0, 2, CTQRect(0, 0, kSide, kSide));
    Rect(w, 39, CTQRect(0, 0, kSide, kSide), kBlue);
    w.Record(40, 0, 1, CTQRect(100, 160, 64, 64), SURF_STYLE_RENDER_TO_TEXTURE);
    Rect(w, 41, CTQRect(0, 0, 64, 64), kRed);
    Build(w);

    CTQCritical lock;
    struct Case {
        const char* what;
        bool waiter;
        double nsPerPixel; // a page of some 70,000 pixels before the draw
        bool givesWay;
    };
    const Case cases[] = {
        {"nobody waits", false, 1e6, false},
        {"a waiter, a wait well within the budget", true, 1e-3, false},
        {"a waiter, a wait of over a minute", true, 1e6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::thread waiter;
        if (c.waiter) {
            lock.Lock();
            waiter = std::thread([&] { CTQLock held(&lock); });
            ASSERT_TRUE(kestrel_test::PollUntil(
                30000, [&] { return lock.HasWaiters(); }, kestrel_test::PollPause(1)));
        }
        CFrameBudget budget(&lock, 30000);
        budget.SetDriverNsPerPixel(c.nsPerPixel);
        Frame(0, &budget);
        EXPECT_EQ(budget.WasSpent(), c.givesWay);
        EXPECT_PIXEL(50, 50, kBlue);
        EXPECT_PIXEL(132, 190, c.givesWay ? kBlue : kRed);
        if (c.waiter) {
            lock.Unlock();
            waiter.join();
        }
    }
}

TEST_F(DrawTest, AlphaDimAndTintReachTheContent)
{
    PageWriter w;
    w.Item(0).Record(1, 0, 3, CTQRect(0, 0, kSide, kSide));
    Rect(w, 50, CTQRect(10, 10, 30, 30), kRed);
    w.Record(51, 0, 1, CTQRect(50, 10, 30, 30), 0, 128); // half transparent parent
    Rect(w, 52, CTQRect(0, 0, 30, 30), kWhite);
    w.Record(53, 0, 1, CTQRect(90, 10, 30, 30));
    Rect(w, 54, CTQRect(0, 0, 30, 30), kWhite, 0, SURF_STYLE_DIMMABLE);
    Build(w);

    CSurf* red = root.FindSurf(50);
    red->SetProperty(0x300000, int(kWhite), 0);
    red->SetProperty(0x400000, 255, 0);
    root.FindSurf(53)->SetProperty(0x20000000, 255 - 64, 0);
    root.StepAnimations(clock.PerfCounter());
    Frame();
    EXPECT_PIXEL(20, 20, 0x555555) << "red tinted white at full strength: grey 85";
    EXPECT_PIXEL(60, 20, 0x808080, 3);
    EXPECT_PIXEL(100, 20, 0x404040, 3);
}

// Alpha and dim arrive as 32-bit values: a surf and its child at alpha
// 0xFF00 multiplied 65280 x 65280 in a signed int before they were held to
// a byte.
TEST_F(DrawTest, AlphaAndDimBeyondAByteDrawAsTheirLimits)
{
    PageWriter w;
    w.Item(0).Record(1, 0, 3, CTQRect(0, 0, kSide, kSide));
    w.Record(10, 0, 1, CTQRect(10, 10, 30, 30));
    Rect(w, 11, CTQRect(0, 0, 30, 30), kRed);
    w.Record(20, 0, 2, CTQRect(50, 10, 60, 30));
    Rect(w, 21, CTQRect(0, 0, 30, 30), kWhite, 0, SURF_STYLE_DIMMABLE);
    Rect(w, 22, CTQRect(30, 0, 30, 30), kGreen);
    w.Record(30, 0, 1, CTQRect(130, 10, 30, 30));
    Rect(w, 31, CTQRect(0, 0, 30, 30), kWhite, 0, SURF_STYLE_DIMMABLE);
    Build(w);

    for (uint32_t id : {10u, 11u})
        root.FindSurf(id)->SetProperty(1, 0xFF00, 0);
    root.FindSurf(20)->SetProperty(0x20000000, 0x7FFFFFFF, 0);
    root.FindSurf(30)->SetProperty(0x20000000, INT32_MIN, 0);
    root.StepAnimations(clock.PerfCounter());
    Frame();
    EXPECT_PIXEL(20, 20, kRed) << "fully opaque, no more";
    EXPECT_PIXEL(60, 20, kBlack) << "dimmed all the way";
    EXPECT_PIXEL(90, 20, kGreen) << "not dimmable";
    EXPECT_PIXEL(140, 20, kWhite) << "a negative dim is none";
}

TEST_F(DrawTest, TheRootRectangleOnlySetsTheClearColour)
{
    CSurfRect top(nullptr, 0, CTQRect(0, 0, kSide, kSide), CTQRect(0, 0, kSide, kSide), 0x336699, 1);
    top.AddState(SURF_STATE_CACHE_DIRTY);
    gl.Bind();
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    CClipStack clip;
    clip.Init(CTQRect(0, 0, kSide, kSide));
    float projection[16];
    gl.PixelProjection(projection);
    CSurfDrawState ds;
    top.DrawContent(255, &clip, projection, &ds);
    float clear[4] = {};
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clear);
    EXPECT_NEAR(clear[0], 0x99 / 255.0f, 1e-3f);
    EXPECT_NEAR(clear[1], 0x66 / 255.0f, 1e-3f);
    EXPECT_NEAR(clear[2], 0x33 / 255.0f, 1e-3f);
    EXPECT_FLOAT_EQ(clear[3], 1.0f);
    EXPECT_FALSE(top.GetState() & SURF_STATE_CACHE_DIRTY);
    EXPECT_PIXEL(kSide / 2, kSide / 2, kBlack) << "no rectangle";
}

TEST_F(DrawTest, CursorDrawsItsFrameAdditivelyOverItsTarget)
{
    PageWriter w;
    w.Item(0).Record(1, 0, 0, CTQRect(60, 60, 120, 80));
    Build(w);
    CSurfCursor* cursor = new CSurfCursor(&root, CTQRect(0, 0, 10, 10), CTQRect(0, 0, 10, 10));
    root.AppendChild(cursor);
    cursor->MoveToSurf(0, 1, 0, 0);
    Frame();
    EXPECT_FALSE(cursor->GetState() & SURF_STATE_CACHE_DIRTY);
    // The inner area: the fill colour 0xFF6464 at alpha 111, added to black.
    EXPECT_PIXEL(120, 100, 0x6F2B2B, 3);
    // The outer edge of the glow is dark, and nothing lies outside.
    EXPECT_PIXEL(60, 100, kBlack, 12);
    EXPECT_PIXEL(55, 100, kBlack);
    EXPECT_PIXEL(120, 145, kBlack);

    // An alpha beyond a byte draws as full alpha.
    cursor->SetAlpha(0x7FFFFFFF);
    Frame();
    EXPECT_PIXEL(120, 100, 0x6F2B2B, 3);

    // Faded out: nothing is drawn.
    cursor->SetAlpha(0);
    Frame();
    EXPECT_PIXEL(120, 100, kBlack);
}

} // namespace
