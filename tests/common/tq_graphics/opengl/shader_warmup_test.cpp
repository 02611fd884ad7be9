#include "tq_graphics/opengl/shader_draw.h"
#include "tq_graphics/opengl/shader_warmup.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_graphics/opengl/yuv.h"

#include "program_fixture.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// The GL state the warm-up sets for its draws, as a page's drawing may have
// left it.
struct State {
    GLint program = 0, framebuffer = 0, arrayBuffer = 0, activeTexture = 0, texture0 = 0, texture1 = 0;
    GLboolean blend = GL_FALSE, stencil = GL_FALSE, depth = GL_FALSE;
    GLint src = 0, dst = 0;
    GLint enabled[4] = {}, stride[4] = {}, size[4] = {};
    void* pointer[4] = {};

    static State Now()
    {
        State s;
        glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
        glGetIntegerv(GL_FRAMEBUFFER_BINDING, &s.framebuffer);
        glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.arrayBuffer);
        glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
        glActiveTexture(GL_TEXTURE0);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture0);
        glActiveTexture(GL_TEXTURE1);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture1);
        glActiveTexture(GLenum(s.activeTexture));
        s.blend = glIsEnabled(GL_BLEND);
        s.stencil = glIsEnabled(GL_STENCIL_TEST);
        s.depth = glIsEnabled(GL_DEPTH_TEST);
        glGetIntegerv(GL_BLEND_SRC_RGB, &s.src);
        glGetIntegerv(GL_BLEND_DST_RGB, &s.dst);
        for (GLuint i = 0; i < 4; ++i) {
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &s.enabled[i]);
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_STRIDE, &s.stride[i]);
            glGetVertexAttribiv(i, GL_VERTEX_ATTRIB_ARRAY_SIZE, &s.size[i]);
            glGetVertexAttribPointerv(i, GL_VERTEX_ATTRIB_ARRAY_POINTER, &s.pointer[i]);
        }
        return s;
    }
};

void ExpectSame(const State& a, const State& b)
{
    EXPECT_EQ(a.program, b.program);
    EXPECT_EQ(a.framebuffer, b.framebuffer);
    EXPECT_EQ(a.arrayBuffer, b.arrayBuffer);
    EXPECT_EQ(a.activeTexture, b.activeTexture);
    EXPECT_EQ(a.texture0, b.texture0);
    EXPECT_EQ(a.texture1, b.texture1);
    EXPECT_EQ(a.blend, b.blend);
    EXPECT_EQ(a.stencil, b.stencil);
    EXPECT_EQ(a.depth, b.depth);
    EXPECT_EQ(a.src, b.src);
    EXPECT_EQ(a.dst, b.dst);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(a.enabled[i], b.enabled[i]) << "attribute " << i;
        EXPECT_EQ(a.stride[i], b.stride[i]) << "attribute " << i;
        EXPECT_EQ(a.size[i], b.size[i]) << "attribute " << i;
        EXPECT_EQ(a.pointer[i], b.pointer[i]) << "attribute " << i;
    }
}

std::vector<uint32_t> WindowPixels()
{
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    std::vector<uint32_t> pixels(64 * 64);
    glReadPixels(0, 0, 64, 64, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glBindFramebuffer(GL_FRAMEBUFFER, GLuint(previous));
    return pixels;
}

// Every class made (the idle builder makes them in the set's order, the
// last one last); from then on it warms.
void MakeEveryClass()
{
    while (!g_pShaderOES.IsMade() && BuildPendingShaderProgram()) {
    }
}

} // namespace

// The warm-up draws into the window's framebuffer of a live page and into
// whatever the page had bound: it touches no pixel of either, counts no
// draw of the page's, and leaves every state it sets as it found it.
TEST_F(ProgramSetTest, WarmUpTouchesNoPixelAndLeavesTheStateAsItWas)
{
    // The window's framebuffer and the target hold a page.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glClearColor(0.25f, 0.5f, 0.75f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    gl.Bind();
    FillBackground(Rgba(10, 20, 30, 255));
    const std::vector<uint32_t> window = WindowPixels();
    const std::vector<uint32_t> target = gl.ReadPixels();

    // Making the classes sets state of its own (their fixed buffers).
    MakeEveryClass();
    // A state a frame may have left: a program, blending, a stencil clip,
    // textures on two units, a buffer and its attributes.
    g_pShaderTexture->Use(0);
    glEnable(GL_BLEND);
    glBlendFunc(GL_ONE, GL_ZERO);
    glEnable(GL_STENCIL_TEST);
    const GLuint first = Solid(0xFFFFFFFFu), second = Solid(0xFF0000FFu);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, first);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, second);
    const GLuint quad = Quad(0, 0, 8, 8);
    glBindBuffer(GL_ARRAY_BUFFER, quad);
    glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<void*>(12));
    glEnableVertexAttribArray(1);
    glDisableVertexAttribArray(2);
    const State before = State::Now();
    const uint64_t draws = shaderdraw::DrawCount();

    int steps = 0;
    while (WarmUpPendingShaderState())
        ++steps;
    EXPECT_GT(steps, 0);

    ExpectSame(State::Now(), before);
    EXPECT_EQ(shaderdraw::DrawCount(), draws);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_BLEND);
    EXPECT_EQ(WindowPixels(), window);
    EXPECT_EQ(gl.ReadPixels(), target);
}

