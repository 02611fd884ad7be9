// Render objects: the view state and quad geometry they share, and the RGB
// object's textures, quad and pixels.
#include "tq_graphics/opengl/render_object.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "support/gl_harness.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gifdecode.h"
#include "tq_graphics/opengl/shaders.h"

namespace {

// ---- shared geometry -------------------------------------------------------------

TEST(RenderObjectView, SetViewTurnsTheCentreWithThePicture)
{
    // The view centre is in thousandths of the picture, so 500 is its middle. (250, 500) lies 250
    // left of the middle; the 90 degree turn carries that offset (-250, 0) to (0, 250), which
    // gives (500, 750). The rotation is set first because SetView turns the centre by the rotation
    // it finds.
    CRGBDIB fresh;
    fresh.SetRotation(90);
    fresh.SetView(2000, 250, 500);
    EXPECT_EQ(fresh.GetViewX(), 500);
    EXPECT_EQ(fresh.GetViewY(), 750);
    EXPECT_EQ(fresh.GetZoom(), 2000);
    EXPECT_TRUE(fresh.IsDirty());
}

// Zoom is in thousandths, and the texture window is 1000 / zoom of the full extent around the
// centre. At 2000 the window is 0.5 wide, 0.25 to 0.75; at 1000 or less the coordinates stay as
// they were. At 4000 around (0, 1000) it is 0.25 wide and runs past the texture's edges, so the
// window is not pushed back inside 0..1.
TEST(RenderObjectView, ZoomWindow)
{
    struct Case {
        int zoom, x, y;
        float s0, t0, s1, t1;
    } cases[] = {
        {2000, 500, 500, 0.25f, 0.25f, 0.75f, 0.75f},
        {1000, 500, 500, 0.0f, 0.0f, 1.0f, 1.0f},
        {500, 500, 500, 0.0f, 0.0f, 1.0f, 1.0f},
        {4000, 0, 1000, -0.125f, 0.875f, 0.125f, 1.125f},
    };
    for (const Case& c : cases) {
        float s0 = 0, t0 = 0, s1 = 1, t1 = 1;
        CRenderObject::ApplyZoom(c.zoom, c.x, c.y, s0, t0, s1, t1);
        EXPECT_FLOAT_EQ(s0, c.s0) << c.zoom;
        EXPECT_FLOAT_EQ(t0, c.t0) << c.zoom;
        EXPECT_FLOAT_EQ(s1, c.s1) << c.zoom;
        EXPECT_FLOAT_EQ(t1, c.t1) << c.zoom;
    }
}

TEST(RenderObjectView, RotationOfTheTextureCorners)
{
    // RotateTexCoords changes the vertices in place, so each case needs a new unrotated quad.
    auto quad = [] {
        std::array<CQuadVertex, 4> q{};
        CRenderObject::PlaceQuad(q.data(), CTQRect(0, 0, 10, 10), kOrientUpright, 0.0f, 0.0f, 1.0f, 1.0f);
        return q;
    };
    // Corners: q0 (0, 0), q1 (0, 1), q2 (1, 0), q3 (1, 1).
    struct Case {
        int degrees;
        float s[4], t[4];
    } cases[] = {
        {0, {0, 0, 1, 1}, {0, 1, 0, 1}},
        {90, {0, 1, 0, 1}, {1, 1, 0, 0}},  // corner order 1, 3, 0, 2
        {450, {0, 1, 0, 1}, {1, 1, 0, 0}}, // the same turn
        {180, {1, 1, 0, 0}, {1, 0, 1, 0}},
        {-90, {1, 0, 1, 0}, {0, 0, 1, 1}}, // 270
        // Half way to the quarter turn: each vertex between its corner and
        // the corner a quarter turn on.
        {45, {0, 0.5f, 0.5f, 1}, {0.5f, 1, 0, 0.5f}},
    };
    for (const Case& c : cases) {
        auto q = quad();
        CRenderObject::RotateTexCoords(q.data(), c.degrees);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(q[i].s, c.s[i]) << c.degrees << " vertex " << i;
            EXPECT_FLOAT_EQ(q[i].t, c.t[i]) << c.degrees << " vertex " << i;
        }
    }
}

