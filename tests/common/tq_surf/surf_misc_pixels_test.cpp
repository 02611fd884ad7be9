// Pixels of the arcs, the pad, the vertex lists, the scope, the spectrum and
// the filter, drawn into an offscreen framebuffer through the surf tree and
// compared with values worked out by hand.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <thread>

#include "platform/os/clock.h"
#include "support/gl_harness.h"
#include "audio_levels_source.h"
#include "support/test_root.h"
#include "surf_misc_parts.h"
#include "surf_page_writer.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_surf/surf_arc.h"
#include "tq_surf/surf_audio_fft.h"
#include "tq_surf/surf_audio_fx.h"
#include "tq_surf/surf_draw.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_filter.h"
#include "tq_surf/surf_rect.h"
#include "tq_surf/surf_vbo.h"

namespace {

constexpr int kSide = 256;
constexpr uint32_t kBlack = 0x000000;
constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kGreen = 0x00FF00;
constexpr uint32_t kBlue = 0xFF0000;

uint32_t Grey(int v)
{
    return uint32_t(v) * 0x010101u;
}

class MiscPixelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.Init(kSide, kSide)) << "no GL 2.0 context (run under xvfb-run)";
        CreateShaderPrograms();
        SetSurfSpectrumLoopbackOnly(true);
        RegisterSurfRectTypes();
        RegisterSurfDrawTypes();
        RegisterSurfArcTypes();
        RegisterSurfVBOTypes();
        RegisterSurfAudioFXTypes();
        RegisterSurfAudioFFTTypes();
        RegisterSurfFilterTypes();
        ResetSurfStencilCache();
    }
    void TearDown() override
    {
        root.DeleteChildren();
        root.ProcessGarbage();
        for (int code : {1, 39, 41, 47, 58, 69, 17, 21, 29, 44, 56, 57, 66, 67})
            RegisterSurfType(code, nullptr);
        DeleteShaderPrograms();
        gl.Shutdown();
    }

    // One frame as the main loop draws it. `page` draws with the program's
    // page projection (one unit a pixel on the plane z = 0, perspective
    // beyond it); otherwise a flat projection of the target's pixels.
    void Frame(int layout = 0, bool page = false)
    {
        gl.Bind();
        glClearColor(0, 0, 0, 1);
        glClearDepth(1.0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kSide, kSide));
        float projection[16];
        if (page)
            root.GetProjection(projection, kSide, kSide);
        else
            gl.PixelProjection(projection);
        CSurfDrawState ds;
        ds.layout = layout;
        EXPECT_EQ(root.Draw(255, &clip, projection, &ds), 1);
        EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
    }
    void Build(const PageWriter& w)
    {
        auto msg = w.Message(20114);
        ASSERT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
    }
    template <class T>
    T* Find(uint32_t id)
    {
        return dynamic_cast<T*>(root.FindSurf(id));
    }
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

// ---- Arcs -----------------------------------------------------------------------

// A 67 x 67 arc maps its 68-texel texture one texel to a pixel (the used
// extent is 67 of 68): the texel values of surf_arc_test.cpp show as they
// are, here at (10, 10).
TEST_F(MiscPixelTest, Arc1RingEdgesAndRoundEnds)
{
    PageWriter w;
    w.Item(0).Record(1, 29, 0, CTQRect(10, 10, 67, 67));
    misc_parts::Arc1(w, kWhite, kRed, 10, 0, 90);
    Build(w);
    Frame();
    EXPECT_PIXEL(10 + 53, 10 + 13, kWhite) << "inside the ring, 45 degrees";
    EXPECT_PIXEL(10 + 57, 10 + 9, Grey(16)) << "outer ramp";
    EXPECT_PIXEL(10 + 49, 10 + 17, Grey(160)) << "inner ramp";
    EXPECT_PIXEL(10 + 33, 10 + 33, kBlack) << "the hole";
    EXPECT_PIXEL(10 + 13, 10 + 13, kBlack) << "135 degrees: outside the sweep";
    EXPECT_PIXEL(10 + 53, 10 + 53, kBlack) << "315 degrees";
    EXPECT_PIXEL(10 + 61, 10 + 36, kWhite) << "the start's round end";
    EXPECT_PIXEL(10 + 65, 10 + 37, Grey(96)) << "its rim";
    EXPECT_PIXEL(10 + 29, 10 + 5, kWhite) << "the end's round end";

    Frame(1);
    EXPECT_PIXEL(10 + 53, 10 + 13, kRed) << "layout 1 has its own colour";

    // A new sweep rebuilds the texture.
    Find<CSurfArc1>(1)->SetProperty(SURF_ARC_PROP_SWEEP, 360, 0);
    clock.AdvanceMs(1);
    root.StepAnimations(clock.PerfCounter());
    Frame();
    EXPECT_PIXEL(10 + 13, 10 + 13, kWhite);
    EXPECT_PIXEL(10 + 53, 10 + 53, kWhite);
}

