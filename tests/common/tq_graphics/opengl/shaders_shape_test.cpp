#include "tq_graphics/opengl/shaders_shape.h"

#include "tq_graphics/dibdc.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/opengl/render_object.h"

#include "program_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <vector>

namespace {

using ShapeProgramTest = ProgramSetTest;

const uint32_t kBackground = Rgba(20, 40, 60, 255);
const int kColour = 0x3264C8; // red 200, green 100, blue 50

// Blend kind 7 keeps the function set before; with (GL_ONE, GL_ZERO) the
// shader's own output lands in the pixel.
void RawOutput()
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
}
constexpr int kKeepBlend = 7;

// Layout P3C4b: three floats and four colour bytes.
std::vector<uint8_t> ColourQuad(float x0, float y0, float x1, float y1, uint32_t rgba)
{
    std::vector<uint8_t> out;
    const float corners[4][2] = {{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}};
    for (const auto& p : corners) {
        const float xyz[3] = {p[0], p[1], 0};
        const uint8_t* b = reinterpret_cast<const uint8_t*>(xyz);
        out.insert(out.end(), b, b + 12);
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(rgba >> (8 * i)));
    }
    return out;
}

// Vertices of a quad over (x0, y0)-(x1, y1) with a vector attribute equal
// to the position less (cx, cy).
std::vector<float> VectorQuad(float x0, float y0, float x1, float y1, float cx, float cy, bool twice,
                              const std::vector<float>& colour)
{
    std::vector<float> v;
    const float corners[4][2] = {{x0, y0}, {x0, y1}, {x1, y0}, {x1, y1}};
    for (const auto& p : corners) {
        v.insert(v.end(), {p[0], p[1], 0, p[0] - cx, p[1] - cy});
        if (twice)
            v.insert(v.end(), {p[0] - cx, p[1] - cy});
        v.insert(v.end(), colour.begin(), colour.end());
    }
    return v;
}

// The shape grown 8 around 32 x 32 at (16, 16) spans 8..56; its corner
// circles are centred 8 inside. Pixel (9, 10) sits at (-6.5, -5.5) from
// the top-left centre: k = 8 + 1 - 8.515 = 0.485.
TEST_F(ShapeProgramTest, SolidRoundedRectangle)
{
    struct Case {
        int x, y;
        uint32_t expected;
    } cases[] = {
        {32, 32, Rgba(200, 100, 50, 255)},
        {8, 30, Rgba(200, 100, 50, 255)},
        {9, 10, Rgba(97, 48, 24, 124)},
        {8, 8, 0u},
        {55, 55, 0u},
        {57, 30, 0u},
    };
    gl.Clear(0, 0, 0, 0);
    RawOutput();
    g_pShaderRoundRect->DrawSolid(nullptr, At(16, 16), kColour | 0xFF000000, 32, 32, 8.0f, kKeepBlend);
    for (const Case& c : cases)
        EXPECT_TRUE(PixelNear(gl.Pixel(c.x, c.y), c.expected)) << c.x << ", " << c.y;
}

