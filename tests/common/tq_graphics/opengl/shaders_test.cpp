/*
 * Compiles small GLSL programs into numbered slots of a program set, then checks what the set
 * reports, what it draws and how it is torn down. The sources and attribute table below serve
 * every program test: a good build goes through them, and a refused one swaps in a bad text. The
 * GL tests run on the harness's current context, and one of them releases it midway and takes it
 * back. The last test needs no context, as it only unpacks a colour.
 */
#include "tq_graphics/opengl/shaders.h"

#include "support/gl_harness.h"
#include "tq_core/util/tqtrace.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The texture coordinate is declared first, so a linker left to itself
// would be free to give it index 0; the fixed binding must win.
const char* const kVertex = "attribute vec2 TexCoordIn;\n"
                            "attribute vec4 Position;\n"
                            "attribute float Extra;\n"
                            "uniform mat4 u_MVPMatrix;\n"
                            "varying vec2 TexCoordOut;\n"
                            "void main() {\n"
                            "  TexCoordOut = TexCoordIn * Extra;\n"
                            "  gl_Position = u_MVPMatrix * Position;\n"
                            "}\n";

// The texture coordinate is added to the colour, so a vertex coordinate of (0, 0) leaves Colour
// exactly as it was set.
const char* const kFragment = "uniform vec4 Colour;\n"
                              "varying vec2 TexCoordOut;\n"
                              "void main() {\n"
                              "  gl_FragColor = Colour + vec4(TexCoordOut, 0.0, 0.0);\n"
                              "}\n";

const CGLAttribute kAttributes[] = {{0, "Position"}, {1, "TexCoordIn"}, {2, "Extra"}};

// The using declarations make these members public here, so the tests can build a slot and look up
// names directly.
class TestProgram : public CGLProgram {
public:
    using CGLProgram::BuildVariant;
    using CGLProgram::GetAttrib;
    using CGLProgram::GetUniform;
};

using GLProgramTest = GLTest;

TEST_F(GLProgramTest, VariantLinksWithTheFixedAttributeIndicesAndDraws)
{
    TestProgram p;
    for (int slot = 0; slot < CGLProgram::kSlots; ++slot)
        EXPECT_EQ(p.GetProgram(slot), kGLNoName) << slot;

    ASSERT_TRUE(p.BuildVariant(3, kVertex, kFragment, kAttributes, 3));
    ASSERT_TRUE(p.IsUsable(3));
    EXPECT_FALSE(p.IsUsable(0));
    EXPECT_EQ(p.GetAttrib(3, "Position"), 0);
    EXPECT_EQ(p.GetAttrib(3, "TexCoordIn"), 1);
    EXPECT_EQ(p.GetAttrib(3, "Extra"), 2);
    EXPECT_GE(p.GetUniform(3, "u_MVPMatrix"), 0);
    EXPECT_EQ(p.GetUniform(3, "NoSuchUniform"), -1);
    EXPECT_EQ(p.GetUniform(0, "u_MVPMatrix"), -1); // empty slot

    // Draw a quad over the left half through index 0 alone.
    gl.Clear(0, 0, 0, 0);
    // Four corners of three floats each, 12 bytes apart, in strip order: (0, 0), (0, 64), (32, 0),
    // (32, 64).
    const float quad[] = {0, 0, 0, 0, 64, 0, 32, 0, 0, 32, 64, 0};
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    ASSERT_TRUE(p.Use(3));
    float mvp[16];
    gl.PixelProjection(mvp);
    glUniformMatrix4fv(p.GetUniform(3, "u_MVPMatrix"), 1, GL_FALSE, mvp);
    glUniform4f(p.GetUniform(3, "Colour"), 1.0f, 0.0f, 0.0f, 1.0f);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glEnableVertexAttribArray(0);
    // Indices 1 and 2 have no array enabled, so each vertex reads these constants: (0, 0) * 1 adds
    // nothing to the red.
    glVertexAttrib2f(1, 0, 0);
    glVertexAttrib1f(2, 1);
    glDisable(GL_BLEND);
    glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    glDisableVertexAttribArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);

    // Red sits in the lowest byte and alpha in the highest, so opaque red reads 0xFF0000FF. The
    // second pixel, at x = 40, lies past the quad's edge at 32 and keeps the clear value.
    EXPECT_EQ(gl.Pixel(10, 10), 0xFF0000FFu) << PixelText(gl.Pixel(10, 10));
    EXPECT_EQ(gl.Pixel(40, 10), 0x00000000u) << PixelText(gl.Pixel(40, 10));
}