TEST_F(MiscPixelTest, Arc2GradientRanges)
{
    PageWriter w;
    w.Item(0).Record(1, 44, 0, CTQRect(10, 10, 67, 67));
    misc_parts::Arc2(w, 10, {{0, 900, kRed, kBlue}, {1800, 2700, kGreen, kGreen}});
    Build(w);
    Frame();
    EXPECT_PIXEL(10 + 62, 10 + 33, kRed) << "0 degrees";
    EXPECT_PIXEL(10 + 33, 10 + 4, kBlue) << "90 degrees";
    EXPECT_PIXEL(10 + 53, 10 + 13, 0x7F0080) << "45 degrees: 127 of 255 toward blue";
    // The outer ramp: alpha 16 over black.
    EXPECT_PIXEL(10 + 57, 10 + 9, 0x080008, 1);
    EXPECT_PIXEL(10 + 13, 10 + 13, kBlack) << "135 degrees lies in no range";
    EXPECT_PIXEL(10 + 13, 10 + 53, kGreen) << "225 degrees";
    EXPECT_PIXEL(10 + 33, 10 + 33, kBlack);
}

// Arc 3 on a 100 x 100 surf at (70, 70): ring radius 50 around (120, 120),
// 10 thick, with a 2-pixel fade: full from 45 to 55 pixels, none beyond 57.
TEST_F(MiscPixelTest, Arc3RingFromTheFan)
{
    std::initializer_list<uint32_t> stops = {kRed, kRed, kRed, kRed, kRed, kRed, kRed,
                                             kRed, kRed, kRed, kRed, kRed, kRed};
    PageWriter w;
    w.Item(0).Record(1, 67, 0, CTQRect(70, 70, 100, 100));
    misc_parts::Arc3(w, 0, 0, 10, 2, 0, 360, 0, stops);
    Build(w);
    Frame();
    EXPECT_PIXEL(170, 120, kRed) << "on the ring";
    EXPECT_PIXEL(120, 170, kRed);
    EXPECT_PIXEL(120 - 36, 120 - 36, kRed) << "on the ring, diagonally";
    EXPECT_PIXEL(120, 120, kBlack) << "the centre";
    EXPECT_PIXEL(160, 120, kBlack) << "40 pixels out";
    EXPECT_PIXEL(180, 120, kBlack) << "60 pixels out";
    // 56.5 pixels out: (2 - 1.5) / 2 of the colour.
    EXPECT_PIXEL(176, 120, 0x000040);

    // A quarter from the bottom toward the right (the program's angles run
    // from the top, y down): only the lower right quadrant, closed by round
    // caps at (120, 170) and (170, 120).
    Find<CSurfArc3>(1)->SetProperty(SURF_ARC_PROP_SWEEP, 90, 0);
    Frame();
    EXPECT_PIXEL(155, 155, kRed);
    EXPECT_PIXEL(85, 155, kBlack);
    EXPECT_PIXEL(155, 85, kBlack);
    EXPECT_PIXEL(85, 85, kBlack);
    EXPECT_PIXEL(117, 170, kRed) << "the cap reaches past the start";

    // One stop is no gauge.
    PageWriter one;
    one.Item(0).Record(2, 67, 0, CTQRect(0, 0, 100, 100));
    misc_parts::Arc3(one, 0, 0, 10, 2, 0, 360, 0, {kGreen});
    Build(one);
    Frame();
    EXPECT_PIXEL(100, 50, kBlack);
}

