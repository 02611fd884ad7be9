// The font servers' textures: what RenderText uploads (read back from GL),
// the result's sizes and flags, and what becomes of the caller's previous
// texture (refilled or handed to the release queues).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/ft_reference.h"
#include "support/gl_harness.h"
#include "tq_graphics/ft_fontserver.h"
#include "tq_graphics/gl_es.h"
#include "tq_graphics/gl_release.h"
#include "tq_graphics/tqfontserver.h"
#include "tq_graphics/win32/windows_fontserver.h"

namespace {

// The texels of an alpha texture, rows tight.
std::vector<uint8_t> ReadAlpha(GLuint texture, int width, int height)
{
    std::vector<uint8_t> texels(size_t(width) * size_t(height));
    glBindTexture(GL_TEXTURE_2D, texture);
    // Rows are packed without padding to fit the vector. At an alignment of 4, a 41-wide row would
    // take 44 bytes and overrun it.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL writes the whole of level 0, so width and height must be the texture's own sizes, not the
    // smaller ones of the text.
    glGetTexImage(GL_TEXTURE_2D, 0, GL_ALPHA, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    return texels;
}

std::vector<uint8_t> Bytes(const CTextBitmap& b)
{
    return std::vector<uint8_t>(b.pixels.get(), b.pixels.get() + size_t(b.width) * size_t(b.height));
}

GLuint NewTexture(int width, int height)
{
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    // Null data reserves storage with undefined texels, enough for a texture that is only handed
    // over as the previous one. It stays bound on return.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_ALPHA, width, height, 0, GL_ALPHA, GL_UNSIGNED_BYTE, nullptr);
    return name;
}

// The caller's side of handing a result back: its name now belongs to the
// next request.
void GiveUp(CGLDIB* text)
{
    // The flag must be set before Release, so that the texture is not given up with the object.
    // Callers copy the name, sizes and flags first, since text may not be used afterwards.
    text->m_flags |= CGLDIB::kFlagNotOwned;
    text->Release();
}

class FontTextureTest : public GLTest {
protected:
    // Counts what is waiting at this moment, so tests flush before a step whose count they check.
    int Queued() { return GetGLReleaseQueues().GetQueuedTextureCount(); }
    const std::string file = kestrel_test::ArialFile();
};

TEST_F(FontTextureTest, StartUpServerUploadsItsCoverageAndReleasesThePreviousTexture)
{
    CWindowsFontServer server;
    CTextParams r;
    r.size = 20;
    r.width = 1000;
    CTextBitmap expected;
    // Rendered with the same parameters before a previous texture is set, to give the pixels the
    // upload must match.
    ASSERT_TRUE(server.RenderCoverage(CTQString(u"Hello"), &r, &expected));

    // Empties the queues so that the count of 1 below can only come from the previous texture.
    GetGLReleaseQueues().FlushDeletes();
    r.prevTexture = int32_t(NewTexture(8, 8));
    CGLDIB* text = server.RenderText(CTQString(u"Hello"), &r);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->m_width, 41);
    EXPECT_EQ(text->m_height, 20);
    EXPECT_EQ(text->m_textureWidth, 44);
    EXPECT_EQ(text->m_textureHeight, 20);
    EXPECT_EQ(text->m_textOffset, 10);
    EXPECT_EQ(text->m_flags & 1, 1);
    // The comparison covers the full 44 x 20 texture, 880 bytes, including the columns beyond the
    // 41 of the text.
    EXPECT_EQ(ReadAlpha(text->m_texture, 44, 20), Bytes(expected));
    EXPECT_EQ(Queued(), 1) << "the previous texture goes to the release queues";
    // With the name cleared, reusing r cannot give up the same texture twice.
    EXPECT_EQ(r.prevTexture, -1);
    text->Release();
    GetGLReleaseQueues().FlushDeletes();
    // Nothing to draw: nothing made, the previous texture still given up.
    r.prevTexture = int32_t(NewTexture(8, 8));
    EXPECT_EQ(server.RenderText(CTQString(u""), &r), nullptr);
    EXPECT_EQ(Queued(), 1);
    GetGLReleaseQueues().FlushDeletes();
}

TEST_F(FontTextureTest, FreeTypeServerRefillsACoverageTextureLargeEnough)
{
    CFT_FontServer server;
    ASSERT_TRUE(server.LoadFont(file.c_str()));
    CTextParams r;
    r.size = 20;
    r.width = 1000;
    CGLDIB* first = server.RenderText(CTQString(u"Hello there"), &r);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->m_flags & 1, 1);
    EXPECT_EQ(first->m_textureWidth % 4, 0);
    EXPECT_EQ(first->m_textureHeight, 22);
    // The division drops the remainder: an ascender of 18 gives (18 + 20 + 2) / 4 = 10, and 19
    // gives 10 as well.
    EXPECT_EQ(first->m_textOffset, (server.GetSizeMetrics(20)->ascender + 20 + 2) / 4);

