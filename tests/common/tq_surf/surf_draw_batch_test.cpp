// Neighbouring rectangles drawn together: a page of many rectangles of
// every plain kind (colours, alpha, blends, tint, dim, rounded ones among
// them, edged, cornered, outlined and faded shapes, stencil clips, a turned
// group, a cached subtree) drawn with the rectangles held and drawn as
// one, and drawn one by one, gives the same pixels and the same draw
// count; drawn with the GL state kept between draws, it gives the pixels
// of the frame that sets every state each time, and a page of many shapes
// of one kind sets its program and blend once and a uniform only when its
// value changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/os/clock.h"
#include "support/gl_call_counter.h"
#include "support/gl_harness.h"
#include "support/test_root.h"
#include "surf_page_writer.h"
#include "tq_core/util/tqrect.h"
#include "tq_graphics/opengl/shader_draw.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf_draw_state.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_rect.h"

namespace {

constexpr int kSide = 256;

// A small fixed sequence of numbers, the same on every run.
class Numbers {
public:
    int Next(int below)
    {
        m_state = m_state * 1103515245u + 12345u;
        return int((m_state >> 8) % uint32_t(below));
    }

private:
    uint32_t m_state = 2026;
};

// The parts of the page.
enum Group : uint32_t {
    kPlain = 100,
    kHalf = 200,
    kTinted = 300,
    kDimmed = 400,
    kClipped = 500,
    kTurned = 600,
    kCached = 700,
    kAfter = 800,
    kShapes = 900,
};

class DrawBatchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.Init(kSide, kSide)) << "no GL 2.0 context (run under xvfb-run)";
        CreateShaderPrograms();
        RegisterSurfRectTypes();
        ResetSurfStencilCache();
    }
    void TearDown() override
    {
        shaderdraw::AllowHeldDraws(true);
        shaderdraw::AllowStateCache(true);
        root.DeleteChildren();
        for (int code : {1, 39, 41, 47, 58, 69})
            RegisterSurfType(code, nullptr);
        DeleteShaderPrograms();
        gl.Shutdown();
    }

    // `count` rectangles under a group: overlapping, of every colour, some
    // translucent, added or multiplied, dimmable, now and then rounded.
    void Rects(PageWriter& w, uint32_t group, int count)
    {
        static const int kAlphas[] = {255, 255, 255, 200, 128, 37};
        static const uint32_t kStyles[] = {0, 0, 0, 0x40000, 0x200000, SURF_STYLE_DIMMABLE};
        for (int i = 0; i < count; ++i) {
            const CTQRect r(numbers.Next(250) - 20, numbers.Next(250) - 20, 1 + numbers.Next(60), 1 + numbers.Next(60));
            const uint32_t colour = uint32_t(numbers.Next(0x1000000));
            const int radius = numbers.Next(12) == 0 ? 2 + numbers.Next(10) : 0;
            w.Record(group + 1 + uint32_t(i), 1, 0, r, kStyles[numbers.Next(6)], kAlphas[numbers.Next(6)])
                .Color(colour)
                .Color(colour ^ 0xFFFFFF)
                .U8(uint32_t(radius));
        }
    }

    // `count` shapes of the other kinds: edged, cornered, outlined and
    // faded, each drawn by its own program or pass.
    void Shapes(PageWriter& w, uint32_t group, int count)
    {
        static const int kKinds[] = {41, 47, 58, 69};
        for (int i = 0; i < count; ++i) {
            const CTQRect r(numbers.Next(220), numbers.Next(220), 8 + numbers.Next(50), 8 + numbers.Next(50));
            const int kind = kKinds[i % 4];
            const uint32_t colour = uint32_t(numbers.Next(0x1000000));
            w.Record(group + 1 + uint32_t(i), kind, 0, r, numbers.Next(3) == 0 ? 0x40000u : 0u,
                     numbers.Next(2) == 0 ? 255 : 150)
                .Color(colour)
                .Color(colour ^ 0x00FF00)
                .U8(uint32_t(2 + numbers.Next(8)));
            if (kind != 47)
                w.U32(uint32_t(1 + numbers.Next(4))); // edge width
            if (kind != 41)
                w.U32(uint32_t(1 + numbers.Next(15))); // corner mask
            if (kind == 58)
                w.U32(uint32_t(numbers.Next(3))); // softness
            if (kind == 69)
                w.U32(uint32_t(numbers.Next(256))).U32(uint32_t(numbers.Next(256)));
        }
    }

    void BuildPage()
    {
        const CTQRect whole(0, 0, kSide, kSide);
        PageWriter w;
        w.Item(0).Record(1, 0, 9, whole);
        w.Record(kPlain, 0, 90, whole);
        Rects(w, kPlain, 90);
        w.Record(kHalf, 0, 30, whole, 0, 128);
        Rects(w, kHalf, 30);
        w.Record(kTinted, 0, 30, whole);
        Rects(w, kTinted, 30);
        w.Record(kDimmed, 0, 30, whole);
        Rects(w, kDimmed, 30);
        w.Record(kClipped, 0, 30, CTQRect(40, 30, 150, 120), SURF_STYLE_STENCIL_CLIP);
        Rects(w, kClipped, 30);
        const int rotation[3] = {0, 0, 30};
        w.RecordTransformed(kTurned, 0, 20, CTQRect(60, 60, 120, 120), rotation, nullptr);
        Rects(w, kTurned, 20);
        w.Record(kCached, 0, 30, CTQRect(20, 140, 100, 100), SURF_STYLE_RENDER_TO_TEXTURE);
        Rects(w, kCached, 30);
        w.Record(kAfter, 0, 60, whole);
        Rects(w, kAfter, 60);
        w.Record(kShapes, 0, 40, whole);
        Shapes(w, kShapes, 40);
        auto msg = w.Message();
        ASSERT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);

        CSurf* tinted = root.FindSurf(kTinted);
        ASSERT_NE(tinted, nullptr);
        tinted->SetProperty(0x300000, 0x2080F0, 0);
        tinted->SetProperty(0x400000, 160, 0);
        root.FindSurf(kDimmed)->SetProperty(0x20000000, 255 - 90, 0);
        root.StepAnimations(clock.PerfCounter());
    }

    struct Result {
        std::vector<uint32_t> pixels;
        uint64_t draws = 0;
    };

    // One frame as the main loop draws it, with or without held draws and
    // the state cache; the cached subtree is drawn into its texture again
    // each time.
    Result Frame(bool held, int layout, bool cached = true)
    {
        shaderdraw::AllowHeldDraws(held);
        shaderdraw::AllowStateCache(cached);
        if (CSurf* subtree = root.FindSurf(kCached))
            subtree->AddState(SURF_STATE_CACHE_DIRTY);
        gl.Bind();
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kSide, kSide));
        float projection[16];
        gl.PixelProjection(projection);
        CSurfDrawState ds;
        ds.layout = layout;
        const uint64_t before = shaderdraw::DrawCount();
        EXPECT_EQ(root.Draw(255, &clip, projection, &ds), 1);
        EXPECT_EQ(g_pShaderFill->GetHeldRects(), 0) << "everything drawn when the pass ends";
        Result result;
        result.draws = shaderdraw::DrawCount() - before;
        result.pixels = gl.ReadPixels();
        return result;
    }

    GLHarness gl;
    platform::ManualClock clock{5000, 50'000'000};
    platform::ScopedClockOverride clockOverride{&clock};
    CTestRoot root{kSide, kSide};
    Numbers numbers;
};

