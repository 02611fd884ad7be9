// A camera's sound on two busy cores, the whole viewer beside ffplay on the
// same camera and the same kind of card, all in one run:
//
// BM_CameraSoundBusyCores/pace:<p>/load:<l>/codec:<c>: GStreamer's RTSP
// server (tests/support/gst_rtsp_server.py) sends a steady 440 Hz tone as
// Opus (codec 0: "opus", 16 kHz in 20 ms packets) or as mu-law beside an
// H.264 picture (codec 1: "h264_pcmu", 8 kHz; run at the camera's pace
// with the load only, by default); the release `kestrel` plays it through its audio receiver (the
// controller's RTSP_AUDIO_COMMAND naming the camera's URL, RTP over the
// RTSP connection) and `ffplay -nodisp -vn -rtsp_transport tcp` plays the
// same camera, as a user would start it (no -fflags nobuffer: not what
// users run). Each plays on its own paced card (LD_PRELOAD of
// libpaced_sdl_card.so, bench/paced_sdl_card/): SDL's playback device
// stood in for by a card that plays at an exact pace, p per mille of
// CLOCK_MONOTONIC (1000, 980 or 1020: the camera's clock, 2% slower, 2%
// faster), a ring of two of the blocks the player asked for, refilled by a
// device thread of the player's own at SDL's priority, woken as each block
// has played; a block not refilled in time plays as silence. The viewer's
// blocks are its own 32 ms; ffplay asks for 2048 frames at the stream's
// 48 kHz and gets that length of time at 16 kHz (683 frames, 42.7 ms).
// Every process the benchmark starts (servers, viewer, players) runs on
// the same two cores (KESTREL_BENCH_CORES="a,b", or the last two this
// process may use). load 1 adds three more players and their servers on
// those cores: GStreamer H.264 cameras (320 x 240, 25 a second), each
// shown by ffplay in a 640 x 480 window on the display (scaled up, so that
// they take about half a core between them). load 2 makes the players and
// servers heavy enough to keep both cores busy: ffmpeg encodes a 1280 x 720
// test picture at 30 a second as H.264 in real time and sends it as MPEG-TS
// over loopback UDP, three times, each shown by ffplay in a window.
//
// Judged: from each card's first sound, KESTREL_BENCH_SOUND_SECONDS of it
// (default 120); pitch from the 30th second on (the first half of a
// shorter run). Counters, per player (viewer_*, ffplay_*): *_silences
// (times silence began: the card ran dry or the player wrote zeros, runs
// of two zeros or more) and *_silent_ms; *_underruns (blocks the card
// found unfilled) and *_zeros_ms (runs of exact zeros of 2 ms or more the
// player wrote itself); *_damaged_pct: the share of 50 ms windows with
// silence or a break in the tone (a sample its last two do not foretell
// within a quarter of its level); *_pitch_ok_pct: of the unbroken windows
// judged for pitch, those whose pitch heard at the card's pace lies within
// 0.3% of 440 Hz, and *_pitch_p99_pct the deviation of the 99% nearest;
// *_block_ms: the card's block. load_cpu_pct: the load's players' CPU
// (share of one core, added up; with load 2 their servers' too) over the run; cores_busy_pct: how busy the
// two cores were over it, whoever used them (other programs on the
// machine too: a figure to read the others by).
//
// Needs a display (xvfb-run), ffplay and GStreamer's RTSP server for
// Python (scripts/install-deps); skipped with a message without them.
// KESTREL_BENCH_VIEWER names another viewer binary to measure.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

#include "bench/bench_camera_viewer.h"
#include "bench/bench_process.h"
#include "bench/bench_viewer.h"
#include "support/tone_measures.h"
#include "support/build_paths.h"
#include "support/camera_sound_record.h"
#include "support/e2e_codes.h"
#include "support/gst_rtsp_server.h"
#include "support/test_controller.h"
#include "tools/demo_page.h"

