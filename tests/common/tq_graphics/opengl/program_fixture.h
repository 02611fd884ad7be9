// The program set in an offscreen GL context, with small makers for the
// textures and vertex buffers the draw tests feed it.
#pragma once

#include "support/gl_harness.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/opengl/shaders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

class ProgramSetTest : public GLTest {
protected:
    void SetUp() override
    {
        GLTest::SetUp();
        if (HasFatalFailure())
            return;
        CreateShaderPrograms();
        gl.PixelProjection(mvp);
        gl.Clear(0, 0, 0, 0);
        g_PanelAlpha = 0;
    }
    void TearDown() override
    {
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        if (!buffers.empty())
            glDeleteBuffers(static_cast<GLsizei>(buffers.size()), buffers.data());
        if (!textures.empty())
            glDeleteTextures(static_cast<GLsizei>(textures.size()), textures.data());
        DeleteShaderPrograms();
        g_PanelAlpha = 0;
        GLTest::TearDown();
    }

    // A width x height texture of 0x00BBGGRR-style pixels (alpha on top),
    // rows top-down, nearest filtering so every texel reads back exactly.
    GLuint Texture(int width, int height, const std::vector<uint32_t>& pixels)
    {
        return RawTexture(width, height, GL_RGBA, pixels.data());
    }
    GLuint Solid(uint32_t pixel) { return Texture(2, 2, {pixel, pixel, pixel, pixel}); }
    // One or two bytes per texel (GL_LUMINANCE, GL_LUMINANCE_ALPHA).
    GLuint RawTexture(int width, int height, GLenum format, const void* data)
    {
        GLuint t = 0;
        glGenTextures(1, &t);
        textures.push_back(t);
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, t);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        glTexImage2D(GL_TEXTURE_2D, 0, static_cast<GLint>(format), width, height, 0, format, GL_UNSIGNED_BYTE, data);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        return t;
    }
    GLuint Buffer(const void* data, size_t bytes)
    {
        GLuint b = 0;
        glGenBuffers(1, &b);
        buffers.push_back(b);
        glBindBuffer(GL_ARRAY_BUFFER, b);
        glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return b;
    }
    GLuint Buffer(const std::vector<float>& v) { return Buffer(v.data(), v.size() * sizeof(float)); }
    // A P3T2 strip covering (x, y)-(x + w, y + h) with texture (0, 0)-(1, 1).
    GLuint Quad(float x, float y, float w, float h)
    {
        return Buffer({x, y, 0, 0, 0, x, y + h, 0, 0, 1, x + w, y, 0, 1, 0, x + w, y + h, 0, 1, 1});
    }
    // A P3 strip over the same rectangle.
    GLuint Quad3(float x, float y, float w, float h)
    {
        return Buffer({x, y, 0, x, y + h, 0, x + w, y, 0, x + w, y + h, 0});
    }
    // The pixel projection moved by (x, y).
    const float* At(float x, float y)
    {
        MatrixTranslate(x, y, 0, mvp, moved);
        return moved;
    }
    void FillBackground(uint32_t pixel)
    {
        gl.Clear(static_cast<float>(pixel & 0xFF) / 255.0f, static_cast<float>((pixel >> 8) & 0xFF) / 255.0f,
                 static_cast<float>((pixel >> 16) & 0xFF) / 255.0f, static_cast<float>(pixel >> 24) / 255.0f);
    }

    float mvp[16] = {};
    float moved[16] = {};
    std::vector<GLuint> buffers;
    std::vector<GLuint> textures;
};

inline uint32_t Rgba(int r, int g, int b, int a)
{
    return static_cast<uint32_t>(r) | static_cast<uint32_t>(g) << 8 | static_cast<uint32_t>(b) << 16 |
           static_cast<uint32_t>(a) << 24;
}

// Every channel within `tolerance` of the expected one: the GPU rounds a
// shader's float result to 8 bits, and a blend rounds once more.
inline ::testing::AssertionResult PixelNear(uint32_t actual, uint32_t expected, int tolerance = 1)
{
    for (int c = 0; c < 4; ++c) {
        const int a = static_cast<int>((actual >> (8 * c)) & 0xFF);
        const int e = static_cast<int>((expected >> (8 * c)) & 0xFF);
        if (std::abs(a - e) > tolerance)
            return ::testing::AssertionFailure()
                   << PixelText(actual) << " expected " << PixelText(expected) << " within " << tolerance;
    }
    return ::testing::AssertionSuccess();
}

// A float colour channel 0..1 as the 8-bit value the framebuffer keeps.
inline int Byte(double v)
{
    if (v <= 0.0)
        return 0;
    if (v >= 1.0)
        return 255;
    return static_cast<int>(v * 255.0 + 0.5);
}
