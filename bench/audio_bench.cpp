// The audio path's costs beside plain baselines in the same run:
// - decoding a 10-minute MP3 clip to 16-bit PCM the way the clip player
//   does, beside the ffmpeg program decoding the same file to raw PCM;
// - how far the media playback surf's pictures run from the sound the card
//   has played, over a 60-second movie played in real time through SDL's
//   disk audio driver (counters: median, mean, 99th-percentile and largest
//   drift, milliseconds; the pictures left out as too late, and the
//   samples this thread could not time because it ran late itself).
// - BM_ControllerAudioLossyLink/<link>: the controller's audio stream
//   (RTSP_AUDIO_COMMAND) beside ffplay on the same stream at once:
//   GStreamer sends Opus (a 440 Hz tone at 48 kHz, 20 ms packets) for 20 s
//   to two relays with the same rates and seed, one passing it to the
//   viewer, the other to ffplay (an SDP file); both play on SDL's disk
//   audio driver, and the silences of 5 ms or more from each one's first
//   sound to its last are counted (*_silences, *_silent_ms, *_longest_ms;
//   *_sound_s: how long the sound lasted). Links: 0 clean; 1-3: 1%, 5%,
//   10% lost; 4: 5% lost and every packet 40 +- 30 ms late. Needs a
//   display (make bench runs under Xvfb), ffplay and GStreamer's Python
//   bindings; KESTREL_BENCH_VIEWER names another viewer binary to measure.
// Media are made by ffmpeg at start-up.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_process.h"
#include "bench/bench_viewer.h"
#include "platform/os/socket.h"
#include "support/build_paths.h"
#include "support/loopback.h"
#include "support/lossy_relay.h"
#include "support/sound_gaps.h"
#include "support/temp_folder.h"
#include "support/test_controller.h"
#include "support/test_root.h"
#include "tq_media/media/surf_mediaplayback.h"
#include "tq_media/sound/caplayer.h"
#include "tq_media/sound/mp3decode.h"

