/*
 * Checks the texture record CGLDIB against a live GL context: sizes and extents, filter and format
 * flags, texel bytes, shared ownership and the variant that holds memory in place of a texture. A
 * test wraps an image in a heap-allocated record, reads the state back through GL queries and
 * gives the record up with Release, not delete. One test also draws the texture through a small
 * shader program and a CVBO and compares the window with the source pixels. The tests lean on the
 * fixture's current context, so code that gives up the context or swaps the global release queues
 * puts them back before it ends.
 */
#include "tq_graphics/gl_es.h"

#include "support/gl_harness.h"
#include "tq_core/util/tqreport.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/gl_vbo.h"
#include "tq_graphics/opengl/shaders.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <vector>

namespace {

GLint TexParameter(GLuint texture, GLenum name)
{
    // GL leaves the variable alone when a query fails, so the zero start value gives a defined
    // result.
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexParameteriv(GL_TEXTURE_2D, name, &value);
    return value;
}

// Reads level 0 and leaves the texture bound. The flags test calls glGetTexImage right after this
// with no bind of its own, so it depends on that binding.
GLint TexLevelParameter(GLuint texture, GLenum name)
{
    GLint value = 0;
    glBindTexture(GL_TEXTURE_2D, texture);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, name, &value);
    return value;
}

// Fills every pixel of the buffer (padding included) with a colour made
// from its position, so that any misplaced texel shows.
void Paint(CTQDibDC& dib, uint32_t alpha)
{
    // Example: x = 2, y = 1 with alpha 0x80 gives 0x800A0707, from 1 * 7 + 3 = 10, 2 * 3 + 1 = 7
    // and 2 + 5 = 7. Nothing is masked, so each term must stay below 256 to keep to its byte; at
    // column 63 of row 19 the terms are 136, 190 and 158.
    for (int y = 0; y < dib.GetDY(); ++y)
        for (int x = 0; x < dib.GetDX(); ++x)
            dib.GetBits()[y * dib.GetStride() + x] = (alpha << 24) | (static_cast<uint32_t>(y * 7 + 3) << 16) |
                                                     (static_cast<uint32_t>(x * 3 + 1) << 8) |
                                                     static_cast<uint32_t>(x + 5 * y);
}

using GLDIBTest = GLTest;

