// The camera view's picture latency beside the decoder's own time, in one
// process, for a 720p H.264 camera stream (made at start-up by ffmpeg's
// libx264 with the zero-latency tuning cameras use, sent as RTP packets of
// at most 1400 bytes: single units and FU-A fragments):
//  - BM_CameraPictureLatency: from the packet that completes a picture to
//    that picture drawn: the depacketizer, CH264Decoder fed whole access
//    units (gathered by CAccessUnitAssembler, as the camera view does),
//    the copy into the YUV render object, the texture upload and the draw,
//    finished (glFinish). Earlier packets of the picture are pushed
//    outside the timed part, as they arrive earlier on the wire; the
//    picture is decoded whole at its last packet.
//    "held_back" counts pictures that did not come out at their last
//    packet (a decoder waiting for the next picture). The *_ms counters
//    split the time per picture into its steps: depacketize, decode,
//    copy (into the render object), upload (UpdateGL), draw (the GL
//    calls) and finish (glFinish: where a software GL rasterizes the
//    draw); luma_nearest is 1 when the luma plane was drawn unfiltered
//    (texels on pixels).
//  - BM_GLPictureFloor: the least this GL spends showing any 720p picture
//    (one texture refreshed and drawn as one quad, finished), unfiltered
//    (0) and bilinear (1): what no change of ours can go below.
//  - BM_CameraLibavcodecBaseline: libavcodec decoding the same pictures,
//    one whole access unit a call (what ffmpeg's own decode costs).
// Report the ratio of the two times per picture.
//
// And the whole viewer, glass to glass, beside ffplay:
//  - BM_GlassToGlass/<width>: a steady camera (numbered colour bars, 320 x
//    240 or 1280 x 720, 25 pictures a second, libx264 with the
//    zero-latency tuning: no B pictures) shown by the viewer in a view of
//    the pictures' size and by ffplay in a window on the same display at
//    the same time (the pictures' size; 480 x 270 for 720p, below the
//    viewer's window), each from a loopback RTSP source of its own (RTP
//    interleaved). Both windows are
//    read every millisecond for 10 s; a picture's latency runs from the
//    moment its last packet went to the first reading that shows its
//    number (support/picture_numbers.h). Report viewer_ms against
//    ffplay_ms (medians; the 90th percentiles beside them). Needs a
//    display (make bench runs under Xvfb), ffmpeg with libx264 and
//    ffplay; KESTREL_BENCH_VIEWER names another viewer binary to measure.
//  - BM_CameraPacing/<stream>/<load>: how evenly and how soon the viewer
//    and ffplay show the same kind of camera, beside busy loops: a steady
//    stream (stream 0: numbered pictures of 320 x 240, 25 a second, no B
//    pictures) or bursts (stream 1: the same with two B pictures between
//    reference pictures, sent as a camera sends what its encoder hands
//    out: a reference picture and the two B pictures shown before it
//    together, every third interval), with `load` busy processes started
//    beside them. stood_pct: the share of pictures that stood on the
//    screen for half a picture interval (20 ms) or more; *_ms and *_p90_ms:
//    the median and 90th percentile latency from the picture's last
//    packet sent to its first reading. Run the whole benchmark on two
//    cores (taskset -c A,B make bench, or taskset on the bench under
//    xvfb-run) so that the load, the display server, the viewer and ffplay
//    share them.
//  - BM_CameraLossyLink/<link>: the viewer and ffplay on the same kind of
//    camera (numbered pictures of 640 x 480 under moving noise, about seven
//    packets each) whose RTP comes over UDP through a relay that loses
//    (links 0-2: 1%, 5%, 10%), reorders (3: every packet 100 +- 30 ms late;
//    4: 10% of packets 15 ms late), repeats (5: 10%) or holds up packets
//    behind a bottleneck (6: 70% of the stream's rate, a 300 ms tail-drop
//    queue), each through its own relay with the same seed: pictures shown
//    a second (*_pps: the share of the pictures of the watch that were
//    read at all, times 25), the longest time without a new one
//    (*_stand_ms) and the median latency (*_ms), over 20 s.
//  - BM_CameraLossyMjpeg/<link>: the same for Motion JPEG cameras (numbered
//    pictures of 320 x 240, about four packets each, 25 or 2 a second)
//    through links that lose packets at random, the first packet of every
//    fifth picture, or also hold packets up; besides, the pictures that
//    came through whole that each never showed.
#include "bench_gl_scene.h"