// ---- The pad ----------------------------------------------------------------------

TEST_F(MiscPixelTest, PadStrokesShowInThePenColour)
{
    PageWriter w;
    w.Item(0).Record(1, 17, 0, CTQRect(20, 20, 100, 60));
    misc_parts::Pad(w, 0x0080FF, 3);
    Build(w);
    Frame();
    EXPECT_PIXEL(50, 50, kBlack) << "an untouched pad shows nothing";

    CClipStack clip;
    clip.Init(CTQRect(0, 0, kSide, kSide));
    ASSERT_EQ(root.OnPointerDown(0, 30, 40, 1, &clip), 1);
    root.OnPointerMove(0, 50, 40, 1);
    root.OnPointerUp(0, 50, 40, 1);
    Frame();
    // Local (10, 20) to (30, 20), drawn one up and left: row 19 at 255, rows
    // 18 and 20 at 85 (of 255) of the pen colour.
    for (int x = 9; x <= 29; x += 5) {
        EXPECT_PIXEL(20 + x, 20 + 19, 0x0080FF) << x;
        EXPECT_PIXEL(20 + x, 20 + 18, 0x002B55) << x;
    }
    EXPECT_PIXEL(20 + 15, 20 + 20, 0x002B55);
    EXPECT_PIXEL(20 + 15, 20 + 21, kBlack);
    EXPECT_PIXEL(20 + 31, 20 + 19, kBlack);

    Find<CSurfDraw>(1)->SetProperty(0x10000, 0, 0);
    Frame();
    EXPECT_PIXEL(20 + 15, 20 + 19, kBlack) << "cleared";
}

// ---- Vertex lists -------------------------------------------------------------------

// Vertex lists lie 5 units behind the page: with the page projection they
// shrink toward the screen's centre by 2n / (2n + 5), n the near distance.
int Behind(int pageX)
{
    const float n2 = 2.0f * CSurf::GetNearPlane(kSide, kSide);
    return int(std::floor(kSide / 2.0f + (float(pageX) - kSide / 2.0f) * n2 / (n2 + 5.0f)));
}

TEST_F(MiscPixelTest, VertexListsAndTheirHalos)
{
    // 80 x 80 at (88, 88) in red, a halo 10 beyond it at half strength,
    // rounded by its own radius 10.
    misc_parts::Shape shape;
    shape.haloAlpha = 128;
    shape.haloSize = 10;
    PageWriter w;
    w.Item(0).Record(1, 57, 0, CTQRect(88, 88, 80, 80));
    misc_parts::FullRect(w, shape, 0xFF0000FFu);
    Build(w);
    Frame(0, true);
    const int left = Behind(88), right = Behind(168), haloLeft = Behind(78);
    EXPECT_PIXEL(left + 2, 128, kRed);
    EXPECT_PIXEL(right - 2, 128, kRed);
    EXPECT_PIXEL(left - 3, 128, 0x000080) << "the halo at 128 of 255";
    EXPECT_PIXEL(haloLeft + 2, 128, 0x000080);
    EXPECT_PIXEL(haloLeft - 2, 128, kBlack) << "beyond the halo";
    EXPECT_PIXEL(haloLeft + 1, haloLeft + 1, kBlack) << "the halo's round corner";
    EXPECT_PIXEL(haloLeft + 6, haloLeft + 6, 0x000080) << "inside the corner's circle";

    // Without a halo alpha there is no halo pass.
    root.DeleteChildren();
    shape.haloAlpha = 0;
    PageWriter plain;
    plain.Item(0).Record(1, 57, 0, CTQRect(88, 88, 80, 80));
    misc_parts::FullRect(plain, shape, 0xFF0000FFu);
    Build(plain);
    Frame(0, true);
    EXPECT_PIXEL(left - 3, 128, kBlack);
    EXPECT_PIXEL(left + 2, 128, kRed);
}