// The texture is as wide as the image's padded row: 1 becomes 32, 33 becomes 64 and 100 becomes
// 128, which gives a u extent of 100 / 128 = 0.78125. Rows are not padded in height, so the v
// extent stays 1.
TEST_F(GLDIBTest, TextureWidthIsTheRowLengthAndExtentsCoverTheImage)
{
    struct Case {
        int width, height;
        int textureWidth;
        float u;
    } cases[] = {
        {100, 50, 128, 0.78125f},
        {64, 64, 64, 1.0f},
        {1, 1, 32, 0.03125f},
        {33, 7, 64, 33.0f / 64.0f},
    };
    for (const Case& c : cases) {
        CTQDibDC dib(c.width, c.height);
        CGLDIB* t = new CGLDIB(&dib, 0);
        EXPECT_EQ(t->m_width, c.width);
        EXPECT_EQ(t->m_height, c.height);
        EXPECT_EQ(t->m_textureWidth, c.textureWidth);
        EXPECT_EQ(t->m_textureHeight, c.height);
        // Equality without a tolerance works because the divisors are powers of two, so quotients
        // such as 33 / 64 are exact in a float.
        EXPECT_EQ(t->m_uExtent, c.u) << c.width; // exact, 1.0 included
        EXPECT_EQ(t->m_vExtent, 1.0f);
        EXPECT_EQ(t->m_refCount.load(), 1);
        EXPECT_EQ(t->m_textOffset, 0);
        EXPECT_EQ(t->GetMemory(), nullptr);
        ASSERT_TRUE(glIsTexture(t->m_texture));
        EXPECT_EQ(TexLevelParameter(t->m_texture, GL_TEXTURE_WIDTH), c.textureWidth);
        EXPECT_EQ(TexLevelParameter(t->m_texture, GL_TEXTURE_HEIGHT), c.height);
        EXPECT_EQ(TexParameter(t->m_texture, GL_TEXTURE_WRAP_S), GL_CLAMP_TO_EDGE);
        EXPECT_EQ(TexParameter(t->m_texture, GL_TEXTURE_WRAP_T), GL_CLAMP_TO_EDGE);
        t->Release();
    }
    // GL keeps an error flag until it is read, so one check after the loop covers all the cases.
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Pairs an image kind and the requested flags with the state that must result. A CAlphaDIB adds
// kFlagAlpha without being asked, kFlagRGB drops the alpha bits from 8 to 0, and kFlagNearest
// replaces linear filtering for both minifying and magnifying. The last case combines all three.
TEST_F(GLDIBTest, FlagsChooseFilterAndFormatAndAlphaImagesAreMarked)
{
    struct Case {
        bool alphaImage;
        int flags;
        int expectedFlags;
        GLint filter;
        GLint alphaBits;
    } cases[] = {
        {false, 0, 0, GL_LINEAR, 8},
        {false, CGLDIB::kFlagNearest, CGLDIB::kFlagNearest, GL_NEAREST, 8},
        {true, 0, CGLDIB::kFlagAlpha, GL_LINEAR, 8},
        {false, CGLDIB::kFlagRGB, CGLDIB::kFlagRGB, GL_LINEAR, 0},
        {true, CGLDIB::kFlagRGB | CGLDIB::kFlagNearest, CGLDIB::kFlagRGB | CGLDIB::kFlagNearest | CGLDIB::kFlagAlpha,
         GL_NEAREST, 0},
    };
    for (const Case& c : cases) {
        std::unique_ptr<CTQDibDC> dib(c.alphaImage ? new CAlphaDIB(40, 3) : new CTQDibDC(40, 3));
        Paint(*dib, 0x80);
        CGLDIB* t = new CGLDIB(dib.get(), c.flags);
        EXPECT_EQ(t->m_flags, c.expectedFlags) << c.flags;
        EXPECT_EQ(TexParameter(t->m_texture, GL_TEXTURE_MIN_FILTER), c.filter) << c.flags;
        EXPECT_EQ(TexParameter(t->m_texture, GL_TEXTURE_MAG_FILTER), c.filter) << c.flags;
        EXPECT_EQ(TexLevelParameter(t->m_texture, GL_TEXTURE_ALPHA_SIZE), c.alphaBits) << c.flags;

        // The texels are the image's bytes: RGBA as stored, or the low three
        // bytes of each pixel without alpha.
        const size_t count = static_cast<size_t>(dib->GetDX()) * dib->GetDY();
        if (c.alphaBits != 0) {
            std::vector<uint32_t> texels(count);
            // GL writes red, green, blue, alpha in byte order. On a little-endian machine red is
            // therefore the low byte of the word and Paint's alpha the high one, which is what
            // allows whole words to be compared.
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(texels[i], dib->GetBits()[i]) << "texel " << i;
        } else {
            std::vector<uint8_t> texels(count * 3);
            // With the default pack alignment of 4, GL may pad rows of three-byte texels and write
            // beyond count * 3 bytes. The default is put back afterwards for later reads.
            glPixelStorei(GL_PACK_ALIGNMENT, 1);
            glGetTexImage(GL_TEXTURE_2D, 0, GL_RGB, GL_UNSIGNED_BYTE, texels.data());
            glPixelStorei(GL_PACK_ALIGNMENT, 4);
            for (size_t i = 0; i < count; ++i)
                ASSERT_EQ(texels[i * 3] | texels[i * 3 + 1] << 8 | texels[i * 3 + 2] << 16,
                          dib->GetBits()[i] & 0xFFFFFF)
                    << "texel " << i;
        }
        t->Release();
    }
}

// A plain textured program: position at 0, texture coordinate at 1.
class QuadProgram : public CGLProgram {
public:
    // The attribute table ties Position to index 0 and TexCoordIn to index 1. Draw uses the same
    // two numbers for its vertex pointers, so they must change together.
    QuadProgram()
    {
        static const CGLAttribute attributes[] = {{0, "Position"}, {1, "TexCoordIn"}};
        BuildVariant(0,
                     "attribute vec4 Position;\n"
                     "attribute vec2 TexCoordIn;\n"
                     "uniform mat4 u_MVPMatrix;\n"
                     "varying vec2 TexCoordOut;\n"
                     "void main() { gl_Position = u_MVPMatrix * Position; TexCoordOut = TexCoordIn; }\n",
                     "uniform sampler2D texture;\n"
                     "varying vec2 TexCoordOut;\n"
                     "void main() { gl_FragColor = texture2D(texture, TexCoordOut); }\n",
                     attributes, 2);
        m_matrix = GetUniform(0, "u_MVPMatrix");
        m_sampler = GetUniform(0, "texture");
    }
    // Expects vertices of 20 bytes: x, y, z at offset 0 and u, v at offset 12. The ASSERT returns
    // from this method alone, so the caller carries on after a failed Use.
    void Draw(const float* mvp, GLuint texture, const CVBO& vbo) const
    {
        ASSERT_TRUE(Use(0));
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, texture);
        // A sampler uniform takes the texture unit's number, here 0 for GL_TEXTURE0, not the
        // texture's name.
        glUniform1i(m_sampler, 0);
        glUniformMatrix4fv(m_matrix, 1, GL_FALSE, mvp);
        glBindBuffer(GL_ARRAY_BUFFER, vbo.m_buffer);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 20, nullptr);
        glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 20, reinterpret_cast<const void*>(12));
        glEnableVertexAttribArray(0);
        glEnableVertexAttribArray(1);
        // Blending would mix the texel with the cleared background and spoil the exact comparison.
        glDisable(GL_BLEND);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, vbo.m_vertexCount);
        glDisableVertexAttribArray(0);
        glDisableVertexAttribArray(1);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }

