// The audio path's costs beside plain baselines in the same run:
// - decoding a 10-minute MP3 clip to 16-bit PCM the way the clip player
//   does, beside the ffmpeg program decoding the same file to raw PCM;
// - how far the media playback surf's pictures run from the sound the card
//   has played, over a 60-second movie played in real time through SDL's
//   disk audio driver (counters: median, mean, 99th-percentile and largest
//   drift, milliseconds; the pictures left out as too late, and the
//   samples this thread could not time because it ran late itself).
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

} // namespace

BENCHMARK_MAIN();
