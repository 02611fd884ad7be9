/*
 * Builds an offscreen GL target for tests and reads its pixels back. Init opens the hidden window,
 * pins the driver, makes a framebuffer from two renderbuffers and ends in Bind; once the window
 * exists, its failure paths go through Shutdown, which the destructor calls too. Drawing and
 * reading need a successful Init, since they use its context and framebuffer. GL counts rows from
 * the bottom and callers from the top, so the read functions and PixelProjection flip y.
 */
#include "support/gl_harness.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <link.h>
#include <string>

namespace {

// Mesa unloads its DRI driver when the display closes. The driver's first
// draw keeps a few small blocks that its globals point to; once it is
// unloaded the leak checker sees them as leaks it cannot even name. Keeping
// the driver mapped until exit keeps them reachable.
int PinDriver(struct dl_phdr_info* info, size_t, void*)
{
    // RTLD_NOLOAD takes only a library that is already mapped, and RTLD_NODELETE then keeps it
    // mapped, so the handle need not be kept.
    if (info->dlpi_name != nullptr && std::strstr(info->dlpi_name, "_dri.so") != nullptr)
        dlopen(info->dlpi_name, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    // Zero carries the walk on to the next loaded object.
    return 0;
}

} // namespace

GLHarness::~GLHarness()
{
    Shutdown();
}

bool GLHarness::Init(int width, int height)
{
    GfxWindowOptions options;
    options.title = "kestrel test";
    options.width = width;
    options.height = height;
    options.hidden = true;
    options.resizable = false;
    if (!m_window.Create(options))
        return false;
    // Must follow Create: the walk sees only libraries loaded by now.
    dl_iterate_phdr(PinDriver, nullptr);
    if (!GLEW_EXT_framebuffer_object && !GLEW_ARB_framebuffer_object) {
        Shutdown();
        return false;
    }
    // Set before Bind, which sizes the viewport from them.
    m_width = width;
    m_height = height;

    glGenFramebuffersEXT(1, &m_fbo);
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_fbo);

    glGenRenderbuffersEXT(1, &m_color);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, m_color);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_RGBA8, width, height);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_COLOR_ATTACHMENT0_EXT, GL_RENDERBUFFER_EXT, m_color);

    glGenRenderbuffersEXT(1, &m_depthStencil);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, m_depthStencil);
    glRenderbufferStorageEXT(GL_RENDERBUFFER_EXT, GL_DEPTH24_STENCIL8_EXT, width, height);
    // One packed renderbuffer serves both the depth and the stencil attachment.
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_DEPTH_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, m_depthStencil);
    glFramebufferRenderbufferEXT(GL_FRAMEBUFFER_EXT, GL_STENCIL_ATTACHMENT_EXT, GL_RENDERBUFFER_EXT, m_depthStencil);
    glBindRenderbufferEXT(GL_RENDERBUFFER_EXT, 0);

    GLenum status = glCheckFramebufferStatusEXT(GL_FRAMEBUFFER_EXT);
    if (status != GL_FRAMEBUFFER_COMPLETE_EXT) {
        std::fprintf(stderr, "gl_harness: framebuffer incomplete 0x%04x\n", status);
        Shutdown();
        return false;
    }
    Bind();
    return true;
}

void GLHarness::Shutdown()
{
    // GL names can be deleted only while a context is current; otherwise they are just forgotten
    // below.
    if (m_window.IsOpen() && GfxIsContextCurrent()) {
        glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, 0);
        if (m_fbo != 0)
            glDeleteFramebuffersEXT(1, &m_fbo);
        if (m_color != 0)
            glDeleteRenderbuffersEXT(1, &m_color);
        if (m_depthStencil != 0)
            glDeleteRenderbuffersEXT(1, &m_depthStencil);
    }
    // Zeroed so that a repeated Shutdown has no names left to delete.
    m_fbo = m_color = m_depthStencil = 0;
    m_width = m_height = 0;
    m_window.Destroy();
}

void GLHarness::Bind()
{
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_fbo);
    glViewport(0, 0, m_width, m_height);
}

void GLHarness::Clear(float r, float g, float b, float a)
{
    // The test may have left another framebuffer bound.
    Bind();
    glClearColor(r, g, b, a);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}

std::vector<uint32_t> GLHarness::ReadPixels()
{
    std::vector<uint32_t> bottomUp(static_cast<size_t>(m_width) * static_cast<size_t>(m_height));
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    // RGBA bytes in memory order land as red in the low byte of each u32
    // on this little-endian target, the same layout as the program's DIBs.
    glReadPixels(0, 0, m_width, m_height, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
    std::vector<uint32_t> topDown(bottomUp.size());
    // With height 64, row 0 of the result is row 63 as read.
    for (int y = 0; y < m_height; ++y)
        for (int x = 0; x < m_width; ++x)
            topDown[static_cast<size_t>(y) * m_width + x] =
                bottomUp[static_cast<size_t>(m_height - 1 - y) * m_width + x];
    return topDown;
}

uint32_t GLHarness::Pixel(int x, int y)
{
    // A read that ends in a GL error writes nothing, leaving 0.
    uint32_t value = 0;
    glBindFramebufferEXT(GL_FRAMEBUFFER_EXT, m_fbo);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(x, m_height - 1 - y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &value);
    return value;
}

void GLHarness::PixelProjection(float out[16]) const
{
    for (int i = 0; i < 16; ++i)
        out[i] = 0.0f;
    // With width and height 64, x = 64 gives 64 * 2/64 - 1 = 1, and y = 64 gives -2 + 1 = -1, the
    // bottom edge.
    out[0] = 2.0f / static_cast<float>(m_width);
    out[5] = -2.0f / static_cast<float>(m_height);
    out[10] = 1.0f;
    out[12] = -1.0f;
    out[13] = 1.0f;
    out[15] = 1.0f;
}

std::string PixelText(uint32_t pixel)
{
    char text[48];
    // Red is the low byte: 0xFF0000FF gives "rgba(255,0,0,255)".
    std::snprintf(text, sizeof text, "rgba(%u,%u,%u,%u)", pixel & 0xFF, (pixel >> 8) & 0xFF, (pixel >> 16) & 0xFF,
                  pixel >> 24);
    return text;
}
