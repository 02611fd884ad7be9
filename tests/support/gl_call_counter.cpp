/*
 * Swaps the loader's GL function pointers for wrappers that add one to a counter and then forward
 * to the saved pointer. The constructor saves and replaces, the destructor puts the saved pointers
 * back, and in between a call through a replaced pointer runs wrapper, counter, then GL. GL's
 * signatures carry no user pointer, so the wrappers find the live instance and the real entry
 * points through the globals here. Those globals have no lock, and a new instance may be made only
 * after the last one is gone.
 */
#include "support/gl_call_counter.h"

#include "platform/gfx/gl.h"

#include <cassert>

namespace {

// The live instance, or null when there is none. The wrappers dereference it unchecked, which
// holds because they go in only after it is set and come out before it is cleared.
GLCallCounter* g_counter = nullptr;
// The entry points as they stood when the instance was made. The destructor leaves these values in
// place, and the next constructor overwrites them.
PFNGLGENBUFFERSPROC g_genBuffers = nullptr;
PFNGLBINDBUFFERPROC g_bindBuffer = nullptr;
PFNGLBUFFERDATAPROC g_bufferData = nullptr;
PFNGLBUFFERSUBDATAPROC g_bufferSubData = nullptr;
PFNGLDELETEBUFFERSPROC g_deleteBuffers = nullptr;
PFNGLUSEPROGRAMPROC g_useProgram = nullptr;
PFNGLBLENDFUNCSEPARATEPROC g_blendFuncSeparate = nullptr;
PFNGLUNIFORM1FPROC g_uniform1f = nullptr;
PFNGLUNIFORM2FPROC g_uniform2f = nullptr;
PFNGLUNIFORM3FPROC g_uniform3f = nullptr;
PFNGLUNIFORM4FPROC g_uniform4f = nullptr;
PFNGLUNIFORM1IPROC g_uniform1i = nullptr;
PFNGLUNIFORM4IPROC g_uniform4i = nullptr;
PFNGLUNIFORM3FVPROC g_uniform3fv = nullptr;
PFNGLUNIFORM4FVPROC g_uniform4fv = nullptr;
PFNGLUNIFORMMATRIX3FVPROC g_uniformMatrix3fv = nullptr;
PFNGLUNIFORMMATRIX4FVPROC g_uniformMatrix4fv = nullptr;

// Counts calls, not buffers: one call with n = 3 adds 1.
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
    // A call with null data, which only allocates storage, counts too, so Uploads() includes it.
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

void GLAPIENTRY CountUseProgram(GLuint program)
{
    ++g_counter->useProgram;
    g_useProgram(program);
}

void GLAPIENTRY CountBlendFuncSeparate(GLenum srcRGB, GLenum dstRGB, GLenum srcAlpha, GLenum dstAlpha)
{
    ++g_counter->blendFunc;
    g_blendFuncSeparate(srcRGB, dstRGB, srcAlpha, dstAlpha);
}

void GLAPIENTRY CountUniform1f(GLint l, GLfloat x)
{
    // The uniform wrappers share this counter: one glUniform1f and one glUniformMatrix4fv make 2.
    ++g_counter->uniforms;
    g_uniform1f(l, x);
}

void GLAPIENTRY CountUniform2f(GLint l, GLfloat x, GLfloat y)
{
    ++g_counter->uniforms;
    g_uniform2f(l, x, y);
}

void GLAPIENTRY CountUniform3f(GLint l, GLfloat x, GLfloat y, GLfloat z)
{
    ++g_counter->uniforms;
    g_uniform3f(l, x, y, z);
}

void GLAPIENTRY CountUniform4f(GLint l, GLfloat x, GLfloat y, GLfloat z, GLfloat w)
{
    ++g_counter->uniforms;
    g_uniform4f(l, x, y, z, w);
}

void GLAPIENTRY CountUniform1i(GLint l, GLint x)
{
    ++g_counter->uniforms;
    g_uniform1i(l, x);
}

void GLAPIENTRY CountUniform4i(GLint l, GLint x, GLint y, GLint z, GLint w)
{
    ++g_counter->uniforms;
    g_uniform4i(l, x, y, z, w);
}

void GLAPIENTRY CountUniform3fv(GLint l, GLsizei n, const GLfloat* v)
{
    // An array is one call whatever its length: n = 8 adds 1.
    ++g_counter->uniforms;
    g_uniform3fv(l, n, v);
}

void GLAPIENTRY CountUniform4fv(GLint l, GLsizei n, const GLfloat* v)
{
    ++g_counter->uniforms;
    g_uniform4fv(l, n, v);
}

void GLAPIENTRY CountUniformMatrix3fv(GLint l, GLsizei n, GLboolean t, const GLfloat* v)
{
    ++g_counter->uniforms;
    g_uniformMatrix3fv(l, n, t, v);
}

void GLAPIENTRY CountUniformMatrix4fv(GLint l, GLsizei n, GLboolean t, const GLfloat* v)
{
    ++g_counter->uniforms;
    g_uniformMatrix4fv(l, n, t, v);
}

} // namespace

// The GL names below are the loader's function-pointer variables.
GLCallCounter::GLCallCounter()
{
    // A second live instance would save the wrappers as the real entry points, and each wrapper
    // would then call itself without end.
    assert(g_counter == nullptr);
    g_counter = this;
    // Each pointer is saved before its wrapper replaces it below.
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
    g_useProgram = glUseProgram;
    g_blendFuncSeparate = glBlendFuncSeparate;
    g_uniform1f = glUniform1f;
    g_uniform2f = glUniform2f;
    g_uniform3f = glUniform3f;
    g_uniform4f = glUniform4f;
    g_uniform1i = glUniform1i;
    g_uniform4i = glUniform4i;
    g_uniform3fv = glUniform3fv;
    g_uniform4fv = glUniform4fv;
    g_uniformMatrix3fv = glUniformMatrix3fv;
    g_uniformMatrix4fv = glUniformMatrix4fv;
    glUseProgram = CountUseProgram;
    glBlendFuncSeparate = CountBlendFuncSeparate;
    glUniform1f = CountUniform1f;
    glUniform2f = CountUniform2f;
    glUniform3f = CountUniform3f;
    glUniform4f = CountUniform4f;
    glUniform1i = CountUniform1i;
    glUniform4i = CountUniform4i;
    glUniform3fv = CountUniform3fv;
    glUniform4fv = CountUniform4fv;
    glUniformMatrix3fv = CountUniformMatrix3fv;
    glUniformMatrix4fv = CountUniformMatrix4fv;
}

GLCallCounter::~GLCallCounter()
{
    // Whatever the pointers hold now is overwritten, so another hook put in during this lifetime
    // must come out first.
    glGenBuffers = g_genBuffers;
    glBindBuffer = g_bindBuffer;
    glBufferData = g_bufferData;
    glBufferSubData = g_bufferSubData;
    glDeleteBuffers = g_deleteBuffers;
    glUseProgram = g_useProgram;
    glBlendFuncSeparate = g_blendFuncSeparate;
    glUniform1f = g_uniform1f;
    glUniform2f = g_uniform2f;
    glUniform3f = g_uniform3f;
    glUniform4f = g_uniform4f;
    glUniform1i = g_uniform1i;
    glUniform4i = g_uniform4i;
    glUniform3fv = g_uniform3fv;
    glUniform4fv = g_uniform4fv;
    glUniformMatrix3fv = g_uniformMatrix3fv;
    glUniformMatrix4fv = g_uniformMatrix4fv;
    // Null lets the next instance pass the constructor's assert.
    g_counter = nullptr;
}
