#include "tq_graphics/thin_client/opengl/shaders_image.h"

#include "tq_graphics/thin_client/opengl/drawstate.h"
#include "tq_graphics/thin_client/opengl/shaders_shape.h"

#include "program_fixture.h"

#include <gtest/gtest.h>

namespace {

using ImageProgramTest = ProgramSetTest;

// Background of the blended cases.
const uint32_t kBackground = Rgba(20, 40, 60, 255);
const uint32_t kOpaque = Rgba(200, 100, 50, 255);

// The texture operation's blend paths over kBackground, a = 128 / 255:
//   constant alpha:  200 a + 20 (1 - a) = 110.35, 100 a + 40 (1 - a) = 70.12,
//                    50 a + 60 (1 - a) = 54.98; alpha a + (1 - a) = 1
//   GL_ONE over a premultiplied texel (100, 50, 25, 128): the shader gives
//     texel x a, the blend adds the background x (1 - 0.502 a):
//     (65.16, 55.02, 57.43, 255)
//   GL_SRC_ALPHA at alpha 255 (opaque variant) with texel alpha 128:
//     colour as the constant-alpha case, alpha a a + (1 - a) = 191.25
//   tint red at full strength: (|texel rgb| x 255, 0, 0) = (229, 0, 0)
TEST_F(ImageProgramTest, TextureDrawBlendPaths)
{
    struct Case {
        const char* name;
        uint32_t texel;
        int alpha;
        int src, dst;
        uint32_t tint;
        bool blendOnBefore;
        uint32_t expected;
        bool blendOnAfter;
    } cases[] = {
        {"opaque, constant alpha requested", kOpaque, 255, kBlendConstantAlpha, GL_ONE_MINUS_SRC_ALPHA, 0, true,
         kOpaque, false},
        {"constant alpha 128", kOpaque, 128, kBlendConstantAlpha, GL_ONE_MINUS_SRC_ALPHA, 0, false,
         Rgba(110, 70, 55, 255), true},
        {"premultiplied over", Rgba(100, 50, 25, 128), 128, GL_ONE, GL_ONE_MINUS_SRC_ALPHA, 0, false,
         Rgba(65, 55, 57, 255), true},
        {"texel alpha, full alpha", Rgba(200, 100, 50, 128), 255, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA, 0, false,
         Rgba(110, 70, 55, 191), true},
        {"tint strength 0 is no tint", kOpaque, 255, kBlendConstantAlpha, 0, 0x000000FFu, true, kOpaque, false},
        // The tint keeps the blend switch as it was (off here).
        {"red tint", kOpaque, 255, GL_ONE, GL_ZERO, 0xFF0000FFu, false, Rgba(229, 0, 0, 255), false},
    };
    const GLuint quad = Quad(0, 0, 64, 64);
    for (const Case& c : cases) {
        FillBackground(kBackground);
        if (c.blendOnBefore)
            glEnable(GL_BLEND);
        else
            glDisable(GL_BLEND);
        CSurfDrawState state;
        state.tint = c.tint;
        g_pShaderTexture->Draw(&state, mvp, c.alpha, quad, Solid(c.texel), GL_TRIANGLE_STRIP, 4, c.src, c.dst);
        EXPECT_TRUE(PixelNear(gl.Pixel(30, 30), c.expected)) << c.name;
        EXPECT_EQ(glIsEnabled(GL_BLEND) == GL_TRUE, c.blendOnAfter) << c.name;
    }

    // Alpha 0 draws nothing and leaves the blend state.
    FillBackground(kBackground);
    glDisable(GL_BLEND);
    g_pShaderTexture->Draw(nullptr, mvp, 0, quad, Solid(kOpaque), GL_TRIANGLE_STRIP, 4, GL_SRC_ALPHA, GL_ONE);
    EXPECT_EQ(gl.Pixel(30, 30), kBackground);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// The image fades from the solid colour toward itself, opaque, whatever is
// behind: level 64 / 255 = 0.251 gives blue x 0.749 + texel x 0.251.
TEST_F(ImageProgramTest, OverrideColorMixesFromTheColour)
{
    const GLuint quad = Quad(0, 0, 64, 64);
    struct Case {
        int alpha;
        uint32_t expected;
    } cases[] = {{64, Rgba(50, 25, 204, 255)}, {255, kOpaque}};
    for (const Case& c : cases) {
        FillBackground(kBackground);
        glEnable(GL_BLEND);
        g_pShaderTexture->DrawOverrideColor(nullptr, mvp, c.alpha, quad, Solid(kOpaque), GL_TRIANGLE_STRIP, 4,
                                            0xFF0000);
        EXPECT_TRUE(PixelNear(gl.Pixel(30, 30), c.expected)) << c.alpha;
        EXPECT_FALSE(glIsEnabled(GL_BLEND)) << c.alpha;
    }
}

// Per-vertex alpha in the third texture component, for the image and the
// text alpha-map programs alike; (GL_ONE, GL_ZERO) writes the shader's
// result as it is.
TEST_F(ImageProgramTest, VertexAlphaScalesTheTexel)
{
    const GLuint quad =
        Buffer({0, 0, 0, 0, 0, 0.5f, 0, 64, 0, 0, 1, 0.5f, 64, 0, 0, 1, 0, 0.5f, 64, 64, 0, 1, 1, 0.5f});
    gl.Clear(0, 0, 0, 0);
    g_pShaderTexture->DrawVertexAlpha(nullptr, mvp, 255, quad, Solid(Rgba(200, 100, 50, 255)), GL_TRIANGLE_STRIP, 4,
                                      GL_ONE, GL_ZERO);
    EXPECT_TRUE(PixelNear(gl.Pixel(30, 30), Rgba(100, 50, 25, 128)));

    // Colour 0x0000FF at alpha 255 times texel alpha 255 times 0.5.
    g_pShaderTextAlphaMap->Draw(nullptr, mvp, 255, 0x0000FF, quad, 4, Solid(0xFF000000u), GL_ONE, GL_ZERO);
    EXPECT_TRUE(PixelNear(gl.Pixel(30, 30), Rgba(128, 0, 0, 128)));
}

// The corner cell carries radial vectors (-1, -1) at its top-left corner
// down to (0, 0) at the bottom-right: texels outside the unit circle get
// alpha 0, the colour stays.
TEST_F(ImageProgramTest, RoundedCutsTheCorner)
{
    const float r = 16;
    const GLuint cell = Buffer({0, r, 0, 0, 1, -1, 0, 0, 0, 0, 0, 0, -1, -1, r, 0, 0, 1, 0, 0, -1,
                                0, r, 0, 0, 1, -1, 0, r, 0, 0, 1, 0, 0,  -1, r, r, 0, 1, 1, 0, 0});
    gl.Clear(0, 0, 0, 0);
    g_pShaderTexture->DrawRounded(nullptr, mvp, 255, cell, Solid(Rgba(10, 20, 30, 255)), GL_TRIANGLES, 6, GL_ONE,
                                  GL_ZERO);
    EXPECT_TRUE(PixelNear(gl.Pixel(1, 1), Rgba(10, 20, 30, 0)));
    EXPECT_TRUE(PixelNear(gl.Pixel(12, 12), Rgba(10, 20, 30, 255)));
    EXPECT_TRUE(PixelNear(gl.Pixel(15, 1), Rgba(10, 20, 30, 255)));
    EXPECT_EQ(gl.Pixel(20, 20), 0u) << "outside the cell";
}

// The panel is sampled at the fragment's screen position: its top-left
// quadrant shows at the top-left of the screen whatever quad is drawn.
TEST_F(ImageProgramTest, PanelProgramsSampleTheScreenPosition)
{
    const uint32_t tl = Rgba(255, 0, 0, 255), tr = Rgba(0, 255, 0, 255), bl = Rgba(0, 0, 255, 255),
                   br = Rgba(255, 255, 0, 255);
    const GLuint panel = Texture(2, 2, {tl, tr, bl, br});
    const GLuint quad3 = Quad3(0, 0, 64, 64);

    g_PanelAlpha = 255;
    FillBackground(kBackground);
    g_pShaderPanel->Draw(nullptr, mvp, 255, quad3, panel);
    EXPECT_EQ(gl.Pixel(10, 10), tl);
    EXPECT_EQ(gl.Pixel(50, 10), tr);
    EXPECT_EQ(gl.Pixel(10, 50), bl);
    EXPECT_EQ(gl.Pixel(50, 50), br);
    EXPECT_FALSE(glIsEnabled(GL_BLEND));

    // Panel alpha 0: constant alpha 0, nothing shows.
    g_PanelAlpha = 0;
    FillBackground(kBackground);
    g_pShaderPanel->Draw(nullptr, mvp, 255, quad3, panel);
    EXPECT_EQ(gl.Pixel(10, 10), kBackground);

    // Fade: vertex alpha 0.5 x fixed alpha 1, blend kind 0:
    // red 255 x 0.5 + 20 x 0.5 = 137.5, 40 x 0.5 = 20, 60 x 0.5 = 30.
    g_PanelAlpha = 255;
    FillBackground(kBackground);
    const GLuint fade =
        Buffer({0, 0, 0, 0.5f, 0, 64, 0, 0.5f, 32, 0, 0, 0.5f, 32, 64, 0, 0.5f, 64, 0, 0, 0.5f, 64, 64, 0, 0.5f});
    g_pShaderPanelFade->Draw(nullptr, mvp, 255, fade, panel);
    EXPECT_TRUE(PixelNear(gl.Pixel(10, 10), Rgba(138, 20, 30, 191)));
    EXPECT_TRUE(PixelNear(gl.Pixel(50, 50), Rgba(138, 148, 30, 191)));

    // Mask: the mask's alpha 32 x 4 x (255 x 255 / 255) / 255 = 0.502 of
    // the panel colour over the background.
    FillBackground(kBackground);
    g_pShaderTexture->DrawPanelMask(nullptr, mvp, 255, 255, Quad(0, 0, 64, 64), Solid(Rgba(0, 0, 0, 32)), panel,
                                    GL_TRIANGLE_STRIP, 4);
    EXPECT_TRUE(PixelNear(gl.Pixel(10, 10), Rgba(138, 20, 30, 191)));
    EXPECT_TRUE(PixelNear(gl.Pixel(50, 10), Rgba(10, 148, 30, 191)));
    g_PanelAlpha = 0;
    FillBackground(kBackground);
    g_pShaderTexture->DrawPanelMask(nullptr, mvp, 255, 255, Quad(0, 0, 64, 64), Solid(Rgba(0, 0, 0, 32)), panel,
                                    GL_TRIANGLE_STRIP, 4);
    EXPECT_EQ(gl.Pixel(10, 10), kBackground);
}

// The sub-image record scales the unit quad and maps texture coordinate 1
// to (p0, p1) and 0 to (p2, p3).
TEST_F(ImageProgramTest, SubImageRecordPlacesAndMapsTheQuad)
{
    const uint32_t a = Rgba(255, 0, 0, 255), b = Rgba(0, 255, 0, 255), c = Rgba(0, 0, 255, 255),
                   d = Rgba(90, 90, 90, 255);
    const GLuint texture = Texture(2, 2, {a, b, c, d});
    struct Case {
        const char* name;
        CSubImageRecord record;
        uint32_t topLeft, topRight, bottomLeft;
    } cases[] = {
        {"upright", {32, 32, 1, 1, 0, 0}, a, b, c},
        {"turned", {32, 32, 0, 0, 1, 1}, d, c, b},
    };
    for (const Case& k : cases) {
        gl.Clear(0, 0, 0, 0);
        g_pShaderTexture->DrawSubImage(nullptr, At(16, 16), 255, &k.record, texture, GL_TRIANGLE_STRIP, 4, GL_ONE,
                                       GL_ZERO);
        EXPECT_EQ(gl.Pixel(20, 20), k.topLeft) << k.name;
        EXPECT_EQ(gl.Pixel(44, 20), k.topRight) << k.name;
        EXPECT_EQ(gl.Pixel(20, 44), k.bottomLeft) << k.name;
        EXPECT_EQ(gl.Pixel(50, 50), 0u) << k.name << ": outside the out size";
    }
}

// Saturation 255 keeps the texel (times alpha); 0 makes it the average grey
// (200 + 100 + 51) / 3 = 117.
TEST_F(ImageProgramTest, ColorSatBlendsTowardGrey)
{
    const CSubImageRecord record = {64, 64, 1, 1, 0, 0};
    struct Case {
        int saturation, alpha;
        uint32_t expected;
    } cases[] = {
        {255, 255, Rgba(200, 100, 51, 255)},
        {0, 255, Rgba(117, 117, 117, 255)},
        {255, 128, Rgba(100, 50, 26, 128)},
    };
    for (const Case& c : cases) {
        gl.Clear(0, 0, 0, 0);
        g_pShaderColorSat->Draw(nullptr, mvp, c.alpha, c.saturation, &record, Solid(Rgba(200, 100, 51, 255)),
                                GL_TRIANGLE_STRIP, 4, GL_ONE, GL_ZERO);
        EXPECT_TRUE(PixelNear(gl.Pixel(30, 30), c.expected)) << c.saturation << "/" << c.alpha;
    }
}

// Text colour premultiplied by alpha 128: (255, 128, 0) x 0.502; an atlas
// cell keeps the colour as it is and blends with (GL_ONE,
// GL_ONE_MINUS_SRC_ALPHA).
TEST_F(ImageProgramTest, TextColourAndAtlasCells)
{
    const int colour = 0x0080FF;
    const GLuint glyph = Solid(0xFF000000u);
    gl.Clear(0, 0, 0, 0);
    glDisable(GL_BLEND);
    g_pShaderText->Draw(nullptr, mvp, 128, colour, Quad(0, 0, 64, 64), glyph, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_TRUE(PixelNear(gl.Pixel(30, 30), Rgba(128, 64, 0, 128)));
    EXPECT_TRUE(glIsEnabled(GL_BLEND));

    // The same colour and alpha again need no upload; a new alpha does.
    const int uploads = g_pShaderText->GetColorUploads();
    g_pShaderText->Draw(nullptr, mvp, 128, colour, Quad(0, 0, 64, 64), glyph, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(g_pShaderText->GetColorUploads(), uploads);
    g_pShaderText->Draw(nullptr, mvp, 64, colour, Quad(0, 0, 64, 64), glyph, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(g_pShaderText->GetColorUploads(), uploads + 1);

    // The atlas: top-left glyph cell opaque, top-right empty.
    const GLuint atlas = Texture(2, 2, {0xFF000000u, 0, 0, 0});
    struct Case {
        float originU;
        uint32_t expected;
    } cases[] = {{0.0f, Rgba(255, 128, 0, 128)}, {0.5f, 0u}};
    for (const Case& c : cases) {
        gl.Clear(0, 0, 0, 0);
        const CSubImageRecord cell = {16, 16, 0.5f, 0.5f, c.originU, 0.0f};
        g_pShaderText->DrawAtlasCell(nullptr, At(8, 8), 128, colour, atlas, &cell);
        EXPECT_TRUE(PixelNear(gl.Pixel(15, 15), c.expected)) << c.originU;
        EXPECT_EQ(gl.Pixel(30, 30), 0u) << "outside the cell";
    }
}

TEST_F(ImageProgramTest, TextureColorsTakeVertexColoursAndPickByRed)
{
    // Texel alpha 128 times the vertex colour (1, 0.5, 0, 1).
    std::vector<float> v;
    const float corners[4][2] = {{0, 0}, {0, 64}, {64, 0}, {64, 64}};
    for (const auto& p : corners)
        v.insert(v.end(), {p[0], p[1], 0, p[0] / 64, p[1] / 64, 1, 0.5f, 0, 1});
    gl.Clear(0, 0, 0, 0);
    g_pShaderTextureColors->Draw(nullptr, mvp, Buffer(v), Solid(Rgba(0, 0, 0, 128)), GL_ONE, GL_ZERO, GL_TRIANGLE_STRIP,
                                 4);
    EXPECT_TRUE(PixelNear(gl.Pixel(30, 30), Rgba(128, 64, 0, 128)));

    // Two colours: red 0 picks colour 1, red 255 colour 2, at alpha 255.
    const GLuint picker = Texture(2, 1, {Rgba(0, 0, 0, 255), Rgba(255, 0, 0, 255)});
    const CSubImageRecord record = {64, 64, 1, 1, 0, 0};
    gl.Clear(0, 0, 0, 0);
    g_pShaderTextureColors->DrawSubImage(nullptr, mvp, 255, 0x0000FF, 0xFF0000, &record, picker, GL_ONE, GL_ZERO,
                                         GL_TRIANGLE_STRIP, 4);
    EXPECT_TRUE(PixelNear(gl.Pixel(10, 30), Rgba(255, 0, 0, 255)));
    EXPECT_TRUE(PixelNear(gl.Pixel(50, 30), Rgba(0, 0, 255, 255)));
}

// A known colour through both video paths: Y 128, U (Cb) 160, V (Cr) 96:
//   R = y + 1.28033 v = 0.502 - 0.158 = 0.344 -> 88
//   G = y - 0.21482 u - 0.38059 v = 0.502 - 0.027 + 0.047 = 0.522 -> 133
//   B = y + 2.12798 u = 0.502 + 0.271 = 0.773 -> 197
// At alpha 128 over kBackground (blend kind 0): 54, 87, 129, alpha 191.
// Obscured fully: red and green 0, blue the unscaled average 139.
TEST_F(ImageProgramTest, YUVPlanesConvertAKnownColour)
{
    const uint8_t y[4] = {128, 128, 128, 128};
    const uint8_t cb[4] = {160, 160, 160, 160};
    const uint8_t cr[4] = {96, 96, 96, 96};
    const uint8_t uv[8] = {160, 96, 160, 96, 160, 96, 160, 96};
    const GLuint yTex = RawTexture(2, 2, GL_LUMINANCE, y);
    const GLuint cbTex = RawTexture(2, 2, GL_LUMINANCE, cb);
    const GLuint crTex = RawTexture(2, 2, GL_LUMINANCE, cr);
    const GLuint uvTex = RawTexture(2, 2, GL_LUMINANCE_ALPHA, uv);
    const GLuint quad = Quad(0, 0, 64, 64);
    const uint32_t rgb = Rgba(88, 133, 197, 255);
    const uint32_t blended = Rgba(54, 87, 129, 191);

    struct Case {
        const char* name;
        bool threePlane;
        int alpha, obscure;
        uint32_t expected;
    } cases[] = {
        {"three planes opaque", true, 255, 0, rgb},
        {"three planes alpha 128", true, 128, 0, blended},
        {"two planes opaque", false, 255, 0, rgb},
        {"two planes alpha 128", false, 128, 0, blended},
        {"two planes obscured", false, 255, 255, Rgba(0, 0, 139, 255)},
    };
    for (const Case& c : cases) {
        FillBackground(kBackground);
        if (c.threePlane)
            g_pShaderYUV422->DrawThreePlane(nullptr, mvp, c.alpha, quad, yTex, cbTex, crTex, GL_TRIANGLE_STRIP, 4);
        else
            g_pShaderYUV422->DrawTwoPlane(nullptr, mvp, c.alpha, quad, yTex, uvTex, c.obscure, GL_TRIANGLE_STRIP, 4);
        EXPECT_TRUE(PixelNear(gl.Pixel(30, 30), c.expected)) << c.name;
        GLint unit = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
        EXPECT_EQ(unit, GL_TEXTURE0) << c.name;
    }
}

// The external-image program draws nothing and touches no GL state here.
TEST_F(ImageProgramTest, ExternalImageProgramIsUnavailable)
{
    ASSERT_NE(g_pShaderOES, nullptr);
    EXPECT_FALSE(g_pShaderOES->IsAvailable());
    glUseProgram(0);
    FillBackground(kBackground);
    g_pShaderOES->Draw(nullptr, mvp, 255, Quad(0, 0, 64, 64), Solid(kOpaque), 0, GL_TRIANGLE_STRIP, 4);
    EXPECT_EQ(gl.Pixel(30, 30), kBackground);
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