private:
    GLint m_matrix = -1, m_sampler = -1;
};

// One image pixel covers one window pixel and filtering is nearest, so colours can be compared for
// equality. Orientation 3 turns the image by half a circle: window pixel (8, 4) then shows image
// pixel (39, 19).
TEST_F(GLDIBTest, TexturedQuadDrawsTheImagePixelExact)
{
    // 40 x 20 of a 64 x 20 texture: the padding columns must not show.
    CTQDibDC dib(40, 20);
    Paint(dib, 0xFF);
    CGLDIB* t = new CGLDIB(&dib, CGLDIB::kFlagNearest);
    QuadProgram program;
    float mvp[16];
    gl.PixelProjection(mvp);

    struct Case {
        int orientation;
        bool turned;
    } cases[] = {{0, false}, {3, true}};
    for (const Case& c : cases) {
        // Clearing to zero lets the loop below expect 0 outside the rectangle, which catches a
        // quad that is too large or misplaced.
        gl.Clear(0, 0, 0, 0);
        CVBO vbo;
        vbo.SetTexturedRect(8, 4, 40, 20, t, c.orientation, nullptr);
        program.Draw(mvp, t->m_texture, vbo);
        const std::vector<uint32_t> pixels = gl.ReadPixels();
        int wrong = 0;
        for (int y = 0; y < gl.Height(); ++y) {
            for (int x = 0; x < gl.Width(); ++x) {
                const bool inside = x >= 8 && x < 48 && y >= 4 && y < 24;
                uint32_t expected = 0;
                if (inside) {
                    const int ix = c.turned ? 39 - (x - 8) : x - 8;
                    const int iy = c.turned ? 19 - (y - 4) : y - 4;
                    expected = dib.GetBits()[iy * dib.GetStride() + ix];
                }
                const uint32_t got = pixels[static_cast<size_t>(y) * gl.Width() + x];
                // The counter rises on mismatches alone, as && skips it for equal colours; the
                // first five are printed and the total is checked after the loop.
                if (got != expected && ++wrong <= 5)
                    ADD_FAILURE() << "orientation " << c.orientation << " pixel " << x << "," << y << ": "
                                  << PixelText(got) << " expected " << PixelText(expected);
            }
        }
        EXPECT_EQ(wrong, 0) << "orientation " << c.orientation;
    }
    t->Release();
}