    CTextParams again;
    again.size = 20;
    again.width = 1000;
    // The request describes the old texture in full: name, both sizes and the flags, whose lowest
    // bit marks coverage.
    again.prevTexture = int32_t(first->m_texture);
    again.prevTextureWidth = uint32_t(first->m_textureWidth);
    again.prevTextureHeight = uint32_t(first->m_textureHeight);
    again.prevFlags = uint32_t(first->m_flags);
    const GLuint name = first->m_texture;
    const int texWidth = first->m_textureWidth;
    GiveUp(first);
    // Had GiveUp queued the texture, this flush would delete it before the refill. It also starts
    // the count at 0 for the check below.
    GetGLReleaseQueues().FlushDeletes();
    CGLDIB* second = server.RenderText(CTQString(u"Hi"), &again);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->m_texture, name) << "refilled, not made anew";
    // The result reports the width of the reused texture, not one fitted to the shorter text.
    EXPECT_EQ(second->m_textureWidth, texWidth);
    EXPECT_EQ(Queued(), 0);
    CTextBitmap hi;
    CTextParams plain;
    plain.size = 20;
    plain.width = 1000;
    std::u16string units = u"Hi";
    ASSERT_EQ(server.RenderBitmap(units.data(), 2, &plain, &hi), 1);
    std::vector<uint8_t> texels = ReadAlpha(name, texWidth, 22);
    // Only the rectangle of the new text is compared. Rows are texWidth apart, not hi.width: at a
    // texWidth of 100, pixel (3, 2) is texel 203.
    for (int y = 0; y < hi.height; ++y)
        for (int x = 0; x < hi.width; ++x)
            ASSERT_EQ(texels[size_t(y) * size_t(texWidth) + size_t(x)], hi.At(x, y)) << x << ", " << y;

    // Outlined text is RGBA: the coverage texture is not refilled.
    CTextParams outlined;
    outlined.size = 20;
    outlined.width = 1000;
    outlined.outlineWidth = 8;
    outlined.outlineAlpha = 255;
    outlined.prevTexture = int32_t(second->m_texture);
    outlined.prevTextureWidth = uint32_t(second->m_textureWidth);
    outlined.prevTextureHeight = uint32_t(second->m_textureHeight);
    outlined.prevFlags = uint32_t(second->m_flags);
    // The texture passes on once more, now to a request that cannot use it, so the server has to
    // queue it.
    GiveUp(second);
    CGLDIB* rgba = server.RenderText(CTQString(u"Hi"), &outlined);
    ASSERT_NE(rgba, nullptr);
    EXPECT_NE(rgba->m_texture, name);
    EXPECT_EQ(rgba->m_flags & 1, 0);
    EXPECT_EQ(Queued(), 1);
    rgba->Release();
    GetGLReleaseQueues().FlushDeletes();

    // Memory output: the pixels, no texture.
    CTextParams memory;
    memory.size = 20;
    memory.width = 1000;
    memory.output = TEXT_OUTPUT_MEMORY;
    CGLDIB* mem = server.RenderText(CTQString(u"Hi"), &memory);
    ASSERT_NE(mem, nullptr);
    EXPECT_NE(mem->GetMemory(), nullptr);
    EXPECT_EQ(mem->m_texture, kGLNoName);
    // Comparing the masked value with both bits requires both to be set, where a plain non-zero
    // test would pass with one.
    EXPECT_EQ(mem->m_flags & (CGLDIB::kFlagNotOwned | 1), CGLDIB::kFlagNotOwned | 1);
    mem->Release();
}

TEST_F(FontTextureTest, BundleServerUploadsItsCoverage)
{
    const char* data = std::getenv("KESTREL_TEST_DATA");
    // Stops here when the variable is unset, as building a std::string from a null pointer is
    // undefined.
    ASSERT_NE(data, nullptr);
    std::FILE* f = std::fopen((std::string(data) + "/fonts/bundle.font").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    std::vector<uint8_t> bytes(1 << 16);
    // Shrinks the buffer to the bytes really read. A file over 65536 bytes would be cut at that
    // size.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), f));
    std::fclose(f);
    // Declared after bytes, so the server is destroyed while the bundle's data still exists.
    CTQFontServer server;
    ASSERT_TRUE(server.LoadFontBundleBytes(bytes.data(), bytes.size(), 0));
    CTextParams r;
    r.size = 16;
    r.width = 1000;
    CTextBitmap expected;
    ASSERT_TRUE(server.RenderCoverage(CTQString(u"ab"), &r, &expected));
    CGLDIB* text = server.RenderText(CTQString(u"ab"), &r);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->m_width, 15);
    EXPECT_EQ(text->m_height, 16);
    EXPECT_EQ(text->m_textureWidth, 20);
    EXPECT_EQ(text->m_textureHeight, 17);
    EXPECT_EQ(text->m_textOffset, 8);
    // The texture is larger than the 15 x 16 text both ways, so all 20 x 17 = 340 texels are
    // compared, with the margin.
    EXPECT_EQ(ReadAlpha(text->m_texture, 20, 17), Bytes(expected));
    text->Release();
}

} // namespace
