// The image store and video frames, each beside the plain work it wraps:
// - a 1024 x 1024 PNG added through message 20110 (read, decoded, bounds,
//   published, the previous image of the id released) beside LoadPNG of the
//   same data alone (aim: within 1.2x);
// - a 1920 x 1080 YUV frame uploaded by a CYUVDIB (UpdateGL) beside three
//   plain glTexSubImage2D calls of the same planes (aim: within 1.2x), and
//   the decoder's hand-over (SetFrame copies the planes) with the upload.
// GL needs a display: run under xvfb-run (scripts/run-benches does).
#include "bench/bench_gl_scene.h"
#include "platform/gfx/gl.h"
#include "tests/support/png_writer.h"
#include "tq_core/msg/tqmsg.h"
#include "tq_graphics/dibdc32.h"
#include "tq_graphics/graphstore/graphstore.h"
#include "tq_graphics/opengl/yuv.h"
#include "tq_graphics/pngdecode.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

constexpr int kPngSide = 1024;
constexpr int kFrameWidth = 1920;
constexpr int kFrameHeight = 1080;

// A photo-like picture: smooth colour with a little noise, a soft alpha
// ramp; its PNG stays below the 1,000,000-byte record limit.
const std::vector<uint8_t>& Png()
{
    static const std::vector<uint8_t> png = [] {
        std::vector<uint32_t> px(size_t(kPngSide) * kPngSide);
        uint32_t seed = 1;
        for (int y = 0; y < kPngSide; ++y)
            for (int x = 0; x < kPngSide; ++x) {
                seed = seed * 1664525 + 1013904223;
                const int noise = int(seed >> 30) - 2;
                const uint32_t r = uint32_t(std::clamp(x * 255 / kPngSide + noise, 0, 255));
                const uint32_t g = uint32_t(std::clamp(y * 255 / kPngSide + noise, 0, 255));
                const uint32_t b = uint32_t(std::clamp((x + y) * 127 / kPngSide + noise, 0, 255));
                const uint32_t a = uint32_t(std::clamp(128 + (x - y) / 8, 0, 255));
                px[size_t(y) * kPngSide + size_t(x)] = r | g << 8 | b << 16 | a << 24;
            }
        return kestrel_test::EncodeRGBAPng(kPngSide, kPngSide, px);
    }();
    return png;
}

void BM_DecodePngAlone(benchmark::State& state)
{
    const std::vector<uint8_t>& png = Png();
    for (auto _ : state) {
        CDIBDC32* image = LoadPNG(png.data(), png.size());
        benchmark::DoNotOptimize(image);
        image->Release();
    }
    state.SetBytesProcessed(state.iterations() * int64_t(png.size()));
}
BENCHMARK(BM_DecodePngAlone)->Unit(benchmark::kMillisecond);

void BM_AddPngThrough20110(benchmark::State& state)
{
    const std::vector<uint8_t>& png = Png();
    CTQMSG msg(0, CGraphicStore::kAddImage, 0, 1);
    msg.PutU32(0x100);
    msg.PutU32(0);
    msg.PutU32(0);
    msg.PutU32(uint32_t(png.size()));
    msg.PutBytes(png.data(), int(png.size()));
    CGraphicStore store;
    for (auto _ : state) {
        // Each add replaces the image the last one stored.
        store.OnMessage(msg);
        benchmark::DoNotOptimize(store.GetImageAt(0));
    }
    if (store.GetImageCount() != 1)
        state.SkipWithError("the image was not stored (a PNG beyond the record limit?)");
    state.SetBytesProcessed(state.iterations() * int64_t(png.size()));
}
BENCHMARK(BM_AddPngThrough20110)->Unit(benchmark::kMillisecond);

// ---- video frames ---------------------------------------------------------------------

bool HaveContext()
{
    return BenchHaveContext("image store bench");
}