TEST_F(GLProgramTest, BadSourceIsLoggedAndTheVariantRefused)
{
    struct Case {
        const char* what;
        const char* vertex;
        const char* fragment;
        const char* logged;
    } cases[] = {
        {"syntax error", kVertex, "void main() { gl_FragColor = vec4(1.0) }\n", ":shader:"},
        // GLSL 1.10 has no implicit int-to-float conversion.
        {"int to float", kVertex, "void main() { float a = 1; gl_FragColor = vec4(a); }\n", ":shader:"},
        {"precision qualifier", kVertex, "precision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\n",
         ":shader:"},
        // Both compile; the link fails without a vertex main.
        {"no vertex main", "attribute vec4 Position;\nvoid helper() {}\n", kFragment, ":program:"},
    };
    const int level = GetTraceLevel();
    SetTraceLevel(1);
    for (const Case& c : cases) {
        TestProgram p;
        // A good build comes first, so the bad one has a working program to displace.
        ASSERT_TRUE(p.BuildVariant(0, kVertex, kFragment, kAttributes, 3));
        testing::internal::CaptureStderr();
        // Rebuilding the slot with a bad text leaves it refused, not stale.
        EXPECT_FALSE(p.BuildVariant(0, c.vertex, c.fragment, kAttributes, 3)) << c.what;
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(p.GetProgram(0), kGLNoName) << c.what;
        EXPECT_FALSE(p.Use(0)) << c.what;
        EXPECT_EQ(p.GetUniform(0, "u_MVPMatrix"), -1) << c.what;
        EXPECT_EQ(p.GetAttrib(0, "Position"), -1) << c.what;
        EXPECT_NE(log.find("ERROR: "), std::string::npos) << c.what << ": " << log;
        EXPECT_NE(log.find(c.logged), std::string::npos) << c.what << ": " << log;
        // The bare shader prefix with its two newlines is 18 characters; a longer log carries text
        // from the compiler as well.
        EXPECT_GT(log.size(), std::string("ERROR: 1:shader:\n\n").size()) << c.what << ": no info log";
    }
    SetTraceLevel(level);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLProgramTest, ProgramsFreedWithoutAContextMakeNoGLCall)
{
    TestProgram* p = new TestProgram;
    ASSERT_TRUE(p->BuildVariant(0, kVertex, kFragment, kAttributes, 3));
    // The name is kept apart because the object that holds it is about to be deleted.
    const GLuint name = p->GetProgram(0);

    // At shutdown the set is deleted after the context; nothing may call GL.
    gl.Window().ReleaseCurrent();
    // The deletion clears the pointer it is given, here global; p keeps the old address and must
    // not be used afterwards.
    TestProgram* global = p;
    DeleteShaderProgram(global);
    EXPECT_EQ(global, nullptr);
    DeleteShaderProgram(global); // a second deletion finds nothing
    DeleteShaderPrograms();
    DeleteShaderPrograms();

    ASSERT_TRUE(gl.Window().MakeCurrent());
    EXPECT_TRUE(glIsProgram(name)); // left for the context to take

    // With the context current the base destructor deletes its programs.
    TestProgram* q = new TestProgram;
    ASSERT_TRUE(q->BuildVariant(8, kVertex, kFragment, kAttributes, 3));
    const GLuint qName = q->GetProgram(8);
    DeleteShaderProgram(q);
    EXPECT_FALSE(glIsProgram(qName));
    // The object went away without its context, so this program is deleted by hand.
    glDeleteProgram(name);
}

TEST_F(GLProgramTest, BlendKindsSetTheirFunctionsAndOthersKeepThePrevious)
{
    // The order of the rows matters: kinds 7 and -1 expect the functions left by the row before
    // them.
    struct Case {
        int kind;
        GLint src, dst;
    } cases[] = {
        {0, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA},
        {7, GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA}, // unchanged from kind 0
        {1, GL_SRC_ALPHA, GL_ONE},
        {2, GL_ZERO, GL_ONE_MINUS_SRC_COLOR},
        {-1, GL_ZERO, GL_ONE_MINUS_SRC_COLOR}, // unchanged from kind 2
    };
    for (const Case& c : cases) {
        // Blending is turned off before each call, so finding it on shows that the call enabled
        // it, even for a kind that leaves the functions alone.
        glDisable(GL_BLEND);
        SetBlendKind(c.kind);
        GLint src = 0, dst = 0;
        glGetIntegerv(GL_BLEND_SRC_RGB, &src);
        glGetIntegerv(GL_BLEND_DST_RGB, &dst);
        EXPECT_TRUE(glIsEnabled(GL_BLEND)) << c.kind;
        EXPECT_EQ(src, c.src) << c.kind;
        EXPECT_EQ(dst, c.dst) << c.kind;
    }
}

TEST(ShaderColourTest, ChannelsComeFromTheLowByteUp)
{
    float rgba[4];
    // Low byte first: 0x40 is 64 / 255 = 0.251, 0x80 is 128 / 255 = 0.502, 0xFF is 1 and the top
    // 0x80 is 0.502 again.
    ColorToFloats4(static_cast<int>(0x80FF8040u), rgba);
    EXPECT_NEAR(rgba[0], 0.251f, 0.001f);
    EXPECT_NEAR(rgba[1], 0.502f, 0.001f);
    EXPECT_EQ(rgba[2], 1.0f);
    EXPECT_NEAR(rgba[3], 0.502f, 0.001f);
}

} // namespace
