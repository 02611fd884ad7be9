// The whole viewer on two processors: the waits its worker (the thread that
// reads the link and dispatches the controller's records) makes, seen from
// the controller's side.
//
// - A sound output left quiet gives its device back after 5 s, on the
//   worker (the device's close waits for the sound system's thread): a ping
//   every kPingMs from the sound's start to kAudioWatchMs later, at three
//   sample rates (the lower the rate, the longer a device buffer, and the
//   longer the close). Counters: echo median and max (ms), and when the
//   largest came (ms after the sound started). The baseline is the same
//   pinging with no sound.
// - A sound stopped by the controller (20187) closes the device inside the
//   dispatch of that record: the ping that follows it (ms).
// - The same, with the sound played again at once (20160): the new output
//   opens only once the stopped one has closed (the dummy driver has one
//   output): the ping that follows both (ms).
// - A controller-ordered animation wait (a batch of kBatchMs) under way
//   when the link closes: how long after the close the viewer shows its
//   message box (exit_box_ms) and ends once it is answered (exit_ms); the
//   same with the wait nested in the pump of a voice-model download (a
//   voice configuration whose model is not cached, which the test
//   controller never sends). The baseline is the link closing on an idle
//   viewer.
//
// Runs the viewer of the same build (KESTREL_BENCH_VIEWER another), needs
// a display, xdotool and xwininfo; SDL_AUDIODRIVER=dummy as `make bench`
// sets it. Run it on two processors (taskset -c A,B).
#include "bench/echo_session.h"