namespace {

using kestrel_bench::KillGroup;
using kestrel_bench::SpawnGroup;

constexpr int kLoadCameras = 3;
constexpr int kStartLimitMs = 90000; // the servers, the players and their first sound
constexpr double kToneHz = 440;
// audiotestsrc's tone is at 0.8 of full scale.
constexpr double kToneLevel = 0.8 * 32767;

// A loopback UDP port free a moment ago, for a load stream.
int FreeUdpPort()
{
    const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        ::close(s);
    return port;
}

// load 2's server and player of one stream (process groups).
void SpawnHeavyLoad(int i, std::vector<long>* pids)
{
    const std::string url = "udp://127.0.0.1:" + std::to_string(FreeUdpPort());
    pids->push_back(SpawnGroup({"ffmpeg",
                                "-hide_banner",
                                "-loglevel",
                                "error",
                                "-nostats",
                                "-re",
                                "-f",
                                "lavfi",
                                "-i",
                                "testsrc2=s=1280x720:r=30",
                                "-c:v",
                                "libx264",
                                "-preset",
                                "veryfast",
                                "-tune",
                                "zerolatency",
                                "-g",
                                "30",
                                "-f",
                                "mpegts",
                                url + "?pkt_size=1316"},
                               -1));
    pids->push_back(SpawnGroup({"ffplay", "-hide_banner", "-loglevel", "error", "-nostats", "-an", "-x", "640", "-y",
                                "360", "-window_title", "load " + std::to_string(i), "-left", std::to_string(320 * i),
                                "-top", std::to_string(400 + 100 * i), url},
                               -1));
}

int SoundSeconds()
{
    const char* env = std::getenv("KESTREL_BENCH_SOUND_SECONDS");
    const int s = env != nullptr ? std::atoi(env) : 0;
    return s > 0 ? s : 120;
}

// The two cores every process of the run shares.
cpu_set_t BusyCores()
{
    cpu_set_t mine, cores;
    CPU_ZERO(&cores);
    if (const char* env = std::getenv("KESTREL_BENCH_CORES")) {
        int a = -1, b = -1;
        if (std::sscanf(env, "%d,%d", &a, &b) == 2 && a >= 0 && b >= 0 && a < CPU_SETSIZE && b < CPU_SETSIZE) {
            CPU_SET(a, &cores);
            CPU_SET(b, &cores);
            return cores;
        }
    }
    CPU_ZERO(&mine);
    sched_getaffinity(0, sizeof mine, &mine);
    int taken = 0;
    for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && taken < 2; --cpu)
        if (CPU_ISSET(cpu, &mine)) {
            CPU_SET(cpu, &cores);
            taken++;
        }
    return cores;
}

// While it lives, the calling thread runs on the busy cores: what it starts
// inherits them, from its first instruction.
class OnBusyCores {
public:
    explicit OnBusyCores(const cpu_set_t& cores)
    {
        sched_getaffinity(0, sizeof m_before, &m_before);
        sched_setaffinity(0, sizeof cores, &cores);
    }
    ~OnBusyCores() { sched_setaffinity(0, sizeof m_before, &m_before); }
    OnBusyCores(const OnBusyCores&) = delete;
    OnBusyCores& operator=(const OnBusyCores&) = delete;

private:
    cpu_set_t m_before;
};

// The camera's sound, as the controller's RTSP_AUDIO_COMMAND asks the
// viewer to play it (kestrel_test::SendCameraSound).
struct CameraSound {
    const char* streams; // gst_rtsp_server.py's codec
    uint32_t codec;      // the profile's codec kind
    uint32_t selector;   // its rate selector
};
constexpr CameraSound kCameraSounds[] = {{"opus", 4, 16}, {"h264_pcmu", 5, 8}};