#include "tq_graphics/opengl/render_object.h"
#include "tq_graphics/opengl/shaders_image.h"
#include "tq_media/h264/h264_decoder.h"
#include "tq_media/rtsp/depacketizer.h"
#include "tq_surf/surf_draw_state.h"

#include "bench/bench_camera_viewer.h"
#include "support/build_paths.h"
#include "tests/support/lossy_relay.h"
#include "tests/support/media_files.h"
#include "tests/support/picture_numbers.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>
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
    // Seconds per step over every timed picture, for the counters.
    enum Step { kDepacketize, kDecode, kCopy, kUpload, kDraw, kFinish, kSteps };
    static const char* const kStepNames[kSteps] = {"depacketize_ms", "decode_ms", "copy_ms",
                                                   "upload_ms",      "draw_ms",   "finish_ms"};
    double steps[kSteps] = {};
    bool nearest = false;
    for (auto _ : state) {
        CH264Depacketizer depacketizer(96, kProfileCodecH264);
        CH264Decoder decoder(nullptr, 0, kProfileCodecH264, 1, true);
        CAccessUnitAssembler accessUnits;
        auto* object = new CYUVDIB(0);
        double seconds = 0.0;
        double* timing = nullptr; // set while a picture's last packet is timed
        auto lap = [&](Clock::time_point& mark, Step step) {
            const Clock::time_point now = Clock::now();
            if (timing != nullptr)
                timing[step] += std::chrono::duration<double>(now - mark).count();
            mark = now;
        };
        // Pushes one packet and decodes what it completes; true when a
        // picture came out (and is in the render object).
        auto push = [&](const Bytes& p) {
            bool shown = false;
            Clock::time_point mark = Clock::now();
            depacketizer.PushPacket(p.data(), int(p.size()));
            lap(mark, kDepacketize);
            auto decode = [&](const uint8_t* data, size_t length, uint32_t) {
                lap(mark, kDepacketize);
                YUVFrame frame{};
                const bool decoded = decoder.Decode(data, length, &frame, 0, nullptr, 0) == kDecodeFrame;
                lap(mark, kDecode);
                if (decoded) {
                    object->SetFrame(&frame);
                    lap(mark, kCopy);
                    shown = true;
                }
            };
            while (const CDataPacket* unit = depacketizer.PopPacket()) {
                if (unit->length > 3)
                    accessUnits.Push(*unit, decode);
            }
            lap(mark, kDepacketize);
            return shown;
        };
        for (const std::vector<Bytes>& packets : in.packets) {
            for (size_t i = 0; i + 1 < packets.size(); ++i)
                push(packets[i]);
            const auto start = Clock::now();
            timing = steps;
            const bool shown = push(packets.back());
            if (shown) {
                Clock::time_point mark = Clock::now();
                object->UpdateGL();
                lap(mark, kUpload);
                CSurfDrawState ds;
                CDrawOptions options;
                object->DrawCropped(CTQRect(0, 0, kWidth, kHeight), kOrientUpright, &ds, scene.projection, &options);
                lap(mark, kDraw);
                glFinish();
                lap(mark, kFinish);
                ++pictures;
            } else {
                ++heldBack;
            }
            timing = nullptr;
            seconds += std::chrono::duration<double>(Clock::now() - start).count();
        }
        nearest = object->GetLumaFilter() == GL_NEAREST;
        object->Release();
        state.SetIterationTime(seconds / double(in.packets.size()));
    }
    state.counters["pictures/run"] = double(pictures) / double(state.iterations());
    state.counters["held_back"] = double(heldBack) / double(state.iterations());
    state.counters["luma_nearest"] = nearest ? 1 : 0;
    const double timed = double(state.iterations()) * double(in.packets.size());
    for (int s = 0; s < kSteps; ++s)
        state.counters[kStepNames[s]] = steps[s] * 1000.0 / timed;
}
BENCHMARK(BM_CameraPictureLatency)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The software GL's own floor for showing one picture: a 1280 x 720 RGBA
// texture made once, refreshed with glTexSubImage2D and drawn as one opaque
// quad by the plain texture program, finished. Argument 0 samples with
// GL_NEAREST, 1 with GL_LINEAR.
void BM_GLPictureFloor(benchmark::State& state)
{
    BenchGLScene& scene = Scene();
    if (!scene.ok || g_pShaderTexture == nullptr) {
        state.SkipWithError("no GL context");
        return;
    }
    const GLint filter = state.range(0) != 0 ? GL_LINEAR : GL_NEAREST;
    std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 4, 0x80);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    const float w = float(kWidth);
    const float h = float(kHeight);
    const CQuadVertex quad[4] = {{0, 0, 0, 0, 0}, {0, h, 0, 0, 1}, {w, 0, 0, 1, 0}, {w, h, 0, 1, 1}};
    GLuint buffer = 0;
    glGenBuffers(1, &buffer);
    glBindBuffer(GL_ARRAY_BUFFER, buffer);
    glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
    CSurfDrawState ds;
    uint8_t shade = 0;
    for (auto _ : state) {
        std::fill(pixels.begin(), pixels.begin() + kWidth * 4, ++shade); // a changed picture
        const auto start = Clock::now();
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
        g_pShaderTexture->Draw(&ds, scene.projection, 255, buffer, texture, GL_TRIANGLE_STRIP, 4, -1, 0);
        glFinish();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    }
    glDeleteBuffers(1, &buffer);
    glDeleteTextures(1, &texture);
}
BENCHMARK(BM_GLPictureFloor)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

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

