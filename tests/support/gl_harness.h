// Offscreen GL for tests: a hidden window of the platform layer (under
// Xvfb with Mesa's software renderer), its context current on the test's
// thread, and a framebuffer object to draw into and read back.
//
// Pixels read back are u32 values in the program's own layout: red in bits
// 0-7, green 8-15, blue 16-23, alpha 24-31, with (0, 0) at the top-left.
//
// GLTest is the fixture every GL test derives from; it fails the test when
// no GL 2.0 context can be made (the tests run under xvfb-run).
#pragma once

#include "platform/gfx/gl.h"
#include "platform/gfx/gl_window.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

class GLHarness {
public:
    GLHarness() = default;
    ~GLHarness();
    GLHarness(const GLHarness&) = delete;
    GLHarness& operator=(const GLHarness&) = delete;

    // Makes the window, the context and a width x height RGBA8 colour
    // target with a depth 24 / stencil 8 buffer, bound with a matching
    // viewport.
    bool Init(int width, int height);
    void Shutdown();

    GfxWindow& Window() { return m_window; }
    int Width() const { return m_width; }
    int Height() const { return m_height; }

    void Bind();
    void Clear(float r, float g, float b, float a);
    // The whole target, rows top-down.
    std::vector<uint32_t> ReadPixels();
    uint32_t Pixel(int x, int y);

    // A column-major matrix mapping pixel coordinates of the target
    // ((0, 0) top-left, y down) to clip space.
    void PixelProjection(float out[16]) const;

private:
    GfxWindow m_window;
    GLuint m_fbo = 0;
    GLuint m_color = 0;
    GLuint m_depthStencil = 0;
    int m_width = 0;
    int m_height = 0;
};

class GLTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gl.Init(64, 64)) << "no GL 2.0 context (run under xvfb-run)"; }
    void TearDown() override { gl.Shutdown(); }
    GLHarness gl;
};

// Formats a pixel as "rgba(r,g,b,a)" for failure messages.
std::string PixelText(uint32_t pixel);