namespace {

using echo_bench::Clock;
using echo_bench::HaveDisplay;
using echo_bench::MsSince;
using echo_bench::Page;
using echo_bench::Percentile;
using echo_bench::Session;
using kestrel_test::RecordWriter;

constexpr int kCores = 2;
constexpr int kPingMs = 20;
constexpr int kAudioWatchMs = 8000;
constexpr uint32_t kBatchMs = 20000;
constexpr uint32_t kPageSurf = 50;
constexpr uint16_t kSoundSlot = 20159, kSoundPlay = 20160, kSoundStop = 20187, kAnimate = 20121;
constexpr uint16_t kVoiceConfig = 20229, kCacheFileRequest = 20230;
constexpr char kVoiceStream[] = "pcm-reopen-use-after-free.z";

Page FirstPage()
{
    kestrel_demo::Rect r{kPageSurf, 0, 0, 64, 64, 0x00404040, 0};
    return {kestrel_demo::PageItems(0, {r}), 1};
}

// A RIFF/WAVE file of `ms` of 8-bit mono silence at `rate`.
std::vector<uint8_t> Wave(uint32_t rate, uint32_t ms)
{
    const uint32_t n = rate * ms / 1000;
    RecordWriter w;
    w.Bytes("RIFF", 4).U32(36 + n).Bytes("WAVE", 4).Bytes("fmt ", 4).U32(16);
    w.U16(1).U16(1).U32(rate).U32(rate).U16(1).U16(8);
    w.Bytes("data", 4).U32(n);
    std::vector<uint8_t> out = w.Data();
    out.resize(out.size() + n, 0x80);
    return out;
}

void SendSound(Session& session, uint32_t rate)
{
    const std::vector<uint8_t> wave = Wave(rate, 100);
    RecordWriter slot;
    slot.U32(0).U32(uint32_t(wave.size())).Bytes(wave.data(), wave.size());
    session.Controller().SendRecord(0, kSoundSlot, slot.Data());
    RecordWriter play;
    play.U32(0).U32(50);
    session.Controller().SendRecord(0, kSoundPlay, play.Data());
}

// Pings every kPingMs for `ms`: the round trips and the moment each ping
// went (ms from `from`).
void PingFor(benchmark::State& state, Session& session, Clock::time_point from, int ms, std::vector<double>* trips,
             std::vector<double>* sentAt)
{
    while (MsSince(from) < ms) {
        const double at = MsSince(from);
        const double t = session.Ping();
        if (t < 0) {
            state.SkipWithError(("a ping was not answered: " + session.Failure()).c_str());
            return;
        }
        trips->push_back(t);
        sentAt->push_back(at);
        std::this_thread::sleep_for(std::chrono::milliseconds(kPingMs));
    }
}

// The viewer's trace level: none, as a user runs it, unless
// KESTREL_BENCH_TRACE asks for one (1 errors, 2 everything).
int TraceLevel()
{
    const char* v = std::getenv("KESTREL_BENCH_TRACE");
    return v != nullptr ? std::atoi(v) : 0;
}

bool StartSession(benchmark::State& state, Session& session)
{
    if (!HaveDisplay(state))
        return false;
    session.SetTraceLevel(TraceLevel());
    if (!session.Start(FirstPage(), kCores)) {
        state.SkipWithError(("the viewer did not start: " + session.Failure()).c_str());
        return false;
    }
    return true;
}

// rate 0: no sound (the baseline).
void RunAudioIdle(benchmark::State& state, uint32_t rate)
{
    for (auto _ : state) {
        Session session;
        if (!StartSession(state, session))
            return;
        const Clock::time_point start = Clock::now();
        if (rate > 0)
            SendSound(session, rate);
        std::vector<double> trips, sentAt;
        PingFor(state, session, start, kAudioWatchMs, &trips, &sentAt);
        if (trips.empty())
            return;
        const size_t worst = size_t(std::max_element(trips.begin(), trips.end()) - trips.begin());
        state.SetIterationTime(trips[worst] / 1000.0);
        state.counters["echo_median_ms"] = Percentile(trips, 0.5);
        state.counters["echo_max_ms"] = trips[worst];
        state.counters["max_at_ms"] = sentAt[worst];
    }
}

void BM_BaselinePingsNoSoundTwoCores(benchmark::State& state)
{
    RunAudioIdle(state, 0);
}
BENCHMARK(BM_BaselinePingsNoSoundTwoCores)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SoundDeviceIdleCloseTwoCores(benchmark::State& state)
{
    RunAudioIdle(state, uint32_t(state.range(0)));
}
BENCHMARK(BM_SoundDeviceIdleCloseTwoCores)
    ->Arg(1000)
    ->Arg(8000)
    ->Arg(44100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(2);

// A sound at the given rate plays, the controller stops it (and, with
// playAgain, plays another at once): the echo of a ping sent just after.
void RunSoundStoppedThenPing(benchmark::State& state, bool playAgain)
{
    for (auto _ : state) {
        Session session;
        if (!StartSession(state, session))
            return;
        SendSound(session, uint32_t(state.range(0)));
        // The sound plays (and its device runs) before it is stopped.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        RecordWriter stop, play;
        stop.U32(0);
        play.U32(0).U32(50);
        session.Controller().SendRecord(0, kSoundStop, stop.Data());
        if (playAgain)
            session.Controller().SendRecord(0, kSoundPlay, play.Data());
        const double t = session.Ping();
        if (t < 0) {
            state.SkipWithError(("a ping was not answered: " + session.Failure()).c_str());
            return;
        }
        state.SetIterationTime(t / 1000.0);
        state.counters["echo_ms"] = t;
    }
}

void BM_SoundStoppedByControllerTwoCores(benchmark::State& state)
{
    RunSoundStoppedThenPing(state, false);
}
BENCHMARK(BM_SoundStoppedByControllerTwoCores)
    ->Arg(1000)
    ->Arg(44100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(2);

void BM_SoundPlayedAgainAfterStopTwoCores(benchmark::State& state)
{
    RunSoundStoppedThenPing(state, true);
}
BENCHMARK(BM_SoundPlayedAgainAfterStopTwoCores)
    ->Arg(1000)
    ->Arg(44100)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(2);

// kind 0: an idle viewer (the baseline); 1: a batch of kBatchMs plays on
// the worker; 2: the same batch inside a voice-model download's pump.
void RunLinkClosesDuringWait(benchmark::State& state, int kind)
{
    std::vector<kestrel_test::WireRecord> voice;
    if (kind == 2) {
        for (const auto& r :
             kestrel_test::ReadRecordedStream(std::string(kestrel_build::ReproDir()) + "/" + kVoiceStream))
            if (r.code == kVoiceConfig)
                voice.push_back(r);
        if (voice.empty()) {
            state.SkipWithError("no voice configuration in the recorded stream");
            return;
        }
    }
    for (auto _ : state) {
        Session session;
        if (!StartSession(state, session))
            return;
        if (kind == 2) {
            session.Controller().SendRecord(voice[0].sinkId, voice[0].code, voice[0].data);
            // The worker asks for the model; its download pumps the link
            // from then on.
            if (!session.Controller().WaitForRecordWhere(kCacheFileRequest, 10000,
                                                         [](const kestrel_test::WireRecord&) { return true; }))
                std::fprintf(stderr, "no model request seen; the batch may run outside a download\n");
        }
        if (kind >= 1) {
            RecordWriter batch;
            batch.U32(kPageSurf).U32(0x80000000u | kBatchMs).U32(0);
            session.Controller().SendRecord(0, kAnimate, batch.Data());
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        }
        double closedMs = -1, boxMs = -1;
        const double ms = session.ExitAfterTheLinkCloses(&closedMs, &boxMs);
        if (ms < 0) {
            state.SkipWithError(("the viewer did not end: " + session.Failure()).c_str());
            return;
        }
        // Ended on its own before its box was seen: what its trace says.
        if (ms == 0)
            session.Failure();
        state.SetIterationTime((boxMs + ms) / 1000.0);
        state.counters["exit_box_ms"] = boxMs;
        state.counters["exit_ms"] = ms;
    }
}

void BM_BaselineLinkClosesIdleTwoCores(benchmark::State& state)
{
    RunLinkClosesDuringWait(state, 0);
}
BENCHMARK(BM_BaselineLinkClosesIdleTwoCores)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LinkClosesDuringAnimationWaitTwoCores(benchmark::State& state)
{
    RunLinkClosesDuringWait(state, 1);
}
BENCHMARK(BM_LinkClosesDuringAnimationWaitTwoCores)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_LinkClosesDuringWaitInDownloadTwoCores(benchmark::State& state)
{
    RunLinkClosesDuringWait(state, 2);
}
BENCHMARK(BM_LinkClosesDuringWaitInDownloadTwoCores)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// SIGTERM while the worker downloads a voice model that never comes (the
// controller leaves the request unanswered): from the signal to the
// process's end (end_ms), and whether it ended in order (orderly: exit
// status 0; the close limit's own SIGTERM kills it at 10 s). The baseline
// is SIGTERM to an idle viewer.
void RunSigterm(benchmark::State& state, bool download)
{
    std::vector<kestrel_test::WireRecord> voice;
    for (const auto& r : kestrel_test::ReadRecordedStream(std::string(kestrel_build::ReproDir()) + "/" + kVoiceStream))
        if (r.code == kVoiceConfig)
            voice.push_back(r);
    if (download && voice.empty()) {
        state.SkipWithError("no voice configuration in the recorded stream");
        return;
    }
    for (auto _ : state) {
        Session session;
        if (!StartSession(state, session))
            return;
        if (download) {
            session.Controller().SendRecord(voice[0].sinkId, voice[0].code, voice[0].data);
            if (!session.Controller().WaitForRecordWhere(kCacheFileRequest, 10000,
                                                         [](const kestrel_test::WireRecord&) { return true; })) {
                state.SkipWithError("the model was not asked for");
                return;
            }
        }
        const Clock::time_point signalled = Clock::now();
        if (!session.Signal(SIGTERM)) {
            state.SkipWithError(("the viewer was gone: " + session.Failure()).c_str());
            return;
        }
        while (session.Alive() && MsSince(signalled) < echo_bench::kWaitMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        const double ms = MsSince(signalled);
        if (session.Alive()) {
            state.SkipWithError("the viewer did not end");
            return;
        }
        state.SetIterationTime(ms / 1000.0);
        state.counters["end_ms"] = ms;
        state.counters["orderly"] = session.Ended() == "exit 0" ? 1 : 0;
    }
}

void BM_BaselineSigtermIdleTwoCores(benchmark::State& state)
{
    RunSigterm(state, false);
}
BENCHMARK(BM_BaselineSigtermIdleTwoCores)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SigtermDuringDownloadTwoCores(benchmark::State& state)
{
    RunSigterm(state, true);
}
BENCHMARK(BM_SigtermDuringDownloadTwoCores)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