// ---- glass to glass --------------------------------------------------------

// Numbered pictures, 10 s of them (played over and over), 320 x 240 or
// 1280 x 720.
const kestrel_bench::CameraClip& NumberedClip(bool hd)
{
    static const kestrel_bench::CameraClip small = kestrel_bench::MakeCameraClip(320, 240, 25, 250, 1, true);
    static const kestrel_bench::CameraClip large = kestrel_bench::MakeCameraClip(1280, 720, 25, 250, 1, true);
    return hd ? large : small;
}

// The latencies (ms) of the pictures a run of readings first showed: from
// when the source sent each to its first reading.
std::vector<double> Latencies(const std::vector<kestrel_test::NumberSighting>& readings,
                              kestrel_bench::CameraRtspSource& source)
{
    std::vector<double> ms;
    int shown = -1;
    for (const kestrel_test::NumberSighting& r : readings) {
        if (r.number < 0 || r.number == shown)
            continue;
        shown = r.number;
        Clock::time_point sent;
        if (source.SentAt(size_t(r.number), r.at, &sent))
            ms.push_back(std::chrono::duration<double, std::milli>(r.at - sent).count());
    }
    return ms;
}

double Percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

// The viewer and ffplay, each playing the clip from a loopback source of its
// own, ffplay in a window of the given size below the viewer's and read at
// that scale. Start returns once both windows show numbered pictures (a
// minute at most), else skips the benchmark with the cause.
class BesideFfplay {
public:
    // `link`: both take their RTP over UDP through a link of their own
    // shaped by these rates (the same seed: the same fate for the same
    // packets); null: RTP over the RTSP connection.
    BesideFfplay(const kestrel_bench::CameraClip& clip, int ffplayWidth, int ffplayHeight, const char* title,
                 const rudp_test::RelayRates* link = nullptr)
        : m_clip(clip), m_width(ffplayWidth), m_height(ffplayHeight), m_title(title),
          m_scale(double(ffplayWidth) / double(std::max(clip.width, 1))),
          m_rates(link != nullptr ? *link : rudp_test::RelayRates()), m_lossy(link != nullptr)
    {}
    ~BesideFfplay() { Stop(); }
    BesideFfplay(const BesideFfplay&) = delete;
    BesideFfplay& operator=(const BesideFfplay&) = delete;