// A 32 x 32 rounded rectangle (radius 8) at (16, 16); its cells carry the
// offset from the corner circle's centre, so the top edge at local row
// 1.5 is 6.5 from it, row 3.5 is 4.5 and row 4.5 is 3.5. Outline radius
// 8, softness 2 (one pixel), thickness 2, inner fade 1: u_CircleDims =
// (2, 1, 6, 1).
//   with inner edge: 6.5 -> outer (2 - 0.5) / 2 = 0.75; 4.5 -> inner
//     (1 + 1 - 1.5) / 1 = 0.5; 3.5 -> 0
//   outline and fill: 6.5 -> 1 - 0.5 / 2 = 0.75; nearer the centre 1; the
//     interior cells in their colour
TEST_F(ShapeProgramTest, OutlinesOfARoundedRectangle)
{
    const int red = static_cast<int>(0xFF0000FFu);
    struct Case {
        const char* name;
        bool fill;
        int interior;
        uint32_t row1, row3, row4, centre;
    } cases[] = {
        {"outline", false, 1, Rgba(255, 0, 0, 191), Rgba(255, 0, 0, 128), Rgba(255, 0, 0, 0), Rgba(255, 0, 0, 0)},
        {"outline and fill", true, 1, Rgba(255, 0, 0, 191), Rgba(255, 0, 0, 255), Rgba(255, 0, 0, 255),
         Rgba(255, 0, 0, 255)},
        {"outline without interior", true, 0, Rgba(255, 0, 0, 191), Rgba(255, 0, 0, 255), Rgba(255, 0, 0, 255), 0u},
    };
    const COutlineRecord outline = {8, 2, 2, 1};
    for (const Case& c : cases) {
        CRoundRectVBO vbo;
        vbo.Build(32, 32, 8, red, red, 0, c.interior, 15);
        gl.Clear(0, 0, 0, 0);
        RawOutput();
        if (c.fill)
            g_pShaderRoundRect->DrawOutlineAndFill(nullptr, At(16, 16), 255, outline, &vbo, kKeepBlend);
        else
            g_pShaderRoundRect->DrawOutline(nullptr, At(16, 16), 255, outline, &vbo, kKeepBlend);
        EXPECT_TRUE(PixelNear(gl.Pixel(32, 17), c.row1)) << c.name;
        EXPECT_TRUE(PixelNear(gl.Pixel(32, 19), c.row3)) << c.name;
        EXPECT_TRUE(PixelNear(gl.Pixel(32, 20), c.row4)) << c.name;
        EXPECT_TRUE(PixelNear(gl.Pixel(32, 32), c.centre)) << c.name;
        EXPECT_TRUE(PixelNear(gl.Pixel(17, 17), Rgba(255, 0, 0, 0))) << c.name << ": corner";
    }
    // No buffer object: nothing happens.
    gl.Clear(0, 0, 0, 0);
    g_pShaderRoundRect->DrawOutline(nullptr, mvp, 255, outline, nullptr, 0);
    EXPECT_EQ(gl.Pixel(32, 32), 0u);
}

class TestPicture : public CRenderObject {
public:
    explicit TestPicture(GLuint texture, float sExtent) : m_texture(texture) { m_sExtent = sExtent; }
    GLuint GetTexture() override { return m_texture; }

private:
    GLuint m_texture;
};

// The picture spans the grown shape; its s extent limits the part shown,
// and the image alpha mixes from the colour toward it.
TEST_F(ShapeProgramTest, RoundedImage)
{
    const uint32_t left = Rgba(255, 0, 0, 255), right = Rgba(0, 0, 255, 255);
    const GLuint texture = Texture(2, 1, {left, right});
    struct Case {
        const char* name;
        float sExtent;
        int imageAlpha;
        uint32_t atLeft, atRight;
    } cases[] = {
        {"whole picture", 1.0f, 255, left, right},
        {"left half of the texture", 0.5f, 255, left, left},
        // mix(green, picture, 0.502)
        {"half toward the picture", 1.0f, 128, Rgba(128, 127, 0, 255), Rgba(0, 127, 128, 255)},
    };
    for (const Case& c : cases) {
        TestPicture picture(texture, c.sExtent);
        gl.Clear(0, 0, 0, 0);
        RawOutput();
        g_pShaderRoundRect->DrawImage(nullptr, At(16, 16), 0xFF00FF00, &picture, c.imageAlpha, 32, 32, 8.0f,
                                      kKeepBlend);
        EXPECT_TRUE(PixelNear(gl.Pixel(20, 32), c.atLeft)) << c.name;
        EXPECT_TRUE(PixelNear(gl.Pixel(50, 32), c.atRight)) << c.name;
        EXPECT_EQ(gl.Pixel(8, 8), 0u) << c.name << ": the corner stays round";
    }
}