TEST_F(MiscPixelTest, VertexModesFollowTheSurfsSize)
{
    // A triangle strip whose right edge is placed by mode 2 (500 thousandths
    // of the width) and whose bottom by mode 1 (the height less 0).
    misc_parts::Shape shape;
    shape.primitive = 1;
    PageWriter w;
    w.Item(0).Record(1, 57, 0, CTQRect(88, 88, 80, 80));
    misc_parts::VertexList(w, shape,
                           {{0, 0, 0, 0, 0xFF00FF00u, 0},
                            {2, 0, 500, 0, 0xFF00FF00u, 0},
                            {0, 1, 0, 0, 0xFF00FF00u, 0},
                            {2, 1, 500, 0, 0xFF00FF00u, 0}});
    Build(w);
    Frame(0, true);
    EXPECT_PIXEL(Behind(88 + 38), 128, kGreen);
    EXPECT_PIXEL(Behind(88 + 42), 128, kBlack);
    Find<CSurfVBO>(1)->SetLayoutRect(0, CTQRect(88, 88, 160, 80), 0);
    Frame(0, true);
    EXPECT_PIXEL(Behind(88 + 78), 128, kGreen) << "half the new width";
    EXPECT_PIXEL(Behind(88 + 82), 128, kBlack);
}

TEST_F(MiscPixelTest, DepthModes)
{
    // A red square, then a green one over its right half, both at the same
    // depth: GL_LESS keeps the first where they meet; without a depth test
    // the second covers it; GL_GREATER passes nowhere (the depth buffer
    // holds 1.0 or the first square's depth).
    struct Case {
        uint32_t secondMode;
        uint32_t overlap;
        uint32_t secondOnly;
    };
    const Case cases[] = {{1, kRed, kGreen}, {0, kGreen, kGreen}, {2, kRed, kBlack}};
    for (const Case& c : cases) {
        root.DeleteChildren();
        misc_parts::Shape first, second;
        first.depthMode = 1;
        first.primitive = 1;
        second.depthMode = c.secondMode;
        second.primitive = 1;
        PageWriter w;
        w.Item(0).Record(1, 57, 0, CTQRect(88, 88, 60, 60));
        misc_parts::FullRect(w, first, 0xFF0000FFu);
        w.Item(0).Record(2, 57, 0, CTQRect(118, 88, 60, 60));
        misc_parts::FullRect(w, second, 0xFF00FF00u);
        Build(w);
        Frame(0, true);
        EXPECT_PIXEL(Behind(100), 110, kRed) << "mode " << c.secondMode;
        EXPECT_PIXEL(Behind(135), 110, c.overlap) << "mode " << c.secondMode;
        EXPECT_PIXEL(Behind(165), 110, c.secondOnly) << "mode " << c.secondMode;
        EXPECT_FALSE(glIsEnabled(GL_DEPTH_TEST)) << "switched off after the pass";
    }
}

// ---- Filters ----------------------------------------------------------------------

// A rectangle record of one colour.
void Rect(PageWriter& w, uint32_t id, const CTQRect& r, uint32_t colour, uint32_t style = 0, int children = 0)
{
    w.Record(id, 1, children, r, style).Color(colour).Color(colour).U8(0);
}

TEST_F(MiscPixelTest, AFilterEndsItsSiblingsAndDrawsNothing)
{
    // Red, the filter (with a child of its own), then green: only red shows.
    PageWriter w;
    w.Item(0);
    Rect(w, 1, CTQRect(10, 10, 40, 40), kRed);
    w.Item(0).Record(2, 56, 1, CTQRect(60, 10, 40, 40));
    misc_parts::Filter(w, 3, 0x808080, 7);
    Rect(w, 3, CTQRect(0, 0, 40, 40), kWhite);
    w.Item(0);
    Rect(w, 4, CTQRect(110, 10, 40, 40), kGreen);
    Build(w);
    CSurfFilter* filter = Find<CSurfFilter>(2);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(filter->GetMode(), 3u);
    EXPECT_EQ(filter->GetValue(), 7u);
    ASSERT_EQ(root.GetFilters().size(), 1u);
    EXPECT_EQ(root.GetFilters()[0], filter) << "registered with the root when it was made";

    Frame();
    EXPECT_PIXEL(30, 30, kRed);
    EXPECT_PIXEL(80, 30, kBlack) << "the filter and its child draw nothing";
    EXPECT_PIXEL(130, 30, kBlack) << "the sibling after the filter is not drawn";
    // What the pass recorded: the alpha and the model matrix at the
    // filter's place, (0, 0) of the filter on pixel (60, 10).
    EXPECT_EQ(filter->GetRecordedAlpha(), 255);
    float p[16];
    MatrixTransformPoint(p, filter->GetRecordedModel(), 0.0f, 0.0f, 0.0f);
    EXPECT_NEAR((p[0] / p[3] + 1.0f) * kSide / 2.0f, 60.0f, 1e-3);
    EXPECT_NEAR((1.0f - p[1] / p[3]) * kSide / 2.0f, 10.0f, 1e-3);
    filter->ApplyFilter();

    root.RemoveChild(filter);
    delete filter;
    EXPECT_TRUE(root.GetFilters().empty()) << "a deleted filter leaves the root's list";
    Frame();
    EXPECT_PIXEL(130, 30, kGreen);
}

