// Frames of new camera pictures shown in parts: where the window shows
// rectangles of its back buffer alone, a frame of pictures puts only the
// changed views there and shows only them. The window, read back through
// the window system (not GL's buffers), holds after every such frame the
// same pixels as the whole tree drawn again; where the window cannot show
// parts, every frame is swapped whole, and a partial frame that the window
// then refuses is drawn again whole from the kept page and the views.
#include "../../tq_surf/surf_widget_gl_fixture.h"
#include "support/gl_harness.h"
#include "yuv_picture.h"
#include "support/poll.h"
#include "tq_graphics/opengl/yuv.h"
#include "tq_media/media/surf_rtsp.h"
#include "tq_surf/surf_page_cache.h"
#include "tq_surf/surf_rect.h"

#include <SDL2/SDL.h>
#include <unistd.h>

#include <string>
#include <tuple>
#include <vector>

namespace {

constexpr uint32_t kLeft = 19, kRight = 20;

using media_test::Picture;

class PresentTest : public WidgetGLTest {
protected:
    void SetUp() override
    {
        WidgetGLTest::SetUp();
        RegisterSurfRectTypes();
        // Shown where other tests' windows seldom are (the window is read
        // only while nothing covers it), each test of the suite in a column
        // of its own: they run at once on one display, and a window that
        // covered this one and went leaves its pixels here, as nothing
        // draws this window again but the test.
        const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        const int column = name == "FramesShownInPartsMatchWholeFrames" ? 0 : 1;
        SDL_SetWindowPosition(SDL_GetWindowFromID(gl.Window().GetWindowId()), 840 + column * 140,
                              600 + int(getpid() % 3) * 140);
        gl.Window().Show();
        gl.PixelProjection(projection);
        // A page of two views side by side (the left one opaque, the right
        // one half transparent) over a background, with a rectangle below
        // them.
        for (const auto& [id, r, colour] : std::vector<std::tuple<uint32_t, CTQRect, uint32_t>>{
                 {100, CTQRect(0, 0, kSide, kSide), 0x202020}, {101, CTQRect(4, 90, 40, 20), 0x2040C0}}) {
            PageWriter page;
            page.Item(0).Record(id, 1, 0, r).U8(uint8_t(colour)).U8(uint8_t(colour >> 8)).U8(uint8_t(colour >> 16));
            page.U8(uint8_t(colour)).U8(uint8_t(colour >> 8)).U8(uint8_t(colour >> 16)).U8(0);
            Build(page);
        }
        left = AddView(255, CTQRect(0, 16, 60, 40), kLeft);
        right = AddView(160, CTQRect(64, 20, 60, 40), kRight);
    }
    void TearDown() override
    {
        cache.ReleaseGL();
        WidgetGLTest::TearDown();
    }

    CSurfRTSP* AddView(int alpha, const CTQRect& r, uint32_t id)
    {
        auto* view = new CSurfRTSP(&root, id, r, r);
        root.AppendChild(view);
        view->SetAlphaAndRedraw(alpha, 1);
        view->AllocRenderObjectYUV();
        return view;
    }
    void Show(CSurfRTSP* view, int seed)
    {
        const Picture picture(seed);
        YUVFrame frame = picture.frame;
        view->OnPicture(&frame);
    }