// Orientation moves the positions while each vertex keeps its texture coordinates. With y growing
// downwards, 2 is a half turn, 3 a quarter turn clockwise, 4 a quarter turn the other way and 5 a
// left-right mirror. The unknown value 9 is placed like 0.
TEST(RenderObjectView, QuadPlacesByOrientation)
{
    // (x0, y0) = (10, 20), (x1, y1) = (40, 60).
    struct Case {
        int orientation;
        float x[4], y[4];
    } cases[] = {
        {0, {10, 10, 40, 40}, {20, 60, 20, 60}}, {2, {40, 40, 10, 10}, {60, 20, 60, 20}},
        {3, {40, 10, 40, 10}, {20, 20, 60, 60}}, {4, {10, 40, 10, 40}, {60, 60, 20, 20}},
        {5, {40, 40, 10, 10}, {20, 60, 20, 60}}, {9, {10, 10, 40, 40}, {20, 60, 20, 60}},
    };
    for (const Case& c : cases) {
        CQuadVertex q[4];
        CRenderObject::PlaceQuad(q, CTQRect(10, 20, 30, 40), c.orientation, 0.1f, 0.2f, 0.8f, 0.9f);
        for (int i = 0; i < 4; ++i) {
            EXPECT_FLOAT_EQ(q[i].x, c.x[i]) << c.orientation << " vertex " << i;
            EXPECT_FLOAT_EQ(q[i].y, c.y[i]) << c.orientation << " vertex " << i;
        }
        // Vertex 1 holds (s0, t1) in every orientation.
        EXPECT_FLOAT_EQ(q[1].s, 0.1f);
        EXPECT_FLOAT_EQ(q[1].t, 0.9f);
    }
}

TEST(RenderObjectView, CropRectangles)
{
    // Crop options are positions from the left and top edges in thousandths, but the result holds
    // insets in pixels, ordered left, right, top, bottom. A cropRight of 750 on a width of 1000
    // thus becomes a right inset of 250.
    CDrawOptions middle;
    middle.cropLeft = middle.cropTop = 250;
    middle.cropRight = middle.cropBottom = 750;
    CDrawOptions inverted;
    inverted.cropLeft = 600;
    inverted.cropRight = 400;
    inverted.cropBottom = 1000;
    // Scaling these values by the frame width before clamping them would overflow a 32-bit int.
    CDrawOptions wild;
    wild.cropLeft = -2000000000;
    wild.cropTop = 0;
    wild.cropRight = 2000000000;
    wild.cropBottom = 1000;
    // Crops scale with the part left visible by the insets and are then added to them. For 1088
    // rows with 8 hidden at the bottom, a quarter of 1080 is 270, so top is 270 and bottom 270 + 8
    // = 278. When the insets overlap, the right one is cut to what the left one leaves, 100 - 90 =
    // 10, and the horizontal crop of a zero width adds nothing.
    struct Case {
        const char* name;
        CFrameInsets insets;
        int width, height;
        const CDrawOptions* options;
        CFrameInsets expected;
    } cases[] = {
        {"no options", {1, 2, 3, 4}, 100, 100, nullptr, {1, 2, 3, 4}},
        {"middle quarter", {}, 1000, 800, &middle, {250, 250, 200, 200}},
        {"middle of the visible part", {0, 0, 0, 8}, 1920, 1088, &middle, {480, 480, 270, 278}},
        {"left above right: none", {}, 100, 100, &inverted, {}},
        {"values beyond 0..1000 are clamped", {}, 100, 100, &wild, {0, 0, 0, 0}},
        {"an empty frame: none", {}, 0, 100, &middle, {}},
        {"insets beyond the frame: nothing visible", {90, 90, 0, 0}, 100, 100, &middle, {90, 10, 25, 25}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CRenderObject::GetCropRect(c.insets, c.width, c.height, c.options), c.expected) << c.name;
}

TEST(RenderObjectLife, ReleaseDeletesAtTheLastReference)
{
    // The count of deletions lives outside the object, so it can still be read once the object is
    // gone.
    struct Counted : CRenderObject {
        explicit Counted(int* deleted) : m_deleted(deleted) {}
        ~Counted() override { ++*m_deleted; }
        int* m_deleted;
    };
    int deleted = 0;
    // A new object already holds one reference, hence 2 after the first AddRef. It has to come
    // from new, because the last Release deletes it.
    auto* object = new Counted(&deleted);
    EXPECT_EQ(object->AddRef(), 2);
    EXPECT_EQ(object->Release(), 1);
    EXPECT_EQ(deleted, 0);
    object->Release();
    EXPECT_EQ(deleted, 1);
}

TEST(RenderObjectLife, NoExternalImages)
{
    CKHRDescriptor descriptor;
    // Filled with a non-zero pattern first, so that zeros found afterwards must have been written
    // by the call.
    std::memset(&descriptor, 0xAB, sizeof descriptor);
    EXPECT_EQ(KHRINIT(&descriptor), 0);
    for (uint32_t w : descriptor.words)
        EXPECT_EQ(w, 0u);
}

// ---- the RGB object --------------------------------------------------------------

class RGBDIBTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        // A fatal assertion leaves only the function it is in, so a failed base SetUp still
        // returns here and has to be checked before any GL work.
        if (HasFatalFailure())
            return;
        CreateShaderPrograms();
        gl.PixelProjection(mvp);
        gl.Clear(0, 0, 0, 0);
    }
    // GoogleTest runs this even when SetUp failed. The programs go first, while the base fixture's
    // context still exists.
    void TearDown() override
    {
        DeleteShaderPrograms();
        GLTest::TearDown();
    }
    // Asks GL for the format of level 0 rather than trusting the object's own record. The texture
    // stays bound afterwards.
    GLint TextureFormat(GLuint texture)
    {
        GLint format = 0;
        glBindTexture(GL_TEXTURE_2D, texture);
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
        return format;
    }
    float mvp[16];
};