// The first difference between two frames, as text.
std::string FirstDifference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b)
{
    if (a.size() != b.size())
        return "sizes differ";
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "(" + std::to_string(i % kSide) + ", " + std::to_string(i / kSide) + "): " + PixelText(a[i]) +
                   " against " + PixelText(b[i]);
    return "none";
}

TEST_F(DrawBatchTest, HeldRectanglesDrawTheSamePixelsAndCountAsManyDraws)
{
    BuildPage();
    for (int layout = 0; layout < 2; ++layout) {
        // The first frame of each pair writes the stencil clip, the second
        // reuses it.
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 0)
                ResetSurfStencilCache();
            const Result held = Frame(true, layout);
            if (pass == 0)
                ResetSurfStencilCache();
            const Result single = Frame(false, layout);
            EXPECT_TRUE(held.pixels == single.pixels)
                << "layout " << layout << ", pass " << pass << ", first difference "
                << FirstDifference(held.pixels, single.pixels);
            EXPECT_EQ(held.draws, single.draws) << "layout " << layout << ", pass " << pass;
        }
    }
    // The page is not empty: most of it is drawn over.
    const Result last = Frame(true, 0);
    int black = 0;
    for (uint32_t p : last.pixels)
        black += (p & 0xFFFFFF) == 0 ? 1 : 0;
    EXPECT_LT(black, kSide * kSide / 4);
    EXPECT_GT(last.draws, 200u);
}

TEST_F(DrawBatchTest, KeptStateDrawsThePixelsOfStateSetEveryTime)
{
    BuildPage();
    for (int layout = 0; layout < 2; ++layout) {
        for (bool held : {true, false}) {
            // Each frame writes the stencil clip afresh, then reuses it.
            for (int pass = 0; pass < 2; ++pass) {
                if (pass == 0)
                    ResetSurfStencilCache();
                const Result every = Frame(held, layout, false);
                if (pass == 0)
                    ResetSurfStencilCache();
                const Result kept = Frame(held, layout, true);
                EXPECT_TRUE(kept.pixels == every.pixels)
                    << "layout " << layout << ", held " << held << ", pass " << pass << ", first difference "
                    << FirstDifference(kept.pixels, every.pixels);
                EXPECT_EQ(kept.draws, every.draws) << "layout " << layout << ", held " << held;
            }
        }
    }
}

// A page of one kind of shape: outlined rounded rectangles of one size of
// ring and one alpha in many places and colours. Drawn one after another
// they share a program, a blend and every uniform but their matrix.
TEST_F(DrawBatchTest, ShapesOfOneKindSetTheirProgramAndBlendOnce)
{
    constexpr int kCount = 200;
    const CTQRect whole(0, 0, kSide, kSide);
    PageWriter w;
    w.Item(0).Record(1, 0, 1, whole);
    w.Record(kPlain, 0, kCount, whole);
    for (int i = 0; i < kCount; ++i) {
        const CTQRect r(numbers.Next(230), numbers.Next(230), 12 + numbers.Next(20), 12 + numbers.Next(20));
        const uint32_t colour = uint32_t(numbers.Next(0x1000000));
        w.Record(kPlain + 1 + uint32_t(i), 58, 0, r).Color(colour).Color(colour).U8(5).U32(2).U32(15).U32(1);
    }
    auto msg = w.Message();
    ASSERT_EQ(AddSurfTrees(&root, msg.get(), 0), 1);
    root.StepAnimations(clock.PerfCounter());
    // A first frame makes the programs and buffers.
    Frame(true, 0);

    GLCallCounter calls;
    const Result result = Frame(true, 0);
    EXPECT_GE(result.draws, uint64_t(kCount));
    EXPECT_LE(calls.useProgram, 3) << "the program is set once, not per shape";
    EXPECT_LE(calls.blendFunc, 3) << "the blend is set once, not per shape";
    // Each shape's matrix differs; its alpha and ring do not.
    EXPECT_LE(calls.uniforms, kCount + 20);
}

} // namespace