// Rectangle (16, 16)-(48, 48) grown by radius 8 with a fade of 2: distances
// past radius - fade = 6 fade out over 2 pixels.
//   top-left (10, 10): centre (10.5, 10.5) to corner (16, 15.5): 7.433,
//     alpha (2 - 1.433) / 2 = 0.283 -> 72
//   bottom-left (10, 53) to (16, 48): 7.778 -> 28
//   top-right (53, 10) to (48.5, 15.5): 7.071 -> 118
//   bottom-right (53, 53) to (48.5, 48): 7.433 -> 72
// Without the corner's mask bit the straight distance 5.5 keeps it whole.
TEST_F(ShapeProgramTest, MaskedRectangleRoundsOnlyMaskedCorners)
{
    const std::vector<uint8_t> quad = ColourQuad(8, 8, 56, 56, Rgba(255, 0, 0, 255));
    const GLuint buffer = Buffer(quad.data(), quad.size());
    struct Case {
        int mask, x, y, alpha;
    } cases[] = {
        {0, 10, 10, 255},
        {kCornerTopLeft, 10, 10, 72},
        {kCornerTopLeft, 10, 53, 255},
        {kCornerBottomLeft, 10, 53, 28},
        {kCornerTopRight, 53, 10, 118},
        {kCornerBottomRight, 53, 53, 72},
        {kCornerTopRight, 53, 53, 255},
        {15, 9, 9, 0},
        {15, 32, 32, 255},
    };
    for (const Case& c : cases) {
        gl.Clear(0, 0, 0, 0);
        RawOutput();
        g_pShaderRoundRect->DrawMasked(nullptr, mvp, 255, c.mask, 16, 16, 48, 48, 8.0f, 2.0f, buffer, 4,
                                       GL_TRIANGLE_STRIP, kKeepBlend);
        const uint32_t expected = c.alpha == 0 ? 0u : Rgba(255, 0, 0, c.alpha);
        EXPECT_TRUE(PixelNear(gl.Pixel(c.x, c.y), expected)) << "mask " << c.mask << " at " << c.x << ", " << c.y;
    }
}

// A ring of radius 15 and thickness 4 around (32, 32); the angle and radius
// vectors are the position less the centre. From angle 0 at (0, 15) the
// sweep turns toward (15, 0): 90 degrees covers x > 0, y > 0 only, 270
// everything but x < 0, y > 0.
TEST_F(ShapeProgramTest, ArcsLightTheirSweep)
{
    EXPECT_EQ(CShaderRoundRect::ArcProgramFor(180.0f), 0);
    EXPECT_EQ(CShaderRoundRect::ArcProgramFor(181.0f), 1);
    const GLuint ring = Buffer(VectorQuad(12, 12, 52, 52, 32, 32, true, {0, 1, 0, 1}));
    const uint32_t green = Rgba(0, 255, 0, 255);
    struct Case {
        float sweep;
        int x, y;
        uint32_t expected;
    } cases[] = {
        {90, 42, 42, green},  {90, 21, 21, 0u},     {90, 32, 32, 0u},
        {270, 21, 21, green}, {270, 42, 21, green}, {270, 21, 42, 0u},
    };
    for (const Case& c : cases) {
        gl.Clear(0, 0, 0, 0);
        g_pShaderRoundRect->DrawArc(nullptr, mvp, 255, 0, 15.0f, 4.0f, 1.0f, 0.0f, c.sweep, ring, GL_TRIANGLE_STRIP, 4,
                                    0);
        EXPECT_TRUE(PixelNear(gl.Pixel(c.x, c.y), c.expected)) << "sweep " << c.sweep << " at " << c.x << ", " << c.y;
    }
}

// Stencil shapes: fragments past the radius are dropped, the rest written
// opaque, and the blend switch is left alone.
TEST_F(ShapeProgramTest, VertexColorsCutHardAtTheRadius)
{
    const GLuint corner = Buffer(VectorQuad(0, 0, 20, 20, 20, 20, false, {0, 0, 1, 0.5f}));
    gl.Clear(0, 0, 0, 0);
    glDisable(GL_BLEND);
    g_pShaderRoundRect->DrawVertexColors(nullptr, mvp, 20.0f, corner, 4);
    // Drawn as triangles: the first three vertices cover the upper left.
    EXPECT_EQ(gl.Pixel(1, 1), 0u);
    EXPECT_TRUE(PixelNear(gl.Pixel(5, 10), Rgba(0, 0, 255, 255)));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
}