    bool Start(benchmark::State& state)
    {
        const std::vector<kestrel_bench::CameraBox> box = {{0, 0, m_clip.width, m_clip.height}};
        const int transport = m_lossy ? kestrel_bench::kTransportUdp : kestrel_bench::kTransportTcp;
        if (!m_viewerSource.Start(state, m_clip, box, transport) || !m_ffplaySource.Start(state, m_clip, box))
            return false;
        std::string ffplayUrl = m_ffplaySource.sources[0]->Url();
        if (m_lossy) {
            m_viewerLink = std::make_unique<rudp_test::LossyRtspLink>(m_viewerSource.sources[0]->Port(), m_rates);
            m_ffplayLink = std::make_unique<rudp_test::LossyRtspLink>(m_ffplaySource.sources[0]->Port(), m_rates);
            if (m_viewerLink->Port() == 0 || m_ffplayLink->Port() == 0) {
                state.SkipWithError("no lossy link");
                return false;
            }
            kestrel_bench::CameraView& view = m_viewerSource.views[0];
            view.url = "rtsp://127.0.0.1:" + std::to_string(m_viewerLink->Port()) + "/bench";
            view.setupUrl = view.url + "/stream=0";
            ffplayUrl = "rtsp://127.0.0.1:" + std::to_string(m_ffplayLink->Port()) + "/bench";
        }
        m_viewer = std::make_unique<kestrel_bench::CameraViewer>(kestrel_build::ViewerBinary(), m_viewerSource.views);
        if (!m_viewer->Start()) {
            state.SkipWithError("the viewer did not start");
            return false;
        }
        if (m_lossy) {
            m_ffplay = kestrel_bench::SpawnGroup(
                {"ffplay", "-hide_banner", "-loglevel", "error", "-nostats", "-an", "-rtsp_transport", "udp", "-x",
                 std::to_string(m_width), "-y", std::to_string(m_height), "-window_title", m_title, "-left", "0",
                 "-top", std::to_string(kestrel_bench::kCameraWindowHeight + 20), ffplayUrl},
                -1);
        } else {
            m_ffplay = kestrel_bench::SpawnFfplay(ffplayUrl, m_width, m_height, m_title, 0,
                                                  kestrel_bench::kCameraWindowHeight + 20);
        }
        const auto limit = Clock::now() + std::chrono::seconds(60);
        while (Clock::now() < limit && (m_ours == 0 || m_theirs == 0)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            const uint32_t v = m_reader.FindWindow("KESTREL");
            const uint32_t f = m_reader.FindWindow(m_title);
            m_ours = v != 0 && m_reader.Read(v, 0, 0) >= 0 ? v : 0;
            m_theirs = f != 0 && m_reader.Read(f, 0, 0, m_scale) >= 0 ? f : 0;
        }
        if (m_ours == 0 || m_theirs == 0) {
            state.SkipWithError(m_ours == 0 ? "the viewer never showed the camera" : "ffplay never showed the camera");
            return false;
        }
        return true;
    }

    // Readings of both windows every millisecond for `seconds`: a watch of
    // a fixed length.
    void Watch(int seconds = 10)
    {
        const auto start = Clock::now();
        for (auto next = start; next - start < std::chrono::seconds(seconds); next += std::chrono::milliseconds(1)) {
            std::this_thread::sleep_until(next);
            inViewer.push_back({Clock::now(), m_reader.Read(m_ours, 0, 0)});
            inFfplay.push_back({Clock::now(), m_reader.Read(m_theirs, 0, 0, m_scale)});
        }
    }

    void Stop()
    {
        kestrel_bench::KillGroup(m_ffplay);
        if (m_viewer)
            m_viewer->Stop();
        m_viewerLink.reset();
        m_ffplayLink.reset();
    }

    std::vector<double> ViewerLatencies() const { return Latencies(inViewer, *m_viewerSource.sources[0]); }
    std::vector<double> FfplayLatencies() const { return Latencies(inFfplay, *m_ffplaySource.sources[0]); }
    // What each one's link passed on (null without a lossy link).
    const rudp_test::RtpTally* ViewerTally() const { return m_viewerLink ? m_viewerLink->Tally() : nullptr; }
    const rudp_test::RtpTally* FfplayTally() const { return m_ffplayLink ? m_ffplayLink->Tally() : nullptr; }

    std::vector<kestrel_test::NumberSighting> inViewer, inFfplay;

private:
    const kestrel_bench::CameraClip& m_clip;
    const int m_width, m_height;
    const char* m_title;
    const double m_scale;
    const rudp_test::RelayRates m_rates;
    const bool m_lossy;
    std::unique_ptr<rudp_test::LossyRtspLink> m_viewerLink, m_ffplayLink;
    kestrel_bench::CameraSources m_viewerSource;
    kestrel_bench::CameraSources m_ffplaySource;
    std::unique_ptr<kestrel_bench::CameraViewer> m_viewer;
    long m_ffplay = -1;
    kestrel_test::PictureNumberReader m_reader{std::getenv("DISPLAY")};
    uint32_t m_ours = 0;
    uint32_t m_theirs = 0;
};