TEST_F(MiscPixelTest, ACachedSubtreeDrawsPastItsFilter)
{
    // A render-to-texture parent draws every child into its texture, the
    // ones after a filter too.
    PageWriter w;
    w.Item(0);
    Rect(w, 1, CTQRect(10, 10, 150, 60), kBlack, SURF_STYLE_RENDER_TO_TEXTURE, 3);
    Rect(w, 2, CTQRect(0, 0, 40, 40), kRed);
    w.Record(3, 56, 0, CTQRect(50, 0, 40, 40));
    misc_parts::Filter(w, 1, 0, 0);
    Rect(w, 4, CTQRect(100, 0, 40, 40), kGreen);
    Build(w);
    Frame();
    EXPECT_PIXEL(30, 30, kRed);
    EXPECT_PIXEL(130, 30, kGreen);
}

// ---- The scope ---------------------------------------------------------------------

class RecordingSource : public CSurfAudioSource {
public:
    void AddMicListener(CAudioProcessor* p) override { mic.Add(p); }
    void RemoveMicListener(CAudioProcessor* p) override { mic.Remove(p); }
    void AddPlaybackListener(CAudioProcessor* p) override {}
    void RemovePlaybackListener(CAudioProcessor* p) override {}
    CAudioListenerList mic;
};

TEST_F(MiscPixelTest, ScopeTraceAndItsHandOver)
{
    RecordingSource source;
    SetSurfAudioSource(&source);
    // 100 x 60 at (20, 20), 100 points: x = k, y = s * 30 / 8000 + 30; the
    // line is 2 pixels wide, over the two rows either side of y.
    PageWriter w;
    w.Item(0).Record(1, 21, 0, CTQRect(20, 20, 100, 60), CSurfAudioFX::kStyleMic);
    misc_parts::Scope(w, kWhite, 100);
    Build(w);
    Frame();
    EXPECT_PIXEL(40, 49, kBlack) << "nothing before the first block";

    std::vector<int16_t> step(100, 0);
    std::fill(step.begin() + 50, step.end(), int16_t(4000));
    source.mic.Deliver(step.data(), 100, 0, 0);
    Frame();
    EXPECT_PIXEL(40, 49, kWhite);
    EXPECT_PIXEL(40, 50, kWhite);
    EXPECT_PIXEL(40, 64, kBlack);
    EXPECT_PIXEL(100, 64, kWhite) << "4000 lies a quarter of the height lower";
    EXPECT_PIXEL(100, 65, kWhite);
    EXPECT_PIXEL(100, 50, kBlack);

    // A new block goes to the other buffer and shows from the next frame.
    // Frames are asked for until it shows, and from the next block on.
    CSurf* scope = root.FindSurf(1);
    std::vector<int16_t> flat(100, 0);
    source.mic.Deliver(flat.data(), 100, 0, 0);
    Frame();
    EXPECT_PIXEL(100, 64, kWhite) << "still the previous trace";
    EXPECT_EQ(root.CountFrameRateEntries(scope), 1) << "the new trace is never shown";
    Frame();
    EXPECT_PIXEL(100, 64, kBlack);
    EXPECT_PIXEL(100, 50, kWhite);
    EXPECT_EQ(root.CountFrameRateEntries(scope), 0) << "frames of a trace that stands still";
    source.mic.Deliver(step.data(), 100, 0, 0);
    EXPECT_EQ(root.CountFrameRateEntries(scope), 1) << "a new block is not drawn";
    Frame();
    Frame();
    EXPECT_PIXEL(100, 64, kWhite);

    root.DeleteChildren();
    SetSurfAudioSource(nullptr);
}