// Each program is warmed in a few states, breadth first, until none is
// left; a program deleted meanwhile leaves the list, and a deleted set
// leaves nothing to do.
TEST_F(ProgramSetTest, EveryBuiltProgramIsWarmedUntilNoneIsLeft)
{
    MakeEveryClass();
    const int pending = GetPendingShaderWarmUps();
    EXPECT_GT(pending, 0);
    EXPECT_TRUE(WarmUpPendingShaderState());
    EXPECT_EQ(GetPendingShaderWarmUps(), pending - 1);
    while (BuildPendingShaderProgram()) {
    }
    EXPECT_EQ(GetPendingShaderWarmUps(), 0);
    EXPECT_FALSE(WarmUpPendingShaderState());
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    DeleteShaderPrograms();
    EXPECT_EQ(GetPendingShaderWarmUps(), 0);
    EXPECT_FALSE(BuildPendingShaderProgram());
}

// The video class warms only the three-plane programs of the conversions
// most pictures have (three), each in the one blend state its draws reach;
// its uniform-driven programs, and those made at a draw, are not warmed.
TEST_F(ProgramSetTest, VideoProgramsWarmTheCommonConversionsOnly)
{
    DeleteShaderPrograms();
    CreateShaderPrograms();
    ASSERT_EQ(GetPendingShaderWarmUps(), 0);
    g_pShaderYUV422.Make();
    EXPECT_EQ(GetPendingShaderWarmUps(), 6);
    const YUVConversion bt2020 = MakeYUVConversion(kYUVMatrixBT2020, kYUVRangeLimited, 8, 8);
    const GLuint plane = Solid(0xFFFFFFFFu);
    g_pShaderYUV422->DrawThreePlane(nullptr, mvp, 255, Quad(0, 0, 8, 8), plane, plane, plane, GL_TRIANGLE_STRIP, 4,
                                    &bt2020);
    EXPECT_EQ(g_pShaderYUV422->GetConversionCount(), 4);
    EXPECT_EQ(GetPendingShaderWarmUps(), 6);
}

// The warm-up draws a program with the vertex layout its last draw used
// (the driver's code differs with each): the draw operations' layouts are
// noted as they point their attributes, from a buffer or from memory.
TEST_F(ProgramSetTest, TheLayoutOfAProgramsLastDrawIsNoted)
{
    const GLuint texture = Solid(0xFFFFFFFFu);
    const GLuint quad = Quad(0, 0, 8, 8);
    g_pShaderTexture->Draw(nullptr, mvp, 255, quad, texture, GL_TRIANGLE_STRIP, 4, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    shaderdraw::VertexLayout layout;
    // Opaque: the draw uses that variant.
    const GLuint program = g_pShaderTexture->GetProgram(CShaderTexture::kOpaque);
    ASSERT_TRUE(shaderdraw::GetLastLayout(program, layout));
    EXPECT_TRUE(layout[0].set);
    EXPECT_EQ(layout[0].size, 3);
    EXPECT_EQ(layout[0].stride, shaderdraw::kStrideP3T2);
    EXPECT_EQ(layout[0].offset, 0u);
    EXPECT_FALSE(layout[0].memory);
    EXPECT_TRUE(layout[1].set);
    EXPECT_EQ(layout[1].size, 2);
    EXPECT_EQ(layout[1].offset, 12u);

    // From memory: offsets from the lowest of the draw's attributes.
    const unsigned char vertices[4][16] = {};
    g_pShaderRGBA->Draw(nullptr, mvp, 255, 0, GL_TRIANGLE_STRIP, 4, BLEND_KIND_NORMAL, vertices);
    ASSERT_TRUE(shaderdraw::GetLastLayout(g_pShaderRGBA->GetProgram(0), layout));
    EXPECT_TRUE(layout[0].memory);
    EXPECT_EQ(layout[0].offset, 0u);
    EXPECT_EQ(layout[0].stride, shaderdraw::kStrideP3C4b);
    EXPECT_TRUE(layout[1].memory);
    EXPECT_EQ(layout[1].offset, 12u);
    EXPECT_EQ(layout[1].type, static_cast<GLenum>(GL_UNSIGNED_BYTE));
    EXPECT_TRUE(layout[1].normalized);

    // A program never drawn with has none.
    EXPECT_FALSE(shaderdraw::GetLastLayout(g_pShaderLight->GetProgram(0), layout));
}
