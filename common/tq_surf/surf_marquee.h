// CMarqueeVBO: the vertex buffer of a text that scrolls as a marquee.
//
// A text surf in wrap mode 4 whose rendered text is wider than the surf
// shows a window onto its texture that scrolls to the end, pauses, snaps
// back and pauses again (CSurfText drives the states with timers and
// background animations). The window's edges fade where text is hidden: a
// triangle strip of up to 8 vertices whose third texture component is the
// vertex's alpha, drawn by the alpha-map text program.
//
// Threads: main thread, GL context current (Build and the destructor).
#pragma once

#include <cstdint>

#include "platform/gfx/gl.h"

class CGLDIB;

class CMarqueeVBO {
public:
    enum State : int {
        kNew = 0,
        kWaitStart = 1,
        kForward = 2,
        kBack = 3,
        kWaitEnd = 4,
    };
    static constexpr int kMaxVertices = 8;
    static constexpr int kFloatsPerVertex = 6; // x, y, z, u, v, alpha

    CMarqueeVBO() = default;
    virtual ~CMarqueeVBO();
    CMarqueeVBO(const CMarqueeVBO&) = delete;
    CMarqueeVBO& operator=(const CMarqueeVBO&) = delete;

    // The strip for a w x h window at offset `offset` into a text of
    // textWidth x textHeight whose used texture extent is (uMax, vMax):
    // the vertex count (4-8), written to out (kMaxVertices x 6 floats).
    static int MakeVertices(int w, int h, int textWidth, int textHeight, float uMax, float vMax, int leftFade,
                            int rightFade, int offset, float* out);
    // Rebuilds and uploads unless the buffer exists and the five inputs
    // are those of the last build.
    void Build(int w, int h, const CGLDIB* texture, int leftFade, int rightFade, int scroll);

    GLuint GetBuffer() const { return m_buffer; }
    int GetVertexCount() const { return m_count; }
    const float* GetVertices() const { return m_vertices; }
    int GetBuildCount() const { return m_builds; }

    int state = kNew;
    int offset = 0; // pixels the text is scrolled to the left

private:
    GLuint m_buffer = kGLNoName;
    int m_inputs[5] = {};
    float m_vertices[kMaxVertices * kFloatsPerVertex] = {};
    int m_count = 0;
    int m_builds = 0;
};
