// The highlight cursor's frame, worked out per pixel, against the frame as
// a whole software image stretched over the nine-grid (how it was drawn
// before): every pixel of the target equal, for small and the largest
// shapes, targets narrower and wider than the frame's corners, steps of a
// shape animation and a half-faded cursor, under the tests' pixel
// projection and the viewer's own perspective one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "support/gl_harness.h"
#include "surf_test_util.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_surf/surf_cursor.h"
#include "tq_surf/surf_draw_state.h"

namespace {

constexpr int kWidth = 720;
constexpr int kHeight = 520;

class CursorFrameTest : public SurfFixture {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(gl.Init(kWidth, kHeight)) << "no GL 2.0 context (run under xvfb-run)";
        CreateShaderPrograms();
        cursor = new CSurfCursor(&root, CTQRect(0, 0, 10, 10), CTQRect(0, 0, 10, 10));
        root.AppendChild(cursor);
    }
    void TearDown() override
    {
        root.DeleteChildren();
        DeleteShaderPrograms();
        gl.Shutdown();
    }

    void Step(uint32_t ms)
    {
        AdvanceMs(ms);
        root.StepAnimations(Now());
    }

    void Projection(bool viewer, float out[16])
    {
        if (viewer)
            root.GetProjection(out, kWidth, kHeight);
        else
            gl.PixelProjection(out);
    }