// A disc of radius 10 at (32, 32): kind 0 blends the colour, kind 1 adds
// it scaled by alpha (40 + 128), kind 2 darkens by it (channel x (1 -
// 0.502 x green)), other kinds keep the blend function.
TEST_F(ShapeProgramTest, DiscBlendKinds)
{
    struct Case {
        int kind, alpha;
        uint32_t expected;
    } cases[] = {
        {0, 255, Rgba(0, 255, 0, 255)},
        {1, 128, Rgba(20, 168, 60, 255)},
        {2, 128, Rgba(20, 20, 60, 127)},
        {kKeepBlend, 128, Rgba(0, 255, 0, 128)},
    };
    for (const Case& c : cases) {
        FillBackground(kBackground);
        RawOutput();
        g_pShaderDisc->Draw(nullptr, At(32, 32), c.alpha, 0x00FF00, 10.0f, c.kind);
        EXPECT_TRUE(PixelNear(gl.Pixel(32, 32), c.expected)) << "kind " << c.kind;
        EXPECT_EQ(gl.Pixel(40, 40), kBackground) << "kind " << c.kind << ": outside the circle";
        EXPECT_EQ(gl.Pixel(43, 32), kBackground) << "kind " << c.kind;
    }

    // Soft ring: full inside radius 5, nothing beyond 15; (42.5, 32.5) is
    // 10.512 from the centre: f = (15 - 10.512) / 10 = 0.449 -> 114.
    gl.Clear(0, 0, 0, 0);
    RawOutput();
    g_pShaderDisc->DrawClipped(nullptr, mvp, 255, 0x00FF00, 32, 32, 5, 15, Quad3(0, 0, 64, 64), kKeepBlend);
    EXPECT_TRUE(PixelNear(gl.Pixel(32, 32), Rgba(0, 255, 0, 255)));
    EXPECT_TRUE(PixelNear(gl.Pixel(42, 32), Rgba(0, 114, 0, 114)));
    EXPECT_EQ(gl.Pixel(50, 32), 0u);
}

// Vertex colours (200, 100, 50, 255) over the background at alpha 128:
// 200 a + 20 (1 - a) = 110, 70, 55, alpha a a + (1 - a) = 191. Additive
// (blend kind 1): background + colour x a = 120, 90, 85.
TEST_F(ShapeProgramTest, VertexColourPrograms)
{
    const std::vector<uint8_t> quad = ColourQuad(0, 0, 64, 64, Rgba(200, 100, 50, 255));
    const GLuint buffer = Buffer(quad.data(), quad.size());
    const uint32_t blended = Rgba(110, 70, 55, 191);
    struct Case {
        const char* name;
        int which;
        int alpha;
        uint32_t expected;
    } cases[] = {
        {"colour opaque", 0, 255, Rgba(200, 100, 50, 255)},
        {"colour alpha 128", 0, 128, blended},
        {"colour additive", 1, 128, Rgba(120, 90, 85, 255)},
        {"RGBA from the buffer", 2, 128, blended},
        {"RGBA from memory", 3, 128, blended},
    };
    for (const Case& c : cases) {
        FillBackground(kBackground);
        glEnable(GL_BLEND);
        switch (c.which) {
        case 0:
            g_pShaderColor->Draw(nullptr, mvp, c.alpha, buffer, GL_TRIANGLE_STRIP, 4);
            break;
        case 1:
            g_pShaderColor->DrawBlend(mvp, c.alpha, buffer, 4, GL_TRIANGLE_STRIP, 1);
            break;
        case 2:
            g_pShaderRGBA->Draw(nullptr, mvp, c.alpha, buffer, GL_TRIANGLE_STRIP, 4, 0, nullptr);
            break;
        default:
            g_pShaderRGBA->Draw(nullptr, mvp, c.alpha, kGLNoName, GL_TRIANGLE_STRIP, 4, 0, quad.data());
            break;
        }
        EXPECT_TRUE(PixelNear(gl.Pixel(30, 30), c.expected)) << c.name;
    }
}