// A decoder's frame buffer, written anew before each timed step (outside
// the timing) as a decoder writes each frame, so that every variant starts
// from the same cache state.
struct Frame {
    std::vector<uint8_t> source[3];
    std::vector<uint8_t> planes[3];
    YUVFrame frame;
    Frame()
    {
        const int cw = YUVChromaWidth(kFrameWidth), ch = YUVChromaHeight(kFrameHeight);
        const size_t sizes[3] = {size_t(kFrameWidth) * kFrameHeight, size_t(cw) * ch, size_t(cw) * ch};
        for (int p = 0; p < 3; ++p) {
            source[p].resize(sizes[p]);
            for (size_t i = 0; i < sizes[p]; ++i)
                source[p][i] = uint8_t(i * 7 + size_t(p));
            planes[p].resize(sizes[p]);
        }
        frame.y = planes[0].data();
        frame.u = planes[1].data();
        frame.v = planes[2].data();
        frame.yStride = kFrameWidth;
        frame.uStride = frame.vStride = cw;
        frame.width = kFrameWidth;
        frame.height = kFrameHeight;
    }
    void Decode()
    {
        for (int p = 0; p < 3; ++p)
            std::memcpy(planes[p].data(), source[p].data(), planes[p].size());
    }
};

constexpr int64_t kFrameBytes = int64_t(kFrameWidth) * kFrameHeight * 3 / 2;

void BM_YUVPlainTexSubImage(benchmark::State& state)
{
    if (!HaveContext()) {
        state.SkipWithError("no GL 2.0 context");
        return;
    }
    Frame f;
    const int widths[3] = {kFrameWidth, YUVChromaWidth(kFrameWidth), YUVChromaWidth(kFrameWidth)};
    const int heights[3] = {kFrameHeight, YUVChromaHeight(kFrameHeight), YUVChromaHeight(kFrameHeight)};
    GLuint textures[3];
    glGenTextures(3, textures);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    for (int i = 0; i < 3; ++i) {
        glBindTexture(GL_TEXTURE_2D, textures[i]);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_LUMINANCE, widths[i], heights[i], 0, GL_LUMINANCE, GL_UNSIGNED_BYTE, nullptr);
    }
    for (auto _ : state) {
        state.PauseTiming();
        f.Decode();
        state.ResumeTiming();
        for (int i = 0; i < 3; ++i) {
            glBindTexture(GL_TEXTURE_2D, textures[i]);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, widths[i], heights[i], GL_LUMINANCE, GL_UNSIGNED_BYTE,
                            f.planes[i].data());
        }
        glFinish();
    }
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glDeleteTextures(3, textures);
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_YUVPlainTexSubImage)->Unit(benchmark::kMicrosecond);

// The main thread's part: the upload of a frame handed over before.
void BM_YUVUploadThroughTheObject(benchmark::State& state)
{
    if (!HaveContext()) {
        state.SkipWithError("no GL 2.0 context");
        return;
    }
    Frame f;
    auto yuv = std::make_unique<CYUVDIB>();
    for (auto _ : state) {
        state.PauseTiming();
        f.Decode();
        yuv->SetFrame(&f.frame);
        state.ResumeTiming();
        yuv->UpdateGL();
        glFinish();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_YUVUploadThroughTheObject)->Unit(benchmark::kMicrosecond);

// The decoder's hand-over (the planes copied, since the decoder reuses its
// buffers) and the upload together.
void BM_YUVHandOverAndUpload(benchmark::State& state)
{
    if (!HaveContext()) {
        state.SkipWithError("no GL 2.0 context");
        return;
    }
    Frame f;
    auto yuv = std::make_unique<CYUVDIB>();
    for (auto _ : state) {
        state.PauseTiming();
        f.Decode();
        state.ResumeTiming();
        yuv->SetFrame(&f.frame);
        yuv->UpdateGL();
        glFinish();
    }
    state.SetBytesProcessed(state.iterations() * kFrameBytes);
}
BENCHMARK(BM_YUVHandOverAndUpload)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
