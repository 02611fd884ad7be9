/*
 * Turns a scrolled window onto a text texture into a triangle strip with fading ends and keeps it
 * in a GL vertex buffer. Build skips the work when its numeric inputs match the last ones;
 * otherwise MakeVertices fills the member array, which is then uploaded to a buffer that the
 * destructor gives up.
 */
#include "tq_surf/surf_marquee.h"

#include <algorithm>
#include <cstring>

#include "tq_graphics/gl_es.h"
#include "tq_graphics/opengl/shader_draw.h"

CMarqueeVBO::~CMarqueeVBO()
{
    shaderdraw::DeleteStaticBuffer(&m_buffer);
}

int CMarqueeVBO::MakeVertices(int w, int h, int textWidth, int textHeight, float uMax, float vMax, int leftFade,
                              int rightFade, int offset, float* out)
{
    // Integer halves centre the text: h 41 and textHeight 20 give y 10 to 30. Text taller than the
    // window starts at a negative y.
    const int y0 = h / 2 - textHeight / 2;
    const int y1 = y0 + textHeight;
    const float tw = textWidth > 0 ? float(textWidth) : 1.0f;
    auto u = [&](int64_t x) { return float(x) / tw * uMax; };
    int n = 0;
    auto pair = [&](int64_t x, float texU, float alpha) {
        for (int row = 0; row < 2; ++row) {
            float* v = out + n * kFloatsPerVertex;
            v[0] = float(x);
            v[1] = float(row == 0 ? y0 : y1);
            v[2] = 0.0f;
            v[3] = texU;
            v[4] = row == 0 ? 0.0f : vMax;
            v[5] = alpha;
            ++n;
        }
    };
    if (leftFade > 0 && int64_t(offset) + leftFade > 0) {
        int64_t m = std::min<int64_t>(int64_t(offset) + leftFade, leftFade);
        pair(leftFade - m, u(offset), 1.0f - float(m) / float(leftFade));
    }
    pair(leftFade, u(int64_t(offset) + leftFade), 1.0f);
    pair(int64_t(w) - rightFade, u(int64_t(offset) + w - rightFade), 1.0f);
    // Text left beyond the solid part's right edge. With w 100, rightFade 10, textWidth 300 and
    // offset 205 it is 5, so the strip ends at x 95 with alpha 0.5; at offset 0 it is capped at 10
    // and alpha reaches 0.
    int64_t r = int64_t(textWidth) - offset - w + rightFade;
    if (r > 0 && rightFade > 0) {
        r = std::min<int64_t>(r, rightFade);
        pair(int64_t(w) - rightFade + r, u(int64_t(offset) + w - rightFade + r), 1.0f - float(r) / float(rightFade));
    }
    return n;
}

void CMarqueeVBO::Build(int w, int h, const CGLDIB* texture, int leftFade, int rightFade, int scroll)
{
    if (texture == nullptr)
        return;
    const int inputs[5] = {w, h, leftFade, rightFade, scroll};
    if (m_buffer != kGLNoName && std::equal(inputs, inputs + 5, m_inputs))
        return;
    std::copy(inputs, inputs + 5, m_inputs);
    const float uMax = texture->m_textureWidth > 0 ? float(texture->m_width) / float(texture->m_textureWidth) : 1.0f;
    const float vMax = texture->m_textureHeight > 0 ? float(texture->m_height) / float(texture->m_textureHeight) : 1.0f;
    m_count =
        MakeVertices(w, h, texture->m_width, texture->m_height, uMax, vMax, leftFade, rightFade, scroll, m_vertices);
    ++m_builds;
    if (m_buffer == kGLNoName) {
        GLuint name = 0;
        glGenBuffers(1, &name);
        // m_buffer stays unset, so the next Build gets past the input check and tries again.
        if (name == 0)
            return;
        m_buffer = name;
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        // Sized for all 8 vertices, so a later glBufferSubData with a higher count still fits.
        glBufferData(GL_ARRAY_BUFFER, sizeof(m_vertices), m_vertices, GL_DYNAMIC_DRAW);
    } else {
        glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
        glBufferSubData(GL_ARRAY_BUFFER, 0, GLsizeiptr(m_count) * kFloatsPerVertex * sizeof(float), m_vertices);
    }
}