namespace {

kestrel_test::TempFolder& Folder()
{
    static kestrel_test::TempFolder folder("kestrel-audio-bench");
    return folder;
}

std::string MakeMedia(const std::string& name, const std::string& args)
{
    std::string path = Folder().File(name);
    if (!std::filesystem::exists(path))
        std::system(("ffmpeg -nostdin -loglevel error -y " + args + " '" + path + "'").c_str());
    return path;
}

const std::vector<uint8_t>& TenMinuteClip()
{
    static std::vector<uint8_t> bytes = [] {
        std::string path = MakeMedia("ten.mp3", "-f lavfi -i sine=frequency=440:sample_rate=44100:duration=600 "
                                                "-ac 1 -c:a libmp3lame -b:a 128k");
        std::ifstream in(path, std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }();
    return bytes;
}

void BM_Mp3ToPcm_Player(benchmark::State& state)
{
    const std::vector<uint8_t>& clip = TenMinuteClip();
    CMp3Decoder decoder;
    if (!decoder.Open()) {
        state.SkipWithError("no MP3 decoder");
        return;
    }
    for (auto _ : state) {
        int64_t sum = 0;
        size_t samples = 0;
        decoder.DecodeClip(
            clip.data(), clip.size(),
            [&](const int16_t* s, size_t n, int) {
                sum += s[n / 2];
                samples += n;
                return true;
            },
            [] { return true; });
        benchmark::DoNotOptimize(sum);
        state.counters["seconds_of_sound"] = double(samples) / 44100;
    }
}
BENCHMARK(BM_Mp3ToPcm_Player)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Mp3ToPcm_FFmpegProgram(benchmark::State& state)
{
    TenMinuteClip();
    std::string cmd =
        "ffmpeg -nostdin -loglevel error -threads 1 -i '" + Folder().File("ten.mp3") + "' -f s16le -ac 1 -y /dev/null";
    for (auto _ : state) {
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError("ffmpeg failed");
    }
}
BENCHMARK(BM_Mp3ToPcm_FFmpegProgram)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_AudioVideoDrift60s(benchmark::State& state)
{
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", Folder().File("drift.raw").c_str(), 1);
    setenv("XDG_CACHE_HOME", Folder().Path().c_str(), 1);
    std::string movie = MakeMedia("sixty.mp4", "-f lavfi -i testsrc=size=160x120:rate=25:duration=60 -f lavfi -i "
                                               "sine=frequency=440:sample_rate=44100:duration=60 -c:v libx264 "
                                               "-pix_fmt yuv420p -g 50 -c:a aac -shortest");
    for (auto _ : state) {
        CClientAudioPlayer player;
        SetAudioPlayer(&player);
        {
            CTestRoot root;
            CTQRect r(0, 0, 320, 240);
            auto* s = new CSurfMediaPlayback(&root, 0x700, r, r);
            root.AppendChild(s);
            kestrel_test::RecordWriter w;
            w.U32(0).Str8(movie).U32(100).U32(0);
            std::vector<uint8_t> rec = kestrel_test::EncodeRecord(0, 20113, w.Data());
            CTQMSG init(std::span<uint8_t>(rec.data(), rec.size()));
            s->InitFromMessage(&init, 0);
            kestrel_test::RecordWriter play;
            play.U32(14).U32(3);
            std::vector<uint8_t> cmd = kestrel_test::EncodeRecord(0, 20185, play.Data());
            CTQMSG command(std::span<uint8_t>(cmd.data(), cmd.size()));
            s->OnDataMessage(&command);

            // The sound heard: the bytes the card has taken, less its own
            // buffer (1,024 frames at 48,000 Hz), which it plays next,
            // carried on between completions by the clock (one block at
            // most: 1,024 AAC samples at 44,100 Hz).
            using Clock = std::chrono::steady_clock;
            constexpr double kBytesPerSecond = 96000;
            constexpr double kDeviceSeconds = 1024.0 / 48000;
            constexpr double kBlockSeconds = 1024.0 / 44100;
            uint64_t bytes = 0;
            Clock::time_point changed = Clock::now();
            int pictures = 0;
            double sum = 0, worst = 0;
            int samples = 0;
            std::vector<double> drifts;
            // A poll that comes late (this thread kept from running on a
            // loaded machine) cannot tell when in the gap the picture
            // changed: such samples are counted, not timed.
            constexpr auto kStalePoll = std::chrono::milliseconds(5);
            int stale = 0;
            auto start = Clock::now();
            Clock::time_point lastPoll = start;
            while (Clock::now() - start < std::chrono::seconds(75)) {
                const Clock::time_point poll = Clock::now();
                const bool late = poll - lastPoll > kStalePoll;
                lastPoll = poll;
                player.Pump();
                uint64_t now = player.GetBytesPlayed();
                if (now != bytes) {
                    bytes = now;
                    changed = Clock::now();
                }
                int p = s->GetPicturesShown();
                if (p != pictures && bytes > 0 && late) {
                    pictures = p;
                    ++stale;
                } else if (p != pictures && bytes > 0) {
                    pictures = p;
                    double since = std::chrono::duration<double>(Clock::now() - changed).count();
                    double played = double(bytes) / kBytesPerSecond - kDeviceSeconds + std::min(since, kBlockSeconds);
                    double drift = s->GetLastPictureSeconds() - played;
                    sum += drift;
                    drifts.push_back(std::fabs(drift));
                    worst = std::max(worst, std::fabs(drift));
                    ++samples;
                }
                if (s->GetStateWord() == 0 && pictures > 0)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            state.counters["pictures"] = samples;
            state.counters["stale_samples"] = stale;
            state.counters["dropped"] = s->GetPicturesDecoded() - s->GetPicturesShown();
            state.counters["mean_drift_ms"] = samples ? sum / samples * 1000 : 0;
            state.counters["max_drift_ms"] = worst * 1000;
            // The typical drift, and the largest but for the 1% the
            // machine's load causes.
            std::sort(drifts.begin(), drifts.end());
            state.counters["median_drift_ms"] = drifts.empty() ? 0 : drifts[drifts.size() / 2] * 1000;
            state.counters["p99_drift_ms"] = drifts.empty() ? 0 : drifts[drifts.size() * 99 / 100] * 1000;
        }
        SetAudioPlayer(nullptr);
    }
}
BENCHMARK(BM_AudioVideoDrift60s)->Unit(benchmark::kSecond)->Iterations(1);

// ---- the controller's sound over a lossy link ---------------------------------

constexpr uint16_t kMsgPing = 20155;
constexpr uint16_t kMsgAudioCommand = 20158;

platform::SockAddrV4 LoopbackAt(int port)
{
    return kestrel_test::Loopback(uint16_t(port));
}

// A loopback UDP port free now; or whether `port` is taken (a player
// listens on it).
int FreeUdpPort()
{
    platform::Socket s = platform::OpenUdp();
    platform::SockAddrV4 a = LoopbackAt(0);
    int port = 0;
    if (s != platform::kNoSocket && platform::Bind(s, a) && platform::GetLocalAddress(s, &a))
        port = platform::NetToHost16(a.port);
    platform::Close(s);
    return port;
}

bool UdpPortTaken(int port)
{
    platform::Socket s = platform::OpenUdp();
    const bool taken = s != platform::kNoSocket && !platform::Bind(s, LoopbackAt(port));
    platform::Close(s);
    return taken;
}

// RTSP_AUDIO_COMMAND start: Opus on `port` (UNICAST) from the peer at
// 127.0.0.1:`peerPort`, at full volume.
std::vector<uint8_t> AudioStart(int port, int peerPort)
{
    kestrel_test::RecordWriter w;
    w.U32(1);
    w.Str8("udp://127.0.0.1").Str8("").Str8("").Str8("").Str8("");
    w.U32(4).U32(0).U32(0); // Opus, the transport, the payload type
    w.U32(0).U32(0).U32(0).U32(0).U32(16);
    w.U32(0); // no byte block
    w.U32(0).U32(5).U32(uint32_t(port));
    const platform::SockAddrV4 peer = LoopbackAt(peerPort);
    w.Bytes(&peer, sizeof peer).Bytes(&peer, sizeof peer);
    w.U32(0).U32(0); // multicast group and interface
    w.U32(100);
    return w.Data();
}

void BM_ControllerAudioLossyLink(benchmark::State& state)
{
    if (std::getenv("DISPLAY") == nullptr || std::system("command -v ffplay > /dev/null 2>&1") != 0) {
        state.SkipWithError("needs a display (xvfb-run) and ffplay");
        return;
    }
    rudp_test::RelayRates rates;
    rates.seed = 5;
    const double drops[] = {0, 0.01, 0.05, 0.10, 0.05};
    rates.drop = drops[state.range(0)];
    if (state.range(0) == 4) {
        rates.delayMs = 40;
        rates.jitterMs = 30;
    }
    for (auto _ : state) {
        const std::string viewerFile = Folder().File("viewer.raw");
        const std::string ffplayFile = Folder().File("ffplay.raw");
        const std::string sdp = Folder().File("stream.sdp");
        std::filesystem::remove(viewerFile);
        std::filesystem::remove(ffplayFile);
        const int viewerPort = FreeUdpPort();
        const int ffplayPort = FreeUdpPort();
        const int senderPort = FreeUdpPort();
        rudp_test::LossyRelay toViewer(LoopbackAt(senderPort), LoopbackAt(viewerPort), rates);
        rudp_test::LossyRelay toFfplay(LoopbackAt(senderPort), LoopbackAt(ffplayPort), rates);
        const int viewerRelay = platform::NetToHost16(toViewer.Address().port);
        const int ffplayRelay = platform::NetToHost16(toFfplay.Address().port);

        // The viewer, given the stream once it said hello, and ffplay
        // listening on its port.
        kestrel_test::CTestController controller;
        controller.SetExpectPrimer(false);
        controller.SetKeepAlive(5000);
        controller.SetRecordHook([&](const kestrel_test::WireRecord& rec) {
            if (rec.code == kestrel_demo::kMsgHello) {
                controller.SendRecord(0, kMsgAudioCommand, AudioStart(viewerPort, viewerRelay));
                kestrel_test::RecordWriter ping;
                ping.U32(1).U32(0);
                controller.SendRecord(0, kMsgPing, ping.Data());
            }
        });
        if (!controller.Start()) {
            state.SkipWithError("no controller");
            return;
        }
        long viewer = kestrel_bench::SpawnGroup({"env", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + viewerFile,
                                                 kestrel_bench::ViewerBinaryOr(kestrel_build::ViewerBinary()),
                                                 "/LOOPBACK:" + std::to_string(controller.GetPort())},
                                                -1);
        {
            std::ofstream out(sdp);
            out << "v=0\no=- 0 0 IN IP4 127.0.0.1\ns=controller audio\nc=IN IP4 127.0.0.1\nt=0 0\n"
                << "m=audio " << ffplayPort << " RTP/AVP 96\na=rtpmap:96 OPUS/48000/2\n";
        }
        long ffplay = kestrel_bench::SpawnGroup(
            {"env", "SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + ffplayFile, "ffplay", "-hide_banner", "-loglevel",
             "error", "-nostats", "-nodisp", "-protocol_whitelist", "file,udp,rtp", "-af",
             "aresample=16000,aformat=sample_fmts=s16:channel_layouts=mono", "-i", sdp},
            -1);
        const bool viewerReady = controller.WaitForRecord(kMsgPing, 60000);
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!UdpPortTaken(ffplayPort) && std::chrono::steady_clock::now() < limit)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!viewerReady || !UdpPortTaken(ffplayPort)) {
            kestrel_bench::KillGroup(viewer);
            kestrel_bench::KillGroup(ffplay);
            controller.Stop();
            state.SkipWithError(viewerReady ? "ffplay did not listen" : "the viewer did not start");
            return;
        }
        // 20 s of the tone, to both relays from one port.
        const std::string pipeline =
            "audiotestsrc is-live=true wave=sine freq=440 samplesperbuffer=960 num-buffers=1000 ! "
            "audio/x-raw,rate=48000,channels=1 ! opusenc ! rtpopuspay pt=96 ! multiudpsink clients=127.0.0.1:" +
            std::to_string(viewerRelay) + ",127.0.0.1:" + std::to_string(ffplayRelay) +
            " bind-port=" + std::to_string(senderPort);
        const int sent =
            std::system(("/usr/bin/python3 -c \"import sys, gi; gi.require_version('Gst', '1.0'); "
                         "from gi.repository import Gst; Gst.init(None); p = Gst.parse_launch(sys.argv[1]); "
                         "p.set_state(Gst.State.PLAYING); p.get_bus().timed_pop_filtered(60 * Gst.SECOND, "
                         "Gst.MessageType.EOS | Gst.MessageType.ERROR); p.set_state(Gst.State.NULL)\" '" +
                         pipeline + "' > /dev/null 2>&1")
                            .c_str());
        // What the players still hold plays out.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        double load[3] = {0, 0, 0};
        const bool loadRead = ::getloadavg(load, 3) == 3;
        kestrel_bench::KillGroup(viewer);
        kestrel_bench::KillGroup(ffplay);
        controller.Stop();
        if (sent != 0) {
            state.SkipWithError("GStreamer did not send");
            return;
        }
        auto count = [&](const std::string& file, const char* who) {
            std::ifstream in(file, std::ios::binary);
            const std::vector<uint8_t> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            const kestrel_test::SoundGaps gaps = kestrel_test::FindSoundGaps(raw, 16000, 1, 5.0);
            double longest = 0;
            for (double ms : gaps.gapsMs)
                longest = std::max(longest, ms);
            state.counters[std::string(who) + "_silences"] = double(gaps.gapsMs.size());
            state.counters[std::string(who) + "_silent_ms"] = gaps.TotalMs();
            state.counters[std::string(who) + "_longest_ms"] = longest;
            state.counters[std::string(who) + "_sound_s"] = gaps.soundSeconds;
            return gaps;
        };
        const kestrel_test::SoundGaps viewerGaps = count(viewerFile, "viewer");
        count(ffplayFile, "ffplay");
        state.SetIterationTime(viewerGaps.TotalMs() / 1000.0);
        state.counters["dropped"] = double(toViewer.Shaper().dropped.load());
        if (loadRead)
            state.counters["load1"] = load[0];
    }
}
BENCHMARK(BM_ControllerAudioLossyLink)
    ->DenseRange(0, 4)
    ->ArgName("link")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
