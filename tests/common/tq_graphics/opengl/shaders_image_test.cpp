#include "tq_graphics/opengl/shaders_image.h"

#include "tq_graphics/opengl/drawstate.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_graphics/opengl/yuv.h"

#include "program_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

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

// Known colours through both video paths, as YCbCr (Y' = (Y - 16) / 219,
// C' = (C - 128) / 224 in limited range; Y / 255 and (C - 128) / 255 in
// full range; R = Y' + 2 (1 - Kr) Cr', B = Y' + 2 (1 - Kb) Cb',
// G = (Y' - Kr R - Kb B) / Kg). Y 128, Cb 160, Cr 96:
//   BT.601 limited (Kr .299, Kb .114): Y' .5114, Cb' .1429, Cr' -.1429:
//     R = .5114 - 1.402 x .1429 = .3111 -> 79.3; G = .5114 - .3441 x .1429
//     + .7141 x .1429 = .5643 -> 143.9; B = .5114 + 1.772 x .1429 = .7646 -> 195.0
//   BT.709 limited (Kr .2126, Kb .0722): R = .5114 - 1.5748 x .1429 -> 73.0;
//     G = .5114 - .1873 x .1429 + .4681 x .1429 -> 140.6; B = .5114 + 1.8556 x .1429 -> 198.0
//   BT.601 full: Y' .5020, Cb' .1255, Cr' -.1255: R = .5020 - 1.402 x .1255 -> 83.1;
//     G = .5020 - .3441 x .1255 + .7141 x .1255 -> 139.8; B = .5020 + 1.772 x .1255 -> 184.7
// Limited white (235, 128, 128) is 255 and black (16) is 0; BT.709's
// (63, 102, 240) is pure red with green's -1.3 clamped to 0.
// BT.601 limited at alpha 128 over kBackground (blend kind 0, a = 128/255):
// 79.3 a + 20 (1 - a) = 49.8, 143.9 a + 40 (1 - a) = 92.2, 195.0 a + 60 (1 - a)
// = 127.7, alpha 191. Obscured fully: red and green 0, blue the unscaled
// average (.3111 + .5643 + .7646) / 3 -> 139.4. No conversion given is
// BT.601 limited.
TEST_F(ImageProgramTest, YUVPlanesConvertKnownColours)
{
    const GLuint quad = Quad(0, 0, 64, 64);
    auto planes = [this](uint8_t y, uint8_t cb, uint8_t cr, GLuint* out) {
        const uint8_t yp[4] = {y, y, y, y};
        const uint8_t cbp[4] = {cb, cb, cb, cb};
        const uint8_t crp[4] = {cr, cr, cr, cr};
        const uint8_t uv[8] = {cb, cr, cb, cr, cb, cr, cb, cr};
        out[0] = RawTexture(2, 2, GL_LUMINANCE, yp);
        out[1] = RawTexture(2, 2, GL_LUMINANCE, cbp);
        out[2] = RawTexture(2, 2, GL_LUMINANCE, crp);
        out[3] = RawTexture(2, 2, GL_LUMINANCE_ALPHA, uv);
    };
    const YUVConversion bt601 = MakeYUVConversion(kYUVMatrixBT601, kYUVRangeLimited, 64, 64);
    const YUVConversion bt709 = MakeYUVConversion(kYUVMatrixBT709, kYUVRangeLimited, 64, 64);
    const YUVConversion full601 = MakeYUVConversion(kYUVMatrixBT601, kYUVRangeFull, 64, 64);
    const uint32_t rgb601 = Rgba(79, 144, 195, 255);

    struct Case {
        const char* name;
        uint8_t y, cb, cr;
        const YUVConversion* conversion;
        bool threePlane;
        int alpha, obscure;
        uint32_t expected;
    } cases[] = {
        {"BT.601 limited, three planes", 128, 160, 96, &bt601, true, 255, 0, rgb601},
        {"BT.601 limited, two planes", 128, 160, 96, &bt601, false, 255, 0, rgb601},
        {"no conversion given", 128, 160, 96, nullptr, true, 255, 0, rgb601},
        {"BT.709 limited, three planes", 128, 160, 96, &bt709, true, 255, 0, Rgba(73, 141, 198, 255)},
        {"BT.709 limited, two planes", 128, 160, 96, &bt709, false, 255, 0, Rgba(73, 141, 198, 255)},
        {"BT.601 full, three planes", 128, 160, 96, &full601, true, 255, 0, Rgba(83, 140, 185, 255)},
        {"limited white", 235, 128, 128, &bt601, true, 255, 0, Rgba(255, 255, 255, 255)},
        {"limited black", 16, 128, 128, &bt709, true, 255, 0, Rgba(0, 0, 0, 255)},
        {"BT.709 red, clamped", 63, 102, 240, &bt709, true, 255, 0, Rgba(255, 0, 0, 255)},
        {"three planes alpha 128", 128, 160, 96, &bt601, true, 128, 0, Rgba(50, 92, 128, 191)},
        {"two planes alpha 128", 128, 160, 96, &bt601, false, 128, 0, Rgba(50, 92, 128, 191)},
        {"two planes obscured", 128, 160, 96, &bt601, false, 255, 255, Rgba(0, 0, 139, 255)},
    };
    for (const Case& c : cases) {
        GLuint tex[4];
        planes(c.y, c.cb, c.cr, tex);
        FillBackground(kBackground);
        if (c.threePlane)
            g_pShaderYUV422->DrawThreePlane(nullptr, mvp, c.alpha, quad, tex[0], tex[1], tex[2], GL_TRIANGLE_STRIP, 4,
                                            c.conversion);
        else
            g_pShaderYUV422->DrawTwoPlane(nullptr, mvp, c.alpha, quad, tex[0], tex[3], c.obscure, GL_TRIANGLE_STRIP, 4,
                                          c.conversion);
        EXPECT_TRUE(PixelNear(gl.Pixel(30, 30), c.expected)) << c.name;
        GLint unit = 0;
        glGetIntegerv(GL_ACTIVE_TEXTURE, &unit);
        EXPECT_EQ(unit, GL_TEXTURE0) << c.name;
    }
}

