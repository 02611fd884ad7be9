// The first frame of a page of rectangle surfs (1,000 and 10,000, built from
// one 20113 message) and the resident memory the process keeps once the page
// is gone, beside a plain GL loop in the same run that draws the same
// rectangles batched: one program, one draw, the colours in the vertices.
//
// A first frame is first only once in a process: each sample is a fresh
// process, this program started again as "--child page|plain <count>
// cold|warm", which makes its context and programs, draws an empty frame
// (warm: a frame of one rectangle the same way first, so that what the
// driver makes on its first draw of each kind is made before), then the
// page's first frame (timed, glFinish included), drops the page, draws an
// empty frame again and prints the time and its resident memory before and
// after. The second argument of each benchmark is 1 for warm, 0 for
// cold. Reported per benchmark: the first
// frame (the manual time), "x_plain" (the page's first frame as a multiple
// of the plain loop's; the aim is 1.3 or less), "rss_kept_mb" (resident
// memory after the page went, less before it came; the aim is 5 or less)
// and "rss_peak_mb" (the same just after the first frame).
//
// Runs on a hidden window's context (under xvfb-run, Mesa's software
// renderer).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_gl_scene.h"
#include "platform/gfx/gl.h"
#include "tq_core/util/tqrect.h"
#include "tq_graphics/opengl/shaders.h"
#include "tq_graphics/opengl/shaders_shape.h"
#include "tq_surf/surf.h"
#include "tq_surf/surf_rect.h"

namespace {

constexpr int kSamples = 5;

double ResidentMb()
{
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (f == nullptr)
        return 0.0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
        resident = 0;
    std::fclose(f);
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// ---- The children -----------------------------------------------------------------

const char* const kPlainVS =
    "attribute vec4 a_Position;\n"
    "attribute vec4 a_Color;\n"
    "uniform mat4 u_MVPMatrix;\n"
    "varying vec4 v_Color;\n"
    "void main() { gl_Position = u_MVPMatrix * vec4(a_Position.xy, 0.0, 1.0); v_Color = a_Color; }\n";
const char* const kPlainFS = "varying vec4 v_Color;\n"
                             "void main() { gl_FragColor = v_Color; }\n";

// What a child prints: the first frame in seconds, then the resident
// megabytes before the page, just after its first frame and after it went.
void Print(double first, double before, double peak)
{
    std::printf("%.9f %.3f %.3f %.3f\n", first, before, peak, ResidentMb());
}

// The plain loop's frame of `count` rectangles, finished; its vertices and
// buffer are gone when it returns.
void DrawPlain(GLuint program, GLint matrixAt, const float* projection, int count)
{
    BenchClearFrame();
    std::vector<float> vertices;
    vertices.reserve(size_t(count) * 6 * 6);
    for (int i = 0; i < count; ++i) {
        const CDXYRect r = BenchQuadRect(i);
        const uint32_t c = BenchQuadColour(i);
        const float x0 = float(r.x), y0 = float(r.y), x1 = float(r.x + r.dx), y1 = float(r.y + r.dy);
        const float corners[6][2] = {{x0, y0}, {x1, y0}, {x0, y1}, {x0, y1}, {x1, y0}, {x1, y1}};
        for (const auto& p : corners)
            vertices.insert(vertices.end(), {p[0], p[1], float(c & 0xFF) / 255.0f, float((c >> 8) & 0xFF) / 255.0f,
                                             float((c >> 16) & 0xFF) / 255.0f, 1.0f});
    }
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, GLsizeiptr(vertices.size() * sizeof(float)), vertices.data(), GL_STREAM_DRAW);
    glUseProgram(program);
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glUniformMatrix4fv(matrixAt, 1, GL_FALSE, projection);
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 24, nullptr);
    glEnableVertexAttribArray(0);
    glVertexAttribPointer(1, 4, GL_FLOAT, GL_FALSE, 24, reinterpret_cast<const void*>(8));
    glEnableVertexAttribArray(1);
    glDrawArrays(GL_TRIANGLES, 0, count * 6);
    glFinish();
    glDisableVertexAttribArray(0);
    glDisableVertexAttribArray(1);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    glDeleteBuffers(1, &buffer);
}

