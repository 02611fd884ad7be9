// Counts the buffer calls that code makes through the loaded GL entry
// points, for tests that must see a path make no GL call at all, and the
// state calls of the programs (program, uniforms, blend function), for
// tests that must see a state set no more often than it changes. While an
// instance lives, those entry points go through counting wrappers that
// then call GL.
//
// One instance at a time, on the thread with the GL context (the harness's
// context must exist first, so the entry points are loaded).
#pragma once

class GLCallCounter {
public:
    GLCallCounter();
    ~GLCallCounter();
    GLCallCounter(const GLCallCounter&) = delete;
    GLCallCounter& operator=(const GLCallCounter&) = delete;

    int genBuffers = 0;
    int bindBuffer = 0;
    int bufferData = 0;
    int bufferSubData = 0;
    int deleteBuffers = 0;
    int useProgram = 0;
    int uniforms = 0;  // glUniform* of every kind
    int blendFunc = 0; // glBlendFuncSeparate (glBlendFunc is not a loaded entry point)

    // The buffer calls.
    int Total() const { return genBuffers + bindBuffer + bufferData + bufferSubData + deleteBuffers; }
    // Uploads of either kind.
    int Uploads() const { return bufferData + bufferSubData; }
    void Reset()
    {
        genBuffers = bindBuffer = bufferData = bufferSubData = deleteBuffers = 0;
        useProgram = uniforms = blendFunc = 0;
    }
};
