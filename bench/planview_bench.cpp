// Frames per second drawing a floor plan of 5,000 rooms through the plan
// view (a type-60 view at rest, tilted 30 degrees, every room a filled,
// outlined quad), beside a plain GL loop in the same process that draws the
// same triangles and outlines from one buffer pair per room with one
// program: a colour uniform and two draws per room under one matrix. The
// view's frame is reported as a multiple of the plain loop's ("x_plain");
// the aim is 2 or less.
//
// Runs on a hidden window's context (under xvfb-run, Mesa's software
// renderer; the ratio, not the absolute rate, is what carries over). Each
// frame ends with glFinish so the GL work is inside the measured time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/bench_gl_scene.h"
#include "platform/gfx/gl.h"
#include "tq_cfgdata/planlayout_camera.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/opengl/drawstate.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_planview.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 576;
constexpr int kColumns = 100;
constexpr int kRows = 50;
constexpr int kRooms = kColumns * kRows;
// Plan units: rooms of 8 x 16 in cells of 10 x 20 over the 1000 x 1000 area.
constexpr int kCellX = 10;
constexpr int kCellY = 20;
constexpr int kRoomX = 8;
constexpr int kRoomY = 16;
constexpr int kTiltMilli = 30000;

double g_plainFrame = 0.0;

uint32_t RoomColour(int i)
{
    return uint32_t(0x203040 + i * 0x010307) & 0xFFFFFF;
}

// The room's corners, wound as the fill expects.
void RoomCorners(int i, int (*xy)[2])
{
    const int x = (i % kColumns) * kCellX, y = (i / kColumns) * kCellY;
    const int c[4][2] = {{x, y}, {x + kRoomX, y}, {x + kRoomX, y + kRoomY}, {x, y + kRoomY}};
    for (int k = 0; k < 4; ++k) {
        xy[k][0] = c[k][0];
        xy[k][1] = c[k][1];
    }
}

struct Scene : BenchGLScene {
    Scene() : BenchGLScene("plan view bench", kWidth, kHeight)
    {
        if (!ok)
            return;
        // Depth kept small.
        projection[10] = 0.001f;
    }
};

Scene& GetScene()
{
    static Scene* scene = new Scene();
    return *scene;
}

// ---- The plain loop -------------------------------------------------------------

const char* const kPlainVS = "attribute vec4 a_Position;\n"
                             "uniform mat4 u_MVPMatrix;\n"
                             "void main() { gl_Position = u_MVPMatrix * a_Position; }\n";
const char* const kPlainFS = "uniform vec4 u_Color;\n"
                             "void main() { gl_FragColor = u_Color; }\n";