// Every matrix in both ranges through every video program, Y 128, Cb 160,
// Cr 96 against the standards' luma weights: straight alpha 128 over
// kBackground, or obscured by 128 (ObscureValue 1 - 128/255). The first
// kMaxConversions conversions (the three made with the class first) draw
// with programs of their own, the conversion written in; the others with
// the slot's program, which takes it as uniforms. The pixels are the same.
TEST_F(ImageProgramTest, YUVEveryConversionInEveryProgram)
{
    struct Matrix {
        int matrix;
        double kr, kb;
    } const matrices[] = {
        {kYUVMatrixBT709, 0.2126, 0.0722},   {kYUVMatrixBT601, 0.299, 0.114}, {kYUVMatrixBT2020, 0.2627, 0.0593},
        {kYUVMatrixSMPTE240M, 0.212, 0.087}, {kYUVMatrixFCC, 0.30, 0.11},
    };
    struct Conversion {
        const Matrix* m;
        bool full;
    } const conversions[] = {
        {&matrices[0], false}, {&matrices[1], false}, {&matrices[1], true},  {&matrices[0], true},
        {&matrices[2], false}, {&matrices[2], true},  {&matrices[3], false}, {&matrices[3], true},
        {&matrices[4], false}, {&matrices[4], true},
    };
    static_assert(std::size(conversions) > CShaderYUV422::kMaxConversions);
    struct Slot {
        int slot;
        bool threePlane;
        int alpha, obscure;
    } const slots[] = {
        {CShaderYUV422::kThreePlaneOpaque, true, 255, 0},    {CShaderYUV422::kThreePlane, true, 128, 0},
        {CShaderYUV422::kTwoPlaneOpaque, false, 255, 0},     {CShaderYUV422::kTwoPlane, false, 128, 0},
        {CShaderYUV422::kTwoPlaneObscured, false, 255, 128},
    };
    const uint8_t y = 128, cb = 160, cr = 96;
    const uint8_t yp[4] = {y, y, y, y}, cbp[4] = {cb, cb, cb, cb}, crp[4] = {cr, cr, cr, cr};
    const uint8_t uv[8] = {cb, cr, cb, cr, cb, cr, cb, cr};
    const GLuint yTex = RawTexture(2, 2, GL_LUMINANCE, yp), cbTex = RawTexture(2, 2, GL_LUMINANCE, cbp);
    const GLuint crTex = RawTexture(2, 2, GL_LUMINANCE, crp), uvTex = RawTexture(2, 2, GL_LUMINANCE_ALPHA, uv);
    const GLuint quad = Quad(0, 0, 64, 64);
    const double bg[3] = {20 / 255.0, 40 / 255.0, 60 / 255.0};

    for (size_t i = 0; i < std::size(conversions); ++i) {
        const Conversion& c = conversions[i];
        const YUVConversion conv = MakeYUVConversion(c.m->matrix, c.full ? kYUVRangeFull : kYUVRangeLimited, 64, 64);
        const double yn = c.full ? y / 255.0 : (y - 16) / 219.0;
        const double cbn = (cb - 128) / (c.full ? 255.0 : 224.0), crn = (cr - 128) / (c.full ? 255.0 : 224.0);
        const double r = yn + 2 * (1 - c.m->kr) * crn, b = yn + 2 * (1 - c.m->kb) * cbn;
        const double g = (yn - c.m->kr * r - c.m->kb * b) / (1 - c.m->kr - c.m->kb);
        const double rgb[3] = {std::clamp(r, 0.0, 1.0), std::clamp(g, 0.0, 1.0), std::clamp(b, 0.0, 1.0)};
        for (const Slot& s : slots) {
            SCOPED_TRACE(::testing::Message()
                         << "matrix " << c.m->matrix << (c.full ? " full" : " limited") << ", slot " << s.slot);
            const double a = s.alpha / 255.0, o = 1 - s.obscure / 255.0;
            double want[4] = {0, 0, 0, a * a + (1 - a)};
            for (int k = 0; k < 3; ++k)
                want[k] = rgb[k] * a + bg[k] * (1 - a);
            if (s.obscure > 0) {
                want[0] = rgb[0] * o;
                want[1] = rgb[1] * o;
                want[2] = (rgb[0] + rgb[1] + rgb[2]) / 3 * (1 - o) + rgb[2] * o;
            }
            FillBackground(kBackground);
            if (s.threePlane)
                g_pShaderYUV422->DrawThreePlane(nullptr, mvp, s.alpha, quad, yTex, cbTex, crTex, GL_TRIANGLE_STRIP, 4,
                                                &conv);
            else
                g_pShaderYUV422->DrawTwoPlane(nullptr, mvp, s.alpha, quad, yTex, uvTex, s.obscure, GL_TRIANGLE_STRIP, 4,
                                              &conv);
            EXPECT_TRUE(PixelNear(gl.Pixel(30, 30), Rgba(Byte(want[0]), Byte(want[1]), Byte(want[2]), Byte(want[3]))));
            GLint current = 0;
            glGetIntegerv(GL_CURRENT_PROGRAM, &current);
            const GLuint uniformDriven = g_pShaderYUV422->GetProgram(s.slot);
            if (i < size_t(CShaderYUV422::kMaxConversions))
                EXPECT_NE(GLuint(current), uniformDriven);
            else
                EXPECT_EQ(GLuint(current), uniformDriven);
            EXPECT_NE(current, 0);
        }
    }
    EXPECT_EQ(g_pShaderYUV422->GetConversionCount(), CShaderYUV422::kMaxConversions);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Each matrix and range as described, and the choice for a picture that
// signals nothing: BT.601 up to standard definition, BT.709 from 1280
// wide or 577 lines; limited range unless full is signalled.
TEST(YUVConversionTest, ChoosesTheMatrixAndRange)
{
    auto redOfCr = [](const YUVConversion& c) { return c.matrix[6]; }; // R per unit of Cr
    struct Case {
        int matrix, range, width, height;
        float redPerCr;
        float lumaScale;
        float lumaOffset;
    } cases[] = {
        {kYUVMatrixBT601, kYUVRangeLimited, 1920, 1080, 1.402f * 255 / 224, 255.0f / 219, 16.0f / 255},
        {kYUVMatrixBT709, kYUVRangeLimited, 320, 240, 1.5748f * 255 / 224, 255.0f / 219, 16.0f / 255},
        {kYUVMatrixBT601, kYUVRangeFull, 320, 240, 1.402f, 1.0f, 0.0f},
        {kYUVMatrixBT2020, kYUVRangeLimited, 320, 240, 1.4746f * 255 / 224, 255.0f / 219, 16.0f / 255},
        {kYUVMatrixUnknown, kYUVRangeUnknown, 720, 576, 1.402f * 255 / 224, 255.0f / 219, 16.0f / 255},
        {kYUVMatrixUnknown, kYUVRangeUnknown, 1280, 720, 1.5748f * 255 / 224, 255.0f / 219, 16.0f / 255},
        {kYUVMatrixUnknown, kYUVRangeFull, 704, 577, 1.5748f, 1.0f, 0.0f},
        {99, 99, 320, 240, 1.402f * 255 / 224, 255.0f / 219, 16.0f / 255},
    };
    for (const Case& c : cases) {
        const YUVConversion conv = MakeYUVConversion(c.matrix, c.range, c.width, c.height);
        SCOPED_TRACE(::testing::Message() << c.matrix << " " << c.range << " " << c.width << "x" << c.height);
        EXPECT_NEAR(redOfCr(conv), c.redPerCr, 1e-4);
        EXPECT_NEAR(conv.matrix[0], c.lumaScale, 1e-5);
        EXPECT_NEAR(conv.offset[0], c.lumaOffset, 1e-6);
        EXPECT_NEAR(conv.offset[1], 128.0f / 255, 1e-6);
        // Luma reaches every channel alike; Cb never reaches red, nor Cr blue.
        EXPECT_EQ(conv.matrix[3], 0.0f);
        EXPECT_EQ(conv.matrix[8], 0.0f);
        EXPECT_EQ(conv.matrix[0], conv.matrix[1]);
        EXPECT_EQ(conv.matrix[0], conv.matrix[2]);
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