void BM_GlassToGlass(benchmark::State& state)
{
    // The view is the picture's size, at the window's top left; ffplay's
    // window goes below the viewer's, 480 pixels wide for the 720p
    // pictures (the screen is 1024 rows high) and read at that scale.
    const bool hd = state.range(0) == 1280;
    const kestrel_bench::CameraClip& clip = NumberedClip(hd);
    const int ffplayWidth = hd ? 480 : clip.width;
    const int ffplayHeight = ffplayWidth * clip.height / std::max(clip.width, 1);
    if (!kestrel_bench::CamerasReady(state, clip, true))
        return;
    for (auto _ : state) {
        BesideFfplay both(clip, ffplayWidth, ffplayHeight, "ffplay glass");
        if (!both.Start(state))
            return;
        // Both settle, then a watch.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        both.Watch();
        both.Stop();
        const std::vector<double> viewerMs = both.ViewerLatencies();
        const std::vector<double> ffplayMs = both.FfplayLatencies();
        if (viewerMs.size() < 100 || ffplayMs.size() < 100) {
            state.SkipWithError("too few pictures were seen");
            return;
        }
        const double median = Percentile(viewerMs, 0.5);
        state.SetIterationTime(median / 1000.0);
        state.counters["viewer_ms"] = median;
        state.counters["viewer_p90_ms"] = Percentile(viewerMs, 0.9);
        state.counters["ffplay_ms"] = Percentile(ffplayMs, 0.5);
        state.counters["ffplay_p90_ms"] = Percentile(ffplayMs, 0.9);
        state.counters["ratio"] = median / std::max(Percentile(ffplayMs, 0.5), 0.001);
        state.counters["viewer_pictures"] = double(viewerMs.size());
        state.counters["ffplay_pictures"] = double(ffplayMs.size());
        double load[3] = {0, 0, 0};
        if (::getloadavg(load, 3) == 3)
            state.counters["load1"] = load[0];
    }
}
BENCHMARK(BM_GlassToGlass)->Arg(320)->Arg(1280)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// Numbered pictures of 320 x 240, 25 a second, 10 s of them: steady, or
// with two B pictures between reference pictures (sent in bursts).
const kestrel_bench::CameraClip& PacingClip(bool bursts)
{
    static const kestrel_bench::CameraClip steady = kestrel_bench::MakeCameraClip(320, 240, 25, 250, 1, true);
    static const kestrel_bench::CameraClip burst = kestrel_bench::MakeCameraClip(320, 240, 25, 250, 1, true, 2);
    return bursts ? burst : steady;
}

// `count` processes that spin until ended (in the caller's CPU set).
class BusyLoops {
public:
    explicit BusyLoops(int count)
    {
        for (int i = 0; i < count; ++i) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                // Spins (a volatile counter, so that the loop stays) until
                // killed.
                volatile uint64_t spins = 0;
                for (;;) {
                    const uint64_t next = spins + 1;
                    spins = next;
                }
            }
            if (pid > 0)
                m_pids.push_back(pid);
        }
    }
    ~BusyLoops()
    {
        for (const pid_t pid : m_pids) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    BusyLoops(const BusyLoops&) = delete;
    BusyLoops& operator=(const BusyLoops&) = delete;

private:
    std::vector<pid_t> m_pids;
};