// The fills and their blend factors over the background, colour (200, 100,
// 50), a = 128 / 255. GL_ONE and GL_ZERO as source factor premultiply the
// colour below alpha 255; GL_SRC_ALPHA never does.
TEST_F(ShapeProgramTest, FillRectanglesWithBlendFactors)
{
    struct Case {
        const char* name;
        int alpha, src, dst;
        uint32_t expected;
    } cases[] = {
        {"source alpha", 128, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, Rgba(110, 70, 55, 191)},
        {"premultiplied", 128, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, Rgba(110, 70, 55, 255)},
        {"opaque is not premultiplied", 255, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, Rgba(200, 100, 50, 255)},
        {"additive", 128, GL_ONE, GL_ONE, Rgba(120, 90, 85, 255)},
        // background x (1 - colour x a): 20 x 0.606, 40 x 0.803, 60 x 0.902
        {"darkening", 128, GL_ZERO, GL_ONE_MINUS_SRC_COLOR, Rgba(12, 32, 54, 127)},
    };
    for (const Case& c : cases) {
        FillBackground(kBackground);
        g_pShaderFill->DrawRect(nullptr, At(5, 5), c.alpha, 20, 10, kColour, c.src, c.dst);
        EXPECT_TRUE(PixelNear(gl.Pixel(10, 10), c.expected)) << c.name;
        EXPECT_EQ(gl.Pixel(30, 10), kBackground) << c.name << ": outside the rectangle";
        EXPECT_EQ(gl.Pixel(10, 20), kBackground) << c.name << ": outside the rectangle";

        FillBackground(kBackground);
        g_pShaderFill->DrawStrip(nullptr, mvp, c.alpha, kColour, Quad3(0, 0, 64, 64), 12, c.src, c.dst, 4);
        EXPECT_TRUE(PixelNear(gl.Pixel(10, 10), c.expected)) << c.name << " (strip)";
    }
}

TEST_F(ShapeProgramTest, FlatWeightedAndBoxFills)
{
    // Flat, blend kind 0: the colour is not premultiplied.
    FillBackground(kBackground);
    g_pShaderFill->Draw(nullptr, mvp, 128, kColour, Quad3(0, 0, 64, 64), GL_TRIANGLE_STRIP, 4, 12, 0, 0);
    EXPECT_TRUE(PixelNear(gl.Pixel(10, 10), Rgba(110, 70, 55, 191)));

    // The fourth position component weighs the whole colour, alpha included.
    gl.Clear(0, 0, 0, 0);
    RawOutput();
    const GLuint weighted = Buffer({0, 0, 0, 0.5f, 0, 64, 0, 0.5f, 64, 0, 0, 0.5f, 64, 64, 0, 0.5f});
    g_pShaderFill->DrawWeighted(nullptr, mvp, 255, kColour, weighted, GL_TRIANGLE_STRIP, 4, 16, 0, kKeepBlend);
    EXPECT_TRUE(PixelNear(gl.Pixel(10, 10), Rgba(100, 50, 25, 128)));

    // Box edges 40 x 30 through pixel centres from (10.5, 10.5).
    gl.Clear(0, 0, 0, 0);
    g_pShaderFill->DrawBoxEdges(nullptr, At(10.5f, 10.5f), 255, 40, 30, 0, 0xFFFFFF, GL_ONE, GL_ZERO);
    const uint32_t white = 0xFFFFFFFFu;
    EXPECT_EQ(gl.Pixel(30, 10), white);
    EXPECT_EQ(gl.Pixel(30, 40), white);
    EXPECT_EQ(gl.Pixel(10, 25), white);
    EXPECT_EQ(gl.Pixel(50, 25), white);
    EXPECT_EQ(gl.Pixel(30, 25), 0u);
}

// A square facing a point light straight above its centre: every corner is
// 17.32 from the light, n = 10 / 17.32 = 0.577, df = 0.5 - 17.32 / 100 =
// 0.327; (colour + df) x (n + df) for colour (100, 50, 0) / 255:
// 166, 121, 75, alpha above 1.
TEST_F(ShapeProgramTest, LitGeometry)
{
    std::vector<float> v;
    const float corners[4][2] = {{20, 20}, {20, 40}, {40, 20}, {40, 40}};
    for (const auto& p : corners)
        v.insert(v.end(), {p[0], p[1], 0, 0, 0, -1});
    gl.Clear(0, 0, 0, 0);
    glEnable(GL_BLEND);
    g_pShaderLight->Draw(nullptr, mvp, 255, 0x003264, 30, 30, -10, 100, 0, 0, 0, 0, Buffer(v), GL_TRIANGLE_STRIP, 4, 24,
                         0, 0);
    EXPECT_TRUE(PixelNear(gl.Pixel(30, 30), Rgba(166, 121, 75, 255)));
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(gl.Pixel(10, 10), 0u);
}