TEST_F(RGBDIBTest, BuffersMakeTexturesOfTheirStride)
{
    CRGBDIB rgb;
    EXPECT_EQ(rgb.DrawCropped(CTQRect(0, 0, 8, 8), 0, nullptr, mvp, nullptr), 0) << "no texture yet";
    rgb.SetRGBBuf(new CRGBBuf(10, 6, 3));
    int w = 0, h = 0;
    rgb.GetSize(&w, &h);
    EXPECT_EQ(w, 10) << "the picture's own width, not the stride";
    EXPECT_EQ(h, 6);
    rgb.UpdateGL();
    ASSERT_NE(rgb.GetTexture(), kGLNoName);
    // Ten pixels of three bytes sit in rows padded to 12 texels, so s must stop at 10/12 to keep
    // the padding out of the picture.
    EXPECT_EQ(rgb.GetTextureWidth(), 12);
    EXPECT_FLOAT_EQ(rgb.GetSExtent(), 10.0f / 12.0f);
    EXPECT_EQ(TextureFormat(rgb.GetTexture()), GL_RGB);

    // The same stride and height: updated in place; another size: remade,
    // and the quad with it.
    const GLuint texture = rgb.GetTexture();
    // Draws once so that there is a vertex buffer for the next update to keep.
    ASSERT_EQ(rgb.DrawCropped(CTQRect(0, 0, 8, 8), 0, nullptr, mvp, nullptr), 1);
    // A width of 9 also pads to 12 texels, so the texture name survives. The width of 5 further
    // down pads to 8 and forces a new texture.
    rgb.SetRGBBuf(new CRGBBuf(9, 6, 3));
    rgb.UpdateGL();
    EXPECT_EQ(rgb.GetTexture(), texture);
    EXPECT_NE(rgb.GetVertexBuffer(), kGLNoName);
    rgb.SetRGBBuf(new CRGBBuf(5, 7, 1));
    rgb.UpdateGL();
    EXPECT_EQ(rgb.GetTextureWidth(), 8);
    EXPECT_EQ(rgb.GetTextureHeight(), 7);
    EXPECT_EQ(rgb.GetVertexBuffer(), kGLNoName);
    EXPECT_EQ(TextureFormat(rgb.GetTexture()), GL_LUMINANCE);

    // A DIB: its buffer width, premultiplied when it carries alpha.
    rgb.SetDIB(new CAlphaDIB(40, 3));
    rgb.GetSize(&w, &h);
    EXPECT_EQ(w, 40);
    rgb.UpdateGL();
    EXPECT_EQ(rgb.GetTextureWidth(), 64);
    EXPECT_FLOAT_EQ(rgb.GetSExtent(), 40.0f / 64.0f);
    EXPECT_EQ(rgb.GetFlags() & CRGBDIB::kFlagPremultiplied, CRGBDIB::kFlagPremultiplied);
    // The same object goes from an alpha DIB to a plain one, which shows that the premultiplied
    // flag is cleared again and not just set.
    rgb.SetDIB(new CTQDibDC(4, 4));
    rgb.UpdateGL();
    EXPECT_EQ(rgb.GetFlags() & CRGBDIB::kFlagPremultiplied, 0);
}