void BM_CameraPacing(benchmark::State& state)
{
    const kestrel_bench::CameraClip& clip = PacingClip(state.range(0) == 1);
    constexpr double kHalfIntervalMs = 20;
    if (!kestrel_bench::CamerasReady(state, clip, true))
        return;
    for (auto _ : state) {
        BesideFfplay both(clip, clip.width, clip.height, "ffplay pacing");
        if (!both.Start(state))
            return;
        const BusyLoops load(int(state.range(1)));
        std::this_thread::sleep_for(std::chrono::seconds(2));
        both.Watch();
        double load1[3] = {0, 0, 0};
        const bool loadRead = ::getloadavg(load1, 3) == 3;
        both.Stop();
        const std::vector<double> viewerMs = both.ViewerLatencies();
        const std::vector<double> ffplayMs = both.FfplayLatencies();
        const kestrel_test::StandFigures viewerStands = kestrel_test::Stands(both.inViewer, kHalfIntervalMs);
        const kestrel_test::StandFigures ffplayStands = kestrel_test::Stands(both.inFfplay, kHalfIntervalMs);
        if (viewerMs.size() < 50 || ffplayMs.size() < 50 || viewerStands.pictures == 0 || ffplayStands.pictures == 0) {
            state.SkipWithError("too few pictures were seen");
            return;
        }
        const double median = Percentile(viewerMs, 0.5);
        state.SetIterationTime(median / 1000.0);
        state.counters["viewer_stood_pct"] = 100.0 * viewerStands.stood / viewerStands.pictures;
        state.counters["ffplay_stood_pct"] = 100.0 * ffplayStands.stood / ffplayStands.pictures;
        state.counters["viewer_ms"] = median;
        state.counters["viewer_p90_ms"] = Percentile(viewerMs, 0.9);
        state.counters["ffplay_ms"] = Percentile(ffplayMs, 0.5);
        state.counters["ffplay_p90_ms"] = Percentile(ffplayMs, 0.9);
        state.counters["viewer_pictures"] = viewerStands.pictures;
        state.counters["ffplay_pictures"] = ffplayStands.pictures;
        if (loadRead)
            state.counters["load1"] = load1[0];
    }
}
BENCHMARK(BM_CameraPacing)
    ->ArgsProduct({{0, 1}, {0, 6}})
    ->ArgNames({"bursts", "load"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Numbered colour bars under moving noise, so that each picture costs what
// a camera's does (about seven packets of 1,400 bytes, a key picture about
// fifty): 640 x 480, 25 a second, 10 s, libx264 with the zero-latency
// tuning at 1.5 Mbit/s, one slice a picture, a key picture every second.
const kestrel_bench::CameraClip& LossyClip()
{
    static const kestrel_bench::CameraClip clip = [] {
        kestrel_bench::CameraClip c;
        c.width = 640;
        c.height = 480;
        c.fps = 25;
        const std::filesystem::path dir =
            std::filesystem::temp_directory_path() / ("kestrel-lossy-clip-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        const std::string file = (dir / "clip.h264").string();
        if (kestrel_test::RunTool("ffmpeg -nostdin -v error -y -f lavfi -i \"smptebars=size=640x480:rate=25,"
                                  "noise=alls=12:allf=t+u," +
                                      kestrel_test::PictureNumberFilters() +
                                      "\" -frames:v 250 -pix_fmt yuv420p -c:v libx264 -preset veryfast -tune "
                                      "zerolatency -bf 0 -g 25 -b:v 1500k -x264-params "
                                      "repeat-headers=1:sliced-threads=0 -f h264 '" +
                                      file + "'",
                                  (dir / "tools.log").string()))
            c.annexB = kestrel_test::ReadWholeFile(file);
        std::filesystem::remove_all(dir);
        for (const Bytes& unit : kestrel_test::SplitAccessUnits(c.annexB, false)) {
            std::vector<Bytes> picture = kestrel_test::H264RtpPayloads(unit, kMaxPayload);
            if (!picture.empty())
                c.payloads.push_back(std::move(picture));
        }
        return c;
    }();
    return clip;
}

// Pictures shown a second in a watch's readings: the share of the clip's
// pictures from the first one read to the last that were read at all,
// times the clip's rate (so that a player that catches up on a backlog
// during the watch counts as one that keeps pace); and the longest time
// (ms) without a new one. A picture counts once two readings in a row
// show it: one reading alone may catch a window in the middle of a
// repaint. Numbers start again at the clip's end: each round counts on.
void PictureRate(const std::vector<kestrel_test::NumberSighting>& readings, int clipPictures, int fps,
                 double* perSecond, double* longestMs)
{
    std::set<int> shown;
    int last = -1;
    int round = 0;
    *longestMs = 0;
    Clock::time_point since = readings.front().at;
    for (size_t i = 1; i < readings.size(); ++i) {
        const kestrel_test::NumberSighting& r = readings[i];
        if (r.number < 0 || r.number == last || readings[i - 1].number != r.number)
            continue;
        const Clock::time_point at = readings[i - 1].at;
        if (last >= 0) {
            *longestMs = std::max(*longestMs, std::chrono::duration<double, std::milli>(at - since).count());
            if (r.number < last - clipPictures / 2)
                ++round;
        }
        shown.insert(round * clipPictures + r.number);
        last = r.number;
        since = at;
    }
    *longestMs = std::max(*longestMs, std::chrono::duration<double, std::milli>(readings.back().at - since).count());
    *perSecond =
        shown.size() < 2 ? 0 : double(fps) * double(shown.size()) / double(*shown.rbegin() - *shown.begin() + 1);
}

// The pictures that came through a link whole during a watch (their
// marker packet went out from its start until the player's median
// latency and half a second before its end), and of them those a window
// never showed: no reading of the picture's number from its marker packet
// on, within twice that latency and a second. The camera's timestamps
// count pictures from 0 at 90 kHz.
void WholePictures(const std::vector<kestrel_test::NumberSighting>& readings, const rudp_test::RtpTally& tally,
                   const kestrel_bench::CameraClip& clip, double latencyMs, int* whole, int* missed)
{
    const uint32_t step = uint32_t(90000 / clip.fps);
    const auto latency = std::chrono::microseconds(int64_t(latencyMs * 1000));
    *whole = 0;
    *missed = 0;
    for (const rudp_test::RtpTally::Picture& p :
         tally.Pictures(readings.front().at, readings.back().at - latency - std::chrono::milliseconds(500))) {
        if (!p.whole)
            continue;
        ++*whole;
        const int number = int((p.timestamp / step) % clip.payloads.size());
        const bool shown = std::any_of(readings.begin(), readings.end(), [&](const kestrel_test::NumberSighting& r) {
            return r.number == number && r.at >= p.markerSent - std::chrono::milliseconds(20) &&
                   r.at <= p.markerSent + 2 * latency + std::chrono::seconds(1);
        });
        *missed += shown ? 0 : 1;
    }
}

// The viewer and ffplay (in a window `ffplayWidth` wide) on one kind of
// camera, each through a link of its own with the same rates, for 20 s:
// the pictures each showed a second, the longest time without a new one
// and the median latency; with `wholePictures`, also the pictures that
// came through whole a second and how many of them each never showed.
void WatchLossy(benchmark::State& state, const kestrel_bench::CameraClip& clip, const rudp_test::RelayRates& rates,
                int ffplayWidth, const char* title, bool wholePictures)
{
    BesideFfplay both(clip, ffplayWidth, ffplayWidth * clip.height / std::max(clip.width, 1), title, &rates);
    if (!both.Start(state))
        return;
    std::this_thread::sleep_for(std::chrono::seconds(2));
    both.Watch(20);
    double load[3] = {0, 0, 0};
    const bool loadRead = ::getloadavg(load, 3) == 3;
    const std::vector<double> viewerMs = both.ViewerLatencies();
    const std::vector<double> ffplayMs = both.FfplayLatencies();
    if (viewerMs.empty() || ffplayMs.empty() || both.ViewerTally() == nullptr || both.FfplayTally() == nullptr) {
        state.SkipWithError("no pictures were seen");
        return;
    }
    const double median = Percentile(viewerMs, 0.5);
    if (wholePictures) {
        // The links' tallies go with them.
        int viewerWhole = 0, viewerMissed = 0, ffplayWhole = 0, ffplayMissed = 0;
        WholePictures(both.inViewer, *both.ViewerTally(), clip, median, &viewerWhole, &viewerMissed);
        WholePictures(both.inFfplay, *both.FfplayTally(), clip, Percentile(ffplayMs, 0.5), &ffplayWhole, &ffplayMissed);
        const double seconds =
            std::chrono::duration<double>(both.inViewer.back().at - both.inViewer.front().at).count() - 0.5 -
            median / 1000;
        state.counters["whole_pps"] = viewerWhole / seconds;
        state.counters["viewer_whole"] = viewerWhole;
        state.counters["viewer_missed_whole"] = viewerMissed;
        state.counters["ffplay_whole"] = ffplayWhole;
        state.counters["ffplay_missed_whole"] = ffplayMissed;
    }
    both.Stop();
    double viewerRate = 0, viewerStand = 0, ffplayRate = 0, ffplayStand = 0;
    const int pictures = int(clip.payloads.size());
    PictureRate(both.inViewer, pictures, clip.fps, &viewerRate, &viewerStand);
    PictureRate(both.inFfplay, pictures, clip.fps, &ffplayRate, &ffplayStand);
    state.SetIterationTime(median / 1000.0);
    state.counters["viewer_pps"] = viewerRate;
    state.counters["ffplay_pps"] = ffplayRate;
    state.counters["viewer_stand_ms"] = viewerStand;
    state.counters["ffplay_stand_ms"] = ffplayStand;
    state.counters["viewer_ms"] = median;
    state.counters["viewer_p90_ms"] = Percentile(viewerMs, 0.9);
    state.counters["ffplay_ms"] = Percentile(ffplayMs, 0.5);
    if (loadRead)
        state.counters["load1"] = load[0];
}

// The viewer and ffplay on links that lose, reorder, repeat or hold up the
// camera's RTP (UDP), each through a relay of its own with the same rates
// and seed, for 20 s: pictures shown a second, the longest stand and the
// median latency (from the picture's last packet sent by the camera, so
// the link's own delay is in both). Cases: 1%, 5%, 10% lost; every packet
// 100 +- 30 ms late; 10% of packets 15 ms late; 10% repeated; a bottleneck
// at 70% of the stream's rate with a 300 ms tail-drop queue.
void BM_CameraLossyLink(benchmark::State& state)
{
    const kestrel_bench::CameraClip& clip = LossyClip();
    if (!kestrel_bench::CamerasReady(state, clip, true))
        return;
    rudp_test::RelayRates rates;
    rates.seed = 7;
    switch (state.range(0)) {
    case 0:
        rates.drop = 0.01;
        break;
    case 1:
        rates.drop = 0.05;
        break;
    case 2:
        rates.drop = 0.10;
        break;
    case 3:
        rates.delayMs = 100;
        rates.jitterMs = 30;
        break;
    case 4:
        rates.late = 0.10;
        rates.lateMs = 15;
        break;
    case 5:
        rates.duplicate = 0.10;
        break;
    default: {
        // The clip's rate on the wire: payloads, RTP, UDP and IP headers.
        double bits = 0;
        for (const auto& picture : clip.payloads)
            for (const Bytes& payload : picture)
                bits += 8.0 * double(payload.size() + 12 + 28);
        rates.bottleneckKbps = int(0.7 * bits / (double(clip.payloads.size()) / clip.fps) / 1000);
        rates.queueMs = 300;
        break;
    }
    }
    for (auto _ : state)
        WatchLossy(state, clip, rates, clip.width / 2, "ffplay lossy", false);
}
BENCHMARK(BM_CameraLossyLink)
    ->DenseRange(0, 6)
    ->ArgName("link")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// Numbered Motion JPEG pictures of 320 x 240 (about four packets each), 25
// a second (10 s of them) or 2 a second (20 s).
const kestrel_bench::CameraClip& MjpegClip(bool slow)
{
    static const kestrel_bench::CameraClip fast = kestrel_bench::MakeMjpegClip(320, 240, 25, 250);
    static const kestrel_bench::CameraClip twoASecond = kestrel_bench::MakeMjpegClip(320, 240, 2, 40);
    return slow ? twoASecond : fast;
}

// The viewer and ffplay on Motion JPEG cameras whose RTP comes over UDP
// through links that lose packets, each through a relay of its own with
// the same rates and seed, for 20 s: links 0-2: 1%, 5%, 10% lost; 3: the
// first packet of every fifth picture lost; 4: 5% lost, every packet 40 +-
// 30 ms late; 5: 2 pictures a second, 5% lost. Pictures shown a second
// (*_pps, as BM_CameraLossyLink counts them), those that came through
// whole a second (whole_pps, the viewer's link) and how many of those were
// never shown (*_missed_whole), and the median latency from each
// picture's last packet sent by the camera to its first reading (*_ms).
void BM_CameraLossyMjpeg(benchmark::State& state)
{
    const kestrel_bench::CameraClip& clip = MjpegClip(state.range(0) == 5);
    if (!kestrel_bench::CamerasReady(state, clip, true))
        return;
    rudp_test::RelayRates rates;
    rates.seed = 7;
    const double drops[] = {0.01, 0.05, 0.10, 0, 0.05, 0.05};
    rates.drop = drops[state.range(0)];
    if (state.range(0) == 3)
        rates.loseFirstOfEvery = 5;
    if (state.range(0) == 4) {
        rates.delayMs = 40;
        rates.jitterMs = 30;
    }
    for (auto _ : state)
        WatchLossy(state, clip, rates, clip.width, "ffplay mjpeg", true);
}
BENCHMARK(BM_CameraLossyMjpeg)
    ->DenseRange(0, 5)
    ->ArgName("link")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