// The LED image of four LEDs at alpha 255: h = 2; LED i has threshold
// |i - 2| / 3 (0.667, 0.333, 0, 0.333 -> 170, 85, 0, 85) in cells 0 and 3,
// 0.02 less in cells 1 and 2, 1 in cells 4 and 5; glow 255 x (rank) / 2
// with rank 1, 2, 3, 2 (127, 255, 255, 255).
TEST(LEDImage, ThresholdsGlowAndBevel)
{
    CDIBDC32* image = CShaderLED::BuildImage(4, 255);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->GetWidth(), 32);
    EXPECT_EQ(image->GetHeight(), 16);
    CTQDibDC* dib = image->GetDIB();
    struct Case {
        int led;
        uint32_t glow;
        uint32_t level[6];
    } cases[] = {
        {0, 127, {170, 164, 164, 170, 255, 255}},
        {1, 255, {85, 79, 79, 85, 255, 255}},
        {2, 255, {0, 0, 0, 0, 255, 255}},
        {3, 255, {85, 79, 79, 85, 255, 255}},
    };
    const uint32_t bevel[4][4] = {{50, 128, 128, 50}, {128, 255, 255, 128}, {128, 255, 255, 128}, {50, 128, 128, 50}};
    for (const Case& c : cases)
        for (int cell = 0; cell < 6; ++cell)
            for (int row = 0; row < 4; ++row)
                for (int col = 0; col < 4; ++col) {
                    // The next cell overwrites the column they share.
                    if (col == 3 && cell < 5)
                        continue;
                    const uint32_t p = *dib->GetPixelPtr(cell * 3 + col, 4 * c.led + row);
                    ASSERT_EQ(p, bevel[row][col] | c.glow << 8 | c.level[cell] << 16)
                        << "LED " << c.led << " cell " << cell << " (" << col << ", " << row << ")";
                }
    EXPECT_EQ(*dib->GetPixelPtr(19, 0), 0u) << "right of the cells";
    image->Release();

    // One LED has no glow; counts outside the image cap give no image.
    CDIBDC32* single = CShaderLED::BuildImage(1, 255);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ((*single->GetDIB()->GetPixelPtr(1, 1) >> 8) & 0xFF, 0u);
    single->Release();
    EXPECT_EQ(CShaderLED::BuildImage(0, 255), nullptr);
    EXPECT_EQ(CShaderLED::BuildImage(CShaderLED::kMaxLEDs + 1, 255), nullptr);
}

// Drawn 18 x 16 the bar maps one texel to one pixel. LED 0's first cell:
// bevel 1, glow 0.498, threshold 0.667; LED 2: threshold 0; cell 4: 1.
TEST_F(ShapeProgramTest, LEDBarsLightBelowTheLevel)
{
    struct Case {
        float level;
        int x, y;
        int colourAlpha;
        uint32_t expected;
    } cases[] = {
        {0.5f, 1, 1, 255, Rgba(127, 127, 127, 127)},  // unlit: glow only
        {0.7f, 1, 1, 255, Rgba(255, 255, 255, 255)},  // lit: glow + 1, clamped
        {0.1f, 1, 9, 255, Rgba(255, 255, 255, 255)},  // the middle LED lights first
        {1.0f, 13, 1, 255, Rgba(127, 127, 127, 127)}, // threshold 1 never lights
        // colour alpha 0.502 scales twice: 0.498 x 0.502 = 64, alpha x 0.502 = 32
        {0.5f, 1, 1, 128, Rgba(64, 64, 64, 32)},
    };
    for (const Case& c : cases) {
        gl.Clear(0, 0, 0, 0);
        g_pShaderLED->BindTexture(4, 255);
        g_pShaderLED->Draw(mvp, c.colourAlpha, 18, 16, c.level, 0xFFFFFF, GL_ONE, GL_ZERO);
        EXPECT_TRUE(PixelNear(gl.Pixel(c.x, c.y), c.expected)) << "level " << c.level << " at " << c.x << ", " << c.y;
        EXPECT_EQ(gl.Pixel(20, 20), 0u);
    }

    // The image is made again only when the count or the alpha changes.
    g_pShaderLED->BindTexture(4, 255);
    CDIBDC32* first = g_pShaderLED->GetImage();
    g_pShaderLED->BindTexture(4, 255);
    EXPECT_EQ(g_pShaderLED->GetImage(), first);
    g_pShaderLED->BindTexture(4, 200);
    EXPECT_NE(g_pShaderLED->GetImage(), first);
    g_pShaderLED->BindTexture(0, 200);
    EXPECT_EQ(g_pShaderLED->GetImage(), nullptr);
}