// The busy and total jiffies of the cores in the set, from /proc/stat.
std::pair<double, double> CoreTimes(const cpu_set_t& cores)
{
    double busy = 0, total = 0;
    FILE* f = std::fopen("/proc/stat", "r");
    if (f == nullptr)
        return {0, 0};
    char line[512];
    while (std::fgets(line, sizeof line, f) != nullptr) {
        // "cpuN ...", not the line of all cores ("cpu  ...").
        if (std::strncmp(line, "cpu", 3) != 0 || line[3] < '0' || line[3] > '9')
            continue;
        int cpu = -1;
        unsigned long long v[8] = {};
        if (std::sscanf(line, "cpu%d %llu %llu %llu %llu %llu %llu %llu %llu", &cpu, &v[0], &v[1], &v[2], &v[3], &v[4],
                        &v[5], &v[6], &v[7]) != 9 ||
            cpu < 0 || cpu >= CPU_SETSIZE || !CPU_ISSET(cpu, &cores))
            continue;
        // user nice system idle iowait irq softirq steal: idle and iowait
        // are the core's rest.
        const double all = double(v[0] + v[1] + v[2] + v[3] + v[4] + v[5] + v[6] + v[7]);
        total += all;
        busy += all - double(v[3] + v[4]);
    }
    std::fclose(f);
    return {busy, total};
}

// A paced card's file and the counts it writes beside it.
struct CardStats {
    long long underruns = 0, zeros = 0, played = 0, rate = 0, blockFrames = 0;
};

CardStats ReadStats(const std::string& card)
{
    CardStats s;
    FILE* f = std::fopen((card + ".stats").c_str(), "r");
    if (f == nullptr)
        return s;
    char name[64];
    long long value;
    while (std::fscanf(f, "%63s %lld", name, &value) == 2) {
        const std::string n(name);
        if (n == "underruns")
            s.underruns = value;
        else if (n == "zeros")
            s.zeros = value;
        else if (n == "played")
            s.played = value;
        else if (n == "rate")
            s.rate = value;
        else if (n == "block_frames")
            s.blockFrames = value;
    }
    std::fclose(f);
    return s;
}

std::vector<int16_t> ReadCard(const std::string& card)
{
    std::vector<int16_t> x;
    FILE* f = std::fopen(card.c_str(), "rb");
    if (f == nullptr)
        return x;
    int16_t buf[8192];
    size_t n;
    while ((n = std::fread(buf, 2, 8192, f)) > 0)
        x.insert(x.end(), buf, buf + n);
    std::fclose(f);
    return x;
}

// One player's card followed from its first sound to the end of what is
// judged; the counts at both ends.
struct Follow {
    std::string card;
    long first = -1; // the first sound's sample
    CardStats atFirst, atEnd;
    bool done = false;

    // Looks at the card once; true when it has played all that is judged.
    bool Poll(int seconds)
    {
        if (done)
            return true;
        const CardStats s = ReadStats(card);
        if (s.rate <= 0 || s.played <= 0)
            return false;
        if (first < 0) {
            const std::vector<int16_t> x = ReadCard(card);
            for (size_t i = 0; i < x.size(); ++i)
                if (x[i] != 0) {
                    first = long(i);
                    atFirst = s;
                    break;
                }
            return false;
        }
        if (s.played >= first + seconds * s.rate) {
            atEnd = s;
            done = true;
        }
        return done;
    }
};

void Report(benchmark::State& state, const char* who, const Follow& f, double pace, int seconds)
{
    const std::string w(who);
    const long rate = long(f.atEnd.rate);
    const std::vector<int16_t> x = ReadCard(f.card);
    // From the third sample of sound: a window is judged by the tone's two
    // samples before each, and the silence before the first sound is no
    // break in the tone.
    const long from = f.first + 2;
    const long to = std::min(long(x.size()), f.first + seconds * rate);
    const long pitchFrom = f.first + (seconds > 30 ? 30 : seconds / 2) * rate;
    const kestrel_test::Tone tone{kToneHz, kToneLevel, int(rate)};
    const kestrel_test::ToneJudged j = kestrel_test::JudgeTone(x, from, to, pitchFrom, pace, tone);
    const double ms = 1000.0 / double(rate);
    state.counters[w + "_silences"] = double(j.silences);
    state.counters[w + "_silent_ms"] = double(j.silentSamples) * ms;
    state.counters[w + "_underruns"] = double(f.atEnd.underruns - f.atFirst.underruns);
    state.counters[w + "_zeros_ms"] = double(f.atEnd.zeros - f.atFirst.zeros) * ms;
    state.counters[w + "_damaged_pct"] = j.damagedPct;
    state.counters[w + "_pitch_ok_pct"] = j.pitchOkPct;
    state.counters[w + "_pitch_p99_pct"] = j.pitchP99Pct;
    state.counters[w + "_block_ms"] = double(f.atEnd.blockFrames) * ms;
}

