#include "support/gl_call_counter.h"

#include "platform/gfx/gl.h"

#include <cassert>

namespace {

GLCallCounter* g_counter = nullptr;
PFNGLGENBUFFERSPROC g_genBuffers = nullptr;
PFNGLBINDBUFFERPROC g_bindBuffer = nullptr;
PFNGLBUFFERDATAPROC g_bufferData = nullptr;
PFNGLBUFFERSUBDATAPROC g_bufferSubData = nullptr;
PFNGLDELETEBUFFERSPROC g_deleteBuffers = nullptr;

void GLAPIENTRY CountGenBuffers(GLsizei n, GLuint* names)
{
    ++g_counter->genBuffers;
    g_genBuffers(n, names);
}

void GLAPIENTRY CountBindBuffer(GLenum target, GLuint name)
{
    ++g_counter->bindBuffer;
    g_bindBuffer(target, name);
}

void GLAPIENTRY CountBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage)
{
    ++g_counter->bufferData;
    g_bufferData(target, size, data, usage);
}

void GLAPIENTRY CountBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data)
{
    ++g_counter->bufferSubData;
    g_bufferSubData(target, offset, size, data);
}

void GLAPIENTRY CountDeleteBuffers(GLsizei n, const GLuint* names)
{
    ++g_counter->deleteBuffers;
    g_deleteBuffers(n, names);
}

} // namespace

// The GL names below are the loader's function-pointer variables.
GLCallCounter::GLCallCounter()
{
    assert(g_counter == nullptr);
    g_counter = this;
    g_genBuffers = glGenBuffers;
    g_bindBuffer = glBindBuffer;
    g_bufferData = glBufferData;
    g_bufferSubData = glBufferSubData;
    g_deleteBuffers = glDeleteBuffers;
    glGenBuffers = CountGenBuffers;
    glBindBuffer = CountBindBuffer;
    glBufferData = CountBufferData;
    glBufferSubData = CountBufferSubData;
    glDeleteBuffers = CountDeleteBuffers;
}

GLCallCounter::~GLCallCounter()
{
    glGenBuffers = g_genBuffers;
    glBindBuffer = g_bindBuffer;
    glBufferData = g_bufferData;
    glBufferSubData = g_bufferSubData;
    glDeleteBuffers = g_deleteBuffers;
    g_counter = nullptr;
}