// A row drawn in one DrawBars call lands on the same pixels as the row
// drawn bar by bar, each bar with its own colour, level and matrix: flat,
// turned in the plane and tilted in perspective. Bars 9 wide, 40 high over
// a 10-LED image (4 rows an LED: the image is resampled), added as the
// spectrum adds them, some at alpha 128.
TEST_F(ShapeProgramTest, LEDBarsInOneDrawMatchBarByBar)
{
    struct Bar {
        int x;
        float level;
        int colour;
    };
    const Bar bars[] = {{2, 0.0f, 0x326432},  {11, 0.3f, 0x3264C8}, {20, 0.55f, 0xFFFFFF},
                        {29, 0.8f, 0x0000C8}, {38, 1.0f, 0x32C832}, {47, 0.5f, 0xC80000}};
    float page[16], turned[16], tilted[16], tiltedRow[16];
    MatrixTranslate(0.0f, 10.0f, 0.0f, mvp, page);
    MatrixRotateZ(7.0f, page, turned);
    MatrixPageProjection(64, 64, 16.0f, 200.0f, 0.0f, tilted);
    MatrixTranslateInPlace(32.0f, 30.0f, 0.0f, tilted);
    MatrixRotateY(25.0f, tilted, tiltedRow);
    MatrixTranslateInPlace(-28.0f, -20.0f, 0.0f, tiltedRow);
    const struct {
        const char* name;
        const float* matrix;
        int alpha;
    } cases[] = {{"flat", page, 255}, {"turned", turned, 255}, {"tilted", tiltedRow, 255}, {"flat, alpha", page, 128}};
    for (const auto& c : cases) {
        gl.Clear(0, 0, 0, 0);
        g_pShaderLED->BindTexture(10, 200);
        for (const Bar& b : bars) {
            float m[16];
            MatrixTranslate(float(b.x), 0.0f, 0.0f, c.matrix, m);
            g_pShaderLED->Draw(m, c.alpha, 9, 40, b.level, b.colour, GL_ONE, GL_ONE);
        }
        const std::vector<uint32_t> barByBar = gl.ReadPixels();

        gl.Clear(0, 0, 0, 0);
        std::vector<CShaderLED::BarVertex> vertices(std::size(bars) * CShaderLED::kBarVertices);
        for (size_t i = 0; i < std::size(bars); ++i)
            CShaderLED::AddBar(&vertices[i * CShaderLED::kBarVertices], c.matrix, float(bars[i].x), 9, 40,
                               bars[i].level, bars[i].colour, c.alpha);
        g_pShaderLED->BindTexture(10, 200);
        g_pShaderLED->DrawBars(c.matrix, vertices.data(), int(vertices.size()), GL_ONE, GL_ONE);
        const std::vector<uint32_t> oneDraw = gl.ReadPixels();

        ASSERT_EQ(oneDraw.size(), barByBar.size());
        int lit = 0, differ = 0;
        for (size_t i = 0; i < oneDraw.size(); ++i) {
            lit += barByBar[i] != 0;
            if (oneDraw[i] != barByBar[i] && differ++ < 5)
                ADD_FAILURE() << c.name << ": pixel " << i % 64 << ", " << i / 64 << " " << PixelText(oneDraw[i])
                              << " not " << PixelText(barByBar[i]);
        }
        EXPECT_EQ(differ, 0) << c.name;
        EXPECT_GT(lit, 500) << c.name << ": the row is on the screen";
    }
}