    // The window's back buffer bound, filled with a colour no frame has.
    void BindWindow()
    {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, kSide, kSide);
        glClearColor(1, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    }
    void DrawTree(CSurfPageCache* hook)
    {
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kSide, kSide));
        CSurfDrawState ds;
        ds.pageCache = hook;
        root.Draw(255, &clip, projection, &ds);
    }
    // Both views with their first picture, in a whole frame that the cache
    // keeps.
    void KeepPage()
    {
        left->SetAlphaAndRedraw(255, 1);
        Show(left, 1);
        Show(right, 1);
        CachedFrame();
    }
    // A whole frame through the cache, as the main window draws it, swapped.
    void CachedFrame()
    {
        BindWindow();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        cache.BeginPage(projection, kSide, kSide);
        DrawTree(cache.Hook());
        ASSERT_TRUE(cache.EndPage());
        ASSERT_TRUE(cache.CanDrawLive(kSide, kSide));
        glFinish();
        gl.Window().Swap();
    }
    // A frame of pictures as the main window draws and shows it: the
    // rectangles the cache lists alone, or the whole buffer swapped. Returns
    // the rectangles shown alone.
    std::vector<CDXYRect> PictureFrame(const std::vector<uint32_t>& changed)
    {
        BindWindow();
        std::vector<CDXYRect> shown;
        cache.DrawLive(&root, &changed, &shown);
        glFinish();
        std::vector<GfxWindow::Rect> rects;
        for (const CDXYRect& r : shown)
            rects.push_back({r.x, r.y, r.dx, r.dy});
        if (shown.empty() || !gl.Window().PresentRects(rects, kSide)) {
            if (!shown.empty())
                cache.DrawLive(&root);
            glFinish();
            gl.Window().Swap();
            return {};
        }
        return shown;
    }
    // The tree drawn whole into the offscreen target.
    std::vector<uint32_t> WholeFrame()
    {
        gl.Bind();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        DrawTree(nullptr);
        std::vector<uint32_t> pixels = gl.ReadPixels();
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return pixels;
    }
    // Whether the window shows `whole` (the window system draws in its own
    // time: read until it does, or a generous limit passes).
    ::testing::AssertionResult WindowShows(const std::vector<uint32_t>& whole)
    {
        std::vector<uint32_t> shown;
        int width = 0, height = 0;
        const bool same = kestrel_test::PollUntil(
            10000,
            [&] {
                if (!gl.Window().ReadShownPixels(&shown, &width, &height) || width != kSide || height != kSide)
                    return false;
                for (size_t i = 0; i < shown.size(); ++i)
                    if ((shown[i] & 0xFFFFFF) != (whole[i] & 0xFFFFFF))
                        return false;
                return true;
            },
            kestrel_test::PollPause(20));
        if (same)
            return ::testing::AssertionSuccess();
        if (width != kSide || height != kSide)
            return ::testing::AssertionFailure() << "window read as " << width << " x " << height;
        for (size_t i = 0; i < shown.size(); ++i)
            if ((shown[i] & 0xFFFFFF) != (whole[i] & 0xFFFFFF))
                return ::testing::AssertionFailure()
                       << "pixel (" << i % kSide << ", " << i / kSide << "): " << PixelText(shown[i]) << " against "
                       << PixelText(whole[i]);
        return ::testing::AssertionFailure() << "no pixel differs on the last read";
    }

    // The pictures of a sequence of frames: the views whose pictures change,
    // the seed of the new pictures and the left view's alpha from then on
    // (0: as it was; below 255 it no longer covers what the page kept
    // under it).
    struct Step {
        std::vector<uint32_t> changed;
        int seed;
        int leftAlpha;
    };
    const std::vector<Step> steps = {
        {{kLeft}, 2, 0}, {{kRight}, 3, 0}, {{kLeft, kRight}, 4, 0}, {{kLeft}, 5, 0},
        {{kLeft}, 6, 0}, {{kRight}, 7, 0}, {{kLeft}, 8, 200},       {{kLeft, kRight}, 9, 0},
    };
    void Apply(const Step& step)
    {
        if (step.leftAlpha != 0)
            left->SetAlphaAndRedraw(step.leftAlpha, 1);
        for (uint32_t id : step.changed)
            Show(id == kLeft ? left : right, step.seed + int(id));
    }

    CSurfPageCache cache;
    float projection[16];
    CSurfRTSP* left = nullptr;
    CSurfRTSP* right = nullptr;
};

TEST_F(PresentTest, FramesShownInPartsMatchWholeFrames)
{
    ASSERT_TRUE(gl.Window().CanPresentRects()) << "the driver shows no parts of a buffer";
    cache.SetPartialPresent(true);
    KeepPage();
    ASSERT_TRUE(WindowShows(WholeFrame()));
    for (size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        Apply(steps[i]);
        const std::vector<CDXYRect> shown = PictureFrame(steps[i].changed);
        // Only the changed views' rectangles are shown.
        ASSERT_EQ(shown.size(), steps[i].changed.size());
        for (size_t j = 0; j < shown.size(); ++j) {
            CSurfRTSP* view = steps[i].changed[j] == kLeft ? left : right;
            EXPECT_TRUE(shown[j].IsEqual(CDXYRect(view == left ? CTQRect(0, 16, 60, 40) : CTQRect(64, 20, 60, 40))));
        }
        EXPECT_TRUE(WindowShows(WholeFrame()));
    }
    // A picture of a surf the page did not keep: nothing to show alone, the
    // whole frame is swapped.
    EXPECT_TRUE(PictureFrame({77}).empty());
    EXPECT_TRUE(WindowShows(WholeFrame()));
    // A view gone since the page was kept: the page under it is shown.
    root.RemoveChild(right);
    root.AddToGarbage(right);
    root.ProcessGarbage();
    right = nullptr;
    EXPECT_EQ(PictureFrame({kRight}).size(), 1u);
    EXPECT_TRUE(WindowShows(WholeFrame()));
}

// Where the window cannot show parts of its buffer, frames of pictures are
// swapped whole; a partial frame the window refuses after all is drawn
// again whole (the views over the kept page), over a back buffer that
// holds only the changed views.
TEST_F(PresentTest, WithoutPartsEveryFrameIsWhole)
{
    gl.Window().RefusePresentRects();
    EXPECT_FALSE(gl.Window().CanPresentRects());
    EXPECT_FALSE(gl.Window().PresentRects({{0, 0, 8, 8}}, kSide));
    for (const bool cacheListsParts : {false, true}) {
        SCOPED_TRACE(cacheListsParts ? "the window refuses the parts listed" : "no parts listed");
        cache.SetPartialPresent(cacheListsParts);
        KeepPage();
        ASSERT_TRUE(WindowShows(WholeFrame()));
        for (size_t i = 0; i < steps.size(); ++i) {
            SCOPED_TRACE("frame " + std::to_string(i + 1));
            Apply(steps[i]);
            EXPECT_TRUE(PictureFrame(steps[i].changed).empty());
            EXPECT_TRUE(WindowShows(WholeFrame()));
        }
    }
}

} // namespace