// A 4 x 1 picture, red, red, blue, blue, drawn over 32 x 16 pixels.
TEST_F(RGBDIBTest, PixelsByCropOrientationAndColourMode)
{
    // Bytes in memory run R, G, B, A on a little-endian machine, the order in which memcpy puts
    // them into the four-byte pixels.
    const uint32_t red = 0xFF0000FFu, blue = 0xFFFF0000u;
    auto picture = [&] {
        auto* buf = new CRGBBuf(4, 1, 4);
        for (int x = 0; x < 4; ++x)
            std::memcpy(buf->GetPixelPtr(x, 0), x < 2 ? &red : &blue, 4);
        return buf;
    };
    struct Case {
        const char* name;
        int orientation;
        int cropLeft, cropRight;
        int colourMode;
        uint32_t left, right;
    } cases[] = {
        {"whole, upright", 0, 0, 1000, 0, red, blue},
        {"orientation 1 repeats the last", 1, 0, 1000, 0, red, blue},
        {"a half turn", 2, 0, 1000, 0, blue, red},
        {"left quarter", 0, 0, 250, 0, red, red},
        {"right quarter", 0, 750, 1000, 0, blue, blue},
        // Colour mode at alpha 255 shows the picture itself.
        {"colour mode", 0, 0, 1000, 1, red, blue},
    };
    for (const Case& c : cases) {
        // With a new object there is no earlier draw to repeat, so orientation 1 comes out
        // upright.
        CRGBDIB rgb;
        rgb.SetRGBBuf(picture());
        rgb.UpdateGL();
        // Wipes the previous case's pixels; several cases expect the same colours, and a draw that
        // wrote nothing could otherwise pass on leftovers.
        gl.Clear(0, 0, 0, 0);
        CDrawOptions options;
        options.cropLeft = c.cropLeft;
        options.cropRight = c.cropRight;
        options.cropBottom = 1000;
        options.colourMode = c.colourMode;
        // Green is in neither half of the picture, so any tint from it would break the exact
        // comparison.
        options.colour = 0x00FF00;
        ASSERT_EQ(rgb.DrawCropped(CTQRect(0, 0, 32, 16), c.orientation, nullptr, mvp, &options), 1) << c.name;
        // Uncropped, each texel covers 8 pixels, so columns 2 and 29 fall in the first and last
        // texel, well away from the colour change at 16. A quarter crop stretches one texel over
        // all 32, and both samples then match.
        EXPECT_EQ(gl.Pixel(2, 8), c.left) << c.name << ": " << PixelText(gl.Pixel(2, 8));
        EXPECT_EQ(gl.Pixel(29, 8), c.right) << c.name << ": " << PixelText(gl.Pixel(29, 8));
    }
}

} // namespace
