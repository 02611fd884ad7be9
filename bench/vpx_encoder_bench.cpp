// VP8 at 640 x 480: frames per second through our encoder (plane copies,
// encoding and packet cutting) beside libvpx alone with the same settings
// encoding the same frames from its own image.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "tq_media/media/vpx_encoder.h"

extern "C" {
#include <vpx/vp8cx.h>
#include <vpx/vpx_encoder.h>
}

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFrames = 60;

// kFrames frames of a moving gradient, 4:2:0 planes packed.
struct Clip {
    Clip()
    {
        for (int n = 0; n < kFrames; ++n) {
            // One 4:2:0 frame takes 640 * 480 * 3 / 2 = 460800 bytes: 307200 of luma, then two
            // chroma planes of 76800 each.
            std::vector<uint8_t> f(size_t(kWidth) * kHeight * 3 / 2);
            for (int r = 0; r < kHeight; ++r)
                for (int c = 0; c < kWidth; ++c)
                    f[size_t(r) * kWidth + c] = uint8_t(16 + ((c * 3 + r + 5 * n) % 220));
            // Both chroma planes at 128 make the picture grey.
            std::memset(f.data() + size_t(kWidth) * kHeight, 128, size_t(kWidth) * kHeight / 2);
            frames.push_back(std::move(f));
        }
    }
    // The planes point into this clip's own buffers, so the clip must outlive the returned frame.
    // The index wraps: n = 60 gives frame 0 again.
    CameraFrame Frame(int n) const
    {
        const std::vector<uint8_t>& f = frames[size_t(n % kFrames)];
        CameraFrame out;
        out.width = kWidth;
        out.height = kHeight;
        out.planes[0] = f.data();
        out.planes[1] = f.data() + size_t(kWidth) * kHeight;
        out.planes[2] = out.planes[1] + size_t(kWidth) * kHeight / 4;
        return out;
    }
    std::vector<std::vector<uint8_t>> frames;
};

// Built on the first call, which both benchmarks make before their timed loop, so generating the
// frames is not measured.
const Clip& TheClip()
{
    static const Clip clip;
    return clip;
}

struct Counting : CVideoPacketSink {
    void SendVideoPacket(const uint8_t*, int length, uint32_t, int) override { bytes += size_t(length); }
    size_t bytes = 0;
};

void BM_OurEncoder640x480(benchmark::State& state)
{
    const Clip& clip = TheClip();
    // Declared before the encoder, which holds its address, so that it is destroyed after it.
    Counting sink;
    CVideoEncoderVPX encoder(2000, &sink);
    int n = 0;
    for (auto _ : state) {
        CameraFrame f = clip.Frame(n++);
        benchmark::DoNotOptimize(encoder.Encode(&f));
    }
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["kbit_per_frame"] = double(sink.bytes) * 8 / 1000 / double(state.iterations());
}
// The fixed count gives both benchmarks the same input: 300 frames, the clip five times over.
BENCHMARK(BM_OurEncoder640x480)->Unit(benchmark::kMillisecond)->Iterations(300);

void BM_LibvpxAlone640x480(benchmark::State& state)
{
    const Clip& clip = TheClip();
    vpx_codec_enc_cfg_t cfg;
    vpx_codec_enc_config_default(vpx_codec_vp8_cx(), &cfg, 0);
    cfg.g_w = kWidth;
    cfg.g_h = kHeight;
    cfg.kf_mode = VPX_KF_AUTO;
    cfg.kf_max_dist = 1000;
    cfg.rc_target_bitrate = 2000;
    cfg.g_pass = VPX_RC_ONE_PASS;
    // With one tick per frame, 2000 kbit/s at 30 ticks a second is about 67 kbit a frame, the
    // figure to hold kbit_per_frame against.
    cfg.g_timebase.num = 1;
    cfg.g_timebase.den = 30;
    cfg.rc_end_usage = VPX_CBR;
    cfg.rc_undershoot_pct = 95;
    cfg.g_error_resilient = VPX_ERROR_RESILIENT_DEFAULT;
    // With no lookahead a frame's packets are ready right after its encode call, so the loop below
    // needs no flush at the end.
    cfg.g_lag_in_frames = 0;
    vpx_codec_ctx_t ctx;
    if (vpx_codec_enc_init(&ctx, vpx_codec_vp8_cx(), &cfg, 0) != VPX_CODEC_OK) {
        state.SkipWithError("no VP8 encoder");
        return;
    }
    // The frames wrapped as images of their own (no copies).
    std::vector<vpx_image_t> images(kFrames);
    for (int i = 0; i < kFrames; ++i)
        vpx_img_wrap(&images[size_t(i)], VPX_IMG_FMT_I420, kWidth, kHeight, 1,
                     const_cast<uint8_t*>(clip.frames[size_t(i)].data()));
    size_t bytes = 0;
    int n = 0;
    for (auto _ : state) {
        // The image index wraps but the timestamp n keeps rising, as libvpx requires.
        vpx_codec_encode(&ctx, &images[size_t(n % kFrames)], n, 1, 0, VPX_DL_REALTIME);
        ++n;
        vpx_codec_iter_t iter = nullptr;
        while (const vpx_codec_cx_pkt_t* pkt = vpx_codec_get_cx_data(&ctx, &iter))
            if (pkt->kind == VPX_CODEC_CX_FRAME_PKT)
                bytes += pkt->data.frame.sz;
    }
    vpx_codec_destroy(&ctx);
    state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["kbit_per_frame"] = double(bytes) * 8 / 1000 / double(state.iterations());
}
BENCHMARK(BM_LibvpxAlone640x480)->Unit(benchmark::kMillisecond)->Iterations(300);

} // namespace

BENCHMARK_MAIN();