// ---- The spectrum ------------------------------------------------------------------

// 14 bands over the whole width: bars 18 pixels wide (one LED image texel a
// pixel), from x 2; 100 pixels high, one LED a pixel row. Column 4 of a bar
// samples the bright middle of an LED cell whose threshold is e - 0.02,
// e = |i - 50| / 51 for LED row i. The colour (red 200) is scaled by the
// glow g = 128 (rank) / 50 / 255 and doubled where lit: the middle LED (rank
// 51, glow byte 130) shows 200 x 130 / 255 = 102 unlit, 255 lit.
class SpectrumPixelTest : public MiscPixelTest {
protected:
    const CTQRect kRow{0, 40, kSide, 100};

    // A spectrum in red 200 fed from `source`, with lag 1 and depth 1 (the
    // bars show the newest packet), optionally over a white rectangle;
    // waits for its subscription.
    CSurfAudioFFT* Make(const CTQRect& r, uint32_t backdrop, bool whiteBelow = false)
    {
        PageWriter w;
        if (whiteBelow)
            w.Item(0).Record(2, 1, 0, r).Color(kWhite).Color(kWhite).U8(0);
        w.Item(0).Record(1, 66, 0, r);
        misc_parts::Spectrum s;
        s.port = source.Port();
        s.lag = 1;
        s.depth = 1;
        s.low = s.high = 0x0000C8;
        s.backdrop = backdrop;
        s.led = 128;
        misc_parts::SpectrumPart(w, s);
        Build(w);
        m_viewer = source.Subscription(10000);
        return Find<CSurfAudioFFT>(1);
    }
    // Sends the levels and waits for them to arrive.
    void Send(CSurfAudioFFT* fft, const std::vector<uint32_t>& levels)
    {
        const int before = fft->GetWriteIndex();
        source.Send(SpectrumSource::Levels(levels), m_viewer);
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (fft->GetWriteIndex() == before) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    SpectrumSource source;
    platform::SockAddrV4 m_viewer;
};

TEST_F(SpectrumPixelTest, LevelsFromTheSourceReachTheBars)
{
    CSurfAudioFFT* fft = Make(kRow, 0);
    std::vector<uint32_t> levels(14, 0);
    levels[0] = 3500;
    levels[2] = 1750;
    Send(fft, levels);
    Frame();
    EXPECT_EQ(fft->GetLeftExtension(), 0) << "a row as wide as the screen needs no extension";
    EXPECT_EQ(fft->GetRightExtension(), 0);
    EXPECT_EQ(fft->GetLevel(0), 3500);
    EXPECT_PIXEL(2 + 4, 40 + 50, 0x0000FF) << "full bar, middle LED lit";
    EXPECT_PIXEL(2 + 18 + 4, 40 + 50, 0x000066) << "empty bar: the glow alone";
    EXPECT_PIXEL(2 + 36 + 4, 40 + 50, 0x0000FF) << "half bar: the middle is lit";
    // LED 10: e = 40 / 51, above half; rank 11, glow byte 28: 200 x 28 / 255.
    EXPECT_PIXEL(2 + 36 + 4, 40 + 10, 0x000016);
    // Lit, LED 10 adds its glow to the colour: 200 x (255 + 28) / 255.
    EXPECT_PIXEL(2 + 4, 40 + 10, 0x0000DE) << "the full bar is lit to the top";
}

TEST_F(SpectrumPixelTest, BarsSinkWhenPacketsStop)
{
    CSurfAudioFFT* fft = Make(kRow, 0);
    Send(fft, std::vector<uint32_t>(14, 3500));
    // The first draw takes the new frame; three more find nothing new and
    // hold; from the fifth the bars lose 70 a draw.
    const int expected[] = {3500, 3500, 3500, 3500, 3430, 3360};
    for (int level : expected) {
        Frame();
        EXPECT_EQ(fft->GetLevel(5), level);
    }
}

TEST_F(SpectrumPixelTest, NoBandsLeaveTheBackdropOnly)
{
    CSurfAudioFFT* fft = Make(kRow, 128, true);
    Send(fft, {});
    EXPECT_EQ(fft->GetBandCount(), 0);
    Frame();
    // Black at 128 of 255 over white.
    EXPECT_PIXEL(6, 90, Grey(127));
    EXPECT_PIXEL(130, 60, Grey(127));
}

TEST_F(SpectrumPixelTest, APartialRowExtendsToTheScreenEdges)
{
    // 36 pixels wide at x 40 with two bars: dark bars continue the row to
    // both edges, 3 to the left (to x -14) and 10 to the right.
    CSurfAudioFFT* fft = Make(CTQRect(40, 40, 36, 100), 0);
    Send(fft, {0, 0});
    Frame();
    EXPECT_EQ(fft->GetLeftExtension(), 54);
    EXPECT_EQ(fft->GetRightExtension(), 180);
    EXPECT_PIXEL(40 - 18 + 4, 40 + 50, 0x000066) << "an extension bar, unlit";
    EXPECT_PIXEL(40 + 36 + 18 * 9 + 4, 40 + 50, 0x000066) << "the last one on the right";
}

TEST_F(SpectrumPixelTest, ARowPastTheLeftEdgeDrawsEveryBarAndNoExtension)
{
    // 16 bars from x -32 to the right edge: the first starts a bar and more
    // off the screen, which leaves a negative left extension (no dark bar
    // on that side) and none on the right. Every band is still drawn.
    CSurfAudioFFT* fft = Make(CTQRect(-32, 40, 18 * 16, 100), 0);
    std::vector<uint32_t> levels(16, 0);
    levels[3] = 3500;
    Send(fft, levels);
    Frame();
    EXPECT_LT(fft->GetLeftExtension(), 0);
    EXPECT_EQ(fft->GetRightExtension(), 0);
    EXPECT_PIXEL(-32 + 18 * 3 + 4, 40 + 50, 0x0000FF) << "the full bar, lit";
    EXPECT_PIXEL(-32 + 18 * 15 + 4, 40 + 50, 0x000066) << "the last bar, unlit";
}

// ---- Values beyond their range ------------------------------------------------------

// Each record type of this file built with the ints a hostile controller
// may send (the extremes of each field, and the values the sanitizers once
// caught), drawn and animated once: the readers hold every value to what
// the drawing's arithmetic takes, so nothing overflows (the test build
// stops at any undefined behaviour).
TEST_F(MiscPixelTest, ExtremeValuesInEveryRecordDrawWithoutOverflow)
{
    constexpr uint32_t kMin = 0x80000000u, kMax = 0x7FFFFFFFu, kNearMax = 0x7FFFFFF0u, kMinus1 = 0xFFFFFFFFu;
    using Part = std::function<void(PageWriter&)>;
    struct Case {
        const char* name;
        int type;
        Part part;
    };
    const std::vector<CSurfVBO::Vertex> farVertices = {{0, 0, int32_t(kMin), int32_t(kMax), kWhite, 0},
                                                       {1, 2, int32_t(kMax), int32_t(kMin), kWhite, 0},
                                                       {2, 1, int32_t(kMin), int32_t(kMin), kWhite, 0},
                                                       {int32_t(kMinus1), int32_t(kMax), 5, 5, kWhite, 0}};
    auto shape = [](uint32_t radius, uint32_t haloSize, uint32_t haloFade) {
        misc_parts::Shape s;
        s.depthMode = 1;
        s.radius = radius;
        s.haloAlpha = 255;
        s.haloSize = haloSize;
        s.haloFade = haloFade;
        return s;
    };
    const Case cases[] = {
        {"vertex list: halo size near the top", 57,
         [&](PageWriter& w) { misc_parts::FullRect(w, shape(0, kNearMax, 0), kWhite); }},
        {"vertex list: halo size at the bottom", 57,
         [&](PageWriter& w) { misc_parts::FullRect(w, shape(0, kMin, kMax), kWhite); }},
        {"vertex list: radius and halo at the top", 57,
         [&](PageWriter& w) { misc_parts::FullRect(w, shape(kMax, kMax, kMin), kWhite); }},
        {"vertex list: radius at the bottom", 57,
         [&](PageWriter& w) { misc_parts::FullRect(w, shape(kMin, 4, 2), kWhite); }},
        {"vertex list: vertices at the ends", 57,
         [&](PageWriter& w) {
             misc_parts::Shape s = shape(kMax, kNearMax, kMax);
             s.primitive = kMinus1;
             s.blendKind = kMin;
             s.depthMode = kMax;
             misc_parts::VertexList(w, s, farVertices);
         }},
        {"ring arc: thickness at the bottom", 44,
         [](PageWriter& w) {
             misc_parts::Arc2(w, kMin, {{0, 900, kRed, kBlue}});
         }},
        {"ring arc: thickness making a huge inner radius", 44,
         [](PageWriter& w) {
             misc_parts::Arc2(w, 0xD8BA0000u, {{0, 900, kRed, kBlue}});
         }},
        {"ring arc: thickness at the top", 44,
         [](PageWriter& w) {
             misc_parts::Arc2(w, kMax, {{kMin, kMax, kRed, kBlue}});
         }},
        {"ring arc: ranges at the ends", 44,
         [](PageWriter& w) {
             misc_parts::Arc2(w, 10, {{kMax, kMin, kRed, kBlue}, {kMinus1, kNearMax, kGreen, kWhite}});
         }},
        {"arc: 16-bit angles at the ends", 29,
         [](PageWriter& w) { misc_parts::Arc1(w, kWhite, kRed, 255, -32768, 32767); }},
        {"arc: sweep at the bottom", 29, [](PageWriter& w) { misc_parts::Arc1(w, kWhite, kRed, 255, 32767, -32768); }},
        {"fan arc: 16-bit values at the top", 67,
         [](PageWriter& w) {
             misc_parts::Arc3(w, kMinus1, kMinus1, 32767, 32767, 32767, 32767, 32767, {kRed, kRed});
         }},
        {"fan arc: 16-bit values at the bottom", 67,
         [](PageWriter& w) {
             misc_parts::Arc3(w, kMin, kMin, -32768, -32768, -32768, -32768, -32768, {kRed, kGreen, kBlue});
         }},
        {"scope: point count at the top", 21, [](PageWriter& w) { misc_parts::Scope(w, kWhite, kMinus1); }},
        {"scope: point count near the top", 21, [](PageWriter& w) { misc_parts::Scope(w, kWhite, kMax); }},
        {"pad: margin at the top", 17, [](PageWriter& w) { misc_parts::Pad(w, kWhite, 255); }},
        {"filter: mode and value at the top", 56, [](PageWriter& w) { misc_parts::Filter(w, kMinus1, kWhite, kMax); }},
        {"filter: mode and value at the bottom", 56, [](PageWriter& w) { misc_parts::Filter(w, kMin, kWhite, kMin); }},
        {"spectrum: lag, depth, backdrop and LEDs at the top", 66,
         [](PageWriter& w) {
             misc_parts::Spectrum s;
             s.lag = kMax;
             s.depth = kMinus1;
             s.backdrop = kMax;
             s.led = kMinus1;
             misc_parts::SpectrumPart(w, s);
         }},
        {"spectrum: lag, depth, backdrop and LEDs at the bottom", 66,
         [](PageWriter& w) {
             misc_parts::Spectrum s;
             s.lag = kMin;
             s.depth = kMin;
             s.backdrop = kMin;
             s.led = kMin;
             s.rotated = true;
             misc_parts::SpectrumPart(w, s);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const CTQRect& r : {CTQRect(100, 100, 300, 200), CTQRect(0, 0, 32767, 32767)}) {
            PageWriter w;
            w.Item(0).Record(1, c.type, 0, r);
            c.part(w);
            Build(w);
            Frame();
            Frame(1, true);
            clock.AdvanceMs(100);
            root.StepAnimations(clock.PerfCounter());
            Frame();
            root.DeleteChildren();
            root.ProcessGarbage();
        }
    }
}

} // namespace
