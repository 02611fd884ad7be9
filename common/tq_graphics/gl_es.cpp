/*
 * Turns a software image into a GL texture, or wraps a texture name or pixel memory made
 * elsewhere, and gives the name back when the last reference goes. The uploading constructor
 * records the sizes and extents first, then checks the driver's limit, generates the name, sets
 * its parameters and sends the pixels. Each early return leaves m_texture at 0, which the
 * destructor treats as nothing to delete. The destructor deletes directly or through the release
 * queues, depending on whether the thread has the context.
 */
#include "tq_graphics/gl_es.h"

#include "tq_core/util/tqreport.h"
#include "tq_core/util/tqtrace.h"
#include "tq_graphics/dibdc.h"
#include "tq_graphics/gl_release.h"

#include <cstdint>
#include <new>

namespace {

// An exact fit returns 1.0 without dividing, and an empty size also gives 1.0. For 48 used of 64
// the result is 0.75.
float Extent(int used, int size)
{
    if (size <= 0)
        return 1.0f;
    return used == size ? 1.0f : static_cast<float>(used) / static_cast<float>(size);
}

// Reads the low three bytes of every pixel (red, green, blue) into a tight
// array. Null when it cannot be allocated.
std::unique_ptr<uint8_t[]> PackRGB(const uint32_t* pixels, int width, int height)
{
    // Multiplied in 64 bits, because width x height x 3 may not fit an int.
    const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[count * 3]);
    if (!rgb)
        return rgb;
    const uint8_t* src = reinterpret_cast<const uint8_t*>(pixels);
    uint8_t* dst = rgb.get();
    for (uint64_t i = 0; i < count; ++i, src += 4, dst += 3) {
        dst[0] = src[0];
        dst[1] = src[1];
        dst[2] = src[2];
    }
    return rgb;
}

} // namespace

int GLMaxTextureSize()
{
    // Stays 0 when the GL call writes nothing, so callers must read 0 as "unknown" and not as a
    // limit.
    GLint size = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    return size;
}

CGLDIB::CGLDIB(CTQDibDC* dib, int flags) : m_flags(flags)
{
    if (dib == nullptr) {
        DebugTraceError("ERROR: CGLDIB from a null image\n");
        return;
    }
    m_width = dib->GetWidth();
    m_height = dib->GetDY();
    m_textureWidth = dib->GetDX();
    m_textureHeight = dib->GetDY();
    m_uExtent = Extent(m_width, m_textureWidth);
    m_vExtent = 1.0f;
    if (dib->GetAlphaDIB() != nullptr)
        m_flags |= kFlagAlpha;

    // 0 without a context; glGenTextures then fails below and is reported.
    const int maxSize = GLMaxTextureSize();
    if (maxSize > 0 && (m_textureWidth > maxSize || m_textureHeight > maxSize)) {
        DebugTraceError("ERROR: image %dx%d exceeds the texture limit %d\n", m_textureWidth, m_textureHeight, maxSize);
        return;
    }

    GLuint texture = 0;
    glGenTextures(1, &texture);
    if (texture == 0) {
        ReportAssert("gl_es", 89, 1);
        return;
    }
    m_texture = texture;

    // Neither filter uses mipmaps. Just level 0 is uploaded, and GL's default minifying filter
    // would make such a texture incomplete.
    const GLint filter = (m_flags & kFlagNearest) != 0 ? GL_NEAREST : GL_LINEAR;
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    // Rows are tight: the image's stride is the texture width.
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    // Unpack settings belong to the context, not the texture, so values left by another upload
    // would shift this one.
    glPixelStorei(GL_UNPACK_SKIP_ROWS, 0);
    glPixelStorei(GL_UNPACK_SKIP_PIXELS, 0);

    // Null pixels still give a texture of the right size, but its content is undefined. The same
    // happens below when the RGB copy cannot be allocated.
    const uint32_t* pixels = dib->GetBits();
    if ((m_flags & kFlagRGB) == 0) {
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, m_textureWidth, m_textureHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels);
    } else {
        std::unique_ptr<uint8_t[]> rgb;
        if (pixels != nullptr) {
            rgb = PackRGB(pixels, m_textureWidth, m_textureHeight);
            if (!rgb)
                DebugTraceError("ERROR: no memory for a %dx%d RGB upload\n", m_textureWidth, m_textureHeight);
        }
        // Three-byte rows are not 4-byte aligned in general.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGB, m_textureWidth, m_textureHeight, 0, GL_RGB, GL_UNSIGNED_BYTE, rgb.get());
        // Back to GL's default, which four-byte uploads elsewhere may count on.
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
}

CGLDIB::CGLDIB(GLuint texture, int width, int height, int textureWidth, int textureHeight)
    : m_width(width), m_height(height), m_textureWidth(textureWidth), m_textureHeight(textureHeight), m_texture(texture)
{
    m_uExtent = textureWidth > 0 ? static_cast<float>(width) / static_cast<float>(textureWidth) : 1.0f;
    m_vExtent = textureHeight > 0 ? static_cast<float>(height) / static_cast<float>(textureHeight) : 1.0f;
}

CGLDIB::~CGLDIB()
{
    if ((m_flags & kFlagNotOwned) != 0 || m_texture == 0 || m_texture == kGLNoName)
        return;
    if (GfxIsContextCurrent())
        glDeleteTextures(1, &m_texture);
    else
        GetGLReleaseQueues().ReleaseTexture(m_texture);
}

void CGLDIB::Release()
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last holder. The
    // acquire-release order makes the other holders' writes visible before the delete.
    if (m_refCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        delete this;
}

CGLDIBMem::CGLDIBMem(int width, int height, int textureWidth, int textureHeight, std::unique_ptr<uint8_t[]> memory)
    : CGLDIB(kGLNoName, width, height, textureWidth, textureHeight), m_memory(std::move(memory))
{
    // Set here because the adopting base constructor leaves the flags at 0, which means owned.
    m_flags |= kFlagNotOwned;
}

CGLDIBMem::~CGLDIBMem() = default;
