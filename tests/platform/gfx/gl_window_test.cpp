#include "platform/gfx/gl.h"
#include "platform/gfx/gl_window.h"
#include "support/gl_harness.h"

#include <gtest/gtest.h>

#include <future>
#include <string>

namespace {

// The harness makes its window through GfxWindow, hidden, 64 x 64.
using GfxWindowTest = GLTest;

TEST_F(GfxWindowTest, ContextIsOpenGL2WithThePixelFormatTheDrawingNeeds)
{
    EXPECT_TRUE(GLEW_VERSION_2_0);
    // Entry points above 1.1 are loaded once the context is current.
    EXPECT_NE(glCreateShader, nullptr);
    EXPECT_NE(glGenBuffers, nullptr);
    EXPECT_FALSE(std::string(gl.Window().GetGLVersion()).empty());

    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    GLint red = 0, alpha = 0, depth = 0, stencil = 0;
    glGetIntegerv(GL_RED_BITS, &red);
    glGetIntegerv(GL_ALPHA_BITS, &alpha);
    glGetIntegerv(GL_DEPTH_BITS, &depth);
    glGetIntegerv(GL_STENCIL_BITS, &stencil);
    GLboolean doubleBuffer = GL_FALSE;
    glGetBooleanv(GL_DOUBLEBUFFER, &doubleBuffer);
    EXPECT_EQ(red, 8);
    EXPECT_EQ(alpha, 8);
    EXPECT_GE(depth, 24);
    EXPECT_EQ(stencil, 8);
    EXPECT_EQ(doubleBuffer, GL_TRUE);

    int w = 0, h = 0;
    gl.Window().GetSize(&w, &h);
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 64);
    EXPECT_NE(gl.Window().GetWindowId(), 0u);
}

TEST_F(GfxWindowTest, MakeCurrentAndReleaseArePerThread)
{
    EXPECT_TRUE(GfxIsContextCurrent());
    // Another thread never sees the main thread's context.
    EXPECT_FALSE(std::async(std::launch::async, [] { return GfxIsContextCurrent(); }).get());

    gl.Window().ReleaseCurrent();
    EXPECT_FALSE(GfxIsContextCurrent());
    ASSERT_TRUE(gl.Window().MakeCurrent());
    EXPECT_TRUE(GfxIsContextCurrent());
    gl.Window().Swap();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GfxWindowTest, DestroyReleasesTheContextAndMayRunTwice)
{
    GfxWindow& window = gl.Window();
    window.Destroy();
    EXPECT_FALSE(window.IsOpen());
    EXPECT_FALSE(GfxIsContextCurrent());
    EXPECT_FALSE(window.MakeCurrent());
    window.Destroy();
    int w = -1, h = -1;
    window.GetSize(&w, &h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);

    // A window can be made again after the video subsystem was shut.
    GfxWindowOptions options;
    options.hidden = true;
    options.width = 32;
    options.height = 16;
    ASSERT_TRUE(window.Create(options));
    EXPECT_TRUE(GfxIsContextCurrent());
}

} // namespace