int RunPlain(BenchGLScene& scene, int count, bool warm)
{
    const CGLAttribute attributes[] = {{0, "a_Position"}, {1, "a_Color"}};
    GLuint program = BuildGLProgram(kPlainVS, kPlainFS, attributes, 2);
    if (program == kGLNoName)
        return 1;
    const GLint matrixAt = glGetUniformLocation(program, "u_MVPMatrix");
    if (warm)
        DrawPlain(program, matrixAt, scene.projection, 1);
    BenchClearFrame();
    glFinish();
    const double before = ResidentMb();

    const auto start = std::chrono::steady_clock::now();
    DrawPlain(program, matrixAt, scene.projection, count);
    const double first = Seconds(start);
    const double peak = ResidentMb();

    BenchClearFrame();
    glFinish();
    Print(first, before, peak);
    DeleteGLProgram(&program);
    return 0;
}

int RunPage(BenchGLScene& scene, int count, bool warm)
{
    RegisterSurfRectTypes();
    // The program the rectangles draw with is made before, as the plain
    // loop's is.
    if (g_pShaderFill.Get() == nullptr)
        return 1;
    const CTQRect area = BenchPageArea();
    CSurf top(nullptr, 0, area, area, 0);
    if (warm) {
        if (!BenchBuildRectPage(&top, 1))
            return 1;
        BenchDrawTree(&top, scene.projection, area);
        top.DeleteChildren();
    }
    BenchClearFrame();
    glFinish();
    const double before = ResidentMb();
    if (!BenchBuildRectPage(&top, count))
        return 1;

    const auto start = std::chrono::steady_clock::now();
    BenchDrawTree(&top, scene.projection, area);
    const double first = Seconds(start);
    const double peak = ResidentMb();

    top.DeleteChildren();
    BenchDrawTree(&top, scene.projection, area);
    Print(first, before, peak);
    return 0;
}

int RunChild(const char* kind, int count, bool warm)
{
    BenchGLScene scene("first frame bench", kBenchPageWidth, kBenchPageHeight);
    if (!scene.ok || count < 1)
        return 1;
    return std::strcmp(kind, "plain") == 0 ? RunPlain(scene, count, warm) : RunPage(scene, count, warm);
}

// ---- The benchmarks ---------------------------------------------------------------

struct Sample {
    double first = 0.0;
    double before = 0.0;
    double peak = 0.0;
    double after = 0.0;
};

// One child's figures; false when it failed.
bool RunSample(const char* kind, int count, bool warm, Sample* out)
{
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const std::string countText = std::to_string(count);
    std::vector<std::string> argv = {"/proc/self/exe", "--child", kind, countText, warm ? "warm" : "cold"};
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return false;
    return std::sscanf(text.c_str(), "%lf %lf %lf %lf", &out->first, &out->before, &out->peak, &out->after) == 4;
}

// Mean first frame of the plain loop per rectangle count and warm-up, once
// it has run.
std::map<std::pair<int, int>, double> g_plainFirst;

void RunSamples(benchmark::State& state, const char* kind)
{
    const int count = int(state.range(0));
    const bool warm = state.range(1) != 0;
    const std::pair<int, int> key(count, warm ? 1 : 0);
    double first = 0.0, kept = 0.0, peak = 0.0;
    int samples = 0;
    for (auto _ : state) {
        Sample s;
        if (!RunSample(kind, count, warm, &s)) {
            state.SkipWithError("child failed");
            return;
        }
        state.SetIterationTime(s.first);
        first += s.first;
        kept += s.after - s.before;
        peak += s.peak - s.before;
        ++samples;
    }
    if (samples == 0)
        return;
    first /= samples;
    state.counters["rss_kept_mb"] = kept / samples;
    state.counters["rss_peak_mb"] = peak / samples;
    if (std::strcmp(kind, "plain") == 0)
        g_plainFirst[key] = first;
    else if (g_plainFirst.count(key) != 0 && g_plainFirst[key] > 0.0)
        state.counters["x_plain"] = first / g_plainFirst[key];
}

// The cases of each: 1,000 and 10,000 rectangles, cold and warm, each
// kSamples fresh processes.
void ColdAndWarm(benchmark::internal::Benchmark* b)
{
    for (int count : {1000, 10000})
        for (int warm : {0, 1})
            b->Args({count, warm});
    b->Iterations(kSamples)->UseManualTime()->Unit(benchmark::kMillisecond);
}

void BM_FirstFramePlainBatched(benchmark::State& state)
{
    RunSamples(state, "plain");
}
BENCHMARK(BM_FirstFramePlainBatched)->Apply(ColdAndWarm);

void BM_FirstFramePage(benchmark::State& state)
{
    RunSamples(state, "page");
}
BENCHMARK(BM_FirstFramePage)->Apply(ColdAndWarm);

} // namespace

int main(int argc, char** argv)
{
    if (argc == 5 && std::strcmp(argv[1], "--child") == 0)
        return RunChild(argv[2], std::atoi(argv[3]), std::strcmp(argv[4], "warm") == 0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