const char kEffectFragment[] = R"(
uniform float time;
varying vec2 TexCoordOut;
varying vec3 InputColor1Out;
varying vec3 InputColor2Out;
void main()
{
    gl_FragColor = vec4(InputColor1Out.r, time / 10.0, InputColor2Out.b, 1.0);
}
)";

std::vector<uint8_t> Key(int n)
{
    return std::vector<uint8_t>(16, static_cast<uint8_t>(n + 1));
}

TEST_F(ShapeProgramTest, EffectSlotsFillReuseAndRefuse)
{
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(g_pShaderEffects->AddProgram(Key(i).data(), kEffectFragment), i);
    EXPECT_EQ(g_pShaderEffects->FindProgram(Key(5).data()), 5);
    EXPECT_EQ(g_pShaderEffects->FindProgram(Key(9).data()), -1);

    // Nobody holds a reference: the ninth takes the first slot.
    EXPECT_EQ(g_pShaderEffects->AddProgram(Key(8).data(), kEffectFragment), 0);
    EXPECT_EQ(g_pShaderEffects->FindProgram(Key(0).data()), -1);
    EXPECT_EQ(g_pShaderEffects->FindProgram(Key(8).data()), 0);

    for (int i = 1; i < 9; ++i)
        g_pShaderEffects->AddRef(Key(i).data());
    EXPECT_EQ(g_pShaderEffects->AddProgram(Key(10).data(), kEffectFragment), -1);
    g_pShaderEffects->Release(Key(3).data());
    EXPECT_EQ(g_pShaderEffects->GetRefCount(3), 0);
    EXPECT_EQ(g_pShaderEffects->AddProgram(Key(10).data(), kEffectFragment), 3);
    EXPECT_EQ(g_pShaderEffects->GetRefCount(3), 0) << "a new program takes no reference";
    g_pShaderEffects->AddRef(Key(10).data());

    // A fragment that does not build still takes its slot and draws nothing.
    g_pShaderEffects->Release(Key(4).data());
    EXPECT_EQ(g_pShaderEffects->AddProgram(Key(11).data(), "void main() { oops }"), 4);
    EXPECT_EQ(g_pShaderEffects->FindProgram(Key(11).data()), 4);
    EXPECT_FALSE(g_pShaderEffects->IsSlotUsable(4));
}

// Colour 1 red 1.0, time 2500 ms = 2.5 s -> 0.25, colour 2 blue 0.5.
TEST_F(ShapeProgramTest, EffectsDrawWithTimeAndColours)
{
    const int slot = g_pShaderEffects->AddProgram(Key(0).data(), kEffectFragment);
    ASSERT_TRUE(g_pShaderEffects->IsSlotUsable(slot));
    std::vector<float> v;
    const float corners[4][2] = {{0, 0}, {0, 64}, {64, 0}, {64, 64}};
    for (const auto& p : corners)
        v.insert(v.end(), {p[0], p[1], 0, p[0] / 64, p[1] / 64, 1, 0, 0, 0, 0, 0.5f});
    const GLuint buffer = Buffer(v);
    struct Case {
        int alpha, kind;
        uint32_t expected;
    } cases[] = {
        {255, 3, Rgba(255, 64, 128, 255)},
        // constant alpha 0.502 over the background
        {128, 3, Rgba(138, 52, 94, 255)},
    };
    for (const Case& c : cases) {
        FillBackground(kBackground);
        g_pShaderEffects->Draw(nullptr, mvp, slot, c.alpha, buffer, 2500, c.kind);
        EXPECT_TRUE(PixelNear(gl.Pixel(30, 30), c.expected)) << c.alpha;
    }
    FillBackground(kBackground);
    g_pShaderEffects->Draw(nullptr, mvp, 8, 255, buffer, 0, 3);
    g_pShaderEffects->Draw(nullptr, mvp, -1, 255, buffer, 0, 3);
    EXPECT_EQ(gl.Pixel(30, 30), kBackground);
}

} // namespace
