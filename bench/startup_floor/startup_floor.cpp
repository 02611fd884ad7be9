// The floor of the viewer's start-up: the least any program spends from
// its start to a frame of the same page on the same window. It makes the
// viewer's window with the viewer's own window code (the same SDL set-up,
// size, GL attributes, icon and cursor), compiles and links the programs
// the viewer links before its first frame (the five of its rectangle fill
// class, from the same texts with the same attribute bindings), draws the
// page's rectangles in one call, finishes and shows the frame, then says
// so on standard error ("floor frame drawn") and waits to be killed.
// bench/startup_bench.cpp times it beside the viewer.
//
//   startup_floor <width> <height> <columns> <rows> <cell width> <cell height> <inset>
//
// The page is a grid of columns x rows rectangles, each cell's rectangle
// inset by <inset> pixels on its top and left, coloured as
// startup_bench.cpp's page is.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kestrel_ts_opengl/window_dress.h"
#include "platform/gfx/events.h"
#include "platform/gfx/gl.h"
#include "platform/gfx/gl_window.h"
#include "tq_graphics/opengl/glsl_texts.h"

namespace {

struct Attribute {
    GLuint index;
    const char* name;
};

GLuint Compile(GLenum type, const char* text)
{
    GLuint shader = glCreateShader(type);
    GLint ok = GL_FALSE;
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    return ok == GL_TRUE ? shader : 0;
}

GLuint Build(const char* vertexText, const char* fragmentText, const std::vector<Attribute>& attributes)
{
    GLuint vs = Compile(GL_VERTEX_SHADER, vertexText);
    GLuint fs = Compile(GL_FRAGMENT_SHADER, fragmentText);
    if (vs == 0 || fs == 0)
        return 0;
    GLuint program = glCreateProgram();
    GLint ok = GL_FALSE;
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    for (const Attribute& a : attributes)
        glBindAttribLocation(program, a.index, a.name);
    glLinkProgram(program);
    glDetachShader(program, vs);
    glDetachShader(program, fs);
    glDeleteShader(vs);
    glDeleteShader(fs);
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    return ok == GL_TRUE ? program : 0;
}

// One corner of a rectangle, laid out as the viewer's held rectangles are:
// the unit corner, the size, the rectangle's origin through the matrix,
// the colour.
struct Vertex {
    float x, y, z;
    float width, height;
    float origin[4];
    float r, g, b, a;
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 8) {
        std::fprintf(stderr, "usage: startup_floor <width> <height> <columns> <rows> <cell width> <cell height> "
                             "<inset>\n");
        return 2;
    }
    const int width = std::atoi(argv[1]);
    const int height = std::atoi(argv[2]);
    const int columns = std::atoi(argv[3]);
    const int rows = std::atoi(argv[4]);
    const int cellWidth = std::atoi(argv[5]);
    const int cellHeight = std::atoi(argv[6]);
    const int inset = std::atoi(argv[7]);

    // The window as the viewer makes it.
    DressMainWindow();
    GfxWindowOptions options;
    options.title = "KESTREL";
    options.width = width;
    options.height = height;
    GfxWindow window;
    if (!GfxEventsInit() || !window.Create(options)) {
        std::fprintf(stderr, "no window: %s\n", window.GetFailure().c_str());
        return 1;
    }
    GfxEventsSetWindow(window.GetWindowId());
    GfxSetArrowCursor();
    GfxEnableTextInput(false);
    std::fprintf(stderr, "floor window made\n");

    // The programs of the viewer's rectangle fill class.
    const std::vector<Attribute> positionOnly = {{0, "a_Position"}};
    const std::vector<Attribute> gridPosition = {{0, "aPosition"}};
    const std::vector<Attribute> rectAttributes = {{0, "aPosition"}, {1, "aColor"}, {2, "aSize"}, {3, "aOrigin"}};
    const GLuint programs[] = {
        Build(glsl::kFillVS, glsl::kFillFS, positionOnly),
        Build(glsl::kFillWeightedVS, glsl::kFillWeightedFS, positionOnly),
        Build(glsl::kFillQuadVS, glsl::kUniformColorFS, gridPosition),
        Build(glsl::kFillBoxVS, glsl::kUniformColorFS, gridPosition),
        Build(glsl::kFillRectsVS, glsl::kFillRectsFS, rectAttributes),
    };
    for (GLuint program : programs) {
        if (program == 0) {
            std::fprintf(stderr, "a program did not build\n");
            return 1;
        }
    }
    const GLuint rects = programs[4];

    // The page: two triangles a rectangle, in window pixels (y down).
    const float sx = 2.0f / float(width), sy = -2.0f / float(height);
    const float matrix[16] = {sx, 0, 0, 0, 0, sy, 0, 0, 0, 0, 1, 0, -1, 1, 0, 1};
    std::vector<Vertex> vertices;
    vertices.reserve(size_t(columns) * size_t(rows) * 6);
    static const int kCorners[6] = {0, 1, 2, 2, 1, 3};
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < columns; ++col) {
            const unsigned colour = 0x00306090u + unsigned(row * columns + col);
            Vertex v{};
            v.width = float(cellWidth - inset);
            v.height = float(cellHeight - inset);
            v.origin[0] = float(col * cellWidth + inset) * sx - 1.0f;
            v.origin[1] = float(row * cellHeight + inset) * sy + 1.0f;
            v.origin[2] = 0;
            v.origin[3] = 1;
            v.r = float(colour & 0xFF) / 255.0f;
            v.g = float((colour >> 8) & 0xFF) / 255.0f;
            v.b = float((colour >> 16) & 0xFF) / 255.0f;
            v.a = 1;
            for (int corner : kCorners) {
                v.x = float(corner & 1);
                v.y = float(corner >> 1);
                vertices.push_back(v);
            }
        }
    }

    // One frame, cleared as the viewer clears its first.
    GfxEvent event;
    while (GfxWaitEvent(&event, 0)) {
    }
    glViewport(0, 0, width, height);
    glClearColor(0, 0, 0, 1);
    glDisable(GL_CULL_FACE);
    glDisable(GL_DEPTH_TEST);
    glClearStencil(0);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    glDisable(GL_BLEND);
    glUseProgram(rects);
    glUniformMatrix4fv(glGetUniformLocation(rects, "uMVPMatrix"), 1, GL_FALSE, matrix);
    const GLsizei stride = sizeof(Vertex);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glEnableVertexAttribArray(2);
    glEnableVertexAttribArray(3);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, &vertices[0].x);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, stride, &vertices[0].r);
    glVertexAttribPointer(2, 2, GL_FLOAT, GL_FALSE, stride, &vertices[0].width);
    glVertexAttribPointer(3, 4, GL_FLOAT, GL_FALSE, stride, vertices[0].origin);
    glDrawArrays(GL_TRIANGLES, 0, GLsizei(vertices.size()));
    glFinish();
    window.Swap();
    std::fprintf(stderr, "floor frame drawn\n");
    std::fflush(stderr);

    // Held open until the benchmark kills it, as the viewer is.
    while (true)
        GfxWaitEvent(&event, -1);
}