void BM_PlainRooms(benchmark::State& state)
{
    Scene& scene = GetScene();
    if (!scene.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    const CGLAttribute attributes[] = {{0, "a_Position"}};
    GLuint program = BuildGLProgram(kPlainVS, kPlainFS, attributes, 1);
    const GLint matrixAt = glGetUniformLocation(program, "u_MVPMatrix");
    const GLint colourAt = glGetUniformLocation(program, "u_Color");
    std::vector<GLuint> fills(kRooms), outlines(kRooms);
    glGenBuffers(kRooms, fills.data());
    glGenBuffers(kRooms, outlines.data());
    for (int i = 0; i < kRooms; ++i) {
        int c[4][2];
        RoomCorners(i, c);
        const int tri[6] = {0, 1, 2, 0, 2, 3};
        float fill[18], line[15];
        for (int k = 0; k < 6; ++k) {
            fill[3 * k] = float(c[tri[k]][0]);
            fill[3 * k + 1] = float(c[tri[k]][1]);
            fill[3 * k + 2] = 0.0f;
        }
        for (int k = 0; k < 5; ++k) {
            line[3 * k] = float(c[k % 4][0]);
            line[3 * k + 1] = float(c[k % 4][1]);
            line[3 * k + 2] = 0.0f;
        }
        glBindBuffer(GL_ARRAY_BUFFER, fills[size_t(i)]);
        glBufferData(GL_ARRAY_BUFFER, sizeof fill, fill, GL_STATIC_DRAW);
        glBindBuffer(GL_ARRAY_BUFFER, outlines[size_t(i)]);
        glBufferData(GL_ARRAY_BUFFER, sizeof line, line, GL_STATIC_DRAW);
    }
    // The camera the view uses, worked out the same way.
    CPlanCamera camera;
    camera.tilt = kTiltMilli / 1000.0f;
    float matrix[16];
    BuildPlanCameraMatrix(scene.projection, 0, 0, kWidth, kHeight, CTQRect(0, 0, 1000, 1000), camera, matrix);

    auto frame = [&] {
        BenchClearFrame();
        glEnable(GL_DEPTH_TEST);
        glDepthFunc(GL_LEQUAL);
        glUseProgram(program);
        glEnable(GL_BLEND);
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glUniformMatrix4fv(matrixAt, 1, GL_FALSE, matrix);
        glEnableVertexAttribArray(0);
        glLineWidth(2.5f);
        for (int i = 0; i < kRooms; ++i) {
            glUniform4f(colourAt, 1.0f, 1.0f, 1.0f, 1.0f);
            glBindBuffer(GL_ARRAY_BUFFER, outlines[size_t(i)]);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
            glDrawArrays(GL_LINE_STRIP, 0, 5);
            const uint32_t c = RoomColour(i);
            glUniform4f(colourAt, float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
                        float((c >> 16) & 0xFF) / 255.0f, 1.0f);
            glBindBuffer(GL_ARRAY_BUFFER, fills[size_t(i)]);
            glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
            glDrawArrays(GL_TRIANGLES, 0, 6);
        }
        glDisable(GL_DEPTH_TEST);
        glFinish();
    };
    // The first frame pays for the driver's first use of the buffers and
    // the program: it is not part of the rate.
    frame();
    g_plainFrame = BenchTimeFrames(state, frame);
    glDeleteBuffers(kRooms, fills.data());
    glDeleteBuffers(kRooms, outlines.data());
    DeleteGLProgram(&program);
}
BENCHMARK(BM_PlainRooms)->Unit(benchmark::kMillisecond);

// ---- The plan view ------------------------------------------------------------------

void BM_PlanView(benchmark::State& state)
{
    Scene& scene = GetScene();
    if (!scene.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    // The view's record part: one floor of 5,000 polygons, the label areas,
    // the camera (tilt 30, zoom 1000) and no overrides.
    CTQMSG msg(0, 20113);
    msg.PutByte(1);
    msg.PutU32(kRooms);
    for (int i = 0; i < kRooms; ++i) {
        msg.PutU32(0);       // polygon
        msg.PutU32(40 + 36); // common part, point count, four points
        const uint32_t common[9] = {0, 0, 0, 0xFFFFFF, RoomColour(i), 0x10000, 0, 255, 255};
        for (uint32_t v : common)
            msg.PutU32(v);
        for (uint8_t b : {0, 0, 0, 255})
            msg.PutByte(b); // press boosts, elevation 0: flat at the base
        msg.PutU32(4);
        int c[4][2];
        RoomCorners(i, c);
        for (auto& p : c) {
            msg.PutU32(uint32_t(p[0]));
            msg.PutU32(uint32_t(p[1]));
        }
    }
    for (uint32_t v : {0u, 320u, 0xFFFFFFFFu, 255u})
        msg.PutU32(v); // floor trailer, floor alpha
    for (int i = 0; i < 2; ++i)
        for (uint32_t v : {0u, 0u, uint32_t(kWidth), uint32_t(kHeight)})
            msg.PutU32(v);
    for (uint32_t v : {0u, 0u, uint32_t(kTiltMilli), 0u, 1000u, 0u})
        msg.PutU32(v);
    msg.Rewind();
    const CTQRect full(0, 0, kWidth, kHeight);
    CSurf top(nullptr, 0, full, full, 0);
    auto* view = new CSurfPlanView1(&top, 1, full, full, kPlanViewType2);
    top.AppendChild(view);
    view->InitFromMessage(&msg, 0);
    if (msg.GetError() || view->GetFloorCount() != 1 || view->GetFloor(0)->GetEntityCount() != kRooms) {
        state.SkipWithError("plan not read");
        return;
    }

    auto frame = [&] { BenchDrawTree(&top, scene.projection, full); };
    frame(); // builds the rooms' buffers
    BenchCountRatio(state, "x_plain", BenchTimeFrames(state, frame), g_plainFrame);
}
BENCHMARK(BM_PlanView)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