// The count goes from 2 to 1 at the first Release and the texture lives on; the second Release
// ends the record, so the name is copied out beforehand.
TEST_F(GLDIBTest, SharedTextureIsDeletedAtTheLastRelease)
{
    CTQDibDC dib(8, 8);
    CGLDIB* t = new CGLDIB(&dib, 0);
    const GLuint name = t->m_texture;
    ++t->m_refCount; // a second holder
    t->Release();
    EXPECT_TRUE(glIsTexture(name));
    t->Release();
    EXPECT_FALSE(glIsTexture(name));

    // An adopted name is owned from then on.
    GLuint adopted = 0;
    glGenTextures(1, &adopted);
    // A generated name becomes a texture when it is first bound. Without this, glIsTexture would
    // be false even before the Release and the final check would prove nothing.
    glBindTexture(GL_TEXTURE_2D, adopted);
    CGLDIB* a = new CGLDIB(adopted, 30, 10, 32, 16);
    EXPECT_EQ(a->m_uExtent, 30.0f / 32.0f);
    EXPECT_EQ(a->m_vExtent, 10.0f / 16.0f);
    EXPECT_EQ(a->m_flags, 0);
    a->Release();
    EXPECT_FALSE(glIsTexture(adopted));
}

TEST_F(GLDIBTest, LastReleaseOffTheMainThreadQueuesTheTexture)
{
    CGLReleaseQueues queues;
    // The queues are a local object, so the earlier pointer has to go back before the test
    // returns; otherwise the global would refer to a destroyed object.
    CGLReleaseQueues* before = SetGLReleaseQueues(&queues);
    CTQDibDC dib(8, 8);
    CGLDIB* t = new CGLDIB(&dib, 0);
    const GLuint name = t->m_texture;
    // Waiting on get() makes sure the worker's Release is over before the count is read.
    std::async(std::launch::async, [t] { t->Release(); }).get();
    EXPECT_TRUE(glIsTexture(name));
    EXPECT_EQ(queues.GetQueuedTextureCount(), 1);
    queues.FlushDeletes();
    EXPECT_FALSE(glIsTexture(name));
    SetGLReleaseQueues(before);
}

TEST_F(GLDIBTest, MemoryRecordHasNoTexture)
{
    std::unique_ptr<uint8_t[]> memory(new uint8_t[32 * 4 * 4]);
    // Taken before the move, which leaves the unique_ptr null.
    uint8_t* raw = memory.get();
    CGLDIB* m = new CGLDIBMem(20, 4, 32, 4, std::move(memory));
    // A memory record is marked with kGLNoName, whereas a failed texture generation leaves 0, as
    // the next test shows.
    EXPECT_EQ(m->m_texture, kGLNoName);
    EXPECT_EQ(m->m_flags, CGLDIB::kFlagNotOwned);
    EXPECT_EQ(m->GetMemory(), raw);
    EXPECT_EQ(m->m_uExtent, 20.0f / 32.0f);
    m->Release(); // frees the memory, deletes no texture
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(GLDIBTest, ImageWithoutPixelsOrContextStaysARecord)
{
    // An image that got no pixels (over the image cap) uploads an empty
    // texture in either format, without reading the missing pixels.
    for (int flags : {0, static_cast<int>(CGLDIB::kFlagRGB)}) {
        // One pixel over kMaxDibSide is enough to make the image invalid while it still reports
        // its size.
        CTQDibDC empty(kMaxDibSide + 1, 3);
        ASSERT_FALSE(empty.IsValid());
        CGLDIB* e = new CGLDIB(&empty, flags);
        EXPECT_TRUE(glIsTexture(e->m_texture)) << flags;
        e->Release();
    }
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));

    // Without a context the name cannot be made: reported, still a record.
    const unsigned long reports = GetReportCount();
    gl.Window().ReleaseCurrent();
    CTQDibDC dib(10, 10);
    CGLDIB* none = new CGLDIB(&dib, 0);
    EXPECT_EQ(GetReportCount(), reports + 1);
    EXPECT_EQ(none->m_texture, 0u);
    EXPECT_EQ(none->m_width, 10);
    none->Release();
    ASSERT_TRUE(gl.Window().MakeCurrent());
    // Reads until no flag is left, so that an error recorded here does not turn up in a later
    // check.
    while (glGetError() != GL_NO_ERROR) {
    }
}

} // namespace