    void Clear()
    {
        gl.Bind();
        glClearColor(0.1f, 0.2f, 0.3f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }

    // The cursor as the viewer draws it over the tree.
    std::vector<uint32_t> DrawCursor(bool viewer)
    {
        Clear();
        float projection[16];
        Projection(viewer, projection);
        CClipStack clip;
        clip.Init(CTQRect(0, 0, kWidth, kHeight));
        CSurfDrawState ds;
        cursor->Draw(255, &clip, projection, &ds);
        return gl.ReadPixels();
    }

    // The same frame drawn the former way: the whole image in software
    // (the inner area filled, the border drawn over it, premultiplied), a
    // nearest-filtered texture of it on the nine-grid; under each
    // projection, the pixels of both ways and the first that differs.
    void ExpectSamePixels(const std::string& what)
    {
        const CDXYRect r = cursor->UpdatePosition(0);
        int w = 0, h = 0;
        cursor->GetFrameImageSize(&w, &h);
        const int width = cursor->GetBorderWidth(), radius = cursor->GetBorderRadius();
        CAlphaDIB image(w, h);
        CDXYRect inner(0, 0, w, h);
        inner.Inset(std::max(0, width), std::max(0, width));
        image.FillRect((uint32_t(cursor->GetFillAlpha()) << 24) | (cursor->GetFillColor() & 0xFFFFFF), inner);
        image.DrawGradientBorder(width, radius, cursor->GetBorderColor(), cursor->GetBorderColor(),
                                 cursor->GetCornerFlags(), 200, 0, false);
        image.PremultiplyAlpha();
        CGLDIB* texture = new CGLDIB(&image, 6);
        CROIVBO grid;
        const int f = std::max(0, width + radius) + 2;
        grid.Build(r.dx, r.dy, w, h, f, f, texture->m_uExtent);

        for (bool viewer : {false, true}) {
            Clear();
            float projection[16], model[16];
            Projection(viewer, projection);
            MatrixTranslate(float(r.x), float(r.y), 0.0f, projection, model);
            CSurfDrawState ds;
            g_pShaderTexture->Draw(&ds, model, SurfScaleAlpha(255, cursor->GetAlpha(), 255), grid.GetBuffer(),
                                   texture->m_texture, GL_TRIANGLE_STRIP, CROIVBO::kVertexCount, GL_ONE, GL_ONE);
            const std::vector<uint32_t> expected = gl.ReadPixels();
            const std::vector<uint32_t> drawn = DrawCursor(viewer);
            ASSERT_EQ(expected.size(), drawn.size());
            size_t differ = 0;
            size_t first = expected.size();
            for (size_t i = 0; i < expected.size(); ++i) {
                if (expected[i] != drawn[i]) {
                    ++differ;
                    first = std::min(first, i);
                }
            }
            EXPECT_EQ(differ, 0u) << what << (viewer ? ", viewer's projection" : ", pixel projection") << ": first at ("
                                  << first % kWidth << ", " << first / kWidth << "), image "
                                  << (differ ? PixelText(expected[first]) : "") << ", drawn "
                                  << (differ ? PixelText(drawn[first]) : "");
        }
        texture->Release();
    }

    // The cursor's shape settled and its rectangle set at once.
    void Place(int radius, int width, int corners, const CTQRect& r)
    {
        cursor->SetShape(radius, width, corners);
        root.StepAnimations(Now());
        Step(300);
        cursor->Reset();
        cursor->MoveToRect(r, 0);
        Step(1);
    }

    GLHarness gl;
    CSurfCursor* cursor = nullptr;
};

TEST_F(CursorFrameTest, EveryPixelIsTheImagesOverTargetsOfAnySize)
{
    struct Case {
        int radius, width, corners;
        CTQRect target;
    };
    const int largest = CSurfCursor::kMaxFrameShape;
    const Case cases[] = {
        {20, 20, 0xFFFF, CTQRect(30, 40, 200, 120)}, // the default shape
        {4, 4, 0xFFFF, CTQRect(10, 10, 300, 200)},   // small: the middle stretched
        {4, 4, 0xFFFF, CTQRect(50, 50, 9, 7)},       // the corners cut
        {5, 6, 0x3, CTQRect(7, 9, 151, 97)},         // an image wider than tall, two corners
        {0, 15, 0, CTQRect(20, 30, 230, 170)},       // square corners
        {30, 0, 0xF, CTQRect(20, 30, 230, 170)},     // no border: corners only
        {300, 10, 0xF, CTQRect(0, 0, 700, 500)},     // a large frame, wider target
        {largest, 100, 0x9, CTQRect(13, 17, 640, 480)},
        {largest, largest, 0xFFFF, CTQRect(20, 20, 600, 440)},
        {largest, largest, 0xFFFF, CTQRect(100, 100, 61, 33)},
        {largest, largest, 0xFFFF, CTQRect(3, 3, 1, 1)},
    };
    for (const Case& c : cases) {
        Place(c.radius, c.width, c.corners, c.target);
        char what[96];
        std::snprintf(what, sizeof what, "radius %d, width %d, corners 0x%X, %d x %d", c.radius, c.width, c.corners,
                      c.target.dx, c.target.dy);
        ExpectSamePixels(what);
    }
}

TEST_F(CursorFrameTest, EveryStepOfAShapeAnimationIsTheImages)
{
    const int largest = CSurfCursor::kMaxFrameShape;
    Place(4, 4, 0xFFFF, CTQRect(40, 30, 620, 450));
    // Half faded, in other colours, growing to the largest shape.
    cursor->SetLook(128, 200, 0x2080F0, 0x40C010);
    cursor->SetShape(largest, largest, 0xFFFF);
    root.StepAnimations(Now());
    for (int ms = 0; ms <= 300; ms += 100) {
        ExpectSamePixels("growing, " + std::to_string(ms) + " ms in, radius " +
                         std::to_string(cursor->GetBorderRadius()));
        Step(100);
    }
    EXPECT_EQ(cursor->GetBorderRadius(), largest);
    // And back to a small one.
    cursor->SetShape(4, 4, 0xFFFF);
    root.StepAnimations(Now());
    for (int ms = 0; ms <= 300; ms += 150) {
        ExpectSamePixels("shrinking, " + std::to_string(ms) + " ms in, radius " +
                         std::to_string(cursor->GetBorderRadius()));
        Step(150);
    }
}

} // namespace