bool Ready(benchmark::State& state, const std::string& card)
{
    if (std::getenv("DISPLAY") == nullptr) {
        state.SkipWithError("no display: run under xvfb-run");
        return false;
    }
    if (std::system("command -v ffplay > /dev/null 2>&1") != 0) {
        state.SkipWithError("no ffplay");
        return false;
    }
    if (std::system("/usr/bin/python3 -c \"import gi; gi.require_version('GstRtspServer', '1.0'); "
                    "from gi.repository import GstRtspServer\" > /dev/null 2>&1") != 0) {
        state.SkipWithError("no GStreamer RTSP server for Python (python3-gi, gir1.2-gst-rtsp-server-1.0)");
        return false;
    }
    if (!std::filesystem::exists(card)) {
        state.SkipWithError("no paced card library");
        return false;
    }
    return true;
}

void BM_CameraSoundBusyCores(benchmark::State& state)
{
    const std::string library = KESTREL_PACED_SDL_CARD;
    if (!Ready(state, library))
        return;
    const double pace = double(state.range(0)) / 1000;
    const int load = int(state.range(1));
    const CameraSound& sound = kCameraSounds[state.range(2) != 0 ? 1 : 0];
    const int seconds = SoundSeconds();
    const cpu_set_t cores = BusyCores();
    char paceText[32];
    std::snprintf(paceText, sizeof paceText, "%.4f", pace);
    for (auto _ : state) {
        std::string folder = (std::filesystem::temp_directory_path() / "kestrel-bench-sound-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            state.SkipWithError("no temporary folder");
            return;
        }
        const std::string viewerCard = folder + "/viewer.raw", ffplayCard = folder + "/ffplay.raw";
        const int log = ::open((folder + "/players.log").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

        std::unique_ptr<kestrel_test::GstRtspServer> camera;
        std::vector<std::unique_ptr<kestrel_test::GstRtspServer>> loadCameras;
        {
            OnBusyCores pinned(cores);
            camera = std::make_unique<kestrel_test::GstRtspServer>(sound.streams, "none");
            for (int i = 0; load == 1 && i < kLoadCameras; ++i)
                loadCameras.push_back(std::make_unique<kestrel_test::GstRtspServer>("h264", "none"));
        }
        bool listening = camera->WaitListening(kStartLimitMs);
        for (const auto& c : loadCameras)
            listening = listening && c->WaitListening(kStartLimitMs);
        if (!listening) {
            if (log >= 0)
                ::close(log);
            state.SkipWithError("a GStreamer camera did not start");
            return;
        }

        // The controller answers the viewer's hello with a plain page and
        // the camera's sound.
        kestrel_test::CTestController controller;
        controller.SetExpectPrimer(false);
        controller.SetKeepAlive(5000);
        controller.SetRecordHook([&](const kestrel_test::WireRecord& rec) {
            if (rec.code != kestrel_demo::kMsgHello)
                return;
            const std::vector<kestrel_demo::Rect> page = kestrel_bench::OtherSurfs(0, {});
            kestrel_test::RecordWriter items;
            for (const kestrel_demo::Rect& r : page)
                kestrel_demo::WriteRectRecord(items.U32(0), r);
            controller.SendRecord(kestrel_demo::ItemWord(page.size()), kestrel_demo::kMsgSurfTreeAppend, items.Data());
            kestrel_test::SendCameraSound(controller, camera->Url(), sound.codec, sound.selector);
        });
        if (!controller.Start()) {
            if (log >= 0)
                ::close(log);
            state.SkipWithError("the test controller did not start");
            return;
        }
        const std::string preload = "LD_PRELOAD=" + library;
        long viewer = -1, ffplay = -1;
        std::vector<long> loadPlayers;
        {
            OnBusyCores pinned(cores);
            // env execs the player in the same process.
            viewer = SpawnGroup({"env", preload, "PACED_SDL_CARD=" + std::string(paceText) + ":" + viewerCard,
                                 "SDL_AUDIODRIVER=dummy", kestrel_bench::ViewerBinaryOr(kestrel_build::ViewerBinary()),
                                 "/LOOPBACK:" + std::to_string(controller.GetPort()), "/WNDDX:640", "/WNDDY:360"},
                                log);
            ffplay = SpawnGroup({"env", preload, "PACED_SDL_CARD=" + std::string(paceText) + ":" + ffplayCard,
                                 "SDL_AUDIODRIVER=dummy", "ffplay", "-hide_banner", "-loglevel", "error", "-nostats",
                                 "-nodisp", "-vn", "-rtsp_transport", "tcp", camera->Url()},
                                log);
            for (int i = 0; i < int(loadCameras.size()); ++i)
                loadPlayers.push_back(kestrel_bench::SpawnFfplay(loadCameras[size_t(i)]->Url(), 640, 480,
                                                                 "load " + std::to_string(i), 320 * i, 400 + 100 * i));
            for (int i = 0; load == 2 && i < kLoadCameras; ++i)
                SpawnHeavyLoad(i, &loadPlayers);
        }
        auto stop = [&] {
            KillGroup(viewer);
            KillGroup(ffplay);
            for (long& pid : loadPlayers)
                KillGroup(pid);
            controller.Stop();
            if (log >= 0)
                ::close(log);
        };
        if (viewer < 0 || ffplay < 0) {
            stop();
            state.SkipWithError("the viewer or ffplay did not start");
            return;
        }
        std::vector<double> loadCpuBefore;
        for (long pid : loadPlayers)
            loadCpuBefore.push_back(kestrel_bench::CpuSeconds(pid));
        const auto begun = std::chrono::steady_clock::now();
        const std::pair<double, double> coresBefore = CoreTimes(cores);

        Follow viewerFollow{viewerCard}, ffplayFollow{ffplayCard};
        const auto deadline = begun + std::chrono::milliseconds(kStartLimitMs) + std::chrono::seconds(seconds * 2);
        while (std::chrono::steady_clock::now() < deadline) {
            const bool a = viewerFollow.Poll(seconds), b = ffplayFollow.Poll(seconds);
            if (a && b)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const double runSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begun).count();
        const std::pair<double, double> coresAfter = CoreTimes(cores);
        double loadCpu = 0;
        for (size_t i = 0; i < loadPlayers.size(); ++i)
            loadCpu += kestrel_bench::CpuSeconds(loadPlayers[i]) - loadCpuBefore[i];
        stop();
        if (!viewerFollow.done || !ffplayFollow.done) {
            state.SkipWithError((std::string(viewerFollow.done ? "ffplay" : "the viewer") +
                                 " did not play the judged sound in time; players' log in " + folder)
                                    .c_str());
            return;
        }
        state.SetIterationTime(runSeconds);
        Report(state, "viewer", viewerFollow, pace, seconds);
        Report(state, "ffplay", ffplayFollow, pace, seconds);
        state.counters["load_cpu_pct"] = runSeconds > 0 ? 100 * loadCpu / runSeconds : 0;
        const double coreTotal = coresAfter.second - coresBefore.second;
        state.counters["cores_busy_pct"] = coreTotal > 0 ? 100 * (coresAfter.first - coresBefore.first) / coreTotal : 0;
        // KESTREL_BENCH_KEEP_CARDS keeps what the cards played, to listen to.
        std::error_code error;
        if (std::getenv("KESTREL_BENCH_KEEP_CARDS") == nullptr)
            std::filesystem::remove_all(folder, error);
        else
            std::fprintf(stderr, "the cards' files: %s\n", folder.c_str());
    }
}
BENCHMARK(BM_CameraSoundBusyCores)
    ->ArgsProduct({{1000, 980, 1020}, {0, 1, 2}, {0}})
    ->Args({1000, 1, 1})
    ->ArgNames({"pace", "load", "codec"})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
