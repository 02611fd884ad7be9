/*
 * Wraps the GL calls that shader programs share and keeps one slot for a postponed draw. A caller
 * that batches leaves its flush function in the slot, and EnableBlend or AllowHeldDraws runs it
 * before changing state. The slot, the permission flag and the draw counter are plain globals
 * without a lock.
 */
#include "tq_graphics/thin_client/opengl/shader_draw.h"

namespace shaderdraw {

namespace {
uint64_t g_drawCount = 0;
void (*g_heldFlush)() = nullptr;
bool g_heldAllowed = true;
} // namespace

void AllowHeldDraws(bool allowed)
{
    FlushHeldDraws();
    g_heldAllowed = allowed;
}

bool HeldDrawsAllowed()
{
    return g_heldAllowed;
}

void HoldDraws(void (*flush)())
{
    // The slot holds one function: a second call replaces the first without running it. The
    // permission flag is not tested here, so callers ask HeldDrawsAllowed themselves.
    g_heldFlush = flush;
}

void FlushHeldDraws()
{
    if (g_heldFlush == nullptr)
        return;
    // Cleared first: the flush uses a program and sets the blend itself.
    void (*flush)() = g_heldFlush;
    g_heldFlush = nullptr;
    flush();
}

void CountHeldDraw()
{
    ++g_drawCount;
}

void DrawArrays(GLenum mode, GLint first, GLsizei count)
{
    ++g_drawCount;
    glDrawArrays(mode, first, count);
}

uint64_t DrawCount()
{
    return g_drawCount;
}

void PointAttrib(GLint location, int size, GLenum type, bool normalized, int stride, size_t offset)
{
    PointAttribMemory(location, size, type, normalized, stride, reinterpret_cast<const void*>(offset));
}

void PointAttribMemory(GLint location, int size, GLenum type, bool normalized, int stride, const void* pointer)
{
    // GL reports -1 for an attribute the linked program does not use; such a one is skipped.
    if (location < 0)
        return;
    const GLuint index = static_cast<GLuint>(location);
    glVertexAttribPointer(index, size, type, normalized ? GL_TRUE : GL_FALSE, stride, pointer);
    glEnableVertexAttribArray(index);
}

void SetMatrix(GLint location, const float* matrix)
{
    if (location >= 0 && matrix != nullptr)
        glUniformMatrix4fv(location, 1, GL_FALSE, matrix);
}

void BindTexture(int unit, GLuint texture)
{
    glActiveTexture(static_cast<GLenum>(GL_TEXTURE0 + unit));
    glBindTexture(GL_TEXTURE_2D, texture);
}

void EnableBlend(int src, int dst)
{
    // Held draws go out before the blend changes; flushed afterwards, they would replace the blend
    // set here with their own.
    FlushHeldDraws();
    glEnable(GL_BLEND);
    glBlendFunc(static_cast<GLenum>(src), static_cast<GLenum>(dst));
}

GLuint MakeStaticBuffer(const void* data, size_t bytes)
{
    if (!GfxIsContextCurrent() || glGenBuffers == nullptr)
        return kGLNoName;
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    if (buffer == 0)
        return kGLNoName;
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(bytes), data, GL_STATIC_DRAW);
    // Unbinding matters to PointAttribMemory: with a buffer still bound, GL would read its pointer
    // as an offset into that buffer.
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return buffer;
}

void DeleteStaticBuffer(GLuint* buffer)
{
    if (*buffer != kGLNoName && GfxIsContextCurrent())
        glDeleteBuffers(1, buffer);
    *buffer = kGLNoName;
}

} // namespace shaderdraw
