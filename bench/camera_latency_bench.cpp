// The camera view's picture latency beside the decoder's own time, in one
// process, for a 720p H.264 camera stream (made at start-up by ffmpeg's
// libx264 with the zero-latency tuning cameras use, sent as RTP packets of
// at most 1400 bytes: single units and FU-A fragments):
//  - BM_CameraPictureLatency: from the packet that completes a picture to
//    that picture drawn: the depacketizer, CH264Decoder fed unit by unit,
//    the copy into the YUV render object, the texture upload and the draw,
//    finished (glFinish). Earlier packets of the picture are pushed and
//    decoded outside the timed part, as they arrive earlier on the wire.
//    "held_back" counts pictures that did not come out at their last
//    packet (a decoder waiting for the next picture).
//  - BM_CameraLibavcodecBaseline: libavcodec decoding the same pictures,
//    one whole access unit a call (what ffmpeg's own decode costs).
// Report the ratio of the two times per picture.
#include "bench_gl_scene.h"

#include "tq_graphics/thin_client/opengl/render_object.h"
#include "tq_graphics/thin_client/surf/h264/h264_decoder.h"
#include "tq_graphics/thin_client/surf/surf_draw_state.h"
#include "tq_rtsp/depacketizer.h"

#include "tests/support/media_files.h"

#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr size_t kMaxPayload = 1400;

struct Inputs {
    std::vector<Bytes> accessUnits;
    std::vector<std::vector<Bytes>> packets; // RTP packets per access unit
};

// RTP packets (payload type 96) of one access unit's NAL units.
void Packetize(const Bytes& accessUnit, uint16_t* seq, std::vector<Bytes>* out)
{
    const std::vector<Bytes> units = kestrel_test::SplitNalUnits(accessUnit);
    for (size_t u = 0; u < units.size(); ++u) {
        const uint8_t* nal = units[u].data() + 3;
        const size_t n = units[u].size() - 3;
        const bool lastUnit = u + 1 == units.size();
        auto header = [&](bool marker) {
            Bytes p = {0x80, uint8_t(96 | (marker ? 0x80 : 0)), uint8_t(*seq >> 8), uint8_t(*seq), 0, 0, 0, 0, 1, 2, 3,
                       4};
            ++*seq;
            return p;
        };
        if (n <= kMaxPayload) {
            Bytes p = header(lastUnit);
            p.insert(p.end(), nal, nal + n);
            out->push_back(std::move(p));
            continue;
        }
        for (size_t at = 1; at < n; at += kMaxPayload - 2) {
            const size_t chunk = std::min(kMaxPayload - 2, n - at);
            const bool start = at == 1;
            const bool end = at + chunk == n;
            Bytes p = header(lastUnit && end);
            p.push_back(uint8_t((nal[0] & 0xE0) | 28));
            p.push_back(uint8_t((start ? 0x80 : 0) | (end ? 0x40 : 0) | (nal[0] & 0x1F)));
            p.insert(p.end(), nal + at, nal + at + chunk);
            out->push_back(std::move(p));
        }
    }
}

const Inputs& GetInputs()
{
    static const Inputs inputs = [] {
        Inputs in;
        const std::filesystem::path dir = std::filesystem::temp_directory_path() / "kestrel-camera-bench";
        std::filesystem::create_directories(dir);
        const std::string clip = (dir / "camera.h264").string();
        if (kestrel_test::RunTool("ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=size=1280x720:rate=25 "
                                  "-frames:v 50 -pix_fmt yuv420p -c:v libx264 -preset veryfast -tune zerolatency "
                                  "-g 25 -bf 0 -f h264 '" +
                                      clip + "'",
                                  (dir / "tools.log").string()))
            in.accessUnits = kestrel_test::SplitAccessUnits(kestrel_test::ReadWholeFile(clip), false);
        std::filesystem::remove_all(dir);
        uint16_t seq = 100;
        for (const Bytes& au : in.accessUnits) {
            in.packets.emplace_back();
            Packetize(au, &seq, &in.packets.back());
        }
        return in;
    }();
    return inputs;
}

BenchGLScene& Scene()
{
    static BenchGLScene scene("camera latency", kWidth, kHeight);
    return scene;
}

void BM_CameraPictureLatency(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    BenchGLScene& scene = Scene();
    if (in.packets.empty() || !scene.ok) {
        state.SkipWithError(in.packets.empty() ? "no clip (ffmpeg with libx264 missing)" : "no GL context");
        return;
    }
    int pictures = 0;
    int heldBack = 0;
    for (auto _ : state) {
        CH264Depacketizer depacketizer(96, kProfileCodecH264);
        CH264Decoder decoder(nullptr, 0, kProfileCodecH264, 1);
        auto* object = new CYUVDIB(0);
        double seconds = 0.0;
        // Pushes one packet and decodes what it completes; true when a
        // picture came out (and is in the render object).
        auto push = [&](const Bytes& p) {
            bool shown = false;
            depacketizer.PushPacket(p.data(), int(p.size()));
            while (const CDataPacket* unit = depacketizer.PopPacket()) {
                YUVFrame frame{};
                if (decoder.Decode(unit->data, size_t(unit->length), &frame, 0, nullptr, 0) == kDecodeFrame) {
                    object->SetFrame(&frame);
                    shown = true;
                }
            }
            return shown;
        };
        for (const std::vector<Bytes>& packets : in.packets) {
            for (size_t i = 0; i + 1 < packets.size(); ++i)
                push(packets[i]);
            const auto start = Clock::now();
            const bool shown = push(packets.back());
            if (shown) {
                object->UpdateGL();
                CSurfDrawState ds;
                CDrawOptions options;
                object->DrawCropped(CTQRect(0, 0, kWidth, kHeight), kOrientUpright, &ds, scene.projection, &options);
                glFinish();
                ++pictures;
            } else {
                ++heldBack;
            }
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        object->Release();
        state.SetIterationTime(seconds / double(in.packets.size()));
    }
    state.counters["pictures/run"] = double(pictures) / double(state.iterations());
    state.counters["held_back"] = double(heldBack) / double(state.iterations());
}
BENCHMARK(BM_CameraPictureLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_CameraLibavcodecBaseline(benchmark::State& state)
{
    const Inputs& in = GetInputs();
    if (in.accessUnits.empty()) {
        state.SkipWithError("no clip (ffmpeg with libx264 missing)");
        return;
    }
    std::vector<Bytes> padded = in.accessUnits;
    for (Bytes& au : padded)
        au.resize(au.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    int pictures = 0;
    for (auto _ : state) {
        AVCodecContext* context = avcodec_alloc_context3(codec);
        AVPacket* packet = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        avcodec_open2(context, codec, nullptr);
        double seconds = 0.0;
        for (size_t i = 0; i < padded.size(); ++i) {
            const auto start = Clock::now();
            packet->data = padded[i].data();
            packet->size = int(in.accessUnits[i].size());
            avcodec_send_packet(context, packet);
            while (avcodec_receive_frame(context, frame) == 0)
                ++pictures;
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&context);
        state.SetIterationTime(seconds / double(padded.size()));
    }
    state.counters["pictures/run"] = double(pictures) / double(state.iterations());
}
BENCHMARK(BM_CameraLibavcodecBaseline)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
