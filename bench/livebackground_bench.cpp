// The cost of a live background's model: a full-window (1024 x 576) frame
// of a live background surf beside a plain textured quad of the same size
// drawn in the same process ("x_quad": the background's frame as a multiple
// of the quad's). Two models: a GLSL effect whose shader is about as cheap
// as a texture fetch, and 500 bubbles updated on the CPU each frame.
//
// Runs on a hidden window's context (under xvfb-run, Mesa's software
// renderer; the ratio, not the absolute rate, is what carries over). Each
// frame ends with glFinish so the GL work is inside the measured time.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_gl_scene.h"
#include "platform/gfx/gl.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/gl_matrix.h"
#include "tq_graphics/opengl/drawstate.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_factory.h"
#include "tq_surf/surf_livebackground.h"

namespace {

constexpr int kWidth = 1024;
constexpr int kHeight = 576;

double g_quadFrame = 0.0;

struct Scene : BenchGLScene {
    Scene() : BenchGLScene("live background bench", kWidth, kHeight)
    {
        if (!ok)
            return;
        RegisterSurfLiveBackgroundTypes();
    }
};

Scene& GetScene()
{
    static Scene* scene = new Scene();
    return *scene;
}

void BM_TexturedQuad(benchmark::State& state)
{
    Scene& scene = GetScene();
    if (!scene.ok || !g_pShaderTexture) {
        state.SkipWithError("no GL context");
        return;
    }
    std::vector<uint32_t> pixels(size_t(kWidth) * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = 0xFF000000u | uint32_t(i * 2654435761u >> 8);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const float w = kWidth, h = kHeight;
    const float quad[] = {0, 0, 0, 0, 0, 0, h, 0, 0, 1, w, 0, 0, 1, 0, w, h, 0, 1, 1};
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof(quad), quad, GL_STATIC_DRAW);
    CSurfDrawState ds;

    g_quadFrame = BenchTimeFrames(state, [&] {
        BenchClearFrame();
        g_pShaderTexture->Draw(&ds, scene.projection, 255, buffer, texture, GL_TRIANGLE_STRIP, 4, GL_ONE,
                               GL_ONE_MINUS_SRC_ALPHA);
        glFinish();
    });
    glDeleteBuffers(1, &buffer);
    glDeleteTextures(1, &texture);
}
BENCHMARK(BM_TexturedQuad)->Unit(benchmark::kMillisecond);

void PutText(CTQMSG& msg, const std::string& text)
{
    msg.PutU32(uint32_t(text.size()));
    msg.PutBytes(text.data(), int(text.size()));
}

// One full-window type-49 background with the pairs and the model data.
void RunBackground(benchmark::State& state, const std::vector<std::pair<std::string, std::string>>& pairs,
                   const std::string& shader)
{
    Scene& scene = GetScene();
    if (!scene.ok) {
        state.SkipWithError("no GL context");
        return;
    }
    CTQMSG msg(0, 20113);
    msg.PutU32(0);
    msg.PutU32(1);
    msg.PutU32(49u | (255u << 20));
    for (int i = 0; i < 2; ++i) {
        msg.PutU16(0);
        msg.PutU16(0);
        msg.PutU16(kWidth);
        msg.PutU16(kHeight);
    }
    msg.PutU32(SURF_LIVEBG_OWN_SIZE);
    msg.PutU32(uint32_t(pairs.size()));
    for (const auto& [key, value] : pairs) {
        PutText(msg, key);
        PutText(msg, value);
    }
    if (!shader.empty()) {
        const uint8_t key[16] = {0xB1};
        msg.PutBytes(key, 16);
        PutText(msg, shader);
    }
    msg.Rewind();
    CSurf top(nullptr, 0, CTQRect(0, 0, kWidth, kHeight), CTQRect(0, 0, kWidth, kHeight), 0);
    if (AddSurfTrees(&top, &msg, 0) != 1) {
        state.SkipWithError("background not built");
        return;
    }

    const double frame =
        BenchTimeFrames(state, [&] { BenchDrawTree(&top, scene.projection, CTQRect(0, 0, kWidth, kHeight)); });
    BenchCountRatio(state, "x_quad", frame, g_quadFrame);
}

void BM_GlslBackground(benchmark::State& state)
{
    RunBackground(state, {{"Model", "GLSL"}},
                  "uniform float time;\n"
                  "varying vec2 TexCoordOut;\n"
                  "varying vec3 InputColor1Out;\n"
                  "void main() { gl_FragColor = vec4(InputColor1Out * fract(TexCoordOut.x + time), 1.0); }\n");
}
BENCHMARK(BM_GlslBackground)->Unit(benchmark::kMillisecond);

void BM_BubbleBackground(benchmark::State& state)
{
    RunBackground(state,
                  {{"Model", "Bubbles"},
                   {"SpriteCount", "500"},
                   {"Size1", "2"},
                   {"Size2", "6"},
                   {"Origin1", "0,0"},
                   {"Origin2", "100,100"},
                   {"TTL1", "2000"},
                   {"TTL2", "8000"},
                   {"Move1", "5"},
                   {"Move2", "20"},
                   {"Color1", "255,200,100"},
                   {"Color2", "100,150,255"},
                   {"AlphaRampT1", "20"}},
                  "");
}
BENCHMARK(BM_BubbleBackground)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
